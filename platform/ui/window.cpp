// Window classes and windows on Qt widgets. A top-level window is a QWidget
// holding the menu bar, the client area (which shows the window's backing
// image) and, for WS_VSCROLL, a vertical scroll bar. Native events become
// messages in our own queue.
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <map>
#include <strings.h>

#include "platform/ui/qt_window.h"
#include "platform/ui/resources.h"
#include "platform/ui/window_internal.h"

namespace {

// The outer size of a window created with CW_USEDEFAULT.
constexpr int DEFAULT_WIDTH = 640;
constexpr int DEFAULT_HEIGHT = 480;

struct ClassEntry {
    WNDCLASS wc;
    std::string name;
    std::string menuName;
};

std::vector<ClassEntry>& Classes() {
    static std::vector<ClassEntry> classes;
    return classes;
}

const ClassEntry* FindClass(LPCSTR name) {
    for (const auto& c : Classes())
        if (strcasecmp(c.name.c_str(), name) == 0) return &c;
    return nullptr;
}

WORD VirtualKeyOf(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return static_cast<WORD>('A' + (qtKey - Qt::Key_A));
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return static_cast<WORD>('0' + (qtKey - Qt::Key_0));
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return static_cast<WORD>(VK_F1 + (qtKey - Qt::Key_F1));
    switch (qtKey) {
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_PageUp: return VK_PRIOR;
        case Qt::Key_PageDown: return VK_NEXT;
        case Qt::Key_End: return VK_END;
        case Qt::Key_Home: return VK_HOME;
        case Qt::Key_Left: return VK_LEFT;
        case Qt::Key_Up: return VK_UP;
        case Qt::Key_Right: return VK_RIGHT;
        case Qt::Key_Down: return VK_DOWN;
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Tab: return VK_TAB;
        case Qt::Key_Backspace: return VK_BACK;
        case Qt::Key_Space: return VK_SPACE;
        case Qt::Key_Insert: return VK_INSERT;
        case Qt::Key_Delete: return VK_DELETE;
        case Qt::Key_Shift: return VK_SHIFT;
        case Qt::Key_Control: return VK_CONTROL;
        case Qt::Key_Alt: return VK_MENU;
        default: return 0;
    }
}

WPARAM SizeType(HWND hwnd) {
    if (IsIconic(hwnd)) return SIZE_MINIMIZED;
    if (IsZoomed(hwnd)) return SIZE_MAXIMIZED;
    return SIZE_RESTORED;
}

// A notch of the wheel is 120 eighths of a degree and scrolls three lines,
// each as a line step of the scroll bar, so the view, its top line and the
// thumb move together. Finer turns (touch pads) add up to notches.
constexpr int WHEEL_NOTCH = 120;
constexpr int WHEEL_LINES = 3;

void PostWheelScroll(HWND hwnd, const QWheelEvent* event) {
    if (hwnd->destroyed || hwnd->vscroll == nullptr) return;
    hwnd->wheelRemainder += event->angleDelta().y();
    while (hwnd->wheelRemainder >= WHEEL_NOTCH || hwnd->wheelRemainder <= -WHEEL_NOTCH) {
        const bool up = hwnd->wheelRemainder > 0;
        hwnd->wheelRemainder += up ? -WHEEL_NOTCH : WHEEL_NOTCH;
        for (int i = 0; i < WHEEL_LINES; ++i) PostNativeMessage(hwnd, WM_VSCROLL, up ? SB_LINEUP : SB_LINEDOWN, 0);
    }
}

// The scroll bar would move its thumb by itself on a wheel turn; the turn
// goes the program's way instead.
class WheelToLines : public QObject {
public:
    WheelToLines(HWND hwnd, QObject* parent) : QObject(parent), hwnd_(hwnd) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        PostWheelScroll(hwnd_, static_cast<QWheelEvent*>(event));
        return true;
    }

private:
    HWND hwnd_;
};

LPARAM ClientSizeParam(HWND hwnd) {
    RECT rc;
    GetClientRect(hwnd, &rc);
    return MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom));
}

}  // namespace

// The area inside the frame that the program draws: it shows the backing image.
class ClientWidget : public QWidget {
public:
    explicit ClientWidget(HWND hwnd) : hwnd_(hwnd) {
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMinimumSize(1, 1);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.drawImage(event->rect(), hwnd_->image, event->rect());
    }
    void resizeEvent(QResizeEvent*) override {
        EnsureBackingImage(hwnd_);
        if (hwnd_->shown) PostNativeMessage(hwnd_, WM_SIZE, SizeType(hwnd_), ClientSizeParam(hwnd_));
    }
    void wheelEvent(QWheelEvent* event) override {
        PostWheelScroll(hwnd_, event);
        event->accept();
    }
    void keyPressEvent(QKeyEvent* event) override { PostKey(event, true); }
    void keyReleaseEvent(QKeyEvent* event) override { PostKey(event, false); }
    bool focusNextPrevChild(bool) override { return false; }  // Tab is a key like any other

private:
    void PostKey(QKeyEvent* event, bool down) {
        WORD vk = VirtualKeyOf(event->key());
        if (vk == 0) return;
        bool alt = (event->modifiers() & Qt::AltModifier) != 0 || vk == VK_MENU || vk == VK_F1 + 9;
        LPARAM lp = 1 | (alt ? KF_ALTDOWN_LPARAM : 0);
        if (!down) lp |= (LPARAM(3) << 30);
        UINT msg = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
        PostNativeMessage(hwnd_, msg, vk, lp);
    }
    HWND hwnd_;
};

static void CompensateFrame(HWND hwnd);

// The frame: title, menu bar, client area and scroll bar.
class TopLevelWidget : public QWidget {
public:
    explicit TopLevelWidget(HWND hwnd) : hwnd_(hwnd) {}

protected:
    bool event(QEvent* event) override {
        // A window manager reports its frame some time after the window is
        // shown (it moves the window into the frame, then exposes it): the
        // first event that finds the frame known sizes the window so that
        // its outer size is the one asked for.
        bool result = QWidget::event(event);
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Expose:
            case QEvent::UpdateRequest:
            case QEvent::WindowActivate:
                if (hwnd_->shown && !hwnd_->destroyed) CompensateFrame(hwnd_);
                break;
            default: break;
        }
        return result;
    }
    void closeEvent(QCloseEvent* event) override {
        // The program decides: a close request is a message, never a direct close.
        event->ignore();
        if (!hwnd_->destroyed) PostNativeMessage(hwnd_, WM_CLOSE, 0, 0);
    }
    void moveEvent(QMoveEvent*) override {
        if (hwnd_->shown) PostNativeMessage(hwnd_, WM_MOVE, 0, 0);
    }
    void resizeEvent(QResizeEvent*) override {
        if (hwnd_->shown && !hwnd_->client) PostNativeMessage(hwnd_, WM_SIZE, SizeType(hwnd_), 0);
    }
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::WindowStateChange && hwnd_->shown && !hwnd_->destroyed)
            PostNativeMessage(hwnd_, WM_SIZE, SizeType(hwnd_), ClientSizeParam(hwnd_));
        QWidget::changeEvent(event);
    }

private:
    HWND hwnd_;
};

std::vector<HWND>& AllWindows() {
    static std::vector<HWND> windows;
    return windows;
}

HWND FirstTopLevelWindow() {
    for (HWND w : AllWindows())
        if (!w->destroyed && w->parent == nullptr && w->client != nullptr) return w;
    return nullptr;
}

QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

void EnsureBackingImage(HWND hwnd) {
    if (hwnd->client == nullptr) return;
    QSize size = hwnd->client->size();
    if (size.width() < 1) size.setWidth(1);
    if (size.height() < 1) size.setHeight(1);
    if (hwnd->image.size() == size) return;
    QImage next(size, QImage::Format_RGB32);
    next.fill(Qt::white);
    if (!hwnd->image.isNull()) {
        QPainter p(&next);
        p.drawImage(0, 0, hwnd->image);
    }
    hwnd->image = next;
}

void MarkWidgetDirty(HWND hwnd, const QRect& area) {
    if (hwnd && hwnd->client && !hwnd->destroyed) hwnd->client->update(area);
}

ATOM RegisterClass(const WNDCLASS* wc) {
    if (wc == nullptr || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr) return 0;
    if (FindClass(wc->lpszClassName) != nullptr) return 0;
    ClassEntry entry{*wc, wc->lpszClassName, ""};
    if (wc->lpszMenuName != nullptr && !IS_INTRESOURCE(wc->lpszMenuName)) entry.menuName = wc->lpszMenuName;
    entry.wc.lpszClassName = nullptr;
    entry.wc.lpszMenuName = nullptr;
    Classes().push_back(entry);
    return static_cast<ATOM>(0xC000 + Classes().size());
}

HWND CreateWindow(LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width, int height, HWND parent,
                  HMENU menu, HINSTANCE instance, void*) {
    (void)instance;
    const ClassEntry* cls = FindClass(className);
    if (cls == nullptr || QApplication::instance() == nullptr) return nullptr;

    auto* hwnd = new Window;
    hwnd->proc = cls->wc.lpfnWndProc;
    hwnd->className = cls->name;
    hwnd->parent = parent;
    hwnd->style = style;
    hwnd->background = cls->wc.hbrBackground;
    hwnd->requestedX = x;
    hwnd->requestedY = x == CW_USEDEFAULT ? CW_USEDEFAULT : (y == CW_USEDEFAULT ? 0 : y);
    hwnd->requestedWidth = width;
    hwnd->requestedHeight = height;

    auto* top = new TopLevelWidget(hwnd);
    hwnd->widget = top;
    top->setWindowTitle(FromProgramText(title));
    if (cls->wc.hIcon != nullptr) {
        if (const char* path = ImageResourcePath(cls->wc.hIcon->id)) top->setWindowIcon(QIcon(QFile::decodeName(path)));
    }

    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QMenuBar(top);
    bar->setNativeMenuBar(false);
    column->setMenuBar(bar);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    hwnd->client = new ClientWidget(hwnd);
    row->addWidget(hwnd->client, 1);
    if (style & WS_VSCROLL) {
        hwnd->vscroll = new QScrollBar(Qt::Vertical, top);
        row->addWidget(hwnd->vscroll);
        ConnectScrollBar(hwnd);
    }
    column->addLayout(row, 1);

    if (menu != nullptr) {
        hwnd->menu = menu;
    } else if (!cls->menuName.empty()) {
        hwnd->menu = BuildMenuBar(hwnd, cls->menuName.c_str(), bar);
    }
    if (hwnd->menu == nullptr) bar->hide();

    // The position is taken when the window is first shown, once it is
    // known to be of use (ApplyRequestedPlacement).
    int w = width == CW_USEDEFAULT ? DEFAULT_WIDTH : width;
    int h = height == CW_USEDEFAULT ? DEFAULT_HEIGHT : height;
    top->resize(w > 0 ? w : 1, h > 0 ? h : 1);

    AllWindows().push_back(hwnd);
    column->activate();
    EnsureBackingImage(hwnd);
    if (SendMessage(hwnd, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    return hwnd;
}

// True when at least width x height pixels of the rectangle lie on one screen.
static bool ShowsOnAScreen(const QRect& outer, int width, int height) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        QRect common = outer.intersected(screen->geometry());
        if (common.width() >= width && common.height() >= height) return true;
    }
    return false;
}

// Before the first show: the placement the window was created with, when it
// puts enough of the window on a screen at a size the window can use (a
// stored placement may come from another screen layout, or be damaged);
// else the default placement, as for CW_USEDEFAULT.
static void ApplyRequestedPlacement(HWND hwnd) {
    if (hwnd->placementChecked || hwnd->parent != nullptr) return;
    hwnd->placementChecked = true;
    const bool placed = hwnd->requestedX != CW_USEDEFAULT;
    const bool sized = hwnd->requestedWidth != CW_USEDEFAULT || hwnd->requestedHeight != CW_USEDEFAULT;
    if (!placed && !sized) return;
    QWidget* top = hwnd->widget;
    const int w = hwnd->requestedWidth == CW_USEDEFAULT ? DEFAULT_WIDTH : hwnd->requestedWidth;
    const int h = hwnd->requestedHeight == CW_USEDEFAULT ? DEFAULT_HEIGHT : hwnd->requestedHeight;
    // The window's parts as they are now (a scroll bar hidden since creation
    // gives its room back), so the answer measures the right client area.
    if (top->layout()) top->layout()->activate();
    MINMAXINFO limits{};
    SendMessage(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    bool usable = w >= limits.ptMinTrackSize.x && h >= limits.ptMinTrackSize.y && w > 0 && h > 0;
    if (placed) usable = usable && ShowsOnAScreen(QRect(hwnd->requestedX, hwnd->requestedY, w, h), 100, 50);
    if (!usable) {
        hwnd->requestedX = hwnd->requestedY = CW_USEDEFAULT;
        hwnd->requestedWidth = hwnd->requestedHeight = CW_USEDEFAULT;
        top->resize(DEFAULT_WIDTH, DEFAULT_HEIGHT);
        return;
    }
    if (placed) top->move(hwnd->requestedX, hwnd->requestedY);
}

// Once the frame's size is known (at once on some platforms, later under a
// window manager), the inner size is set once so that the outer size is the
// one asked for: the stored placement is the outer size.
static void CompensateFrame(HWND hwnd) {
    if (hwnd->frameCompensated) return;
    QWidget* top = hwnd->widget;
    QSize extra = top->frameGeometry().size() - top->size();
    if (extra.isEmpty() && extra.width() == 0 && extra.height() == 0) return;
    hwnd->frameCompensated = true;
    if (top->isMaximized() || top->isMinimized()) return;
    if (hwnd->requestedWidth != CW_USEDEFAULT && hwnd->requestedHeight != CW_USEDEFAULT)
        top->resize(std::max(1, hwnd->requestedWidth - extra.width()),
                    std::max(1, hwnd->requestedHeight - extra.height()));
}

BOOL ShowWindow(HWND hwnd, int showCommand) {
    if (hwnd == nullptr || hwnd->destroyed) return FALSE;
    QWidget* top = hwnd->widget;
    BOOL wasVisible = top->isVisible();
    if (showCommand != SW_HIDE) ApplyRequestedPlacement(hwnd);
    switch (showCommand) {
        case SW_HIDE: top->hide(); break;
        case SW_SHOWMINIMIZED:
        case SW_MINIMIZE:
        case SW_SHOWMINNOACTIVE: top->showMinimized(); break;
        case SW_SHOWMAXIMIZED: top->showMaximized(); break;
        case SW_RESTORE:
        case SW_SHOWNORMAL: top->showNormal(); break;
        default: top->show(); break;
    }
    if (showCommand == SW_HIDE) return wasVisible;
    if (top->layout()) top->layout()->activate();
    QCoreApplication::sendPostedEvents(top, QEvent::LayoutRequest);
    EnsureBackingImage(hwnd);
    hwnd->shown = true;
    CompensateFrame(hwnd);
    if (hwnd->client) hwnd->client->setFocus();
    SendMessage(hwnd, WM_SIZE, SizeType(hwnd), ClientSizeParam(hwnd));
    SendMessage(hwnd, WM_MOVE, 0, 0);
    return wasVisible;
}

void SetWindowText(HWND hwnd, LPCSTR text) {
    if (hwnd == nullptr || hwnd->destroyed) return;
    hwnd->widget->setWindowTitle(FromProgramText(text));
}

int GetWindowText(HWND hwnd, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    if (hwnd == nullptr || hwnd->destroyed) return 0;
    return ToProgramText(hwnd->widget->windowTitle(), buffer, size);
}

BOOL IsWindow(HWND hwnd) {
    for (HWND w : AllWindows())
        if (w == hwnd) return !w->destroyed;
    return FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
    if (hwnd == nullptr || hwnd->destroyed) return FALSE;
    SendMessage(hwnd, WM_DESTROY, 0, 0);
    hwnd->destroyed = true;
    DiscardMessagesFor(hwnd);
    hwnd->widget->hide();
    hwnd->widget->deleteLater();
    hwnd->widget = nullptr;
    hwnd->client = nullptr;
    hwnd->vscroll = nullptr;
    hwnd->invalid = QRegion();
    auto& all = AllWindows();
    all.erase(std::remove(all.begin(), all.end(), hwnd), all.end());
    // The record itself stays allocated so that a stale handle is harmless.
    return TRUE;
}

BOOL IsIconic(HWND hwnd) { return hwnd && !hwnd->destroyed && hwnd->widget->isMinimized(); }

BOOL IsZoomed(HWND hwnd) {
    return hwnd && !hwnd->destroyed && !hwnd->widget->isMinimized() && hwnd->widget->isMaximized();
}

void GetWindowRect(HWND hwnd, RECT* rect) {
    *rect = RECT{0, 0, 0, 0};
    if (hwnd == nullptr || hwnd->destroyed) return;
    QWidget* w = hwnd->widget;
    if (!w->isWindow()) {
        // A control of a dialog: its rectangle on the screen.
        QPoint at = w->mapToGlobal(QPoint(0, 0));
        *rect = RECT{at.x(), at.y(), at.x() + w->width(), at.y() + w->height()};
        return;
    }
    QRect g = w->frameGeometry();
    *rect = RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

void GetClientRect(HWND hwnd, RECT* rect) {
    *rect = RECT{0, 0, 0, 0};
    if (hwnd == nullptr || hwnd->destroyed) return;
    QWidget* area = hwnd->client ? static_cast<QWidget*>(hwnd->client) : hwnd->widget;
    *rect = RECT{0, 0, area->width(), area->height()};
}

BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
    if (hwnd == nullptr || hwnd->destroyed) return FALSE;
    QWidget* top = hwnd->widget;
    if (!(flags & SWP_NOMOVE)) top->move(x, y);
    if (!(flags & SWP_NOSIZE)) {
        QSize extra = top->frameGeometry().size() - top->size();
        top->resize(std::max(1, cx - extra.width()), std::max(1, cy - extra.height()));
    }
    return TRUE;
}

void PlatformForgetAllWindows() {
    // Children first: they sit after their parents in the list.
    while (!AllWindows().empty()) DestroyWindow(AllWindows().back());
    Classes().clear();
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int GetSystemMetrics(int index) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return 0;
    QRect g = screen->geometry();
    if (index == SM_CXSCREEN) return g.width();
    if (index == SM_CYSCREEN) return g.height();
    return 0;
}

// ---------------------------------------------------------------- scroll bar

static WPARAM ScrollCodeOf(int action) {
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: return SB_LINEDOWN;
        case QAbstractSlider::SliderSingleStepSub: return SB_LINEUP;
        case QAbstractSlider::SliderPageStepAdd: return SB_PAGEDOWN;
        case QAbstractSlider::SliderPageStepSub: return SB_PAGEUP;
        case QAbstractSlider::SliderToMinimum: return SB_TOP;
        case QAbstractSlider::SliderToMaximum: return SB_BOTTOM;
        case QAbstractSlider::SliderMove: return SB_THUMBTRACK;
        default: return SB_ENDSCROLL;
    }
}

void ConnectScrollBar(HWND hwnd) {
    QScrollBar* bar = hwnd->vscroll;
    bar->installEventFilter(new WheelToLines(hwnd, bar));
    QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [hwnd, bar](int action) {
        WPARAM code = ScrollCodeOf(action);
        if (code == SB_ENDSCROLL) return;
        if (code == SB_THUMBTRACK) {
            PostNativeMessage(hwnd, WM_VSCROLL, code, MAKELPARAM(static_cast<WORD>(bar->sliderPosition()), 0));
            return;
        }
        // The program moves the thumb itself when it has scrolled.
        bar->setSliderPosition(hwnd->scrollPos);
        PostNativeMessage(hwnd, WM_VSCROLL, code, 0);
    });
    QObject::connect(bar, &QAbstractSlider::sliderReleased, bar, [hwnd, bar]() {
        int pos = bar->sliderPosition();
        bar->setSliderPosition(hwnd->scrollPos);
        PostNativeMessage(hwnd, WM_VSCROLL, SB_THUMBPOSITION, MAKELPARAM(static_cast<WORD>(pos), 0));
    });
}

void SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL) {
    if (hwnd == nullptr || hwnd->destroyed || bar != SB_VERT || hwnd->vscroll == nullptr) return;
    hwnd->scrollMin = minPos;
    hwnd->scrollMax = maxPos;
    if (hwnd->scrollPos < minPos) hwnd->scrollPos = minPos;
    if (hwnd->scrollPos > maxPos) hwnd->scrollPos = maxPos;
    QScrollBar* sb = hwnd->vscroll;
    QSignalBlocker block(sb);
    sb->setRange(minPos, maxPos);
    sb->setValue(hwnd->scrollPos);
    // An empty range hides the bar, as the classic scroll bar does.
    sb->setVisible(minPos != maxPos);
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL) {
    if (hwnd == nullptr || hwnd->destroyed || bar != SB_VERT) return 0;
    int old = hwnd->scrollPos;
    if (pos < hwnd->scrollMin) pos = hwnd->scrollMin;
    if (pos > hwnd->scrollMax) pos = hwnd->scrollMax;
    hwnd->scrollPos = pos;
    if (hwnd->vscroll) {
        QSignalBlocker block(hwnd->vscroll);
        hwnd->vscroll->setValue(pos);
    }
    return old;
}

int GetScrollPos(HWND hwnd, int bar) {
    if (hwnd == nullptr || bar != SB_VERT) return 0;
    return hwnd->scrollPos;
}

void GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    *minPos = 0;
    *maxPos = 0;
    if (hwnd == nullptr || bar != SB_VERT) return;
    *minPos = hwnd->scrollMin;
    *maxPos = hwnd->scrollMax;
}
