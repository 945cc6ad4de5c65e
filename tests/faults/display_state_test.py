#!/usr/bin/env python3
"""The page and the prompt after a viewer that leaves the terminal's display
state changed behind it, on a pseudo-terminal and through a terminal
emulator (pyte): each row is what a viewer leaves, and the screen that the
menu then paints must be the one it paints after a viewer that leaves
nothing. Where the emulator keeps no state, the row checks what the menu
sent instead.

    display_state_test.py PROGRAM CARELESS_VIEWER

Exit status 0 when every row holds, 1 when one fails, 77 (skipped) when
pyte is missing. Every run of the menu is time-bounded and killed with its
process group.
"""
import os
import select
import signal
import struct
import sys
import tempfile
import time

try:
    import fcntl
    import pyte
    import termios
except ImportError as missing:
    print(f"SKIP: {missing.name} is not available (Debian: python3-pyte)")
    sys.exit(77)

PROGRAM, CARELESS_VIEWER = (os.path.abspath(p) for p in sys.argv[1:3])
ROWS, COLUMNS = 24, 80
PROMPT = "\t番号を選択してください（終了は99です） > ".encode()
PATIENCE = 8  # seconds for anything that should come


class Screen(pyte.Screen):
    """pyte keeps the old bottom margin on "ESC [ r"; ECMA-48 and xterm take
    the missing parameters as the whole screen."""

    def set_margins(self, top=None, bottom=None):
        if not top and not bottom:
            super().set_margins()
            self.cursor_position()
        else:
            super().set_margins(top, bottom)


def private_mode(n):
    return n << 5  # how pyte keeps DEC private modes apart


# (name, what the viewer writes before it ends, careless viewer arguments or
# None, bytes the menu must send between the viewer's output and the page,
# for state the emulator does not keep)
CASES = [
    ("nothing", b"", None, None),
    ("scroll region", b"\x1b[5;10r", None, None),
    ("colours and reverse video", b"\x1b[31;7m", None, None),
    ("bold, underline, background", b"\x1b[1;4;44m", None, None),
    ("line drawing in G0", b"\x1b(0", None, None),
    ("line drawing in G1, shifted out", b"\x1b)0\x0e", None, None),
    ("hidden cursor", b"\x1b[?25l", None, None),
    ("mouse reporting", b"\x1b[?1000h", None, None),
    ("mouse motion in SGR encoding", b"\x1b[?1003h\x1b[?1006h", None, None),
    ("focus reports", b"\x1b[?1004h", None, None),
    ("bracketed paste", b"\x1b[?2004h", None, None),
    ("application cursor keys", b"\x1b[?1h", None, None),
    ("auto-wrap off", b"\x1b[?7l", None, None),
    ("all of them", b"\x1b[5;10r\x1b[31;7m\x1b(0\x1b[?25l\x1b[?1000h\x1b[?2004h\x1b[?1h\x1b[?7l",
     None, None),
    ("application keypad", b"\x1b=", None, b"\x1b>"),
    ("output suspended", b"", "suspend", None),
]


def viewer_script(sequence, careless):
    # Octal escapes, so that printf writes the bytes whatever they are.
    escaped = "".join(f"\\{b:03o}" for b in sequence)
    body = "#!/bin/sh\nprintf 'VIEWER-ENDS\\n'\n" + f"printf '{escaped}'\n"
    if careless:
        body += f"exec '{CARELESS_VIEWER}' {careless}\n"
    return body


class Run:
    """The menu on a pseudo-terminal of its own, in a session of its own."""

    def __init__(self, directory):
        env = dict(os.environ, LANG="C.UTF-8", TERM="xterm")
        for name in ("LC_ALL", "LC_CTYPE"):
            env.pop(name, None)
        self.deadline = time.monotonic() + 4 * PATIENCE
        self.output = b""
        self.pid, self.fd = os.forkpty()
        if self.pid == 0:
            try:
                os.chdir(directory)
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLUMNS, 0, 0))
                os.execve(PROGRAM, [PROGRAM], env)
            finally:
                os._exit(127)

    def wait_for(self, text, count):
        end = min(time.monotonic() + PATIENCE, self.deadline)
        while self.output.count(text) < count:
            left = end - time.monotonic()
            if left <= 0 or not self.read(left):
                return False
        return True

    def settle(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end and self.read(end - time.monotonic()):
            pass

    def read(self, seconds):
        ready, _, _ = select.select([self.fd], [], [], max(seconds, 0))
        if not ready:
            return True
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return False
        self.output += data
        return bool(data)

    def type(self, text):
        os.write(self.fd, text)

    def end(self):
        self.type(b"99\r")
        end = min(time.monotonic() + PATIENCE, self.deadline)
        while time.monotonic() < end:
            self.read(0.05)
            done, _ = os.waitpid(self.pid, os.WNOHANG)
            if done == self.pid:
                self.pid = -1
                return True
        return False

    def close(self):
        if self.pid > 0:
            try:
                os.killpg(self.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            os.waitpid(self.pid, 0)
        os.close(self.fd)


def screen_after(output):
    """What an xterm-like terminal shows after `output`, and its state."""
    screen = Screen(COLUMNS, ROWS)
    stream = pyte.Stream(screen)
    stream.use_utf8 = False  # honour the charset designations, as xterm does
    stream.feed(output.decode("utf-8", "replace"))
    return screen


def state_of(screen):
    cells = [[tuple(screen.buffer[y][x]) for x in range(COLUMNS)] for y in range(ROWS)]
    return {
        "rows": screen.display,
        "cells": cells,
        "cursor": (screen.cursor.x, screen.cursor.y, screen.cursor.hidden),
        "typing attributes": tuple(screen.cursor.attrs)[1:],
        "modes": sorted(screen.mode),
        "margins": screen.margins,
        "charset": (screen.charset, screen.g0_charset == pyte.charsets.LAT1_MAP,
                    screen.g1_charset == pyte.charsets.LAT1_MAP if screen.charset else True),
    }


def run_case(sequence, careless):
    """The screen after the title set and set 4, each opened with a viewer
    that leaves `sequence`; returns (output, failure or None)."""
    with tempfile.TemporaryDirectory(prefix="kissmenu-display-") as directory:
        kiss = os.path.join(directory, "KISS")
        with open(kiss, "w") as f:
            f.write(viewer_script(sequence, careless))
        os.chmod(kiss, 0o755)
        run = Run(directory)
        try:
            if not run.wait_for(PROMPT, 1):
                return run.output, "no page after the title set"
            run.settle(0.1)
            run.type(b"4\r")
            if not run.wait_for(PROMPT, 2):
                return run.output, "no page after set 4"
            run.settle(0.2)
            output = run.output
            if not run.end():
                return output, "99 did not end the menu"
            return output, None
        finally:
            run.close()


def main():
    failures = 0
    baseline = None
    for name, sequence, careless, menu_sends in CASES:
        output, failure = run_case(sequence, careless)
        if failure is None:
            screen = screen_after(output)
            state = state_of(screen)
            if baseline is None:
                baseline = state
                rows = screen.display
                if not rows[20].startswith(" " * 8 + "番号を選択してください") or \
                        "1.Ondrise（Tamsk）" not in rows[3] or screen.cursor.y != 20 or \
                        screen.cursor.hidden or private_mode(7) not in screen.mode:
                    failure = "the plain page is not as it should be: " + repr(rows[:4] + rows[20:21])
            else:
                differs = [k for k in state if state[k] != baseline[k]]
                if differs:
                    failure = "differs in " + ", ".join(differs) + ": " + \
                        repr({k: state[k] for k in differs if k != "cells"})
        if failure is None and menu_sends is not None:
            viewer_end = output.rfind(sequence)
            page = output.find(b"\x1b[2J", viewer_end)
            if menu_sends not in output[viewer_end + len(sequence):page]:
                failure = f"{menu_sends!r} not sent before the page"
        if failure is None:
            print(f"ok    {name}")
        else:
            failures += 1
            print(f"FAIL  {name}: {failure}\n      output tail: {output[-200:]!r}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
