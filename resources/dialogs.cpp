// The five dialog templates: About, buffer sizes, file list name, modem
// commands and log comment.
#include "kovlan_version.h"
#include "platform/base/win.h"
#include "platform/ui/resources.h"
#include "resources/ids.h"

namespace {

// Describes each dialog as constant data: a row of kDialogs gives the number, title, place, size,
// style and font, and points to an array of controls together with its length. Control rows take a
// shared style from the constants below, or spell out their own where none fits.
// FindDialogResource is the only way in from other files, as the rest sits in the unnamed
// namespace; the row it hands out leads on to the controls.
constexpr uint32_t DIALOG_STYLE = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
// Every control row carries these bits, directly or through a style below. Without WS_VISIBLE a
// control would stay hidden until something shows it.
constexpr uint32_t CHILD = WS_CHILD | WS_VISIBLE;
constexpr uint32_t TEXT = CHILD | SS_LEFT;
// No WS_TABSTOP: the box only frames the label and edit listed after it, so Tab passes it by.
constexpr uint32_t GROUP = CHILD | BS_GROUPBOX;
// ES_AUTOHSCROLL lets a line run past the width of its box. The file list and comment edits are
// ES_MULTILINE and spell out their own styles.
constexpr uint32_t LINE_EDIT = CHILD | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
constexpr uint32_t PUSH = CHILD | WS_TABSTOP | BS_PUSHBUTTON;
// Win32 presses the default button on Enter, so a dialog should hold just one; in each table here
// it is OK.
constexpr uint32_t DEFAULT_PUSH = CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr uint32_t CHECK = CHILD | WS_TABSTOP | BS_AUTOCHECKBOX;

// DS_SETFONT in DIALOG_STYLE says that the template names a font, so face and size belong with
// that bit. Win32 also scales a template's positions and sizes by its font.
constexpr const char* FONT = "MS Sans Serif";
constexpr uint16_t FONT_POINTS = 8;
// Shared by labels, frames and group boxes, so it cannot pick out one control. A control that the
// program reads or sets needs a number of its own.
constexpr uint16_t NONE = DIALOG_STATIC_ID;

// N is deduced from the array's type, so an added row is counted without further edits:
// kCommentItems gives 4. A plain pointer does not compile.
template <int N>
constexpr int Count(const DialogItemResource (&)[N]) {
    return N;
}

// ---------------------------------------------------------------- About
const DialogItemResource kAboutItems[] = {
    {"STATIC", APP_ICON_NAME, NONE, 10, 6, 18, 20, CHILD | SS_ICON},
    {"BUTTON", "OK", IDOK, 151, 9, 32, 14, DEFAULT_PUSH},
    {"BUTTON", "", IDC_PICTURE, 15, 80, 159, 59, CHILD | WS_DISABLED | BS_OWNERDRAW},
    {"STATIC", "", NONE, 12, 78, 165, 64, CHILD | SS_BLACKFRAME},
    {"STATIC", "Kovlan", NONE, 36, 8, 108, 8, TEXT},
    {"STATIC", "Serial link throughput tester", NONE, 36, 18, 108, 8, TEXT},
    {"STATIC", "Version " KOVLAN_VERSION, NONE, 36, 28, 108, 8, TEXT},
    {"STATIC", "Made by The Kovlan Project", NONE, 12, 50, 165, 8, TEXT},
    {"STATIC", "Please read the notice below before use.", NONE, 12, 62, 165, 8, TEXT},
};

// ---------------------------------------------------------------- buffer sizes
const DialogItemResource kBufferItems[] = {
    {"STATIC", "Transmit Buffer Size", NONE, 9, 12, 67, 8, TEXT},
    {"EDIT", "", IDC_EDIT1, 78, 10, 40, 13, LINE_EDIT},
    {"STATIC", "Receive Buffer Size", NONE, 11, 29, 64, 8, TEXT},
    {"EDIT", "", IDC_EDIT2, 78, 26, 40, 13, LINE_EDIT},
    {"BUTTON", "Fast Display Updates (takes more CPU time)", IDC_CHECK, 7, 50, 154, 10, CHECK},
    {"BUTTON", "OK", IDOK, 129, 10, 50, 14, DEFAULT_PUSH},
    {"BUTTON", "Cancel", IDCANCEL, 129, 28, 50, 14, PUSH},
};

// ---------------------------------------------------------------- file list name
const DialogItemResource kFileListItems[] = {
    {"STATIC", "The throughput tests are done using the files you specify in the file list.", NONE, 3, 14, 120, 19,
     TEXT},
    {"STATIC", "Enter the name of the file list file:", NONE, 3, 49, 110, 8, TEXT},
    {"EDIT", "", IDC_EDIT1, 3, 63, 178, 25, CHILD | WS_BORDER | WS_TABSTOP | ES_LEFT | ES_MULTILINE},
    {"BUTTON", "OK", IDOK, 129, 6, 50, 14, DEFAULT_PUSH},
    {"BUTTON", "Cancel", IDCANCEL, 129, 23, 50, 14, PUSH},
};

// ---------------------------------------------------------------- modem commands
const DialogItemResource kModemItems[] = {
    {"BUTTON", "Setup String", NONE, 5, 4, 263, 35, GROUP},
    {"STATIC", "AT", NONE, 9, 25, 11, 8, TEXT},
    {"EDIT", "", IDC_EDIT1, 22, 22, 237, 12, LINE_EDIT},
    {"BUTTON", "Send to Dial", NONE, 5, 47, 263, 35, GROUP},
    {"STATIC", "AT", NONE, 9, 68, 11, 8, TEXT},
    {"EDIT", "", IDC_EDIT2, 22, 65, 237, 12, LINE_EDIT},
    {"BUTTON", "Send To Answer", NONE, 5, 90, 263, 35, GROUP},
    {"STATIC", "AT", NONE, 9, 111, 11, 8, TEXT},
    {"EDIT", "", IDC_EDIT3, 22, 108, 237, 12, LINE_EDIT},
    {"BUTTON", "Send To Hangup", NONE, 5, 133, 263, 35, GROUP},
    {"STATIC", "AT", NONE, 9, 154, 11, 8, TEXT},
    {"EDIT", "", IDC_EDIT4, 23, 153, 237, 12, LINE_EDIT},
    {"BUTTON", "OK", IDOK, 277, 4, 50, 14, DEFAULT_PUSH},
    {"BUTTON", "Cancel", IDCANCEL, 276, 25, 50, 14, PUSH},
    {"BUTTON", "Show Modem Commands in Log", IDC_CHECK, 6, 177, 113, 10, CHECK},
};

// ---------------------------------------------------------------- log comment
const DialogItemResource kCommentItems[] = {
    {"EDIT", "", IDC_EDIT1, 15, 26, 210, 57,
     CHILD | WS_BORDER | WS_TABSTOP | WS_VSCROLL | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL},
    {"STATIC", "Enter a comment to be recorded to the log file:", NONE, 16, 11, 153, 8, TEXT},
    {"BUTTON", "OK", IDOK, 233, 7, 50, 14, DEFAULT_PUSH},
    {"BUTTON", "Cancel", IDCANCEL, 233, 25, 50, 14, PUSH},
};

// The dialogs whose position the table leaves free open at 20, 20; each
// centres itself across the screen when it opens.
const DialogResource kDialogs[] = {
    {DLG_ABOUT, "About KOVLAN", 34, 22, 189, 146, DIALOG_STYLE, FONT, FONT_POINTS, kAboutItems, Count(kAboutItems)},
    {DLG_BUFFER_SIZES, "COMM Driver Buffer Sizes", 20, 20, 189, 71, DIALOG_STYLE, FONT, FONT_POINTS, kBufferItems,
     Count(kBufferItems)},
    {DLG_FILE_LIST, "Dialog", 20, 20, 185, 92, DIALOG_STYLE, FONT, FONT_POINTS, kFileListItems, Count(kFileListItems)},
    {DLG_MODEM_COMMANDS, "Modem AT Commands", 20, 20, 334, 195, DIALOG_STYLE, FONT, FONT_POINTS, kModemItems,
     Count(kModemItems)},
    {DLG_LOG_COMMENT, "Log Comment", 20, 20, 291, 92, DIALOG_STYLE, FONT, FONT_POINTS, kCommentItems,
     Count(kCommentItems)},
};

}  // namespace

// Returns the first match, so the numbers in kDialogs must differ: 102 gives the file list row,
// 105 gives null. The result points into constant data that lasts as long as the program; callers
// must not free it.
const DialogResource* FindDialogResource(uint16_t id) {
    // By reference, because the address of d is returned; a copy would be gone after the loop.
    for (const DialogResource& d : kDialogs)
        if (d.id == id) return &d;
    return nullptr;
}
