// con_print and con_newlines: what reaches the caller, the local screen and
// the operator's bell, in remote and local calls.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "console/console.h"
#include "support/console_rig.h"

namespace {

using kvtest::ConsoleRig;

struct OutputCase {
    const char* name;
    std::function<void()> body;
    std::string to_caller;  // in a remote call; a local call sends nothing
    std::string echoed;     // the local side, as a headless host prints it
    uint64_t bells;         // rung on the local side
};

TEST(ConOutput, TextLineEndsAndTheBellOnBothSides) {
    const OutputCase cases[] = {
        {"text", [] { con_print("Hello\tthere"); }, "Hello\tthere", "Hello\tthere", 0},
        {"empty text", [] { con_print(""); }, "", "", 0},
        {"two line ends", [] { con_newlines(2, kNoBell); }, "\r\n\r\n", "\n\n", 0},
        {"line end and bell", [] { con_newlines(1, kWithBell); }, "\r\n\a", "\n", 1},
        {"bell alone", [] { con_newlines(0, kWithBell); }, "\a", "", 1},
        {"only 1 rings", [] { con_newlines(1, 2); }, "\r\n", "\n", 0},
        {"no line ends", [] { con_newlines(0, kNoBell); }, "", "", 0},
    };
    for (bool local : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (local ? " (local)" : " (remote)"));
            ConsoleRig rig(local);
            const uint64_t bells_before = pc::console().bells;
            ASSERT_TRUE(rig.run(c.body));
            EXPECT_EQ(rig.sent(), local ? std::string() : c.to_caller);
            EXPECT_EQ(rig.echoed, c.echoed);
            EXPECT_EQ(pc::console().bells - bells_before, c.bells);
        }
    }
}

TEST(ConOutput, LineEndsAreLfOnTheLocalScreen) {
    ConsoleRig rig;
    con_print("one");
    con_newlines(2, kNoBell);
    con_print("three");
    EXPECT_EQ(rig.row_text(1), "one");
    EXPECT_EQ(rig.row_text(2), "");
    EXPECT_EQ(rig.row_text(3), "three");
    EXPECT_EQ(rig.sent(), "one\r\n\r\nthree");
}

}  // namespace
