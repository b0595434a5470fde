// Modem control. During the whole dialogue the frame receiver is off, so every
// byte the modem sends is read here and nowhere else.
#include "engine/modem.h"

#include <cstdio>
#include <cstring>

#include "display/log_files.h"
#include "display/status_cells.h"
#include "engine/frames.h"
#include "engine/host.h"
#include "engine/latency.h"
#include "engine/long_waits.h"
#include "engine/outcome.h"
#include "engine/port_events.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/send_file.h"
#include "engine/stop_requests.h"
#include "engine/watchdog.h"
#include "link/kovcom.h"
#include "platform/base/copy_text.h"
#include "platform/base/win.h"
#include "settings/settings.h"

namespace {

constexpr uint16_t LINE_ROOM = 62;
constexpr int RESULT_TEXT_SIZE = 128;  // 127 characters and the terminator

void WriteText(const char* text) {
    WriteAll(reinterpret_cast<const uint8_t*>(text), static_cast<uint16_t>(std::strlen(text)));
}

void AppendCut(char* dest, const char* text, std::size_t size) {
    std::size_t have = std::strlen(dest);
    if (have + 1 >= size) return;
    CopyText(dest + have, text, size - have);
}

// The result word of the last failed dial or answer, for the summary's call
// counts ("BUSY", "NO ANSWER", "NO CARRIER", ...).
char failedResult[16] = "";

void NoteFailedResult(const char* line) {
    static const char* const words[] = {"NO CARRIER", "NO ANSWER", "NO DIALTONE", "BUSY", "ERROR"};
    failedResult[0] = '\0';
    for (const char* word : words) {
        if (std::strstr(line, word) == nullptr) continue;
        CopyText(failedResult, word, sizeof failedResult);
        return;
    }
}

// One dial's outcome: counted, and when it connected the time it took from
// the dial string, in tenths of a second.
void NoteCall(int16_t result, uint32_t dialledAt) {
    OutcomeCall(result == 1 ? nullptr : failedResult);
    if (result != 1) return;
    uint32_t tenths = (ClockMs() - dialledAt + 50) / 100;
    char line[48];
    std::snprintf(line, sizeof line, "Connected after %u.%01u s", static_cast<unsigned>(tenths / 10),
                  static_cast<unsigned>(tenths % 10));
    LogLine(line);
}

bool hintForCable = false;

// The setup command's answer holds no OK: no modem is on the port. Over a
// cable the far end's own setup command is what comes back.
void HintIfNoModem(const char* answer) {
    if (!hintForCable || std::strstr(answer, "OK") != nullptr) return;
    char line[96];
    std::snprintf(line, sizeof line, "*** No modem answered on COM%u: for a direct cable use --mode 0 ***",
                  static_cast<unsigned>(Settings.Port));
    LogLine(line);
    OutcomeEvent(line);
}

}  // namespace

void ModemHintForCable(bool on) { hintForCable = on; }

void SendAtCommand(const char* command) {
    WriteText("AT");
    WriteText(command);
    static const uint8_t cr = 0x0D;
    WriteAll(&cr, 1);
}

void ReadModemLine(char* buffer, uint16_t seconds) {
    uint16_t room = LINE_ROOM;
    uint16_t length = 0;
    uint32_t deadline = ClockMs() + static_cast<uint32_t>(seconds) * 1000u;
    int lineEnd = 0;
    buffer[0] = '\0';
    for (;;) {
        SetIdleWakeUp(deadline + 1);
        PumpEvents();
        if (TestFlags.stopRequested) break;
        if (ClockAfter(ClockMs(), deadline)) break;
        uint8_t c;
        if (LinkRead(&c, 1) == 0) continue;
        if (room != 0) {
            if (c >= 0x20) {
                buffer[length++] = static_cast<char>(c);
                --room;
            } else if (length == 0 || buffer[length - 1] != ' ') {
                buffer[length++] = ' ';
                --room;
            }
        }
        switch (lineEnd) {
            case 0: lineEnd = c == 0x0D ? 1 : 0; break;
            case 1: lineEnd = c == 0x0A ? 2 : (c == 0x0D ? 1 : 0); break;
            case 2: lineEnd = c == 0x0D ? 3 : 2; break;
            case 3:
                if (c == 0x0A) {
                    buffer[length] = '\0';
                    return;
                }
                lineEnd = c == 0x0D ? 1 : 0;
                break;
        }
    }
    buffer[length] = '\0';
}

int16_t WaitModemResult() {
    char collected[RESULT_TEXT_SIZE] = "";
    char line[MODEM_LINE_SIZE];
    int16_t result = 0;
    for (;;) {
        ReadModemLine(line, 60);
        if (TestFlags.stopRequested) {
            result = 0;
            break;
        }
        AppendCut(collected, line, sizeof collected);
        if (std::strstr(line, "CONNECT") != nullptr) {
            result = 1;
            break;
        }
        if (std::strstr(line, "NO ") != nullptr || std::strstr(line, "BUSY") != nullptr ||
            std::strstr(line, "ERROR") != nullptr) {
            NoteFailedResult(line);
            result = 0;
            break;
        }
        if (std::strstr(line, "OK") != nullptr) {
            if (Settings.ShowModem) LogLine(collected);
            collected[0] = '\0';
        }
    }
    if (Settings.ShowModem && collected[0] != '\0') LogLine(collected);
    return result;
}

// A call that failed (busy, no carrier) is dialled again after this pause.
constexpr uint32_t REDIAL_PAUSE_MS = 4000;

void ModemConnect(int16_t dial) {
    if (TestFlags.stopRequested) return;
    ReceiverState = 0;
    SetRxStatus(dial ? "Dial" : "Answer");
    SendAtCommand(Settings.ATSetup);
    if (TestFlags.stopRequested) return;
    char line[MODEM_LINE_SIZE];
    ReadModemLine(line, 3);
    if (TestFlags.stopRequested) return;
    if (Settings.ShowModem) LogLine(line);
    HintIfNoModem(line);
    for (;;) {
        WaitMs(200);
        if (TestFlags.stopRequested) return;
        uint32_t dialledAt = ClockMs();
        SendAtCommand(dial ? Settings.ATDial : Settings.ATAnswer);
        if (TestFlags.stopRequested) return;
        // The far end's answer (or the slave's next call) is awaited here.
        FarEndWaitBegins();
        int16_t result = WaitModemResult();
        FarEndWaitEnds();
        if (dial && !TestFlags.stopRequested) NoteCall(result, dialledAt);
        if (result == 1) break;
        WaitMs(LongWait(REDIAL_PAUSE_MS));
    }
    SetRxStatus("connected");
    WaitMs(500);
    TestFlags.connected = 1;
    TestFlags.disconnected = 0;
    ReceiverState = 1;
    ForgetClockOffset();
    LatencyConnected();
}

namespace {

// How long the hang-up waits for the answer to its hang-up string: the full
// time at the end of a test, a few seconds after a Stop, so a copy with no
// modem on the line is not held half a minute.
constexpr uint16_t HANGUP_ANSWER_S = 30;
constexpr uint16_t HANGUP_ANSWER_AFTER_STOP_S = 3;

// An unattended run's idle time bounds it too: a modem that has not
// answered by then will not.
uint16_t HangUpAnswerSeconds() {
    uint16_t seconds = StopAsked() ? HANGUP_ANSWER_AFTER_STOP_S : HANGUP_ANSWER_S;
    if (Settings.IdleTimeout != 0 && Settings.IdleTimeout < seconds) seconds = Settings.IdleTimeout;
    return seconds;
}

bool HangUp(int16_t escape) {
    uint32_t deadline = ClockMs() + 2000;
    // Whole frames already handed to the port (result frames after a closing
    // sync) must reach the peer before the queues are purged. The receiver
    // still runs meanwhile, so the port keeps being polled and the
    // transmit-empty event is seen.
    while (TestFlags.stopRequested == 0 && TestFlags.transmitterIdle == 0 && LastWriteWhole() &&
           !ClockAfter(ClockMs(), deadline)) {
        SetIdleWakeUp(deadline + 1);
        PumpEvents();
    }
    TestFlags.connected = 0;
    ReceiverState = 0;
    if (TestFlags.stopRequested) return false;
    SetRxStatus("disc.");
    LinkPurge();
    while (TestFlags.transmitterIdle == 0 && !ClockAfter(ClockMs(), deadline)) {
        SetIdleWakeUp(deadline + 1);
        PumpEvents();
        if (TestFlags.stopRequested) return false;
    }
    char line[MODEM_LINE_SIZE];
    if (escape == 1) {
        WaitMs(1050);
        if (TestFlags.stopRequested) return false;
        WriteText("+++");
        if (TestFlags.stopRequested) return false;
        ReadModemLine(line, 2);
        if (TestFlags.stopRequested) return false;
    }
    SendAtCommand(Settings.ATHangup);
    if (TestFlags.stopRequested) return false;
    ReadModemLine(line, HangUpAnswerSeconds());
    if (TestFlags.stopRequested) return false;
    TestFlags.disconnected = 0;
    SetRxStatus("");
    return true;
}

}  // namespace

// A stopped test hangs up in full as well: the guard silence alone outlasts
// the second that the other waits of a stopped test get, and a modem left on
// line (an answering one still set to pick up) would keep the link busy for
// the next test. Only a second Stop or a lost link cuts it short.
void ModemHangUp(int16_t escape) {
    bool stoppedBefore = StopAsked();
    HoldStopGrace(true);
    if (!HangUp(escape) && !stoppedBefore && StopRequestCount() == 1 && !TestPortLost()) {
        // The first Stop came during a hang-up between files or passes: it
        // cut that one short, so it runs again in full, and the test then
        // unwinds as stopped.
        TestFlags.stopRequested = 0;
        HangUp(escape);
        TestFlags.stopRequested = 1;
    }
    HoldStopGrace(false);
}
