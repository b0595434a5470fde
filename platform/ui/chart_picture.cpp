// The picture of the files on Qt Charts, and the writing of a chart into a
// PNG file.
#include "platform/ui/chart_picture.h"

#include "platform/ui/chart.h"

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

// Takes the low three bytes apart, red highest: 0xFF8000 gives 255, 128, 0. Whatever stands in the
// top byte is dropped.
QColor Colour(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QString Text(const char* text) { return QString::fromUtf8(text != nullptr ? text : ""); }

// Ticks are counted from the low end. A step of zero or less is replaced by the whole span, which
// leaves one tick at each end.
QValueAxis* Axis(const ChartAxisScale& scale, const QString& title) {
    auto* axis = new QValueAxis();
    axis->setTitleText(title);
    // A hair above the top, so that the last tick, which the steps from the
    // anchor may reach a rounding error past the top, is still drawn.
    const double step = scale.step > 0.0 ? scale.step : scale.high - scale.low;
    // With a high end of 100 and a step of 20 the range ends at 100.00002.
    axis->setRange(scale.low, scale.high + step * 1e-6);
    axis->setTickType(QValueAxis::TicksDynamic);
    axis->setTickAnchor(scale.low);
    axis->setTickInterval(step);
    // Only %1 is filled in here, so 2 decimals give the printf format "%.2f"; a negative count is
    // taken as 0.
    axis->setLabelFormat(QString("%.%1f").arg(scale.decimals < 0 ? 0 : scale.decimals));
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

QChart* BuildPicture(const ChartPictureContent& content) {
    auto* chart = new QChart();
    chart->setTitle(Text(content.title));
    QFont font = chart->titleFont();
    font.setPointSizeF(font.pointSizeF() * 1.2);
    font.setBold(true);
    chart->setTitleFont(font);
    auto* x = Axis(content.x, Text(content.xTitle));
    QString yTitle = Text(content.yTitle);
    // Without the place marker arg() would have nothing to replace and Qt would print a warning,
    // so other titles skip it.
    if (yTitle.contains("%L1")) yTitle = yTitle.arg(content.yTitleNumber);
    auto* y = Axis(content.y, yTitle);
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    // A series can only be attached to axes of the chart it belongs to, so addSeries comes first;
    // it also hands the series to the chart.
    auto attach = [&](QAbstractSeries* s) {
        chart->addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
    };
    auto* line = new QLineSeries();
    line->setName(Text(content.referenceName));
    line->setPen(QPen(QColor(0x80, 0x80, 0x80), 1.5, Qt::DashLine));
    // Two points at the ends of the x range are enough for a level line across the plot.
    line->append(content.x.low, content.referenceY);
    line->append(content.x.high, content.referenceY);
    attach(line);
    for (int i = 0; i < content.seriesCount; ++i) {
        const ChartPictureSeries& given = content.series[i];
        const auto shape = given.shape == CHART_TRIANGLE ? QScatterSeries::MarkerShapeTriangle
                                                         : QScatterSeries::MarkerShapeCircle;
        auto* markers = Markers(Text(given.name), Colour(given.rgb), shape, given.size);
        QList<QPointF> points;
        points.reserve(given.count);
        for (int k = 0; k < given.count; ++k) points.append(QPointF(given.points[k].x, given.points[k].y));
        markers->replace(points);
        attach(markers);
    }
    chart->legend()->setAlignment(Qt::AlignBottom);
    return chart;
}

}  // namespace

// The arguments are checked before anything is built, as ChartWritePng uses the chart and the path
// unchecked.
int ChartDrawPicture(const char* path, int width, int height, const ChartPictureContent* content) {
    if (path == nullptr || content == nullptr || width <= 0 || height <= 0) return 0;
    return ChartWritePng(BuildPicture(*content), path, width, height);
}

int ChartWritePng(QChart* chart, const char* path, int width, int height) {
    // No view lays this chart out, so it gets its size here, the same as the rectangle rendered
    // below.
    chart->resize(width, height);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QGraphicsScene scene;
    // The scene now owns the chart and deletes it on every return below, failures included.
    scene.addItem(chart);
    scene.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
    // The painter must let go of the image before it is saved.
    painter.end();
    // Only into a regular file, opened without blocking: a FIFO with no
    // reader would hold the program in open() for ever.
    int fd = OpenOutputFile(path, 0);
    if (fd < 0) return 0;
    QFile file;
    // Once opened, the QFile owns the descriptor and closes it; if opening fails it is closed by
    // hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return 0;
    }
    // The format is named because a file opened from a descriptor has no suffix to tell it.
    bool saved = image.save(&file, "PNG");
    file.close();
    return saved ? 1 : 0;
}
