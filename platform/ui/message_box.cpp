// Message boxes and the beep. Under the offscreen platform nobody can see or
// dismiss a box, so it becomes one line on standard error and returns at once
// as if OK was pressed; unattended runs and tests never hang on one. A box on
// a display gives way to a close request (a signal) as a dialog does.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <string>

#include "platform/ui/dialog.h"
#include "platform/ui/window_internal.h"

namespace {

bool g_boxesWithoutDisplay = false;
bool g_boxesAsLines = false;
std::string g_lineName;  // empty: a box's line starts with its caption

// The last few texts PlatformErrorLine wrote: a box may come a little later
// than its log line (a failure's box waits for the end of the test).
constexpr int RECENT_LINES = 8;
std::string g_recent[RECENT_LINES];
int g_recentNext = 0;

// The text on one line: each run of line breaks becomes one space.
std::string OneLine(const char* text) {
    std::string line;
    for (const char* c = text ? text : ""; *c; ++c) {
        if (*c == '\n') {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else if (*c != '\r') {
            line += *c;
        }
    }
    return line;
}

// A text without the full stop and blanks it may end with, for comparing a
// box's sentence with a log line.
std::string Bare(std::string text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    return text;
}

// True (and forgotten) when the text was written as an error line lately.
bool TakeRecent(const std::string& text) {
    std::string bare = Bare(text);
    for (std::string& recent : g_recent) {
        if (!recent.empty() && recent == bare) {
            recent.clear();
            return true;
        }
    }
    return false;
}

void WriteLine(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The answer of a box that was closed rather than answered: what Escape
// gives, Cancel where there is one, No for a question, else OK.
int CancelledAnswer(UINT type) {
    switch (type & 0x0F) {
        case MB_OKCANCEL: return IDCANCEL;
        case MB_YESNO: return 7;
        default: return IDOK;
    }
}

}  // namespace

bool PlatformIsHeadless() {
    QString name = QGuiApplication::platformName();
    return name == QLatin1String("offscreen") || name == QLatin1String("minimal");
}

void PlatformShowBoxesWithoutDisplay(int show) { g_boxesWithoutDisplay = show != 0; }

void PlatformBoxesAsLines(int on) { g_boxesAsLines = on != 0; }

void PlatformBoxLinesNamed(const char* name) {
    g_lineName = name ? name : "";
    for (std::string& recent : g_recent) recent.clear();
}

void PlatformErrorLine(const char* text) {
    std::string line = OneLine(text);
    g_recent[g_recentNext] = Bare(line);
    g_recentNext = (g_recentNext + 1) % RECENT_LINES;
    WriteLine(g_lineName.empty() ? line : g_lineName + ": " + line);
}

int MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    if (QApplication::instance() == nullptr || g_boxesAsLines || (PlatformIsHeadless() && !g_boxesWithoutDisplay)) {
        std::string body = OneLine(text);
        if (g_lineName.empty()) {
            WriteLine(std::string(caption ? caption : "") + ": " + body);
        } else if (!TakeRecent(body)) {
            WriteLine(g_lineName + ": " + body);
        }
        return IDOK;
    }
    QMessageBox box(owner && !owner->destroyed ? owner->widget : nullptr);
    box.setWindowTitle(FromProgramText(caption));
    box.setText(FromProgramText(text));
    switch (type & 0xF0) {
        case MB_ICONSTOP: box.setIcon(QMessageBox::Critical); break;
        case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
        case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
        case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
        default: box.setIcon(QMessageBox::NoIcon); break;
    }
    switch (type & 0x0F) {
        case MB_OKCANCEL: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
        case MB_YESNO: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
        default: box.setStandardButtons(QMessageBox::Ok); break;
    }
    // A close request by signal (SIGTERM and the like) closes the box as
    // cancelled and stays noted, so the main window gets it once the box is gone.
    bool closedByRequest = false;
    QTimer signalWatch;
    signalWatch.setInterval(100);
    QObject::connect(&signalWatch, &QTimer::timeout, &box, [&box, &closedByRequest]() {
        if (closedByRequest || !TakeCloseRequestSignal()) return;
        NoteCloseRequestSignal();
        closedByRequest = true;
        box.done(QMessageBox::Cancel);
    });
    signalWatch.start();
    int r = box.exec();
    signalWatch.stop();
    if (closedByRequest) return CancelledAnswer(type);
    switch (r) {
        case QMessageBox::Cancel: return IDCANCEL;
        case QMessageBox::Yes: return 6;
        case QMessageBox::No: return 7;
        default: return IDOK;
    }
}

void MessageBeep(UINT) {
    if (QApplication::instance() != nullptr) QApplication::beep();
}
