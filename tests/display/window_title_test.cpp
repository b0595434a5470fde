// The main window's title for the port, with and without its line speed.
#include "display/window_title.h"

#include <gtest/gtest.h>

#include <string>

#include "display/drawing.h"
#include "platform/base/win.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"

namespace {

// Runs the start-up once, then for each row puts a port number into the shared Settings, calls
// SetPortTitle and reads the text back from the real main window.
struct TitleCase {
    uint16_t port;
    const char* speed;
    const char* title;
};

TEST(WindowTitle, NamesThePortAndTheSpeedWhenGiven) {
    ASSERT_EQ(StartProgram(""), 1);
    const TitleCase cases[] = {
        {1, nullptr, "COM1:"},
        {4, nullptr, "COM4:"},
        {2, "115200 bps", "COM2: 115200 bps"},
        {3, "", "COM3: "},
        // Longer than the title holds: cut to 63 characters.
        {1, "0123456789012345678901234567890123456789012345678901234567890123456789",
         "COM1: 012345678901234567890123456789012345678901234567890123456"},
    };
    for (const TitleCase& c : cases) {
        Settings.Port = c.port;
        SetPortTitle(c.speed);
        // Twice the 63 characters a title may have, so a cut seen here is the title's own.
        char t[128];
        GetWindowText(mainWindow, t, sizeof t);
        EXPECT_EQ(std::string(t), c.title) << c.port;
    }
    // The last row left a long COM1 title, so a match shows it was replaced whole.
    Settings.Port = 2;
    SetPortTitle();
    char t[128];
    GetWindowText(mainWindow, t, sizeof t);
    EXPECT_STREQ(t, "COM2:");
}

}  // namespace
