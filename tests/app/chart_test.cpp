// The throughput chart window under the offscreen platform: one point per
// record of the test, read back from its series; live samples; its place in
// the settings; its picture; its command in the Test popup and on F5; its
// "Save Picture..." button, which never opens a dialog while a test runs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChartView>
#include <QColor>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <QXYSeries>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/batch.h"
#include "app/batch_chart.h"
#include "app/main_window.h"
#include "app/shell.h"
#include "app/test_state.h"
#include "display/chart_data.h"
#include "display/chart_figures.h"
#include "engine/outcome.h"
#include "platform/comm/comm.h"
#include "platform/ui/qt_window.h"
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

// The chart's top-level window while it is open.
QWidget* ChartTopLevel() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "Kovlan Throughput") return w;
    return nullptr;
}

// The points of the open window's series of the given name.
QList<QPointF> SeriesPoints(const QString& name) {
    QWidget* chart = ChartTopLevel();
    auto* view = chart != nullptr ? chart->findChild<QChartView*>() : nullptr;
    if (view == nullptr) return {};
    for (QAbstractSeries* s : view->chart()->series())
        if (s->name() == name) return static_cast<QXYSeries*>(s)->points();
    return {};
}

// Presses the window's "Save Picture..." button; a modal window that opens
// meanwhile (the file dialog) is noted and cancelled, so the test goes on.
bool PressSaveAndSeeWhetherItAsks(QWidget* chart) {
    auto* button = chart->findChild<QPushButton*>();
    if (button == nullptr) return false;
    bool asked = false;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&asked] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            asked = true;
            modal->close();
        }
    });
    watch.start();
    button->click();
    watch.stop();
    return asked;
}

struct SaveCase {
    const char* name;
    std::vector<int16_t> running;      // SetTestRunning values, in order
    std::vector<const char*> present;  // pictures already in the working directory
    const char* saved;                 // the name saved at once; null: the dialog asks
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class ChartSaveButton : public ChartWindow, public testing::WithParamInterface<SaveCase> {};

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

// A test of days: the window draws a bounded number of points that still
// reach from its start to its end and keep its peak, and what it shows after
// points came in while it was open is what it shows when opened afresh.
TEST_F(ChartWindow, DrawsABoundedNumberOfPointsThatCoverALongTest) {
    // A file a minute each way for four days, and the live rates with them.
    constexpr uint32_t FILES = 6000;
    constexpr uint32_t APART_MS = 60000;
    auto add = [](uint32_t i) {
        const uint32_t bps = i == FILES / 2 ? 4000000 : 100000 + i % 5000;
        ChartAddRecord(CHART_RECEIVED, i * APART_MS, bps);
        ChartAddRecord(CHART_SENT, i * APART_MS + APART_MS / 2, bps / 2);
        ChartAddSample(CHART_RECEIVED, i * APART_MS, bps);
        ChartAddSample(CHART_SENT, i * APART_MS, bps / 2);
    };
    for (uint32_t i = 0; i < FILES; ++i) add(i);
    OnCommand(CMD_CHART);
    ASSERT_LE(ChartSeriesPoints(CHART_RECEIVED, 0), CHART_DRAWN_POINTS);
    for (uint32_t i = FILES; i < FILES + 500; ++i) add(i);
    for (int d = 0; d < 2; ++d) {
        for (int live = 0; live < 2; ++live) {
            EXPECT_LE(ChartSeriesPoints(d, live), CHART_DRAWN_POINTS) << d << live;
            EXPECT_GT(ChartSeriesPoints(d, live), CHART_BUCKETS / 2) << d << live;
        }
    }
    const QList<QPointF> received = SeriesPoints("Received");
    ASSERT_FALSE(received.isEmpty());
    EXPECT_DOUBLE_EQ(received.front().x(), 0.0);
    EXPECT_DOUBLE_EQ(received.back().x(), (FILES + 499) * (APART_MS / 1000.0));
    EXPECT_TRUE(received.contains(QPointF(FILES / 2 * (APART_MS / 1000.0), 4000000)));

    const QString names[] = {"Received", "Sent", "Receiving now", "Sending now"};
    QList<QPointF> kept[4];
    for (int k = 0; k < 4; ++k) kept[k] = SeriesPoints(names[k]);
    ChartClose();
    PumpTimes(2);
    OnCommand(CMD_CHART);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(SeriesPoints(names[k]), kept[k]) << names[k].toStdString();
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

// Opened, moved and resized by hand, closed with the program and opened
// again from the settings, the window comes back where it was left, and what
// it saves then is what it saved before: no creep from run to run.
TEST_F(ChartWindow, ComesBackWhereItWasLeftRunAfterRun) {
    Settings.ChartX = 40;
    Settings.ChartY = 30;
    Settings.ChartWidth = 500;
    Settings.ChartHeight = 320;
    OnCommand(CMD_CHART);
    QWidget* w = ChartTopLevel();
    ASSERT_NE(w, nullptr);
    w->move(130, 70);
    w->resize(560, 350);
    PumpTimes(2);
    const QRect left = w->frameGeometry();
    const QSize inside = w->size();
    KeepChartPlace();
    ChartClose();
    PumpTimes(2);
    const int16_t saved[4] = {Settings.ChartX, Settings.ChartY, Settings.ChartWidth, Settings.ChartHeight};
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        OnCommand(CMD_CHART);
        w = ChartTopLevel();
        ASSERT_NE(w, nullptr);
        PumpTimes(2);
        EXPECT_EQ(w->frameGeometry().topLeft(), left.topLeft());
        EXPECT_EQ(w->size(), inside);
        KeepChartPlace();
        ChartClose();
        PumpTimes(2);
        EXPECT_EQ(Settings.ChartX, saved[0]);
        EXPECT_EQ(Settings.ChartY, saved[1]);
        EXPECT_EQ(Settings.ChartWidth, saved[2]);
        EXPECT_EQ(Settings.ChartHeight, saved[3]);
    }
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

TEST_P(ChartSaveButton, SavesAtOnceDuringATestAndAsksOtherwise) {
    const SaveCase& c = GetParam();
    Settings.Port = 3;
    FinishedTest(4, 4);
    for (const char* name : c.present) WriteFileText(name, "not a picture");
    for (int16_t value : c.running) SetTestRunning(value);
    OnCommand(CMD_CHART);
    QWidget* chart = ChartTopLevel();
    ASSERT_NE(chart, nullptr);

    const bool asked = PressSaveAndSeeWhetherItAsks(chart);
    PumpTimes(2);
    EXPECT_EQ(asked, c.saved == nullptr) << (asked ? "a dialog opened during a test" : "no dialog asked");
    auto* said = chart->findChild<QLabel*>();
    ASSERT_NE(said, nullptr);
    if (c.saved == nullptr) {
        EXPECT_EQ(said->text(), "");
    } else {
        const std::string path = std::string(workDir) + "/" + c.saved;
        QImage image(QString::fromStdString(path));
        ASSERT_FALSE(image.isNull()) << path;
        EXPECT_EQ(image.size(), chart->size());
        EXPECT_NE(said->text().toStdString().find(path), std::string::npos) << said->text().toStdString();
    }
    // Nothing else was written, and what was there is untouched.
    int pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(workDir))
        if (entry.path().extension() == ".png") ++pictures;
    EXPECT_EQ(pictures, static_cast<int>(c.present.size()) + (c.saved != nullptr ? 1 : 0));
    for (const char* name : c.present) EXPECT_EQ(ReadFileText(name), "not a picture");
    SetTestRunning(0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChartSaveButton,
    testing::Values(
        SaveCase{"NoTestAsksForAFile", {}, {}, nullptr}, SaveCase{"AfterATestAsksAgain", {1, 0}, {}, nullptr},
        SaveCase{"DuringATestUnderThePortsName", {1}, {}, "KOV_COM3.png"},
        SaveCase{"DuringATestTheFirstFreeNumber", {1}, {"KOV_COM3.png", "KOV_COM3-2.png"}, "KOV_COM3-3.png"},
        SaveCase{"DuringATestANumberLeftFreeIsTaken", {1}, {"KOV_COM3.png", "KOV_COM3-3.png"}, "KOV_COM3-2.png"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

namespace {

// How many pixels of the picture within the rows from..to are close to the colour.
int PixelsLike(const QImage& image, QColor colour, int fromRow, int toRow) {
    int n = 0;
    for (int y = fromRow; y < toRow && y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 60 && std::abs(c.green() - colour.green()) < 60 &&
                std::abs(c.blue() - colour.blue()) < 60)
                ++n;
        }
    return n;
}

QImage PictureWith(const std::string& path, const char* title) {
    ChartPictureLayout layout{title, {0.0, 10.0, 1.0, 0}, {0.9, 1.01, 0.01, 2}};
    if (ChartSaveFilePicture(path.c_str(), 800, 500, &layout) != 1) return QImage();
    return QImage(QString::fromStdString(path));
}

}  // namespace

TEST_F(ChartWindow, TheBatchPictureCarriesTheTitleOfThePortTheRateAndTheDate) {
    Settings.Port = 3;
    Settings.Baud = 57600;
    const int16_t role = BatchOptions.role;
    BatchOptions.role = ROLE_SLAVE;
    char title[512];
    BatchChartTitle(title, sizeof title, 1798000000);
    char device[PATH_SIZE];
    CommDevicePath(3, device, sizeof device);
    BatchOptions.role = role;
    EXPECT_EQ(std::string(title), "slave COM3 (" + std::string(device) + ") 57,600 bit/s, 2026-12-23 04:26 UTC");

    // The title is drawn: dark text across the top of the picture, which a
    // picture without one lacks there.
    FinishedTest(3, 0);
    QImage with = PictureWith(TestDir() + "/with.png", title);
    QImage without = PictureWith(TestDir() + "/without.png", "");
    ASSERT_FALSE(with.isNull());
    ASSERT_FALSE(without.isNull());
    EXPECT_EQ(with.size(), QSize(800, 500));
    const int dark = PixelsLike(with, QColor(60, 60, 60), 0, 40);
    EXPECT_GT(dark, 100);
    EXPECT_LT(PixelsLike(without, QColor(60, 60, 60), 0, 40), dark / 10);
    // And the batch run's own call writes it.
    const std::string path = TestDir() + "/batch.png";
    ASSERT_EQ(WriteBatchChart(path.c_str(), 800, 500), 1);
    QImage batch(QString::fromStdString(path));
    EXPECT_EQ(batch.size(), QSize(800, 500));
    EXPECT_GT(PixelsLike(batch, QColor(60, 60, 60), 0, 40), 100);
}

TEST_F(ChartWindow, ThePictureSumsTheFilesTimesAndMarksFailedAndLostFiles) {
    FinishedTest(2, 3);  // received: 900 ms at 111,000 and 111,001; sent: 950 ms at 105,000..105,002
    ChartPictureFigures f{};
    ChartPictureFiguresNow(&f);
    EXPECT_EQ(f.lineBps, 115200u);
    EXPECT_EQ(f.fileMs, 2u * 900 + 3u * 950);
    EXPECT_EQ(f.files, 5u);
    EXPECT_EQ(f.lowestBps, 105000u);
    EXPECT_EQ(f.highestBps, 111001u);
    EXPECT_EQ(f.failures, 0u);
    const QColor red(0xd0, 0x10, 0x10);
    QImage clean = PictureWith(TestDir() + "/clean.png", "t");
    ASSERT_FALSE(clean.isNull());
    // The legend shows the marker even with no failure; the plot has none.
    const int legendOnly = PixelsLike(clean, red, 0, 500);

    OutcomeFileFault("*** Cannot open gone.dat ***");
    OutcomeReceiveError("*** Receive Error: Bad frame check sequence ***");
    OutcomeFileLost("f1.dat", 100, 1);
    OutcomeFileLost("f2.dat", 100, 1);
    ChartPictureFiguresNow(&f);
    EXPECT_EQ(f.failures, 4u);
    EXPECT_EQ(f.files, 5u);
    char title[512];
    BatchChartTitle(title, sizeof title, 0);
    EXPECT_NE(std::string(title).find("UTC, 4 failed or lost"), std::string::npos) << title;
    QImage marked = PictureWith(TestDir() + "/marked.png", "t");
    ASSERT_FALSE(marked.isNull());
    EXPECT_GT(PixelsLike(marked, red, 0, 500), legendOnly + 40);

    // A new test forgets them.
    OutcomeReset();
    ChartPictureFiguresNow(&f);
    EXPECT_EQ(f.files, 0u);
    EXPECT_EQ(f.failures, 0u);
    EXPECT_EQ(f.fileMs, 0u);
}
