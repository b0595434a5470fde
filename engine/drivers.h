// The master and slave test drivers.
#pragma once

#include "engine/stop_requests.h"

void RunMaster();
void RunSlave();
void BeginTest();
void EndTest();
void WaitSync();
void FinalSync();
void SlaveHoldLink();
void SlaveConnectSync();
