// The communications driver tells the idle wait of a descriptor it is about
// to close through the function the window system names, so the driver
// needs nothing of the window system.
#include <gtest/gtest.h>

#include <vector>

#include "platform/comm/idle_hooks.h"

namespace {

std::vector<int> forgotten;

void Record(int fd) { forgotten.push_back(fd); }

}  // namespace

TEST(IdleForget, TheDriverTellsTheFunctionTheWindowSystemNamed) {
    forgotten.clear();
    SetIdleWaitForgetter(nullptr);
    IdleWaitForget(5);  // nothing named yet: nothing to tell
    EXPECT_TRUE(forgotten.empty());
    SetIdleWaitForgetter(Record);
    IdleWaitForget(7);
    IdleWaitForget(9);
    EXPECT_EQ(forgotten, (std::vector<int>{7, 9}));
    SetIdleWaitForgetter(nullptr);
}
