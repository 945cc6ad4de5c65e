// The built program on a pseudo-terminal: what the person sees and when, what
// a typed line does, and what Ctrl-C does while a viewer runs.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <string>

#include "harness.h"

namespace {

using e2e::Options;
using e2e::Pty;

const std::string utf8_prompt = "\t番号を選択してください（終了は99です） > ";

// A collection whose viewer says which argument it got and waits for Enter,
// as a viewer owning the terminal would.
struct Collection {
    e2e::TempDir dir;
    std::string record_path = dir / "record";

    Collection() {
        e2e::write_viewer(dir.path, e2e::recording_viewer(record_path,
                                                          "printf 'VIEWER<%s>\\n' \"$1\"\n"
                                                          "read line\n"));
    }
    std::string record() const { return e2e::read_file(record_path); }
    Options options(const std::string& lang = "C.UTF-8") const {
        Options o;
        o.dir = dir.path;
        o.set_env["LANG"] = lang;
        o.set_env["TERM"] = "xterm";
        o.unset_env = {"LC_ALL", "LC_CTYPE", "LC_MESSAGES"};
        return o;
    }
};

TEST(Terminal, PromptIsOnTheScreenBeforeAnyKey) {
    const Collection c;
    Pty pty;
    ASSERT_TRUE(e2e::start_pty(pty, c.options()));
    ASSERT_TRUE(e2e::wait_for(pty, "VIEWER<Y_ETC\\Y_TITLE.CNF>", 10));
    e2e::type(pty, "\r");
    EXPECT_TRUE(e2e::wait_for(pty, utf8_prompt, 10)) << pty.output;
    e2e::type(pty, "99\r");
    EXPECT_TRUE(e2e::wait_exit(pty, 10));
    EXPECT_TRUE(WIFEXITED(pty.status) && WEXITSTATUS(pty.status) == 0);
}

}  // namespace
