// The Debian package: built by CPack from this build tree, clean for lintian,
// with a valid desktop entry and AppStream metadata, and, unpacked with
// dpkg -x into a scratch root, holding programs that run and find their help.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>

#include "kovlan_version.h"
#include "platform/ui/programs.h"
#include "tests/install/install_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// What the package must hold, under its root.
const char* const kContents[] = {
    "usr/bin/kovlan",
    "usr/bin/kovlan-linksim",
    "usr/share/kovlan/help/index.html",
    "usr/share/applications/kovlan.desktop",
    "usr/share/metainfo/org.kovlan.Kovlan.metainfo.xml",
    "usr/share/icons/hicolor/scalable/apps/kovlan.svg",
    "usr/share/icons/hicolor/48x48/apps/kovlan.png",
    "usr/share/icons/hicolor/128x128/apps/kovlan.png",
    "usr/share/icons/hicolor/256x256/apps/kovlan.png",
    "usr/share/man/man1/kovlan.1.gz",
    "usr/share/man/man1/kovlan-linksim.1.gz",
    "usr/share/doc/kovlan/copyright",
    "usr/share/doc/kovlan/changelog.gz",
};

// Each test of this fixture gets its own run of SetUp, and so a fresh CPack build. Tests that need
// the installed files call Unpacked themselves.
class Package : public testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the bodies can rely on every tool
    // being present and on deb_ naming a readable package.
    void SetUp() override {
        for (const char* tool :
             {"dpkg", "dpkg-deb", "dpkg-shlibdeps", "lintian", "desktop-file-validate", "appstreamcli", "man"})
            ASSERT_NE(OnPath(tool), "") << tool << " is missing (scripts/install-deps)";
        std::string why;
        deb_ = BuildPackage(TestDir() + "/package", &why);
        ASSERT_NE(deb_, "") << why;
    }

    // The package unpacked under TestDir()/root.
    std::string Unpacked() {
        // A failed unpacking is recorded but the path is still returned; callers then go on with a
        // root that may be incomplete.
        const std::string root = TestDir() + "/root";
        EXPECT_TRUE(UnpackPackage(deb_, root));
        return root;
    }

    // Path of the built package, set by SetUp and only read afterwards.
    std::string deb_;
};

// A final line end adds no empty line: "a\n" gives one line, and an empty text gives none. The
// batch test's count of summary lines depends on this.
std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

}  // namespace

TEST_F(Package, CarriesTheVersionAndTheLibrariesItLinksAsDependencies) {
    EXPECT_EQ(PackageField(deb_, "Package"), "kovlan");
    EXPECT_EQ(PackageField(deb_, "Version"), KOVLAN_VERSION);
    const std::string depends = PackageField(deb_, "Depends");
    // The " (" after each name asks for a dependency with a version bound, and keeps a longer
    // package name with the same start from matching.
    for (const char* library : {"libc6 (", "libstdc++6 (", "libqt6core6 (", "libqt6gui6 (", "libqt6widgets6 ("})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
}

// Lintian's errors fail the test; its warnings are printed for the record.
TEST_F(Package, HasNoLintianErrors) {
    std::string out;
    std::string err;
    // A limit of 0 lifts lintian's cap on how often it shows the same tag, so no error line is
    // held back.
    int code = RunProgram({OnPath("lintian"), "--tag-display-limit", "0", deb_}, &out, &err, 120000);
    std::string errors;
    for (const std::string& line : LinesOf(out)) {
        if (line.rfind("E: ", 0) == 0) errors += line + "\n";
        if (line.rfind("W: ", 0) == 0) std::printf("lintian: %s\n", line.c_str());
    }
    EXPECT_EQ(errors, "");
    // The exit code also catches a lintian that failed without printing a line starting with "E:
    // ".
    EXPECT_EQ(code, 0) << out << err;
}

TEST_F(Package, UnpackedHoldsEverythingAndItsEntriesValidate) {
    const std::string root = Unpacked();
    for (const char* path : kContents) EXPECT_TRUE(fs::is_regular_file(root + "/" + path)) << path;
    for (const char* program : {"usr/bin/kovlan", "usr/bin/kovlan-linksim"})
        EXPECT_EQ(access((root + "/" + program).c_str(), X_OK), 0) << program;

    // Both streams go to the same string, which must end up empty, so a remark that leaves the
    // exit code at 0 still fails the test.
    std::string out;
    EXPECT_EQ(RunProgram({OnPath("desktop-file-validate"), root + "/usr/share/applications/kovlan.desktop"}, &out, &out,
                         30000),
              0)
        << out;
    EXPECT_EQ(out, "");
    out.clear();
    // --no-net keeps the validator from checking web addresses, so the result does not depend on a
    // connection.
    EXPECT_EQ(RunProgram({OnPath("appstreamcli"), "validate", "--no-net",
                          root + "/usr/share/metainfo/org.kovlan.Kovlan.metainfo.xml"},
                         &out, &out, 30000),
              0)
        << out;
    const std::string metainfo = ReadFileText(root + "/usr/share/metainfo/org.kovlan.Kovlan.metainfo.xml");
    // The closing quote is part of the search, so version 1.2 would not be satisfied by an entry
    // for 1.20.
    EXPECT_NE(metainfo.find("<release version=\"" KOVLAN_VERSION "\""), std::string::npos);

    for (const char* page : {"kovlan", "kovlan-linksim"}) {
        std::string text;
        std::string warnings;
        EXPECT_EQ(RenderManPage(root + "/usr/share/man/man1/" + page + ".1.gz", &text, &warnings), 0) << page;
        EXPECT_EQ(warnings, "") << page;
        EXPECT_NE(text.find("SYNOPSIS"), std::string::npos) << page;
    }

    // Each size gives both the directory and the expected picture: 48 leads to hicolor/48x48,
    // whose header must say 48 by 48.
    for (unsigned size : {48u, 128u, 256u}) {
        const std::string icon = root + "/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                                 std::to_string(size) + "/apps/kovlan.png";
        unsigned width = 0;
        unsigned height = 0;
        ASSERT_TRUE(PngSize(icon, &width, &height)) << icon;
        EXPECT_EQ(width, size);
        EXPECT_EQ(height, size);
    }
}

// The help page that the unpacked program resolves from its own directory is
// the one the package carries, and it is the page of the sources.
TEST_F(Package, UnpackedProgramResolvesItsOwnHelpPage) {
    const std::string root = Unpacked();
    // The lookup runs inside the test process with the unpacked bin directory passed in; the
    // unpacked program itself is not started here.
    const std::string page = PlatformHelpPageFor(QString::fromStdString(root + "/usr/bin")).toStdString();
    ASSERT_NE(page, "");
    // The lookup gives a canonical path, so the expected one is made canonical too; otherwise a
    // symbolic link above the scratch directory would make them differ.
    EXPECT_EQ(page, fs::canonical(root + "/usr/share/kovlan/help/index.html").string());
    EXPECT_EQ(ReadFileText(page), ReadFileText(KOVLAN_SOURCE_DIR "/resources/help/index.html"));
}

// The unpacked programs run from the scratch root: the virtual link explains
// itself, and the program starts offscreen, and on SIGTERM closes and saves
// its settings as usual.
TEST_F(Package, UnpackedProgramsRun) {
    const std::string root = Unpacked();
    std::string help;
    EXPECT_EQ(RunProgram({root + "/usr/bin/kovlan-linksim", "--help"}, &help, nullptr, 5000), 0);
    EXPECT_NE(help.find("usage: kovlan-linksim"), std::string::npos) << help;

    const std::string work = TestDir() + "/work";
    pid_t pid = StartProgram({root + "/usr/bin/kovlan"}, work, TestDir() + "/kovlan.out", TestDir() + "/kovlan.err");
    ASSERT_GT(pid, 0);
    bool started = false;
    // Looks for the lock file every 20 ms, at most 500 times, which is about 10 seconds. Its
    // appearance in the working directory is taken as the sign of a start.
    for (int waited = 0; waited < 10000 && !started; waited += 20) {
        started = access((work + "/KOVLAN.LCK").c_str(), F_OK) == 0;
        if (!started) usleep(20000);
    }
    EXPECT_TRUE(started);
    // The lock file does not prove that start-up is complete, so the program gets another 300 ms
    // before the signal.
    usleep(300000);
    kill(pid, SIGTERM);
    EXPECT_EQ(WaitProgram(pid, 10000), 0) << ReadFileText(TestDir() + "/kovlan.err");
    // Only the beginning of the file is compared: the shared sections must come first with their
    // defaults, and whatever follows them is left open.
    EXPECT_EQ(ReadFileText(work + "/KOVLAN.INI").rfind(DEFAULT_SHARED_SECTIONS, 0), 0u)
        << ReadFileText(work + "/KOVLAN.INI");
}

// ---------------------------------------------------------------- batch runs
// These drive the unpacked program through its batch command line (--version,
// --help, --master and --slave with their options).

TEST_F(Package, UnpackedProgramPrintsItsVersionAndHelp) {
    const std::string root = Unpacked();
    const std::string work = TestDir() + "/work";
    std::string out;
    std::string err;
    EXPECT_EQ(RunProgram({root + "/usr/bin/kovlan", "--version"}, &out, &err, 10000, {}, work), 0) << err;
    EXPECT_EQ(out, "kovlan " KOVLAN_VERSION "\n");

    out.clear();
    EXPECT_EQ(RunProgram({root + "/usr/bin/kovlan", "--help"}, &out, &err, 10000, {}, work), 0) << err;
    // Taken from the program's real output, so an option added to --help without a man page entry
    // fails below. The fixed list that follows keeps an empty result from passing.
    const std::vector<std::string> options = LongOptions(out);
    for (const char* option : {"--help", "--version", "--master", "--slave", "--port", "--baud", "--list", "--results"})
        EXPECT_TRUE(MentionsOption(out, option)) << option << " in\n" << out;
    // Every option the program names is in its man page.
    std::string page;
    std::string warnings;
    ASSERT_EQ(RenderManPage(root + "/usr/share/man/man1/kovlan.1.gz", &page, &warnings), 0);
    for (const std::string& option : options) EXPECT_TRUE(MentionsOption(page, option)) << option;
    // Both runs had work as their directory, so a settings file saved by either would show up
    // here.
    EXPECT_FALSE(fs::exists(work + "/KOVLAN.INI")) << "neither reads nor writes a file";
}

// A slave and a master of the unpacked program, in batch over the unpacked
// virtual link, end by themselves with status 0 and report every file.
TEST_F(Package, UnpackedProgramsRunABatchTestOverTheUnpackedLink) {
    const std::string root = Unpacked();
    const std::string a = TestDir() + "/link-a";
    const std::string b = TestDir() + "/link-b";
    const std::string baud = "230400";
    // The link has to run before either program, since its two ends, a and b, are the ports they
    // open. All three processes get the same baud rate.
    pid_t link = StartProgram({root + "/usr/bin/kovlan-linksim", "--a", a, "--b", b, "--baud", baud}, "",
                              TestDir() + "/link.out", TestDir() + "/link.err");
    ASSERT_GT(link, 0);
    bool ready = false;
    for (int waited = 0; waited < 5000 && !ready; waited += 20) {
        // The output file is read again in each round until the ready line is there, for about 5
        // seconds at most.
        ready = ReadFileText(TestDir() + "/link.out").find("linksim: ready") != std::string::npos;
        if (!ready) usleep(20000);
    }
    ASSERT_TRUE(ready) << ReadFileText(TestDir() + "/link.err");

    const std::string slaveDir = TestDir() + "/slave";
    const std::string masterDir = TestDir() + "/master";
    // Both sides get the same files and the same list, so either directory can serve either role.
    // At ten bits a byte, 230400 baud carries 23040 bytes a second, so the 25000 bytes would need
    // little more than a second.
    for (const std::string& dir : {slaveDir, masterDir}) {
        fs::create_directories(dir);
        WriteFileText(dir + "/ONE.BIN", std::string(20000, 'k'));
        WriteFileText(dir + "/TWO.BIN", std::string(5000, 'v'));
        WriteFileText(dir + "/LIST.TXT", "ONE.BIN\nTWO.BIN\n");
    }
    // LIST.TXT and results.jsonl are relative names: each program starts in its own directory,
    // which keeps the two result files apart.
    auto batch = [&](const char* role, const std::string& dir, const std::string& port) {
        return StartProgram({root + "/usr/bin/kovlan", role, "--port", port, "--baud", baud, "--mode", "0", "--list",
                             "LIST.TXT", "--results", "results.jsonl", "--idle-timeout", "10", "--timeout", "60"},
                            dir, dir + "/out.txt", dir + "/err.txt");
    };
    pid_t slave = batch("--slave", slaveDir, a);
    // The slave gets half a second to open its port before the master starts.
    usleep(500000);
    pid_t master = batch("--master", masterDir, b);
    // The 70 seconds are longer than the program's own --timeout of 60, so a stuck run can end by
    // itself and leave its message in err.txt before the wait gives up.
    EXPECT_EQ(WaitProgram(master, 70000), 0) << ReadFileText(masterDir + "/err.txt");
    EXPECT_EQ(WaitProgram(slave, 30000), 0) << ReadFileText(slaveDir + "/err.txt");
    // The link is stopped only after both programs have been waited for, as ending it earlier
    // would cut their connection.
    kill(link, SIGTERM);
    WaitProgram(link, 5000);

    const std::vector<std::string> summary = LinesOf(ReadFileText(masterDir + "/out.txt"));
    ASSERT_EQ(summary.size(), 1u) << ReadFileText(masterDir + "/out.txt");
    EXPECT_EQ(summary[0].rfind("kovlan: master", 0), 0u) << summary[0];
    EXPECT_NE(summary[0].find("status 0"), std::string::npos) << summary[0];
    auto count = [](const std::string& text, const std::string& piece) {
        int n = 0;
        for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
        return n;
    };
    // The quotes belong to the search, so only the complete JSON string counts. Two files in the
    // list make two such entries on each side.
    EXPECT_EQ(count(ReadFileText(masterDir + "/results.jsonl"), "\"Sent\""), 2);
    EXPECT_EQ(count(ReadFileText(slaveDir + "/results.jsonl"), "\"Received\""), 2);
}
