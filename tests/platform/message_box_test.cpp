// A message box that is open when a close request (SIGTERM) arrives: the box
// closes as cancelled, and the request then reaches the main window. The box
// is really shown here (the offscreen shortcut is turned off), so its modal
// loop runs as it does on a display.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <csignal>

#include "app/shell.h"
#include "app/test_state.h"
#include "platform/ui/dialog.h"

void PlatformInstallSignalHandlers();  // platform/ui/process.cpp

namespace {

struct BoxCase {
    const char* name;
    UINT type;
    int cancelled;  // the answer of the closed box
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class BoxAndCloseRequest : public testing::TestWithParam<BoxCase> {
protected:
    void SetUp() override {
        // Each case closes the main window; the next makes a new one (the
        // class stays registered from the first).
        TestFlags = TestFlagsRecord{};
        instanceHandle = reinterpret_cast<Instance*>(1);
        firstCopy = 1;
        RegisterMainClass();
        ASSERT_EQ(AppInit(SW_SHOWNORMAL, ""), 1);
        PlatformInstallSignalHandlers();
        PlatformShowBoxesWithoutDisplay(1);
    }
    void TearDown() override { PlatformShowBoxesWithoutDisplay(0); }
};

}  // namespace

TEST_P(BoxAndCloseRequest, ClosesTheBoxAsCancelledThenTheMainWindow) {
    const BoxCase& c = GetParam();
    bool boxWasOpen = false;
    bool forced = false;
    // While the box runs its loop, a SIGTERM arrives. Should the box ignore
    // it, it is closed by force after a few seconds, so the test cannot hang.
    QTimer::singleShot(300, [&boxWasOpen]() {
        boxWasOpen = QApplication::activeModalWidget() != nullptr;
        raise(SIGTERM);
    });
    QTimer::singleShot(5000, [&forced]() {
        if (QWidget* box = QApplication::activeModalWidget()) {
            forced = true;
            box->close();
        }
    });
    int answer = MessageBox(nullptr, "Serial port missing or device error.", "KOVCOM", MB_ICONSTOP | c.type);
    EXPECT_TRUE(boxWasOpen);
    EXPECT_FALSE(forced) << "the close request did not close the box";
    EXPECT_EQ(answer, c.cancelled);

    // The request is not used up by the box: the main window closes next.
    ASSERT_TRUE(IsWindow(mainWindow));
    EXPECT_EQ(TestFlags.quitRequested, 0);
    for (int i = 0; i < 20 && TestFlags.quitRequested == 0; ++i) PumpEvents();
    EXPECT_EQ(TestFlags.quitRequested, 1);
    EXPECT_FALSE(IsWindow(mainWindow));
}

INSTANTIATE_TEST_SUITE_P(Buttons, BoxAndCloseRequest,
                         testing::Values(BoxCase{"Ok", MB_OK, IDOK}, BoxCase{"OkCancel", MB_OKCANCEL, IDCANCEL},
                                         BoxCase{"YesNo", MB_YESNO, 7}),
                         [](const testing::TestParamInfo<BoxCase>& info) { return info.param.name; });
