// The AT commands of kovlan-linksim's modems: one function per command,
// found by its letter in a table.
#include <cstdio>

#include "tools/linksim/modem_calls.h"

namespace linksim::hayes {

namespace {

// One command of an "AT" line, its letter already taken: it reads what
// follows it from cmd at *i. Done when the line ends with it (dial, answer
// and going back online give their own results, later or at once; an error
// has been said); On when the next command of the line follows.
enum Step { StepOn, StepDone };
using CommandFn = Step (*)(End& e, const char* cmd, size_t* i, int64_t now);

Step Fail(End& e) {
    Say(e, ResultError);
    return StepDone;
}

// The number after a command letter (0 when there is none).
unsigned NumberAfter(const char* cmd, size_t* i) {
    unsigned n = 0;
    ParseNumber(cmd, i, &n);
    return n;
}

Step SkipNumber(const char* cmd, size_t* i) {
    NumberAfter(cmd, i);
    return StepOn;
}

Step Blank(End&, const char*, size_t*, int64_t) { return StepOn; }

// D: the rest of the command is the number; any number reaches the far modem.
Step DialCommand(End& e, const char*, size_t*, int64_t now) {
    if (e.modem.state == ModemOnlineCommand) return Fail(e);
    Dial(e, now);
    return StepDone;
}

Step AnswerCommand(End& e, const char*, size_t*, int64_t now) {
    if (e.modem.state == ModemOnlineCommand) return Fail(e);
    Answer(e, now);
    return StepDone;
}

// O: back to data mode when a call is up.
Step OnlineCommand(End& e, const char* cmd, size_t* i, int64_t now) {
    Modem& m = e.modem;
    SkipNumber(cmd, i);
    if (m.state == ModemOnlineCommand) {
        m.state = ModemOnline;
        m.lastDataNs = now;
        m.plusCount = 0;
        Say(e, ResultConnect);
    } else {
        Say(e, ResultNoCarrier);
    }
    return StepDone;
}

Step HangUpCommand(End& e, const char* cmd, size_t* i, int64_t) {
    SkipNumber(cmd, i);
    if (CallUp(e.modem)) DropCall(e, false);
    StopRinging(e.modem);
    return StepOn;
}

// Z: hangs up and takes the factory settings.
Step ResetCommand(End& e, const char* cmd, size_t* i, int64_t now) {
    HangUpCommand(e, cmd, i, now);
    Factory(e.modem);
    return StepOn;
}

Step EchoCommand(End& e, const char* cmd, size_t* i, int64_t) {
    e.modem.echo = NumberAfter(cmd, i) != 0;
    return StepOn;
}

Step VerboseCommand(End& e, const char* cmd, size_t* i, int64_t) {
    e.modem.verbose = NumberAfter(cmd, i) != 0;
    return StepOn;
}

Step QuietCommand(End& e, const char* cmd, size_t* i, int64_t) {
    e.modem.quiet = NumberAfter(cmd, i) != 0;
    return StepOn;
}

Step IdentifyCommand(End& e, const char* cmd, size_t* i, int64_t) {
    SkipNumber(cmd, i);
    SayText(e, "kovlan-linksim modem");
    return StepOn;
}

// Settings that change nothing on this line (report format, speaker, dial
// method, ...): accepted.
Step IgnoredCommand(End&, const char* cmd, size_t* i, int64_t) { return SkipNumber(cmd, i); }

// S<n>=<v> sets a register, S<n>? reads it.
Step RegisterCommand(End& e, const char* cmd, size_t* i, int64_t) {
    Modem& m = e.modem;
    unsigned reg = 0;
    if (!ParseNumber(cmd, i, &reg) || reg > 255) return Fail(e);
    if (cmd[*i] == '=') {
        ++*i;
        unsigned value = NumberAfter(cmd, i);
        if (value > 255) return Fail(e);
        m.s[reg] = static_cast<uint8_t>(value);
    } else if (cmd[*i] == '?') {
        ++*i;
        char text[8];
        std::snprintf(text, sizeof text, "%03u", m.s[reg]);
        SayText(e, text);
    }
    return StepOn;
}

// &<letter><n>: &F takes the factory settings (a call stays up); the others
// are accepted.
Step AmpersandCommand(End& e, const char* cmd, size_t* i, int64_t) {
    Modem& m = e.modem;
    char what = Upper(cmd[*i]);
    if (what < 'A' || what > 'Z') return Fail(e);
    ++*i;
    SkipNumber(cmd, i);
    if (what == 'F') {
        bool keepState = CallUp(m);
        ModemState state = m.state;
        Factory(m);
        if (keepState) m.state = state;
    }
    return StepOn;
}

// Extended settings of real modems (\N3, %C1, +MS=...): accepted and ignored.
Step ExtendedCommand(End& e, const char* cmd, size_t* i, int64_t) {
    if (Upper(cmd[*i]) == '\0') return Fail(e);
    ++*i;
    SkipNumber(cmd, i);
    if (cmd[*i] == '=') {
        ++*i;
        SkipNumber(cmd, i);
    }
    return StepOn;
}

struct Command {
    char letter;
    CommandFn run;
};

const Command COMMANDS[] = {
    {' ', Blank},           {'D', DialCommand},     {'A', AnswerCommand},    {'O', OnlineCommand},
    {'H', HangUpCommand},   {'Z', ResetCommand},    {'E', EchoCommand},      {'V', VerboseCommand},
    {'Q', QuietCommand},    {'I', IdentifyCommand}, {'S', RegisterCommand},  {'&', AmpersandCommand},
    {'B', IgnoredCommand},  {'C', IgnoredCommand},  {'L', IgnoredCommand},   {'M', IgnoredCommand},
    {'N', IgnoredCommand},  {'P', IgnoredCommand},  {'T', IgnoredCommand},   {'W', IgnoredCommand},
    {'X', IgnoredCommand},  {'Y', IgnoredCommand},  {'\\', ExtendedCommand}, {'%', ExtendedCommand},
    {'#', ExtendedCommand}, {'*', ExtendedCommand}, {'+', ExtendedCommand},  {'$', ExtendedCommand},
};

CommandFn FindCommand(char letter) {
    for (const Command& c : COMMANDS) {
        if (c.letter == letter) return c.run;
    }
    return nullptr;
}

}  // namespace

// Runs the command line after "AT", one command after another; a line whose
// commands all went on ends with OK, an unknown letter with ERROR.
void Execute(End& e, const char* cmd, int64_t now) {
    size_t i = 0;
    while (cmd[i] != '\0') {
        CommandFn run = FindCommand(Upper(cmd[i++]));
        if (run == nullptr) {
            Say(e, ResultError);
            return;
        }
        if (run(e, cmd, &i, now) == StepDone) return;
    }
    Say(e, ResultOk);
}

}  // namespace linksim::hayes
