// The hand-written man pages parse without a warning, carry the version, and
// document every option of kovlan-linksim and every settings key with its
// default.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kovlan_version.h"
#include "tests/install/install_support.h"
#include "tests/support/test_support.h"

namespace {

const char* const kPages[] = {"kovlan", "kovlan-linksim"};

// The expectations do not stop the caller, which gets whatever text was rendered. Each test that
// uses this also fails when its page gives a warning.
std::string Rendered(const std::string& name) {
    std::string text;
    std::string warnings;
    const std::string page = KOVLAN_BUILD_DIR "/man/" + name + ".1";
    EXPECT_EQ(RenderManPage(page, &text, &warnings), 0) << page;
    EXPECT_EQ(warnings, "") << page;
    return text;
}

bool Has(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

}  // namespace

TEST(ManPages, RenderWithoutWarningsWithTheirSectionsAndVersion) {
    ASSERT_NE(OnPath("man"), "") << "man is missing (scripts/install-deps)";
    for (const char* name : kPages) {
        SCOPED_TRACE(name);
        const std::string text = Rendered(name);
        // The line ends on both sides make the heading stand alone at the left margin; the same
        // words within a sentence do not count.
        for (const char* section :
             {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
            EXPECT_TRUE(Has(text, std::string("\n") + section + "\n")) << section;
        EXPECT_TRUE(Has(text, "Kovlan " KOVLAN_VERSION)) << "the footer names the version";
    }
}

// Groff's own checks: a page with a broken macro or escape makes man warn.
TEST(ManPages, ABrokenPageIsReported) {
    const std::string page = TestDir() + "/work/broken.1";
    WriteFileText(page, ".TH BROKEN 1\n.SH NAME\nbroken \\- a page\n.SH DESCRIPTION\n\\f[Q]oops\\fP\n.BOGUS\n");
    std::string text;
    std::string warnings;
    // The exit code is left aside, as only the warnings matter here. This shows that the
    // empty-warnings check in Rendered is able to fail.
    RenderManPage(page, &text, &warnings);
    EXPECT_NE(warnings, "");
}

TEST(ManPages, LinksimPageDocumentsEveryOptionOfItsHelp) {
    std::string help;
    ASSERT_EQ(RunProgram({KOVLAN_BUILD_DIR "/kovlan-linksim", "--help"}, &help, nullptr, 5000), 0);
    const std::vector<std::string> options = LongOptions(help);
    // Without a lower bound, a help text with no recognizable options would let the loop below
    // pass without checking anything.
    ASSERT_GE(options.size(), 10u) << help;
    const std::string text = Rendered("kovlan-linksim");
    for (const std::string& option : options) EXPECT_TRUE(MentionsOption(text, option)) << option;
}

// Every key the program saves, with the default it saves, is in the page as
// KEY=DEFAULT, and so is every section.
TEST(ManPages, KovlanPageDocumentsEverySettingWithItsDefault) {
    const std::string text = Rendered("kovlan");
    std::istringstream shared(DEFAULT_SHARED_SECTIONS);
    std::string line;
    int keys = 0;
    while (std::getline(shared, line)) {
        if (line.empty()) continue;
        // The whole line must appear unbroken, so a setting that is wrapped in the 80-column page
        // is not found.
        EXPECT_TRUE(Has(text, line)) << line;
        // Adds 1 for a key and 0 for a section heading. Reading line[0] relies on empty lines
        // having been skipped above.
        keys += line[0] != '[';
    }
    EXPECT_GE(keys, 17);
    // These pieces are spelled out here instead of being taken from DEFAULT_SHARED_SECTIONS, so a
    // change to one of them in the page has to be made here as well.
    for (const char* line : {"[FirstCopy]", "[SecondCopy]", "[Ports]", "Port=1", "LogComment=Throughput Test",
                             "FileList=KOVLAN.TXT", "Show=1", "X, Y, Width, Height (32768)", "COM1 to COM4"})
        EXPECT_TRUE(Has(text, line)) << line;
}

TEST(ManPages, KovlanPageNamesTheConnectModesFilesAndListCommands) {
    const std::string text = Rendered("kovlan");
    for (const char* piece : {"CONNECT MODES", "FILES", "KOVLAN.INI", "KOVLAN.TXT", "KOV_COMn.LOG", "KOV_COMn.TXT",
                              "@ATSetup=", "@ATDial=", "@ATAnswer=", "@ATHangup=", "@B=", "@L=", "kovlan-linksim"})
        EXPECT_TRUE(Has(text, piece)) << piece;
}
