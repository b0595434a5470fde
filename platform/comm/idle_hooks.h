// What the message queue's idle wait needs of the communications driver: the
// driver's queues are serviced on every call and while the program waits.
#pragma once

struct pollfd;

// True when the program has work before it may sleep: input it has not
// looked at (bytes came from a device, or a read took only part of what
// waits), or a transmit queue the line could take more of now.
bool CommHasPendingWork();
// The program has looked at its input: bytes already queued no longer count
// as work until more come or a read leaves some behind.
void CommInputSeen();
// Fills fds (at most max) with the open devices to wait on: every one for
// input, and for room to send every one that refused bytes. Returns the count.
int CommCollectPollFds(pollfd* fds, int max);
// Milliseconds until a transmit side wants service (the pacing of a
// pseudo-terminal, the transmit-empty time, a device that never reports
// room, the modem lines of a held transmitter); -1 when none does.
int CommNextServiceMs();
// After a wait over the descriptors of CommCollectPollFds (revents filled):
// devices that reported room are written to, devices with input are read at
// once (their bytes stamped with the time), and every device is serviced.
void CommAfterWait(const pollfd* fds, int n);
// Moves bytes between every open device and its queues.
void CommServiceAll();
// What the communications driver tells the message queue: a descriptor that
// is about to be closed is no longer watched by the idle wait. The window
// system names the function that forgets it, so the driver needs nothing of
// the window system; until one is named there is nothing to forget.
void SetIdleWaitForgetter(void (*forget)(int fd));
void IdleWaitForget(int fd);
// A wait on the devices alone, for use without a window system: sleeps in
// one poll until a device has input or room, a transmit side wants service,
// extraFd (when not -1) is readable, or longestMs have passed (-1: no limit);
// then as CommAfterWait.
void CommIdleWait(int longestMs, int extraFd = -1);
