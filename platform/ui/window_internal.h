// Inside the platform layer: how a window, a menu and the drawing objects are
// held on Qt. Only platform/ includes this.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <QString>
#include <string>
#include <vector>

#include "platform/base/win.h"

class QWidget;
class QMenuBar;
class QMenu;
class QAction;
class QScrollBar;

struct Menu {
    QMenuBar* bar = nullptr;
    HWND owner = nullptr;
    std::vector<QMenu*> popups;                // by position in the bar
    std::vector<std::vector<QAction*>> items;  // per popup, in order (separators included)
    std::vector<std::vector<WORD>> ids;        // command number per item, 0 for separators
};

struct Window {
    WNDPROC proc = nullptr;
    std::string className;
    HWND parent = nullptr;
    DWORD style = 0;
    QWidget* widget = nullptr;  // the frame: title, menu bar, client area, scroll bar
    QWidget* client = nullptr;  // the area the program draws
    QScrollBar* vscroll = nullptr;
    HMENU menu = nullptr;
    HBRUSH background = nullptr;
    QImage image;     // the client area's pixels
    QRegion invalid;  // the part of the client area still to be painted
    bool eraseInvalid = false;
    int scrollMin = 0;
    int scrollMax = 100;
    int scrollPos = 0;
    bool shown = false;
    bool destroyed = false;
    int requestedX = CW_USEDEFAULT;  // outer position asked for at creation
    int requestedY = CW_USEDEFAULT;
    int requestedWidth = CW_USEDEFAULT;  // outer size asked for at creation
    int requestedHeight = CW_USEDEFAULT;
    bool placementChecked = false;
    bool frameCompensated = false;
    int wheelRemainder = 0;  // wheel turn (eighths of a degree) short of a notch
};

struct GdiObject {
    enum Kind { Font, Brush, Pen, Bitmap } kind = Brush;
    bool stock = false;
    bool empty = false;  // the null brush or pen
    QFont font;
    QColor color;
    int width = 1;
    QImage image;
};

struct DeviceContext {
    HWND hwnd = nullptr;  // null for a memory context
    HGDIOBJ font = nullptr;
    HGDIOBJ brush = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ bitmap = nullptr;
    COLORREF textColor = RGB(0, 0, 0);
    COLORREF bkColor = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    POINT position{0, 0};
    int mapMode = MM_TEXT;
    bool clipped = false;
    QRegion clip;
};

// Window list and lookups shared by the platform files.
std::vector<HWND>& AllWindows();
HWND FirstTopLevelWindow();
void EnsureBackingImage(HWND hwnd);
void MarkWidgetDirty(HWND hwnd, const QRect& area);
QColor ToQColor(COLORREF c);
// Program text (UTF-8; bytes that are no valid UTF-8 stand for their
// Latin-1 characters) to Qt text, and back as UTF-8 into size bytes with the
// terminator, cut at the last whole character that fits; returns the bytes
// copied.
QString FromProgramText(const char* text, int count = -1);
int ToProgramText(const QString& text, char* buffer, int size);
// Program text given as bytes into size bytes with the terminator, cut the
// same way; returns the bytes copied.
int CopyProgramBytes(const QByteArray& bytes, char* buffer, int size);
// The bytes a Qt text takes as program text, and the text cut to at most
// bytes of them at a whole character.
int ProgramTextBytes(const QString& text);
QString CutToProgramBytes(const QString& text, int bytes);

// Menus built from resources.
HMENU BuildMenuBar(HWND owner, LPCSTR name, QMenuBar* bar);

struct IconResource {
    WORD id;
};

void ConnectScrollBar(HWND hwnd);
// Drops every queued message of a window that is being destroyed.
void DiscardMessagesFor(HWND hwnd);

// Posting from Qt event handlers.
void PostNativeMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
void NoteCloseRequestSignal();
bool TakeCloseRequestSignal();
// Ends the message queue's idle wait at once; safe in a signal handler and
// from any thread.
void WakeMessageWait();
