# kissmenu-view at a pseudo-terminal of a bench script's own: started at a
# size and drawing mode, its output read until a frame ends or for a while,
# and ended with q.
import fcntl
import os
import pty
import select
import struct
import termios
import time


def start(viewer, arguments, cols, rows, mode="truecolor", term="xterm-256color", lang=None):
    """The viewer's process id and the terminal's side of the pseudo-terminal."""
    pid, fd = pty.fork()
    if pid == 0:
        fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        env = {"TERM": term, "KISSMENU_VIEW_MODE": mode}
        if lang:
            env["LANG"] = lang
        os.execve(viewer, [viewer] + arguments, env)
    return pid, fd


# The viewer asks the terminal what it is at its start and waits for the
# answer to the primary device attributes, which every terminal gives: a
# VT220 with colour, and nothing more.
ASKED = b"\x1b[c"
ANSWER = b"\x1b[?62;22c"


def read_until(fd, want, seen=b"", timeout=10):
    """What the viewer wrote, read until `want` is in it, answering each
    question of the device attributes in what is read as a terminal does
    (those in `seen` count as answered); the bench ends when it never comes."""
    end = time.monotonic() + timeout
    asked = seen.count(ASKED)
    while want not in seen:
        left = end - time.monotonic()
        if left <= 0:
            raise SystemExit("no frame with %r" % want)
        if select.select([fd], [], [], left)[0]:
            try:
                seen += os.read(fd, 1 << 20)
            except OSError:  # the viewer ended
                raise SystemExit("the viewer ended before a frame with %r" % want)
            if seen.count(ASKED) > asked:
                os.write(fd, ANSWER * (seen.count(ASKED) - asked))
                asked = seen.count(ASKED)
    return seen


def drain(fd, seconds, idle=None):
    """What the viewer writes for some seconds, or until it has written
    nothing for `idle` seconds."""
    seen = b""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        wait = max(0, end - time.monotonic())
        if not select.select([fd], [], [], wait if idle is None else min(idle, wait))[0]:
            if idle is not None:
                break
            continue
        try:
            seen += os.read(fd, 1 << 20)
        except OSError:
            break
    return seen


def end(pid, fd):
    """q, then everything the viewer writes on its way out."""
    os.write(fd, b"q")
    try:
        while os.read(fd, 1 << 20):
            pass
    except OSError:
        pass
    os.waitpid(pid, 0)
    os.close(fd)
