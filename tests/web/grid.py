"""Lays out the bytes on standard input as the DOS console shows them, on a
screen of 80 by 25 cells of the terminal emulator pyte, and prints its rows
as JSON. The console turns each line feed into CR LF, as the menu's text mode
does there, and its erase of the display also homes the cursor."""
import json
import sys

import pyte

data = sys.stdin.buffer.read()
screen = pyte.Screen(80, 25)
screen.set_mode(pyte.modes.LNM)
stream = pyte.Stream(screen)
stream.feed(data.replace(b"\x1b[2J", b"\x1b[2J\x1b[H").decode("cp932"))
print(json.dumps(screen.display, ensure_ascii=False))
