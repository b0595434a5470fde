// The master and slave test drivers.
#pragma once

#include "engine/stop_requests.h"

void RunMaster();
// True once a master's closing sync has been answered at the end of its
// test: the link may drop from then on without it being a fault.
bool MasterTestOver();
// The carrier dropped while the master waits for the answer to a closing
// sync. The slave answers and hangs up, so its answer and the modem's
// "NO CARRIER" often come in one read, and the drop is seen before the
// answer is parsed: the wait takes the drop over (true) and calls it a lost
// carrier only if no answer follows within CARRIER_SETTLE_MS.
bool MasterDefersCarrierLoss();
void RunSlave();
// The slave is in the middle of a call: a file is under way, or it has
// connected or answered an opening sync and not yet answered the closing
// sync, after which the master hangs up on purpose.
bool SlaveExpectsCarrier();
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
