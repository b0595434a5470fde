// The platform's start-up: picks the offscreen platform where there is no
// display (or where the program asks for it), gives Qt a private runtime
// directory where none is set, makes the Qt application, works out by the
// lock file the program names whether this is the first copy and runs the
// program. The program's main() reads its arguments first.
#include "platform/ui/startup.h"

#include <QApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

bool PlatformAnotherCopyRunning(const char* lockFileName);

namespace {
QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform notes on every window that it cannot pass size hints
// on; that says nothing to a user and would bury the program's own lines.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints"))) return;
    if (g_defaultHandler) g_defaultHandler(type, context, text);
}

bool Unset(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr || value[0] == '\0';
}

// Without a display and without a platform named by the user, Qt would
// abort; the program runs on the offscreen platform instead and says so.
// The program may ask for it with a display too (an unattended run shows no
// window unless asked to).
void ChoosePlatform(bool offscreen) {
    if (!Unset("QT_QPA_PLATFORM")) return;
    if (Unset("DISPLAY") && Unset("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::fprintf(stderr,
                     "kovlan: no display (DISPLAY and WAYLAND_DISPLAY are not set): "
                     "running on the offscreen platform\n");
        return;
    }
    if (offscreen) setenv("QT_QPA_PLATFORM", "offscreen", 1);
}
// True when path is a directory (not a link to one) of this user's that
// nobody else may enter, making it so when it was just made.
bool PrivateDirectory(const std::string& path) {
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
    return (st.st_mode & 077) == 0;
}

// Qt keeps its runtime files in XDG_RUNTIME_DIR and, when that is not set
// (a service, su, a container running as root), says so on standard error at
// every start. The program gives it a private directory of its own instead:
// TMPDIR (or /tmp)/kovlan-runtime-UID, used only when it belongs to this
// user and is closed to everyone else; otherwise Qt is left to its default.
void GiveQtARuntimeDirectory() {
    if (!Unset("XDG_RUNTIME_DIR")) return;
    std::string path = Unset("TMPDIR") ? "/tmp" : std::getenv("TMPDIR");
    path += "/kovlan-runtime-" + std::to_string(getuid());
    if (PrivateDirectory(path)) setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
}
}  // namespace

void PlatformInstallSignalHandlers();

int PlatformStart(int argc, char** argv, const PlatformStartup& startup) {
    ChoosePlatform(startup.offscreen);
    GiveQtARuntimeDirectory();

    g_defaultHandler = qInstallMessageHandler(FilterQtMessages);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovlan"));
    // Lets the desktop match the window to the installed kovlan.desktop entry
    // and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("kovlan"));
    QApplication::setQuitOnLastWindowClosed(false);
    PlatformInstallSignalHandlers();

    return startup.run(PlatformAnotherCopyRunning(startup.lockFileName), argc, argv);
}
