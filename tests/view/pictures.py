# Pictures for the viewer's tests: reading PNG (8-bit, no interlace) and
# binary PPM files with the standard library alone, comparing them, the
# index of the pictures the demo generator drew, and the files of a doll
# made by hand.
import os
import shutil
import struct
import subprocess
import zlib


def drawn_pictures(directory):
    """(configuration, set number, picture file) for each picture the demo
    generator drew, as its index in `directory` lists them."""
    with open(os.path.join(directory, "pictures.txt")) as f:
        return [(cnf, int(number), picture) for cnf, number, picture in
                (line.split() for line in f if line.strip())]


def read_picture(path):
    """(width, height, rows of (R, G, B)) of a PNG file: through ImageMagick
    where it is installed, which is many times faster, else by read_png."""
    if shutil.which("convert"):
        done = subprocess.run(["convert", path, "-depth", "8", "ppm:-"],
                              capture_output=True, timeout=60)
        if done.returncode == 0:
            return read_ppm(done.stdout)
    return read_png(path)


def read_png(path):
    """(width, height, rows of (R, G, B)) of an 8-bit PNG without interlace."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % path)
    at, idat, palette = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">2I5B", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    if depth != 8 or interlace:
        raise ValueError("%s: only 8-bit PNG without interlace is read" % path)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        unfilter(kind, line, previous, channels)
        previous = line
        if colour == 3:
            rows.append([palette[v] for v in line])
        elif colour in (0, 4):
            rows.append([(v, v, v) for v in line[::channels]])
        else:
            rows.append([tuple(line[i:i + 3]) for i in range(0, stride, channels)])
    return width, height, rows


def unfilter(kind, line, previous, bpp):
    for i in range(len(line)):
        left = line[i - bpp] if i >= bpp else 0
        up = previous[i]
        corner = previous[i - bpp] if i >= bpp else 0
        if kind == 1:
            line[i] = (line[i] + left) & 255
        elif kind == 2:
            line[i] = (line[i] + up) & 255
        elif kind == 3:
            line[i] = (line[i] + (left + up) // 2) & 255
        elif kind == 4:
            p = left + up - corner
            pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
            predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
            line[i] = (line[i] + predictor) & 255


def read_ppm(data):
    """(width, height, rows of (R, G, B)) of binary PPM bytes (P6, maxval 255)."""
    fields, at = [], 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at)
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("not a binary PPM of 8-bit channels")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[at + 1:at + 1 + width * height * 3]
    triples = list(zip(pixels[0::3], pixels[1::3], pixels[2::3]))
    rows = [triples[y * width:(y + 1) * width] for y in range(height)]
    return width, height, rows


def close(a, b, tolerance):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def differences(want, got, tolerance=0, at=(0, 0)):
    """The pixels of picture `want` (rows) that differ by more than `tolerance`
    in a channel from `got` (rows) read from offset `at`: (x, y, want, got)."""
    ox, oy = at
    found = []
    for y, row in enumerate(want):
        line = got[oy + y][ox:ox + len(row)]
        if line == row:
            continue
        found += [(x, y, w, g) for x, (w, g) in enumerate(zip(row, line))
                  if not close(w, g, tolerance)]
    return found


def find_picture(want, got, tolerance=0):
    """Where picture `want` stands inside the larger picture `got`: the offset
    at which its first row matches and then the whole of it, else the
    offset with the fewest differing pixels on a sparse grid."""
    h, w = len(want), len(want[0])
    height, width = len(got), len(got[0])
    if h > height or w > width:
        return None
    first = want[0]
    for oy in range(height - h + 1):
        line = got[oy]
        for ox in range(width - w + 1):
            if all(close(first[x], line[ox + x], tolerance) for x in range(w)) and \
                    not differences(want, got, tolerance, (ox, oy)):
                return ox, oy
    grid = [(x, y) for y in range(0, h, 7) for x in range(0, w, 7)]
    best = None
    for oy in range(min(height - h, 200) + 1):
        for ox in range(min(width - w, 24) + 1):
            score = sum(not close(want[y][x], got[oy + y][ox + x], tolerance) for x, y in grid)
            if best is None or score < best[0]:
                best = (score, (ox, oy))
    return best[1]


def describe(found, limit=5):
    """A line about the first few differences."""
    shown = ", ".join("(%d,%d) %s not %s" % (x, y, w, g) for x, y, w, g in found[:limit])
    return "%d pixel(s) differ, first %s" % (len(found), shown)


def kcf(*groups):
    """A palette of groups of 16 colours, 24 bits each."""
    body = b""
    for colours in groups:
        body += b"".join(bytes.fromhex(c) for c in colours)
        body += b"\x80\x80\x80" * (16 - len(colours))
    return b"KiSS" + bytes([0x10, 24, 0, 0]) + struct.pack("<HH", 16, len(groups)) + bytes(20) + body


def cel8(width, height, index):
    """A cel of 8-bit colour numbers, all `index`."""
    header = b"KiSS" + bytes([0x20, 8, 0, 0]) + struct.pack("<HHHH", width, height, 0, 0)
    return header + bytes(16) + bytes([index]) * (width * height)
