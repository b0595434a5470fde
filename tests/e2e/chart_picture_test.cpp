// The throughput pictures that --chart writes at both ends of an unattended
// pair: both at the same size, and both with the same axes, since both ends
// fit them to the figures they share. A file of the master's list that is
// missing fails at the master alone and changes neither end's axes.
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/test_support.h"

namespace {

const std::string BAUD = "230400";

// The picture without its title, which names each end's own port and
// failures, and without the inside of its plot, where each end draws its
// own direction's files: what is left is the axes' labels and titles and
// the legend (of an 800 x 500 picture).
QImage AxesOf(const QImage& picture) {
    QImage axes = picture.copy();
    for (int y = 0; y < axes.height(); ++y)
        for (int x = 0; x < axes.width(); ++x)
            if (y < 45 || (x > 80 && y < 393)) axes.setPixel(x, y, 0xffffffff);
    return axes;
}

class ChartPictures : public testing::TestWithParam<bool> {};

TEST_P(ChartPictures, BothEndsWriteThePictureAtOneSizeWithTheSameAxes) {
    const bool twoWay = GetParam();
    const std::string dir = TestDir() + "/work";
    WriteRandomFile(dir + "/M1.DAT", 6000, 1);
    WriteRandomFile(dir + "/M2.DAT", 13000, 2);
    WriteRandomFile(dir + "/S1.DAT", 9000, 3);
    WriteFileText(dir + "/master.txt", "M1.DAT\nGONE.DAT\nM2.DAT\n");
    WriteFileText(dir + "/slave.txt", "S1.DAT\n");
    WritePairSettings(dir, "Baud=9600\nConnectmode=0\n");
    LinkSim link = StartLinkSim(dir, {"--baud", BAUD});
    ASSERT_GT(link.pid, 0) << "kovlan-linksim did not start";
    const std::string direction = twoWay ? "--two-way" : "--one-way";
    Copy slave = StartCopy(dir,
                           {"--slave", "--port", "COM1", "--baud", BAUD, "--mode", "0", "--idle-timeout", "30",
                            "--results", "slave.jsonl", "--chart", "slave.png"},
                           "slave");
    bool slaveOpened = WaitCopyHoldsPort(slave, link.a, true, 10000);
    // The slave's test runs a while before the master's begins: each end's
    // clock of the test reads differently.
    SleepMs(1500);
    Copy master = StartCopy(dir,
                            {"--master", "--port", link.b, "--baud", BAUD, "--mode", "0", direction, "--passes", "1",
                             "--list", "master.txt", "--results", "master.jsonl", "--chart", "master.png"},
                            "master");
    int masterStatus = WaitCopyExit(master, 60000);
    int slaveStatus = WaitCopyExit(slave, 20000);
    const std::string run = DumpRun(dir) + "--- master.out\n" + ReadFileText(master.outPath) + "--- master.err\n" +
                            ReadFileText(master.errPath) + "--- slave.out\n" + ReadFileText(slave.outPath) +
                            "--- slave.err\n" + ReadFileText(slave.errPath);
    for (Copy* c : {&master, &slave})
        if (c->pid > 0) CloseCopy(*c);
    StopLinkSim(link);
    ASSERT_TRUE(slaveOpened) << run;
    EXPECT_EQ(masterStatus, 1) << run;  // the missing file
    EXPECT_EQ(slaveStatus, 0) << run;

    QImage m(QString::fromStdString(dir + "/master.png"));
    QImage s(QString::fromStdString(dir + "/slave.png"));
    ASSERT_FALSE(m.isNull()) << run;
    ASSERT_FALSE(s.isNull()) << run;
    EXPECT_EQ(m.size(), QSize(800, 500));
    EXPECT_EQ(s.size(), m.size());
    QImage mAxes = AxesOf(m.convertToFormat(QImage::Format_ARGB32));
    QImage sAxes = AxesOf(s.convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(mAxes == sAxes) << "the axes of the two pictures differ\n" << run;
}

INSTANTIATE_TEST_SUITE_P(Directions, ChartPictures, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TwoWay" : "OneWay");
                         });

}  // namespace
