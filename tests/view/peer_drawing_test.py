#!/usr/bin/env python3
# Drawing rules against the real peer: small sets made here by hand, each
# showing one rule (cels seen through, 32-bit alpha, objects kept inside the
# playfield, a playfield that grows, palettes and groups, lists of sets,
# offsets, old-style files), opened in gnomekiss under a virtual X server and
# compared pixel for pixel with kissmenu-view --png of the same set; and sets
# dragged in both (kissmenu-view at a pseudo-terminal), compared after the
# drag. Windows
# gnomekiss opens beside its playfield (its list of warnings) are hidden
# before the screenshot.
#
#   peer_drawing_test.py ADAPTER KISSMENU_VIEW ARTIFACT_DIR [CASE ...]
#
# Without cases named, the cases are shared out among X servers side by
# side, each with its gnomekiss, one for every two cores.
# Exit status 77 (skipped) when Xvfb, gnomekiss, xdotool or ImageMagick's
# import is missing, or kissmenu-view is not built.
import os
import struct
import sys

sys.dont_write_bytecode = True  # no cache beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peer  # noqa: E402
import peer_play_test  # noqa: E402  (its viewer at a pseudo-terminal, its gnomekiss window)
import pictures  # noqa: E402

# ------------------------------------------------------------ the files


def cel8(w, h, pixels, x=0, y=0):
    """A new-style 8-bit cel; `pixels` a list of indices or one index for all."""
    if isinstance(pixels, int):
        pixels = [pixels] * (w * h)
    return b"KiSS" + bytes([0x20, 8, 0, 0]) + struct.pack("<4H", w, h, x, y) + bytes(16) + bytes(pixels)


def cel4(w, h, pixels, x=0, y=0):
    """A new-style 4-bit cel, rows padded to whole bytes."""
    body = bytearray()
    for r in range(h):
        row = pixels[r * w:(r + 1) * w] + [0] * (w % 2)
        body += bytes(row[i] << 4 | row[i + 1] for i in range(0, len(row), 2))
    return b"KiSS" + bytes([0x20, 4, 0, 0]) + struct.pack("<4H", w, h, x, y) + bytes(16) + bytes(body)


def old_cel(w, h, pixels):
    body = bytearray()
    for r in range(h):
        row = pixels[r * w:(r + 1) * w] + [0] * (w % 2)
        body += bytes(row[i] << 4 | row[i + 1] for i in range(0, len(row), 2))
    return struct.pack("<2H", w, h) + bytes(body)


def cel32(w, h, rgba, x=0, y=0):
    """A 32-bit cel from (R, G, B, A) pixels, stored B, G, R, A."""
    return (b"KiSS" + bytes([0x21, 32, 0, 0]) + struct.pack("<4H", w, h, x, y) + bytes(16) +
            bytes(v for r, g, b, a in rgba for v in (b, g, r, a)))


def kcf24(groups):
    per = len(groups[0])
    return (b"KiSS" + bytes([0x10, 24, 0, 0]) + struct.pack("<2H", per, len(groups)) + bytes(20) +
            bytes(v for g in groups for c in g for v in c))


def kcf12(groups):
    per = len(groups[0])
    body = bytes(v for g in groups for r, g_, b in g for v in ((r // 17) << 4 | b // 17, g_ // 17))
    return b"KiSS" + bytes([0x10, 12, 0, 0]) + struct.pack("<2H", per, len(groups)) + bytes(20) + body


# 16 colours none of which the desktop around the playfield shows.
COLOURS = [(0, 128, 96), (200, 10, 150), (20, 20, 220), (250, 200, 0), (90, 160, 30), (255, 255, 255),
           (1, 2, 3), (120, 60, 200), (33, 99, 165), (210, 120, 40), (60, 200, 200), (150, 150, 20),
           (240, 30, 30), (10, 90, 10), (180, 180, 250), (255, 0, 255)]
OTHER = [(c[2], c[0], c[1]) for c in COLOURS]  # a second palette or group
P = kcf24([COLOURS])


def ramp(w, h, colour):
    """A 32-bit cel whose alpha runs from 0 to 255 along its pixels."""
    n = w * h
    return cel32(w, h, [colour + (i * 255 // (n - 1),) for i in range(n)])


def stripes(w, h):
    return [1 + (x + y) % 15 for y in range(h) for x in range(w)]


def case(name, cnf, files, sets=(0,)):
    return name, "\r\n".join(cnf) + "\r\n", dict({"P.KCF": P}, **files), sets


CASES = [
    case("seen-through", ["(64,32)", "%P.KCF", "#0 A.CEL ;%t128", "#1 B.CEL", "$0 8,8 0,0"],
         {"A.CEL": cel8(32, 16, stripes(32, 16)), "B.CEL": cel8(64, 32, 5)}),
    case("seen-through-levels", ["(64,16)", "%P.KCF", "#0 A.CEL ;%t1", "#1 A.CEL ;%t64",
                                 "#2 A.CEL ;%t191", "#3 A.CEL ;%t254", "#4 B.CEL", "$0 0,0 16,0 32,0 48,0 0,0"],
         {"A.CEL": cel8(16, 16, stripes(16, 16)), "B.CEL": cel8(64, 16, [3, 12] * 512)}),
    case("seen-through-none-and-all", ["(32,16)", "%P.KCF", "#0 A.CEL ;%t0", "#1 A.CEL ;%t255", "#2 B.CEL",
                                       "$0 0,0 16,0 0,0"],
         {"A.CEL": cel8(16, 16, 1), "B.CEL": cel8(32, 16, 4)}),
    case("the-first-flag-counts", ["(32,16)", "%P.KCF", "#0 A.CEL : 0 ;%t200 %t20 ;%t90", "#1 B.CEL",
                                   "$0 0,0 0,0"],
         {"A.CEL": cel8(32, 16, 2), "B.CEL": cel8(32, 16, 5)}),
    case("seen-through-stacked", ["(48,16)", "%P.KCF", "#0 A.CEL ;%t100", "#1 B.CEL ;%t150", "#2 C.CEL",
                                  "$0 0,0 16,0 0,0"],
         {"A.CEL": cel8(32, 16, 12), "B.CEL": cel8(32, 16, 2), "C.CEL": cel8(48, 16, 5)}),
    case("alpha-ramp", ["(64,64)", "%P.KCF", "#0 R.CEL", "#1 G.CEL", "#2 B.CEL", "#3 BACK.CEL",
                        "$0 0,0 0,16 0,32 0,0"],
         {"R.CEL": ramp(64, 16, (250, 20, 40)), "G.CEL": ramp(64, 16, (10, 240, 90)),
          "B.CEL": ramp(64, 16, (60, 70, 255)), "BACK.CEL": cel8(64, 64, stripes(64, 64))}),
    case("alpha-seen-through", ["(64,32)", "%P.KCF", "#0 R.CEL ;%t100", "#1 BACK.CEL", "$0 0,0 0,0"],
         {"R.CEL": ramp(64, 32, (250, 20, 40)), "BACK.CEL": cel8(64, 32, stripes(64, 32))}),
    case("alpha-zero-keeps-its-colour-hidden", ["(16,16)", "%P.KCF", "#0 A.CEL", "$0 0,0"],
         {"A.CEL": cel32(16, 16, [(255, 255, 0, 0)] * 128 + [(255, 255, 0, 255)] * 128)}),
    case("kept-inside", ["(96,64)", "%P.KCF", "#0 A.CEL", "#1 B.CEL", "#2 C.CEL", "$0 90,60 -20,-10 200,8"],
         {"A.CEL": cel8(16, 16, 1, 4, 2), "B.CEL": cel8(16, 16, 2), "C.CEL": cel8(8, 8, 3)}),
    case("kept-inside-by-all-its-cels", ["(96,64)", "%P.KCF", "#0 A.CEL : 0", "#0 WIDE.CEL : 1",
                                         "$0 80,40", "$0 80,40"],
         {"A.CEL": cel8(8, 8, 1), "WIDE.CEL": cel8(40, 8, 2, 0, 20)}, sets=(0, 1)),
    case("grown", ["(60,40)", "%P.KCF", "#0 A.CEL", "$0 20,10"], {"A.CEL": cel8(100, 80, stripes(100, 80))}),
    case("grown-by-an-offset", ["(60,40)", "%P.KCF", "#0 A.CEL", "#1 B.CEL", "$0 0,0 30,30"],
         {"A.CEL": cel8(50, 30, 1, 30, 20), "B.CEL": cel8(10, 10, 2)}),
    case("grown-by-another-set", ["(60,40)", "%P.KCF", "#0 A.CEL : 1", "#1 B.CEL : 0 1", "$0 0,0 50,30",
                                  "$0 0,0 50,30"],
         {"A.CEL": cel8(100, 20, 1), "B.CEL": cel8(20, 20, 2)}),
    case("a-palette-past-the-last", ["(32,16)", "%P.KCF", "%Q.KCF", "#0 A.CEL *3", "#1 A.CEL *1", "$0 0,0 16,0"],
         {"A.CEL": cel8(16, 16, stripes(16, 16)), "Q.KCF": kcf24([OTHER])}),
    case("an-empty-list-of-sets", ["(32,16)", "%P.KCF", "#0 A.CEL :", "#1 B.CEL : 0", "#2 C.CEL", "$0 0,0 8,0 16,0"],
         {"A.CEL": cel8(16, 16, 1), "B.CEL": cel8(8, 16, 2), "C.CEL": cel8(16, 16, 3)}),
    case("lists-of-sets", ["(32,16)", "%P.KCF", "#0 A.CEL : 1 2", "#1 B.CEL :0", "#2 C.CEL ; :0",
                           "$0 0,0 8,0 16,0", "$0 0,0 8,0 16,0"],
         {"A.CEL": cel8(16, 16, 1), "B.CEL": cel8(8, 16, 2), "C.CEL": cel8(16, 16, 3)}, sets=(0, 1)),
    case("groups-of-a-set", ["(32,16)", "%P.KCF", "%G.KCF", "#0 A.CEL *1", "$0 0,0", "$1 0,0", "$5 0,0"],
         {"A.CEL": cel8(32, 16, stripes(32, 16)), "G.KCF": kcf24([COLOURS, OTHER])}, sets=(0, 1, 2)),
    case("twelve-bit-colours", ["(32,16)", "%T.KCF", "#0 A.CEL", "$0 0,0"],
         {"A.CEL": cel8(32, 16, stripes(32, 16)), "T.KCF": kcf12([COLOURS])}),
    case("an-index-past-its-colours", ["(32,16)", "%E.KCF", "#0 A.CEL", "$0 0,0"],
         {"A.CEL": cel8(32, 16, [i % 12 for i in range(512)]), "E.KCF": kcf24([COLOURS[:8]])}),
    case("offsets-and-order", ["(48,32)", "%P.KCF", "#0 A.CEL", "#1 B.CEL", "#0 C.CEL", "$0 4,4 0,0"],
         {"A.CEL": cel8(8, 8, [1, 0] * 32, 8, 4), "B.CEL": cel8(40, 24, 2), "C.CEL": cel8(8, 8, 3, 20, 10)}),
    case("four-bit-odd-width", ["(16,8)", "%P.KCF", "#0 A.CEL", "$0 1,1"],
         {"A.CEL": cel4(7, 5, [(x * 3 + y) % 16 for y in range(5) for x in range(7)])}),
    case("old-style-files", ["(16,8)", "%O.KCF", "#0 A.CEL", "$0 2,1"],
         {"A.CEL": old_cel(9, 5, [(x + 2 * y) % 16 for y in range(5) for x in range(9)]),
          "O.KCF": bytes(v for r, g, b in COLOURS for v in ((r // 17) << 4 | b // 17, g // 17))}),
    case("unplaced-objects-at-the-corner", ["(32,16)", "%P.KCF", "#0 A.CEL", "#1 B.CEL", "#2 C.CEL", "$0 8,4 *"],
         {"A.CEL": cel8(8, 8, 1), "B.CEL": cel8(8, 8, 2), "C.CEL": cel8(4, 4, 3)}),
    case("a-set-line-that-goes-on", ["(32,16)", "%P.KCF", "#0 A.CEL", "#1 A.CEL", "#2 A.CEL", "$0 0,0", " 8,4",
                                     " 16,8"], {"A.CEL": cel8(8, 8, 4)}),
    # Objects whose cel stands off their place, sent past the top left corner
    # by the script: the place stops at 0, the cel stays off the edge.
    case("offset-cels-moved-past-the-corner", ["(96,64)", "%P.KCF", "#0 A.CEL", "#1 B.CEL", "#2 BACK.CEL",
                                               "$0 40,30 60,20 0,0", ";@EventHandler",
                                               ";@initialize() moveto(#0,-50,-50) move(#1,-100,-100)"],
         {"A.CEL": cel8(10, 10, 1, 10, 10), "B.CEL": cel8(8, 8, 2, 30, 4), "BACK.CEL": cel8(96, 64, stripes(96, 64))}),
    # Brackets as hand-written scripts leave them: a `)` left out at the end
    # of a line is taken as there, the event going on over the next line;
    # arguments that cannot be read end at the next `)`.
    case("a-bracket-left-out-at-the-end-of-a-line", ["(48,16)", "%P.KCF", "#0 A.CEL", "#1 B.CEL", "#2 C.CEL",
                                                     "$0 0,0 16,0 32,0", ";@EventHandler",
                                                     ";@initialize() unmap(#0", ";@ unmap(#2)"],
         {"A.CEL": cel8(16, 16, 1), "B.CEL": cel8(16, 16, 2), "C.CEL": cel8(16, 16, 3)}),
    case("arguments-that-run-into-the-next-action", ["(48,16)", "%P.KCF", "#0 A.CEL", "#1 B.CEL", "#2 C.CEL",
                                                     "$0 0,0 16,0 32,0", ";@EventHandler",
                                                     ";@initialize() unmap(#0 unmap(#1) unmap(#2)"],
         {"A.CEL": cel8(16, 16, 1), "B.CEL": cel8(16, 16, 2), "C.CEL": cel8(16, 16, 3)}),
]

# Sets dragged: each a case as above, then the drag's start and end in
# playfield pixels; the playfields after the drag must be the same.
DRAGS = [
    # The cel at 10,10 of its object's place, dragged past the top left
    # corner: the place stops at 0, the cel at 10,10.
    case("an-offset-cel-dragged-past-the-corner", ["(96,64)", "%P.KCF", "#0 A.CEL", "#1 BACK.CEL", "$0 40,30 0,0"],
         {"A.CEL": cel8(10, 10, 1, 10, 10), "BACK.CEL": cel8(96, 64, stripes(96, 64))}) + ((55, 45), (1, 1)),
]

# ------------------------------------------------------------ the peer


def write_case(work, name, cnf, files):
    directory = os.path.join(work, name)
    os.makedirs(directory)
    for file, data in files.items():
        with open(os.path.join(directory, file), "wb") as f:
            f.write(data)
    with open(os.path.join(directory, "T.CNF"), "w") as f:
        f.write(cnf)
    return directory


def hide_other_windows(window):
    """gnomekiss lists a set's warnings in a window of their own, over the
    playfield; it and anything else but the main window is hidden."""
    for other in peer.other_windows(window):
        peer.run(["xdotool", "windowunmap", "--sync", other], 10)


def backdrop_colour(window, shot):
    """The colour of gnomekiss's window where no playfield is: its bottom
    right corner, a little inside."""
    found = peer.run(["xdotool", "getwindowgeometry", "--shell", window], 10)
    fields = dict(line.split("=", 1) for line in found.stdout.decode().split() if "=" in line)
    x = int(fields.get("X", 0)) + int(fields.get("WIDTH", 8)) - 4
    y = int(fields.get("Y", 0)) + int(fields.get("HEIGHT", 8)) - 4
    return shot[min(y, len(shot) - 1)][min(x, len(shot[0]) - 1)]


def compare(window, ours):
    """Waits for kissmenu-view's picture to stand on the screen as the whole
    playfield (the window's backdrop right of it and below it); else the
    differences where it comes nearest."""
    shot = None
    w, h = len(ours[0]), len(ours)

    def whole(at):
        backdrop = backdrop_colour(window, shot)
        x, y = at
        return (y + h < len(shot) and x + w < len(shot[0]) and
                shot[y][x + w] == backdrop and shot[y + h][x] == backdrop)

    def matching():
        nonlocal shot
        hide_other_windows(window)
        shot = peer.screenshot()
        if shot is None:
            return None
        at = pictures.find_picture(ours, shot)
        return at and not pictures.differences(ours, shot, 0, at) and whole(at) and at

    if peer.within(10, matching):
        return None, shot
    if shot is None:
        return "no screenshot of the screen", None
    at = pictures.find_picture(ours, shot)
    if at is None:
        return "the screen is smaller than the picture", shot
    found = pictures.differences(ours, shot, 0, at)
    if not found:
        return "the playfield is larger than kissmenu-view's %dx%d" % (w, h), shot
    return pictures.describe(found), shot


def check_case(adapter, viewer, work, artifacts, env, name, cnf, files, sets):
    directory = write_case(work, name, cnf, files)
    path = os.path.join(directory, "T.CNF")
    process, window = peer.open_set(adapter, directory, "T.CNF", env)
    faults = []
    try:
        if not window:
            return ["gnomekiss's window never showed it"]
        for number in sets:
            if number:
                hide_other_windows(window)
                peer.click_set_button(window, number)
            ours, fault = peer.our_picture(viewer, path, number, work)
            if fault:
                faults.append(fault)
                continue
            fault, shot = compare(window, ours)
            if fault:
                faults.append("set %d: %s" % (number, fault))
                if shot:
                    peer.save_ppm(os.path.join(artifacts, "%s-%d-gnomekiss.ppm" % (name, number)), shot)
    finally:
        peer.close(process)
    return faults


def check_drag(adapter, viewer, work, artifacts, env, name, cnf, files, start, end):
    directory = write_case(work, name, cnf, files)
    path = os.path.join(directory, "T.CNF")
    first, fault = peer.our_picture(viewer, path, 0, work)
    if fault:
        return [fault]
    saved = os.path.join(work, name + "-saved")
    os.makedirs(saved)
    gnomekiss = peer_play_test.GnomekissWindow(adapter, directory, "T.CNF", env, first)
    ours = peer_play_test.ViewerAtPty(viewer, path, directory, saved, (len(first[0]), len(first)))
    try:
        if not gnomekiss.at:
            return ["gnomekiss never showed it as drawn"]
        drag = ("drag", start, end)
        ours.act(drag)
        want = ours.picture()
        if want is None:
            return ["kissmenu-view saved no picture"]
        gnomekiss.act(drag)
        if peer.within(5, lambda: gnomekiss.picture() == want):
            return []
        return [peer_play_test.compare("after the drag", want, gnomekiss.picture(), artifacts, name)]
    finally:
        ours.close()
        gnomekiss.close()


def main():
    adapter, viewer, artifacts = (os.path.abspath(a) for a in sys.argv[1:4])
    chosen = set(sys.argv[4:])
    peer.need_tools(viewer)
    if not chosen:
        names = [name for name, _, _, _ in CASES] + [drag[0] for drag in DRAGS]
        shares = peer.share_out(names, peer.workers(len(names)))
        peer.run_shares(__file__, [sys.argv[1:4] + share for share in shares],
                        "gnomekiss draws all %d cases as kissmenu-view does" % len(names))
        return
    os.makedirs(artifacts, exist_ok=True)
    failures = checked = 0
    with peer.display("kiss-peer-drawing.") as (work, env):
        for name, cnf, files, sets in CASES:
            if chosen and name not in chosen:
                continue
            checked += 1
            faults = check_case(adapter, viewer, work, artifacts, env, name, cnf, files, sets)
            for fault in faults:
                print("FAIL: %s: %s" % (name, fault))
            failures += bool(faults)
            if not faults:
                print("ok: %s as gnomekiss shows it" % name)
        for name, cnf, files, _, start, end in DRAGS:
            if chosen and name not in chosen:
                continue
            checked += 1
            faults = check_drag(adapter, viewer, work, artifacts, env, name, cnf, files, start, end)
            for fault in faults:
                print("FAIL: %s: %s" % (name, fault))
            failures += bool(faults)
            if not faults:
                print("ok: %s, dragged, as gnomekiss shows it" % name)
    if failures:
        print("%d of %d case(s) differ; screenshots in %s" % (failures, checked, artifacts))
        sys.exit(1)


if __name__ == "__main__":
    main()
