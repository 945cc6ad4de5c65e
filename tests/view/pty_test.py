#!/usr/bin/env python3
"""kissmenu-view at a pseudo-terminal, read through pyte in truecolor symbol
mode: the frame's colours follow the doll, keys change sets, the mouse moves
what is not fixed, and every way of closing or stopping gives the terminal
back as it was.

usage: pty_test.py KISSMENU-VIEW [unittest arguments...]
"""
import copy
import fcntl
import os
import pty
import re
import resource
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zipfile

import pyte

import pictures
from pictures import cel8, kcf, read_picture

VIEWER = None
WAIT = 10.0  # seconds for anything the viewer is to do

NAVY, RED, GREEN, BORDER, YELLOW = "000080", "ff0000", "00ff00", "303030", "ffff00"


# ------------------------------------------------------------------ the doll

# A 96x64 playfield: a red square that moves and a green one fixed for 99
# grabs, both 16x16, and a yellow line one pixel high, thinner than a row of
# cells, in two sets, a grey border around. The configuration writes one
# file name in lower case and ends its lines in CR LF.
CONFIG = (
    b"; two squares\r\n(96,64)\r\n[3\r\n%PAL.KCF\r\n"
    b"#0 red.cel *0 :0 1\r\n#1.99 GREEN.CEL *0 :0 1\r\n#2 LINE.CEL *0 :0 1\r\n"
    b"$0 8,8 56,8 8,40\r\n$0 40,36 8,36 8,60\r\n"
)
PLAYFIELD = (96, 64)
SQUARE = 16
POSITIONS = {0: {RED: (8, 8), GREEN: (56, 8)}, 1: {RED: (40, 36), GREEN: (8, 36)}}


# The palette's second colour group: the squares change colour.
MAROON, OLIVE = "800000", "808000"


def sanitized():
    """Whether the viewer is a sanitizer's build, which runs several times slower."""
    with open(VIEWER, "rb") as f:
        return b"__asan_init" in f.read()


def make_doll(directory, config=CONFIG):
    files = {
        "DOLL.CNF": config,
        "PAL.KCF": kcf([NAVY, RED, GREEN, BORDER, YELLOW], [NAVY, MAROON, OLIVE, BORDER, YELLOW]),
        "RED.CEL": cel8(SQUARE, SQUARE, 1),
        "GREEN.CEL": cel8(SQUARE, SQUARE, 2),
        "LINE.CEL": cel8(SQUARE, 1, 4),
    }
    for name, data in files.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    return os.path.join(directory, "DOLL.CNF")


# ------------------------------------------------------------------ the terminal

class AltScreen(pyte.Screen):
    """pyte's screen with the alternate screen (mode 1049) that pyte lacks,
    and a record of the private modes set."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.private = set()
        self.saved = None

    def set_mode(self, *modes, **kwargs):
        if kwargs.get("private"):
            self.private.update(modes)
            if 1049 in modes and self.saved is None:
                self.saved = (copy.deepcopy(self.buffer), self.cursor.x, self.cursor.y)
                self.erase_in_display(2)
        super().set_mode(*modes, **kwargs)

    def reset_mode(self, *modes, **kwargs):
        if kwargs.get("private"):
            self.private.difference_update(modes)
            if 1049 in modes and self.saved is not None:
                buffer, x, y = self.saved
                self.buffer.clear()
                self.buffer.update(buffer)
                self.cursor.x, self.cursor.y = x, y
                self.saved = None
        super().reset_mode(*modes, **kwargs)


class Terminal:
    """A pseudo-terminal with the viewer in a foreground process group of its
    own, as a shell starts a job, so that a stop really stops it."""

    def __init__(self, cols=80, rows=25):
        self.cols, self.rows = cols, rows
        self.screen = AltScreen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = bytearray()
        self.master = None
        self.leader = None
        self.viewer = None
        self.status = None
        # What the terminal claims instead, (cols, rows, x pixels, y pixels),
        # and the address space the viewer gets, in bytes.
        self.claimed = None
        self.memory = None
        # What the terminal answers to the viewer's questions (see Answers).
        self.answers = None

    def start(self, argv, env_extra=None, cwd=None):
        env = {"PATH": os.environ.get("PATH", ""), "TERM": "xterm-256color",
               "LANG": "C.UTF-8", "KISSMENU_VIEW_MODE": "truecolor"}
        env.update(env_extra or {})
        self.master, slave = pty.openpty()
        self.set_size(self.cols, self.rows, slave)
        if self.claimed:
            cols, rows, xpixels, ypixels = self.claimed
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, xpixels, ypixels))
        self.termios_before = termios.tcgetattr(self.master)
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            self._child(argv, env, slave, r, w, cwd, self.memory)
        os.close(slave)
        os.close(w)
        self.leader = pid
        with os.fdopen(r) as f:
            self.viewer = int(f.read())

    @staticmethod
    def _child(argv, env, slave, r, w, cwd, memory):
        try:
            os.close(r)
            # A fatal signal the tests send leaves no core file behind.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            if cwd:
                os.chdir(cwd)
            os.setsid()
            fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
            child = os.fork()
            if child == 0:
                os.setpgid(0, 0)
                signal.signal(signal.SIGTTOU, signal.SIG_IGN)
                os.tcsetpgrp(slave, os.getpid())
                signal.signal(signal.SIGTTOU, signal.SIG_DFL)
                for fd in (0, 1, 2):
                    os.dup2(slave, fd)
                if memory:
                    resource.setrlimit(resource.RLIMIT_AS, (memory, memory))
                os.execve(argv[0], argv, env)
            os.write(w, str(child).encode())
            os.close(w)
            _, status = os.waitpid(child, 0)
            if os.WIFSIGNALED(status):
                os._exit(128 + os.WTERMSIG(status))
            os._exit(os.WEXITSTATUS(status))
        except BaseException:
            os._exit(127)

    def set_size(self, cols, rows, fd=None):
        fcntl.ioctl(self.master if fd is None else fd, termios.TIOCSWINSZ,
                    struct.pack("HHHH", rows, cols, 0, 0))
        if fd is None:
            self.cols, self.rows = cols, rows
            self.screen.resize(rows, cols)

    def pump(self, timeout):
        if self.answers:
            self.answers.respond(self)
        ready, _, _ = select.select([self.master], [], [], timeout)
        if not ready:
            return False
        try:
            data = os.read(self.master, 65536)
        except OSError:
            data = b""
        if not data:
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def wait_for(self, what, predicate, timeout=WAIT):
        end = time.monotonic() + timeout
        while not predicate():
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %s; screen:\n%s"
                                     % (what, "\n".join(self.screen.display)))
            self.pump(min(left, 0.05))

    def settle(self, quiet=0.3):
        """Reads until nothing has come for `quiet` seconds."""
        end = time.monotonic() + WAIT
        while time.monotonic() < end and self.pump(quiet):
            pass

    def read_slowly(self, size=512, pause=0.005, quiet=0.5):
        """Reads a little at a time, as a slow terminal does, until nothing
        has come for `quiet` seconds."""
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            ready, _, _ = select.select([self.master], [], [], quiet)
            if not ready:
                return
            data = os.read(self.master, size)
            self.raw += data
            self.stream.feed(data)
            time.sleep(pause)

    def send(self, data):
        os.write(self.master, data)

    def exited(self):
        if self.status is None:
            pid, status = os.waitpid(self.leader, os.WNOHANG)
            if pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status is not None

    def wait_exit(self):
        self.wait_for("the viewer to end", self.exited)
        while self.pump(0.05):
            pass
        return self.status

    def taken(self):
        """The viewer has set its raw modes."""
        return termios.tcgetattr(self.master) != self.termios_before

    def wait_exit_unread(self, timeout):
        """Waits for the viewer to end without reading its output; the
        seconds it took."""
        start = time.monotonic()
        while not self.exited():
            if time.monotonic() - start > timeout:
                raise AssertionError("still running after %.1f s" % timeout)
            time.sleep(0.01)
        return time.monotonic() - start

    def stopped(self):
        with open("/proc/%d/stat" % self.viewer) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "T"

    def close(self):
        for pid in (self.viewer, self.leader):
            if pid:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        if self.leader and self.status is None:
            os.waitpid(self.leader, 0)
        if self.master is not None:
            os.close(self.master)

    # ------------------------------------------------ what the screen shows

    def solid(self, colour):
        """Cells wholly of one colour, as (col, row)."""
        return [(x, y) for y in range(self.rows - 1) for x in range(self.cols)
                if self.screen.buffer[y][x].bg == colour and self.screen.buffer[y][x].fg == colour]

    def box(self, colour):
        cells = self.solid(colour)
        if not cells:
            return None
        xs = [x for x, _ in cells]
        ys = [y for _, y in cells]
        return min(xs), min(ys), max(xs) + 1, max(ys) + 1

    def picture_box(self):
        cells = [(x, y) for y in range(self.rows - 1) for x in range(self.cols)
                 if self.screen.buffer[y][x].bg not in ("default", BORDER)]
        if not cells:
            return None
        return (min(x for x, _ in cells), min(y for _, y in cells),
                max(x for x, _ in cells) + 1, max(y for _, y in cells) + 1)

    def status_line(self):
        return self.screen.display[self.rows - 1]


def fd_flags(pid, fd):
    """The file status flags of a process's descriptor."""
    with open("/proc/%d/fdinfo/%d" % (pid, fd)) as f:
        for line in f:
            if line.startswith("flags:"):
                return int(line.split()[1], 8)
    return 0


def expected_box(picture, position):
    """The cells a 16x16 square at a playfield position should fill."""
    x0, y0, x1, y1 = picture
    sx = (x1 - x0) / PLAYFIELD[0]
    sy = (y1 - y0) / PLAYFIELD[1]
    px, py = position
    return (x0 + px * sx, y0 + py * sy, x0 + (px + SQUARE) * sx, y0 + (py + SQUARE) * sy)


def mouse(kind, col, row):
    code = {"press": 0, "drag": 32, "release": 0}[kind]
    end = "m" if kind == "release" else "M"
    return ("\x1b[<%d;%d;%d%s" % (code, col + 1, row + 1, end)).encode()


class ViewerCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.config = make_doll(self.dir.name)
        self.term = Terminal()
        # What stood on the screen before: the viewer must leave it there.
        self.term.stream.feed(b"menu page\r\n> ")
        self.before = list(self.term.screen.display)

    def tearDown(self):
        self.term.close()
        self.dir.cleanup()

    def start(self, *args):
        self.term.start([VIEWER, *args, self.config])
        self.term.wait_for("the first frame", lambda: self.term.box(RED) is not None)
        self.term.settle()

    def drag_red(self, cols, rows):
        """Drags the red square by whole cells; the cells it then fills."""
        t = self.term
        red = t.box(RED)
        col, row = middle(red)
        t.send(mouse("press", col, row) + mouse("drag", col + cols, row + rows) +
               mouse("release", col + cols, row + rows))
        moved = shifted(red, cols, rows)
        t.wait_for("the red square moved", lambda: t.box(RED) == moved)
        return moved

    def assert_ends_soon(self, t, how):
        """Ends the viewer by a key or a signal, which it hears at once
        whatever it is doing."""
        if isinstance(how, bytes):
            t.send(how)
        else:
            os.kill(t.viewer, how)
        self.assertLess(t.wait_exit_unread(WAIT), 3.0 if sanitized() else 1.0)
        self.assertEqual(t.status, 0 if isinstance(how, bytes) else 128 + how)

    def assert_near(self, got, want, slack=1.0, what=""):
        for g, w in zip(got, want):
            self.assertLessEqual(abs(g - w), slack, "%s: %s, not %s" % (what, got, want))

    def assert_squares_at(self, set_number):
        picture = self.term.picture_box()
        for colour, position in POSITIONS[set_number].items():
            self.assert_near(self.term.box(colour), expected_box(picture, position), 1.5,
                             "square %s in set %d" % (colour, set_number))

    def assert_given_back(self):
        t = self.term
        self.assertEqual(t.screen.private & {1049, 1002, 1006}, set())
        self.assertFalse(t.screen.cursor.hidden)
        self.assertEqual(t.screen.display, self.before)
        self.assertEqual(termios.tcgetattr(t.master), t.termios_before)
        # The bytes themselves: every mode set is put back after it was set.
        for mode in (b"1049", b"1002", b"1006", b"25"):
            on = t.raw.rfind(b"\x1b[?" + mode + (b"l" if mode == b"25" else b"h"))
            off = t.raw.rfind(b"\x1b[?" + mode + (b"h" if mode == b"25" else b"l"))
            self.assertGreater(off, on, mode)


class Frames(ViewerCase):
    def test_colours_follow_the_doll_and_keys_change_the_set(self):
        self.start()
        t = self.term
        x0, y0, x1, y1 = t.picture_box()
        # Cells twice as high as wide: 96x64 fills 24 rows and 72 columns.
        self.assertEqual(y1 - y0, t.rows - 1)
        self.assert_near((x1 - x0,), (3 * (y1 - y0),), 1, "width")
        self.assert_near((x0,), (t.cols - x1,), 1, "centred")
        self.assertGreater(len(t.solid(NAVY)), 0.7 * (x1 - x0) * (y1 - y0))
        # The border colour fills the screen beside the playfield.
        self.assertEqual(len(t.solid(BORDER)), (t.rows - 1) * t.cols - (x1 - x0) * (y1 - y0))
        self.assert_squares_at(0)
        status = t.status_line()
        for part in ("DOLL.CNF", "set 0", "(0 1)", "q quit"):
            self.assertIn(part, status)

        t.send(b"1")
        t.wait_for("set 1", lambda: "set 1" in t.status_line())
        t.settle()
        self.assert_squares_at(1)
        t.send(b"5")
        t.wait_for("the note", lambda: "no set 5" in t.status_line())
        self.assert_squares_at(1)
        t.send(b"0")
        t.wait_for("set 0", lambda: "set 0" in t.status_line())
        t.settle()
        self.assert_squares_at(0)

    def test_a_drag_moves_a_free_object_and_not_a_fixed_one(self):
        self.start()
        t = self.term
        red, green = t.box(RED), t.box(GREEN)
        col, row = (red[0] + red[2]) // 2, (red[1] + red[3]) // 2
        # 12 columns and 3 rows are 16 and 8 pixels of the playfield.
        t.send(mouse("press", col, row))
        for step in range(1, 4):
            t.send(mouse("drag", col + 4 * step, row + step))
        t.send(mouse("release", col + 12, row + 3))
        want = (red[0] + 12, red[1] + 3, red[2] + 12, red[3] + 3)
        t.wait_for("the red square moved", lambda: t.box(RED) == want)
        t.settle()
        self.assertEqual(t.box(GREEN), green)

        col, row = (green[0] + green[2]) // 2, (green[1] + green[3]) // 2
        t.send(mouse("press", col, row) + mouse("drag", col - 20, row + 5) +
               mouse("release", col - 20, row + 5))
        t.wait_for("the fixed note", lambda: "fixed" in t.status_line())
        t.settle()
        self.assertEqual(t.box(GREEN), green)
        self.assertEqual(t.box(RED), want)

        # Each set keeps its own places.
        t.send(b"1")
        t.wait_for("set 1", lambda: "set 1" in t.status_line())
        t.settle()
        self.assert_squares_at(1)
        t.send(b"0")
        t.wait_for("set 0", lambda: "set 0" in t.status_line())
        t.settle()
        self.assertEqual(t.box(RED), want)

    def test_an_object_held_at_the_edge_follows_the_pointer_from_the_press(self):
        self.start()
        t = self.term
        red = t.box(RED)
        col, row = (red[0] + red[2]) // 2, (red[1] + red[3]) // 2
        # 12 columns left are 16 pixels, past the edge 8 pixels away: the
        # square stops at it. 6 columns back leave the pointer 8 pixels left
        # of the press, where the square still stands at the edge.
        t.send(mouse("press", col, row) + mouse("drag", col - 12, row))
        t.send(mouse("drag", col - 6, row) + mouse("release", col - 6, row))
        want = (red[0] - 6, red[1], red[2] - 6, red[3])
        t.wait_for("the red square at the edge", lambda: t.box(RED) == want)
        t.settle()
        self.assertEqual(t.box(RED), want)

    def test_the_mode_is_chosen_by_option_variable_or_terminal(self):
        sixel, kitty, iterm2 = b"\x1bP", b"\x1b_G", b"\x1b]1337;File="
        truecolor, blocks = b"\x1b[38;2;", b"\xe2\x96"  # block characters U+2580...
        cases = [  # (arguments, environment, what the frame must hold, what not)
            (["--mode", "sixel"], {}, sixel, blocks),
            (["--mode", "kitty"], {"KISSMENU_VIEW_MODE": "sixel"}, kitty, sixel),
            (["--mode", "iterm2"], {}, iterm2, blocks),
            (["--mode", "256"], {}, b"\x1b[38;5;", truecolor),
            ([], {"KISSMENU_VIEW_MODE": "sixel"}, sixel, blocks),
            ([], {"KISSMENU_VIEW_MODE": "", "TERM": "xterm-kitty"}, kitty, blocks),
            ([], {"KISSMENU_VIEW_MODE": "bogus", "TERM": "xterm-256color", "COLORTERM": "truecolor"},
             truecolor, sixel),
        ]
        for args, env, want, unwanted in cases:
            with self.subTest(args=args, env=env):
                self.tearDown()
                self.setUp()
                t = self.term
                t.start([VIEWER, *args, self.config], env)
                # The frame, after the questions to the terminal.
                frame = lambda: t.raw[t.raw.find(b"\x1b[c") + 3:]
                t.wait_for("the frame", lambda: want in frame() and "q quit" in t.status_line())
                self.assertFalse(unwanted in frame(), "%r in the frame" % unwanted)
                t.send(b"q")
                self.assertEqual(t.wait_exit(), 0)
                self.assert_given_back()

    def test_a_line_thinner_than_a_cell_can_be_grabbed(self):
        self.start()
        t = self.term
        x0, y0, x1, y1 = t.picture_box()

        def line_columns():
            # The row of cells over y 40 to 42 of the playfield shows the line.
            row = y0 + 15
            return [x for x in range(t.cols)
                    if YELLOW in (t.screen.buffer[row][x].fg, t.screen.buffer[row][x].bg)]

        before = line_columns()
        self.assertTrue(before)
        # The middle of that row of cells is below the line: only a pixel the
        # cell shows, not the one under its middle, finds it.
        col, row = (before[0] + before[-1]) // 2, y0 + 15
        t.send(mouse("press", col, row) + mouse("drag", col + 12, row) + mouse("release", col + 12, row))
        t.wait_for("the line moved", lambda: line_columns() == [x + 12 for x in before])

    def test_a_terminal_that_reads_slowly_ends_with_the_last_frame_whole(self):
        """Frames that wait for a terminal to take them are neither cut
        short nor sent twice: what the viewer keeps of the screen stays what
        the terminal shows."""
        self.start()
        t = self.term
        # Nothing is read while the screen is drawn anew at a larger size,
        # more than the terminal holds, and the set changes meanwhile.
        t.set_size(120, 40)
        t.send(b"1")
        time.sleep(0.3)
        t.read_slowly()
        self.assertIn("set 1", t.status_line())
        self.assert_squares_at(1)
        x0, y0, x1, y1 = t.picture_box()
        self.assertEqual(y1 - y0, t.rows - 1)
        self.assertEqual(len(t.solid(BORDER)), (t.rows - 1) * t.cols - (x1 - x0) * (y1 - y0))

    def test_a_resize_repaints_at_the_new_size(self):
        self.start()
        t = self.term
        t.set_size(120, 40)
        t.wait_for("the larger frame",
                   lambda: (t.picture_box() or (0, 0, 0, 0))[3] - (t.picture_box() or (0, 0, 0, 0))[1] == 39)
        t.settle()
        x0, y0, x1, y1 = t.picture_box()
        self.assert_near((x1 - x0,), (3 * 39,), 1, "width")
        self.assert_squares_at(0)
        self.assertIn("set 0", t.status_line())
        t.set_size(60, 20)
        t.wait_for("the smaller frame", lambda: t.picture_box()[2] <= 60 and "q quit" in t.status_line())
        t.settle()
        self.assert_squares_at(0)


    def test_a_press_among_thousands_of_cels_answers_at_once(self):
        # A 4096x4096 playfield of 4,096 cels of 8x8, 64 pixels apart, in
        # 1,024 fixed objects of four: a cell of a small terminal shows
        # millions of pixels and hundreds of cels. A press on the middle of
        # the picture, between cels, is answered within a second: the key
        # after it (a set, whose frame alone takes as long as it takes this
        # build to draw) shows its set no more than a second later than
        # the same key alone did.
        files = {"PAL.KCF": kcf([NAVY, RED])}
        lines = [b"(4096,4096)", b"%PAL.KCF"]
        for quarter, (dx, dy) in enumerate(((0, 0), (64, 0), (0, 64), (64, 64))):
            name = "Q%d.CEL" % quarter
            files[name] = cel8(8, 8, 1)[:12] + struct.pack("<HH", dx, dy) + cel8(8, 8, 1)[16:]
            lines += [b"#%d.9 %s" % (k, name.encode()) for k in range(1024)]
        places = ["%d,%d" % (128 * (k % 32) + 28, 128 * (k // 32) + 28) for k in range(1024)]
        lines.append(("$0 " + " ".join(places[:8])).encode())
        lines += [(" " + " ".join(places[i:i + 8])).encode() for i in range(8, 1024, 8)]
        lines.append(b"$0")
        for name, data in files.items():
            with open(os.path.join(self.dir.name, name), "wb") as f:
                f.write(data)
        config = os.path.join(self.dir.name, "MANY.CNF")
        with open(config, "wb") as f:
            f.write(b"\r\n".join(lines) + b"\r\n")
        for cols, rows in ((40, 3), (200, 2)):
            with self.subTest(size="%dx%d" % (cols, rows)):
                t = Terminal(cols, rows)
                try:
                    t.start([VIEWER, config])
                    t.wait_for("the first frame", lambda: t.picture_box() is not None)
                    t.settle()
                    x0, y0, x1, y1 = t.picture_box()
                    t.send(b"1")
                    t.wait_for("set 1", lambda: "set 1" in t.status_line())
                    began = time.monotonic()
                    t.send(b"0")
                    t.wait_for("set 0", lambda: "set 0" in t.status_line())
                    key_alone = time.monotonic() - began
                    t.send(mouse("press", (x0 + x1) // 2, (y0 + y1) // 2) +
                           mouse("release", (x0 + x1) // 2, (y0 + y1) // 2) + b"1")
                    t.wait_for("set 1 after the press", lambda: "set 1" in t.status_line(),
                               timeout=1.0 + 2 * key_alone)
                finally:
                    t.close()


class Closing(ViewerCase):
    def test_each_closing_key_gives_the_terminal_back(self):
        for key in (b"q", b"\x1b", b"\x03", b"\x04"):
            with self.subTest(key=key):
                self.tearDown()
                self.setUp()
                self.start()
                self.term.send(key)
                self.assertEqual(self.term.wait_exit(), 0)
                self.assert_given_back()

    def test_each_signal_gives_the_terminal_back(self):
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                self.tearDown()
                self.setUp()
                self.start()
                os.kill(self.term.viewer, sig)
                self.assertEqual(self.term.wait_exit(), 128 + sig)
                self.assert_given_back()

    def test_a_signal_or_q_ends_it_at_a_large_terminal_nobody_reads(self):
        # A frame at 300x100 is far more than the terminal's buffers hold:
        # the viewer's output stays unwritten while it waits.
        for how in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, b"q"):
            with self.subTest(how=how):
                self.tearDown()
                self.setUp()
                t = self.term = Terminal(300, 100)
                t.start([VIEWER, self.config])
                end = time.monotonic() + WAIT
                while not t.taken() and time.monotonic() < end:
                    time.sleep(0.01)
                time.sleep(0.5)
                self.assertFalse(t.exited())
                # The descriptors it shares with the shell stay blocking.
                for fd in (0, 1, 2):
                    self.assertFalse(fd_flags(t.viewer, fd) & os.O_NONBLOCK, fd)
                if isinstance(how, bytes):
                    t.send(how)
                else:
                    os.kill(t.viewer, how)
                self.assertLess(t.wait_exit_unread(WAIT), 1.0)
                self.assertEqual(t.status, 0 if isinstance(how, bytes) else 128 + how)
                self.assertEqual(termios.tcgetattr(t.master), t.termios_before)
                while t.pump(0.05):
                    pass
                for mode in (b"1049", b"1002", b"1006"):
                    self.assertGreater(t.raw.rfind(b"\x1b[?" + mode + b"l"),
                                       t.raw.rfind(b"\x1b[?" + mode + b"h"), mode)

    def test_a_signal_ends_it_after_a_flood_of_set_keys_or_drags_on_a_large_playfield(self):
        # Each set key would compose 4096x4096 pixels again, each drag step
        # a 3000x3000 cel's: the picture is composed once for the frame after
        # them, in sixel too, where the keys come while the terminal is asked
        # about its pictures.
        big = b"(4096,4096)\n%PAL.KCF\n#0 BIG.CEL *0 :0\n$0 0,0\n"
        drags = mouse("press", 40, 12) + b"".join(mouse("drag", 20 + i % 40, 2 + i % 20) for i in range(250))
        for mode, flood in (("truecolor", b"01" * 2000), ("sixel", b"01" * 2000), ("truecolor", drags)):
            with self.subTest(mode=mode, keys=flood[:8]):
                self.tearDown()
                self.setUp()
                config = make_doll(self.dir.name, CONFIG.replace(b"(96,64)", b"(4096,4096)"))
                with open(os.path.join(self.dir.name, "BIG.CEL"), "wb") as f:
                    f.write(cel8(3000, 3000, 1))
                with open(config, "wb") as f:
                    f.write(big if flood is drags else CONFIG.replace(b"(96,64)", b"(4096,4096)"))
                t = self.term = Terminal()
                t.start([VIEWER, config], {"KISSMENU_VIEW_MODE": mode})
                if flood is drags:
                    t.wait_for("the first frame", lambda: "q quit" in t.status_line())
                t.send(flood)
                t.wait_for("the terminal taken", t.taken)
                time.sleep(0.3)
                os.kill(t.viewer, signal.SIGTERM)
                # A compose of the whole playfield under way when the signal
                # comes is finished first; a sanitizer's build takes longer over it.
                self.assertLess(t.wait_exit_unread(WAIT), 3.0 if sanitized() else 1.0)
                self.assertEqual(t.status, 128 + signal.SIGTERM)

    def test_a_fatal_signal_gives_the_terminal_back_first(self):
        for sig in (signal.SIGSEGV, signal.SIGABRT):
            with self.subTest(signal=sig.name):
                self.tearDown()
                self.setUp()
                # A sanitizer's own handler would report and exit 1 after
                # the viewer's, where the signal's default is wanted here.
                self.term.start([VIEWER, self.config], {"ASAN_OPTIONS": "handle_segv=0"})
                self.term.wait_for("the first frame", lambda: self.term.box(RED) is not None)
                self.term.settle()
                os.kill(self.term.viewer, sig)
                self.assertEqual(self.term.wait_exit(), 128 + sig)
                self.assert_given_back()

    def test_a_stop_gives_the_terminal_back_and_a_continue_takes_it_again(self):
        for how in ("signal", "Ctrl-Z"):
            with self.subTest(how=how):
                self.tearDown()
                self.setUp()
                self.start()
                t = self.term
                if how == "signal":
                    os.kill(t.viewer, signal.SIGTSTP)
                else:
                    t.send(b"\x1a")
                t.wait_for("the stop", t.stopped)
                t.settle(0.2)
                self.assert_given_back()
                os.kill(t.viewer, signal.SIGCONT)
                t.wait_for("the frame again", lambda: 1049 in t.screen.private and t.box(RED))
                t.settle()
                self.assertTrue(t.screen.cursor.hidden)
                self.assertEqual(t.screen.private & {1002, 1006}, {1002, 1006})
                self.assert_squares_at(0)
                t.send(b"q")
                self.assertEqual(t.wait_exit(), 0)
                self.assert_given_back()


def middle(box):
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def shifted(box, cols, rows):
    return (box[0] + cols, box[1] + rows, box[2] + cols, box[3] + rows)


# Lines the viewer cannot use: a line it cannot read and cels that are not there.
MISSING = 30
BAD_CONFIG = CONFIG + b"#x nothing.cel\r\n" + b"".join(
    b"#4 GONE%d.CEL *0 :0 1\r\n" % n for n in range(MISSING))


class Player(ViewerCase):
    """The keys beyond sets and the mouse, and the status line while an
    object is held."""

    def picture_text(self):
        return "\n".join(self.term.screen.display[:-1])

    def wait_set(self, n):
        t = self.term
        t.wait_for("set %d" % n, lambda: "  set %d " % n in t.status_line())
        t.settle()

    def test_help_opens_with_each_key_and_closes_back_to_the_picture(self):
        self.start()
        t = self.term
        for opening, closing in ((b"?", b"\x1b"), (b"\x1bOP", b"q"), (b"\x1b[11~", b"?")):
            with self.subTest(opening=opening, closing=closing):
                t.send(opening)
                t.wait_for("the help", lambda: "unfix every fixed object" in self.picture_text())
                t.settle()
                self.assertIn("Esc closes", t.status_line())
                # Keys of the viewer wait while the panel is open.
                t.send(b"1")
                t.settle()
                self.assertIn("  set 0 ", t.status_line())
                t.send(closing)
                t.wait_for("the picture again", lambda: "unfix" not in self.picture_text())
                t.settle()
                self.assert_squares_at(0)
        # Ctrl-D closes the viewer even with a panel open.
        t.send(b"?")
        t.wait_for("the help", lambda: "unfix every fixed object" in self.picture_text())
        t.send(b"\x04")
        self.assertEqual(t.wait_exit(), 0)

    def test_a_panel_stands_over_the_picture_in_every_mode(self):
        # mode, what starts a picture in it
        cases = [("sixel", b"\x1bP"), ("kitty", b"\x1b_G"), ("iterm2", b"\x1b]1337;File="),
                 ("16", b"\xe2\x96")]
        for mode, picture in cases:
            with self.subTest(mode=mode):
                self.tearDown()
                self.setUp()
                t = self.term
                t.start([VIEWER, "--mode", mode, self.config])
                t.wait_for("the frame", lambda: picture in t.raw and "q quit" in t.status_line())
                t.settle()
                t.send(b"?")
                t.wait_for("the help", lambda: "unfix every fixed object" in self.picture_text())
                t.settle()
                pictures = t.raw.count(picture)
                if mode == "kitty":
                    # kitty draws pictures above text: the picture goes first.
                    self.assertEqual(t.raw.rfind(b"\x1b_Ga=d"), t.raw.rfind(b"\x1b_G"))
                t.send(b"q")
                t.wait_for("the picture again", lambda: t.raw.count(picture) > pictures and
                           "unfix" not in self.picture_text())
                t.send(b"q")
                self.assertEqual(t.wait_exit(), 0)

    def test_the_object_held_is_named_and_u_unfixes_every_fixed_one(self):
        self.start()
        t = self.term
        red, green = t.box(RED), t.box(GREEN)
        col, row = middle(red)
        t.send(mouse("press", col, row))
        t.wait_for("the red square held", lambda: "#0 red.cel 0 (8, 8)" in t.status_line())
        # 12 columns and 3 rows are 16 and 8 pixels of the playfield.
        t.send(mouse("drag", col + 12, row + 3))
        t.wait_for("its new place", lambda: "#0 red.cel 0 (24, 16)" in t.status_line())
        t.send(mouse("release", col + 12, row + 3))
        t.wait_for("nothing held", lambda: "#0" not in t.status_line())

        col, row = middle(green)
        t.send(mouse("press", col, row))
        t.wait_for("the fixed square held", lambda: "#1 GREEN.CEL 98 (56, 8)" in t.status_line())
        t.send(mouse("release", col, row) + b"u")
        t.wait_for("the count", lambda: "1 object unfixed" in t.status_line())
        t.send(mouse("press", col, row) + mouse("drag", col - 12, row + 3) +
               mouse("release", col - 12, row + 3))
        t.wait_for("the green square moved", lambda: t.box(GREEN) == shifted(green, -12, 3))
        t.send(b"u")
        t.wait_for("nothing left fixed", lambda: "nothing is fixed" in t.status_line())

    def test_c_and_C_step_through_the_colour_groups_until_a_set_is_picked(self):
        self.start()
        t = self.term
        red = t.box(RED)
        steps = [(b"c", MAROON, "colour group 1"), (b"c", RED, "colour group 0"),
                 (b"C", MAROON, "colour group 1")]
        for key, colour, note in steps:
            t.send(key)
            t.wait_for(note, lambda: t.box(colour) == red and note in t.status_line())
        t.send(b"1")
        self.wait_set(1)
        self.assertIsNotNone(t.box(RED))
        t.send(b"0")
        self.wait_set(0)
        self.assertEqual(t.box(RED), red)
        self.assertIsNone(t.box(MAROON))

    def test_e_lists_what_could_not_be_used_in_a_panel_that_scrolls(self):
        self.config = make_doll(self.dir.name, BAD_CONFIG)
        self.start()
        t = self.term
        count = MISSING + 1
        self.assertIn("%d problems: e lists" % count, t.status_line())
        t.send(b"e")
        t.wait_for("the list", lambda: "what could not be used" in self.picture_text())
        text = self.picture_text()
        self.assertIn("line 10: cel line has no object number", text)
        self.assertIn("GONE0.CEL: missing, left out", text)
        self.assertIn("1-20 of %d" % count, text)
        scrolls = [(b"\x1b[6~", "12-31"), (b"k", "11-30"), (b"\x1b[A", "10-29"), (b"g", "1-20"),
                   (b"j", "2-21"), (b"\x1b[F", "12-31"), (b"\x1b[5~", "1-20")]
        for key, shown in scrolls:
            t.send(key)
            t.wait_for(shown, lambda: "%s of %d" % (shown, count) in self.picture_text())
        self.assertIn("GONE%d.CEL" % (MISSING - 12), self.picture_text())
        t.send(b"e")
        t.wait_for("the picture again", lambda: "could not" not in self.picture_text())
        t.settle()
        self.assert_squares_at(0)

    def test_e_lists_what_the_script_did_not_run(self):
        self.config = make_doll(self.dir.name, CONFIG + b';@EventHandler\r\n;@initialize()\r\n'
                                b';@ shell("ls")\r\n')
        self.start()
        t = self.term
        t.send(b"e")
        t.wait_for("the list", lambda: "The script said:" in self.picture_text())
        self.assertIn("shell not run", self.picture_text())

    def test_s_saves_the_picture_as_shown_and_never_over_a_file(self):
        saves = os.path.join(self.dir.name, "saves")
        os.mkdir(saves)
        with open(os.path.join(saves, "DOLL-1-1.png"), "wb") as f:
            f.write(b"mine")
        os.symlink(os.path.join(saves, "nowhere"), os.path.join(saves, "DOLL-1-2.png"))
        self.start("--save-dir", saves)
        t = self.term
        t.send(b"1")
        self.wait_set(1)
        t.send(b"s")
        t.wait_for("the first file", lambda: "saved DOLL-1-3.png" in t.status_line())
        self.drag_red(12, 3)
        t.send(b"s")
        t.wait_for("the second file", lambda: "DOLL-1-4.png" in t.status_line())

        with open(os.path.join(saves, "DOLL-1-1.png"), "rb") as f:
            self.assertEqual(f.read(), b"mine")
        self.assertFalse(os.path.exists(os.path.join(saves, "nowhere")))
        self.assertEqual(sorted(os.listdir(saves)),
                         ["DOLL-1-%d.png" % n for n in range(1, 5)])
        reference = os.path.join(self.dir.name, "set1.png")
        subprocess.run([VIEWER, "--set", "1", "--png", reference, self.config], check=True,
                       timeout=WAIT)
        first = read_picture(os.path.join(saves, "DOLL-1-3.png"))
        moved = read_picture(os.path.join(saves, "DOLL-1-4.png"))
        self.assertEqual(first, read_picture(reference))
        _, _, rows = moved
        # The red square from 40,36 moved by 16,8: its pixels are red there now.
        self.assertEqual(rows[36 + 8 + 4][40 + 16 + 4], (255, 0, 0))
        self.assertNotEqual(rows[36 + 2][40 + 2], (255, 0, 0))

    def test_keys_and_signals_are_heard_while_a_large_picture_is_saved(self):
        # Noise, which compresses least, on the largest playfield: writing it
        # takes seconds. Ended meanwhile, the save leaves nothing behind.
        header = b"KiSS" + bytes([0x20, 32, 0, 0]) + struct.pack("<HHHH", 4096, 4096, 0, 0) + bytes(16)
        with open(os.path.join(self.dir.name, "NOISE.CEL"), "wb") as f:
            f.write(header + os.urandom(4 * 4096 * 4096))
        with open(self.config, "wb") as f:
            f.write(b"(4096,4096)\n#0 NOISE.CEL\n$0\n")
        saves = os.path.join(self.dir.name, "saves")
        for how in (b"q", signal.SIGTERM, b"?"):
            with self.subTest(how=how):
                os.makedirs(saves, exist_ok=True)
                t = self.term = Terminal()
                t.start([VIEWER, "--save-dir", saves, self.config])
                t.wait_for("the first frame", lambda: "q quit" in t.status_line())
                t.send(b"s")
                time.sleep(0.2)
                if how == b"?":
                    # The help opens while the picture is written, which then ends whole.
                    t.send(how)
                    t.wait_for("the help", lambda: "this help" in "\n".join(t.screen.display))
                    self.assertFalse(os.path.exists(os.path.join(saves, "DOLL-0-1.png")),
                                     "the help came only after the save")
                    t.send(b"\x1b")
                    t.wait_for("the note", lambda: "saved DOLL-0-1.png" in t.status_line(), timeout=60)
                    with open(os.path.join(saves, "DOLL-0-1.png"), "rb") as f:
                        png = f.read()
                    self.assertEqual(struct.unpack(">II", png[16:24]), (4096, 4096))
                    self.assertTrue(png.endswith(b"IEND\xaeB`\x82"))
                    self.assertEqual(os.listdir(saves), ["DOLL-0-1.png"])
                    t.send(b"q")
                    self.assertEqual(t.wait_exit(), 0)
                    continue
                self.assert_ends_soon(t, how)
                self.assertEqual(os.listdir(saves), [])
                t.close()

    def test_s_names_the_file_as_the_status_line_shows_the_configuration(self):
        # A downloaded configuration's name with an escape sequence and
        # bytes beyond ASCII in it.
        config = os.path.join(os.fsencode(self.dir.name), b"A\x1b]0;X\x07B\xc3\xa9.cnf")
        os.rename(self.config, config)
        self.config = os.fsdecode(config)
        saves = os.path.join(self.dir.name, "saves")
        os.mkdir(saves)
        self.start("--save-dir", saves)
        t = self.term
        t.send(b"s")
        t.wait_for("the file", lambda: "saved " in t.status_line())
        self.assertIn("saved A?]0;X?B??-0-1.png", t.status_line())
        self.assertEqual(os.listdir(saves), ["A?]0;X?B??-0-1.png"])


# The viewer's questions to the terminal, as a terminal reads them, by the
# names the answers below go by.
QUESTIONS = [
    ("version", b"\x1b[>0q"),
    ("kitty", b"\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\"),
    ("direct", b"\x1bP$qm\x1b\\"),
    ("graphics", b"\x1b[?2;1;0S"),
    ("text", b"\x1b[14t"),
    ("cell", b"\x1b[16t"),
    ("attributes", b"\x1b[c"),
]


class Answers:
    """A terminal's answers to the questions it is asked, in the order asked,
    once it has read them all: at once, a few bytes at a time, or late."""

    def __init__(self, answers, split=False, late=0.0):
        self.answers, self.split, self.late = answers, split, late
        self.asked_at = None
        self.done = False

    def respond(self, term):
        if self.done or b"\x1b[c" not in term.raw:
            return
        if self.asked_at is None:
            self.asked_at = time.monotonic()
        if time.monotonic() - self.asked_at < self.late:
            return
        self.done = True
        reply = b"".join(self.answers.get(name, b"") for name, question in QUESTIONS if question in term.raw)
        step = 3 if self.split else len(reply) or 1
        for i in range(0, len(reply), step):
            term.send(reply[i:i + step])
            if self.split:
                time.sleep(0.002)


XTERM_ENV = {"TERM": "xterm", "XTERM_VERSION": "XTerm(379)"}
XTERM = {"version": b"\x1bP>|XTerm(379)\x1b\\", "direct": b"\x1bP1$r0;38:2::1:2:3m\x1b\\",
         "graphics": b"\x1b[?2;1;0S", "text": b"\x1b[4;500;800t", "cell": b"\x1b[6;20;10t",
         "attributes": b"\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c"}
VT340 = dict(XTERM, graphics=b"\x1b[?2;0;1000;1000S", attributes=b"\x1b[?63;1;2;4;6;9;15;16;22;28c")
ANSWERED = {"KISSMENU_VIEW_ANSWER_WAIT": "5000", "KISSMENU_VIEW_MODE": ""}
# No tmux server is there to tell its features: the viewer goes by the answers.
TMUX_ENV = {"TERM": "tmux-256color", "TMUX": "/nonexistent/kissmenu-test,1,0"}
TMUX = {"version": b"\x1bP>|tmux 3.3a\x1b\\", "attributes": b"\x1b[?1;2c"}


class Detection(ViewerCase):
    """How the viewer draws in each terminal, from what the terminal answers
    and what its environment says."""

    # (terminal, environment, answers, the mode `--mode auto` reports)
    TERMINALS = [
        ("xterm", XTERM_ENV, Answers(XTERM), "truecolor"),
        ("xterm -ti vt340", XTERM_ENV, Answers(VT340), "sixel"),
        ("xterm built without direct colour", XTERM_ENV,
         Answers(dict(XTERM, direct=b"\x1bP1$r0;38:5:16m\x1b\\")), "256"),
        ("kitty", {"TERM": "xterm-kitty", "KITTY_WINDOW_ID": "1"},
         Answers({"version": b"\x1bP>|kitty(0.26.5)\x1b\\", "kitty": b"\x1b_Gi=31;OK\x1b\\",
                  "direct": b"\x1bP1$r38:2:1:2:3m\x1b\\", "attributes": b"\x1b[?62;c"}), "kitty"),
        ("foot", {"TERM": "foot"},
         Answers({"version": b"\x1bP>|foot(1.13.1)\x1b\\", "graphics": b"\x1b[?2;0;10000;10000S",
                  "attributes": b"\x1b[?62;4;22c"}), "sixel"),
        ("mlterm", {"TERM": "mlterm", "MLTERM": "3.9.3"},
         Answers({"graphics": b"\x1b[?2;3;0S", "attributes": b"\x1b[?63;1;2;3;4;7;29c"}), "sixel"),
        ("WezTerm", {"TERM": "xterm-256color", "TERM_PROGRAM": "WezTerm"},
         Answers({"version": b"\x1bP>|WezTerm 20230408-112425-69ae8472\x1b\\",
                  "attributes": b"\x1b[?65;4;6;18;22c"}), "sixel"),
        ("Konsole", {"TERM": "xterm-256color", "KONSOLE_VERSION": "221203", "COLORTERM": "truecolor"},
         Answers({"kitty": b"\x1b_Gi=31;OK\x1b\\", "attributes": b"\x1b[?62;22c"}), "kitty"),
        ("a VTE terminal", {"TERM": "xterm-256color", "VTE_VERSION": "7006", "COLORTERM": "truecolor"},
         Answers({"text": b"\x1b[4;500;640t", "attributes": b"\x1b[?65;1;9c"}), "truecolor"),
        ("Alacritty", {"TERM": "alacritty"}, Answers({"attributes": b"\x1b[?6c"}), "truecolor"),
        ("rxvt-unicode", {"TERM": "rxvt-unicode-256color", "COLORTERM": "rxvt-xpm"},
         Answers({"attributes": b"\x1b[?1;2c"}), "truecolor"),
        ("st", {"TERM": "st-256color"}, Answers({"attributes": b"\x1b[?6c"}), "truecolor"),
        ("the Linux console", {"TERM": "linux"}, Answers({"attributes": b"\x1b[?6c"}), "16"),
        ("tmux in xterm", dict(XTERM_ENV, **TMUX_ENV), Answers(TMUX), "truecolor"),
        ("tmux in a terminal it tells nothing of", TMUX_ENV, Answers(TMUX), "256"),
        ("tmux in a VTE terminal", dict(TMUX_ENV, VTE_VERSION="7006", COLORTERM="truecolor"), Answers(TMUX), "256"),
        ("screen in xterm", dict(XTERM_ENV, TERM="screen.xterm-256color", STY="12.pts-0.host"),
         Answers({"attributes": b"\x1b[?1;2c"}), "256"),
        ("screen in a terminal of 8 colours", dict(XTERM_ENV, TERM="screen", STY="12.pts-0.host"),
         Answers({"attributes": b"\x1b[?1;2c"}), "16"),
        ("Windows Terminal", {"TERM": "xterm-256color", "WT_SESSION": "8f2e"},
         Answers({"attributes": b"\x1b[?61;6;7;22;23;24;28;32;42c"}), "truecolor"),
        # Nothing answered, or the answers too late: the environment's choice.
        ("a terminal that answers nothing", dict(XTERM_ENV, KISSMENU_VIEW_ANSWER_WAIT=""), Answers({}), "256"),
        ("answers that come late", dict(XTERM_ENV, KISSMENU_VIEW_ANSWER_WAIT=""), Answers(VT340, late=1.0), "256"),
        ("answers a few bytes at a time", XTERM_ENV, Answers(VT340, split=True), "sixel"),
        ("a hostile name", XTERM_ENV,
         Answers(dict(XTERM, version=b"\x1bP>|q1\x9b2J\x1b]0;x\x07" + b"y" * 300 + b"\x1b\\")), "truecolor"),
    ]
    # What a frame in each mode holds, and what it does not.
    MARKS = {"kitty": b"\x1b_Ga=", "sixel": b"\x1bP", "truecolor": b"\x1b[38;2;", "256": b"\x1b[38;5;"}

    def test_each_terminal_is_drawn_on_as_it_answers_and_its_environment_says(self):
        for name, env, answers, mode in self.TERMINALS:
            with self.subTest(terminal=name):
                self.tearDown()
                self.setUp()
                t = self.term
                t.answers = answers
                # A wait for the answers long enough for a loaded machine, unless the row says.
                t.start([VIEWER, "--mode", "auto", self.config],
                        dict(ANSWERED, KISSMENU_VIEW_MODE="sixel", **env))
                t.wait_for("the frame", lambda: "q quit" in t.status_line())
                t.settle()
                frame = t.raw[t.raw.find(b"\x1b[c") + 3:]
                for other, mark in self.MARKS.items():
                    # The status line has its colours in a pixel mode too.
                    if other == mode or other in ("kitty", "sixel") or mode not in ("kitty", "sixel"):
                        self.assertEqual(mark in frame, other == mode, "%r in the frame" % mark)
                # Nothing of an answer was a key: set 0 is still shown.
                self.assertIn("set 0", t.status_line())
                t.send(b"q")
                self.assertEqual(t.wait_exit(), 0)
                self.assert_given_back_before_the_report()
                report = t.raw[t.raw.rfind(b"\x1b[?1049l"):]
                self.assertIn(b"mode: %s, " % mode.encode(), report)
                self.assertNotIn(b"\x9b", report)
                self.assertNotIn(b"\x1b]0;", report)

    def assert_given_back_before_the_report(self):
        self.assertEqual(self.term.screen.private & {1049, 1002, 1006}, set())
        self.assertEqual(termios.tcgetattr(self.term.master), self.term.termios_before)

    def test_a_key_typed_among_the_answers_is_acted_on(self):
        t = self.term
        t.answers = Answers(dict(VT340, graphics=VT340["graphics"] + b"1"))
        t.start([VIEWER, self.config], dict(ANSWERED, **XTERM_ENV))
        t.wait_for("set 1", lambda: "set 1" in t.status_line())
        self.assertIn(b"\x1bP", t.raw[t.raw.find(b"\x1b[c") + 3:], "drawn in sixels")
        t.send(b"q")
        self.assertEqual(t.wait_exit(), 0)

    def test_the_linux_console_is_asked_only_what_it_answers(self):
        t = self.term
        t.answers = Answers({"attributes": b"\x1b[?6c"})
        t.start([VIEWER, self.config], dict(ANSWERED, TERM="linux"))
        t.wait_for("the frame", lambda: "q quit" in t.status_line())
        for _, question in QUESTIONS[:-1]:
            self.assertNotIn(question, t.raw)
        t.send(b"q")
        self.assertEqual(t.wait_exit(), 0)

    def test_sixels_stay_within_the_window_where_their_largest_size_is_not_answered(self):
        # mlterm answers an error for its largest sixel picture; its window,
        # 80x25 cells of 20x40 pixels, bounds the 96x64 playfield instead of
        # 1000x1000: 1440x960 pixels, drawn in whole bands of six.
        t = self.term
        t.claimed = (80, 25, 1600, 1000)
        t.answers = Answers({"graphics": b"\x1b[?2;3;0S", "attributes": b"\x1b[?63;1;2;3;4;7;29c"})
        t.start([VIEWER, self.config], dict(ANSWERED, TERM="mlterm"))
        t.wait_for("the frame", lambda: "q quit" in t.status_line())
        t.settle()
        sizes = re.findall(rb'"1;1;(\d+);(\d+)', t.raw)
        self.assertTrue(sizes, "no sixel picture")
        self.assertEqual(int(sizes[0][0]), 1440)
        t.send(b"q")
        self.assertEqual(t.wait_exit(), 0)

    def test_a_vte_terminal_keeps_the_dolls_shape_with_the_cells_it_answers(self):
        # 80x25 cells in a text area of 640x500 pixels: cells of 8x20, so
        # the 96x64 playfield fills the width and 21 of the 24 rows, where
        # cells taken as 10x20 would give 72x24.
        t = self.term
        t.answers = Answers({"text": b"\x1b[4;500;640t", "attributes": b"\x1b[?65;1;9c"})
        t.start([VIEWER, self.config], dict(ANSWERED, TERM="xterm-256color", VTE_VERSION="7006"))
        t.wait_for("the frame", lambda: t.box(RED) is not None)
        t.settle()
        x0, y0, x1, y1 = t.picture_box()
        self.assertEqual((x1 - x0, y1 - y0), (80, 21))
        self.assert_squares_at(0)
        t.send(b"?")
        t.wait_for("the help", lambda: any("mode: truecolor" in line for line in t.screen.display))
        self.assertTrue(any("a VTE terminal 0.70.6" in line for line in t.screen.display))
        # The answers' long line is wrapped within the panel, not cut.
        self.assertTrue(any("640x500 pixels" in line for line in t.screen.display), "\n".join(t.screen.display))
        t.send(b"q")
        t.send(b"q")
        self.assertEqual(t.wait_exit(), 0)


class Escapes(ViewerCase):
    def test_what_is_not_the_esc_key_leaves_it_open(self):
        """Alt and a key, a terminal's replies, and a report whose ESC came
        alone: none closes the viewer, and no part of one becomes keys
        (its digits would change the set)."""
        self.start()
        t = self.term
        cases = [
            ("Alt-1", [b"\x1b1"]),
            ("Alt-x", [b"\x1bx"]),
            ("an OSC reply", [b"\x1b]11;rgb:0000/1111/2222\x1b\\"]),
            ("a DCS reply", [b"\x1bP1$r0m\x1b\\"]),
            ("a graphics attribute reply", [b"\x1b[?2;0;1000;1000S"]),
            ("a report 60 ms after its ESC", [b"\x1b", b"[<0;1;1M\x1b[<0;1;1m"]),
            ("a report split inside", [b"\x1b[<0;1", b";1M\x1b[<0;1;1m"]),
        ]
        for name, pieces in cases:
            with self.subTest(name):
                for i, piece in enumerate(pieces):
                    if i:
                        time.sleep(0.06)
                    t.send(piece)
                t.settle(0.7)
                self.assertFalse(t.exited())
                self.assertIn("set 0", t.status_line())
                self.assertNotIn("no set", t.status_line())
        t.send(b"q")
        self.assertEqual(t.wait_exit(), 0)
        self.assert_given_back()


class Configurations(ViewerCase):
    def test_tab_steps_through_the_directory_and_each_keeps_its_play(self):
        # A second configuration beside the first, in name order after it,
        # with the squares elsewhere and one set only.
        other = CONFIG.replace(b"$0 8,8 56,8 8,40\r\n$0 40,36 8,36 8,60\r\n",
                               b"$0 40,36 8,36 8,60\r\n")
        with open(os.path.join(self.dir.name, "other.cnf"), "wb") as f:
            f.write(other)
        for kept in ("in a directory", "in an archive"):
            with self.subTest(kept):
                self.tearDown()
                self.setUp()
                with open(os.path.join(self.dir.name, "other.cnf"), "wb") as f:
                    f.write(other)
                if kept == "in an archive":
                    self.config = self.packed()
                self.steps_through_both()

    def packed(self):
        """The set's files in a ZIP archive beside them, in a folder of its own."""
        path = os.path.join(self.dir.name, "doll.zip")
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
            for name in sorted(os.listdir(self.dir.name)):
                if name != "doll.zip":
                    z.write(os.path.join(self.dir.name, name), "DOLL/" + name)
        return path

    def steps_through_both(self):
        self.start()
        t = self.term
        self.assertIn("DOLL.CNF 1/2", t.status_line())
        moved = self.drag_red(12, 3)

        t.send(b"\t")
        t.wait_for("the other configuration", lambda: "other.cnf 2/2" in t.status_line())
        t.settle()
        self.assertIn("set 0 (0)", t.status_line())
        picture = t.picture_box()
        self.assert_near(t.box(RED), expected_box(picture, (40, 36)), 1.5, "the other's red square")
        t.send(b"\t")
        t.wait_for("the first again", lambda: "DOLL.CNF 1/2" in t.status_line())
        t.settle()
        self.assertEqual(t.box(RED), moved)

    def test_a_play_comes_back_only_while_it_fits_the_file_as_it_is_now(self):
        # The configuration's file changes while the other one is shown, its
        # objects and cel lines kept: the play left on it comes back only
        # where the file still has the same sets.
        sets = [b"$0 8,8 56,8 8,40\r\n", b"$0 40,36 8,36 8,60\r\n"]
        cases = [
            # what changed, the set left on, its set lines now, the sets then shown, the play kept
            ("the set left on is gone", b"1", sets[:1], "set 0 (0)", False),
            ("a set added", b"0", sets + [b"$0 24,24 8,8 8,60\r\n"], "set 0 (0 1 2)", False),
            ("a place moved", b"1", [sets[0], sets[1].replace(b"40,36", b"24,24")], "set 1 (0 1)", True),
        ]
        other = CONFIG.replace(b"".join(sets), sets[1])
        for what, set_key, lines, shown, kept in cases:
            with self.subTest(what):
                self.tearDown()
                self.setUp()
                with open(os.path.join(self.dir.name, "other.cnf"), "wb") as f:
                    f.write(other)
                self.start()
                t = self.term
                t.send(set_key)
                t.wait_for("the set", lambda: "set %s " % set_key.decode() in t.status_line())
                t.settle()
                moved = self.drag_red(12, 3)
                t.send(b"\t")
                t.wait_for("the other configuration", lambda: "other.cnf 2/2" in t.status_line())
                with open(self.config, "wb") as f:
                    f.write(CONFIG.replace(b"".join(sets), b"".join(lines)))
                t.send(b"\t")
                t.wait_for("the first again", lambda: "DOLL.CNF 1/2" in t.status_line())
                t.settle()
                self.assertIn(shown, t.status_line())
                if kept:
                    self.assertEqual(t.box(RED), moved)
                else:
                    self.assert_near(t.box(RED), expected_box(t.picture_box(), POSITIONS[0][RED]), 1.5)

    def test_tabs_typed_ahead_step_as_far_at_once(self):
        # Three configurations: Tabs that arrive together are one step of
        # as many, and a whole round of them comes back to the one shown.
        for name in ("other.cnf", "third.cnf"):
            with open(os.path.join(self.dir.name, name), "wb") as f:
                f.write(CONFIG)
        self.start()
        t = self.term
        for tabs, shown in ((b"\t\t", "third.cnf 3/3"), (b"\t\t\t", "third.cnf 3/3"),
                            (b"\t\t\t\t", "DOLL.CNF 1/3")):
            t.send(tabs)
            t.wait_for(shown, lambda: shown in t.status_line())
            t.settle()
            self.assertIn(shown, t.status_line())

    def test_keys_and_signals_are_heard_while_tab_reads_a_large_archive(self):
        # The other configuration names three cels as large as the limits
        # allow, in zeros that pack small: unpacking them takes a while.
        header = b"KiSS" + bytes([0x20, 32, 0, 0]) + struct.pack("<HHHH", 4096, 4096, 0, 0) + bytes(16)
        zeros = header + bytes(4 * 4096 * 4096)
        for how in (b"?", b"q", signal.SIGTERM):
            with self.subTest(how=how):
                self.tearDown()
                self.setUp()
                packed = os.path.join(self.dir.name, "large.zip")
                with zipfile.ZipFile(packed, "w", zipfile.ZIP_DEFLATED) as z:
                    for name in sorted(os.listdir(self.dir.name)):
                        if name != "large.zip":
                            z.write(os.path.join(self.dir.name, name), name)
                    z.writestr("LARGE.CNF", b"(4096,4096)\n#0 Z0.CEL\n#1 Z1.CEL\n#2 Z2.CEL\n$0\n")
                    for i in range(3):
                        z.writestr("Z%d.CEL" % i, zeros)
                self.config = packed
                self.start()
                t = self.term
                t.send(b"\t")
                t.wait_for("the opening", lambda: "[opening]" in t.status_line())
                if how == b"?":
                    # The help opens while the configuration is read, which then comes.
                    t.send(how)
                    t.wait_for("the help", lambda: "this help" in "\n".join(t.screen.display))
                    self.assertNotIn("LARGE.CNF", t.status_line(), "the help came only after the opening")
                    t.send(b"\x1b")
                    t.wait_for("the other configuration", lambda: "LARGE.CNF 2/2" in t.status_line(), timeout=60)
                    t.send(b"q")
                    self.assertEqual(t.wait_exit(), 0)
                    continue
                self.assert_ends_soon(t, how)

    def test_tab_with_one_configuration_says_so(self):
        self.start()
        t = self.term
        self.assertNotIn("1/1", t.status_line())
        t.send(b"\t")
        t.wait_for("the note", lambda: "no other configuration" in t.status_line())


class Pixels(ViewerCase):
    """Pictures in pixels and screens of any size, and colours on the Linux
    console."""

    def test_a_drag_step_in_pixels_sends_a_quarter_of_a_frame_at_most(self):
        # The red square fills cells 10 to 21 across and 3 to 8 down in all
        # three modes at 80x25 (cells of unknown size).
        for mode in ("kitty", "iterm2", "sixel"):
            with self.subTest(mode=mode):
                self.tearDown()
                self.setUp()
                t = self.term
                t.start([VIEWER, "--mode", mode, self.config])
                t.wait_for("the frame", lambda: "q quit" in t.status_line())
                t.settle()
                frame = len(t.raw)
                t.send(mouse("press", 15, 5) + mouse("drag", 19, 6))
                t.settle()
                step = len(t.raw) - frame
                self.assertGreater(step, 0, "the drag step draws")
                self.assertLessEqual(4 * step, frame, "a step of %d bytes, a frame of %d" % (step, frame))
                t.send(b"q")
                self.assertEqual(t.wait_exit(), 0)

    def test_an_absurd_terminal_size_draws_within_bounded_memory(self):
        # 512 MiB of address space: libchafa's threads take their stacks of
        # it, and glibc its arenas unless they are few. A sanitizer's build
        # reserves its shadow memory there and gets no limit.
        unlimited = sanitized()
        for mode in ("truecolor", "16", "kitty", "sixel"):
            with self.subTest(mode=mode):
                self.tearDown()
                self.setUp()
                t = self.term
                t.claimed = (65535, 65535, 65535, 65535)
                t.memory = None if unlimited else 512 << 20
                t.start([VIEWER, "--mode", mode, self.config], {"MALLOC_ARENA_MAX": "2"})
                t.wait_for("the frame", lambda: b"\x1b[K" in t.raw)
                t.settle()
                t.send(b"q")
                self.assertEqual(t.wait_exit(), 0)
                self.assert_given_back()

    def test_a_badge_reads_in_16_colours(self):
        """Set 12's badge "12" on the Linux console: each half of a cell over
        it is dark where the picture is, read from the cells' symbols."""
        demo = os.environ.get("KISSMENU_DEMO")
        if not demo:
            self.skipTest("KISSMENU_DEMO names the demo collection")
        config = os.path.join(demo, "EBR_T", "EBR_T.CNF")
        png = os.path.join(self.dir.name, "doll.png")
        subprocess.run([VIEWER, "--png", png, config], check=True, timeout=WAIT)
        dark_in_picture = dark_pixels(png)
        for cols, rows in ((80, 25), (120, 40)):
            with self.subTest(size="%dx%d" % (cols, rows)):
                self.tearDown()
                self.setUp()
                t = self.term = Terminal(cols, rows)
                t.start([VIEWER, config], {"TERM": "linux", "KISSMENU_VIEW_MODE": "16"})
                t.wait_for("the frame", lambda: "EBR_T" in t.status_line())
                t.settle()
                # The playfield is 360x220; the badge stands at 6,6 and is
                # 40x28, its digits' strokes four pixels wide.
                col0, row0, pc, pr = placement(cols, rows, 360, 220)
                x_step, y_step = 360 / pc, 220 / (2 * pr)
                wrong, seen = [], []
                for half_row in range(int(6 / y_step), int(34 / y_step)):
                    line = ""
                    for col in range(int(6 / x_step), int(46 / x_step)):
                        shown = half_cell_dark(t.screen.buffer[row0 + half_row // 2][col0 + col], half_row % 2)
                        if shown is None:
                            line += "?"
                            continue
                        x0, y0 = int(col * x_step), int(half_row * y_step)
                        box = [(x, y) for y in range(y0, int((half_row + 1) * y_step))
                               for x in range(x0, int((col + 1) * x_step))]
                        want = sum((x, y) in dark_in_picture for x, y in box) * 2 > len(box)
                        line += "#" if shown else "."
                        if shown != want:
                            wrong.append((col, half_row))
                    seen.append(line)
                self.assertLessEqual(len(wrong), 3, "the badge as shown:\n" + "\n".join(seen))
                t.send(b"q")
                self.assertEqual(t.wait_exit(), 0)


def placement(cols, rows, width, height):
    """Where the viewer puts a picture, in cells twice as high as wide."""
    scale = min(cols * 10 / width, (rows - 1) * 20 / height)
    pc = max(1, min(cols, round(width * scale / 10)))
    pr = max(1, min(rows - 1, round(height * scale / 20)))
    return (cols - pc) // 2, (rows - 1 - pr) // 2, pc, pr


def dark_pixels(png):
    """The picture's dark pixels (ink), as a set of (x, y)."""
    text = subprocess.run(["convert", png, "-colorspace", "gray", "-threshold", "50%", "txt:-"],
                          check=True, stdout=subprocess.PIPE, timeout=WAIT).stdout.decode()
    dark = set()
    for line in text.splitlines()[1:]:
        at, _, rest = line.partition(":")
        if "#000000" in rest or "black" in rest:
            x, y = (int(v) for v in at.split(","))
            dark.add((x, y))
    return dark


def half_cell_dark(cell, lower):
    """Whether the top (lower=0) or bottom half of a cell shows a dark
    colour: black or dark grey, in pyte's names of the 16 colours; None
    for a cell split the other way."""
    if cell.data in ("\u258c", "\u2590"):
        return None
    if cell.data == "\u2588":
        colour = cell.fg
    elif cell.data == "\u2580":
        colour = cell.bg if lower else cell.fg
    elif cell.data == "\u2584":
        colour = cell.fg if lower else cell.bg
    else:
        colour = cell.bg
    if cell.reverse:
        colour = cell.bg if colour == cell.fg else cell.fg
    return colour == "black"


class Refusals(unittest.TestCase):
    def test_output_or_input_that_is_no_terminal_is_refused(self):
        # Standard input /dev/zero with the output at a terminal: refused at
        # once rather than read without end.
        primary, secondary = pty.openpty()
        cases = (("output", subprocess.DEVNULL, subprocess.PIPE, b"standard output is not a terminal"),
                 ("input", open("/dev/zero", "rb"), secondary,
                  b"standard input is not a terminal"))
        try:
            for name, stdin, stdout, want in cases:
                with self.subTest(name), tempfile.TemporaryDirectory() as d:
                    run = subprocess.run([VIEWER, make_doll(d)], stdin=stdin, stdout=stdout,
                                         stderr=subprocess.PIPE, timeout=WAIT)
                    self.assertEqual(run.returncode, 2)
                    self.assertFalse(run.stdout)
                    self.assertIn(want, run.stderr)
                    self.assertEqual(run.stderr.count(b"\n"), 1)
        finally:
            cases[1][1].close()
            os.close(primary)
            os.close(secondary)

    def test_help_and_version_print_and_end_well(self):
        for option, want in (("--help", b"usage: kissmenu-view"), ("--version", b"kissmenu-view ")):
            with self.subTest(option=option):
                run = subprocess.run([VIEWER, option], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, timeout=WAIT)
                self.assertEqual(run.returncode, 0)
                self.assertTrue(run.stdout.startswith(want), run.stdout)
                self.assertEqual(run.stderr, b"")

    def test_help_names_what_the_manual_pages_synopsis_names(self):
        here = os.path.dirname(os.path.abspath(__file__))
        with open(os.path.join(here, "..", "..", "packaging", "kissmenu-view.1.in")) as f:
            page = f.read()
        synopsis = page.split(".SH SYNOPSIS", 1)[1].split(".SH ", 1)[0].replace("\\-", "-")
        synopsis = re.sub(r"(?m)^\.[A-Za-z]+", "", synopsis)
        # Options, and operands in capitals.
        words = re.compile(r"--[a-z-]+|\b[A-Z][A-Z.-]+\b")
        named = set(words.findall(synopsis))
        self.assertLessEqual({"--png", "CONFIG.CNF"}, named)
        run = subprocess.run([VIEWER, "--help"], stdout=subprocess.PIPE, timeout=WAIT)
        self.assertEqual(named - set(words.findall(run.stdout.decode())), set())

    def test_a_refusal_shows_the_names_of_downloaded_files_without_their_control_characters(self):
        with tempfile.TemporaryDirectory() as d:
            archive = os.path.join(d, "set.zip")
            with zipfile.ZipFile(archive, "w") as z:
                z.writestr("\x1b]0;title\x07\x9b2J caf\u00e9.cnf", b"no set here")
            run = subprocess.run([VIEWER, "--png", os.path.join(d, "out.png"), archive],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT)
            self.assertEqual(run.returncode, 2)
            self.assertIn(b"?]0;title???2J caf\xc3\xa9.cnf", run.stderr)
            self.assertFalse(any(c < 0x20 or c == 0x7f for c in run.stderr[:-1]), run.stderr)
            self.assertEqual(run.stderr.count(b"\n"), 1)

    def test_a_save_directory_that_is_not_there_is_refused(self):
        with tempfile.TemporaryDirectory() as d:
            run = subprocess.run([VIEWER, "--save-dir", os.path.join(d, "nope"), make_doll(d)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT)
            self.assertEqual(run.returncode, 2)
            self.assertIn(b"not a directory", run.stderr)


class Road(unittest.TestCase):
    """The menu at a terminal with no display, started as a shell starts a
    job: the title set and set 12 open in the terminal viewer, and the
    menu's page comes back as it was."""

    PROMPT = "番号を選択してください"

    def setUp(self):
        self.menu = os.environ.get("KISSMENU_MENU")
        self.demo = os.environ.get("KISSMENU_DEMO")
        if not self.menu or not self.demo:
            self.skipTest("KISSMENU_MENU and KISSMENU_DEMO name the menu and the demo collection")
        self.term = Terminal(80, 25)

    def tearDown(self):
        self.term.close()

    def viewer_shows(self, name):
        t = self.term
        t.wait_for(name + " in the viewer",
                   lambda: 1049 in t.screen.private and name in t.status_line())
        t.settle()

    def page_shown(self):
        t = self.term
        t.wait_for("the menu's page",
                   lambda: 1049 not in t.screen.private and
                   any(self.PROMPT in line for line in t.screen.display))
        t.settle()

    def test_set_12_from_the_menu(self):
        t = self.term
        env = {"KISSMENU_VIEW_MODE": "truecolor"}
        t.start([os.path.abspath(self.menu)], env, cwd=self.demo)
        self.viewer_shows("Y_TITLE.CNF")
        t.send(b"q")
        self.page_shown()
        before = list(t.screen.display)
        settings = termios.tcgetattr(t.master)

        t.send(b"12\r")
        self.viewer_shows("EBR_T.CNF")
        colours = {t.screen.buffer[y][x].bg for y in range(t.rows - 1) for x in range(t.cols)}
        self.assertGreaterEqual(len(colours), 6, "the doll's colours")
        self.assertTrue(t.screen.cursor.hidden)

        # Ctrl-Z stops the viewer with the menu, as a shell's job, and gives
        # the terminal back; a continue brings the viewer's frame again.
        t.send(b"\x1a")
        t.wait_for("the menu stopped", t.stopped)
        t.wait_for("the terminal given back", lambda: 1049 not in t.screen.private)
        self.assertFalse(t.screen.cursor.hidden)
        os.killpg(t.viewer, signal.SIGCONT)
        self.viewer_shows("EBR_T.CNF")

        t.send(b"q")
        self.page_shown()
        self.assertEqual(t.screen.display, before)
        self.assertFalse(t.screen.cursor.hidden)
        self.assertEqual(t.screen.private & {1049, 1002, 1006}, set())
        self.assertEqual(termios.tcgetattr(t.master), settings)
        t.send(b"99\r")
        self.assertEqual(t.wait_exit(), 0)


class Script(unittest.TestCase):
    """The demo's sets that play, at a terminal of 180x55 cells where each
    cell shows 2x4 pixels of the playfield: a click runs what a button does,
    a hat dropped on the hair snaps onto the head, a timer blinks the eyes;
    what a script cannot do is named on the status line, and quit closes."""

    COLS, ROWS = 180, 56

    def setUp(self):
        self.demo = os.environ.get("KISSMENU_DEMO")
        self.term = Terminal(self.COLS, self.ROWS)

    def tearDown(self):
        self.term.close()

    def picture(self, name):
        """A drawn picture of the demo, as a function from a playfield point
        to the hex colour there."""
        here = os.path.dirname(os.path.abspath(__file__))
        rows = pictures.read_picture(os.path.join(here, "expected", "PEL_P", name))[2]
        return lambda x, y: "%02x%02x%02x" % rows[y][x]

    def start(self, cnf, first_point, colour):
        if not self.demo:
            self.skipTest("KISSMENU_DEMO names the demo collection")
        t = self.term
        t.start([VIEWER, os.path.join(self.demo, "PEL_P", cnf)])
        t.wait_for("the first frame", lambda: self.shows(first_point, colour))
        t.settle()

    @staticmethod
    def cell(point):
        return point[0] // 2, point[1] // 4

    def shows(self, point, colour):
        col, row = self.cell(point)
        c = self.term.screen.buffer[row][col]
        return c.fg == colour and c.bg == colour

    def click(self, point):
        self.term.send(mouse("press", *self.cell(point)) + mouse("release", *self.cell(point)))

    def test_buttons_change_the_top_the_counter_and_the_set(self):
        t = self.term
        opened, worn = self.picture("PEL_PF-0.png"), self.picture("PEL_PB-0.png")
        top, counter, arrow = (74, 100), (338, 170), (342, 138)
        self.start("PEL_PF.CNF", top, opened(*top))
        self.click((342, 108))
        t.wait_for("the other top", lambda: self.shows(top, worn(*top)))
        self.assertTrue(self.shows(counter, opened(*counter)))
        # 0 is dark where 1 is not; four presses come back to 0.
        self.click(counter)
        t.wait_for("the counter at 1", lambda: not self.shows(counter, opened(*counter)))
        for _ in range(3):
            self.click(counter)
        t.wait_for("the counter at 0", lambda: self.shows(counter, opened(*counter)))
        self.click(arrow)
        t.wait_for("set 1", lambda: "set 1" in t.status_line())
        t.settle()
        # What is mapped is the same in every set: the top is still changed.
        self.assertTrue(self.shows((170 + 34, 50 + 80), worn(*top)))

    def test_a_hat_dropped_on_the_hair_snaps_onto_the_head(self):
        t = self.term
        opened, worn = self.picture("PEL_PF-0.png"), self.picture("PEL_PB-0.png")
        head, hat = (88, 24), (218, 34)
        self.start("PEL_PF.CNF", hat, opened(*hat))
        # Held over the hair it does not snap yet; let go, it does.
        col, row = self.cell(hat)
        t.send(mouse("press", col, row))
        for step in range(1, 9):
            t.send(mouse("drag", col - 7 * step, row + step // 4))
        t.settle()
        self.assertFalse(self.shows(head, worn(*head)))
        t.send(mouse("release", col - 56, row + 2))
        t.wait_for("the hat on the head", lambda: self.shows(head, worn(*head)))

    def test_a_timer_closes_the_eyes_and_opens_them_again(self):
        t = self.term
        eye = (80, 49)
        colour = self.picture("PEL_PB-0.png")(*eye)
        self.start("PEL_PB.CNF", eye, colour)
        # Shut a second after the start, for 300 ms.
        t.wait_for("the eyes shut", lambda: not self.shows(eye, colour), timeout=3)
        t.wait_for("the eyes open", lambda: self.shows(eye, colour), timeout=2)
        t.wait_for("the eyes shut again", lambda: not self.shows(eye, colour), timeout=3)

    def test_what_is_not_run_is_named_and_quit_closes(self):
        t = self.term
        with tempfile.TemporaryDirectory() as d:
            config = make_doll(d)
            with open(config, "ab") as f:
                f.write(b';@EventHandler\r\n;@press(#0) notify("hello") shell("rm -rf x")\r\n'
                        b';@ shell("ls") sound("a.wav")\r\n;@press(#1) quit()\r\n')
            t.start([VIEWER, config])
            t.wait_for("the first frame", lambda: t.box(RED) is not None)
            t.settle()
            self.assertNotIn("FKiSS", t.status_line())
            red, green = t.box(RED), t.box(GREEN)
            t.send(mouse("press", red[0] + 1, red[1] + 1) + mouse("release", red[0] + 1, red[1] + 1))
            t.wait_for("the notes", lambda: "hello" in t.status_line())
            t.settle()
            status = t.status_line()
            for word in ("shell", "sound"):
                self.assertEqual(status.count(word), 1, status)
            self.assertFalse(os.path.exists(os.path.join(d, "x")))
            t.send(mouse("press", green[0] + 1, green[1] + 1) + mouse("release", green[0] + 1, green[1] + 1))
            self.assertEqual(t.wait_exit(), 0)
            self.assertEqual(t.screen.private & {1049, 1002, 1006}, set())

    def test_a_press_on_a_line_thinner_than_a_cell_is_a_press_on_that_cel(self):
        # Object 1: the line, and a green square 6 pixels below it (its
        # cel's offset); a press on the line is no press on the square.
        self.term.close()
        self.term = t = Terminal()
        with tempfile.TemporaryDirectory() as d:
            config = make_doll(d)
            green = bytearray(cel8(SQUARE, SQUARE, 2))
            green[12:16] = struct.pack("<HH", 0, 6)
            with open(os.path.join(d, "LOW.CEL"), "wb") as f:
                f.write(bytes(green))
            with open(config, "wb") as f:
                f.write(b"(96,64)\r\n[3\r\n%PAL.KCF\r\n#0 red.cel *0 :0\r\n#1 LINE.CEL *0 :0\r\n"
                        b"#1 LOW.CEL *0 :0\r\n$0 8,8 8,40\r\n;@EventHandler\r\n"
                        b';@press("low.cel") unmap(#0)\r\n;@press("line.cel") notify("the line")\r\n')
            t.start([VIEWER, config])
            t.wait_for("the first frame", lambda: t.box(RED) is not None)
            t.settle()
            # The row of cells over y 40 to 42 shows the line, below the middle of its cells.
            row = t.picture_box()[1] + 15
            line = [x for x in range(t.cols)
                    if YELLOW in (t.screen.buffer[row][x].fg, t.screen.buffer[row][x].bg)]
            col = (line[0] + line[-1]) // 2
            t.send(mouse("press", col, row) + mouse("release", col, row))
            t.wait_for("the line's press", lambda: "the line" in t.status_line())
            t.settle()
            self.assertIsNotNone(t.box(RED))

    def test_an_alarm_that_sets_itself_every_millisecond_leaves_the_keys_working(self):
        t = self.term
        with tempfile.TemporaryDirectory() as d:
            config = make_doll(d)
            with open(config, "ab") as f:
                f.write(b";@EventHandler\r\n;@begin() timer(1, 1)\r\n;@alarm(1) altmap(#0) timer(1, 1)\r\n")
            t.start([VIEWER, config])
            t.wait_for("the first frame", lambda: "q quit" in t.status_line())
            # The square comes and goes while the alarm runs; a set key and q still act.
            t.wait_for("the square shown", lambda: t.box(RED) is not None)
            t.wait_for("the square hidden", lambda: t.box(RED) is None)
            t.send(b"1")
            t.wait_for("set 1", lambda: "set 1" in t.status_line())
            t.send(b"q")
            self.assertEqual(t.wait_exit(), 0)

    def test_q_and_a_signal_end_it_while_an_alarm_keeps_the_script_at_work(self):
        # Each of the 20,000 moves the alarm makes weighs 65,000 events for
        # what it set off: each round of alarms stops at its budget of work.
        moves = (CONFIG + b";@EventHandler\r\n;@begin() timer(1, 1)\r\n;@alarm(1) timer(1, 1)" +
                 b" move(#0,1,0) move(#0,-1,0)" * 10000 + b"\r\n" + b";@never()\r\n" * 65000)
        # Every alarm shows the other set, each 16 cels of 3000x3000 seen
        # through on a 4096x4096 playfield: the whole picture each time,
        # composed a slice at a time between looks at the keys.
        sets = (b"(4096,4096)\r\n%PAL.KCF\r\n" + b"".join(b"#%d BIG.CEL *0 :0 1 ;%%t128\r\n" % k for k in range(16)) +
                b"$0" + b" 0,0" * 16 + b"\r\n$1" + b" 0,0" * 16 + b"\r\n;@EventHandler\r\n;@begin() timer(1, 1)\r\n"
                b";@alarm(1) changeset(1) timer(2, 1)\r\n;@alarm(2) changeset(0) timer(1, 1)\r\n")
        big = b"KiSS" + bytes([0x20, 8, 0, 0]) + struct.pack("<HHHH", 3000, 3000, 0, 0) + bytes(16) + b"\x01" * 9000000
        for busy, config_text, files in (("moves among many events", moves, {}),
                                         ("whole pictures", sets, {"BIG.CEL": big})):
            for how in (b"q", signal.SIGTERM):
                with self.subTest(busy=busy, how=how):
                    self.tearDown()
                    self.setUp()
                    t = self.term
                    with tempfile.TemporaryDirectory() as d:
                        config = make_doll(d, config_text)
                        for name, data in files.items():
                            with open(os.path.join(d, name), "wb") as f:
                                f.write(data)
                        t.start([VIEWER, config])
                        t.wait_for("the first frame", lambda: "q quit" in t.status_line())
                        # Frames read meanwhile, so that the next is composed and drawn.
                        end = time.monotonic() + 0.3
                        while time.monotonic() < end:
                            t.pump(0.01)
                        if isinstance(how, bytes):
                            t.send(how)
                        else:
                            os.kill(t.viewer, how)
                        self.assertLess(t.wait_exit_unread(WAIT), 3.0 if sanitized() else 1.0)

    def test_the_png_is_the_picture_after_initialize_and_begin(self):
        with tempfile.TemporaryDirectory() as d:
            config = make_doll(d)
            with open(config, "ab") as f:
                f.write(b";@EventHandler\r\n;@initialize() unmap(#0)\r\n;@begin() map(#0) unmap(#1)\r\n")
            out = os.path.join(d, "out.png")
            done = subprocess.run([VIEWER, "--png", out, config], capture_output=True, timeout=WAIT)
            self.assertEqual(done.returncode, 0, done.stderr)
            colours = {"%02x%02x%02x" % p for row in read_picture(out)[2] for p in row}
            self.assertIn(RED, colours)
            self.assertNotIn(GREEN, colours)


if __name__ == "__main__":
    VIEWER = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
