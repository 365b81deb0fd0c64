#!/usr/bin/env python3
"""Draws the transport strip's pictures (bitmap_<id>_24bpp.png in this folder).

The left panel (153 x 20) holds five latching buttons: reverse, play, pause,
stop, loop; the right panel (159 x 20) go to start, step back, step forward,
go to end and load. Each panel comes in four looks: normal, hot (pointer
over it), momentarily down, down (latched). 22092 is the cue bar's groove
(85 x 11: 2-pixel caps at both ends).

Run it after changing a picture: python3 make_transport_images.py
"""
import argparse
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

LEFT = [(8, 36, "reverse"), (37, 65, "play"), (66, 94, "pause"), (95, 123, "stop"), (124, 152, "loop")]
RIGHT = [(0, 28, "start"), (29, 57, "back"), (58, 86, "forward"), (87, 115, "end"), (130, 158, "load")]

PANEL = (58, 58, 62)
# face, edge, glyph per look
LOOKS = {
    "normal": ((96, 96, 102), (40, 40, 44), (214, 214, 214)),
    "hot": ((128, 128, 136), (40, 40, 44), (255, 255, 255)),
    "pressed": ((44, 72, 112), (24, 36, 60), (190, 210, 240)),
    "down": ((226, 150, 36), (120, 70, 10), (32, 24, 8)),
}


def write_png(path, width, height, pixels):
    raw = b"".join(b"\x00" + bytes(c for p in pixels[y * width:(y + 1) * width] for c in p) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def glyph(name, x, y):
    """Whether (x, y), relative to a 28 x 20 button, is ink of the glyph."""
    cx, cy = 14, 10

    def right_triangle(left, width):  # pointing right, its base at left
        return left <= x < left + width and abs(y - cy) <= (left + width - 1 - x) * 5 // (width - 1)

    def left_triangle(right, width):  # pointing left, its base at right
        return right - width < x <= right and abs(y - cy) <= (x - (right - width + 1)) * 5 // (width - 1)

    def bar(left, width=2):
        return left <= x < left + width and cy - 5 <= y <= cy + 5

    if name == "play":
        return right_triangle(10, 9)
    if name == "reverse":
        return left_triangle(17, 9)
    if name == "pause":
        return bar(10, 3) or bar(15, 3)
    if name == "stop":
        return 9 <= x <= 18 and cy - 4 <= y <= cy + 5
    if name == "loop":
        d = (x - cx) ** 2 + (y - cy) ** 2
        return 12 <= d <= 30 and not (x > cx and y < cy - 1)
    if name == "start":
        return bar(7) or left_triangle(15, 6) or left_triangle(21, 6)
    if name == "back":
        return left_triangle(13, 6) or left_triangle(20, 6)
    if name == "forward":
        return right_triangle(8, 6) or right_triangle(15, 6)
    if name == "end":
        return right_triangle(7, 6) or right_triangle(13, 6) or bar(20)
    if name == "load":
        return (9 <= x <= 19 and cy + 3 <= y <= cy + 4) or (cy - 5 <= y <= cy + 1 and abs(x - cx) <= (y - (cy - 5)))
    return False


def panel(width, buttons, look):
    px = [PANEL] * (width * 20)
    face, edge, ink = LOOKS[look]
    for left, right, name in buttons:
        for y in range(20):
            for x in range(left, right):
                at = y * width + x
                bx = x - left
                if y in (0, 19) or bx in (0, right - left - 1):
                    px[at] = edge
                elif glyph(name, bx, y):
                    px[at] = ink
                else:
                    # a slight shade from top to bottom
                    shade = 10 - y
                    px[at] = tuple(max(0, min(255, c + shade)) for c in face)
    return px


def cue_bar():
    width, height = 85, 11
    px = []
    for y in range(height):
        for x in range(width):
            cap = x < 2 or x >= width - 2
            if y in (0, height - 1) or (cap and y in (1, height - 2)):
                px.append(PANEL)
            elif y == 1:
                px.append((24, 24, 26))
            elif y == height - 2:
                px.append((140, 140, 146))
            else:
                px.append((70, 70, 76) if cap else (34, 34, 38))
    return width, height, px


def main():
    argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter).parse_args()
    left = {"normal": 22066, "hot": 22076, "pressed": 22077, "down": 22078}
    right = {"normal": 22088, "hot": 22089, "pressed": 22090, "down": 22091}
    for ids, width, buttons in ((left, 153, LEFT), (right, 159, RIGHT)):
        for look, ident in ids.items():
            write_png(os.path.join(HERE, "bitmap_%d_24bpp.png" % ident), width, 20, panel(width, buttons, look))
    width, height, px = cue_bar()
    write_png(os.path.join(HERE, "bitmap_22092_24bpp.png"), width, height, px)


if __name__ == "__main__":
    main()
