// The chart window and picture draw what they are given: the series their
// source names, in its order and style, with its points and ranges; a
// change said from one point on reaches the open window from there; and a
// picture is drawn from the points its description holds.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChartView>
#include <QColor>
#include <QImage>
#include <QScatterSeries>
#include <QValueAxis>
#include <QWidget>
#include <string>
#include <vector>

#include "display/chart_data.h"
#include "platform/ui/chart.h"
#include "tests/support/test_support.h"

namespace {

std::vector<ChartPlot> given[2];
double givenX = 10.0, givenY = 50.0;

int GivenPoints(int series, int from, ChartPlot* out, int room) {
    int n = 0;
    for (int i = from; i < static_cast<int>(given[series].size()) && n < room; ++i) out[n++] = given[series][i];
    return n;
}

void GivenRanges(double* xHigh, double* yHigh) {
    *xHigh = givenX;
    *yHigh = givenY;
}

const ChartSeriesStyle kStyles[2] = {{"dots", CHART_MARKERS, 9.0}, {"trace", CHART_LINE, 0.0}};
const ChartSource kGiven{"A window", "A chart", "across", "up", 2, kStyles, GivenPoints, GivenRanges};

QChartView* OpenView() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle() == "A window") return w->findChild<QChartView*>();
    return nullptr;
}

class GivenChartWindow : public testing::Test {
protected:
    void SetUp() override {
        given[0] = {{1.0, 10.0}, {2.0, 20.0}};
        given[1] = {{0.0, 5.0}};
        givenX = 10.0;
        givenY = 50.0;
        ChartSetSource(&kGiven);
    }
    void TearDown() override {
        ChartClose();
        QApplication::processEvents();
        ChartReset(0);  // the program's figures are the source again
    }
};

TEST_F(GivenChartWindow, DrawsTheSeriesItIsGivenAndTakesAChangeFromItsPointOn) {
    EXPECT_EQ(ChartShownPoints(0), -1);  // not open
    ChartOpen(0, 0, 400, 300);
    QApplication::processEvents();
    QChartView* view = OpenView();
    ASSERT_NE(view, nullptr);
    QChart* chart = view->chart();
    EXPECT_EQ(chart->title(), "A chart");
    const auto series = chart->series();
    ASSERT_EQ(series.size(), 2);
    EXPECT_EQ(series[0]->name(), "dots");
    auto* dots = qobject_cast<QScatterSeries*>(series[0]);
    ASSERT_NE(dots, nullptr);
    EXPECT_DOUBLE_EQ(dots->markerSize(), 9.0);
    EXPECT_EQ(series[1]->name(), "trace");
    EXPECT_EQ(qobject_cast<QScatterSeries*>(series[1]), nullptr);
    EXPECT_EQ(ChartShownPoints(0), 2);
    EXPECT_EQ(ChartShownPoints(1), 1);
    EXPECT_EQ(ChartShownPoints(2), -1);  // no such series

    // The last point moves and one comes: only from index 1 on is taken.
    given[0] = {{1.0, 10.0}, {2.5, 25.0}, {3.0, 30.0}};
    ChartSeriesChanged(0, 1);
    EXPECT_EQ(ChartShownPoints(0), 3);
    EXPECT_EQ(dots->at(1), QPointF(2.5, 25.0));
    EXPECT_EQ(dots->at(2), QPointF(3.0, 30.0));
    // A series said to be shorter loses its tail.
    given[0].resize(1);
    ChartSeriesChanged(0, 1);
    EXPECT_EQ(ChartShownPoints(0), 1);

    auto* across = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
    auto* up = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    ASSERT_NE(across, nullptr);
    ASSERT_NE(up, nullptr);
    EXPECT_EQ(across->titleText(), "across");
    EXPECT_DOUBLE_EQ(across->max(), 10.0);
    givenX = 20.0;
    givenY = 80.0;
    ChartRangesChanged();
    EXPECT_DOUBLE_EQ(across->max(), 20.0);
    EXPECT_DOUBLE_EQ(up->max(), 80.0);
}

TEST(GivenChartPicture, DrawsThePointsItsDescriptionHolds) {
    const ChartPlot dots[1] = {{5.0, 0.5}};
    const ChartPictureSeries series[1] = {{"dots", 0x00c000, CHART_CIRCLE, 20.0, dots, 1}};
    const ChartPictureContent content{"A picture",        "across",    "up to %L1", 1000, {0.0, 10.0, 1.0, 0},
                                      {0.0, 1.0, 0.1, 1}, "reference", 0.9,         1,    series};
    const std::string path = TestDir() + "/picture.png";
    ASSERT_EQ(ChartDrawPicture(path.c_str(), 600, 400, &content), 1);
    QImage image(QString::fromStdString(path));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(600, 400));
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.green() > 150 && c.red() < 60 && c.blue() < 60) ++green;
        }
    EXPECT_GT(green, 50);  // the marker, and its swatch in the legend
    EXPECT_EQ(ChartDrawPicture(path.c_str(), 0, 400, &content), 0);
    EXPECT_EQ(ChartDrawPicture(path.c_str(), 600, 400, nullptr), 0);
}

}  // namespace
