// Opening the port for a test, its error texts and the link-event handler that
// turns serial layer events into lamps, flags and messages.
#pragma once

#include <cstdint>

int16_t OpenTestPort();
void CloseTestPort();
int16_t OnLinkEvent(uint32_t user, int16_t code);
void DescribeCommDriver(char* buffer);
// True once the port of this test went away (the device vanished or hung
// up); nothing can be sent or received on it any more.
bool TestPortLost();
// The carrier dropped in the middle of a call: logged and counted.
void LogCarrierLost();
// The master lost the carrier in the middle of its test: logged, and the
// test stops.
void ReportCarrierLost();
