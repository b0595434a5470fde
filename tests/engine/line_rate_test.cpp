// The line rate of the figures: the rate the device applied while the
// settings still ask for the rate it was opened at, the asked rate otherwise.
#include <gtest/gtest.h>

#include "engine/line_rate.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"

TEST(LineRate, TheAppliedRateHoldsWhileTheSettingsAskForTheRateItWasOpenedAt) {
    ResetProgramState();
    struct Case {
        const char* what;
        uint32_t openedAt;  // 0: no port opened since the reset
        uint32_t applied;
        uint32_t baudAfter;  // the Baud setting when the figure is asked for
        uint32_t expected;
    } cases[] = {
        {"no port opened: the setting", 0, 0, 115200, 115200},
        {"applied, the same setting (also after the close)", 115200, 113636, 115200, 113636},
        {"not reported: the asked rate", 115200, 0, 115200, 115200},
        {"the setting changed since: the new one", 115200, 113636, 57600, 57600},
    };
    for (const Case& c : cases) {
        ForgetAppliedLineRate();
        if (c.openedAt != 0) SetAppliedLineRate(c.openedAt, c.applied);
        Settings.Baud = c.baudAfter;
        EXPECT_EQ(FigureLineRate(), c.expected) << c.what;
    }
    SetAppliedLineRate(115200, 113636);
    ResetProgramState();
    Settings.Baud = 115200;
    EXPECT_EQ(FigureLineRate(), 115200u) << "the program's reset forgets the applied rate";
}
