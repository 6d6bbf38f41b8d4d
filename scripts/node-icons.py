#!/usr/bin/env python3
"""Draws the manager's tree-node pictures (16 x 16 PNG, one per image id of the node table)
into TzOrrery/resources/nodes. The pictures are made of simple shapes defined here; run it
again after changing a shape. Only the standard library is used."""
import math
import os
import struct
import sys
import zlib

SIZE = 16
SAMPLES = 4  # per axis, for smooth edges


def rgba(hex_text, alpha=255):
    value = int(hex_text.lstrip("#"), 16)
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, alpha)


# Shapes: each is a test of a point (in pixel units, 0..16) and a colour.
def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r_out, r_in):
    return lambda x, y: r_in * r_in <= (x - cx) ** 2 + (y - cy) ** 2 <= r_out * r_out


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def ellipse(cx, cy, rx, ry):
    return lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1


def polygon(points):
    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit

    return inside


def line(x0, y0, x1, y1, width):
    def near(x, y):
        dx, dy = x1 - x0, y1 - y0
        length = dx * dx + dy * dy
        t = 0 if length == 0 else max(0, min(1, ((x - x0) * dx + (y - y0) * dy) / length))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2

    return near


def union(*shapes):
    return lambda x, y: any(shape(x, y) for shape in shapes)


def minus(shape, cut):
    return lambda x, y: shape(x, y) and not cut(x, y)


def gear(cx, cy, r_body, r_teeth, teeth, hole):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if d <= hole:
            return False
        if d <= r_body:
            return True
        if d > r_teeth:
            return False
        angle = math.atan2(y - cy, x - cx) * teeth / (2 * math.pi)
        return (angle - math.floor(angle)) < 0.5

    return inside


OUTLINE = rgba("#303030")

# The pictures by image id: layers of (shape, colour), painted in order.
PICTURES = {
    # Tzmonitor: a screen on its stand.
    183: [(rect(1, 2, 15, 12), OUTLINE), (rect(2, 3, 14, 11), rgba("#3c8ee0")),
          (rect(6, 12, 10, 14), OUTLINE), (rect(4, 14, 12, 15), OUTLINE)],
    # Requests: two arrows, out and back.
    133: [(polygon([(1, 4), (10, 4), (10, 1), (15, 5.5), (10, 10), (10, 7), (1, 7)]), rgba("#2e9d3a")),
          (polygon([(15, 9), (6, 9), (6, 6.5), (1, 11), (6, 15), (6, 12), (15, 12)]), rgba("#1d6fc4"))],
    # Performance: a bar chart.
    134: [(rect(1, 14, 15, 15), OUTLINE), (rect(2, 8, 5, 14), rgba("#e0a020")),
          (rect(6.5, 3, 9.5, 14), rgba("#d04a2a")), (rect(11, 6, 14, 14), rgba("#2e9d3a"))],
    # Requesters: a person.
    273: [(circle(8, 4.5, 3.5), rgba("#c07a40")), (ellipse(8, 15, 6, 6.5), rgba("#3c6ec8"))],
    # Tzfilter: a funnel.
    174: [(polygon([(1, 1.5), (15, 1.5), (9.5, 8), (9.5, 15), (6.5, 13), (6.5, 8)]), OUTLINE),
          (polygon([(2.6, 2.5), (13.4, 2.5), (8.7, 7.8), (8.7, 13.5), (7.3, 12.5), (7.3, 7.8)]),
           rgba("#f0a030"))],
    # Site Filter Settings and Ad Sites: a globe with a small funnel.
    175: [(circle(7, 8, 6.5), rgba("#2f7fc0")), (ring(7, 8, 6.5, 5.6), OUTLINE),
          (line(0.8, 8, 13.2, 8, 0.9), rgba("#a8d8ff")), (ellipse(7, 8, 2.6, 6.2), rgba("#5aa8e8")),
          (polygon([(8, 8), (16, 8), (13, 11.5), (13, 16), (11, 15), (11, 11.5)]), OUTLINE),
          (polygon([(9.4, 8.8), (14.6, 8.8), (12.3, 11.4), (12.3, 14.6), (11.7, 14.2), (11.7, 11.4)]),
           rgba("#f0a030"))],
    # Ad Database: a stack of records.
    177: [(rect(2, 3.5, 14, 12.5), rgba("#7a4bb8")), (ellipse(8, 12.5, 6, 2.5), rgba("#7a4bb8")),
          (ellipse(8, 3.5, 6, 2.5), rgba("#b592e6")), (line(2, 7, 8, 8.8, 0.8), rgba("#d8c6f4")),
          (line(8, 8.8, 14, 7, 0.8), rgba("#d8c6f4"))],
    # Tzblock: a shield.
    209: [(polygon([(8, 0.5), (15, 3), (14, 10), (8, 15.5), (2, 10), (1, 3)]), OUTLINE),
          (polygon([(8, 1.8), (13.8, 3.8), (13, 9.6), (8, 14.2), (3, 9.6), (2.2, 3.8)]), rgba("#c83030")),
          (rect(7, 4, 9, 12), rgba("#ffffff")), (rect(4, 7, 12, 9), rgba("#ffffff"))],
    # Banned Sites: a round no-entry sign.
    155: [(ring(8, 8, 7.5, 5.2), rgba("#d02020")), (line(3.5, 12.5, 12.5, 3.5, 2.4), rgba("#d02020"))],
    # Approved Sites: a tick in a green disc.
    278: [(circle(8, 8, 7.5), rgba("#2e9d3a")),
          (union(line(4, 8.5, 7, 11.5, 2), line(7, 11.5, 12, 4.5, 2)), rgba("#ffffff"))],
    # Sievemark: a sieve (a bowl with holes).
    164: [(minus(ellipse(8, 6, 7.5, 7.5), rect(0, 0, 16, 5)), rgba("#2a7a8a")),
          (rect(0.5, 4, 15.5, 6), OUTLINE)]
         + [(circle(x, y, 0.8), rgba("#e8f8fa")) for x, y in
            [(5, 8), (8, 8), (11, 8), (6.5, 10.5), (9.5, 10.5), (8, 12.8)]],
    # Tzfetch: a download into a tray.
    274: [(polygon([(6, 1), (10, 1), (10, 6), (13, 6), (8, 11), (3, 6), (6, 6)]), rgba("#2e9d3a")),
          (rect(1, 12, 15, 15), OUTLINE), (rect(2, 12, 14, 14), rgba("#9aa4ae"))],
    # Tzschedule: a clock.
    139: [(circle(8, 8, 7.5), OUTLINE), (circle(8, 8, 6.5), rgba("#fff8e0")),
          (line(8, 8, 8, 3.2, 1.4), OUTLINE), (line(8, 8, 11.5, 9.5, 1.4), rgba("#c83030"))],
    # Tzstore: a drive with its light.
    150: [(rect(1, 5, 15, 12), OUTLINE), (rect(2, 6, 14, 11), rgba("#9aa4ae")),
          (rect(3, 9, 9, 10), rgba("#606a74")), (circle(12, 9.5, 1), rgba("#40d040"))],
    # Don't Cache Sites: the drive with a red cross.
    280: [(rect(1, 5, 13, 12), OUTLINE), (rect(2, 6, 12, 11), rgba("#9aa4ae")),
          (circle(12, 11.5, 4.2), rgba("#ffffff")),
          (union(line(9.8, 9.3, 14.2, 13.7, 1.8), line(14.2, 9.3, 9.8, 13.7, 1.8)), rgba("#d02020"))],
    # Tzadmin: a gear.
    135: [(gear(8, 8, 5.2, 7.5, 8, 2.2), rgba("#5a6470"))],
    # Login: a key.
    168: [(ring(4.5, 8, 4, 1.8), rgba("#c89a20")), (line(8, 8, 15, 8, 2), rgba("#c89a20")),
          (rect(11.5, 8, 13, 11.5), rgba("#c89a20")), (rect(14, 8, 15.2, 10.5), rgba("#c89a20"))],
    # Dialer: a telephone's round dial.
    152: [(circle(8, 8, 7.5), rgba("#303844")), (circle(8, 8, 2.2), rgba("#c0c8d0"))]
         + [(circle(8 + 5 * math.cos(a), 8 + 5 * math.sin(a), 1.1), rgba("#e8eef4"))
            for a in [math.radians(-60 - 32 * k) for k in range(8)]],
    # Cascaded Proxy: one server passing on to the next.
    275: [(rect(0.5, 1, 7.5, 7), OUTLINE), (rect(1.5, 2, 6.5, 6), rgba("#5aa8e8")),
          (rect(8.5, 9, 15.5, 15), OUTLINE), (rect(9.5, 10, 14.5, 14), rgba("#5aa8e8")),
          (line(5, 7, 5, 12, 1.3), rgba("#e07020")), (line(5, 12, 8.5, 12, 1.3), rgba("#e07020"))],
    # IP Ranges: three connected machines.
    169: [(line(8, 3, 3, 12.5, 1.2), OUTLINE), (line(8, 3, 13, 12.5, 1.2), OUTLINE),
          (line(3, 12.5, 13, 12.5, 1.2), OUTLINE), (circle(8, 3, 2.6), rgba("#2e9d3a")),
          (circle(3, 12.5, 2.6), rgba("#1d6fc4")), (circle(13, 12.5, 2.6), rgba("#1d6fc4"))],
}


def render(layers):
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            r = g = b = a = 0.0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = px + (sx + 0.5) / SAMPLES
                    y = py + (sy + 0.5) / SAMPLES
                    cr = cg = cb = ca = 0.0
                    for shape, (lr, lg, lb, la) in layers:
                        if shape(x, y):
                            alpha = la / 255
                            cr = lr * alpha + cr * (1 - alpha)
                            cg = lg * alpha + cg * (1 - alpha)
                            cb = lb * alpha + cb * (1 - alpha)
                            ca = alpha + ca * (1 - alpha)
                    r, g, b, a = r + cr, g + cg, b + cb, a + ca
            n = SAMPLES * SAMPLES
            alpha = a / n
            if alpha > 0:
                row.append((round(r / n / alpha), round(g / n / alpha), round(b / n / alpha), round(alpha * 255)))
            else:
                row.append((0, 0, 0, 0))
        pixels.append(row)
    return pixels


def png(pixels):
    raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in pixels)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "TzOrrery", "resources", "nodes")
    os.makedirs(root, exist_ok=True)
    for image_id, layers in sorted(PICTURES.items()):
        with open(os.path.join(root, "%d.png" % image_id), "wb") as out:
            out.write(png(render(layers)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
