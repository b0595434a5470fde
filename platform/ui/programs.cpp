// Starting other programs without a shell, the help page, and the resource
// handles of icons and cursors.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <cstring>
#include <strings.h>

#include "platform/ui/programs.h"
#include "platform/ui/window_internal.h"

namespace {

// The program's command lines end in a file path (the editor's file): the
// path begins at the first word after the program that holds a separator
// (every path the program joins or is given does), or from which the rest of
// the line names an existing file (a bare name with a space, from the
// settings file).
bool StartsTheFilePath(const QString& rest) {
    const QString word = rest.section(QLatin1Char(' '), 0, 0);
    return word.contains(QLatin1Char('/')) || QFileInfo(rest).isFile();
}

// Splits a command line into the program and its arguments. Words are
// separated by spaces; the file path runs from its first word to the end of
// the line, so a path that holds spaces stays one argument.
QStringList SplitCommandLine(const QString& line) {
    QStringList words;
    int i = 0;
    const int n = static_cast<int>(line.size());
    while (i < n) {
        while (i < n && line[i] == QLatin1Char(' ')) ++i;
        if (i >= n) break;
        QString rest = line.mid(i);
        while (rest.endsWith(QLatin1Char(' '))) rest.chop(1);
        if (!words.isEmpty() && StartsTheFilePath(rest)) {
            words << rest;
            break;
        }
        int start = i;
        while (i < n && line[i] != QLatin1Char(' ')) ++i;
        words << line.mid(start, i - start);
    }
    return words;
}

bool StartDetached(const QString& program, const QStringList& args) { return QProcess::startDetached(program, args); }

}  // namespace

QStringList PlatformSplitCommandLine(const char* commandLine) { return SplitCommandLine(FromProgramText(commandLine)); }

UINT WinExec(LPCSTR commandLine, UINT) {
    QStringList words = PlatformSplitCommandLine(commandLine);
    if (words.isEmpty()) return 2;  // "file not found"
    QString program = words.takeFirst();
    QString found = QStandardPaths::findExecutable(program);
    if (found.isEmpty() && program.compare(QLatin1String("notepad"), Qt::CaseInsensitive) == 0) {
        // The default editor name of the settings: open the file with the
        // desktop's default application instead.
        found = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (found.isEmpty() || words.isEmpty()) return 2;
        words = QStringList{words.join(QLatin1Char(' '))};
    }
    if (found.isEmpty()) return 2;
    return StartDetached(found, words) ? 33 : 2;
}

// Where the help page lies relative to the program's directory: first the
// build tree (build/kovlan beside build/resources/help), then the installed
// layout (/usr/bin/kovlan and /usr/share/kovlan/help). Nothing depends on where
// the sources were, so a moved build tree or an installed package still finds it.
const char* const HELP_PAGE_PLACES[] = {
    "/resources/help/index.html",
    "/../share/kovlan/help/index.html",
};

QString PlatformHelpPageFor(const QString& programDir) {
    if (programDir.isEmpty()) return QString();
    for (const char* place : HELP_PAGE_PLACES) {
        QFileInfo page(programDir + QLatin1String(place));
        if (page.isFile()) return page.canonicalFilePath();
    }
    return QString();
}

// The executable's directory comes from the system (/proc/self/exe), so a
// program started through a symbolic link still finds its own help page.
QString PlatformHelpPagePath() { return PlatformHelpPageFor(QCoreApplication::applicationDirPath()); }

BOOL WinHelp(HWND, LPCSTR helpFile, UINT command, DWORD) {
    if (command == HELP_QUIT) return TRUE;
    if (helpFile == nullptr || strcasecmp(helpFile, "KOVLAN.HLP") != 0) return FALSE;
    QString page = PlatformHelpPagePath();
    if (page.isEmpty()) return FALSE;
    QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return FALSE;
    return StartDetached(opener, {page}) ? TRUE : FALSE;
}

HICON LoadIcon(HINSTANCE, LPCSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    return new IconResource{static_cast<WORD>(reinterpret_cast<uintptr_t>(name))};
}

HCURSOR LoadCursor(HINSTANCE, LPCSTR name) {
    if (!IS_INTRESOURCE(name)) return nullptr;
    return new IconResource{static_cast<WORD>(reinterpret_cast<uintptr_t>(name))};
}
