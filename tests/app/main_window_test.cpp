// The main window: menu commands, popup marks, greying during a test, close
// requests and the placement bookkeeping.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QWidget>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "app/shell.h"
#include "app/test_state.h"
#include "engine/stop_requests.h"
#include "platform/ui/qt_window.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Drives a started program through its command numbers, window messages and keys, and reads the
// effect back from the shared Settings and TestFlags records, the window title, the menu state or
// files on disk. The fixture starts the program before each test, so tests that need a settings
// file in place at the start use plain TEST and start it themselves. Menu marks are brought up to
// date when a popup opens, so the tests open it again after each change before they read them.
// Editor commands are observed through small scripts that stand in for the editor.
class MainWindow : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(StartProgram(""), 1); }
    HMENU Menu() { return GetMenu(mainWindow); }
    bool Checked(WORD id) { return (PlatformMenuItemState(Menu(), id) & MF_CHECKED) != 0; }
    bool Greyed(WORD id) { return (PlatformMenuItemState(Menu(), id) & MF_GRAYED) != 0; }
    std::string Title() {
        char t[64];
        GetWindowText(mainWindow, t, sizeof t);
        return t;
    }
};

}  // namespace

TEST_F(MainWindow, MenuBarHoldsTheEightPopupsAndTheirItems) {
    const char* popups[] = {"&Test", "&Port", "&Baud", "&FileList", "&Modem", "&Connection", "&Log", "&Help"};
    // An ASSERT, because the loop and the checks below index the popups by position and make no
    // sense with another count.
    ASSERT_EQ(PlatformPopupCount(Menu()), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(PlatformPopupText(Menu(), i).toStdString(), popups[i]);

    auto test = PlatformPopupItems(Menu(), 0);
    ASSERT_EQ(test.size(), 8u);
    EXPECT_EQ(test[0].first, 2001);
    EXPECT_EQ(test[0].second.toStdString(), "&Start Test (Dial)\tAlt+S");
    EXPECT_EQ(test[1].second.toStdString(), "Sla&ve Mode (Answer)\tAlt+V");
    // Number 0 carries no command, but such an entry still takes up a position, which is why Exit
    // is found at index 7.
    EXPECT_EQ(test[2].first, 0);
    EXPECT_EQ(test[3].second.toStdString(), "&Stop Test\tEsc");
    EXPECT_EQ(test[5].first, 2050);
    EXPECT_EQ(test[5].second.toStdString(), "Throughput &Chart\tF5");
    EXPECT_EQ(test[6].first, 0);
    EXPECT_EQ(test[7].second.toStdString(), "E&xit\tAlt+X");

    auto baud = PlatformPopupItems(Menu(), 2);
    // One entry for each of the commands 2009 to 2022, from the fastest rate down to the slowest.
    ASSERT_EQ(baud.size(), 14u);
    EXPECT_EQ(baud[0].second.toStdString(), "921,600");
    EXPECT_EQ(baud[13].second.toStdString(), "1,200");

    auto connection = PlatformPopupItems(Menu(), 5);
    ASSERT_EQ(connection.size(), 7u);
    EXPECT_EQ(connection[5].first, 2041);
    EXPECT_EQ(connection[6].second.toStdString(), "Send &Both directions");
    auto log = PlatformPopupItems(Menu(), 6);
    EXPECT_EQ(log[5].second.toStdString(), "&Display Log File...\tF3");
    auto help = PlatformPopupItems(Menu(), 7);
    EXPECT_EQ(help[2].second.toStdString(), "&About KOVLAN...");
}

TEST_F(MainWindow, StartsWithThePortTitle) { EXPECT_EQ(Title(), "COM1:"); }

TEST_F(MainWindow, TheTitleIsUtf8BothWays) {
    SetWindowText(mainWindow, "COM1: j\xC3\xBCrgen \xE2\x82\xAC");
    EXPECT_EQ(PlatformWidget(mainWindow)->windowTitle(), QString::fromUtf8("COM1: j\xC3\xBCrgen \xE2\x82\xAC"));
    EXPECT_EQ(Title(), "COM1: j\xC3\xBCrgen \xE2\x82\xAC");
    // Read into a buffer too small for the euro sign: the cut keeps whole characters.
    char small[16];
    // The text before the euro sign takes 14 bytes: 6 for "COM1: ", 1 for j, 2 for the u umlaut, 4
    // for "rgen" and 1 for the space. The buffer has room for 15 and the terminator, and the euro
    // sign needs 3 bytes, so 17 would not fit and the cut falls at 14 instead of inside the
    // character.
    EXPECT_EQ(GetWindowText(mainWindow, small, sizeof small), 14);
    EXPECT_STREQ(small, "COM1: j\xC3\xBCrgen ");
}

struct SettingCommand {
    WPARAM id;
    const char* field;
    uint32_t value;
};

// WithParamInterface adds the rows to the existing fixture, so each row runs in a freshly started
// program.
class SettingCommands : public MainWindow, public testing::WithParamInterface<SettingCommand> {};

static uint32_t FieldValue(const char* field) {
    std::string f = field;
    if (f == "Port") return Settings.Port;
    if (f == "Baud") return Settings.Baud;
    if (f == "PassCount") return Settings.PassCount;
    if (f == "ConnectMode") return Settings.ConnectMode;
    if (f == "Bidirectional") return Settings.Bidirectional;
    // No row expects this value, so a misspelt field name in a row fails instead of passing by
    // chance.
    return 0xDEADBEEF;
}

TEST_P(SettingCommands, SetTheirSetting) {
    const SettingCommand& c = GetParam();
    Settings.Port = 4;
    // The values 300, 7, 9 and 5 set here and below appear in no row for their field, so a command
    // that leaves its setting alone is caught.
    Settings.Baud = 300;
    Settings.PassCount = 7;
    Settings.ConnectMode = 9;
    Settings.Bidirectional = 5;
    OnCommand(c.id);
    EXPECT_EQ(FieldValue(c.field), c.value);
}

INSTANTIATE_TEST_SUITE_P(Rows, SettingCommands,
                         testing::Values(SettingCommand{2005, "Port", 1}, SettingCommand{2006, "Port", 2},
                                         SettingCommand{2007, "Port", 3}, SettingCommand{2008, "Port", 4},
                                         SettingCommand{2009, "Baud", 921600}, SettingCommand{2010, "Baud", 460800},
                                         SettingCommand{2011, "Baud", 230400}, SettingCommand{2012, "Baud", 115200},
                                         SettingCommand{2013, "Baud", 57600}, SettingCommand{2014, "Baud", 38400},
                                         SettingCommand{2015, "Baud", 28800}, SettingCommand{2016, "Baud", 19200},
                                         SettingCommand{2017, "Baud", 14400}, SettingCommand{2018, "Baud", 9600},
                                         SettingCommand{2019, "Baud", 7200}, SettingCommand{2020, "Baud", 4800},
                                         SettingCommand{2021, "Baud", 2400}, SettingCommand{2022, "Baud", 1200},
                                         SettingCommand{2023, "PassCount", 1}, SettingCommand{2024, "PassCount", 65535},
                                         SettingCommand{2029, "ConnectMode", 0}, SettingCommand{2030, "ConnectMode", 1},
                                         SettingCommand{2031, "ConnectMode", 2}, SettingCommand{2032, "ConnectMode", 3},
                                         SettingCommand{2040, "Bidirectional", 1},
                                         SettingCommand{2041, "Bidirectional", 0}),
                         [](const testing::TestParamInfo<SettingCommand>& info) {
                             // GoogleTest wants unique names of letters, digits and underscores;
                             // the command number gives one for each row, such as Command2005.
                             return "Command" + std::to_string(info.param.id);
                         });

TEST_F(MainWindow, PortCommandsRetitleOnlyOnChange) {
    Settings.Port = 1;
    // The marker makes a retitle visible: if choosing the current port set the title again,
    // "marker" would be replaced by "COM1:".
    SetWindowText(mainWindow, "marker");
    OnCommand(2005);  // already port 1
    EXPECT_EQ(Title(), "marker");
    OnCommand(2007);
    EXPECT_EQ(Title(), "COM3:");
}

TEST_F(MainWindow, UnusedCommandNumbersDoNothing) {
    SettingsRecord before = Settings;
    for (WPARAM id : {2000, 2027, 2037, 2038, 2039, 2043, 2045, 2047, 0}) OnCommand(id);
    // The whole record is compared with its earlier copy, so a write to a setting that no other
    // test looks at would show as well.
    EXPECT_EQ(std::memcmp(&before, &Settings, sizeof Settings), 0);
    EXPECT_EQ(TestFlags.stopRequested, 0);
    EXPECT_TRUE(IsWindow(mainWindow));
}

TEST_F(MainWindow, StopOutsideATestOnlySetsTheFlag) {
    OnCommand(2002);
    EXPECT_EQ(TestFlags.stopRequested, 1);
    EXPECT_TRUE(IsWindow(mainWindow));
}

TEST_F(MainWindow, ExitClosesTheWindowAndPostsQuit) {
    OnCommand(2004);
    EXPECT_FALSE(IsWindow(mainWindow));
    // The window is gone as soon as the command returns, but the quit request arrives as a posted
    // message, so the flag is read after a pump pass.
    PumpEvents();
    EXPECT_EQ(TestFlags.quitRequested, 1);
    EXPECT_EQ(TestFlags.exitCode, 0);
}

TEST_F(MainWindow, CloseDuringATestStopsItAndKeepsTheWindow) {
    SetTestRunning(1);
    // SendMessage returns after the window has handled the message, so the result can be checked
    // without pumping.
    SendMessage(mainWindow, WM_CLOSE, 0, 0);
    EXPECT_EQ(TestFlags.stopRequested, 1);
    EXPECT_TRUE(IsWindow(mainWindow));
    SetTestRunning(0);
    SendMessage(mainWindow, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(mainWindow));
}

TEST_F(MainWindow, ASecondCloseDuringATestClosesTheWindowAfterItOnlyWhenSignalsAskedForIt) {
    struct Case {
        const char* what;
        WPARAM first, second;
        bool closesAfterTest;
    } cases[] = {
        {"two clicks on the close box", 0, 0, false},
        {"the close box, then a signal", 0, CLOSE_BY_SIGNAL, false},
        {"two signals", CLOSE_BY_SIGNAL, CLOSE_BY_SIGNAL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All cases share one window, so the request count, the pending close and the stop flag
        // are put back before each of them. CloseAfterTest is called here for that effect and its
        // answer is dropped.
        ResetStopRequests();
        CloseAfterTest();
        TestFlags.stopRequested = 0;
        SetTestRunning(1);
        SendMessage(mainWindow, WM_CLOSE, c.first, 0);
        EXPECT_EQ(TestFlags.stopRequested, 1);
        TestFlags.stopRequested = 0;  // the close-down runs its waits
        SendMessage(mainWindow, WM_CLOSE, c.second, 0);
        // The second request cuts the unwinding short either way.
        EXPECT_EQ(TestFlags.stopRequested, 1);
        // The flag can only show that a stop was asked for; the count shows that both closes were
        // taken as requests, whatever their source.
        EXPECT_EQ(StopRequestCount(), 2);
        EXPECT_TRUE(IsWindow(mainWindow));
        SetTestRunning(0);
        // A click followed by a signal gives false here and two signals give true, so one signal
        // after a click is not enough to close the window when the test ends.
        EXPECT_EQ(CloseAfterTest(), c.closesAfterTest);
    }
}

TEST_F(MainWindow, SettingsDialogCommandsSaveEvenWhenTheDialogEndsAtOnce) {
    for (WPARAM id : {2026, 2028, 2042, 2044}) {
        // Removed before each command, so the text read below can only come from that command's
        // own save.
        std::remove(settingsPath);
        // With the shared sections left out of a lesser save, finding [General] below proves that
        // the command made a full one.
        firstCopy = 0;  // a second copy writes the shared sections only on a full save
        OnCommand(id);
        std::string ini = ReadFileText(settingsPath);
        EXPECT_NE(ini.find("[General]"), std::string::npos) << id;
        EXPECT_NE(ini.find("[SecondCopy]"), std::string::npos) << id;
    }
    std::remove(settingsPath);
    OnCommand(2036);  // the About box does not save
    EXPECT_EQ(ReadFileText(settingsPath), "");
}

namespace {

// Runs an editor command with a recording "editor" and returns its arguments.
std::string EditorArguments(WPARAM command) {
    std::string out = TestDir() + "/editor-args";
    // A test may call this several times; without the removal the next call could return the
    // arguments of the one before.
    std::remove(out.c_str());
    std::string editor = TestDir() + "/editor";
    // Each argument is written in its own angle brackets, so "a b" gives <a b> while two arguments
    // give <a><b>. The text goes to a .tmp file that is renamed at the end, so the loop below does
    // not read a half-written result.
    WriteScript(editor,
                "for a in \"$@\"; do printf '<%s>' \"$a\"; done > " + out + ".tmp; mv " + out + ".tmp " + out + "\n");
    std::strcpy(Settings.Notepad, editor.c_str());
    OnCommand(command);
    // The editor runs as a separate process, so its output is polled for: 200 tries of 20 ms,
    // about 4 seconds. After that the empty result fails the caller's comparison.
    for (int i = 0; i < 200; ++i) {
        std::string text = ReadFileText(out);
        if (!text.empty()) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

}  // namespace

TEST_F(MainWindow, EditFileListStartsTheEditorOnTheList) {
    std::strcpy(Settings.FileList, "/data/my lists/KOVLAN.TXT");
    // One pair of brackets around the whole path shows that the space did not split it into two
    // arguments.
    EXPECT_EQ(EditorArguments(2025), "</data/my lists/KOVLAN.TXT>");
}

TEST_F(MainWindow, TheFileListIsOneEditorArgumentWhateverItHolds) {
    // A relative path with a space, a bare name with a space (as a settings
    // file may give it), and a UTF-8 name.
    std::strcpy(Settings.FileList, "lists/my list.txt");
    EXPECT_EQ(EditorArguments(2025), "<lists/my list.txt>");
    WriteFileText("my list.txt", "a.dat\n");
    std::strcpy(Settings.FileList, "my list.txt");
    EXPECT_EQ(EditorArguments(2025), "<my list.txt>");
    std::strcpy(Settings.FileList, "/data/j\xC3\xBCrgen/list \xE2\x82\xAC.txt");
    EXPECT_EQ(EditorArguments(2025), "</data/j\xC3\xBCrgen/list \xE2\x82\xAC.txt>");
}

TEST_F(MainWindow, DisplayLogFileStartsTheEditorOnThePortsLog) {
    std::strcpy(workDir, "/test");
    Settings.Port = 2;
    EXPECT_EQ(EditorArguments(2046), "</test/KOV_COM2.LOG>");
    // The log's path is workDir, a slash and the file name, so workDir holds no slash at its end:
    // "/test" gives "/test/KOV_COM2.LOG" and the empty string gives "/KOV_COM2.LOG".
    workDir[0] = '\0';  // the root directory
    EXPECT_EQ(EditorArguments(2046), "</KOV_COM2.LOG>");
}

TEST_F(MainWindow, AnEditorLineThatDoesNotFitIsNotStarted) {
    std::string out = TestDir() + "/ran";
    std::string editor = TestDir() + "/e";
    WriteScript(editor, "touch " + out + "\n");
    std::strcpy(Settings.Notepad, editor.c_str());
    // The list's name alone is 127 characters, 128 bytes with its terminator, so together with the
    // editor's path and a space the command line is longer still.
    std::strcpy(Settings.FileList, ("/" + std::string(126, 'f')).c_str());
    OnCommand(2025);
    // An editor started by mistake would run in its own process, so it is given time to leave its
    // file before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(ReadFileText(out), "");
    // touch makes an empty file, which reads as "" just like a missing one, so this check is the
    // one that tells whether the script ran.
    EXPECT_NE(access(out.c_str(), F_OK), 0);
}

TEST_F(MainWindow, TestPopupMarksFollowTheTestState) {
    PlatformOpenPopup(Menu(), 0);
    EXPECT_FALSE(Greyed(2001));
    EXPECT_FALSE(Greyed(2003));
    EXPECT_FALSE(Greyed(2004));
    // Stop is the counterpart of the start commands and Exit: it is greyed while they are enabled,
    // and the other way round during a test.
    EXPECT_TRUE(Greyed(2002));
    SetTestRunning(1);
    PlatformOpenPopup(Menu(), 0);
    EXPECT_TRUE(Greyed(2001));
    EXPECT_TRUE(Greyed(2003));
    EXPECT_TRUE(Greyed(2004));
    EXPECT_FALSE(Greyed(2002));
}

TEST_F(MainWindow, PopupMarksFollowTheSettings) {
    Settings.Port = 3;
    PlatformOpenPopup(Menu(), 1);
    // Checks the full range, so a mark left over from another port fails too. Port 3 belongs to
    // 2007, as 2005 is port 1.
    for (WORD id = 2005; id <= 2008; ++id) EXPECT_EQ(Checked(id), id == 2007) << id;

    Settings.Baud = 57600;
    PlatformOpenPopup(Menu(), 2);
    for (WORD id = 2009; id <= 2022; ++id) EXPECT_EQ(Checked(id), id == 2013) << id;
    // A rate from a settings file need not be in the menu; then no entry is marked.
    Settings.Baud = 300;
    PlatformOpenPopup(Menu(), 2);
    for (WORD id = 2009; id <= 2022; ++id) EXPECT_FALSE(Checked(id)) << id;
    // The value is 84,736. A comparison of the low 16 bits alone would see 19,200 and mark 2016
    // wrongly, so the full 32 bits must be compared.
    Settings.Baud = 0x00010000u + 19200u;  // same low word as 19,200
    PlatformOpenPopup(Menu(), 2);
    EXPECT_FALSE(Checked(2016));

    // The second entry is marked for 5 passes although its command stores 65535: the mark
    // separates a single pass from more than one.
    Settings.PassCount = 5;
    PlatformOpenPopup(Menu(), 3);
    EXPECT_FALSE(Checked(2023));
    EXPECT_TRUE(Checked(2024));
    Settings.PassCount = 1;
    PlatformOpenPopup(Menu(), 3);
    EXPECT_TRUE(Checked(2023));
    EXPECT_FALSE(Checked(2024));

    // A mode outside 0 to 3 marks none of the four entries, whereas a Bidirectional value of 2
    // counts as on, like any nonzero value.
    Settings.ConnectMode = 7;
    Settings.Bidirectional = 2;
    PlatformOpenPopup(Menu(), 5);
    for (WORD id = 2029; id <= 2032; ++id) EXPECT_FALSE(Checked(id)) << id;
    EXPECT_TRUE(Checked(2040));
    EXPECT_FALSE(Checked(2041));
    Settings.ConnectMode = 2;
    Settings.Bidirectional = 0;
    PlatformOpenPopup(Menu(), 5);
    for (WORD id = 2029; id <= 2032; ++id) EXPECT_EQ(Checked(id), id == 2031) << id;
    EXPECT_FALSE(Checked(2040));
    EXPECT_TRUE(Checked(2041));
}

TEST_F(MainWindow, SetTestRunningGreysPositionsOneToSevenOnly) {
    SetTestRunning(1);
    EXPECT_EQ(TestFlags.testRunning, 1);
    // The Test popup stays open to the user because it holds Stop; its other commands are greyed
    // one by one when it opens.
    EXPECT_TRUE(PlatformPopupEnabled(Menu(), 0));
    for (int p = 1; p <= 7; ++p) EXPECT_FALSE(PlatformPopupEnabled(Menu(), p)) << p;
    SetTestRunning(0);
    EXPECT_EQ(TestFlags.testRunning, 0);
    for (int p = 0; p <= 7; ++p) EXPECT_TRUE(PlatformPopupEnabled(Menu(), p)) << p;
}

TEST_F(MainWindow, MenuChoicesArriveAsCommands) {
    Settings.Port = 1;
    PlatformChooseItem(Menu(), 2006);
    // The choice is delivered through the message queue, so the setting changes only once the pump
    // has run.
    PumpTimes(3);
    EXPECT_EQ(Settings.Port, 2);
    EXPECT_EQ(Title(), "COM2:");
}

namespace {
void PostKey(WORD vk, bool alt) {
    // Posted and not sent, so that the key passes through the pump, where accelerators are
    // recognised, instead of going straight to the window. As in Windows, a key with Alt held is a
    // WM_SYSKEYDOWN with the Alt bit set, and the 1 in the low word is the repeat count.
    PostMessage(mainWindow, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 1 | (alt ? KF_ALTDOWN_LPARAM : 0));
    PumpTimes(2);
}
}  // namespace

TEST_F(MainWindow, AcceleratorsCarryOutTheirCommands) {
    Settings.Port = 1;
    PostKey('2', true);
    EXPECT_EQ(Settings.Port, 2);
    EXPECT_EQ(Title(), "COM2:");
    PostKey('4', true);
    EXPECT_EQ(Settings.Port, 4);
    PostKey('2', false);  // without Alt it is no accelerator
    EXPECT_EQ(Settings.Port, 4);
    // This key comes last because it destroys the window that the others are posted to.
    PostKey('X', true);
    EXPECT_FALSE(IsWindow(mainWindow));
}

TEST_F(MainWindow, AcceleratorsOfGreyedCommandsDoNothing) {
    // Outside a test Stop is greyed, so Esc does nothing.
    PostKey(VK_ESCAPE, false);
    EXPECT_EQ(TestFlags.stopRequested, 0);

    SetTestRunning(1);
    Settings.Port = 1;
    PostKey('3', true);  // the Port popup is greyed during a test
    EXPECT_EQ(Settings.Port, 1);
    PostKey('X', true);  // Exit is greyed during a test
    EXPECT_TRUE(IsWindow(mainWindow));
    // The same key that did nothing above now works, because a running test enables Stop.
    PostKey(VK_ESCAPE, false);
    EXPECT_EQ(TestFlags.stopRequested, 1);
}

TEST_F(MainWindow, PlacementFollowsTheWindowState) {
    QWidget* frame = PlatformWidget(mainWindow);
    frame->setGeometry(40, 50, 500, 400);
    PumpTimes(5);
    RecordPlacement();
    // The settings are compared with the rectangle the window reports and not with 40, 50, 500 and
    // 400, because a frame can make the outer size differ from the geometry set.
    RECT r;
    GetWindowRect(mainWindow, &r);
    EXPECT_EQ(Settings.Show, 1);
    EXPECT_EQ(Settings.X, r.left);
    EXPECT_EQ(Settings.Y, r.top);
    EXPECT_EQ(Settings.Width, r.right - r.left);
    EXPECT_EQ(Settings.Height, r.bottom - r.top);
    // The normal placement is kept for comparison: maximizing must change Show alone, or the
    // window could not return to its former place and size.
    int16_t x = Settings.X, y = Settings.Y, w = Settings.Width, h = Settings.Height;

    ShowWindow(mainWindow, SW_SHOWMAXIMIZED);
    PumpTimes(5);
    // RecordPlacement is not called again from here on; the state change itself updates Settings
    // while the pump runs.
    EXPECT_EQ(Settings.Show, 3);
    EXPECT_EQ(Settings.X, x);
    EXPECT_EQ(Settings.Y, y);
    EXPECT_EQ(Settings.Width, w);
    EXPECT_EQ(Settings.Height, h);

    ShowWindow(mainWindow, SW_SHOWMINIMIZED);
    PumpTimes(5);
    EXPECT_EQ(Settings.Show, 2);
    EXPECT_EQ(Settings.Width, w);

    ShowWindow(mainWindow, SW_RESTORE);
    PumpTimes(5);
    EXPECT_EQ(Settings.Show, 1);
}

TEST(MainWindowStart, StoredShowStateWinsOverTheInitialOne) {
    WriteFileText("KOVLAN.INI", "[FirstCopy]\nShow=3\n");
    ASSERT_EQ(StartProgram(""), 1);
    EXPECT_TRUE(IsZoomed(mainWindow));
}

TEST(MainWindowStart, StoredMinimizedStartsMinimized) {
    WriteFileText("KOVLAN.INI", "[FirstCopy]\nShow=2\n");
    ASSERT_EQ(StartProgram(""), 1);
    EXPECT_TRUE(IsIconic(mainWindow));
    // The file gives no X, and the value is -32768 as a signed 16-bit number, so a minimized start
    // does not store the icon's position as the window's.
    EXPECT_EQ(Settings.X, static_cast<int16_t>(0x8000));
}

TEST(MainWindowStart, StoredPlacementIsUsed) {
    // X is stored as an unsigned 16-bit number: 65532 is 65536 - 4, so it must come back as -4, a
    // window slightly off the left edge.
    WriteFileText("KOVLAN.INI", "[FirstCopy]\nX=65532\nY=30\nWidth=600\nHeight=420\n");
    ASSERT_EQ(StartProgram(""), 1);
    RECT r;
    GetWindowRect(mainWindow, &r);
    EXPECT_EQ(r.left, -4);
    EXPECT_EQ(r.top, 30);
    EXPECT_EQ(r.right - r.left, 600);
    EXPECT_EQ(r.bottom - r.top, 420);
}

TEST_F(MainWindow, StartCommandsDuringATestAreIgnored) {
    // A start or slave command that reaches the window while a test runs
    // (both options on one command line) must not begin a second test.
    SetTestRunning(1);
    OnCommand(2001);
    OnCommand(2003);
    EXPECT_EQ(TestFlags.testRunning, 1);
    // slaveMode would show that 2003 had got through, as testRunning is already 1 and cannot tell.
    EXPECT_EQ(TestFlags.slaveMode, 0);
    EXPECT_EQ(ReadFileText("KOV_COM1.LOG"), "");  // no test header was written
}

TEST_F(MainWindow, AStartCommandRunsAWholeTestEvenWithoutAPort) {
    // The port cannot be opened: the test writes its header, reports the
    // error and ends, leaving the menus enabled.
    WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=" + TestDir() + "/missing\n");
    testing::internal::CaptureStderr();
    // The command returns when the test has ended, so the flag and the files can be checked
    // directly afterwards.
    OnCommand(2001);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error on COM1: Serial port missing or device error."), std::string::npos) << err;
    EXPECT_EQ(TestFlags.testRunning, 0);
    EXPECT_NE(ReadFileText("KOV_COM1.LOG").find("Throughput Test"), std::string::npos);
    // The table file gets its column headings even though no data was sent.
    EXPECT_NE(ReadFileText("KOV_COM1.TXT").find("Event\tFile\tBytes\tSeconds\tBPS\tRemarks"), std::string::npos);
}
