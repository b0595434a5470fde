// The throughput chart window under the offscreen platform: one point per
// record of the test, read back from its series; live samples; its place in
// the settings; its picture; its command in the Test popup and on F5.
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "app/shell.h"
#include "app/test_state.h"
#include "engine/outcome.h"
#include "platform/chart.h"
#include "platform/qt_window.h"
#include "settings/settings.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {

class ChartWindow : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(StartProgram(""), 1);
        Settings.Baud = 115200;
        OutcomeReset();
    }
    void TearDown() override { ChartClose(); }
    // A finished test: received files and answers of this copy's files.
    void FinishedTest(int received, int sent) {
        for (int i = 0; i < received; ++i) OutcomeFileReceived("in.dat", 10034, 900, 111000 + i);
        for (int i = 0; i < sent; ++i) OutcomeFileAnswered("Sent", "out.dat", 10034, 950, 105000 + i, "", 1);
    }
};

}  // namespace

TEST_F(ChartWindow, ShowsOnePointPerRecordOfAFinishedTest) {
    FinishedTest(3, 2);
    EXPECT_EQ(ChartSeriesPoints(CHART_RECEIVED, 0), -1);  // not open yet
    OnCommand(CMD_CHART);
    ASSERT_EQ(ChartIsOpen(), 1);
    EXPECT_EQ(ChartSeriesPoints(CHART_RECEIVED, 0), 3);
    EXPECT_EQ(ChartSeriesPoints(CHART_SENT, 0), 2);
    EXPECT_EQ(ChartSeriesPoints(CHART_RECEIVED, 1), 0);

    // Results that arrive while it is open are added at once.
    OutcomeFileReceived("late.dat", 534, 50, 106800);
    EXPECT_EQ(ChartSeriesPoints(CHART_RECEIVED, 0), 4);

    // A new test starts an empty chart.
    OutcomeReset();
    EXPECT_EQ(ChartSeriesPoints(CHART_RECEIVED, 0), 0);
    EXPECT_EQ(ChartSeriesPoints(CHART_SENT, 0), 0);
}

TEST_F(ChartWindow, TakesTheCurrentRatesOnceASecondWhileATestRuns) {
    SetTestRunning(1);
    StatusCells.bps[ROW_RX] = 90000;
    StatusCells.bps[ROW_TX] = 80000;
    OnCommand(CMD_CHART);
    OutcomeSampleRates();
    EXPECT_EQ(ChartSeriesPoints(CHART_RECEIVED, 1), 0);  // not a second yet
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    OutcomeSampleRates();
    OutcomeSampleRates();
    EXPECT_EQ(ChartSeriesPoints(CHART_RECEIVED, 1), 1);
    EXPECT_EQ(ChartSeriesPoints(CHART_SENT, 1), 1);
    SetTestRunning(0);
}

TEST_F(ChartWindow, SavesAPictureOfTheGivenSize) {
    FinishedTest(5, 5);
    const std::string path = TestDir() + "/chart.png";
    ASSERT_EQ(ChartSavePicture(path.c_str(), 800, 500), 1);
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 800);
    EXPECT_EQ(image.height(), 500);
    // Something was drawn: not a blank sheet.
    QRgb first = image.pixel(0, 0);
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; y += 7)
        for (int x = 0; x < image.width() && !drawn; x += 7) drawn = image.pixel(x, y) != first;
    EXPECT_TRUE(drawn);
    EXPECT_EQ(ChartSavePicture((TestDir() + "/no/such/dir/c.png").c_str(), 800, 500), 0);
}

TEST_F(ChartWindow, APictureGoesOnlyIntoARegularFileAndNeverWaitsForAReader) {
    FinishedTest(3, 3);
    const std::string dir = TestDir() + "/work";
    // Let go of a save held in open() after a while: it would then write
    // into the FIFO and succeed.
    FifoGuard fifo(dir + "/chart.fifo", 3000);
    EXPECT_EQ(ChartSavePicture((dir + "/chart.fifo").c_str(), 800, 500), 0);
    EXPECT_EQ(ChartSavePicture("/dev/null", 800, 500), 0);
    EXPECT_EQ(ChartSavePicture(dir.c_str(), 800, 500), 0);
    // A regular file that is there is replaced whole.
    const std::string path = dir + "/old.png";
    WriteFileText(path, std::string(2000000, 'x'));
    ASSERT_EQ(ChartSavePicture(path.c_str(), 800, 500), 1);
    QImage image(QString::fromStdString(path));
    EXPECT_EQ(image.width(), 800);
    EXPECT_LT(ReadFileText(path).size(), 2000000u);
}

TEST_F(ChartWindow, KeepsItsPlaceAndSizeInTheSettings) {
    // A copy that never opens the chart writes no chart keys.
    SaveSettings(1);
    EXPECT_EQ(ReadFileText("KOVLAN.INI").find("Chart"), std::string::npos);

    Settings.ChartX = 40;
    Settings.ChartY = 30;
    Settings.ChartWidth = 500;
    Settings.ChartHeight = 320;
    OnCommand(CMD_CHART);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(ChartPlacement(&x, &y, &w, &h), 1);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 320);
    Settings.ChartWidth = Settings.ChartHeight = 0;
    KeepChartPlace();
    EXPECT_EQ(Settings.ChartWidth, 500);
    EXPECT_EQ(Settings.ChartHeight, 320);
    SaveSettings(1);
    const std::string ini = ReadFileText("KOVLAN.INI");
    EXPECT_NE(ini.find("ChartWidth=500"), std::string::npos) << ini;
    EXPECT_NE(ini.find("ChartHeight=320"), std::string::npos) << ini;
    LoadSettings();
    EXPECT_EQ(Settings.ChartWidth, 500);
    EXPECT_EQ(Settings.ChartHeight, 320);
}

TEST_F(ChartWindow, ItsCommandStaysInReachDuringATestAndF5OpensIt) {
    HMENU menu = GetMenu(mainWindow);
    SetTestRunning(1);
    EXPECT_TRUE(PlatformPopupEnabled(menu, 0));
    SendMessage(mainWindow, WM_INITMENUPOPUP, 0, 0);  // the Test popup opens
    EXPECT_EQ(PlatformMenuItemState(menu, CMD_CHART) & MF_GRAYED, 0u);
    PostMessage(mainWindow, WM_KEYDOWN, VK_F5, 1);
    PumpTimes(2);
    EXPECT_EQ(ChartIsOpen(), 1);
    SetTestRunning(0);
}
