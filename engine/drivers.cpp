// Test drivers: placeholders until the engine is complete.
#include "engine/drivers.h"

#include "app/test_state.h"

void RunMaster() {}
void RunSlave() {}
void RequestStop() { TestFlags.stopRequested = 1; }
void BeginTest() {}
void EndTest() {}
void WaitSync() {}
void FinalSync() {}
void SlaveHoldLink() {}
void SlaveConnectSync() {}
