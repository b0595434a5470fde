// What tests and tools may look at of the platform's windows: the backing
// image, the Qt widgets and the menu state.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>
#include <utility>
#include <vector>

#include "platform/base/win.h"

class QWidget;
class QScrollBar;

const QImage& PlatformWindowImage(HWND hwnd);
QWidget* PlatformWidget(HWND hwnd);
QWidget* PlatformClientWidget(HWND hwnd);
QScrollBar* PlatformScrollBar(HWND hwnd);
bool PlatformHasInvalidRegion(HWND hwnd);
// The Qt font behind a font and the picture behind a bitmap, so tests can
// draw what the program should have drawn.
QFont PlatformFont(HFONT font);
QImage PlatformBitmapImage(HBITMAP bitmap);

int PlatformPopupCount(HMENU menu);
bool PlatformPopupEnabled(HMENU menu, int position);
QString PlatformPopupText(HMENU menu, int position);
std::vector<std::pair<WORD, QString>> PlatformPopupItems(HMENU menu, int position);
// MF_GRAYED and MF_CHECKED bits of an item, -1 when there is no such item.
int PlatformMenuItemState(HMENU menu, WORD id);
// Acts as if the user opened the popup at a position / chose an item.
void PlatformOpenPopup(HMENU menu, int position);
void PlatformChooseItem(HMENU menu, WORD id);

// Number of messages waiting in the queue (for tests of the pump).
int PlatformQueuedMessageCount();

// Returns the window system to the state of a fresh process, for tests that
// run one after another in one process: destroys every window, forgets every
// window class and drops every queued message, the quit message included.
void PlatformForgetAllWindows();
