// A copy on an rfc2217:// port against the COM port server in a thread of
// the test (fake_com_port_server.h), started as a service or root often is,
// without XDG_RUNTIME_DIR: what it prints on standard error.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/network/fake_com_port_server.h"
#include "tests/support/test_support.h"

using fake_com_port::Server;

namespace {

// Starts a copy with XDG_RUNTIME_DIR unset and TMPDIR at dir (the child takes
// the environment as it is at the fork).
Copy StartCopyWithoutRuntimeDir(const std::string& dir, const std::vector<std::string>& args, const std::string& name) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = runtime != nullptr ? runtime : "";
    const char* tmp = std::getenv("TMPDIR");
    const std::string savedTmp = tmp != nullptr ? tmp : "";
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.c_str(), 1);
    Copy copy = StartCopy(dir, args, name);
    if (runtime != nullptr) setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (tmp != nullptr) {
        setenv("TMPDIR", savedTmp.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    return copy;
}

// A slave on the server's port, started without XDG_RUNTIME_DIR, until it
// ends at its idle time of 1 s: its standard error, and its status in *status.
std::string RunSlaveUntilIdle(const std::string& dir, int* status) {
    Server server;
    WriteFileText(dir + "/KOVLAN.INI", "[Ports]\nCOM1=" + server.Address() + "\n");
    Copy copy = StartCopyWithoutRuntimeDir(
        dir, {"--slave", "--port", "COM1", "--baud", "115200", "--mode", "0", "--idle-timeout", "1"}, "copy");
    *status = WaitCopyExit(copy, 15000);
    CloseCopy(copy);
    return ReadFileText(copy.errPath);
}

}  // namespace

// A run on an rfc2217:// port, started without XDG_RUNTIME_DIR (as a service
// or root often is), prints nothing on standard error but the program's own
// lines: no word from Qt of a notifier left on the closed socket, nor of the
// missing runtime directory, which the program made private under TMPDIR.
TEST(NetworkPortQuiet, AnRfc2217RunPrintsOnlyTheProgramsOwnLines) {
    const std::string dir = TestDir() + "/work";
    int status = -1;
    const std::string err = RunSlaveUntilIdle(dir, &status);
    EXPECT_EQ(status, 3) << err << ReadFileText(dir + "/KOV_COM1.LOG");
    EXPECT_EQ(CountOf(err, "QSocketNotifier"), 0) << err;
    EXPECT_EQ(CountOf(err, "XDG_RUNTIME_DIR"), 0) << err;
    for (const std::string& line : Lines(err)) EXPECT_EQ(line.rfind("kovlan", 0), 0u) << err;
    struct stat st {};
    const std::string runtime = dir + "/kovlan-runtime-" + std::to_string(getuid());
    ASSERT_EQ(lstat(runtime.c_str(), &st), 0) << runtime;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A runtime directory of that name that others may enter is not taken (nor
// opened up further): Qt is left to its own default and says so.
TEST(NetworkPortQuiet, AnOpenRuntimeDirectoryIsNotUsed) {
    const std::string dir = TestDir() + "/work";
    const std::string runtime = dir + "/kovlan-runtime-" + std::to_string(getuid());
    ASSERT_EQ(mkdir(runtime.c_str(), 0755), 0);
    chmod(runtime.c_str(), 0755);
    int status = -1;
    const std::string err = RunSlaveUntilIdle(dir, &status);
    EXPECT_EQ(status, 3) << err;
    EXPECT_EQ(CountOf(err, "kovlan-runtime-"), 0) << err;
    struct stat st {};
    ASSERT_EQ(lstat(runtime.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}
