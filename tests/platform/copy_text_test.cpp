// The bounded copy with no buffer to fill.
#include "platform/base/copy_text.h"

#include <gtest/gtest.h>

namespace {

TEST(CopyTextInto, NoBufferOrNoRoomCopiesNothing) {
    CopyText(nullptr, "not a network address", 0);
    CopyText(nullptr, "not a network address", 32);
    char reason[4] = {'x', 'y', 'z', '\0'};
    // With a size of zero not even the terminator may be written, so the old text survives.
    CopyText(reason, "no :PORT after the host", 0);
    EXPECT_STREQ(reason, "xyz");
    // Three characters and the terminator fill the four bytes.
    CopyText(reason, "no :PORT after the host", sizeof reason);
    EXPECT_STREQ(reason, "no ");
}

}  // namespace
