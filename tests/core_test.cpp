// The selection loop and the number reader, run through the fake platform.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "selection.h"

namespace {

void run(const fake::Script& script) {
    fake::reset(script);
    kissmenu::run_menu(0, nullptr);
}

TEST(Loop, TitleRunsBeforeAnythingIsWritten) {
    run({"99\n"});
    ASSERT_FALSE(fake::launches().empty());
    EXPECT_EQ(fake::launches()[0].command_line, "KISS Y_ETC\\Y_TITLE.CNF");
    EXPECT_EQ(fake::launches()[0].written_before, 0u);
}

}  // namespace
