// Modal dialogs built from the templates in resources/. A dialog is a QDialog
// whose controls are Qt widgets, each with a window record of its own so the
// program addresses it by number (GetDlgItem, SendDlgItemMessage) and talks to
// it with the classic control messages. DialogBox sends WM_INITDIALOG, lets
// owner-drawn buttons draw themselves through WM_DRAWITEM into their own
// backing image, and runs Qt's modal loop until the dialog procedure calls
// EndDialog. Buttons and the check box report WM_COMMAND; Escape and the close
// box give IDCANCEL.
//
// An edit control keeps the bytes it was last given from outside
// (SetDlgItemText and the like) with the text it shows for them: bytes that
// are no valid UTF-8 are shown as Latin-1 characters, which would go back as
// other bytes. So while the control still shows that text it reads back as
// the bytes it was given, and a setting the user left alone comes back
// unchanged; a text the user has changed is read as typed.
//
// Nobody can see or dismiss a dialog under the offscreen platform: there a
// dialog that a test hook has not ended is cancelled at once (with one line on
// standard error), so unattended runs never hang.
#include "platform/ui/dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QTimer>
#include <QValidator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/ui/resources.h"
#include "platform/ui/window_internal.h"

bool PlatformIsHeadless();  // message_box.cpp

namespace {

enum class Kind { Edit, MultiLineEdit, Text, Group, Push, Check, OwnerDraw, Icon, Frame };

constexpr int DEFAULT_TEXT_LIMIT = 30000;  // an edit without EM_LIMITTEXT
constexpr int ICON_SIZE = 32;

struct Control {
    HWND hwnd;
    int id;
    Kind kind;
};

class DialogWidget;

// What an edit control holds beside its widget: its limit in bytes of
// program text, and the bytes last given to it with the text shown for them.
struct EditState {
    int limit = DEFAULT_TEXT_LIMIT;
    QByteArray given;
    QString shown;
    // The bytes the text stands for: those given while it is still shown,
    // else the text as typed.
    QByteArray BytesOf(const QString& text) const { return text == shown ? given : text.toUtf8(); }
};

struct DialogState {
    HWND hwnd = nullptr;
    DLGPROC proc = nullptr;
    DialogWidget* widget = nullptr;
    std::vector<Control> controls;
    bool ended = false;
    int result = 0;
    int unitX = 1;  // pixels per 4 horizontal dialog units
    int unitY = 1;  // pixels per 8 vertical dialog units
};

std::vector<DialogState*>& OpenDialogs() {
    static std::vector<DialogState*> open;
    return open;
}

DialogHook dialogHook = nullptr;

DialogState* FindDialog(HWND hwnd) {
    for (DialogState* s : OpenDialogs())
        if (s->hwnd == hwnd) return s;
    return nullptr;
}

Control* FindControl(HWND hwnd) {
    for (DialogState* s : OpenDialogs())
        for (Control& c : s->controls)
            if (c.hwnd == hwnd) return &c;
    return nullptr;
}

Control* FindControlById(HWND dialog, int id) {
    DialogState* s = FindDialog(dialog);
    if (s == nullptr) return nullptr;
    for (Control& c : s->controls)
        if (c.id == id) return &c;
    return nullptr;
}

int MulDiv(int value, int numerator, int denominator) {
    long long p = static_cast<long long>(value) * numerator;
    long long half = denominator / 2;
    return static_cast<int>(p >= 0 ? (p + half) / denominator : (p - half) / denominator);
}

// ---------------------------------------------------------------- widgets

// The dialog frame: Escape and the close box become IDCANCEL for the dialog
// procedure, which decides whether the dialog ends.
class DialogWidget : public QDialog {
public:
    DialogWidget(HWND hwnd, QWidget* parent) : QDialog(parent), hwnd_(hwnd) {}

    void reject() override { SendMessage(hwnd_, WM_COMMAND, IDCANCEL, 0); }

protected:
    void closeEvent(QCloseEvent* event) override {
        SendMessage(hwnd_, WM_CLOSE, 0, 0);
        DialogState* s = FindDialog(hwnd_);
        if (s == nullptr || s->ended) {
            event->accept();
        } else {
            event->ignore();
        }
    }

private:
    HWND hwnd_;
};

// An edit of several lines. Its text is one paragraph that wraps at the
// control's width: Enter presses the default button as in a one-line edit,
// and line breaks that arrive by pasting become blanks, so what it holds always
// fits a one-line setting. The text limit holds for typing and pasting.
class MultiLineEdit : public QPlainTextEdit {
public:
    explicit MultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) {
        setTabChangesFocus(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    EditState state;

    // Bytes of program text held as typed, the unit of the limit.
    int Length() const { return ProgramTextBytes(toPlainText()); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->ignore();  // the dialog presses its default button
            return;
        }
        QString text = event->text();
        if (!text.isEmpty() && text.at(0).isPrint()) {
            int selected = ProgramTextBytes(textCursor().selectedText());
            if (Length() - selected + ProgramTextBytes(text) > state.limit) {
                QApplication::beep();
                return;
            }
        }
        QPlainTextEdit::keyPressEvent(event);
    }
    void insertFromMimeData(const QMimeData* source) override {
        if (source == nullptr || !source->hasText()) return;
        QString text = source->text();
        text.replace(QLatin1String("\r\n"), QLatin1String(" "));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        int selected = ProgramTextBytes(textCursor().selectedText());
        int room = std::max(0, state.limit - (Length() - selected));
        insertPlainText(CutToProgramBytes(text, room));
    }
};

// Limits a one-line edit to a number of bytes of program text (UTF-8), the
// size of the setting it fills: typing or pasting past it is refused. Given
// bytes may take more as typed than as given (a Latin-1 byte is shown as a
// character of two); edits that do not lengthen such a text are taken, so
// it can still be shortened.
class ByteLimitValidator : public QValidator {
public:
    explicit ByteLimitValidator(QObject* parent) : QValidator(parent) {}
    EditState state;
    State validate(QString& input, int&) const override {
        int typed = ProgramTextBytes(input);
        State result = state.BytesOf(input).size() <= state.limit ? Acceptable
                       : typed <= heldTyped                       ? Intermediate
                                                                  : Invalid;
        if (result != Invalid) heldTyped = typed;
        return result;
    }

private:
    mutable int heldTyped = 0;  // bytes as typed of the text last taken
};

EditState& EditStateOf(const Control& c) {
    if (c.kind == Kind::MultiLineEdit) return static_cast<MultiLineEdit*>(c.hwnd->widget)->state;
    auto* edit = static_cast<QLineEdit*>(c.hwnd->widget);
    return static_cast<ByteLimitValidator*>(const_cast<QValidator*>(edit->validator()))->state;
}

// An owner-drawn button shows its backing image, which the dialog procedure
// draws into on WM_DRAWITEM.
class OwnerDrawWidget : public QWidget {
public:
    OwnerDrawWidget(HWND hwnd, QWidget* parent) : QWidget(parent), hwnd_(hwnd) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.drawImage(event->rect(), hwnd_->image, event->rect());
    }

private:
    HWND hwnd_;
};

// A black frame: a one-pixel black rectangle, transparent inside.
class BlackFrameWidget : public QWidget {
public:
    explicit BlackFrameWidget(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(0, 0, width() - 1, height() - 1);
    }
};

// ---------------------------------------------------------------- control messages

Kind KindOf(const DialogItemResource& item) {
    QString cls = QString::fromLatin1(item.className).toUpper();
    if (cls == QLatin1String("EDIT")) return (item.style & ES_MULTILINE) ? Kind::MultiLineEdit : Kind::Edit;
    if (cls == QLatin1String("BUTTON")) {
        switch (item.style & 0x0F) {
            case BS_AUTOCHECKBOX: return Kind::Check;
            case BS_GROUPBOX: return Kind::Group;
            case BS_OWNERDRAW: return Kind::OwnerDraw;
            default: return Kind::Push;
        }
    }
    switch (item.style & 0x0F) {
        case SS_ICON: return Kind::Icon;
        case SS_BLACKFRAME: return Kind::Frame;
        default: return Kind::Text;
    }
}

QString ControlText(const Control& c) {
    QWidget* w = c.hwnd->widget;
    switch (c.kind) {
        case Kind::Edit: return static_cast<QLineEdit*>(w)->text();
        case Kind::MultiLineEdit: return static_cast<QPlainTextEdit*>(w)->toPlainText();
        case Kind::Text: return static_cast<QLabel*>(w)->text();
        case Kind::Group: return static_cast<QGroupBox*>(w)->title();
        case Kind::Push:
        case Kind::Check: return static_cast<QAbstractButton*>(w)->text();
        default: return QString();
    }
}

bool IsEdit(const Control& c) { return c.kind == Kind::Edit || c.kind == Kind::MultiLineEdit; }

// Gives an edit bytes from outside, as many as its limit takes, cut at a
// whole character; it shows them and remembers them with what it shows.
void SetEditBytes(const Control& c, const char* text) {
    if (text == nullptr) text = "";
    EditState& e = EditStateOf(c);
    int n = WholeCharacterBytes(text, static_cast<int>(std::strlen(text)), e.limit);
    e.given = QByteArray(text, n);
    e.shown = FromProgramText(text, n);
    if (c.kind == Kind::Edit) static_cast<QLineEdit*>(c.hwnd->widget)->setText(e.shown);
    if (c.kind == Kind::MultiLineEdit) static_cast<QPlainTextEdit*>(c.hwnd->widget)->setPlainText(e.shown);
    e.shown = ControlText(c);  // as the widget holds it
}

QByteArray EditBytes(const Control& c) { return EditStateOf(c).BytesOf(ControlText(c)); }

void SetControlText(const Control& c, const QString& text) {
    QWidget* w = c.hwnd->widget;
    switch (c.kind) {
        case Kind::Text: static_cast<QLabel*>(w)->setText(text); break;
        case Kind::Group: static_cast<QGroupBox*>(w)->setTitle(text); break;
        case Kind::Push:
        case Kind::Check: static_cast<QAbstractButton*>(w)->setText(text); break;
        default: break;
    }
}

LRESULT ControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Control* c = FindControl(hwnd);
    if (c == nullptr || hwnd->widget == nullptr) return 0;
    switch (message) {
        case WM_SETTEXT: {
            const char* text = reinterpret_cast<const char*>(lParam);
            if (IsEdit(*c)) {
                SetEditBytes(*c, text);
            } else {
                SetControlText(*c, FromProgramText(text));
            }
            return TRUE;
        }
        case WM_GETTEXT:
            if (IsEdit(*c)) return CopyProgramBytes(EditBytes(*c), reinterpret_cast<char*>(lParam), wParam);
            return ToProgramText(ControlText(*c), reinterpret_cast<char*>(lParam), wParam);
        case WM_GETTEXTLENGTH: return IsEdit(*c) ? EditBytes(*c).size() : ProgramTextBytes(ControlText(*c));
        case EM_LIMITTEXT: {
            int limit = wParam == 0 ? 65535 : wParam;
            if (IsEdit(*c)) EditStateOf(*c).limit = limit;
            if (c->kind == Kind::Edit) {
                // A character takes at least one byte: the length limit
                // cuts a paste as before, the byte limit then decides.
                auto* edit = static_cast<QLineEdit*>(hwnd->widget);
                edit->setMaxLength(limit);
                // A text left as it was given is given again, cut as bytes.
                EditState& e = EditStateOf(*c);
                if (edit->text() == e.shown) {
                    const QByteArray given = e.given;
                    SetEditBytes(*c, given.constData());
                } else {
                    edit->setText(CutToProgramBytes(edit->text(), limit));
                }
            }
            return 0;
        }
        case BM_SETCHECK:
            if (c->kind == Kind::Check) static_cast<QCheckBox*>(hwnd->widget)->setChecked(wParam != BST_UNCHECKED);
            return 0;
        case BM_GETCHECK:
            if (c->kind == Kind::Check)
                return static_cast<QCheckBox*>(hwnd->widget)->isChecked() ? BST_CHECKED : BST_UNCHECKED;
            return BST_UNCHECKED;
        case WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
        default: return 0;
    }
}

// The dialog's own window procedure: the dialog procedure first, then the
// dialog manager's defaults.
LRESULT DialogWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    DialogState* s = FindDialog(hwnd);
    if (s == nullptr || hwnd->widget == nullptr) return 0;
    BOOL handled = s->proc(hwnd, message, wParam, lParam);
    if (handled) return handled;
    switch (message) {
        case WM_CLOSE: SendMessage(hwnd, WM_COMMAND, IDCANCEL, 0); return 0;
        case WM_SETTEXT:
            hwnd->widget->setWindowTitle(FromProgramText(reinterpret_cast<const char*>(lParam)));
            return TRUE;
        case WM_GETTEXT: return ToProgramText(hwnd->widget->windowTitle(), reinterpret_cast<char*>(lParam), wParam);
        case WM_PAINT: ValidateRect(hwnd, nullptr); return 0;
        default: return 0;
    }
}

// ---------------------------------------------------------------- building

HWND NewWindowRecord(HWND parent, DWORD style, WNDPROC proc, const char* className) {
    auto* w = new Window;
    w->proc = proc;
    w->parent = parent;
    w->style = style;
    w->className = className;
    w->shown = true;
    AllWindows().push_back(w);
    return w;
}

bool FaceExists(const QString& face) {
    const QStringList families = QFontDatabase::families();
    for (const QString& f : families)
        if (f.compare(face, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The dialog font; a face that does not exist falls back on the default sans font.
QFont DialogFont(const DialogResource& t) {
    QFont font = QApplication::font();
    QString face = FromProgramText(t.fontName);
    if (!face.isEmpty() && FaceExists(face)) {
        font.setFamily(face);
    } else {
        font.setStyleHint(QFont::SansSerif);
    }
    font.setBold(false);
    font.setItalic(false);
    font.setPointSize(t.fontSize > 0 ? t.fontSize : 8);
    return font;
}

// Base units: the average width of the letters and the line height of the font.
void BaseUnits(const QFont& font, int* unitX, int* unitY) {
    QFontMetrics fm(font);
    int letters = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    *unitX = std::max(1, (letters / 26 + 1) / 2);
    *unitY = std::max(1, fm.height());
}

QRect ToPixels(const DialogState& s, int x, int y, int cx, int cy) {
    return QRect(MulDiv(x, s.unitX, 4), MulDiv(y, s.unitY, 8), MulDiv(cx, s.unitX, 4), MulDiv(cy, s.unitY, 8));
}

// ---------------------------------------------------------------- one maker per kind of control

QWidget* MakeEdit(const DialogItemResource& item, QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setFrame((item.style & WS_BORDER) != 0);
    edit->setMaxLength(DEFAULT_TEXT_LIMIT);
    edit->setValidator(new ByteLimitValidator(edit));
    return edit;
}

QWidget* MakeMultiLineEdit(const DialogItemResource& item, QWidget* parent) {
    auto* edit = new MultiLineEdit(parent);
    if (!(item.style & WS_BORDER)) edit->setFrameShape(QFrame::NoFrame);
    edit->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    return edit;
}

QWidget* MakeText(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A group box only frames and names its group; clicks go through it.
QWidget* MakeGroup(const QString& text, QWidget* parent) {
    auto* group = new QGroupBox(text, parent);
    group->setAttribute(Qt::WA_TransparentForMouseEvents);
    return group;
}

// A click on a button reaches the dialog procedure as WM_COMMAND, BN_CLICKED.
void ReportClicks(QAbstractButton* button, HWND dialog, int id) {
    QObject::connect(button, &QAbstractButton::clicked, button, [dialog, id]() {
        SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), MAKELPARAM(0, BN_CLICKED));
    });
}

QWidget* MakePushButton(const DialogItemResource& item, const QString& text, QWidget* parent, HWND dialog) {
    auto* button = new QPushButton(text, parent);
    button->setAutoDefault(true);
    if ((item.style & 0x0F) == BS_DEFPUSHBUTTON) button->setDefault(true);
    ReportClicks(button, dialog, item.id);
    return button;
}

QWidget* MakeCheckBox(const DialogItemResource& item, const QString& text, QWidget* parent, HWND dialog) {
    auto* box = new QCheckBox(text, parent);
    ReportClicks(box, dialog, item.id);
    return box;
}

// The dialog procedure draws it, on WM_DRAWITEM, into the control's own client.
QWidget* MakeOwnerDrawn(HWND hwnd, QWidget* parent) {
    auto* owner = new OwnerDrawWidget(hwnd, parent);
    hwnd->client = owner;
    return owner;
}

// The text names the icon's resource as "#" and its number.
QWidget* MakeIcon(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    bool ok = false;
    int icon = text.startsWith(QLatin1Char('#')) ? text.mid(1).toInt(&ok) : 0;
    const char* path = ok ? ImageResourcePath(static_cast<uint16_t>(icon)) : nullptr;
    if (path != nullptr) label->setPixmap(QPixmap(QFile::decodeName(path)));
    return label;
}

QWidget* MakeControlWidget(const DialogState& s, const DialogItemResource& item, Kind kind, HWND hwnd) {
    QWidget* parent = s.widget;
    QString text = FromProgramText(item.text);
    switch (kind) {
        case Kind::Edit: return MakeEdit(item, parent);
        case Kind::MultiLineEdit: return MakeMultiLineEdit(item, parent);
        case Kind::Text: return MakeText(text, parent);
        case Kind::Group: return MakeGroup(text, parent);
        case Kind::Push: return MakePushButton(item, text, parent, s.hwnd);
        case Kind::Check: return MakeCheckBox(item, text, parent, s.hwnd);
        case Kind::OwnerDraw: return MakeOwnerDrawn(hwnd, parent);
        case Kind::Icon: return MakeIcon(text, parent);
        case Kind::Frame: return new BlackFrameWidget(parent);
    }
    return new BlackFrameWidget(parent);
}

// The place, the focus and the state that the template's style gives every
// kind of control alike.
void PlaceControl(const DialogState& s, const DialogItemResource& item, Kind kind, QWidget* w) {
    QRect area = ToPixels(s, item.x, item.y, item.cx, item.cy);
    if (kind == Kind::Icon) area.setSize(QSize(ICON_SIZE, ICON_SIZE));  // an icon keeps its own size
    w->setGeometry(area);

    bool focusable = kind == Kind::Edit || kind == Kind::MultiLineEdit || kind == Kind::Push || kind == Kind::Check;
    if (!focusable) {
        w->setFocusPolicy(Qt::NoFocus);
    } else {
        w->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    }
    if (item.style & WS_DISABLED) w->setEnabled(false);
    if (!(item.style & WS_VISIBLE)) w->hide();
}

QWidget* MakeControl(const DialogState& s, const DialogItemResource& item, Kind kind, HWND hwnd) {
    QWidget* w = MakeControlWidget(s, item, kind, hwnd);
    PlaceControl(s, item, kind, w);
    return w;
}

DialogState* BuildDialog(const DialogResource& t, HWND owner, DLGPROC proc) {
    auto* s = new DialogState;
    s->proc = proc;
    s->hwnd = NewWindowRecord(owner, t.style, DialogWindowProc, "#32770");
    QWidget* ownerWidget = (owner != nullptr && !owner->destroyed) ? owner->widget : nullptr;
    s->widget = new DialogWidget(s->hwnd, ownerWidget);
    s->hwnd->widget = s->widget;
    s->widget->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint);
    s->widget->setWindowTitle(FromProgramText(t.caption));
    QFont font = DialogFont(t);
    s->widget->setFont(font);
    BaseUnits(font, &s->unitX, &s->unitY);

    // The template's position is relative to the owner's client area.
    QPoint origin(0, 0);
    if (ownerWidget != nullptr) {
        QWidget* area = owner->client ? owner->client : ownerWidget;
        origin = area->mapToGlobal(QPoint(0, 0));
    }
    QRect frame = ToPixels(*s, t.x, t.y, t.cx, t.cy).translated(origin);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect avail = screen->availableGeometry();
        if (frame.right() > avail.right()) frame.moveRight(avail.right());
        if (frame.bottom() > avail.bottom()) frame.moveBottom(avail.bottom());
        if (frame.left() < avail.left()) frame.moveLeft(avail.left());
        if (frame.top() < avail.top()) frame.moveTop(avail.top());
    }
    // A modal frame cannot be resized. The offscreen platform has no size
    // hints to give and would only complain about them.
    if (PlatformIsHeadless()) {
        s->widget->resize(frame.size());
    } else {
        s->widget->setFixedSize(frame.size());
    }
    s->widget->move(frame.topLeft());

    OpenDialogs().push_back(s);
    for (int i = 0; i < t.count; ++i) {
        const DialogItemResource& item = t.items[i];
        Kind kind = KindOf(item);
        HWND hwnd = NewWindowRecord(s->hwnd, item.style, ControlProc, item.className);
        s->controls.push_back(Control{hwnd, item.id == DIALOG_STATIC_ID ? -1 : item.id, kind});
        hwnd->widget = MakeControl(*s, item, kind, hwnd);
        if (IsEdit(s->controls.back())) SetEditBytes(s->controls.back(), item.text);
        if (kind == Kind::OwnerDraw) EnsureBackingImage(hwnd);
    }
    return s;
}

// The dialog manager gives the focus to the first enabled tab stop.
void FocusFirstTabStop(DialogState& s) {
    for (const Control& c : s.controls) {
        QWidget* w = c.hwnd->widget;
        if (!(c.hwnd->style & WS_TABSTOP) || !w->isEnabled() || w->isHidden()) continue;
        w->setFocus(Qt::TabFocusReason);
        if (c.kind == Kind::Edit) static_cast<QLineEdit*>(w)->selectAll();
        if (c.kind == Kind::MultiLineEdit) static_cast<QPlainTextEdit*>(w)->selectAll();
        return;
    }
}

void DrawOwnerDrawnButtons(DialogState& s) {
    for (const Control& c : s.controls) {
        if (c.kind != Kind::OwnerDraw) continue;
        HWND hwnd = c.hwnd;
        HDC dc = GetDC(hwnd);
        if (dc == nullptr) continue;
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = static_cast<UINT>(c.id);
        item.itemID = 0;
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = hwnd->widget->isEnabled() ? 0 : ODS_DISABLED;
        item.hwndItem = hwnd;
        item.hDC = dc;
        GetClientRect(hwnd, &item.rcItem);
        SendMessage(s.hwnd, WM_DRAWITEM, static_cast<WPARAM>(c.id), reinterpret_cast<LPARAM>(&item));
        ReleaseDC(hwnd, dc);
        hwnd->widget->update();
        if (s.ended) return;
    }
}

void ForgetRecord(HWND hwnd) {
    DiscardMessagesFor(hwnd);
    hwnd->destroyed = true;
    hwnd->widget = nullptr;
    hwnd->client = nullptr;
    hwnd->image = QImage();
    hwnd->invalid = QRegion();
    auto& all = AllWindows();
    all.erase(std::remove(all.begin(), all.end(), hwnd), all.end());
    // The record itself stays allocated so that a stale handle is harmless.
}

void DestroyDialog(DialogState* s) {
    for (const Control& c : s->controls) ForgetRecord(c.hwnd);
    ForgetRecord(s->hwnd);
    auto& open = OpenDialogs();
    open.erase(std::remove(open.begin(), open.end(), s), open.end());
    delete s->widget;
    delete s;
}

}  // namespace

int DialogBox(HINSTANCE, LPCSTR templateName, HWND owner, DLGPROC dialogProc) {
    if (QApplication::instance() == nullptr || dialogProc == nullptr || templateName == nullptr ||
        !IS_INTRESOURCE(templateName))
        return -1;
    const DialogResource* t = FindDialogResource(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(templateName)));
    if (t == nullptr) return -1;

    DialogState* s = BuildDialog(*t, owner, dialogProc);
    HWND hwnd = s->hwnd;
    LRESULT focus = SendMessage(hwnd, WM_INITDIALOG, 0, 0);
    if (!s->ended && focus != 0) FocusFirstTabStop(*s);
    if (!s->ended) DrawOwnerDrawnButtons(*s);

    if (!s->ended && dialogHook != nullptr) {
        s->widget->setWindowModality(Qt::ApplicationModal);
        s->widget->show();
        dialogHook(hwnd);
    }
    if (!s->ended && PlatformIsHeadless()) {
        std::fprintf(stderr, "dialog: %s cancelled (no display)\n", t->caption);
        std::fflush(stderr);
        SendMessage(hwnd, WM_COMMAND, IDCANCEL, 0);
        if (!s->ended) EndDialog(hwnd, IDCANCEL);
    }
    if (!s->ended) {
        if (s->widget->isVisible()) s->widget->hide();
        // A close request by signal (SIGTERM and the like) cancels the dialog
        // and stays noted, so the main window closes once the dialog is gone.
        QTimer signalWatch;
        signalWatch.setInterval(100);
        QObject::connect(&signalWatch, &QTimer::timeout, s->widget, [s]() {
            if (s->ended || !TakeCloseRequestSignal()) return;
            NoteCloseRequestSignal();
            SendMessage(s->hwnd, WM_COMMAND, IDCANCEL, 0);
            if (!s->ended) EndDialog(s->hwnd, IDCANCEL);
        });
        signalWatch.start();
        s->widget->exec();
        signalWatch.stop();
        if (!s->ended) {
            s->ended = true;
            s->result = IDCANCEL;
        }
    }
    int result = s->result;
    DestroyDialog(s);
    return result;
}

BOOL EndDialog(HWND dialog, int result) {
    DialogState* s = FindDialog(dialog);
    if (s == nullptr) return FALSE;
    if (!s->ended) {
        s->ended = true;
        s->result = result;
    }
    s->widget->done(result);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id) {
    Control* c = FindControlById(dialog, id);
    return c ? c->hwnd : nullptr;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND control = GetDlgItem(dialog, id);
    return control ? SendMessage(control, message, wParam, lParam) : 0;
}

void SetDlgItemText(HWND dialog, int id, LPCSTR text) {
    SendDlgItemMessage(dialog, id, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

int GetDlgItemText(HWND dialog, int id, LPSTR buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    buffer[0] = '\0';
    WPARAM limit = static_cast<WPARAM>(std::min(size, 0xFFFF));
    return static_cast<int>(SendDlgItemMessage(dialog, id, WM_GETTEXT, limit, reinterpret_cast<LPARAM>(buffer)));
}

// ---------------------------------------------------------------- for tests and tools

void PlatformSetDialogHook(DialogHook hook) { dialogHook = hook; }

void PlatformDialogKey(HWND dialog, int qtKey) {
    DialogState* s = FindDialog(dialog);
    if (s == nullptr) return;
    QWidget* target = s->widget->focusWidget() ? s->widget->focusWidget() : s->widget;
    QString text;
    if (qtKey == Qt::Key_Return || qtKey == Qt::Key_Enter) text = QStringLiteral("\r");
    if (qtKey == Qt::Key_Escape) text = QString(QChar(0x1B));
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    if (FindDialog(dialog) == nullptr || s->ended) return;
    QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

void PlatformDialogCloseBox(HWND dialog) {
    DialogState* s = FindDialog(dialog);
    if (s != nullptr) s->widget->close();
}

void PlatformDialogClick(HWND dialog, int id) {
    Control* c = FindControlById(dialog, id);
    if (c == nullptr || (c->kind != Kind::Push && c->kind != Kind::Check)) return;
    static_cast<QAbstractButton*>(c->hwnd->widget)->click();
}

void PlatformDialogType(HWND dialog, int id, const char* text) {
    Control* c = FindControlById(dialog, id);
    if (c == nullptr || text == nullptr) return;
    QWidget* w = c->hwnd->widget;
    w->setFocus(Qt::OtherFocusReason);
    const QString all = FromProgramText(text);
    for (QChar c : all) {
        QString ch(c);
        int key = c.toUpper().unicode();
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, ch);
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, ch);
        QApplication::sendEvent(w, &release);
    }
}

HWND PlatformDialogFocus(HWND dialog) {
    DialogState* s = FindDialog(dialog);
    if (s == nullptr) return nullptr;
    QWidget* focus = s->widget->focusWidget();
    for (const Control& c : s->controls)
        if (c.hwnd->widget == focus) return c.hwnd;
    return nullptr;
}

void PlatformDialogBaseUnits(HWND dialog, int* unitX, int* unitY) {
    DialogState* s = FindDialog(dialog);
    *unitX = s ? s->unitX : 0;
    *unitY = s ? s->unitY : 0;
}

bool PlatformControlEnabled(HWND control) {
    Control* c = FindControl(control);
    return c != nullptr && c->hwnd->widget->isEnabled() && !c->hwnd->widget->isHidden();
}
