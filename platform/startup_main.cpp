// The program's start-up code: makes the Qt application, works out whether
// this is the first copy, joins the arguments into the command tail and calls
// the main procedure.
#include <QApplication>
#include <string>

#include "app/shell.h"

bool PlatformAnotherCopyRunning();

namespace {
QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform notes on every window that it cannot pass size hints
// on; that says nothing to a user and would bury the program's own lines.
void FilterQtMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("propagateSizeHints"))) return;
    if (g_defaultHandler) g_defaultHandler(type, context, text);
}
}  // namespace

void PlatformInstallSignalHandlers();

int main(int argc, char** argv) {
    g_defaultHandler = qInstallMessageHandler(FilterQtMessages);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kovlan"));
    // Lets the desktop match the window to the installed kovlan.desktop entry
    // and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("kovlan"));
    QApplication::setQuitOnLastWindowClosed(false);
    PlatformInstallSignalHandlers();

    static Instance* const thisInstance = reinterpret_cast<Instance*>(1);
    HINSTANCE previous = PlatformAnotherCopyRunning() ? reinterpret_cast<Instance*>(2) : nullptr;

    // Window classes live in each process here; a later copy gets the class
    // that the first copy registered for all copies registered on its behalf.
    if (previous != nullptr) RegisterMainClass();

    std::string tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += ' ';
        tail += argv[i];
    }
    return static_cast<uint16_t>(AppMain(thisInstance, previous, tail.c_str(), SW_SHOWNORMAL));
}
