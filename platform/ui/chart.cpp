// The throughput chart on Qt Charts.
#include "platform/ui/chart.h"

#include "platform/ui/chart_figures.h"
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

// The figures of the test: each series in bounded room (chart_figures.h),
// and the running extremes the axes are fitted to, so that neither memory
// nor the work of a new point grows with the length of the test.
struct Figures {
    uint32_t lineBps = 0;
    uint32_t lastMs = 1000;  // the latest point, at least a second
    uint32_t topBps = 0;     // the highest rate of any point
    ChartSeriesFigures records[2];
    ChartSeriesFigures samples[2];
};

Figures figures;

const char* const kRecordNames[2] = {"Received", "Sent"};
const char* const kSampleNames[2] = {"Receiving now", "Sending now"};

// The window's chart and the series it shows, while it is open.
struct Window {
    QWidget* widget = nullptr;
    QChart* chart = nullptr;
    QScatterSeries* records[2] = {nullptr, nullptr};
    QLineSeries* samples[2] = {nullptr, nullptr};
    QLineSeries* line = nullptr;
    QValueAxis* time = nullptr;
    QValueAxis* rate = nullptr;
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

double Seconds(uint32_t ms) { return ms / 1000.0; }

// The axes cover every point, the line rate and a little room above.
void FitAxes(QValueAxis* time, QValueAxis* rate) {
    uint32_t top = figures.topBps > figures.lineBps ? figures.topBps : figures.lineBps;
    time->setRange(0.0, Seconds(figures.lastMs));
    rate->setRange(0.0, top != 0 ? top * 1.1 : 1.0);
}

void FillLine(QLineSeries* line, QValueAxis* time) {
    line->replace(QList<QPointF>{QPointF(0.0, figures.lineBps), QPointF(time->max(), figures.lineBps)});
}

// What a series draws from index `from` on.
QList<QPointF> Drawn(const ChartSeriesFigures& s, int from) {
    static ChartPoint taken[CHART_DRAWN_POINTS];
    const int n = ChartSeriesDrawn(&s, from, taken, CHART_DRAWN_POINTS);
    QList<QPointF> points;
    points.reserve(n);
    for (int i = 0; i < n; ++i) points.append(QPointF(Seconds(taken[i].atMs), taken[i].bps));
    return points;
}

// Brings a shown series up to its figures, whose drawn points changed from
// index `from` on: usually one point is added or one or two at the end
// move, so only those are handed to Qt.
void Refresh(QXYSeries* series, const ChartSeriesFigures& s, int from) {
    if (from == 0) {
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

// A chart of the figures as they are now; its series go into w when given.
QChart* BuildChart(Window* w) {
    auto* chart = new QChart();
    chart->setTitle("Throughput");
    auto* time = new QValueAxis();
    time->setTitleText("Seconds of the test");
    time->setLabelFormat("%.0f");
    auto* rate = new QValueAxis();
    rate->setTitleText("bit/s");
    rate->setLabelFormat("%.0f");
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(rate, Qt::AlignLeft);
    FitAxes(time, rate);
    auto attach = [&](QAbstractSeries* s) {
        chart->addSeries(s);
        s->attachAxis(time);
        s->attachAxis(rate);
    };
    auto* line = new QLineSeries();
    line->setName("Line rate");
    FillLine(line, time);
    attach(line);
    for (int d = 0; d < 2; ++d) {
        auto* records = new QScatterSeries();
        records->setName(kRecordNames[d]);
        records->setMarkerSize(7.0);
        records->replace(Drawn(figures.records[d], 0));
        attach(records);
        auto* samples = new QLineSeries();
        samples->setName(kSampleNames[d]);
        samples->replace(Drawn(figures.samples[d], 0));
        attach(samples);
        if (w != nullptr) {
            w->records[d] = records;
            w->samples[d] = samples;
        }
    }
    if (w != nullptr) {
        w->chart = chart;
        w->line = line;
        w->time = time;
        w->rate = rate;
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

// Takes a point into a series and the running extremes; a point that
// widens the axes is said by the answer.
bool Take(ChartSeriesFigures* s, uint32_t atMs, uint32_t bps, int* from) {
    *from = ChartSeriesAdd(s, ChartPoint{atMs, bps});
    bool wider = false;
    if (atMs > figures.lastMs) {
        figures.lastMs = atMs;
        wider = true;
    }
    if (bps > figures.topBps) {
        figures.topBps = bps;
        wider = true;
    }
    return wider;
}

// A new point reaches the open window at once.
void Show(QXYSeries* series, const ChartSeriesFigures& s, int from, bool wider) {
    if (shown.widget == nullptr) return;
    Refresh(series, s, from);
    if (!wider) return;
    FitAxes(shown.time, shown.rate);
    FillLine(shown.line, shown.time);
}

class ChartWidget : public QWidget {
public:
    ChartWidget() {
        setWindowTitle("Kovlan Throughput");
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

void ChartReset(uint32_t lineBps) {
    for (int d = 0; d < 2; ++d) {
        ChartSeriesClear(&figures.records[d]);
        ChartSeriesClear(&figures.samples[d]);
    }
    figures.lineBps = lineBps;
    figures.lastMs = 1000;
    figures.topBps = 0;
    ChartPictureClear(lineBps);
    if (shown.widget == nullptr) return;
    for (int d = 0; d < 2; ++d) {
        shown.records[d]->clear();
        shown.samples[d]->clear();
    }
    FitAxes(shown.time, shown.rate);
    FillLine(shown.line, shown.time);
}

void ChartAddRecord(int direction, uint32_t atMs, uint32_t bps, uint32_t fileMs) {
    if (direction < 0 || direction > 1) return;
    ChartPictureRecord(direction, bps, fileMs);
    int from = 0;
    const bool wider = Take(&figures.records[direction], atMs, bps, &from);
    Show(shown.records[direction], figures.records[direction], from, wider);
}

void ChartAddFailure(int direction) {
    if (direction < 0 || direction > 1) return;
    ChartPictureFailure();
}

void ChartAddSample(int direction, uint32_t atMs, uint32_t bps) {
    if (direction < 0 || direction > 1) return;
    int from = 0;
    const bool wider = Take(&figures.samples[direction], atMs, bps, &from);
    Show(shown.samples[direction], figures.samples[direction], from, wider);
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

int ChartSeriesPoints(int direction, int live) {
    if (shown.widget == nullptr || direction < 0 || direction > 1) return -1;
    return live ? static_cast<int>(shown.samples[direction]->count())
                : static_cast<int>(shown.records[direction]->count());
}
