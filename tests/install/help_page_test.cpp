// The help page is found from the program's own directory: beside it in the
// build tree, or in the shared data of an installed program; never through
// where the sources were.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/ui/programs.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

// Makes the directories of path and writes a small page there.
void PutPage(const std::string& path) {
    fs::create_directories(fs::path(path).parent_path());
    WriteFileText(path, "<html></html>\n");
}

std::string Resolve(const std::string& programDir) {
    return PlatformHelpPageFor(QString::fromStdString(programDir)).toStdString();
}

struct Layout {
    const char* name;
    const char* programDir;  // under the scratch root
    const char* pages[2];    // pages made under the scratch root (nullptr: none)
    const char* expected;    // the page found, under the scratch root ("" none)
};

const Layout kLayouts[] = {
    {"build tree", "build", {"build/resources/help/index.html", nullptr}, "build/resources/help/index.html"},
    {"installed", "usr/bin", {"usr/share/kovlan/help/index.html", nullptr}, "usr/share/kovlan/help/index.html"},
    {"installed elsewhere",
     "opt/k/bin",
     {"opt/k/share/kovlan/help/index.html", nullptr},
     "opt/k/share/kovlan/help/index.html"},
    {"build tree before installed",
     "usr/bin",
     {"usr/bin/resources/help/index.html", "usr/share/kovlan/help/index.html"},
     "usr/bin/resources/help/index.html"},
    {"old place beside the program is not used", "build", {"build/help/index.html", nullptr}, ""},
    {"documentation folder is not used", "usr/bin", {"usr/share/doc/kovlan/index.html", nullptr}, ""},
    {"nothing", "usr/bin", {nullptr, nullptr}, ""},
};

}  // namespace

TEST(HelpPage, IsFoundRelativeToTheProgramsDirectory) {
    for (const Layout& layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        const std::string root = TestDir() + "/work/" + layout.name;
        fs::create_directories(root + "/" + layout.programDir);
        for (const char* page : layout.pages)
            if (page != nullptr) PutPage(root + "/" + page);
        const std::string expected = *layout.expected ? fs::canonical(root + "/" + layout.expected).string() : "";
        EXPECT_EQ(Resolve(root + "/" + layout.programDir), expected);
    }
}

TEST(HelpPage, ADirectoryNamedLikeThePageIsNotThePage) {
    const std::string root = TestDir() + "/work";
    fs::create_directories(root + "/usr/bin");
    fs::create_directories(root + "/usr/share/kovlan/help/index.html");
    EXPECT_EQ(Resolve(root + "/usr/bin"), "");
}

TEST(HelpPage, AnEmptyProgramDirectoryFindsNothing) { EXPECT_EQ(Resolve(""), ""); }

// The page reached through a symbolic link is given by its real path, which
// is what the browser is handed.
TEST(HelpPage, IsGivenByItsCanonicalPath) {
    const std::string root = TestDir() + "/work";
    PutPage(root + "/real/share/kovlan/help/index.html");
    fs::create_directories(root + "/real/bin");
    fs::create_directory_symlink(root + "/real", root + "/link");
    EXPECT_EQ(Resolve(root + "/link/bin"), fs::canonical(root + "/real/share/kovlan/help/index.html").string());
}

// The build tree holds the page where build/kovlan looks for it, and it is
// the page of the sources.
TEST(HelpPage, TheBuildTreeHoldsThePageOfTheSources) {
    const std::string page = Resolve(KOVLAN_BUILD_DIR);
    ASSERT_NE(page, "");
    EXPECT_EQ(ReadFileText(page), ReadFileText(KOVLAN_SOURCE_DIR "/resources/help/index.html"));
}

TEST(HelpPage, NamesEveryOptionTheUsageLists) {
    std::string usage;
    if (FILE* p = popen("QT_QPA_PLATFORM=offscreen " KOVLAN_BUILD_DIR "/kovlan --help 2>&1", "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr) usage += buf;
        pclose(p);
    }
    const std::string page = ReadFileText(KOVLAN_SOURCE_DIR "/resources/help/index.html");
    int options = 0;
    for (std::size_t at = usage.find("--"); at != std::string::npos; at = usage.find("--", at + 2)) {
        std::size_t end = at + 2;
        while (end < usage.size() && (std::islower(static_cast<unsigned char>(usage[end])) || usage[end] == '-')) ++end;
        const std::string option = usage.substr(at, end - at);
        if (option.size() < 3) continue;
        ++options;
        EXPECT_NE(page.find(option), std::string::npos) << option << " is not in the help page";
    }
    EXPECT_GT(options, 0) << usage;
}
