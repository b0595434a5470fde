// The five modal dialogs, opened through the platform's DialogBox with the real
// start-up behind them: filling the controls from the settings, OK writing them
// back, Cancel / Escape / the close box leaving them alone, the buffer-size and
// file-list rules, the About picture, centring, and the settings file written
// after a cancelled dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>
#include <unistd.h>

#include "app/main_window.h"
#include "app/shell.h"
#include "platform/ui/dialog.h"
#include "platform/ui/qt_window.h"
#include "platform/ui/resources.h"
#include "settings/dialogs.h"
#include "settings/settings.h"
#include "tests/support/test_support.h"

namespace {

// Runs the five dialogs for real and acts as their user. Open stores an action in a global,
// installs RunDialogAction as the platform's dialog hook and calls DialogBox, which returns only
// when the dialog has ended; in between, the hook runs the action, which reads and changes
// controls and then ends the dialog. Afterwards a test checks the result, the global Settings or
// the settings file. Later tests go through OnCommand instead, as the menu does, and parameterised
// fixtures repeat one scenario over a table of cases.
std::function<void(HWND)> dialogAction;
// Counts the dialogs that really opened. Open checks and resets it; a test that goes through
// OnCommand has to check it itself.
int hookCalls = 0;

// The count goes up before the action is looked at, so a dialog that opens with no action set is
// counted too.
void RunDialogAction(HWND dialog) {
    ++hookCalls;
    if (dialogAction) dialogAction(dialog);
}

// Gives the bytes the program would get from the control, in contrast to the characters on the
// screen, which can differ for text that is not valid UTF-8.
std::string Text(HWND dialog, int id) {
    char buffer[512];
    GetDlgItemText(dialog, id, buffer, sizeof buffer);
    return buffer;
}

// Sends the command straight to the dialog without touching the button, so it also ends a dialog
// in tests that are not about clicks.
void Press(HWND dialog, int id) { SendMessage(dialog, WM_COMMAND, static_cast<WPARAM>(id), 0); }

class Dialogs : public testing::Test {
protected:
    void SetUp() override {
        instanceHandle = reinterpret_cast<Instance*>(1);
        firstCopy = 1;
        ASSERT_EQ(RegisterMainClass(), 1);
        ASSERT_EQ(AppInit(SW_SHOWNORMAL, ""), 1);
        hookCalls = 0;
    }
    // The hook and the action are globals and outlive the test. The action may hold references to
    // locals of the test that set it, and tests of unanswered dialogs need no hook to be
    // installed.
    void TearDown() override {
        PlatformSetDialogHook(nullptr);
        dialogAction = nullptr;
    }
    // Opens a dialog and runs action while it is open; returns DialogBox's result.
    int Open(WORD templateId, DLGPROC procedure, std::function<void(HWND)> action) {
        dialogAction = std::move(action);
        PlatformSetDialogHook(RunDialogAction);
        int result = DialogBox(instanceHandle, MAKEINTRESOURCE(templateId), mainWindow, procedure);
        // A DialogBox that fails before it opens anything never calls the hook. Without this
        // check, the expectations inside the action would be skipped and the test would still
        // pass.
        EXPECT_EQ(hookCalls, 1);
        // Back to zero so that a test can open several dialogs and have each one counted by
        // itself.
        hookCalls = 0;
        return result;
    }
};

// ---------------------------------------------------------------- templates

TEST_F(Dialogs, TemplatesGiveCaptionsAndControlsConvertedFromDialogUnits) {
    struct Expect {
        WORD id;
        DLGPROC procedure;
        const char* caption;
        // The size of the client area in dialog units; it turns into pixels only once the dialog's
        // font is known.
        int cx, cy;
        std::vector<int> controls;
    };
    const Expect expected[] = {
        {DLG_ABOUT, AboutDialog, "About KOVLAN", 189, 146, {1, 1001}},
        {DLG_BUFFER_SIZES, BufferSizesDialog, "COMM Driver Buffer Sizes", 189, 71, {109, 110, 1000, 1, 2}},
        {DLG_FILE_LIST, FileListDialog, "Dialog", 185, 92, {109, 1, 2}},
        {DLG_MODEM_COMMANDS, ModemCommandsDialog, "Modem AT Commands", 334, 195, {109, 110, 111, 112, 1, 2, 1000}},
        {DLG_LOG_COMMENT, LogCommentDialog, "Log Comment", 291, 92, {109, 1, 2}},
    };
    for (const Expect& e : expected) {
        SCOPED_TRACE(e.caption);
        Open(e.id, e.procedure, [&](HWND dialog) {
            char caption[64];
            GetWindowText(dialog, caption, sizeof caption);
            EXPECT_STREQ(caption, e.caption);
            int ux = 0, uy = 0;
            PlatformDialogBaseUnits(dialog, &ux, &uy);
            // A failed ASSERT leaves only this lambda, before the Press at its end. The dialog is
            // then unanswered and gets cancelled, so the test goes on to the next one.
            ASSERT_GT(ux, 0);
            RECT client;
            GetClientRect(dialog, &client);
            // A horizontal dialog unit is a quarter of the base width and a vertical one an eighth
            // of the base height; adding 2 or 4 first rounds to the nearest pixel. With a base of
            // 6 by 13, the About dialog's 189 x 146 gives 1136 / 4 = 284 and 1902 / 8 = 237.
            EXPECT_EQ(client.right, (e.cx * ux + 2) / 4);
            EXPECT_EQ(client.bottom, (e.cy * uy + 4) / 8);
            for (int id : e.controls) EXPECT_NE(GetDlgItem(dialog, id), nullptr) << id;
            // An id that no template uses must give null, or the lookups above would prove
            // nothing.
            EXPECT_EQ(GetDlgItem(dialog, 4242), nullptr);
            Press(dialog, IDCANCEL);
        });
    }
}

namespace {

// A control as the dialog shows it: its kind, its text and its rectangle
// in the dialog's client area.
struct Shown {
    std::string kind;
    std::string text;
    // In pixels relative to the dialog, as QWidget::geometry gives it for a direct child.
    QRect rect;
    bool operator==(const Shown& o) const { return kind == o.kind && text == o.text && rect == o.rect; }
    // QRect has no order of its own, so its four numbers are compared after kind and text. That
    // tells apart controls with the same text, such as the four "AT" labels of the modem dialog.
    bool operator<(const Shown& o) const {
        return std::make_tuple(kind, text, rect.x(), rect.y(), rect.width(), rect.height()) <
               std::make_tuple(o.kind, o.text, o.rect.x(), o.rect.y(), o.rect.width(), o.rect.height());
    }
};

// GoogleTest finds this function by its argument's type and uses it to print a control when a
// comparison fails.
void PrintTo(const Shown& c, std::ostream* out) {
    *out << c.kind << " \"" << c.text << "\" at " << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x"
         << c.rect.height();
}

std::vector<Shown> ShownControls(HWND dialog) {
    std::vector<Shown> all;
    // Only direct children count: a QPlainTextEdit has widgets of its own inside, which are not
    // controls of the template.
    for (QWidget* w : PlatformWidget(dialog)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        std::string kind;
        QString text;
        if (auto* b = qobject_cast<QCheckBox*>(w)) {
            kind = "check";
            text = b->text();
        } else if (auto* b = qobject_cast<QPushButton*>(w)) {
            kind = "button";
            text = b->text();
        } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
            kind = "group";
            text = g->title();
        } else if (auto* l = qobject_cast<QLabel*>(w)) {
            // Icons and texts are both QLabel; the one that carries a pixmap is the icon.
            kind = l->pixmap().isNull() ? "text" : "icon";
            text = l->text();
        } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
            kind = "edit";
        } else {
            // Widgets of other kinds are left out of the list, so they cannot make the comparison
            // fail.
            continue;
        }
        all.push_back(Shown{kind, text.toStdString(), w->geometry()});
    }
    return all;
}

// A control of a template in dialog units.
struct TemplateControl {
    const char* kind;
    const char* text;
    // In dialog units, relative to the dialog's client area.
    int x, y, cx, cy;
};

}  // namespace

// Every control of the four settings dialogs stands where its template puts
// it, with its text: the templates as the dialogs were designed, not read
// back from the program's own resources.
TEST_F(Dialogs, ControlsStandWhereTheTemplatesPutThemWithTheirTexts) {
    struct Case {
        WORD id;
        DLGPROC procedure;
        std::vector<TemplateControl> controls;
    };
    const Case cases[] = {
        {DLG_MODEM_COMMANDS,
         ModemCommandsDialog,
         {{"group", "Setup String", 5, 4, 263, 35},
          {"text", "AT", 9, 25, 11, 8},
          {"edit", "", 22, 22, 237, 12},
          {"group", "Send to Dial", 5, 47, 263, 35},
          {"text", "AT", 9, 68, 11, 8},
          {"edit", "", 22, 65, 237, 12},
          {"group", "Send To Answer", 5, 90, 263, 35},
          {"text", "AT", 9, 111, 11, 8},
          {"edit", "", 22, 108, 237, 12},
          {"group", "Send To Hangup", 5, 133, 263, 35},
          {"text", "AT", 9, 154, 11, 8},
          {"edit", "", 23, 153, 237, 12},
          {"button", "OK", 277, 4, 50, 14},
          {"button", "Cancel", 276, 25, 50, 14},
          {"check", "Show Modem Commands in Log", 6, 177, 113, 10}}},
        {DLG_LOG_COMMENT,
         LogCommentDialog,
         {{"edit", "", 15, 26, 210, 57},
          {"text", "Enter a comment to be recorded to the log file:", 16, 11, 153, 8},
          {"button", "OK", 233, 7, 50, 14},
          {"button", "Cancel", 233, 25, 50, 14}}},
        {DLG_BUFFER_SIZES,
         BufferSizesDialog,
         {{"text", "Transmit Buffer Size", 9, 12, 67, 8},
          {"edit", "", 78, 10, 40, 13},
          {"text", "Receive Buffer Size", 11, 29, 64, 8},
          {"edit", "", 78, 26, 40, 13},
          {"check", "Fast Display Updates (takes more CPU time)", 7, 50, 154, 10},
          {"button", "OK", 129, 10, 50, 14},
          {"button", "Cancel", 129, 28, 50, 14}}},
        {DLG_FILE_LIST,
         FileListDialog,
         {{"text", "The throughput tests are done using the files you specify in the file list.", 3, 14, 120, 19},
          {"text", "Enter the name of the file list file:", 3, 49, 110, 8},
          {"edit", "", 3, 63, 178, 25},
          {"button", "OK", 129, 6, 50, 14},
          {"button", "Cancel", 129, 23, 50, 14}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Open(c.id, c.procedure, [&](HWND dialog) {
            int ux = 0, uy = 0;
            PlatformDialogBaseUnits(dialog, &ux, &uy);
            std::vector<Shown> shown = ShownControls(dialog);
            for (Shown& s : shown)
                if (s.kind == "edit") s.text = "";  // the settings' values, not the template's
            // The expected rectangles use the base units of the open dialog, so the table holds
            // for any font. With a base of 6 by 13, the edit at 22, 22 of 237 x 12 stands at 33,
            // 36 and measures 356 x 20 pixels.
            std::vector<Shown> expected;
            for (const TemplateControl& t : c.controls)
                expected.push_back(
                    Shown{t.kind, t.text,
                          QRect((t.x * ux + 2) / 4, (t.y * uy + 4) / 8, (t.cx * ux + 2) / 4, (t.cy * uy + 4) / 8)});
            // Both lists are put in the same order, so the order in which the dialog creates its
            // controls does not matter, while a missing, extra or doubled control still shows.
            std::sort(shown.begin(), shown.end());
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(shown, expected);
            Press(dialog, IDCANCEL);
        });
    }
}

TEST_F(Dialogs, ControlRectanglesFollowTheDialogFont) {
    Open(DLG_BUFFER_SIZES, BufferSizesDialog, [](HWND dialog) {
        int ux = 0, uy = 0;
        PlatformDialogBaseUnits(dialog, &ux, &uy);
        QWidget* frame = PlatformWidget(dialog);
        // GetWindowRect answers in screen coordinates but the template counts from the dialog's
        // client area, so the screen position of that area's corner is taken off below.
        QPoint origin = frame->mapToGlobal(QPoint(0, 0));
        RECT edit;
        GetWindowRect(GetDlgItem(dialog, 110), &edit);  // edit 110 at 78, 26, 40 x 13
        EXPECT_EQ(edit.left - origin.x(), (78 * ux + 2) / 4);
        EXPECT_EQ(edit.top - origin.y(), (26 * uy + 4) / 8);
        EXPECT_EQ(edit.right - edit.left, (40 * ux + 2) / 4);
        EXPECT_EQ(edit.bottom - edit.top, (13 * uy + 4) / 8);
        Press(dialog, IDCANCEL);
    });
}

// -1 tells a dialog that never opened from a cancelled one, which gives 0. A known template
// without a procedure fails in the same way as an unknown template.
TEST_F(Dialogs, UnknownTemplateFails) {
    EXPECT_EQ(DialogBox(instanceHandle, MAKEINTRESOURCE(99), mainWindow, AboutDialog), -1);
    EXPECT_EQ(DialogBox(instanceHandle, MAKEINTRESOURCE(DLG_ABOUT), mainWindow, nullptr), -1);
}

// ---------------------------------------------------------------- centring

TEST_F(Dialogs, OpensCentredAcrossTheScreenAtTheTemplatesHeight) {
    for (WORD id : {DLG_ABOUT, DLG_MODEM_COMMANDS}) {
        Open(id, id == DLG_ABOUT ? AboutDialog : ModemCommandsDialog, [id](HWND dialog) {
            // The height to expect comes from the template's own y, so the test follows the
            // resource if it is moved.
            const DialogResource* t = FindDialogResource(id);
            int ux = 0, uy = 0;
            PlatformDialogBaseUnits(dialog, &ux, &uy);
            RECT r;
            GetWindowRect(dialog, &r);
            int screen = GetSystemMetrics(SM_CXSCREEN);
            // The frame may only become known once the dialog shows: allow its width.
            EXPECT_NEAR(r.left + (r.right - r.left) / 2, screen / 2, 4);
            // The template's y counts from the top of the main window's client area, not from the
            // top of the screen; centring changes the left edge only.
            int clientTop = PlatformClientWidget(mainWindow)->mapToGlobal(QPoint(0, 0)).y();
            EXPECT_EQ(r.top, clientTop + (t->y * uy + 4) / 8);
            Press(dialog, IDCANCEL);
        });
    }
}

TEST_F(Dialogs, CenterDialogMovesAcrossOnlyAndKeepsTheSize) {
    Open(DLG_LOG_COMMENT, LogCommentDialog, [](HWND dialog) {
        // Puts the dialog well off centre first, so that CenterDialog has something to move, and
        // at a top of 41 that it must leave alone.
        SetWindowPos(dialog, nullptr, 3, 41, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
        RECT before;
        GetWindowRect(dialog, &before);
        ASSERT_EQ(before.top, 41);
        CenterDialog(dialog);
        RECT after;
        GetWindowRect(dialog, &after);
        int width = before.right - before.left;
        // On a screen 1024 wide, a dialog of 600 goes to (1024 - 600) / 2 = 212.
        EXPECT_EQ(after.left, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
        EXPECT_EQ(after.top, 41);
        EXPECT_EQ(after.right - after.left, width);
        EXPECT_EQ(after.bottom - after.top, before.bottom - before.top);
        Press(dialog, IDCANCEL);
    });
}

// ---------------------------------------------------------------- modem commands

TEST_F(Dialogs, ModemCommandsShowTheStringsAndOkStoresThem) {
    // The settings have to be in place before the dialog opens, because it fills its controls from
    // them at that moment.
    CopyText(Settings.ATSetup, "&F W1", sizeof Settings.ATSetup);
    CopyText(Settings.ATDial, "DT 123", sizeof Settings.ATDial);
    CopyText(Settings.ATAnswer, "S0=2", sizeof Settings.ATAnswer);
    CopyText(Settings.ATHangup, "H0", sizeof Settings.ATHangup);
    Settings.ShowModem = 1;
    int result = Open(DLG_MODEM_COMMANDS, ModemCommandsDialog, [](HWND dialog) {
        EXPECT_EQ(Text(dialog, 109), "&F W1");
        EXPECT_EQ(Text(dialog, 110), "DT 123");
        EXPECT_EQ(Text(dialog, 111), "S0=2");
        EXPECT_EQ(Text(dialog, 112), "H0");
        EXPECT_EQ(SendDlgItemMessage(dialog, 1000, BM_GETCHECK, 0, 0), 1);
        // The first edit has the focus, so the user can type at once.
        EXPECT_EQ(PlatformDialogFocus(dialog), GetDlgItem(dialog, 109));
        SetDlgItemText(dialog, 109, "&F0 E1");
        SetDlgItemText(dialog, 110, "DP 5551234");
        SetDlgItemText(dialog, 111, "");
        SetDlgItemText(dialog, 112, "H S0=0 &D2");
        PlatformDialogClick(dialog, 1000);  // the auto check box turns itself off
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(Settings.ATSetup, "&F0 E1");
    EXPECT_STREQ(Settings.ATDial, "DP 5551234");
    // An emptied edit is stored as an empty string; it does not keep the old "S0=2".
    EXPECT_STREQ(Settings.ATAnswer, "");
    EXPECT_STREQ(Settings.ATHangup, "H S0=0 &D2");
    EXPECT_EQ(Settings.ShowModem, 0);
}

TEST_F(Dialogs, ModemCommandsCannotBeTypedPastFortyCharacters) {
    Open(DLG_MODEM_COMMANDS, ModemCommandsDialog, [](HWND dialog) {
        SetDlgItemText(dialog, 110, "");
        // 43 characters are typed and 40 stay: "DT " and the first 37 digits. The last three are
        // refused while typing, so the edit shows what OK will store.
        PlatformDialogType(dialog, 110, "DT 0123456789012345678901234567890123456789");
        EXPECT_EQ(Text(dialog, 110), "DT 0123456789012345678901234567890123456");
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_STREQ(Settings.ATDial, "DT 0123456789012345678901234567890123456");
}

TEST_F(Dialogs, ModemCommandsCancelEscapeAndCloseBoxLeaveTheSettings) {
    // The copy is the reference for all four endings. ShowModem is set to 0 in both records so
    // that the check box starts out clear, and the tick set below is then a real change.
    SettingsRecord before = Settings;
    Settings.ShowModem = 0;
    before.ShowModem = 0;
    std::function<void(HWND)> endings[] = {
        [](HWND d) { PlatformDialogClick(d, IDCANCEL); }, [](HWND d) { PlatformDialogKey(d, Qt::Key_Escape); },
        [](HWND d) { PlatformDialogCloseBox(d); },
        [](HWND) {},  // left open: nobody can answer it here, so it is cancelled
    };
    for (auto& end : endings) {
        int result = Open(DLG_MODEM_COMMANDS, ModemCommandsDialog, [&](HWND dialog) {
            EXPECT_EQ(SendDlgItemMessage(dialog, 1000, BM_GETCHECK, 0, 0), 0);
            // The text and the check box are changed before the dialog ends, so an ending that
            // stored anything would show up in the comparison of the whole record.
            SetDlgItemText(dialog, 109, "Z");
            SendDlgItemMessage(dialog, 1000, BM_SETCHECK, 1, 0);
            end(dialog);
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(std::memcmp(&Settings, &before, sizeof Settings), 0);
    }
}

TEST_F(Dialogs, EnterPressesTheDefaultButton) {
    int result = Open(DLG_MODEM_COMMANDS, ModemCommandsDialog, [](HWND dialog) {
        SetDlgItemText(dialog, 111, "S0=3");
        // The focus is in an edit and not on OK, yet Enter must act as a click on OK.
        PlatformDialogKey(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(Settings.ATAnswer, "S0=3");
}

// ---------------------------------------------------------------- log comment

TEST_F(Dialogs, LogCommentShowsTheCommentAndOkStoresIt) {
    int result = Open(DLG_LOG_COMMENT, LogCommentDialog, [](HWND dialog) {
        // Nothing was set beforehand, so this is the comment that the start-up gives when there is
        // no settings file.
        EXPECT_EQ(Text(dialog, 109), "Throughput Test");
        SetDlgItemText(dialog, 109, "Night run, cable B");
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(Settings.LogComment, "Night run, cable B");
}

TEST_F(Dialogs, LogCommentCancelLeavesTheComment) {
    int result = Open(DLG_LOG_COMMENT, LogCommentDialog, [](HWND dialog) {
        SetDlgItemText(dialog, 109, "changed");
        PlatformDialogKey(dialog, Qt::Key_Escape);
    });
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(Settings.LogComment, "Throughput Test");
}

TEST_F(Dialogs, LogCommentHoldsEightyCharactersAndEnterEndsIt) {
    std::string typed(100, 'x');
    int result = Open(DLG_LOG_COMMENT, LogCommentDialog, [&](HWND dialog) {
        // Emptied first: the 15 characters of "Throughput Test" would otherwise count towards the
        // 80.
        SetDlgItemText(dialog, 109, "");
        PlatformDialogType(dialog, 109, typed.c_str());
        EXPECT_EQ(Text(dialog, 109), std::string(80, 'x'));
        // Enter in the comment does not start a new line: it presses OK.
        PlatformDialogKey(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(Settings.LogComment), std::string(80, 'x'));
}

// ---------------------------------------------------------------- UTF-8 texts

namespace {
// The characters a control shows on the screen, written as UTF-8.
std::string Shown(HWND dialog, int id) {
    // Asks the Qt widget itself and not GetDlgItemText, so the answer is what the user sees. Of
    // the two casts, only the one that fits the edit's class gives a widget, one line or several.
    QWidget* w = PlatformWidget(GetDlgItem(dialog, id));
    QString text;
    if (auto* line = qobject_cast<QLineEdit*>(w)) text = line->text();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) text = edit->toPlainText();
    return text.toUtf8().toStdString();
}
}  // namespace

TEST_F(Dialogs, TypedAndStoredTextsAreUtf8) {
    // A path typed key by key is stored as UTF-8 and shown as typed.
    Open(DLG_FILE_LIST, FileListDialog, [](HWND dialog) {
        SetDlgItemText(dialog, 109, "");
        // The name holds a character of two bytes, which must arrive as one character on the
        // screen and as the same two bytes in the setting.
        PlatformDialogType(dialog, 109, "/home/j\xC3\xBCrgen/list.txt");
        EXPECT_EQ(Shown(dialog, 109), "/home/j\xC3\xBCrgen/list.txt");
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_STREQ(Settings.FileList, "/home/j\xC3\xBCrgen/list.txt");
    // A stored UTF-8 comment is shown as its characters and stored back unchanged.
    CopyText(Settings.LogComment, "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 \xE2\x82\xAC", sizeof Settings.LogComment);
    Open(DLG_LOG_COMMENT, LogCommentDialog, [](HWND dialog) {
        EXPECT_EQ(Shown(dialog, 109), "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 \xE2\x82\xAC");
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_STREQ(Settings.LogComment, "\xD0\xA2\xD0\xB5\xD1\x81\xD1\x82 \xE2\x82\xAC");
}

// An edit of a dialog and the setting it shows.
struct EditedSetting {
    WORD dialog;
    DLGPROC procedure;
    int edit;
    // A function that finds the field when the test runs; lambdas without captures, as used below,
    // convert to it.
    char* (*field)();
    int size;  // the field's size with the terminator
};

const EditedSetting fileList{DLG_FILE_LIST, FileListDialog, 109, [] { return Settings.FileList; },
                             sizeof Settings.FileList};
const EditedSetting comment{DLG_LOG_COMMENT, LogCommentDialog, 109, [] { return Settings.LogComment; },
                            sizeof Settings.LogComment};
const EditedSetting setup{DLG_MODEM_COMMANDS, ModemCommandsDialog, 109, [] { return Settings.ATSetup; },
                          sizeof Settings.ATSetup};
const EditedSetting dial{DLG_MODEM_COMMANDS, ModemCommandsDialog, 110, [] { return Settings.ATDial; },
                         sizeof Settings.ATDial};

// One trip of a text through a dialog: the bytes stored, the characters shown for them, the keys
// pressed and the bytes after OK. With nothing typed and no backspaces, the edit is not touched at
// all.
struct RoundTripCase {
    const char* what;
    EditedSetting in;
    std::string stored;  // the setting when the dialog opens
    std::string shown;   // the characters the edit shows, as UTF-8
    std::string typed;   // typed at the end of the text
    int backspaces;      // then pressed
    std::string after;   // the setting after OK
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.what; }

// Takes the start-up and clean-up from Dialogs, so each case begins with a freshly started
// program.
class EditRoundTrip : public Dialogs, public testing::WithParamInterface<RoundTripCase> {};

// A stored text goes back byte for byte when the user leaves it alone, also
// where it is no valid UTF-8 (a path on a Latin-1 file system, a comment
// another program wrote): its other bytes are shown as Latin-1 characters,
// and only a text the user has changed is taken as typed.
TEST_P(EditRoundTrip, UneditedTextGoesBackByteForByteEditedAsTyped) {
    const RoundTripCase& c = GetParam();
    CopyText(c.in.field(), c.stored.c_str(), static_cast<size_t>(c.in.size));
    // Makes sure the starting text fitted its field; a text already cut here would make the rest
    // of the case meaningless.
    ASSERT_EQ(std::string(c.in.field()), c.stored);
    int result = Open(c.in.dialog, c.in.procedure, [&](HWND dialog) {
        EXPECT_EQ(Shown(dialog, c.in.edit), c.shown);
        // The length reported is that of the stored bytes, not of the text shown:
        // "/srv/caf\xE9/list.txt" counts 18, although its characters take 19 bytes as UTF-8.
        EXPECT_EQ(SendDlgItemMessage(dialog, c.in.edit, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(c.stored.size()));
        if (!c.typed.empty() || c.backspaces > 0) {
            PlatformDialogType(dialog, c.in.edit, "");  // the focus to the edit
            // The keys in the table are meant for the end of the text, so the cursor is moved
            // there first.
            PlatformDialogKey(dialog, Qt::Key_End);
            PlatformDialogType(dialog, c.in.edit, c.typed.c_str());
            for (int i = 0; i < c.backspaces; ++i) PlatformDialogKey(dialog, Qt::Key_Backspace);
        }
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(std::string(c.in.field()), c.after);
}

std::string Repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i) all += text;
    return all;
}

// The byte E9 is "é" in Latin-1 but no valid UTF-8 in this place; the edit shows it as the
// two-byte UTF-8 form on the next line.
const std::string cafe = "/srv/caf\xE9/list.txt";
const std::string cafeShown = "/srv/caf\xC3\xA9/list.txt";
// Fills the field to the last byte: 1 + 118 + 1 + 7 = 127. Shown as UTF-8, the last seven
// characters double, which makes 134 bytes, more than the field could hold.
const std::string fullPath = "/" + std::string(118, 'a') + "/" + std::string(7, '\xE9');  // 127 bytes
const std::string fullPathShown = "/" + std::string(118, 'a') + "/" + Repeated("\xC3\xA9", 7);
const std::string fullSetup = std::string(33, 'S') + std::string(7, '\xE9');  // 40 bytes
const std::string fullSetupShown = std::string(33, 'S') + Repeated("\xC3\xA9", 7);

// Whether a text counts as changed depends on the text at OK, not on keys pressed: "x" and a
// backspace bring the stored bytes back. After a real change the shown form is stored and cut to
// the field. The shortened path has 120 plain bytes and room for 7 more, so three two-byte
// characters fit; the shortened modem string has 33 and room for 7, so again three.
INSTANTIATE_TEST_SUITE_P(
    Cases, EditRoundTrip,
    testing::Values(
        RoundTripCase{"a Latin-1 path left alone", fileList, cafe, cafeShown, "", 0, cafe},
        RoundTripCase{"a Latin-1 path edited", fileList, cafe, cafeShown, "2", 0, cafeShown + "2"},
        RoundTripCase{"a Latin-1 path edited back to what was shown", fileList, cafe, cafeShown, "x", 1, cafe},
        RoundTripCase{"a UTF-8 path left alone", fileList, "/home/j\xC3\xBCrgen/l.txt", "/home/j\xC3\xBCrgen/l.txt", "",
                      0, "/home/j\xC3\xBCrgen/l.txt"},
        RoundTripCase{"valid and stray bytes together left alone", fileList, "/d/\xE2\x82\xAC\x80\xC3/\xC3\xBC",
                      "/d/\xE2\x82\xAC\xC2\x80\xC3\x83/\xC3\xBC", "", 0, "/d/\xE2\x82\xAC\x80\xC3/\xC3\xBC"},
        // 127 bytes as stored, 134 as shown: the whole path is shown and
        // goes back whole. Shortened by one key it is taken as typed (132
        // bytes), cut to the field at a whole character.
        RoundTripCase{"a full-length Latin-1 path left alone", fileList, fullPath, fullPathShown, "", 0, fullPath},
        RoundTripCase{"a full-length Latin-1 path shortened", fileList, fullPath, fullPathShown, "", 1,
                      "/" + std::string(118, 'a') + "/" + Repeated("\xC3\xA9", 3)},
        RoundTripCase{"a Latin-1 comment left alone", comment, "Nuit \xE0 Paris", "Nuit \xC3\xA0 Paris", "", 0,
                      "Nuit \xE0 Paris"},
        RoundTripCase{"a Latin-1 comment edited", comment, "Nuit \xE0 Paris", "Nuit \xC3\xA0 Paris", "!", 0,
                      "Nuit \xC3\xA0 Paris!"},
        RoundTripCase{"a modem string with a stray byte left alone", setup, "&F W1 \xFF", "&F W1 \xC3\xBF", "", 0,
                      "&F W1 \xFF"},
        RoundTripCase{"a modem string with a stray byte edited", dial,
                      "DT\xA0"
                      "123",
                      "DT\xC2\xA0"
                      "123",
                      "4", 0,
                      "DT\xC2\xA0"
                      "1234"},
        // The same in a one-line edit: 40 bytes, 47 shown, 45 after the key.
        RoundTripCase{"a full-length Latin-1 modem string left alone", setup, fullSetup, fullSetupShown, "", 0,
                      fullSetup},
        RoundTripCase{"a full-length Latin-1 modem string shortened", setup, fullSetup, fullSetupShown, "", 1,
                      std::string(33, 'S') + Repeated("\xC3\xA9", 3)}));

TEST_F(Dialogs, EditLimitsCountBytesAndKeepWholeCharacters) {
    // The modem strings hold 40 bytes: after 39, a two-byte "ü" is refused
    // and a one-byte letter still taken; after 38 the "ü" fits.
    Open(DLG_MODEM_COMMANDS, ModemCommandsDialog, [](HWND dialog) {
        SetDlgItemText(dialog, 110, "");
        PlatformDialogType(dialog, 110,
                           (std::string(39, 'a') + "\xC3\xBC"
                                                   "b")
                               .c_str());
        // Refusing the two-byte character does not stop the typing: the "b" after it still takes
        // the last free byte.
        EXPECT_EQ(Text(dialog, 110), std::string(39, 'a') + "b");
        SetDlgItemText(dialog, 111, "");
        PlatformDialogType(dialog, 111,
                           (std::string(38, 'a') + "\xC3\xBC"
                                                   "b")
                               .c_str());
        EXPECT_EQ(Text(dialog, 111), std::string(38, 'a') + "\xC3\xBC");
        // A text set from outside is cut at a whole character too.
        SetDlgItemText(dialog, 112, (std::string(39, 'h') + "\xE2\x82\xAC").c_str());
        // One byte is left but the euro sign needs three, so it is dropped whole and the text ends
        // at 39 bytes.
        EXPECT_EQ(Text(dialog, 112), std::string(39, 'h'));
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_EQ(std::string(Settings.ATDial), std::string(39, 'a') + "b");
    EXPECT_EQ(std::string(Settings.ATAnswer), std::string(38, 'a') + "\xC3\xBC");
    EXPECT_EQ(std::string(Settings.ATHangup), std::string(39, 'h'));
    // The comment of several lines holds 80 bytes the same way.
    Open(DLG_LOG_COMMENT, LogCommentDialog, [](HWND dialog) {
        SetDlgItemText(dialog, 109, "");
        PlatformDialogType(dialog, 109,
                           (std::string(79, 'c') + "\xE2\x82\xAC"
                                                   "d")
                               .c_str());
        EXPECT_EQ(Text(dialog, 109), std::string(79, 'c') + "d");
        PlatformDialogClick(dialog, IDOK);
    });
    // 79 bytes and a euro sign would make 82, so the sign is refused, and the "d" fills byte 80.
    EXPECT_EQ(std::string(Settings.LogComment), std::string(79, 'c') + "d");
}

// ---------------------------------------------------------------- buffer sizes

TEST_F(Dialogs, BufferSizesShowTheSizesAndTheFastDisplayOption) {
    // All three values are chosen here, so the checks in the dialog cannot pass on start-up values
    // by chance.
    Settings.TxBuffer = 20000;
    Settings.RxBuffer = 4096;
    Settings.FastUpdate = 1;
    int result = Open(DLG_BUFFER_SIZES, BufferSizesDialog, [](HWND dialog) {
        EXPECT_EQ(Text(dialog, 109), "20000");
        EXPECT_EQ(Text(dialog, 110), "4096");
        EXPECT_EQ(SendDlgItemMessage(dialog, 1000, BM_GETCHECK, 0, 0), 1);
        // The check box and one size are changed before Cancel; the values checked afterwards must
        // still be those set at the top.
        SendDlgItemMessage(dialog, 1000, BM_SETCHECK, 0, 0);
        SetDlgItemText(dialog, 109, "8192");
        PlatformDialogClick(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Settings.TxBuffer, 20000);
    EXPECT_EQ(Settings.RxBuffer, 4096);
    EXPECT_EQ(Settings.FastUpdate, 1);
}

struct SizeCase {
    const char* text;
    uint16_t stored;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << "'" << c.text << "' gives " << c.stored; }

// Each case runs on a freshly started program and is tried on both size edits.
class BufferSizeText : public Dialogs, public testing::WithParamInterface<SizeCase> {};

TEST_P(BufferSizeText, IsReadAsASignedNumberAndKeptWithinBounds) {
    const SizeCase c = GetParam();
    Settings.FastUpdate = 0;
    int result = Open(DLG_BUFFER_SIZES, BufferSizesDialog, [&](HWND dialog) {
        SetDlgItemText(dialog, 109, c.text);
        SetDlgItemText(dialog, 110, "3000");
        // FastUpdate was set to 0 above, so the 1 found after OK can only come from this tick.
        SendDlgItemMessage(dialog, 1000, BM_SETCHECK, 1, 0);
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Settings.TxBuffer, c.stored);
    EXPECT_EQ(Settings.RxBuffer, 3000);
    EXPECT_EQ(Settings.FastUpdate, 1);

    // The same rule for the receive size.
    Open(DLG_BUFFER_SIZES, BufferSizesDialog, [&](HWND dialog) {
        // Only the receive size is typed this time. The transmit edit shows the number stored by
        // the first round, already within bounds, so reading it again must not change it.
        SetDlgItemText(dialog, 110, c.text);
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_EQ(Settings.RxBuffer, c.stored);
    EXPECT_EQ(Settings.TxBuffer, c.stored);  // shown and read back unchanged
}

// The number is read first and then held between 1024 and 32767. 70000 therefore gives 32767 and
// not the 4464 that a wrap to 16 bits would leave. "abc" and the empty text read as 0 and rise to
// 1024, "  2048xyz" stops at the "x", and numbers far beyond 32 bits end at the bound on their
// side.
INSTANTIATE_TEST_SUITE_P(Cases, BufferSizeText,
                         testing::Values(SizeCase{"4096", 4096}, SizeCase{"500", 1024}, SizeCase{"40000", 32767},
                                         SizeCase{"70000", 32767}, SizeCase{"-5", 1024}, SizeCase{"abc", 1024},
                                         SizeCase{"  2048xyz", 2048}, SizeCase{"1024", 1024}, SizeCase{"32767", 32767},
                                         SizeCase{"+3000", 3000}, SizeCase{"", 1024},
                                         SizeCase{"999999999999999", 32767}, SizeCase{"-99999999999999", 1024}));

// ---------------------------------------------------------------- file list name

struct FileListCase {
    const char* workDir;
    const char* typed;
    const char* stored;
};

void PrintTo(const FileListCase& c, std::ostream* os) {
    *os << "'" << c.typed << "' in '" << c.workDir << "' gives '" << c.stored << "'";
}

class FileListName : public Dialogs, public testing::WithParamInterface<FileListCase> {};

// A name without a slash is joined to the working directory with a slash between them, so an empty
// directory gives "/LIST.TXT". A name that has a slash is stored as typed, even the relative
// "sub/l.txt".
TEST_P(FileListName, BareNamesJoinTheWorkingDirectory) {
    const FileListCase c = GetParam();
    // workDir is a global that the dialog reads on OK, so it has to be set before the dialog
    // opens.
    CopyText(workDir, c.workDir, sizeof workDir);
    int result = Open(DLG_FILE_LIST, FileListDialog, [&](HWND dialog) {
        SetDlgItemText(dialog, 109, c.typed);
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(Settings.FileList, c.stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileListName,
                         testing::Values(FileListCase{"/home/me/tests", "LIST.TXT", "/home/me/tests/LIST.TXT"},
                                         FileListCase{"", "LIST.TXT", "/LIST.TXT"},
                                         FileListCase{"/home/me", "/data/lists/night.txt", "/data/lists/night.txt"},
                                         FileListCase{"/home/me", "sub/l.txt", "sub/l.txt"},
                                         FileListCase{"", "sub/l.txt", "sub/l.txt"}));

TEST_F(Dialogs, FileListShowsTheCurrentListAndCancelKeepsIt) {
    CopyText(Settings.FileList, "/srv/lists/a.txt", sizeof Settings.FileList);
    int result = Open(DLG_FILE_LIST, FileListDialog, [](HWND dialog) {
        EXPECT_EQ(Text(dialog, 109), "/srv/lists/a.txt");
        SetDlgItemText(dialog, 109, "other.txt");
        // The edit was changed before the close box is used, so an unchanged setting means that
        // the close box acts as Cancel.
        PlatformDialogCloseBox(dialog);
    });
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(Settings.FileList, "/srv/lists/a.txt");
}

TEST_F(Dialogs, FileListNameTooLongForTheWorkingDirectoryIsRefused) {
    std::string dir = "/" + std::string(100, 'd');
    CopyText(workDir, dir.c_str(), sizeof workDir);
    CopyText(Settings.FileList, "/srv/a.txt", sizeof Settings.FileList);
    std::string name(26, 'n');  // 101 + 1 + 26 = 128 characters
    Open(DLG_FILE_LIST, FileListDialog, [&](HWND dialog) {
        SetDlgItemText(dialog, 109, name.c_str());
        PlatformDialogClick(dialog, IDOK);
    });
    // The joined path is one character too long, so the old setting stays whole; a cut path would
    // name another file.
    EXPECT_STREQ(Settings.FileList, "/srv/a.txt");

    name.resize(25);  // exactly 127 characters fit
    Open(DLG_FILE_LIST, FileListDialog, [&](HWND dialog) {
        SetDlgItemText(dialog, 109, name.c_str());
        PlatformDialogClick(dialog, IDOK);
    });
    // 101 + 1 + 25 = 127 characters, which together with the terminator still fit the field.
    EXPECT_EQ(std::string(Settings.FileList), dir + "/" + name);
}

TEST_F(Dialogs, FileListPathIsLimitedTo127Characters) {
    std::string typed = "/" + std::string(200, 'p');
    Open(DLG_FILE_LIST, FileListDialog, [&](HWND dialog) {
        SetDlgItemText(dialog, 109, "");
        PlatformDialogType(dialog, 109, typed.c_str());
        // 201 characters are typed and the edit stops at 127, so what it shows is exactly what OK
        // stores.
        EXPECT_EQ(Text(dialog, 109).size(), 127u);
        PlatformDialogClick(dialog, IDOK);
    });
    EXPECT_EQ(std::string(Settings.FileList), typed.substr(0, 127));
}

// ---------------------------------------------------------------- About

TEST_F(Dialogs, AboutReturnsOneHoweverItIsClosed) {
    std::function<void(HWND)> endings[] = {
        [](HWND d) { PlatformDialogClick(d, IDOK); },
        [](HWND d) { PlatformDialogKey(d, Qt::Key_Escape); },
        [](HWND d) { PlatformDialogCloseBox(d); },
        [](HWND d) { PlatformDialogKey(d, Qt::Key_Return); },
    };
    // The About dialog has nothing to take back, so Escape and the close box give 1 here, where
    // the settings dialogs give 0.
    for (auto& end : endings) EXPECT_EQ(Open(DLG_ABOUT, AboutDialog, end), 1);
}

TEST_F(Dialogs, AboutDrawsTheNoticeIntoItsDisabledPictureButton) {
    Open(DLG_ABOUT, AboutDialog, [](HWND dialog) {
        HWND picture = GetDlgItem(dialog, 1001);
        ASSERT_NE(picture, nullptr);
        EXPECT_FALSE(PlatformControlEnabled(picture));
        // The picture is a disabled button, so the focus goes to OK and Enter closes the dialog.
        EXPECT_EQ(PlatformDialogFocus(dialog), GetDlgItem(dialog, IDOK));
        // Brought to a format without transparency, so that its pixels can be compared directly
        // with those drawn.
        QImage notice = QImage(":/kovlan/notice.png").convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(notice.isNull());
        const QImage& drawn = PlatformWindowImage(picture);
        // Only the area that both images cover is compared, as the button and the picture need not
        // be the same size.
        int w = std::min(notice.width(), drawn.width());
        int h = std::min(notice.height(), drawn.height());
        // An overlap of no size would give no differing pixels and pass, so a minimum is required
        // first.
        ASSERT_GT(w, 100);
        ASSERT_GT(h, 50);
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (drawn.pixel(x, y) != notice.pixel(x, y)) ++differing;
        EXPECT_EQ(differing, 0);
        // Text of the notice is really there: it holds black pixels.
        int black = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (qGray(drawn.pixel(x, y)) < 64) ++black;
        // Two blank images would match as well; more than 100 dark pixels show that the notice has
        // content.
        EXPECT_GT(black, 100);
        PlatformDialogClick(dialog, IDOK);
    });
}

TEST_F(Dialogs, AboutIgnoresDrawRequestsForOtherControls) {
    Open(DLG_ABOUT, AboutDialog, [](HWND dialog) {
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        // Id 1 is the OK button, not the picture 1001. The procedure must answer 0, for not
        // handled, and the rest of the structure is zero, so there is nothing in it to draw on.
        item.CtlID = 1;
        EXPECT_EQ(SendMessage(dialog, WM_DRAWITEM, 1, reinterpret_cast<LPARAM>(&item)), 0);
        PlatformDialogClick(dialog, IDOK);
    });
}

// ---------------------------------------------------------------- through the menu

TEST_F(Dialogs, WithoutAnswerADialogIsCancelledAndSaysSo) {
    CopyText(Settings.LogComment, "kept", sizeof Settings.LogComment);
    testing::internal::CaptureStderr();
    // Calls DialogBox without a hook, so nobody can press a button. The dialog must come back as
    // cancelled instead of waiting, and say so on stderr with its caption.
    int result = DialogBox(instanceHandle, MAKEINTRESOURCE(DLG_LOG_COMMENT), mainWindow, LogCommentDialog);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(Settings.LogComment, "kept");
    EXPECT_NE(err.find("dialog: Log Comment cancelled (no display)\n"), std::string::npos) << err;
}

TEST_F(Dialogs, MenuCommandStoresTheDialogsValuesInTheSettingsFile) {
    // The action is set by hand because Open calls DialogBox itself, while here the menu command
    // has to open the dialog.
    dialogAction = [](HWND dialog) {
        SetDlgItemText(dialog, 109, "4096");
        SetDlgItemText(dialog, 110, "70000");
        PlatformDialogClick(dialog, IDOK);
    };
    PlatformSetDialogHook(RunDialogAction);
    OnCommand(CMD_BUFFER_SIZES);
    EXPECT_EQ(hookCalls, 1);
    // Reads the file and not Settings: the command has to save after OK, and what it saves is
    // already within bounds, so the typed 70000 appears as 32767.
    std::string ini = ReadFileText(settingsPath);
    EXPECT_NE(ini.find("TxBuffer=4096\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("RxBuffer=32767\n"), std::string::npos) << ini;
}

struct SaveCase {
    uint16_t command;
    bool saves;
};

void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << "command " << c.command << (c.saves ? " saves" : " does not save");
}

class CancelledDialogSave : public Dialogs, public testing::WithParamInterface<SaveCase> {};

TEST_P(CancelledDialogSave, SettingsDialogsWriteTheFileAboutDoesNot) {
    // The file must not exist yet; otherwise its presence after the command would say nothing
    // about saving.
    ASSERT_NE(access(settingsPath, F_OK), 0) << "no settings file before the dialog";
    testing::internal::CaptureStderr();
    OnCommand(GetParam().command);  // no hook: the dialog is cancelled at once
    // Ends the capture and drops the text, so the cancel message does not clutter the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(access(settingsPath, F_OK) == 0, GetParam().saves);
}

// The four settings dialogs save even when cancelled; About has no settings and must not create
// the file.
INSTANTIATE_TEST_SUITE_P(Commands, CancelledDialogSave,
                         testing::Values(SaveCase{CMD_CHANGE_LIST, true}, SaveCase{CMD_AT_COMMANDS, true},
                                         SaveCase{CMD_BUFFER_SIZES, true}, SaveCase{CMD_LOG_MESSAGE, true},
                                         SaveCase{CMD_ABOUT, false}));

// A second copy writes the shared sections only on a full save: a cancelled
// settings dialog is one.
class SecondCopy : public Dialogs {
protected:
    // Replaces the start-up of Dialogs instead of calling it, since that one would start the
    // program as the first copy. The clean-up is inherited.
    void SetUp() override {
        instanceHandle = reinterpret_cast<Instance*>(1);
        firstCopy = 0;
        ASSERT_EQ(RegisterMainClass(), 1);
        ASSERT_EQ(AppInit(SW_SHOWNORMAL, ""), 1);
    }
};

TEST_F(SecondCopy, CancelledLogCommentWritesEverySection) {
    // Both values are changed in memory only, so finding them in the file shows that the cancelled
    // dialog led to a save of the current settings; the text typed in the dialog must not get
    // there.
    Settings.TxBuffer = 12345;
    CopyText(Settings.LogComment, "second", sizeof Settings.LogComment);
    dialogAction = [](HWND dialog) {
        SetDlgItemText(dialog, 109, "not taken");
        PlatformDialogClick(dialog, IDCANCEL);
    };
    PlatformSetDialogHook(RunDialogAction);
    OnCommand(CMD_LOG_MESSAGE);
    std::string ini = ReadFileText(settingsPath);
    for (const char* section : {"[General]", "[Fonts]", "[Modem]", "[SecondCopy]"})
        EXPECT_NE(ini.find(section), std::string::npos) << section << "\n" << ini;
    // A second copy keeps its own values in [SecondCopy] and must not write the section of the
    // first copy.
    EXPECT_EQ(ini.find("[FirstCopy]"), std::string::npos) << ini;
    EXPECT_NE(ini.find("TxBuffer=12345\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("LogComment=second\n"), std::string::npos) << ini;
}

}  // namespace

// ---------------------------------------------------------------- clicks

namespace {

// A global because the dialog procedure is a plain function; the test empties it before use.
std::vector<WPARAM> commandsSeen;

// Stands in for a real procedure to show which commands arrive. Only Cancel ends the dialog, so a
// click on OK is recorded and the dialog stays open for the next click.
BOOL RecordingDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return TRUE;
    if (message != WM_COMMAND) return FALSE;
    // The notification code is in the high word of lParam and wParam is the bare control id, as in
    // 16-bit Windows. Other notifications, such as those of the edits, are not recorded.
    if (HIWORD(static_cast<uintptr_t>(lParam)) == BN_CLICKED) commandsSeen.push_back(wParam);
    // 7 is a result that no other dialog here gives, so the test can tell that it came from this
    // call.
    if (wParam == IDCANCEL) EndDialog(dialog, 7);
    return TRUE;
}

}  // namespace

TEST_F(Dialogs, ClicksOnPushButtonsAndCheckBoxesReachTheProcedureAsCommands) {
    commandsSeen.clear();
    int result = Open(DLG_BUFFER_SIZES, RecordingDialog, [](HWND dialog) {
        PlatformDialogClick(dialog, 1000);
        PlatformDialogClick(dialog, 1000);
        PlatformDialogClick(dialog, IDOK);
        PlatformDialogClick(dialog, IDCANCEL);
    });
    EXPECT_EQ(result, 7);
    // The check box reports both of its clicks, the one that sets it and the one that clears it,
    // and the commands arrive in the order of the clicks.
    EXPECT_EQ(commandsSeen, (std::vector<WPARAM>{1000, 1000, IDOK, IDCANCEL}));
}
