// What the message queue's idle wait needs of the communications driver: the
// driver's queues are serviced on every call and while the program waits.
#pragma once

struct pollfd;

// True when a receive queue holds bytes or a transmit queue could be fed now.
bool CommHasPendingWork();
// Fills fds (at most max) with the open devices to wait on; returns the count.
int CommCollectPollFds(pollfd* fds, int max);
// Moves bytes between every open device and its queues.
void CommServiceAll();
// Waits until a device needs service (input, room to send, the pacing or the
// transmit-empty time) or longestMs have passed. While input is arriving it
// sleeps briefly instead, so that bytes are taken in batches.
void CommIdleWait(int longestMs);
// The longest the idle wait may sleep while devices are open: short while a
// transmit queue or the line still holds bytes (the pacing and the
// transmit-empty event need prompt service), longer when only input can come,
// since input ends the wait at once.
int CommIdleWaitLimitMs();
