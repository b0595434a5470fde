// The master and slave test drivers.
#pragma once

#include "engine/stop_requests.h"

void RunMaster();
// True once a master's closing sync has been answered at the end of its
// test: the link may drop from then on without it being a fault.
bool MasterTestOver();
void RunSlave();
void BeginTest();
void EndTest();
void WaitSync();
void FinalSync();
void SlaveHoldLink();
void SlaveConnectSync();
// An unattended slave ends its test with the master's: at its answer to the
// closing sync in connect modes 0 and 3, and in modes 1 and 2 when no new
// call or sync comes within the idle time after one.
void SetSlaveEndsWithMaster(bool on);
