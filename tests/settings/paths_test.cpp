// A file's path as the program keeps it: a name with a separator as it is, a
// bare name in the working directory, refused when the path would not fit.
#include "settings/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/copy_text.h"

namespace {

struct PathCase {
    std::string dir;
    std::string name;
    bool taken;
    std::string path;  // dest afterwards
};

TEST(PathInWorkDir, BareNamesJoinTheWorkingDirectoryAndWhatDoesNotFitLeavesTheOldPath) {
    const std::string deep = "/" + std::string(100, 'd');  // 101 characters
    const PathCase cases[] = {
        {"/srv/test", "LIST.TXT", true, "/srv/test/LIST.TXT"},
        {"", "LIST.TXT", true, "/LIST.TXT"},  // the root is kept as the empty text
        {"/srv/test", "/other/LIST.TXT", true, "/other/LIST.TXT"},
        {"/srv/test", "lists/a.txt", true, "lists/a.txt"},                      // a relative path as typed
        {deep, std::string(25, 'n'), true, deep + "/" + std::string(25, 'n')},  // 127 characters
        {deep, std::string(26, 'n'), false, "/old/list.txt"},                   // 128: refused
        {deep, "/" + std::string(126, 'p'), true, "/" + std::string(126, 'p')},
        {deep, "/" + std::string(127, 'p'), false, "/old/list.txt"},
    };
    for (const PathCase& c : cases) {
        CopyText(workDir, c.dir.c_str(), sizeof workDir);
        char dest[PATH_SIZE] = "/old/list.txt";
        EXPECT_EQ(PathInWorkDir(dest, c.name.c_str()) != 0, c.taken) << c.dir << " " << c.name;
        EXPECT_EQ(std::string(dest), c.path) << c.dir << " " << c.name;
    }
    workDir[0] = '\0';
}

TEST(PathInWorkDir, ANameIsTakenInPlace) {
    CopyText(workDir, "/srv/test", sizeof workDir);
    char path[PATH_SIZE] = "LIST.TXT";
    EXPECT_EQ(PathInWorkDir(path, path), 1);
    EXPECT_STREQ(path, "/srv/test/LIST.TXT");
    EXPECT_EQ(PathInWorkDir(path, path), 1);
    EXPECT_STREQ(path, "/srv/test/LIST.TXT");
    std::string bare(120, 'b');
    CopyText(path, bare.c_str(), sizeof path);
    EXPECT_EQ(PathInWorkDir(path, path), 0);
    EXPECT_EQ(std::string(path), bare);
    workDir[0] = '\0';
}

}  // namespace
