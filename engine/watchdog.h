// The watchdog of a test. While this copy waits on the far end (a sync, a
// file, the result frames, a modem's answer) and nothing of the protocol has
// come in for the idle time (the IdleTimeout setting, in seconds; 0 leaves it
// off), or while bytes of its own wait to go out and the line takes none of
// them, it logs "*** No answer from the far end for N s ***" and ends the
// test as a Stop would. During the modem dialogue any byte is an answer; with
// the receiver on, only frames that check out (and a checked file's data)
// are, so junk is silence. An unattended run may also have a limit on its
// whole time.
#pragma once

#include <cstdint>

// Brackets one wait on the far end; silence counts from the later of the
// wait's start and the last byte that came in.
void FarEndWaitBegins();
void FarEndWaitEnds();
// Run by the event pump: checks the time limit and, inside a wait on the
// far end, the silence.
void WatchdogStep();
// Forgets the waits and syncs of the last test; when a test begins.
void WatchdogReset();
// The most the whole run may take, counted from now; 0 sets no limit.
void SetRunTimeLimit(uint32_t seconds);

// A slave in connect mode 1 or 2 cannot tell the master's last call from
// the others. With this on, silence after the answer to a closing sync ends
// its test as complete rather than as a fault: no new call came.
void SetQuietEndAfterClosingSync(bool on);
// The slave answered a sync: a closing one (the master's "X") or not.
void NoteSyncAnswered(bool closing);
