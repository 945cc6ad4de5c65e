// The built program with standard input and output on pipes: the bytes it
// writes, the viewer it finds and the argument that viewer receives.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "golden.h"
#include "harness.h"

namespace {

using e2e::Options;
using e2e::Result;

// A collection directory whose viewer prints "<argument>" on the menu's own
// standard output and records "$#|$1" in a file beside it. The markers show
// where in the output each launch happened, and so that held output was
// written out before it.
struct Collection {
    e2e::TempDir dir;
    std::string record_path = dir / "record";

    explicit Collection(const std::string& then = "") {
        e2e::write_viewer(dir.path, e2e::recording_viewer(record_path, "printf '<%s>' \"$1\"\n" + then));
    }
    std::string record() const { return e2e::read_file(record_path); }
    Options options() const {
        Options o;
        o.dir = dir.path;
        return o;
    }
    Result run(const std::string& input) const { return e2e::run_piped(options(), input); }
};

std::string marker(const std::string& argument) { return "<" + argument + ">"; }
std::string recorded(const std::string& argument) { return "1|" + argument + "\n"; }

const std::string title = "Y_ETC\\Y_TITLE.CNF";

TEST(Piped, OutputAndLaunchesComeOutByteForByteInOrder) {
    const Collection c;
    const Result r = c.run("3\n0\n30\n0\n0\n99\n");
    ASSERT_TRUE(r.exited_with(0)) << r.status;
    EXPECT_EQ(r.output, marker(title) + golden::page0 + marker("NIMB_F\\") + golden::page0 +
                            golden::page1 + marker("VELORA2.CNF") + golden::page1 +
                            golden::page2 + golden::page0);
    EXPECT_EQ(c.record(), recorded(title) + recorded("NIMB_F\\") + recorded("VELORA2.CNF"));
    EXPECT_EQ(r.errors, "");
}

}  // namespace
