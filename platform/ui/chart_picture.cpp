// The picture of the files on Qt Charts, and the writing of a chart into a
// PNG file.
#include "platform/ui/chart_picture.h"

#include "platform/ui/chart.h"
#include "platform/ui/chart_figures.h"

#include <QBrush>
#include <QChart>
#include <QFile>
#include <QFont>
#include <QGraphicsScene>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <unistd.h>

#include "platform/base/crt.h"

namespace {

// Each file at the end of its own time summed over the files before it;
// the failures where that sum stood when they came.
struct PictureFigures {
    uint32_t lineBps = 0;
    uint64_t fileMs = 0;
    uint32_t files = 0;
    uint32_t lowestBps = 0;
    uint32_t highestBps = 0;
    uint32_t failures = 0;
    ChartSeriesFigures records[2];
    ChartSeriesFigures failed;
};

PictureFigures picture;

const char* const kRecordNames[2] = {"Received", "Sent"};
const QColor kRecordColours[2] = {QColor(0x1f, 0x5f, 0xbf), QColor(0x2a, 0x9d, 0x3a)};
const QColor kFailedColour(0xd0, 0x10, 0x10);

// Where the summed time stands, in the room of a point's time.
uint32_t SummedMs() { return picture.fileMs > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(picture.fileMs); }

QList<QPointF> Drawn(const ChartSeriesFigures& s, double lineBps, double failedAt) {
    static ChartPoint taken[CHART_DRAWN_POINTS];
    const int n = ChartSeriesDrawn(&s, 0, taken, CHART_DRAWN_POINTS);
    QList<QPointF> points;
    points.reserve(n);
    for (int i = 0; i < n; ++i)
        points.append(QPointF(taken[i].atMs / 1000.0, failedAt >= 0.0 ? failedAt : taken[i].bps / lineBps));
    return points;
}

QValueAxis* Axis(const ChartAxisSpec& spec, const QString& title) {
    auto* axis = new QValueAxis();
    axis->setTitleText(title);
    // A hair above the top, so that the last tick, which the steps from the
    // anchor may reach a rounding error past the top, is still drawn.
    const double step = spec.step > 0.0 ? spec.step : spec.high - spec.low;
    axis->setRange(spec.low, spec.high + step * 1e-6);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(spec.low);
    axis->setTickInterval(step);
    axis->setLabelFormat(QString("%.%1f").arg(spec.decimals < 0 ? 0 : spec.decimals));
    return axis;
}

QScatterSeries* Markers(const QString& name, const QColor& colour, QScatterSeries::MarkerShape shape, qreal size) {
    auto* s = new QScatterSeries();
    s->setName(name);
    s->setMarkerShape(shape);
    s->setMarkerSize(size);
    s->setColor(colour);
    s->setBorderColor(colour.darker(130));
    return s;
}

QChart* BuildPicture(const ChartPictureLayout& layout) {
    auto* chart = new QChart();
    chart->setTitle(QString::fromUtf8(layout.title != nullptr ? layout.title : ""));
    QFont font = chart->titleFont();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setBold(true);
    chart->setTitleFont(font);
    const double lineBps = picture.lineBps != 0 ? picture.lineBps : 1.0;
    auto* time = Axis(layout.time, "Seconds of transfer (each file's own time, summed)");
    auto* ratio = Axis(layout.ratio, QString("Share of the line rate (1 = %L1 bit/s)").arg(picture.lineBps));
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(ratio, Qt::AlignLeft);
    auto attach = [&](QAbstractSeries* s) {
        chart->addSeries(s);
        s->attachAxis(time);
        s->attachAxis(ratio);
    };
    auto* line = new QLineSeries();
    line->setName("Line rate");
    line->setPen(QPen(QColor(0x80, 0x80, 0x80), 1.5, Qt::DashLine));
    line->append(layout.time.low, 1.0);
    line->append(layout.time.high, 1.0);
    attach(line);
    for (int d = 0; d < 2; ++d) {
        auto* records = Markers(kRecordNames[d], kRecordColours[d], QScatterSeries::MarkerShapeCircle, 7.0);
        records->replace(Drawn(picture.records[d], lineBps, -1.0));
        attach(records);
    }
    // Failed and lost files have no rate: they stand just above the foot of
    // the rate axis, larger and in red, where the summed time stood. Those
    // that came at one time (the files lost when a test ends) stand on one
    // another; the title counts them.
    auto* failed = Markers("Failed or lost", kFailedColour, QScatterSeries::MarkerShapeTriangle, 12.0);
    failed->replace(Drawn(picture.failed, lineBps, layout.ratio.low + 0.3 * layout.ratio.step));
    attach(failed);
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

}  // namespace

void ChartPictureClear(uint32_t lineBps) {
    picture = PictureFigures{};
    picture.lineBps = lineBps;
}

void ChartPictureRecord(int direction, uint32_t bps, uint32_t fileMs) {
    if (direction < 0 || direction > 1) return;
    picture.fileMs += fileMs;
    if (picture.files == 0 || bps < picture.lowestBps) picture.lowestBps = bps;
    if (picture.files == 0 || bps > picture.highestBps) picture.highestBps = bps;
    ++picture.files;
    ChartSeriesAdd(&picture.records[direction], ChartPoint{SummedMs(), bps});
}

void ChartPictureFailure() {
    ++picture.failures;
    ChartSeriesAdd(&picture.failed, ChartPoint{SummedMs(), 0});
}

void ChartPictureFiguresNow(ChartPictureFigures* out) {
    if (out == nullptr) return;
    *out = ChartPictureFigures{picture.lineBps,   picture.fileMs,     picture.files,
                               picture.lowestBps, picture.highestBps, picture.failures};
}

int ChartSaveFilePicture(const char* path, int width, int height, const ChartPictureLayout* layout) {
    if (path == nullptr || layout == nullptr || width <= 0 || height <= 0) return 0;
    return ChartWritePng(BuildPicture(*layout), path, width, height);
}

int ChartWritePng(QChart* chart, const char* path, int width, int height) {
    chart->resize(width, height);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QGraphicsScene scene;
    scene.addItem(chart);
    scene.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
    painter.end();
    // Only into a regular file, opened without blocking: a FIFO with no
    // reader would hold the program in open() for ever.
    int fd = OpenOutputFile(path, 0);
    if (fd < 0) return 0;
    QFile file;
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return 0;
    }
    bool saved = image.save(&file, "PNG");
    file.close();
    return saved ? 1 : 0;
}
