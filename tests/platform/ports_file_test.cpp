// The communications driver knows no settings file of its own: the program
// names it, and COM1..COM4 come from its [Ports] section only then.
#include <gtest/gtest.h>

#include <string>

#include "app/test_state.h"
#include "platform/comm/comm.h"
#include "tests/support/test_support.h"

namespace {

class PortsFileTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFileText("OTHER.INI", "[Ports]\nCOM2=/dev/ttyUSB7\n"); }
    void TearDown() override { ConnectProgramParts(); }

    static std::string PathOf(unsigned port) {
        char path[128];
        EXPECT_EQ(CommDevicePath(port, path, sizeof path), 1);
        return path;
    }
};

TEST_F(PortsFileTest, ThePortsComeFromTheFileTheProgramNames) {
    CommSetPortsFile("OTHER.INI");
    EXPECT_EQ(PathOf(2), "/dev/ttyUSB7");
    EXPECT_EQ(PathOf(3), "/dev/ttyS2");
}

TEST_F(PortsFileTest, WithoutAPortsFileEachPortIsItsDefault) {
    CommSetPortsFile(nullptr);
    EXPECT_EQ(PathOf(2), "/dev/ttyS1");
}

TEST_F(PortsFileTest, TheProgramNamesItsSettingsFile) {
    WriteFileText("KOVLAN.INI", "[Ports]\nCOM1=/dev/ttyACM3\n");
    ConnectProgramParts();
    EXPECT_EQ(PathOf(1), "/dev/ttyACM3");
}

}  // namespace
