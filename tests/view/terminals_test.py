#!/usr/bin/env python3
"""kissmenu-view in real terminals under a virtual X server, each started as
a person would start it, with its own environment: the mode the viewer finds
there (`--mode auto`), the playfield's shape on the screen, and the playfield
as the screenshot shows it against `--png` of the same set.

usage: terminals_test.py KISSMENU-VIEW WORK-DIRECTORY
"""
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

import peer
import pictures

# A 120x80 playfield in navy with a red and a green square and a yellow bar,
# a grey border around.
NAVY, RED, GREEN, BORDER, YELLOW = "000080", "ff0000", "00ff00", "303030", "ffff00"
PLAYFIELD = (120, 80)
CONFIG = (b"(120,80)\n[3\n%PAL.KCF\n#0 RED.CEL *0 :0\n#1 GREEN.CEL *0 :0\n#2 BAR.CEL *0 :0\n"
          b"$0 10,10 70,10 10,60\n")

# The variables a terminal sets for what it starts: the test's own are not
# passed on, so that each terminal's are the only ones.
TERMINAL_VARIABLES = ("TERM", "COLORTERM", "TERM_PROGRAM", "TERM_PROGRAM_VERSION", "XTERM_VERSION",
                      "VTE_VERSION", "KONSOLE_VERSION", "KITTY_WINDOW_ID", "WT_SESSION", "TMUX", "STY",
                      "MLTERM", "ALACRITTY_WINDOW_ID", "KISSMENU_VIEW_MODE", "WINDOWID")


def make_doll(directory):
    files = {"DOLL.CNF": CONFIG, "PAL.KCF": pictures.kcf([NAVY, RED, GREEN, BORDER, YELLOW]),
             "RED.CEL": pictures.cel8(32, 32, 1), "GREEN.CEL": pictures.cel8(32, 32, 2),
             "BAR.CEL": pictures.cel8(60, 8, 4)}
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    return os.path.join(directory, "DOLL.CNF")


# The multiplexers' servers, of the test's own, outlive the terminal that
# started them: each is ended after its case.
SERVER = "kissmenu-test-%d" % os.getpid()
END_SERVERS = [["tmux", "-L", SERVER, "kill-server"], ["screen", "-S", SERVER, "-X", "quit"]]


def in_tmux(argv):
    return ["tmux", "-L", SERVER, "-f", "/dev/null", "new-session", *argv]


def xterm(*options):
    return lambda argv: ["xterm", *options, "-geometry", "100x30+0+0", "-e", *argv]


def lxterminal(argv):
    # It takes its command as one string, which it splits as a shell would.
    return ["lxterminal", "--geometry=100x30", "-e", shlex.join(argv)]


# (what a person starts, the programs it needs, how it is started, the mode
# the viewer is to find there, whether the playfield is to keep its shape
# there, None when neither its shape nor its colours can be kept)
TERMINALS = [
    ("xterm", ["xterm"], xterm(), "truecolor", True),
    ("xterm -ti vt340", ["xterm"], xterm("-ti", "vt340"), "sixel", True),
    ("kitty", ["kitty"], lambda argv: ["kitty", "--config", "NONE", "-o", "initial_window_width=800",
                                       "-o", "initial_window_height=600", *argv], "kitty", True),
    # Konsole answers the kitty query and draws kitty's pictures.
    ("Konsole", ["konsole"], lambda argv: ["konsole", "--separate", "--hide-menubar", "--hide-tabbar",
                                           "-p", "TerminalColumns=100", "-p", "TerminalRows=30", "-e", *argv],
     "kitty", True),
    ("lxterminal (VTE)", ["lxterminal"], lxterminal, "truecolor", True),
    # tmux of its own in each, on a server of the test's own, with no configuration.
    ("tmux in xterm", ["xterm", "tmux"], lambda argv: xterm()(in_tmux(argv)), "truecolor", True),
    # Neither tmux nor VTE tells the cells' size in pixels here, so the shape
    # cannot be kept.
    ("tmux in lxterminal", ["lxterminal", "tmux"], lambda argv: lxterminal(in_tmux(argv)), "256", False),
    # xterm's TERM names 8 colours, and screen shows no more; its 16 hold no
    # navy, so only the mode is checked.
    ("screen in xterm", ["xterm", "screen"],
     lambda argv: xterm()(["screen", "-S", SERVER, "-c", "/dev/null", *argv]), "16", None),
]


def near(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


PLAYFIELD_COLOUR = tuple(bytes.fromhex(NAVY))


def playfield_box(rows):
    """The box on the screen that the playfield's own colour fills, or None."""
    xs, ys = [], []
    for y in range(0, len(rows), 2):
        row = rows[y]
        for x in range(0, len(row), 2):
            if near(row[x], PLAYFIELD_COLOUR, 60):
                xs.append(x)
                ys.append(y)
    if len(xs) < 2000:
        return None
    return min(xs), min(ys), max(xs) + 2, max(ys) + 2


def drawn(timeout=60):
    """The screenshot once the playfield stands still on it, and its box."""
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        rows = peer.screenshot()
        box = playfield_box(rows) if rows else None
        if box and box == last:
            return rows, box
        last = box
        time.sleep(0.5)
    return None, last


def compare(rows, box, want):
    """The share of the playfield's pixels whose colour on the screen, under
    the middle of where each is shown, is the one --png gives, and their mean
    distance in RGB."""
    x0, y0, x1, y1 = box
    width, height = len(want[0]), len(want)
    same, distance = 0, 0.0
    for y in range(height):
        sy = y0 + int((y + 0.5) * (y1 - y0) / height)
        for x in range(width):
            sx = x0 + int((x + 0.5) * (x1 - x0) / width)
            got, w = rows[sy][sx], want[y][x]
            same += near(got, w, 48)
            distance += sum((p - q) ** 2 for p, q in zip(got, w)) ** 0.5
    return same / (width * height), distance / (width * height)


def close_viewer(report):
    """q typed into the terminal, again if a busy machine lost it, until the
    viewer has written its report."""
    for _ in range(3):
        windows = peer.other_windows(None)
        if windows:
            peer.run(["xdotool", "windowfocus", "--sync", windows[-1], "key", "q"], 10)
        if peer.within(10, lambda: os.path.exists(report) and os.path.getsize(report) > 0):
            return open(report).read()
    return ""


def check(name, start, want_mode, shaped, viewer, cnf, png, keep):
    """What is wrong in that terminal, or None when it could not run here."""
    with peer.display("kissmenu-terminal-") as (work, env):
        for variable in TERMINAL_VARIABLES:
            env.pop(variable, None)
        # Answers on a loaded machine may take longer than at a person's desk.
        env.update(KISSMENU_VIEW_ANSWER_WAIT="3000")
        # The terminals' settings, caches and sockets (lxterminal's, by
        # display) of the test's own.
        env.update(HOME=work, XDG_RUNTIME_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_CACHE_HOME=os.path.join(work, "cache"))
        report = os.path.join(work, "report")
        # The viewer's report on standard error goes to a file, without a shell.
        argv = [sys.executable, "-c", "import os, sys; os.dup2(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT, 0o600), 2); "
                "os.execv(sys.argv[2], sys.argv[2:])", report, viewer, "--mode", "auto", cnf]
        terminal = subprocess.Popen(start(argv), env=env, cwd=work, stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "terminal.err"), "w"),
                                    start_new_session=True)
        faults = []
        try:
            if shaped is None:
                # q typed early waits for the viewer, which reports as it closes.
                peer.within(60, lambda: peer.other_windows(None))
                found = close_viewer(report)
                if "mode: %s," % want_mode not in found:
                    return ["%s: not found to draw in %s: %r" % (name, want_mode, found)]
                print("ok %s: %s" % (name, found.splitlines()[0]))
                return []
            rows, box = drawn()
            if not rows and terminal.poll() is not None and not os.path.exists(report):
                # The terminal itself could not run here (no OpenGL for kitty, say).
                with open(os.path.join(work, "terminal.err"), errors="replace") as f:
                    said = " ".join(f.read().split())[-300:]
                print("SKIP %s: the terminal ended before it started the viewer: %s" % (name, said))
                return None
            if not rows:
                return ["%s: no playfield on the screen (last box %s)" % (name, box)]
            x0, y0, x1, y1 = box
            aspect = (x1 - x0) / (y1 - y0)
            want_aspect = PLAYFIELD[0] / PLAYFIELD[1]
            if shaped and abs(aspect / want_aspect - 1) > 0.05:
                faults.append("%s: the playfield is %dx%d on the screen, not of its shape %dx%d"
                              % (name, x1 - x0, y1 - y0, *PLAYFIELD))
            same, distance = compare(rows, box, png)
            if same < 0.9:
                faults.append("%s: %.0f%% of the playfield as --png has it (mean distance %.1f)"
                              % (name, 100 * same, distance))
            found = close_viewer(report)
            if "mode: %s," % want_mode not in found:
                faults.append("%s: not found to draw in %s: %r" % (name, want_mode, found))
            if faults:
                os.makedirs(keep, exist_ok=True)
                peer.save_ppm(os.path.join(keep, "".join(c if c.isalnum() else "-" for c in name) + ".ppm"), rows)
            else:
                why = [line for line in found.splitlines() if "mode: " in line]
                after = re.search(r"after (\d+) ms", found)
                print("ok %s: the playfield %dx%d at (%d, %d), %.0f%% as --png (mean distance %.1f); answered "
                      "after %s ms; %s" % (name, x1 - x0, y1 - y0, x0, y0, 100 * same, distance,
                                           after.group(1) if after else "-", why[0].split(": ", 1)[1]))
        finally:
            peer.close(terminal)
            for command in END_SERVERS:
                if shutil.which(command[0]):
                    peer.run(command, 10)
        return faults


def main():
    viewer, keep = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            peer.skip("%s is not installed (Debian: apt-get install xvfb xdotool imagemagick)" % tool)
    if not os.access(viewer, os.X_OK):
        peer.skip("kissmenu-view is not built")
    present = [t for t in TERMINALS if all(shutil.which(p) for p in t[1])]
    for name, programs, _, _, _ in TERMINALS:
        missing = [p for p in programs if not shutil.which(p)]
        if missing:
            print("SKIP %s: not installed (Debian: apt-get install %s)" % (name, " ".join(missing)))
    if not present:
        peer.skip("none of the terminals is installed")
    with tempfile.TemporaryDirectory() as d:
        cnf = make_doll(d)
        png = os.path.join(d, "doll.png")
        done = peer.run([viewer, "--png", png, cnf], 30)
        if done.returncode != 0:
            sys.exit("FAIL: --png: %s" % done.stderr.decode(errors="replace"))
        want = pictures.read_picture(png)[2]
        results = [check(name, start, mode, shaped, viewer, cnf, want, keep)
                   for name, _, start, mode, shaped in present]
    faults = [fault for found in results if found for fault in found]
    for fault in faults:
        print("FAIL " + fault)
    if not faults and all(found is None for found in results):
        peer.skip("no terminal could run here")
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
