// The working directory at start-up: a path that leaves room for every file
// the program keeps there is taken, a longer one is refused before anything
// is read or written, and one that cannot be read says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <unistd.h>

#include "app/shell.h"
#include "display/log_files.h"
#include "tests/support/app_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Makes and enters a directory whose full path has exactly length characters.
bool EnterDirectoryOfLength(size_t length) {
    std::string base = TestDir() + "/work/";
    if (length <= base.size()) return false;
    std::string dir = base + std::string(length - base.size(), 'd');
    std::filesystem::create_directories(dir);
    return chdir(dir.c_str()) == 0;
}

struct LengthCase {
    size_t length;
    bool accepted;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.length << " characters"; }

class WorkingDirectoryLength : public testing::TestWithParam<LengthCase> {};

}  // namespace

TEST_P(WorkingDirectoryLength, IsRefusedWhenTheLongestLogFileNameDoesNotFit) {
    ASSERT_TRUE(EnterDirectoryOfLength(GetParam().length));
    testing::internal::CaptureStderr();
    int started = StartProgram("");
    std::string boxes = testing::internal::GetCapturedStderr();
    if (!GetParam().accepted) {
        EXPECT_EQ(started, 0);
        EXPECT_EQ(boxes, "KOVCOM: The working directory's path is too long.\n");
        EXPECT_FALSE(std::filesystem::exists("KOVLAN.INI"));
        return;
    }
    ASSERT_EQ(started, 1) << boxes;
    EXPECT_EQ(boxes.find("KOVCOM"), std::string::npos) << boxes;
    // Every log file name fits, even for the widest port number.
    for (unsigned port : {1u, 65535u}) {
        std::string path = std::string(workDir) + "/KOV_COM" + std::to_string(port) + ".LOG";
        EXPECT_LT(path.size(), static_cast<size_t>(PATH_SIZE)) << path;
    }
    OpenLogFiles();
    LogLine("a line");
    CloseLogFiles();
    EXPECT_EQ(ReadFileText("KOV_COM1.LOG"), "a line\r\n");
}

// 110 characters, "/" and "KOV_COM65535.LOG" make 127, the most a path holds.
INSTANTIATE_TEST_SUITE_P(Lengths, WorkingDirectoryLength,
                         testing::Values(LengthCase{100, true}, LengthCase{110, true}, LengthCase{111, false},
                                         LengthCase{114, false}, LengthCase{116, false}, LengthCase{117, false},
                                         LengthCase{200, false}),
                         [](const testing::TestParamInfo<LengthCase>& info) {
                             return "Length" + std::to_string(info.param.length);
                         });

TEST(WorkingDirectory, ADeletedDirectorySaysItCannotBeRead) {
    const std::string dir = TestDir() + "/work/gone";
    std::filesystem::create_directories(dir);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::filesystem::remove(dir);
    testing::internal::CaptureStderr();
    EXPECT_EQ(StartProgram(""), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "KOVCOM: The working directory cannot be read: No such file or directory\n");
}
