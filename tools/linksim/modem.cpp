// The Hayes-style modems of kovlan-linksim: one in front of each end, joined
// by a telephone line on which any number reaches the other modem.
//
// Command mode: "AT" (any case) starts a command, carriage return (S3) ends it,
// backspace (S5) takes back a character, "A/" repeats the last command. The
// modem echoes what it is sent (E1) and answers in verbose form, CR LF word
// CR LF (V1), or as a number and CR (V0); Q1 silences it.
#include <cstdio>
#include <cstring>

#include "tools/linksim/linksim.h"
#include "tools/linksim/modem_calls.h"

namespace linksim {

namespace {

constexpr int64_t MS = 1000000;
constexpr int64_t FIRST_RING_NS = 500 * MS;    // from dialling to the first RING
constexpr int64_t RING_PERIOD_NS = 2000 * MS;  // between RINGs
constexpr int64_t TRAINING_NS = 300 * MS;      // from answering to CONNECT

using namespace hayes;

const char* ResultWord(Result r) {
    switch (r) {
        case ResultOk: return "OK";
        case ResultConnect: return "CONNECT";
        case ResultRing: return "RING";
        case ResultNoCarrier: return "NO CARRIER";
        case ResultError: return "ERROR";
        case ResultBusy: return "BUSY";
        case ResultNoAnswer: return "NO ANSWER";
    }
    return "ERROR";
}

int64_t GuardNs(const Modem& m) { return static_cast<int64_t>(m.s[12]) * 20 * MS; }

}  // namespace

namespace hayes {

void Factory(Modem& m) {
    m.echo = true;
    m.verbose = true;
    m.quiet = false;
    std::memset(m.s, 0, sizeof m.s);
    m.s[0] = 0;    // rings before auto-answer (0 = never)
    m.s[2] = '+';  // escape character
    m.s[3] = 13;   // end of command
    m.s[4] = 10;   // line feed
    m.s[5] = 8;    // backspace
    m.s[7] = 30;   // seconds to wait for the far modem to answer
    m.s[12] = 50;  // escape guard time in fiftieths of a second
}

void Say(End& e, Result r) {
    const Modem& m = e.modem;
    if (m.quiet) return;
    char text[64];
    const char* word = ResultWord(r);
    if (m.verbose) {
        if (r == ResultConnect && options.baud > 0) {
            std::snprintf(text, sizeof text, "%c%cCONNECT %u%c%c", m.s[3], m.s[4], options.baud, m.s[3], m.s[4]);
        } else {
            std::snprintf(text, sizeof text, "%c%c%s%c%c", m.s[3], m.s[4], word, m.s[3], m.s[4]);
        }
    } else {
        std::snprintf(text, sizeof text, "%d%c", static_cast<int>(r), m.s[3]);
    }
    SendLocal(e, text);
}

void SayText(End& e, const char* line) {
    char text[96];
    std::snprintf(text, sizeof text, "%c%c%s%c%c", e.modem.s[3], e.modem.s[4], line, e.modem.s[3], e.modem.s[4]);
    SendLocal(e, text);
}

bool CallUp(const Modem& m) {
    return m.state == ModemConnecting || m.state == ModemOnline || m.state == ModemOnlineCommand;
}

void StopRinging(Modem& m) {
    m.ringing = false;
    m.ringCount = 0;
}

// Ends the call at e; the far modem, if it was in the call, reports NO CARRIER.
void DropCall(End& e, bool tellThisEnd) {
    End& far = Other(e);
    bool farInCall = CallUp(far.modem);
    e.modem.state = ModemIdle;
    e.modem.plusCount = 0;
    ClearLines();
    if (tellThisEnd) Say(e, ResultNoCarrier);
    if (farInCall) {
        far.modem.state = ModemIdle;
        far.modem.plusCount = 0;
        Say(far, ResultNoCarrier);
    }
}

void StartTraining(End& answerer, End& caller, int64_t now) {
    StopRinging(answerer.modem);
    answerer.modem.state = ModemConnecting;
    caller.modem.state = ModemConnecting;
    answerer.modem.deadlineNs = now + TRAINING_NS;
    caller.modem.deadlineNs = now + TRAINING_NS;
}

void Dial(End& e, int64_t now) {
    End& far = Other(e);
    Modem& fm = far.modem;
    if (fm.state == ModemAnswerWait) {
        // The far modem is waiting for a call: it picks up at once.
        e.modem.state = ModemDialing;
        StartTraining(far, e, now);
        return;
    }
    if (fm.state != ModemIdle || fm.ringing) {
        Say(e, ResultBusy);
        return;
    }
    e.modem.state = ModemDialing;
    e.modem.deadlineNs = now + static_cast<int64_t>(e.modem.s[7]) * 1000 * MS;
    fm.ringing = true;
    fm.ringCount = 0;
    fm.nextRingNs = now + FIRST_RING_NS;
}

void Answer(End& e, int64_t now) {
    End& far = Other(e);
    if (e.modem.ringing && far.modem.state == ModemDialing) {
        StartTraining(e, far, now);
        return;
    }
    StopRinging(e.modem);
    // No call yet: wait for one as long as a caller would wait for us.
    e.modem.state = ModemAnswerWait;
    e.modem.deadlineNs = now + static_cast<int64_t>(e.modem.s[7]) * 1000 * MS;
}

bool ParseNumber(const char* text, size_t* i, unsigned* value) {
    bool any = false;
    unsigned v = 0;
    while (text[*i] >= '0' && text[*i] <= '9') {
        v = v * 10 + static_cast<unsigned>(text[*i] - '0');
        if (v > 9999) v = 9999;
        ++*i;
        any = true;
    }
    *value = v;
    return any;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace hayes

namespace {

using namespace hayes;

void CommandByte(End& e, uint8_t c, int64_t now) {
    Modem& m = e.modem;
    if (m.echo) {
        char one[2] = {static_cast<char>(c), '\0'};
        if (c != 0) SendLocal(e, one);
    }
    if (!m.inCommand) {
        char u = Upper(static_cast<char>(c));
        if (m.sawA && u == 'T') {
            m.inCommand = true;
            m.lineLength = 0;
            m.lineOverflow = false;
            m.sawA = false;
            return;
        }
        if (m.sawA && c == '/') {
            m.sawA = false;
            Execute(e, m.lastCommand, now);
            return;
        }
        m.sawA = u == 'A';
        return;
    }
    if (c == m.s[3]) {
        m.inCommand = false;
        m.line[m.lineLength] = '\0';
        if (m.lineOverflow) {
            Say(e, ResultError);
            return;
        }
        std::snprintf(m.lastCommand, sizeof m.lastCommand, "%s", m.line);
        char said[sizeof m.line + 4];
        std::snprintf(said, sizeof said, "AT%s", m.line);
        ReportModem(e, said);
        Execute(e, m.line, now);
        return;
    }
    if (c == m.s[5] || c == 0x7F) {
        if (m.lineLength > 0) --m.lineLength;
        return;
    }
    if (c < 0x20) return;  // line feeds and other control characters
    if (m.lineLength + 1 < sizeof m.line) {
        m.line[m.lineLength++] = static_cast<char>(c);
    } else {
        m.lineOverflow = true;
    }
}

void DataBytes(End& e, const uint8_t* bytes, size_t n, int64_t now) {
    Modem& m = e.modem;
    int64_t guard = GuardNs(m);
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = bytes[i];
        if (c == m.s[2] && m.s[2] < 128) {
            if (m.plusCount == 0) {
                if (now - m.lastDataNs >= guard) {
                    m.plusCount = 1;
                    m.plusNs = now;
                }
            } else if (m.plusCount < 3 && now - m.plusNs < (guard > 0 ? guard : 1)) {
                ++m.plusCount;
                m.plusNs = now;
            } else {
                m.plusCount = 0;
            }
        } else {
            m.plusCount = 0;
        }
        m.lastDataNs = now;
    }
    // The escape characters are data until the guard time has confirmed them,
    // so they go over the line like any other bytes.
    if (ModemPassesData(e)) SendOverLine(e, bytes, n);
    if (m.plusCount == 3 && guard == 0) {
        ReportModem(e, "+++");
        m.plusCount = 0;
        m.state = ModemOnlineCommand;
        Say(e, ResultOk);
    }
}

}  // namespace

void ModemReset(Modem& m) {
    std::memset(&m, 0, sizeof m);
    Factory(m);
    m.state = ModemIdle;
}

bool ModemPassesData(const End& e) {
    End& far = Other(const_cast<End&>(e));
    return e.modem.state == ModemOnline && far.modem.state == ModemOnline;
}

void ModemInput(End& e, const uint8_t* bytes, size_t n) {
    int64_t now = NowNs();
    size_t i = 0;
    while (i < n) {
        Modem& m = e.modem;
        switch (m.state) {
            case ModemOnline: {
                DataBytes(e, bytes + i, n - i, now);
                return;
            }
            case ModemDialing: {
                // A key pressed while dialling abandons the call.
                Other(e).modem.ringing = false;
                m.state = ModemIdle;
                Say(e, ResultNoCarrier);
                ++i;
                break;
            }
            case ModemAnswerWait:
                m.state = ModemIdle;
                Say(e, ResultNoCarrier);
                ++i;
                break;
            case ModemConnecting:
                ++i;  // ignored while the modems train
                break;
            case ModemIdle:
            case ModemOnlineCommand:
                CommandByte(e, bytes[i], now);
                ++i;
                break;
        }
    }
}

void ModemTick(int64_t now) {
    for (End& e : ends) {
        Modem& m = e.modem;
        End& far = Other(e);
        if (m.ringing && now >= m.nextRingNs) {
            ++m.ringCount;
            Say(e, ResultRing);
            m.nextRingNs = now + RING_PERIOD_NS;
            if (m.s[0] > 0 && m.ringCount >= m.s[0] && far.modem.state == ModemDialing) {
                StartTraining(e, far, now);
            }
        }
        switch (m.state) {
            case ModemDialing:
                if (now >= m.deadlineNs) {
                    m.state = ModemIdle;
                    StopRinging(far.modem);
                    Say(e, ResultNoAnswer);
                }
                break;
            case ModemAnswerWait:
                if (now >= m.deadlineNs) {
                    m.state = ModemIdle;
                    Say(e, ResultNoCarrier);
                }
                break;
            case ModemConnecting:
                if (now >= m.deadlineNs) {
                    m.state = ModemOnline;
                    m.lastDataNs = now;
                    m.plusCount = 0;
                    ClearLines();
                    Say(e, ResultConnect);
                }
                break;
            case ModemOnline:
                if (m.plusCount == 3 && now - m.plusNs >= GuardNs(m)) {
                    ReportModem(e, "+++");
                    m.plusCount = 0;
                    m.state = ModemOnlineCommand;
                    m.inCommand = false;
                    m.sawA = false;
                    Say(e, ResultOk);
                }
                break;
            default: break;
        }
    }
}

int64_t ModemNextTimerNs() {
    int64_t next = -1;
    for (const End& e : ends) {
        const Modem& m = e.modem;
        int64_t t = -1;
        if (m.ringing) t = m.nextRingNs;
        if (m.state == ModemDialing || m.state == ModemAnswerWait || m.state == ModemConnecting) {
            if (t < 0 || m.deadlineNs < t) t = m.deadlineNs;
        }
        if (m.state == ModemOnline && m.plusCount == 3) {
            int64_t g = m.plusNs + GuardNs(m);
            if (t < 0 || g < t) t = g;
        }
        if (t >= 0 && (next < 0 || t < next)) next = t;
    }
    return next;
}

void ModemLineCut() {
    for (End& e : ends) {
        if (CallUp(e.modem)) {
            e.modem.state = ModemIdle;
            e.modem.plusCount = 0;
            Say(e, ResultNoCarrier);
        }
        StopRinging(e.modem);
    }
}

}  // namespace linksim
