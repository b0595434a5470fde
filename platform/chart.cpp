// The throughput chart on Qt Charts.
#include "platform/chart.h"

#include <QChart>
#include <QChartView>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineSeries>
#include <QPainter>
#include <QPushButton>
#include <QScatterSeries>
#include <QValueAxis>
#include <QVBoxLayout>
#include <QWidget>
#include <unistd.h>
#include <vector>

#include "platform/crt.h"

namespace {

// Keeps the points of a throughput test and draws them as a chart, either in a window or straight
// into a PNG. The figures outlive the window: ChartReset and the ChartAdd calls store into them
// first and then update the open chart, while BuildChart makes a whole chart from them for a new
// window or a picture. The window's state sits in one shared record whose widget pointer tells
// whether a window is open. The window's destructor clears that record, and the last placement is
// kept separately so it can still be asked for afterwards.
constexpr int DEFAULT_WIDTH = 640;
constexpr int DEFAULT_HEIGHT = 400;

struct Point {
    uint32_t atMs;
    uint32_t bps;
};

struct Figures {
    uint32_t lineBps = 0;
    // Indexed by direction, as samples is: 0 is received, 1 is sent, matching the name tables
    // below.
    std::vector<Point> records[2];
    std::vector<Point> samples[2];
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
int placeX = 0, placeY = 0, placeWidth = 0, placeHeight = 0;
// Set by the first Remember with a window and not cleared on close, so ChartPlacement can still
// answer afterwards.
bool placed = false;

double Seconds(uint32_t ms) { return ms / 1000.0; }

// The axes cover every point, the line rate and a little room above.
void FitAxes(QValueAxis* time, QValueAxis* rate) {
    // At least one second, so a chart without points still has a time axis of some width.
    uint32_t lastMs = 1000;
    uint32_t top = figures.lineBps;
    for (int d = 0; d < 2; ++d) {
        for (const Point& p : figures.records[d]) {
            if (p.atMs > lastMs) lastMs = p.atMs;
            if (p.bps > top) top = p.bps;
        }
        for (const Point& p : figures.samples[d]) {
            if (p.atMs > lastMs) lastMs = p.atMs;
            if (p.bps > top) top = p.bps;
        }
    }
    time->setRange(0.0, Seconds(lastMs));
    // A tenth of headroom: a top of 10000 gives an axis up to 11000. With no line rate and no
    // points the range is 0 to 1 rather than empty.
    rate->setRange(0.0, top != 0 ? top * 1.1 : 1.0);
}

// The line rate is a flat line of two points ending at the time axis's maximum, so FitAxes must
// run first or the line stops at the old end.
void FillLine(QLineSeries* line, QValueAxis* time) {
    line->clear();
    line->append(0.0, figures.lineBps);
    line->append(time->max(), figures.lineBps);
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
        // The series joins the chart before its axes are attached, since Qt attaches an axis only
        // when both belong to the same chart. The chart then owns the series.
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
        for (const Point& p : figures.records[d]) records->append(Seconds(p.atMs), p.bps);
        attach(records);
        auto* samples = new QLineSeries();
        samples->setName(kSampleNames[d]);
        for (const Point& p : figures.samples[d]) samples->append(Seconds(p.atMs), p.bps);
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

// Does nothing without a window, which also covers events that arrive before ChartOpen has set the
// widget pointer.
void Remember() {
    if (shown.widget == nullptr) return;
    QRect r = shown.widget->geometry();
    placeX = r.x();
    placeY = r.y();
    placeWidth = r.width();
    placeHeight = r.height();
    placed = true;
}

void AskAndSave() {
    QString path = QFileDialog::getSaveFileName(shown.widget, "Save Picture", "throughput.png", "PNG (*.png)");
    // The dialog runs its own event loop, so the window may have closed while it was up; the
    // pointer is checked again before its size is read.
    if (path.isEmpty() || shown.widget == nullptr) return;
    QByteArray bytes = path.toUtf8();
    ChartSavePicture(bytes.constData(), shown.widget->width(), shown.widget->height());
}

// A new point reaches the open window at once.
void Show(int direction, bool live, const Point& p) {
    if (shown.widget == nullptr) return;
    if (live) {
        shown.samples[direction]->append(Seconds(p.atMs), p.bps);
    } else {
        shown.records[direction]->append(Seconds(p.atMs), p.bps);
    }
    // FitAxes reads the stored figures, not the series, so the caller must have stored the point
    // already.
    FitAxes(shown.time, shown.rate);
    FillLine(shown.line, shown.time);
}

class ChartWidget : public QWidget {
public:
    ChartWidget() {
        setWindowTitle("Kovlan Throughput");
        setAttribute(Qt::WA_DeleteOnClose);
        auto* layout = new QVBoxLayout(this);
        // Fills the series and axis pointers while the widget pointer is still null; ChartOpen
        // sets that one last. The view takes ownership of the chart.
        auto* view = new QChartView(BuildChart(&shown), this);
        view->setRenderHint(QPainter::Antialiasing);
        layout->addWidget(view);
        auto* save = new QPushButton("Save Picture...", this);
        layout->addWidget(save, 0, Qt::AlignRight);
        QObject::connect(save, &QPushButton::clicked, [] { AskAndSave(); });
    }
    ~ChartWidget() override {
        Remember();
        // Cleared before the base destructor deletes the view and its chart, so no later call
        // reaches a dead series.
        shown = Window{};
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
    // Stored points go even when no window is open; an open chart is emptied below but keeps its
    // series objects.
    figures = Figures{};
    figures.lineBps = lineBps;
    if (shown.widget == nullptr) return;
    for (int d = 0; d < 2; ++d) {
        shown.records[d]->clear();
        shown.samples[d]->clear();
    }
    FitAxes(shown.time, shown.rate);
    FillLine(shown.line, shown.time);
}

void ChartAddRecord(int direction, uint32_t atMs, uint32_t bps) {
    if (direction < 0 || direction > 1) return;
    // Kept even with no window, so a chart opened later shows it.
    figures.records[direction].push_back(Point{atMs, bps});
    Show(direction, false, figures.records[direction].back());
}

void ChartAddSample(int direction, uint32_t atMs, uint32_t bps) {
    if (direction < 0 || direction > 1) return;
    figures.samples[direction].push_back(Point{atMs, bps});
    Show(direction, true, figures.samples[direction].back());
}

void ChartOpen(int x, int y, int width, int height) {
    // A second open only brings the window forward; the placement passed in is ignored.
    if (shown.widget != nullptr) {
        shown.widget->raise();
        shown.widget->activateWindow();
        return;
    }
    auto* w = new ChartWidget();
    shown.widget = w;
    w->resize(width > 0 ? width : DEFAULT_WIDTH, height > 0 ? height : DEFAULT_HEIGHT);
    // The position counts only with a positive width; otherwise the window system places the
    // window.
    if (width > 0) w->move(x, y);
    w->show();
    Remember();
}

// Closing leads to deletion through WA_DeleteOnClose, and the destructor then saves the placement
// and clears the shared record.
void ChartClose() {
    if (shown.widget != nullptr) shown.widget->close();
}

int ChartIsOpen() { return shown.widget != nullptr ? 1 : 0; }

int ChartPlacement(int* x, int* y, int* width, int* height) {
    if (shown.widget != nullptr) Remember();
    // Returns 0 and leaves the outputs untouched if no window was ever placed; otherwise all four
    // pointers must be valid.
    if (!placed) return 0;
    *x = placeX;
    *y = placeY;
    *width = placeWidth;
    *height = placeHeight;
    return 1;
}

int ChartSavePicture(const char* path, int width, int height) {
    if (path == nullptr || width <= 0 || height <= 0) return 0;
    // Built afresh from the figures, so a picture needs no open window and leaves an open one's
    // series alone.
    QChart* chart = BuildChart(nullptr);
    chart->resize(width, height);
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QGraphicsScene scene;
    // The scene takes ownership and deletes the chart on return.
    scene.addItem(chart);
    // Equal source and target rectangles draw the chart at one unit per pixel.
    scene.render(&painter, QRectF(0, 0, width, height), QRectF(0, 0, width, height));
    painter.end();
    // Only into a regular file, opened without blocking: a FIFO with no
    // reader would hold the program in open() for ever.
    int fd = OpenOutputFile(path, 0);
    if (fd < 0) return 0;
    QFile file;
    // From here the file closes the descriptor; if this open fails, it is closed by hand.
    if (!file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return 0;
    }
    bool saved = image.save(&file, "PNG");
    file.close();
    return saved ? 1 : 0;
}

// Counts what the open chart holds, not the stored figures; -1 means no window or a direction
// other than 0 or 1.
int ChartSeriesPoints(int direction, int live) {
    if (shown.widget == nullptr || direction < 0 || direction > 1) return -1;
    return live ? static_cast<int>(shown.samples[direction]->count())
                : static_cast<int>(shown.records[direction]->count());
}
