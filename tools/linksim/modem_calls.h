// What the modem's command interpreter (modem_commands.cpp) shares with the
// rest of the modem (modem.cpp): its results and the calls it makes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/linksim/linksim.h"

namespace linksim::hayes {

enum Result {
    ResultOk = 0,
    ResultConnect = 1,
    ResultRing = 2,
    ResultNoCarrier = 3,
    ResultError = 4,
    ResultBusy = 7,
    ResultNoAnswer = 8
};

// The factory settings: echo, verbose results, the S registers' defaults.
void Factory(Modem& m);
// A result to the end's terminal, in the form E, V and Q ask for.
void Say(End& e, Result r);
// A line of text to the end's terminal (ATI, S<n>?).
void SayText(End& e, const char* line);
// True from answering or being answered until the call ends.
bool CallUp(const Modem& m);
void StopRinging(Modem& m);
// Ends the call at e; the far modem, if it was in the call, reports NO
// CARRIER, and this one too when tellThisEnd.
void DropCall(End& e, bool tellThisEnd);
// ATD: rings the far modem, or gives BUSY.
void Dial(End& e, int64_t now);
// ATA: answers a ringing call, or waits for one.
void Answer(End& e, int64_t now);
// Reads decimal digits at text[*i] (up to 9999); false when there were none.
bool ParseNumber(const char* text, size_t* i, unsigned* value);
char Upper(char c);

// Runs the command line after "AT" (modem_commands.cpp).
void Execute(End& e, const char* cmd, int64_t now);

}  // namespace linksim::hayes
