#!/usr/bin/env python3
"""How near the colours of kissmenu-view's cells come to the picture, in 16
and 256 colours and in truecolor, side by side with the chafa command-line tool on the same
PNG: the mean CIEDE2000 difference between what the cells show and the 1:1
picture scaled to the same cells.

usage: view_colours.py KISSMENU-VIEW CONFIG.CNF [COLSxROWS ...]   (80x24 200x60)

Each cell is taken as 8x8 pixels: its symbol's coverage of them (the block
elements, the shades as a blend) in its foreground colour, the rest in its
background, with the palette of the mode: the Linux console's in 16
colours (TERM=linux) and xterm's in 16 colours in xterm, xterm's in 256. Two figures for each: "pixels" over
those 8x8 pixels, "cells" over each cell's mean colour (what is seen from a
little further away). The chafa tool is given the same cells and symbols
and the best of its settings tried is shown. Needs chafa and ImageMagick's
convert.
"""
import math
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no cache beside the sources
import pty_viewer  # noqa: E402

# ------------------------------------------------------------------ palettes

LINUX_16 = ["000000", "aa0000", "00aa00", "aa5500", "0000aa", "aa00aa", "00aaaa", "aaaaaa",
            "555555", "ff5555", "55ff55", "ffff55", "5555ff", "ff55ff", "55ffff", "ffffff"]


def xterm_256():
    base = ["000000", "cd0000", "00cd00", "cdcd00", "0000ee", "cd00cd", "00cdcd", "e5e5e5",
            "7f7f7f", "ff0000", "00ff00", "ffff00", "5c5cff", "ff00ff", "00ffff", "ffffff"]
    steps = [0, 95, 135, 175, 215, 255]
    cube = ["%02x%02x%02x" % (steps[r], steps[g], steps[b])
            for r in range(6) for g in range(6) for b in range(6)]
    grey = ["%02x%02x%02x" % ((8 + 10 * i,) * 3) for i in range(24)]
    return base + cube + grey


def rgb(hexcode):
    return tuple(int(hexcode[i:i + 2], 16) for i in (0, 2, 4))


# ------------------------------------------------------------------ symbols

def coverage(ch):
    """The symbol's 8x8 coverage, rows of eight fractions."""
    c = ord(ch)
    full = [[1.0] * 8 for _ in range(8)]
    empty = [[0.0] * 8 for _ in range(8)]
    if ch == " ":
        return empty
    if c == 0x2588:
        return full
    if c == 0x2580:  # upper half
        return [[1.0] * 8 if y < 4 else [0.0] * 8 for y in range(8)]
    if 0x2581 <= c <= 0x2587:  # lower eighths
        n = c - 0x2580
        return [[1.0] * 8 if y >= 8 - n else [0.0] * 8 for y in range(8)]
    if 0x2589 <= c <= 0x258f:  # left eighths, seven down to one
        n = 0x2590 - c
        return [[1.0 if x < n else 0.0 for x in range(8)] for _ in range(8)]
    if c == 0x2590:
        return [[1.0 if x >= 4 else 0.0 for x in range(8)] for _ in range(8)]
    if 0x2591 <= c <= 0x2593:  # shades
        f = (c - 0x2590) / 4
        return [[f] * 8 for _ in range(8)]
    if c == 0x2594:
        return [[1.0] * 8 if y < 1 else [0.0] * 8 for y in range(8)]
    if c == 0x2595:
        return [[1.0 if x >= 7 else 0.0 for x in range(8)] for _ in range(8)]
    quads = {0x2596: "..x.", 0x2597: "...x", 0x2598: "x...", 0x2599: "x.xx", 0x259a: "x..x",
             0x259b: "xxx.", 0x259c: "xx.x", 0x259d: ".x..", 0x259e: ".xx.", 0x259f: ".xxx"}
    if c in quads:
        q = quads[c]  # top left, top right, bottom left, bottom right
        return [[1.0 if q[(y // 4) * 2 + x // 4] == "x" else 0.0 for x in range(8)] for y in range(8)]
    return [[0.5] * 8 for _ in range(8)]  # anything else: half ink


# ------------------------------------------------------------------ the screen

class Cells:
    """A small reader of what a frame writes: cursor moves, SGR colours and
    characters, enough for the viewer's frames and chafa's output."""

    def __init__(self, cols, rows, palette):
        self.cols, self.rows, self.palette = cols, rows, palette
        self.grid = [[(" ", (0, 0, 0), (0, 0, 0)) for _ in range(cols)] for _ in range(rows)]
        self.x = self.y = 0
        self.fg = self.bg = None
        self.reverse = False

    def colour(self, index):
        return rgb(self.palette[index])

    def sgr(self, params):
        p = [int(v) if v else 0 for v in params.split(";")] if params else [0]
        i = 0
        while i < len(p):
            v = p[i]
            if v == 0:
                self.fg = self.bg = None
                self.reverse = False
            elif v == 7:
                self.reverse = True
            elif v == 27:
                self.reverse = False
            elif 30 <= v <= 37:
                self.fg = self.colour(v - 30)
            elif 40 <= v <= 47:
                self.bg = self.colour(v - 40)
            elif 90 <= v <= 97:
                self.fg = self.colour(v - 90 + 8)
            elif 100 <= v <= 107:
                self.bg = self.colour(v - 100 + 8)
            elif v == 39:
                self.fg = None
            elif v == 49:
                self.bg = None
            elif v in (38, 48) and i + 1 < len(p):
                if p[i + 1] == 5 and i + 2 < len(p):
                    c = self.colour(p[i + 2])
                    i += 2
                elif p[i + 1] == 2 and i + 4 < len(p):
                    c = tuple(p[i + 2:i + 5])
                    i += 4
                else:
                    c = None
                if v == 38:
                    self.fg = c
                else:
                    self.bg = c
            i += 1

    def put(self, ch):
        if 0 <= self.y < self.rows and 0 <= self.x < self.cols:
            fg = self.fg or (170, 170, 170)
            bg = self.bg or (0, 0, 0)
            if self.reverse:
                fg, bg = bg, fg
            self.grid[self.y][self.x] = (ch, fg, bg)
        self.x += 1

    def feed(self, text):
        csi = re.compile(r"\x1b\[([?<>=]?)([0-9;]*)([ -/]*)([@-~])")
        i = 0
        last = " "
        while i < len(text):
            ch = text[i]
            if ch == "\x1b":
                m = csi.match(text, i)
                if m:
                    private, params, _, final = m.groups()
                    if not private:
                        self.control(params, final, last)
                    i = m.end()
                    continue
                # Other escapes (OSC, DCS, two-byte ones) are skipped.
                end = re.compile(r"\x1b\\|\x07").search(text, i + 2) if text[i + 1:i + 2] in "]P_^" else None
                i = end.end() if end else i + 2
                continue
            if ch == "\n":
                self.y += 1
                self.x = 0
            elif ch == "\r":
                self.x = 0
            elif ch >= " ":
                self.put(ch)
                last = ch
            i += 1

    def control(self, params, final, last):
        n = [int(v) if v else 0 for v in params.split(";")] if params else []
        if final == "H":
            self.y = (n[0] if n else 1) - 1
            self.x = (n[1] if len(n) > 1 else 1) - 1
        elif final == "m":
            self.sgr(params)
        elif final == "C":
            self.x += n[0] if n and n[0] else 1
        elif final == "b":  # repeat the last character
            for _ in range(n[0] if n and n[0] else 1):
                self.put(last)


# ------------------------------------------------------------------ sixels

def decode_sixels(text):
    """The first sixel image in `text` as (width, height, rows of RGB); the
    pixels it leaves unpainted black."""
    start = re.search(r'\x1bP[0-9;]*q(?=")', text).end()
    end = text.find("\x1b\\", start)
    data = text[start:end]
    m = re.match(r'"(\d+);(\d+);(\d+);(\d+)', data)
    width, height = int(m.group(3)), int(m.group(4))
    pixels = [[(0, 0, 0)] * width for _ in range(height)]
    registers = {}
    colour = (0, 0, 0)
    x = band = 0
    i = m.end()
    while i < len(data):
        ch = data[i]
        if ch == "#":
            n = re.match(r"#(\d+)(?:;(\d+);(\d+);(\d+);(\d+))?", data[i:])
            if n.group(2):
                registers[int(n.group(1))] = tuple(round(int(v) * 255 / 100) for v in n.group(3, 4, 5))
            colour = registers.get(int(n.group(1)), (0, 0, 0))
            i += n.end()
            continue
        count = 1
        if ch == "!":
            n = re.match(r"!(\d+)", data[i:])
            count = int(n.group(1))
            i += n.end()
            ch = data[i]
        if ch == "$":
            x = 0
        elif ch == "-":
            x, band = 0, band + 1
        elif "?" <= ch <= "~":
            bits = ord(ch) - 63
            for k in range(6):
                y = band * 6 + k
                if bits >> k & 1 and y < height:
                    row = pixels[y]
                    for dx in range(count):
                        if x + dx < width:
                            row[x + dx] = colour
            x += count
        i += 1
    return width, height, pixels


def sixel_score(image, png):
    """Mean difference over the image's pixels against the PNG at its size."""
    width, height, pixels = image
    picture = scaled_picture(png, width, height)
    total = sum(difference(pixels[y][x], picture[y][x]) for y in range(height) for x in range(width))
    return total / (width * height)


# ------------------------------------------------------------------ colour difference

def lab(c):
    def lin(v):
        v /= 255
        return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4
    r, g, b = (lin(v) for v in c)
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883

    def f(t):
        return t ** (1 / 3) if t > 0.008856 else 7.787 * t + 16 / 116
    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def ciede2000(c1, c2):
    L1, a1, b1 = lab(c1)
    L2, a2, b2 = lab(c2)
    C1, C2 = math.hypot(a1, b1), math.hypot(a2, b2)
    Cm = (C1 + C2) / 2
    G = 0.5 * (1 - math.sqrt(Cm ** 7 / (Cm ** 7 + 25 ** 7)))
    a1p, a2p = (1 + G) * a1, (1 + G) * a2
    C1p, C2p = math.hypot(a1p, b1), math.hypot(a2p, b2)
    h1p = math.degrees(math.atan2(b1, a1p)) % 360
    h2p = math.degrees(math.atan2(b2, a2p)) % 360
    dLp, dCp = L2 - L1, C2p - C1p
    if C1p * C2p == 0:
        dhp = 0
    elif abs(h2p - h1p) <= 180:
        dhp = h2p - h1p
    elif h2p - h1p > 180:
        dhp = h2p - h1p - 360
    else:
        dhp = h2p - h1p + 360
    dHp = 2 * math.sqrt(C1p * C2p) * math.sin(math.radians(dhp / 2))
    Lm, Cmp = (L1 + L2) / 2, (C1p + C2p) / 2
    if C1p * C2p == 0:
        hm = h1p + h2p
    elif abs(h1p - h2p) <= 180:
        hm = (h1p + h2p) / 2
    elif h1p + h2p < 360:
        hm = (h1p + h2p + 360) / 2
    else:
        hm = (h1p + h2p - 360) / 2
    T = (1 - 0.17 * math.cos(math.radians(hm - 30)) + 0.24 * math.cos(math.radians(2 * hm)) +
         0.32 * math.cos(math.radians(3 * hm + 6)) - 0.20 * math.cos(math.radians(4 * hm - 63)))
    dtheta = 30 * math.exp(-(((hm - 275) / 25) ** 2))
    Rc = 2 * math.sqrt(Cmp ** 7 / (Cmp ** 7 + 25 ** 7))
    Sl = 1 + 0.015 * (Lm - 50) ** 2 / math.sqrt(20 + (Lm - 50) ** 2)
    Sc = 1 + 0.045 * Cmp
    Sh = 1 + 0.015 * Cmp * T
    Rt = -math.sin(math.radians(2 * dtheta)) * Rc
    return math.sqrt((dLp / Sl) ** 2 + (dCp / Sc) ** 2 + (dHp / Sh) ** 2 +
                     Rt * (dCp / Sc) * (dHp / Sh))


_memo = {}


def difference(c1, c2):
    key = (c1, c2)
    d = _memo.get(key)
    if d is None:
        d = _memo[key] = ciede2000(c1, c2)
    return d


# ------------------------------------------------------------------ comparing

def scaled_picture(png, width, height):
    """The PNG scaled to width x height pixels (box filter), as rows of RGB."""
    raw = subprocess.run(["convert", png, "-background", "black", "-flatten", "-filter", "box",
                          "-resize", "%dx%d!" % (width, height), "-depth", "8", "rgb:-"],
                         check=True, stdout=subprocess.PIPE).stdout
    return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
            for y in range(height)]


def mix(fg, bg, f):
    return tuple(round(fg[i] * f + bg[i] * (1 - f)) for i in range(3))


def score(cells, col0, row0, cols, rows, picture):
    """Mean difference over 8x8 pixels of each cell, and over each cell's mean."""
    pixel_sum = cell_sum = 0.0
    masks = {}
    for r in range(rows):
        for c in range(cols):
            ch, fg, bg = cells.grid[row0 + r][col0 + c]
            mask = masks.get(ch) or masks.setdefault(ch, coverage(ch))
            shown_sum = [0, 0, 0]
            want_sum = [0, 0, 0]
            for y in range(8):
                line = picture[r * 8 + y]
                for x in range(8):
                    shown = mix(fg, bg, mask[y][x])
                    want = line[c * 8 + x]
                    pixel_sum += difference(shown, want)
                    for i in range(3):
                        shown_sum[i] += shown[i]
                        want_sum[i] += want[i]
            cell_sum += difference(tuple(round(v / 64) for v in shown_sum),
                                   tuple(round(v / 64) for v in want_sum))
    n = cols * rows
    return pixel_sum / (n * 64), cell_sum / n


# ------------------------------------------------------------------ the programs

def viewer_frame(viewer, config, cols, rows, mode, term):
    """The viewer's first frame at a cols x rows pseudo-terminal: all it
    writes until the frame's end and half a second without more."""
    pid, fd = pty_viewer.start(viewer, [config], cols, rows, mode, term, lang="C.UTF-8")
    seen = pty_viewer.read_until(fd, b"\x1b[K", timeout=20)
    seen += pty_viewer.drain(fd, 20, idle=0.5)
    pty_viewer.end(pid, fd)
    return seen.decode("utf-8", "replace")


def placement(cols, rows, width, height):
    """Where the viewer puts the picture: its own arithmetic, cells of 1:2."""
    avail_cols, avail_rows = cols, rows - 1
    scale = min(avail_cols * 10 / width, avail_rows * 20 / height)
    pc = max(1, min(avail_cols, round(width * scale / 10)))
    pr = max(1, min(avail_rows, round(height * scale / 20)))
    return (avail_cols - pc) // 2, (avail_rows - pr) // 2, pc, pr


CHAFA_TRIES = [(dither, space) for dither in ("none", "ordered", "diffusion")
               for space in ("rgb", "din99d")]


def chafa_frame(png, cols, rows, colours, symbols, dither, space):
    out = subprocess.run(["chafa", "-f", "symbols", "-c", colours, "--symbols", symbols,
                          "--dither", dither, "--color-space", space, "-w", "9",
                          "--size", "%dx%d" % (cols, rows), "--stretch", "--polite", "on", png],
                         check=True, stdout=subprocess.PIPE, env=dict(os.environ, TERM="xterm-256color")).stdout
    return out.decode("utf-8", "replace")


MODES = [  # (name, viewer mode, TERM, chafa colours, palette, symbols both use)
    ("16", "16", "linux", "16", LINUX_16, "half+solid+stipple+space"),
    ("xterm 16", "16", "xterm-256color", "16", xterm_256()[:16], "half+solid+stipple+space"),
    ("256", "256", "xterm-256color", "256", xterm_256(), "block+space-wide"),
    ("24-bit", "truecolor", "xterm-256color", "full", xterm_256(), "block+space-wide"),
]


def main():
    viewer, config = sys.argv[1], sys.argv[2]
    sizes = [tuple(int(v) for v in s.split("x")) for s in sys.argv[3:]] or [(80, 24), (200, 60)]
    with tempfile.TemporaryDirectory() as d:
        png = os.path.join(d, "picture.png")
        subprocess.run([viewer, "--png", png, config], check=True)
        width, height = (int(v) for v in subprocess.run(
            ["identify", "-format", "%w %h", png], check=True, stdout=subprocess.PIPE).stdout.split())
        print("%s, %dx%d; mean CIEDE2000 (pixels / cells), lower is nearer" %
              (os.path.basename(config), width, height))
        for cols, rows in sizes:
            col0, row0, pc, pr = placement(cols, rows, width, height)
            picture = scaled_picture(png, pc * 8, pr * 8)
            for name, mode, term, colours, palette, symbols in MODES:
                cells = Cells(cols, rows, palette)
                cells.feed(viewer_frame(viewer, config, cols, rows, mode, term))
                ours = score(cells, col0, row0, pc, pr, picture)
                best = None
                for dither, space in CHAFA_TRIES:
                    theirs = Cells(pc, pr, palette)
                    theirs.feed(chafa_frame(png, pc, pr, colours, symbols, dither, space))
                    s = score(theirs, 0, 0, pc, pr, picture)
                    if best is None or s[0] < best[0][0]:
                        best = (s, dither, space)
                (tp, tc), dither, space = best
                print("%dx%d (picture %dx%d cells) %8s colours: kissmenu-view %.2f / %.2f   "
                      "chafa %.2f / %.2f (dither %s, %s)" %
                      (cols, rows, pc, pr, name, ours[0], ours[1], tp, tc, dither, space))
                sys.stdout.flush()
            # Sixels, each image against the PNG at its own pixels: the
            # viewer's at a terminal that answers nothing (cells of 6x12
            # taken), chafa's stretched over the same cells.
            ours = sixel_score(decode_sixels(viewer_frame(viewer, config, cols, rows, "sixel", "xterm-256color")), png)
            out = subprocess.run(["chafa", "-f", "sixels", "--size", "%dx%d" % (pc, pr), "--stretch", png],
                                 check=True, stdout=subprocess.PIPE).stdout.decode("latin-1")
            theirs = sixel_score(decode_sixels(out), png)
            print("%dx%d sixels: kissmenu-view %.2f   chafa %.2f (pixels)" % (cols, rows, ours, theirs))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
