// The chart window on Qt Charts.
#include "platform/ui/chart.h"

#include "platform/ui/chart_picture.h"

#include <QChart>
#include <QChartView>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QScatterSeries>
#include <QVBoxLayout>
#include <QValueAxis>
#include <QWidget>

namespace {

constexpr int DEFAULT_WIDTH = 640;
constexpr int DEFAULT_HEIGHT = 400;

// What the window draws; the caller's.
const ChartSource* source = nullptr;

// The window's chart and the series it shows, while it is open.
struct Window {
    QWidget* widget = nullptr;
    QChart* chart = nullptr;
    QList<QXYSeries*> series;
    QValueAxis* x = nullptr;
    QValueAxis* y = nullptr;
};

Window shown;
// What the save button does: while a test runs it saves at once, as
// saveFolder/saveBase.png or the first free numbered name beside it.
bool testRunning = false;
QString saveFolder;
QString saveBase;
QLabel* saidWhere = nullptr;  // in the open window
int placeX = 0, placeY = 0, placeWidth = 0, placeHeight = 0;
bool placed = false;

void FitAxes(QValueAxis* x, QValueAxis* y) {
    double xHigh = 1.0, yHigh = 1.0;
    if (source != nullptr && source->ranges != nullptr) source->ranges(&xHigh, &yHigh);
    x->setRange(0.0, xHigh);
    y->setRange(0.0, yHigh);
}

// What series s draws from index `from` on.
QList<QPointF> Drawn(int s, int from) {
    static ChartPlot taken[CHART_PLOT_ROOM];
    const int n = source != nullptr && source->points != nullptr ? source->points(s, from, taken, CHART_PLOT_ROOM) : 0;
    QList<QPointF> points;
    points.reserve(n);
    for (int i = 0; i < n; ++i) points.append(QPointF(taken[i].x, taken[i].y));
    return points;
}

// Brings a shown series up to its source, whose points changed from index
// `from` on: usually one point is added or one or two at the end move, so
// only those are handed to Qt.
void Refresh(QXYSeries* series, int s, int from) {
    if (from <= 0) {
        series->replace(Drawn(s, 0));
        return;
    }
    const QList<QPointF> tail = Drawn(s, from);
    const int had = static_cast<int>(series->count());
    int i = 0;
    for (; i < tail.size() && from + i < had; ++i)
        if (series->at(from + i) != tail[i]) series->replace(from + i, tail[i]);
    if (from + i < had) series->removePoints(from + i, had - from - i);
    for (; i < tail.size(); ++i) series->append(tail[i]);
}

QXYSeries* MadeSeries(const ChartSeriesStyle& style) {
    if (style.kind == CHART_MARKERS) {
        auto* markers = new QScatterSeries();
        markers->setMarkerSize(style.markerSize);
        return markers;
    }
    return new QLineSeries();
}

// A chart of the source as it is now; its series go into w when given.
QChart* BuildChart(Window* w) {
    auto* chart = new QChart();
    const char* title = source != nullptr ? source->title : nullptr;
    chart->setTitle(QString::fromUtf8(title != nullptr ? title : ""));
    auto* x = new QValueAxis();
    x->setTitleText(QString::fromUtf8(source != nullptr && source->xTitle != nullptr ? source->xTitle : ""));
    x->setLabelFormat("%.0f");
    auto* y = new QValueAxis();
    y->setTitleText(QString::fromUtf8(source != nullptr && source->yTitle != nullptr ? source->yTitle : ""));
    y->setLabelFormat("%.0f");
    chart->addAxis(x, Qt::AlignBottom);
    chart->addAxis(y, Qt::AlignLeft);
    FitAxes(x, y);
    const int count = source != nullptr ? source->seriesCount : 0;
    for (int s = 0; s < count; ++s) {
        const ChartSeriesStyle& style = source->series[s];
        QXYSeries* series = MadeSeries(style);
        series->setName(QString::fromUtf8(style.name != nullptr ? style.name : ""));
        series->replace(Drawn(s, 0));
        chart->addSeries(series);
        series->attachAxis(x);
        series->attachAxis(y);
        if (w != nullptr) w->series.append(series);
    }
    if (w != nullptr) {
        w->chart = chart;
        w->x = x;
        w->y = y;
    }
    return chart;
}

// The place is kept as the window is opened again: the outer frame's top
// left corner (what move() places) and the inside's size (what resize()
// takes). The inside's corner lies below and right of the frame's by the
// window manager's title bar and border, so keeping that instead would move
// the window by the frame on every run.
void Remember() {
    if (shown.widget == nullptr) return;
    QPoint corner = shown.widget->frameGeometry().topLeft();
    QSize inside = shown.widget->size();
    placeX = corner.x();
    placeY = corner.y();
    placeWidth = inside.width();
    placeHeight = inside.height();
    placed = true;
}

int SaveShown(const QString& path) {
    QByteArray bytes = path.toUtf8();
    return ChartSavePicture(bytes.constData(), shown.widget->width(), shown.widget->height());
}

void AskAndSave() {
    QString path = QFileDialog::getSaveFileName(shown.widget, "Save Picture", "throughput.png", "PNG (*.png)");
    if (path.isEmpty() || shown.widget == nullptr) return;
    SaveShown(path);
}

// base.png, else base-2.png, base-3.png ...: the first name not yet taken;
// "" when all are.
QString FreePictureName() {
    const QString stem = saveFolder + "/" + saveBase;
    QString path = stem + ".png";
    for (int n = 2; QFileInfo::exists(path); ++n) {
        if (n > 9999) return QString();
        path = stem + "-" + QString::number(n) + ".png";
    }
    return path;
}

// During a test: saved at once, without a dialog, and said where.
void SaveAtOnce() {
    const QString path = FreePictureName();
    if (path.isEmpty()) {
        saidWhere->setText("No free name for " + saveFolder + "/" + saveBase + "-N.png");
    } else if (SaveShown(path)) {
        saidWhere->setText("Saved as " + path);
    } else {
        saidWhere->setText("Could not save " + path);
    }
}

void OnSavePressed() {
    if (shown.widget == nullptr) return;
    if (testRunning) {
        SaveAtOnce();
    } else {
        AskAndSave();
    }
}

class ChartWidget : public QWidget {
public:
    ChartWidget() {
        setWindowTitle(
            QString::fromUtf8(source != nullptr && source->windowTitle != nullptr ? source->windowTitle : ""));
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        auto* view = new QChartView(BuildChart(&shown), this);
        // Drawn without antialiasing: a repaint of the window then costs half
        // as much. The saved picture keeps it.
        layout->addWidget(view);
        auto* row = new QHBoxLayout();
        saidWhere = new QLabel(this);
        saidWhere->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(saidWhere, 1);
        auto* save = new QPushButton("Save Picture...", this);
        row->addWidget(save);
        layout->addLayout(row);
        QObject::connect(save, &QPushButton::clicked, [] { OnSavePressed(); });
    }
    ~ChartWidget() override {
        Remember();
        shown = Window{};
        saidWhere = nullptr;
    }

protected:
    void moveEvent(QMoveEvent* e) override {
        QWidget::moveEvent(e);
        Remember();
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        Remember();
    }
};

}  // namespace

void ChartSetSource(const ChartSource* given) { source = given; }

void ChartSeriesChanged(int series, int from) {
    if (shown.widget == nullptr || series < 0 || series >= shown.series.size()) return;
    Refresh(shown.series[series], series, from);
}

void ChartRangesChanged() {
    if (shown.widget != nullptr) FitAxes(shown.x, shown.y);
}

int ChartShownPoints(int series) {
    if (shown.widget == nullptr || series < 0 || series >= shown.series.size()) return -1;
    return static_cast<int>(shown.series[series]->count());
}

void ChartOpen(int x, int y, int width, int height) {
    if (shown.widget != nullptr) {
        shown.widget->raise();
        shown.widget->activateWindow();
        return;
    }
    auto* w = new ChartWidget();
    shown.widget = w;
    w->resize(width > 0 ? width : DEFAULT_WIDTH, height > 0 ? height : DEFAULT_HEIGHT);
    if (width > 0) w->move(x, y);
    w->show();
    Remember();
}

void ChartClose() {
    if (shown.widget != nullptr) shown.widget->close();
}

void ChartTestRunning(int running, const char* folder, const char* baseName) {
    testRunning = running != 0;
    saveFolder = QString::fromUtf8(folder != nullptr ? folder : "");
    saveBase = QString::fromUtf8(baseName != nullptr ? baseName : "");
}

int ChartIsOpen() { return shown.widget != nullptr ? 1 : 0; }

int ChartPlacement(int* x, int* y, int* width, int* height) {
    if (shown.widget != nullptr) Remember();
    if (!placed) return 0;
    *x = placeX;
    *y = placeY;
    *width = placeWidth;
    *height = placeHeight;
    return 1;
}

int ChartSavePicture(const char* path, int width, int height) {
    if (path == nullptr || width <= 0 || height <= 0) return 0;
    return ChartWritePng(BuildChart(nullptr), path, width, height);
}
