#!/usr/bin/env python3
# The demo collection's generator: draws small paper dolls of simple shapes
# and writes them as KiSS sets (new-style 4-bit cels, 24-bit palettes, .cnf
# layouts) into the collection layout the menu expects.
#
#   python3 tools/make_demo.py [OUTPUT_DIR]     (default: demo/ beside tools/)
#
# The output is committed; this only needs to run again when the dolls change.
# Everything is deterministic, so a second run writes the same bytes.
import os
import struct
import sys

# The 24 set directories, with the title the menu shows for each; a set's
# entry number and initial decide its colours and its clothes.
SET_DIRECTORIES = [
    (1, "ONDR_T", "Ondrise"), (2, "WIST_V", "Wistel"), (3, "NIMB_F", "Nimbrelle"),
    (4, "TIF_G", "Tiffa"), (5, "ZELV_P", "Zelvine"), (6, "QUE_G", "Quenna"),
    (7, "Y_DRV_N", "Dravik council and Lolo"), (8, "ARV_P", "Arvessa"),
    (9, "PEL_V", "Pelloa"), (10, "PEL_N", "Pelloa"), (11, "PEL_P", "Pelloa"),
    (12, "EBR_T", "SD Ebrelle"), (13, "LUM_B", "Lumetta"), (14, "LUM_T", "Lumetta"),
    (15, "HARV_G", "Harvane"), (16, "MARV_P", "Mini Arvessa"), (17, "OSM_V", "Osmunda"),
    (18, "OSM_5", "Osmunda"), (19, "ARVI_J", "Arvi"),
    (20, "OMBR_P", "Princess and Queen Ombrine"), (21, "CASS_N", "Cassebert"),
    (22, "KER_T", "Kerrin"), (23, "DESS_G", "Dessaly"), (24, "EBR_W", "SD Ebrelle at home"),
]

# The configuration files of the top directory: entry, file, title, and how
# many dolls stand on its playfield.
TOP_CONFIGURATIONS = [
    (26, "G_ALL.CNF", "Joint group portrait", 4),
    (27, "DRAVIK.CNF", "Dravik council", 3),
    (28, "VELORAT.CNF", "Velora team plus", 3),
    (29, "VELORA1.CNF", "Velora uniform show, morning", 2),
    (30, "VELORA2.CNF", "Velora uniform show, afternoon", 2),
    (31, "TOLLY.CNF", "Harvane and Tolly", 2),
    (32, "C_DESS.CNF", "Dessaly conquers Earth", 1),
]

# Directories that hold a second layout, so that a viewer has to choose.
SECOND_LAYOUTS = {"EBR_T", "PEL_N"}

DOLL_W, DOLL_H = 96, 184

# Palette indexes; 0 is transparent in a cel and the playfield's background.
BACKGROUND, OUTLINE, SKIN, CHEEK, HAIR, EYE, TOP, TOP_TRIM = range(8)
BOTTOM, HAT, HAT_BAND, SHOE, BADGE, BADGE_TEXT, MOUTH, SPARE = range(8, 16)

# ---------------------------------------------------------------- drawing


class Canvas:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0] * w for _ in range(h)]

    def fill(self, inside, colour):
        for y in range(self.h):
            for x in range(self.w):
                if inside(x + 0.5, y + 0.5):
                    self.px[y][x] = colour

    def ellipse(self, cx, cy, rx, ry, colour):
        self.fill(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1, colour)

    def rect(self, x0, y0, x1, y1, colour):
        self.fill(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour)

    def trapezoid(self, y0, y1, top_x0, top_x1, bottom_x0, bottom_x1, colour):
        def inside(x, y):
            if not (y0 <= y < y1):
                return False
            t = (y - y0) / (y1 - y0)
            return top_x0 + (bottom_x0 - top_x0) * t <= x < top_x1 + (bottom_x1 - top_x1) * t
        self.fill(inside, colour)

    def outline(self):
        # A dark edge round every shape, drawn on the shape's own border
        # pixels, so that a cloth stands out from the body under it.
        edge = []
        for y in range(self.h):
            for x in range(self.w):
                if self.px[y][x] == 0:
                    continue
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                    nx, ny = x + dx, y + dy
                    if not (0 <= nx < self.w and 0 <= ny < self.h) or self.px[ny][nx] == 0:
                        edge.append((x, y))
                        break
        for x, y in edge:
            self.px[y][x] = OUTLINE

    def text(self, x, y, string, scale, colour):
        for ch in string:
            rows = FONT[ch]
            for ry, row in enumerate(rows):
                for rx, bit in enumerate(row):
                    if bit == "#":
                        self.rect(x + rx * scale, y + ry * scale,
                                  x + (rx + 1) * scale, y + (ry + 1) * scale, colour)
            x += 4 * scale

    def cropped(self):
        """The smallest box holding every drawn pixel, as (x, y, rows)."""
        ys = [y for y in range(self.h) if any(self.px[y])]
        xs = [x for x in range(self.w) if any(self.px[y][x] for y in range(self.h))]
        x0, x1, y0, y1 = min(xs), max(xs) + 1, min(ys), max(ys) + 1
        return x0, y0, [row[x0:x1] for row in self.px[y0:y1]]


FONT = {
    "0": ["###", "#.#", "#.#", "#.#", "###"], "1": [".#.", "##.", ".#.", ".#.", "###"],
    "2": ["###", "..#", "###", "#..", "###"], "3": ["###", "..#", ".##", "..#", "###"],
    "4": ["#.#", "#.#", "###", "..#", "..#"], "5": ["###", "#..", "###", "..#", "###"],
    "6": ["###", "#..", "###", "#.#", "###"], "7": ["###", "..#", ".#.", ".#.", ".#."],
    "8": ["###", "#.#", "###", "#.#", "###"], "9": ["###", "#.#", "###", "..#", "###"],
}

# ------------------------------------------------------------ the doll


def draw_body(variant):
    # One body for every doll; the variant is for the clothes and the hair.
    c = Canvas(DOLL_W, DOLL_H)
    c.rect(30, 150, 44, 176, SKIN)                   # legs
    c.rect(52, 150, 66, 176, SKIN)
    c.ellipse(37, 178, 10, 5, SHOE)                  # shoes
    c.ellipse(59, 178, 10, 5, SHOE)
    c.trapezoid(62, 124, 14, 22, 6, 14, SKIN)        # arms
    c.trapezoid(62, 124, 74, 82, 82, 90, SKIN)
    c.trapezoid(58, 152, 30, 66, 26, 70, SKIN)       # trunk
    c.rect(42, 46, 54, 60, SKIN)                     # neck
    c.ellipse(48, 30, 22, 24, SKIN)                  # head
    c.outline()
    c.ellipse(40, 31, 3, 3, EYE)
    c.ellipse(56, 31, 3, 3, EYE)
    c.ellipse(36, 39, 4, 2, CHEEK)
    c.ellipse(60, 39, 4, 2, CHEEK)
    c.rect(44, 42, 52, 44, MOUTH)
    return c


def draw_hair(variant):
    c = Canvas(DOLL_W, DOLL_H)
    c.ellipse(48, 15, 25, 11, HAIR)
    if variant % 3 == 0:                              # long hair
        c.rect(22, 14, 31, 80, HAIR)
        c.rect(65, 14, 74, 80, HAIR)
    elif variant % 3 == 1:                            # two tails
        c.ellipse(18, 30, 8, 14, HAIR)
        c.ellipse(78, 30, 8, 14, HAIR)
    else:                                             # short bob
        c.rect(23, 18, 31, 44, HAIR)
        c.rect(65, 18, 73, 44, HAIR)
    c.outline()
    return c


def draw_top(variant):
    c = Canvas(DOLL_W, DOLL_H)
    c.trapezoid(56, 112, 26, 70, 24, 72, TOP)
    c.trapezoid(58, 86, 16, 28, 12, 26, TOP)         # sleeves
    c.trapezoid(58, 86, 68, 80, 70, 84, TOP)
    c.outline()
    c.rect(27, 104, 69, 110, TOP_TRIM)
    if variant % 2 == 0:
        c.rect(46, 58, 50, 104, TOP_TRIM)            # buttoned front
    return c


def draw_bottom(variant):
    c = Canvas(DOLL_W, DOLL_H)
    if variant % 2 == 0:                              # skirt
        c.trapezoid(108, 146, 26, 70, 16, 80, BOTTOM)
    else:                                             # trousers
        c.rect(26, 108, 70, 124, BOTTOM)
        c.rect(28, 124, 46, 170, BOTTOM)
        c.rect(50, 124, 68, 170, BOTTOM)
    c.outline()
    return c


def draw_hat(variant):
    c = Canvas(DOLL_W, DOLL_H)
    if variant % 2 == 0:                              # wide brim
        c.ellipse(48, 12, 34, 6, HAT)
        c.rect(32, 0, 64, 12, HAT)
    else:                                             # pointed cap
        c.trapezoid(0, 14, 46, 50, 28, 68, HAT)
        c.ellipse(48, 14, 26, 4, HAT)
    c.outline()
    c.rect(33, 8, 63, 11, HAT_BAND)
    return c


def draw_badge(number):
    text = str(number)
    c = Canvas(4 * 4 * len(text) + 8, 28)
    c.rect(0, 0, c.w, c.h, BADGE)
    c.outline()
    c.text(6, 4, text, 4, BADGE_TEXT)
    return c


# One doll: its cels, top one first, as (file stem, drawing function).
DOLL_PARTS = [("HAT", draw_hat), ("TOP", draw_top), ("BOTTOM", draw_bottom),
              ("HAIR", draw_hair), ("BODY", draw_body)]

# ----------------------------------------------------------- colours


def hue_colour(hue, saturation, value):
    h = (hue % 360) / 60.0
    i = int(h)
    f = h - i
    p, q, t = value * (1 - saturation), value * (1 - saturation * f), value * (1 - saturation * (1 - f))
    r, g, b = [(value, t, p), (q, value, p), (p, value, t), (p, q, value), (t, p, value), (value, p, q)][i % 6]
    return tuple(int(round(255 * v)) for v in (r, g, b))


def palette_group(seed, shift):
    """16 colours for one doll; `seed` picks its clothes, `shift` a variant."""
    hue = (seed * 47 + shift * 120) % 360
    skins = [(250, 214, 180), (232, 184, 140), (196, 140, 100), (250, 226, 206)]
    hairs = [(92, 56, 28), (230, 190, 90), (40, 32, 36), (170, 70, 40), (120, 120, 200)]
    return [
        hue_colour(hue + 180, 0.12, 0.97),            # background
        (48, 36, 44),                                  # outline
        skins[seed % len(skins)],
        (240, 150, 150),                               # cheeks
        hairs[(seed * 3 + seed // 5) % len(hairs)],
        (40, 60, 120),                                 # eyes
        hue_colour(hue, 0.55, 0.92),                   # top
        hue_colour(hue, 0.30, 1.00),
        hue_colour(hue + 150, 0.60, 0.70),             # bottom
        hue_colour(hue + 60, 0.70, 0.85),              # hat
        hue_colour(hue + 240, 0.60, 0.60),
        (70, 50, 40),                                  # shoes
        (255, 250, 240),                               # badge
        (30, 30, 30),
        (200, 60, 70),                                 # mouth
        (255, 255, 255),
    ]


# ------------------------------------------------------- file formats


def cel_bytes(canvas):
    """A new-style 4-bit cel: 32-byte header, rows padded to whole bytes,
    the left pixel of each pair in the high nibble."""
    x, y, rows = canvas.cropped()
    width, height = len(rows[0]), len(rows)
    header = b"KiSS" + bytes([0x20, 4, 0, 0]) + struct.pack("<4H", width, height, x, y) + bytes(16)
    body = bytearray()
    for row in rows:
        padded = row + [0] * (width % 2)
        for i in range(0, len(padded), 2):
            body.append(padded[i] << 4 | padded[i + 1])
    return header + bytes(body)


def kcf_bytes(groups):
    """A new-style palette: 32-byte header, then each group's 24-bit colours."""
    header = b"KiSS" + bytes([0x10, 24, 0, 0]) + struct.pack("<2H", 16, len(groups)) + bytes(20)
    return header + bytes(v for group in groups for colour in group for v in colour)


# ------------------------------------------------------- the layouts


class Layout:
    """One .cnf: palettes, objects (each one cel) and per-set positions."""

    def __init__(self, width, height, title):
        self.width, self.height, self.title = width, height, title
        self.palettes = []       # file names
        self.objects = []        # (cel file, palette index, fix)
        self.positions = []      # one dict object -> (x, y) per set
        self.groups = []         # palette group of each set

    def add_doll(self, stems, palette, origin_by_set, dressed_by_set, aside_by_set):
        """Adds one doll: clothes first (drawn on top), then its body. In each
        set the doll stands at its origin; a cloth is worn, laid aside at the
        given place, or absent."""
        first = len(self.objects)
        for stem in stems:
            fixed = stem.endswith(("BODY.CEL", "HAIR.CEL"))
            self.objects.append((stem, palette, 255 if fixed else 0))
        for s, origin in enumerate(origin_by_set):
            for i, stem in enumerate(stems):
                if origin is None:
                    continue
                is_body = stem.endswith(("BODY.CEL", "HAIR.CEL"))
                if is_body or stem in dressed_by_set[s]:
                    self.positions[s][first + i] = origin
                elif stem in aside_by_set[s]:
                    self.positions[s][first + i] = aside_by_set[s][stem]

    def text(self):
        lines = ["; %s" % self.title,
                 "; A demo doll of simple shapes, drawn by the collection's generator.",
                 "(%d,%d)" % (self.width, self.height)]
        lines += ["%%%s" % name for name in self.palettes]
        lines.append("[0")
        for number, (cel, palette, fix) in enumerate(self.objects):
            sets = [str(s) for s, pos in enumerate(self.positions) if number in pos]
            fix_text = ".%d" % fix if fix else ""
            lines.append("#%d%s %s *%d : %s" % (number, fix_text, cel, palette, " ".join(sets)))
        for s, pos in enumerate(self.positions):
            cells = ["%d,%d" % pos[n] if n in pos else "*" for n in range(len(self.objects))]
            lines.append("$%d %s" % (self.groups[s], " ".join(cells)))
        return "\r\n".join(lines) + "\r\n"


def single_doll_layout(title, palette_file, groups=(0, 0, 1)):
    """Three sets: dressed; clothes laid aside; the hat off (in the palette
    groups given, by default the other colours)."""
    layout = Layout(360, 220, title)
    layout.palettes = [palette_file]
    stems = [stem + ".CEL" for stem, _ in DOLL_PARTS] + ["BADGE.CEL"]
    clothes = stems[:3]
    layout.positions = [dict() for _ in range(3)]
    layout.groups = list(groups)
    origin = (40, 20)
    aside = {stems[0]: (170, 20), stems[1]: (170, 50), stems[2]: (250, 40)}
    layout.add_doll(stems[:5], 0, [origin] * 3,
                    [set(clothes), set(), set(clothes[1:])],
                    [{}, aside, {stems[0]: (250, 10)}])
    badge = len(layout.objects)
    layout.objects.append((stems[5], 0, 255))
    for s in range(3):
        layout.positions[s][badge] = (6, 6)
    return layout


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode, newline="" if mode == "w" else None) as f:
        f.write(data)


def write_doll_cels(directory, number):
    """One doll's cels; its set's number picks the shapes and fills the badge."""
    for stem, draw in DOLL_PARTS:
        write(os.path.join(directory, stem + ".CEL"), cel_bytes(draw(number)))
    write(os.path.join(directory, "BADGE.CEL"), cel_bytes(draw_badge(number)))


def write_set_directory(root, number, name, title):
    directory = os.path.join(root, name)
    write_doll_cels(directory, number)
    write(os.path.join(directory, "COLOURS.KCF"),
          kcf_bytes([palette_group(number, 0), palette_group(number, 1)]))
    layout = single_doll_layout("%d. %s" % (number, title), "COLOURS.KCF")
    write(os.path.join(directory, name + ".CNF"), layout.text())
    if name in SECOND_LAYOUTS:
        # A second layout of the same doll: the other colours only.
        second = single_doll_layout("%d. %s, other colours" % (number, title), "COLOURS.KCF",
                                    groups=(1, 1, 0))
        write(os.path.join(directory, name[:6] + "2.CNF"), second.text())


def write_title_set(root):
    directory = os.path.join(root, "Y_ETC")
    write_doll_cels(directory, 25)
    write(os.path.join(directory, "TITLE.KCF"), kcf_bytes([palette_group(25, 0), palette_group(25, 1)]))
    layout = single_doll_layout("25. Ebrelle of the title", "TITLE.KCF")
    write(os.path.join(directory, "Y_TITLE.CNF"), layout.text())


def write_top_configuration(root, number, file_name, title, dolls):
    """A group on one playfield: the shared top-directory cels, one palette
    file per doll so that each wears its own colours."""
    layout = Layout(40 + 110 * dolls + 60, 220, "%d. %s" % (number, title))
    layout.palettes = ["GRP%02d_%d.KCF" % (number, d) for d in range(dolls)]
    layout.positions = [dict() for _ in range(2)]
    layout.groups = [0, 1]
    for d in range(dolls):
        write(os.path.join(root, layout.palettes[d]),
              kcf_bytes([palette_group(number + 5 * d, 0), palette_group(number + 5 * d, 1)]))
        style = (number + d) % 2
        stems = ["G%d_%s.CEL" % (style, stem) for stem, _ in DOLL_PARTS]
        origin = (30 + 110 * d, 20)
        layout.add_doll(stems, d, [origin, origin],
                        [set(stems[:3]), set(stems[1:3])], [{}, {}])
    badge = len(layout.objects)
    layout.objects.append(("N%d.CEL" % number, 0, 255))
    for s in range(2):
        layout.positions[s][badge] = (layout.width - 56, 184)
    write(os.path.join(root, "N%d.CEL" % number), cel_bytes(draw_badge(number)))
    write(os.path.join(root, file_name), layout.text())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "demo")
    for number, name, title in SET_DIRECTORIES:
        write_set_directory(root, number, name, title)
    write_title_set(root)
    for style in (0, 1):
        for stem, draw in DOLL_PARTS:
            write(os.path.join(root, "G%d_%s.CEL" % (style, stem)), cel_bytes(draw(style)))
    for number, file_name, title, dolls in TOP_CONFIGURATIONS:
        write_top_configuration(root, number, file_name, title, dolls)


if __name__ == "__main__":
    main()
