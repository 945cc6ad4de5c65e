// The doll's script: its `;@` lines as read, and the play after presses,
// releases, set changes and waits on a clock the tests move by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kiss/fkiss.h"
#include "kiss_files.h"

namespace {

using namespace kiss_files;

// ---- The reader ---------------------------------------------------------

const char* trigger_name(kiss::Trigger t) {
    static const char* const names[] = {"initialize", "begin",  "end",      "never",    "version",  "set",
                                        "col",        "alarm",  "label",    "press",    "release",  "catch",
                                        "drop",       "fixcatch", "fixdrop", "unfix",   "in",       "out",
                                        "stillin",    "stillout", "collide", "apart",   "overflow", "keypress",
                                        "keyrelease"};
    return names[static_cast<int>(t)];
}

std::string args_text(const std::vector<kiss::Arg>& args) {
    std::string s = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const kiss::Arg& a = args[i];
        if (i) s += ",";
        switch (a.kind) {
            case kiss::Arg::Kind::number: s += std::to_string(a.number); break;
            case kiss::Arg::Kind::object: s += "#" + std::to_string(a.number); break;
            case kiss::Arg::Kind::cel: s += "\"" + a.text + "\"" + std::to_string(a.cels.size()); break;
            case kiss::Arg::Kind::text: s += "'" + a.text + "'"; break;
            case kiss::Arg::Kind::variable: s += a.text; break;
        }
    }
    return s + ")";
}

// The script as text: "press(#1): a(...) b(...) | alarm(2): ...", cel
// arguments followed by how many cel lines they name, an action's branch
// links as [next/end]; unsupported commands by name.
std::string describe(const kiss::Script& script) {
    std::string s;
    for (const auto& e : script.events) {
        if (!s.empty()) s += " | ";
        s += std::string(trigger_name(e.trigger)) + args_text(e.args) + ":";
        for (const auto& a : e.actions) {
            s += " " + std::to_string(static_cast<int>(a.command));
            if (a.command == kiss::Command::unsupported) s += a.name;
            s += args_text(a.args);
            if (a.next >= 0 || a.end >= 0) s += "[" + std::to_string(a.next) + "/" + std::to_string(a.end) + "]";
        }
    }
    return s;
}

std::string command(kiss::Command c) { return std::to_string(static_cast<int>(c)); }

const std::string base_config =
    "(100,100)\n"
    "%p.kcf\n"
    "#0 a.cel *0 :0 1\n"
    "#1 b.cel *0 :0 1\n"
    "#2 c.cel *0 :0 1\n"
    "#2 d.cel *0 :0 1\n"
    "#3.2 e.cel *0 :0 1\n"
    "#4 ring.cel *0 :0 1\n"
    "#5 dot.cel *0 :0 1 ;%u %t10\n"
    "#6 off.cel *0 :0 1\n"
    "$0 0,0 50,50 20,20 80,0 30,60 34,64 60,20\n"
    "$1 0,0 50,50 20,20 80,0 30,60 70,70 60,20\n";

kiss::Script read(const std::string& lines) {
    const std::string text = base_config + lines;
    const auto config = kiss::read_config(text);
    EXPECT_TRUE(config.value) << config.error;
    return kiss::read_script(text, *config.value);
}

struct ReadCase {
    std::string lines;
    std::string parsed;   // describe() of the events
    std::string problem;  // a part of the one problem expected, or empty for none
};

TEST(ScriptReader, LinesIntoEventsOrProblems) {
    using C = kiss::Command;
    const std::string map = command(C::map), unmap = command(C::unmap), let = command(C::let);
    const std::vector<ReadCase> cases = {
        {";@EventHandler\n;@press(#1) unmap(\"a.cel\")\n;@  map(#2)\n",
         "press(#1): " + unmap + "(\"a.cel\"1) " + map + "(#2)", ""},
        // Case is free in names, files and variables; a comment ends the line; `;@` goes on with it.
        {";@EventHandler\n;@ PRESS(\"B.CEL\") ;@ Let(count, -12) ; a comment map(#1)\n",
         "press(\"B.CEL\"1): " + let + "(COUNT,-12)", ""},
        {";@EventHandler\n;@alarm(3) map(#1.5) ;@alarm(4)\n", "alarm(3): " + map + "(#1) | alarm(4):", ""},
        {";@EventHandler()\n;@begin() notify(\"hi, there\")\n", "begin(): " + command(C::notify) + "('hi, there')", ""},
        {";@map(#1)\n;@EventHandler\n", "", "line 13: script lines before ;@EventHandler"},
        {";@EventHandler\n;@press(#1) frobnicate(#2) map(#3)\n", "press(#1): " + map + "(#3)",
         "line 14: unknown command frobnicate"},
        {";@EventHandler\n;@press(#1) map(#2 unmap(#3)\n", "press(#1):", "map: missing ')'"},
        // As gnomekiss reads them: a `)` left out at the end of a line is taken
        // as there, and arguments that cannot be read end at the next `)`.
        {";@EventHandler\n;@press(#1) unmap(#1\n;@ move(#3, 20, 0 \n;@release(#1\n",
         "press(#1): " + unmap + "(#1) " + command(C::move) + "(#3,20,0) | release(#1):", ""},
        {";@EventHandler\n;@press(#1) unmap(#1 unmap(#2) unmap(#3)\n", "press(#1): " + unmap + "(#3)",
         "unmap: missing ')', passed over"},
        {";@EventHandler\n;@press(#1) map(!Hats) map(#2)\n", "press(#1): " + map + "(#2)", "cel groups are not read"},
        {";@EventHandler\n;@press(#1 map(#2)\n;@ map(#3)\n", "never(): " + map + "(#3)", "event passed over"},
        {";@EventHandler\n;@map(#1)\n", "", "map before any event"},
        {";@EventHandler\n;@press(#1) map(\"nothere.cel\")\n", "press(#1): " + map + "(\"nothere.cel\"0)",
         "no cel line names nothere.cel"},
        {";@EventHandler\n;@press(#1) timer(1)\n", "press(#1):", "timer takes 2 arguments, not 1"},
        {";@EventHandler\n;@press(#1) let(3, 4)\n", "press(#1):", "let: argument 1 unreadable"},
        {";@EventHandler\n;@press(1) map(#1)\n", "never(): " + map + "(#1)", "event passed over"},
        {";@EventHandler\n;@press(#1) notify(\"open\n", "press(#1):", "closing quote"},
        {";@EventHandler\n;@press(#1) map(!Hats)\n", "press(#1):", "cel groups are not read"},
        {";@EventHandler\n;@press(#1) let(A, 99999999999)\n", "press(#1): " + let + "(A,2147483647)", ""},
        // Blocks: an if to its next branch, every branch to its endif.
        {";@EventHandler\n;@begin() ifequal(A,1) nop() elseifequal(A,2) nop() else() nop() endif() nop()\n",
         "begin(): " + command(C::ifequal) + "(A,1)[2/6] " + command(C::nop) + "() " + command(C::elseifequal) +
             "(A,2)[4/6] " + command(C::nop) + "() " + command(C::else_) + "()[6/6] " + command(C::nop) + "() " +
             command(C::endif) + "() " + command(C::nop) + "()",
         ""},
        {";@EventHandler\n;@begin() iflessthan(A,1) nop()\n",
         "begin(): " + command(C::iflessthan) + "(A,1)[2/2] " + command(C::nop) + "()", "if without its endif"},
        {";@EventHandler\n;@begin() endif()\n", "begin(): " + command(C::nop) + "()", "else or endif without its if"},
        // Later commands this program leaves out are kept by name, to be noted when they would run.
        {";@EventHandler\n;@press(#1) attach(#1,#2)\n", "press(#1): " + command(C::unsupported) + "attach(#1,#2)", ""},
    };
    for (const auto& c : cases) {
        const kiss::Script script = read(c.lines);
        EXPECT_EQ(describe(script), c.parsed) << c.lines;
        if (c.problem.empty()) {
            EXPECT_TRUE(script.problems.empty()) << c.lines << (script.problems.empty() ? "" : script.problems[0]);
        } else {
            ASSERT_EQ(script.problems.size(), 1u) << c.lines;
            EXPECT_NE(script.problems[0].find(c.problem), std::string::npos) << script.problems[0];
        }
    }
}

TEST(ScriptReader, Hints) {
    const kiss::Script plain = read(";@EventHandler\n");
    EXPECT_TRUE(plain.present);
    EXPECT_EQ(plain.stack, 16);
    EXPECT_FALSE(plain.maxfix);
    EXPECT_EQ(plain.bounds, kiss::Bounds::both);

    const kiss::Script hinted = read("; HINT stack 40\n;HINT maxfix 5\n;HINT bounds fk\n");
    EXPECT_FALSE(hinted.present);
    EXPECT_EQ(hinted.stack, 40);
    EXPECT_EQ(hinted.maxfix, 5);
    EXPECT_EQ(hinted.bounds, kiss::Bounds::script);

    // Below the least the hints allow, or a hint in lower case: as without them.
    const kiss::Script refused = read(";HINT stack 3\n;HINT maxfix 1\n;hint bounds none\n");
    EXPECT_EQ(refused.stack, 16);
    EXPECT_FALSE(refused.maxfix);
    EXPECT_EQ(refused.bounds, kiss::Bounds::both);
    EXPECT_EQ(refused.problems.size(), 2u);
}

// ---- The engine ---------------------------------------------------------

Bytes palette() {
    std::vector<std::vector<Rgb>> groups(3);
    for (int g = 0; g < 3; ++g) {
        for (int i = 0; i < 16; ++i) groups[g].push_back({16 * i, 50 * g, 7});
    }
    return palette24(16, groups);
}

// A 10x10 cel opaque only on its edge.
Bytes ring() {
    std::vector<int> pixels(std::size_t{100}, 0);
    for (std::size_t i = 0; i < 10; ++i) pixels[i] = pixels[90 + i] = pixels[i * 10] = pixels[i * 10 + 9] = 3;
    return cel(8, 10, 10, pixels);
}

struct Fixture {
    kiss::Doll doll;
    kiss::Play play;
    std::int64_t now = 0;
    kiss::Effects last;              // of the last step
    std::vector<std::string> notes;  // of every step
    bool quit = false;
    bool dragging = false;
    std::optional<int> pressed_cel;
};

kiss::Doll assemble_doll(const std::string& text) {
    const std::map<std::string, Bytes> files = {
        {"p.kcf", palette()},
        {"a.cel", filled_cel(10, 10, 1)},
        {"b.cel", filled_cel(10, 10, 2)},
        {"c.cel", filled_cel(10, 10, 3)},
        {"d.cel", filled_cel(10, 10, 4, 10, 0)},
        {"e.cel", filled_cel(10, 10, 5)},
        {"ring.cel", ring()},
        {"dot.cel", filled_cel(2, 2, 6)},
        {"off.cel", filled_cel(10, 10, 7, 10, 10)},
    };
    auto doll = kiss::assemble(text, fetch_from(files));
    EXPECT_TRUE(doll.value) << doll.error;
    return std::move(*doll.value);
}

Fixture open_doll(const std::string& text) {
    Fixture f;
    f.doll = assemble_doll(text);
    f.play = kiss::start_play(f.doll);
    return f;
}

void take(Fixture& f, kiss::Effects fx) {
    for (auto& n : fx.notes) f.notes.push_back(n);
    f.quit = f.quit || fx.quit;
    f.last = std::move(fx);
}

int cel_named(const kiss::Doll& doll, const std::string& name) {
    for (std::size_t i = 0; i < doll.config.cels.size(); ++i) {
        if (kiss::same_name(doll.config.cels[i].file, name)) return static_cast<int>(i);
    }
    return -1;
}

int first_cel(const kiss::Doll& doll, int object) {
    for (std::size_t i = 0; i < doll.config.cels.size(); ++i) {
        if (doll.config.cels[i].object == object) return static_cast<int>(i);
    }
    return -1;
}

// The clock moves to each alarm due on the way, as the viewer's loop wakes
// for them, and stops at the end (a bounded number of wakes).
void wait(Fixture& f, std::int64_t ms) {
    const std::int64_t until = f.now + ms;
    for (int wakes = 0; wakes < 10000; ++wakes) {
        const auto next = kiss::next_deadline(f.play);
        if (!next || *next > until) break;
        f.now = std::max(f.now, *next);
        take(f, kiss::advance(f.doll, f.play, f.now));
    }
    f.now = until;
}

// Steps, one a line: "press 2 d.cel", "press 3", "drag 5 10 -4",
// "release 5", "wait 500", "set 1", "end".
void run_steps(Fixture& f, const std::string& steps) {
    std::istringstream lines(steps);
    std::string line;
    while (std::getline(lines, line, ';')) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "press") {
            int object = 0;
            std::string cel;
            words >> object >> cel;
            const int c = cel.empty() ? first_cel(f.doll, object) : cel_named(f.doll, cel);
            f.pressed_cel = c;
            kiss::Effects fx = kiss::on_press(f.doll, f.play, kiss::Hit{object, c, {}}, f.now);
            f.dragging = fx.drag;
            take(f, std::move(fx));
        } else if (what == "drag") {
            int object = 0, dx = 0, dy = 0;
            words >> object >> dx >> dy;
            kiss::move_object(f.doll, f.play, object, kiss::Point{dx, dy});
        } else if (what == "release") {
            int object = 0;
            words >> object;
            take(f, kiss::on_release(f.doll, f.play, kiss::Hit{object, f.pressed_cel, {}}, f.now));
        } else if (what == "wait") {
            int ms = 0;
            words >> ms;
            wait(f, ms);
        } else if (what == "set") {
            int set = 0;
            words >> set;
            kiss::show_set(f.doll, f.play, set);
            take(f, kiss::on_set_shown(f.doll, f.play, f.now));
        } else if (what == "end") {
            take(f, kiss::end_script(f.doll, f.play, f.now));
        }
    }
}

// The play as words: set:N group:G at#N:x,y fix#N:n unmapped:NAME
// ghost:NAME trans:NAME=n var:NAME=n alarm:N@due note:text_with_underscores quit drag.
std::set<std::string> words_of(const Fixture& f) {
    std::set<std::string> w;
    const kiss::Play& p = f.play;
    w.insert("set:" + std::to_string(p.set));
    w.insert("group:" + std::to_string(p.group[p.set]));
    for (int o = 0; o < f.doll.objects; ++o) {
        const kiss::Point at = p.positions[p.set][o].value_or(kiss::Point{});
        w.insert("at#" + std::to_string(o) + ":" + std::to_string(at.x) + "," + std::to_string(at.y));
        w.insert("fix#" + std::to_string(o) + ":" + std::to_string(p.fix_left[o]));
    }
    for (std::size_t i = 0; i < f.doll.cels.size(); ++i) {
        const std::string& name = f.doll.config.cels[i].file;
        if (p.unmapped[i]) w.insert("unmapped:" + name);
        if (p.ghost[i]) w.insert("ghost:" + name);
        if (p.transparency[i]) w.insert("trans:" + name + "=" + std::to_string(p.transparency[i]));
    }
    for (const auto& [name, v] : p.script.variables) w.insert("var:" + name + "=" + std::to_string(v));
    for (const auto& a : p.script.alarms) w.insert("alarm:" + std::to_string(a.number) + "@" + std::to_string(a.due));
    for (std::string n : f.notes) {
        std::replace(n.begin(), n.end(), ' ', '_');
        w.insert("note:" + n);
    }
    if (f.quit) w.insert("quit");
    if (f.dragging) w.insert("drag");
    return w;
}

struct PlayCase {
    std::string name;
    std::string script;  // the lines after ;@EventHandler
    std::string steps;   // after the doll opened at time 0
    std::string expect;  // words the play must show; "!word" ones it must not
};

void check(const PlayCase& c, const std::string& hints = "") {
    Fixture f = open_doll(hints + base_config + ";@EventHandler\n" + c.script);
    take(f, kiss::start_script(f.doll, f.play, 0));
    run_steps(f, c.steps);
    const auto words = words_of(f);
    std::string all;
    for (const auto& w : words) all += w + " ";
    std::istringstream expect(c.expect);
    std::string word;
    while (expect >> word) {
        if (word[0] == '!') {
            EXPECT_FALSE(words.count(word.substr(1))) << c.name << ": " << word << "\n  play: " << all;
        } else {
            EXPECT_TRUE(words.count(word)) << c.name << ": " << word << "\n  play: " << all;
        }
    }
}

TEST(ScriptPlay, OpeningAndSets) {
    const std::vector<PlayCase> cases = {
        {"initialize, begin, every version(n), then set(0); col(0) not at the start",
         ";@initialize() let(A,1) notify(\"init\")\n;@begin() add(A,A,10) notify(\"begin\")\n"
         ";@version(3) add(A,A,100)\n;@version(4) add(A,A,1000)\n;@set(0) add(A,A,5)\n;@col(0) add(A,A,7000)\n",
         "", "var:A=1116 note:init note:begin set:0"},
        {"what is mapped is the same in every set",
         ";@begin() unmap(\"a.cel\") unmap(#2)\n", "set 1",
         "set:1 unmapped:a.cel unmapped:c.cel unmapped:d.cel !unmapped:b.cel"},
        {"the `;%u` tag is read past, as gnomekiss does", "", "", "!unmapped:dot.cel"},
        {"altmap turns each cel the other way", ";@begin() altmap(#5) altmap(\"a.cel\") altmap(\"a.cel\")\n", "",
         "unmapped:dot.cel !unmapped:a.cel"},
        {"changeset fires set(n), and no col(n) for the set's own group; changecol fires col(n)",
         ";@press(#0) changeset(1)\n;@set(1) let(S,1)\n;@col(1) let(B,1)\n;@press(#1) changecol(2)\n;@col(2) let(C,2)\n",
         "press 0;press 1", "set:1 group:2 var:S=1 !var:B=1 var:C=2"},
        {"while the doll opens, changeset does nothing",
         ";@initialize() changeset(1) let(I,1)\n;@begin() changeset(1)\n;@set(1) let(S,1)\n;@set(0) let(Z,1)\n", "",
         "set:0 var:I=1 !var:S=1 var:Z=1"},
        {"the viewer showing a set fires set(n) once", ";@set(1) add(S,S,1)\n", "set 1;set 1", "set:1 var:S=1"},
        {"end() runs when the play ends", ";@end() let(E,1)\n", "end", "var:E=1"},
    };
    for (const auto& c : cases) check(c);
}

TEST(ScriptPlay, PressesAndReleases) {
    const std::vector<PlayCase> cases = {
        {"press(#n) for any cel of n, press(\"x.cel\") for that cel only",
         ";@press(#2) add(N,N,1)\n;@press(\"d.cel\") add(D,D,1)\n", "press 2 c.cel;release 2;press 2 d.cel",
         "var:N=2 var:D=1"},
        {"catch on every press and drop on every release, fixed or not",
         ";@catch(#3) add(C,C,1)\n;@drop(#3) add(D,D,1)\n;@release(#3) add(R,R,1)\n",
         "press 3;release 3;press 0;release 0", "var:C=1 var:D=1 var:R=1"},
        {"press comes before catch, drop before release",
         ";@catch(#0) let(C,1)\n;@press(#0) ifequal(C,0) let(P,1) endif()\n"
         ";@drop(#0) let(D,1)\n;@release(#0) ifequal(D,1) let(R,1) endif()\n",
         "press 0;release 0", "var:P=1 var:R=1"},
        {"a fix counts down each press; from 1 to 0 fires fixcatch and unfix and drags",
         ";@fixcatch(#3) add(F,F,1)\n;@unfix(#3) let(U,1)\n;@fixdrop(#3) add(X,X,1)\n",
         "press 3;release 3", "fix#3:1 var:F=1 var:X=1 !var:U=1 !drag"},
        {"the second press of a fix of 2",
         ";@fixcatch(#3) add(F,F,1)\n;@unfix(\"e.cel\") let(U,1)\n;@fixdrop(#3) add(X,X,1)\n",
         "press 3;release 3;press 3;release 3", "fix#3:0 var:F=2 var:U=1 var:X=1 drag"},
        {"setfix to 0 fires unfix", ";@press(#0) setfix(#3,0)\n;@unfix(#3) let(U,1)\n", "press 0", "fix#3:0 var:U=1"},
        {"in and out compare boxes, once each way; stillin each time",
         ";@begin() map(#5)\n;@in(#4,#5) add(I,I,1)\n;@out(#4,#5) add(O,O,1)\n;@stillin(#5,#4) add(S,S,1)\n",
         "press 5;drag 5 1 0;release 5;press 5;drag 5 20 0;release 5",
         "var:S=1 var:O=1 !var:I=1"},
        {"collide and apart compare opaque pixels: the dot in the ring's hole meets nothing",
         ";@collide(\"ring.cel\",\"dot.cel\") add(C,C,1)\n;@apart(\"dot.cel\",\"ring.cel\") add(A,A,1)\n"
         ";@begin() map(#5)\n",
         "press 5;drag 5 1 0;release 5;press 5;drag 5 -5 0;release 5;press 5;drag 5 -10 0;release 5",
         "var:C=1 var:A=1"},
        {"letcatch, letmapped, letfix, letobjectx",
         ";@press(#1) letcatch(K) letmapped(M,\"dot.cel\") letfix(F,#3) letobjectx(X,#1) letobjecty(Y,#1)\n",
         "press 1", "var:K=1 var:M=1 var:F=2 var:X=50 var:Y=50"},
    };
    for (const auto& c : cases) check(c);
}

TEST(ScriptPlay, Timers) {
    const std::vector<PlayCase> cases = {
        {"an alarm fires when its milliseconds have passed", ";@begin() timer(1,500)\n;@alarm(1) let(A,1)\n",
         "wait 499", "alarm:1@500 !var:A=1"},
        {"and then", ";@begin() timer(1,500)\n;@alarm(1) let(A,1)\n", "wait 500", "var:A=1 !alarm:1@500"},
        {"timer(n,0) cancels", ";@begin() timer(1,500)\n;@press(#0) timer(1,0)\n;@alarm(1) let(A,1)\n",
         "press 0;wait 1000", "!var:A=1"},
        {"a second timer(n,...) replaces the first",
         ";@begin() timer(1,500)\n;@press(#0) timer(1,800)\n;@alarm(1) add(A,A,1)\n", "wait 300;press 0",
         "alarm:1@1100"},
        {"a blink: the alarm sets itself again",
         ";@begin() timer(1,100)\n;@alarm(1) altmap(#0) add(N,N,1) timer(1,100)\n", "wait 1050",
         "var:N=10 alarm:1@1100"},
        {"randomtimer waits from its delay to delay + range", ";@begin() randomtimer(2,300,100)\n;@alarm(2) let(A,1)\n",
         "wait 299", "!var:A=1"},
        {"iffixed, ifmapped, ifmoved set their timers when they hold",
         ";@begin() iffixed(#3,1,10) ifnotfixed(#3,2,10) ifmapped(\"dot.cel\",3,10) ifnotmapped(#5,4,10)"
         " ifmoved(#0,5,10) move(#0,5,0) ifmoved(#0,6,10)\n",
         "", "alarm:1@10 !alarm:2@10 alarm:3@10 !alarm:4@10 !alarm:5@10 alarm:6@10"},
    };
    for (const auto& c : cases) check(c);
}

TEST(ScriptPlay, MovesAndLooks) {
    const std::vector<PlayCase> cases = {
        {"move is relative and only in the set shown", ";@begin() move(#1,5,-10)\n", "set 1",
         "at#1:50,50"},
        {"move in the set shown", ";@begin() move(#1,5,-10)\n", "", "at#1:55,40"},
        {"moves are kept inside the playfield", ";@begin() move(#1,500,-500) moveto(#0,-20,95)\n", "",
         "at#1:90,0 at#0:0,90"},
        {"however far they are sent", ";@begin() moveto(#0,2147483647,-2147483648) movebyx(#1,#0,2147483647)\n", "",
         "at#0:90,0 at#1:90,50"},
        {"an object's offset cel counts in its box", ";@begin() moveto(#2,95,0)\n", "", "at#2:80,0"},
        // A cel at 10,10 of its object's place: the place stops at 0 (the cel
        // stays at 10,10), the cel's far corner at the right and bottom.
        {"an offset cel stops with its place at 0, for moveto", ";@begin() moveto(#6,-50,-50)\n", "", "at#6:0,0"},
        {"for move", ";@begin() move(#6,-100,-100)\n", "", "at#6:0,0"},
        {"for a drag", "", "drag 6 -100 -100", "at#6:0,0"},
        {"and at the far edges by its cel", ";@begin() moveto(#6,500,500)\n", "", "at#6:80,80"},
        {"an object with no cel mapped is kept inside by all its cels",
         ";@begin() unmap(#0) moveto(#0,500,500) map(#0) unmap(#2) move(#2,500,0)\n", "", "at#0:90,90 at#2:80,20"},
        {"movebyx and movebyy follow another object", ";@begin() movebyx(#0,#1,3) movebyy(#0,#1,-3)\n", "",
         "at#0:53,47"},
        {"moverandx stays in its range", ";@begin() moverandx(#1,2,2) moverandy(#1,-4,-4)\n", "", "at#1:52,46"},
        {"transparent adds and is kept from 0 to 255",
         ";@begin() transparent(\"a.cel\",100) transparent(\"a.cel\",200) transparent(#1,50) transparent(#1,-80)\n",
         "", "trans:a.cel=255 !trans:b.cel=50"},
        {"transparent saturates however much it adds", ";@begin() transparent(\"dot.cel\",2147483647)\n", "",
         "trans:dot.cel=255"},
        {"ghost: a cel the pointer passes", ";@begin() ghost(#1,1) ghost(\"a.cel\",1) ghost(\"a.cel\")\n", "",
         "ghost:b.cel !ghost:a.cel"},
    };
    for (const auto& c : cases) check(c);
}

TEST(ScriptPlay, VariablesAndFlow) {
    const std::vector<PlayCase> cases = {
        {"arithmetic", ";@begin() let(A,7) add(B,A,3) sub(C,A,10) mul(D,A,A) div(E,A,2) mod(F,A,4) let(G,A)\n", "",
         "var:A=7 var:B=10 var:C=-3 var:D=49 var:E=3 var:F=3 var:G=7"},
        {"a division by 0 fires overflow and keeps the variable",
         ";@begin() let(A,5) div(A,A,0)\n;@overflow() let(O,1)\n", "", "var:A=5 var:O=1"},
        {"a sum past the numbers overflows", ";@begin() let(A,2147483647) add(A,A,1)\n;@overflow() let(O,1)\n", "",
         "var:A=2147483647 var:O=1"},
        {"if, elseif, else",
         ";@begin() let(A,2) ifequal(A,1) let(R,1) elseifequal(A,2) let(R,2) else() let(R,3) endif()"
         " iflessthan(A,1) let(S,1) else() let(S,2) endif() ifgreaterthan(A,1) ifnotequal(A,2) let(T,1) endif() let(U,1) endif()\n",
         "", "var:R=2 var:S=2 !var:T=1 var:U=1"},
        {"gosub comes back, goto does not", ";@begin() gosub(1) let(A,1) goto(2) let(B,1)\n;@label(1) let(L,1)\n"
         ";@label(2) let(M,1) exitevent() let(N,1)\n",
         "", "var:A=1 var:L=1 var:M=1 !var:B=1 !var:N=1"},
        {"letset and letpal", ";@press(#0) changeset(1)\n;@set(1) letset(S) letpal(P)\n", "press 0",
         "var:S=1 var:P=1"},
        {"random stays in its range", ";@begin() random(A,3,3) random(B,9,9)\n", "", "var:A=3 var:B=9"},
    };
    for (const auto& c : cases) check(c);
}

TEST(ScriptPlay, WhatIsNotRun) {
    const std::vector<PlayCase> cases = {
        {"shell, sound and music are not run, said once each; the event goes on",
         ";@begin() shell(\"rm -rf x\") shell(\"y\") sound(\"a.wav\") music(\"b.mid\") let(A,1) attach(#1,#2)\n"
         ";@press(#0) sound(\"a.wav\")\n",
         "press 0", "var:A=1 note:shell_not_run note:sound_not_played note:music_not_played note:attach_not_run"},
        {"notify and debug come to the status line", ";@press(#0) notify(\"hello\") debug(\"dbg\")\n", "press 0",
         "note:hello note:dbg"},
        {"quit closes, and nothing after it runs", ";@press(#0) quit() let(A,1)\n", "press 0", "quit !var:A=1"},
        {"viewport and windowsize are passed over", ";@begin() viewport(0,0) windowsize(10,10) let(A,1)\n", "",
         "var:A=1"},
    };
    for (const auto& c : cases) check(c);
}

TEST(ScriptPlay, Bounds) {
    const std::vector<PlayCase> cases = {
        {"a goto loop stops at the depth of events", ";@begin() goto(1)\n;@label(1) add(A,A,1) goto(1)\n", "",
         "var:A=15 note:events_nested_deeper_than_16_not_run"},
        {"a gosub into itself stops at 16 deep, the outer events finish",
         ";@begin() gosub(1) let(B,1)\n;@label(1) add(A,A,1) gosub(1) add(C,C,1)\n", "",
         "var:A=15 var:C=15 var:B=1 note:events_nested_deeper_than_16_not_run"},
        {"an alarm of 1 ms that sets itself fires once a call", ";@begin() timer(1,1)\n;@alarm(1) add(A,A,1) timer(1,1)\n",
         "wait 5", "var:A=5"},
        {"alarm numbers are capped", ";@begin() let(N,4095) timer(N,10) add(N,N,1) timer(N,10)\n", "",
         "alarm:4095@10 !alarm:4096@10 note:alarms_past_4095_not_set"},
    };
    for (const auto& c : cases) check(c);
    check({"the stack hint", ";@begin() gosub(1) let(B,1)\n;@label(1) add(A,A,1) gosub(1)\n", "",
           "var:A=39 var:B=1 note:events_nested_deeper_than_40_not_run"},
          ";HINT stack 40\n");
    check({"the maxfix hint: a fix that large never counts down", ";@catch(#3) add(C,C,1)\n", "press 3;press 3",
           "fix#3:2 var:C=2"},
          ";HINT maxfix 2\n");
    check({"the bounds hint lets a person's drags leave the playfield", "", "drag 1 500 0", "at#1:550,50"},
          ";HINT bounds none\n");
    check({"and keeps them in when only script moves may leave", "", "drag 1 500 0", "at#1:90,50"},
          ";HINT bounds user\n");
    check({"the bounds hint lets script moves leave the playfield", ";@begin() move(#1,500,0) moveto(#0,-2147483647,0)\n",
           "", "at#1:550,50 at#0:-16777216,0"},
          ";HINT bounds user\n");
}

// A loop of actions within one event runs out of its budget, and the call returns.
TEST(ScriptPlay, BudgetOfActions) {
    Fixture f = open_doll(base_config + ";@EventHandler\n;@begin() gosub(1)\n"
                          ";@label(1) add(A,A,1) ifgreaterthan(A,0) gosub(2) gosub(2) endif()\n"
                          ";@label(2) gosub(1) gosub(1)\n");
    take(f, kiss::start_script(f.doll, f.play, 0));
    ASSERT_FALSE(f.notes.empty());
    EXPECT_NE(std::find(f.notes.begin(), f.notes.end(),
                        "script stopped after " + std::to_string(kiss::action_budget) + " actions"),
              f.notes.end());
}

std::string times(int n, const std::string& text) {
    std::string s;
    for (int i = 0; i < n; ++i) s += text;
    return s;
}

struct WorkCase {
    std::string name;
    std::string config;  // the whole configuration
    std::string steps;   // after the start, which runs first
};

// Single actions that do much work each: the call that runs them stops at
// its budget of work, whatever its count of actions.
TEST(ScriptPlay, BudgetOfWork) {
    const std::string head = "(100,100)\n%p.kcf\n";
    std::string variables;
    for (int i = 0; i < 4000; ++i) variables += " let(V" + std::to_string(i) + ",1)";
    variables += times(10000, " let(V3999,2)") + "\n";
    const std::vector<WorkCase> cases = {
        {"each move weighs every event for what it set off",
         base_config + ";@EventHandler\n" + times(20000, ";@never()\n") + ";@begin()" +
             times(2000, " move(#1,1,0) move(#1,-1,0)") + "\n",
         ""},
        {"altmap touches every cel line of its name",
         head + times(4000, "#0 a.cel\n") + "$0 0,0\n;@EventHandler\n;@begin()" + times(5000, " altmap(\"a.cel\")") +
             "\n",
         ""},
        {"letcollide tries every pair of cel lines, boxes apart too",
         head + times(2000, "#0 a.cel\n") + times(2000, "#1 b.cel\n") + "$0 0,0 50,50\n" +
             ";@EventHandler\n;@begin()" + times(50, " letcollide(C,\"a.cel\",\"b.cel\")") + "\n",
         ""},
        {"collide events on a release try every pair, boxes apart too",
         head + times(300, "#0 a.cel\n") + times(300, "#1 b.cel\n") + "$0 0,0 50,50\n;@EventHandler\n" +
             times(100, ";@collide(\"a.cel\",\"b.cel\") nop()\n"),
         "press 0;release 0"},
        {"a block passes over every false branch",
         base_config + ";@EventHandler\n;@begin()" + times(2000, " gosub(1)") + "\n;@label(1) ifequal(A,1)" +
             times(20000, " elseifequal(A,1)") + " endif()\n",
         ""},
        {"each variable set looks through the variables", base_config + ";@EventHandler\n;@begin()" + variables,
         ""},
    };
    const std::string stopped = "script stopped after " + std::to_string(kiss::work_budget) + " steps of work";
    for (const auto& c : cases) {
        Fixture f = open_doll(c.config);
        take(f, kiss::start_script(f.doll, f.play, 0));
        run_steps(f, c.steps);
        EXPECT_TRUE(f.last.stopped) << c.name;
        EXPECT_NE(std::find(f.notes.begin(), f.notes.end(), stopped), f.notes.end()) << c.name;
    }
}

// Every alarm there may be, due at one moment, fires in one call, within its budgets.
TEST(ScriptPlay, AllAlarmsDueFireInOneCall) {
    Fixture f = open_doll(base_config + ";@EventHandler\n;@begin() let(N,0)" + times(4096, " timer(N,10) add(N,N,1)") +
                          "\n;@alarm(4095) let(L,1)\n");
    take(f, kiss::start_script(f.doll, f.play, 0));
    ASSERT_EQ(f.play.script.alarms.size(), 4096u);
    const kiss::Effects fx = kiss::advance(f.doll, f.play, 10);
    EXPECT_FALSE(fx.stopped);
    EXPECT_TRUE(f.play.script.alarms.empty());
    EXPECT_EQ(f.play.script.variables.back(), (std::pair<std::string, int>{"L", 1}));
}

// Two large cels over one another whose opaque halves never meet: each
// collide() weighs every pixel, and the call stops at its budget of pixels.
TEST(ScriptPlay, BudgetOfPixels) {
    constexpr int side = 1024;
    std::vector<int> left(static_cast<std::size_t>(side) * side, 0), right = left;
    for (std::size_t i = 0; i < left.size(); ++i) (i % side < side / 2 ? left : right)[i] = 1;
    std::string cnf = "(1024,1024)\n%p.kcf\n#0 l.cel\n#1 r.cel\n$0 0,0 0,0\n;@EventHandler\n";
    for (int i = 0; i < 12; ++i) cnf += ";@collide(\"l.cel\",\"r.cel\") add(C,C,1)\n";
    const std::map<std::string, Bytes> files = {
        {"p.kcf", palette()}, {"l.cel", cel(8, side, side, left)}, {"r.cel", cel(8, side, side, right)}};
    auto read = kiss::assemble(cnf, fetch_from(files));
    ASSERT_TRUE(read.value) << read.error;
    const kiss::Doll& doll = *read.value;
    kiss::Play play = kiss::start_play(doll);
    kiss::start_script(doll, play, 0);
    kiss::on_press(doll, play, kiss::Hit{0, 0, {}}, 0);
    const kiss::Effects fx = kiss::on_release(doll, play, kiss::Hit{0, 0, {}}, 0);
    EXPECT_EQ(fx.notes, std::vector<std::string>{"script stopped after 16777216 pixels compared"});
    EXPECT_TRUE(play.script.variables.empty());
}

// The pointer passes through unmapped cels and ghosts to what is below.
TEST(ScriptPlay, PointerPassesThrough) {
    Fixture f = open_doll(base_config + ";@EventHandler\n");
    const kiss::Point on_ring{30, 60};
    EXPECT_EQ(kiss::cel_at(f.doll, f.play, on_ring), cel_named(f.doll, "ring.cel"));
    EXPECT_EQ(kiss::cel_at(f.doll, f.play, {35, 65}), cel_named(f.doll, "dot.cel"));
    f.play.unmapped[cel_named(f.doll, "dot.cel")] = 1;
    EXPECT_EQ(kiss::cel_at(f.doll, f.play, {35, 65}), std::nullopt);  // the ring's hole
    f.play.unmapped[cel_named(f.doll, "dot.cel")] = 0;
    f.play.ghost[cel_named(f.doll, "dot.cel")] = 1;
    EXPECT_EQ(kiss::cel_at(f.doll, f.play, {35, 65}), std::nullopt);
    EXPECT_EQ(kiss::object_at(f.doll, f.play, {35, 65}), std::nullopt);
}

}  // namespace
