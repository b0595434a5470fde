// What the message queue's idle wait needs of the communications driver: the
// driver's queues are serviced on every call and while the program waits.
#pragma once

struct pollfd;

// True when a receive queue holds a batch of bytes or a transmit queue could
// be fed now: the next pass should not wait.
bool CommHasPendingWork();
// Fills fds (at most max) with the open devices to wait on; returns the count.
int CommCollectPollFds(pollfd* fds, int max);
// Moves bytes between every open device and its queues.
void CommServiceAll();
// Waits until a device needs service (input, room to send, the pacing or the
// transmit-empty time) or longestMs have passed. While input is arriving it
// sleeps briefly instead, so that bytes are taken in batches.
void CommIdleWait(int longestMs);
// The longest the idle wait may sleep for the transmit sides of the open
// devices (the pacing and the transmit-empty event want timely service).
int CommIdleWaitLimitMs();
