// The master and slave test drivers.
#pragma once

void RunMaster();
void RunSlave();
void RequestStop();
void BeginTest();
void EndTest();
void WaitSync();
void FinalSync();
void SlaveHoldLink();
void SlaveConnectSync();
