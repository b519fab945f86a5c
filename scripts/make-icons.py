#!/usr/bin/python3
"""Draws maskpaint's application icon: the hicolor PNGs and the scalable SVG in data/icons.

The icon is a tiny PC-98 picture: a dusk landscape in the sample picture's colours, its sky
dithered with the 4 x 4 ordered pattern at the icon's own pixels, above the 16 swatches of the
palette, in a grey frame. Each PNG is drawn at its own size (no scaling of a smaller one), so
the dither stays one pixel at every size. Run it again after changing the design and commit what
it writes; the build only installs the files.
"""
import math
import os
import sys

from PIL import Image

# The sample picture's palette, 4 bits a channel (red, green, blue).
PALETTE = [
    (1, 1, 4), (3, 3, 9), (5, 6, 12), (9, 9, 14), (15, 12, 11), (15, 15, 9), (15, 10, 5),
    (6, 6, 10), (6, 6, 6), (5, 11, 3), (3, 7, 2), (6, 4, 2), (5, 8, 7), (14, 13, 11),
    (11, 3, 2), (15, 15, 15),
]
BAYER = [[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]
FRAME = 0.045     # the grey frame's width, as a fraction of the icon
RADIUS = 0.14     # the frame's rounded corners
SKY_END = 0.64    # the landscape from the frame down to here
STRIP = 0.69      # the palette strip from here to the frame
SUN = (0.68, 0.30, 0.13)
SKY = [0, 1, 2, 3, 4]  # night at the top to the warm horizon


GROUND = 16  # the strip's ground between swatches: black, so that the grey swatch shows


def rgb(index):
    if index == GROUND:
        return (0, 0, 0)
    r, g, b = PALETTE[index]
    return (r * 17, g * 17, b * 17)


def far_hill(x):
    return 0.47 + 0.05 * math.sin(x * 7.0 + 0.6)


def near_hill(x):
    return 0.55 + 0.04 * math.sin(x * 5.0 + 2.4)


def swatch_box(i):
    """The swatch of colour i in the strip: two rows of eight, a frame-wide gap between."""
    inner = 1.0 - 2 * FRAME
    col, row = i % 8, i // 8
    w = inner / 8
    h = (1.0 - FRAME - STRIP) / 2
    return (FRAME + col * w, STRIP + row * h, FRAME + (col + 1) * w, STRIP + (row + 1) * h)


def inside_rounded(x, y):
    cx = min(max(x, RADIUS), 1 - RADIUS)
    cy = min(max(y, RADIUS), 1 - RADIUS)
    return (x - cx) ** 2 + (y - cy) ** 2 <= RADIUS ** 2


def colour_at(px, py, size):
    x, y = (px + 0.5) / size, (py + 0.5) / size
    if not inside_rounded(x, y):
        return None
    if x < FRAME or x > 1 - FRAME or y < FRAME or y > 1 - FRAME:
        return 8
    if y < SKY_END:
        sx, sy, sr = SUN
        if (x - sx) ** 2 + (y - sy) ** 2 <= sr * sr:
            return 5
        if y >= near_hill(x):
            return 9 if y < near_hill(x) + 0.03 else 10
        if y >= far_hill(x):
            return 7
        # Sky: between two neighbouring bands, the ordered dither picks one, pixel by pixel.
        t = (y - FRAME) / (SKY_END - FRAME) * (len(SKY) - 1)
        band = min(int(t), len(SKY) - 2)
        frac = t - band
        return SKY[band + 1] if frac * 16 > BAYER[py % 4][px % 4] + 0.5 else SKY[band]
    if y < STRIP:
        return 8
    for i in range(16):
        x0, y0, x1, y1 = swatch_box(i)
        gap = 0.6 / size  # a one-pixel seam between swatches at every size
        if x0 + gap <= x < x1 - gap and y0 + gap <= y < y1 - gap:
            return i
    return GROUND


def png(size, path):
    image = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    for py in range(size):
        for px in range(size):
            c = colour_at(px, py, size)
            if c is not None:
                image.putpixel((px, py), rgb(c) + (255,))
    image.save(path, optimize=True)


def svg(path):
    def hexc(i):
        return "#%02x%02x%02x" % rgb(i)

    n = 64  # the hills as polylines of n segments
    far = " ".join("%.4f,%.4f" % (i / n, far_hill(i / n)) for i in range(n + 1))
    near = " ".join("%.4f,%.4f" % (i / n, near_hill(i / n)) for i in range(n + 1))
    bands = []
    h = (SKY_END - FRAME) / len(SKY)
    for k, c in enumerate(SKY):
        bands.append('<rect x="0" y="%.4f" width="1" height="%.4f" fill="%s"/>'
                     % (FRAME + k * h, h + 0.001, hexc(c)))
    swatches = []
    for i in range(16):
        x0, y0, x1, y1 = swatch_box(i)
        swatches.append('<rect x="%.4f" y="%.4f" width="%.4f" height="%.4f" fill="%s"/>'
                        % (x0 + 0.006, y0 + 0.006, x1 - x0 - 0.012, y1 - y0 - 0.012, hexc(i)))
    sx, sy, sr = SUN
    body = f"""<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 1 1">
<title>maskpaint</title>
<defs><clipPath id="land"><rect x="{FRAME}" y="{FRAME}" width="{1 - 2 * FRAME:.4f}" height="{SKY_END - FRAME:.4f}"/></clipPath></defs>
<rect x="0" y="0" width="1" height="1" rx="{RADIUS}" fill="{hexc(8)}"/>
<g clip-path="url(#land)">
{chr(10).join(bands)}
<circle cx="{sx}" cy="{sy}" r="{sr}" fill="{hexc(5)}"/>
<polygon points="0,1 {far} 1,1" fill="{hexc(7)}"/>
<polygon points="0,1 {near} 1,1" fill="{hexc(10)}"/>
</g>
<rect x="{FRAME}" y="{STRIP}" width="{1 - 2 * FRAME:.4f}" height="{1 - FRAME - STRIP:.4f}" fill="#000000"/>
{chr(10).join(swatches)}
</svg>
"""
    with open(path, "w") as f:
        f.write(body)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "data", "icons", "hicolor")
    for size in (16, 24, 32, 48, 64, 128, 256):
        d = os.path.join(root, "%dx%d" % (size, size), "apps")
        os.makedirs(d, exist_ok=True)
        png(size, os.path.join(d, "maskpaint.png"))
    d = os.path.join(root, "scalable", "apps")
    os.makedirs(d, exist_ok=True)
    svg(os.path.join(d, "maskpaint.svg"))


if __name__ == "__main__":
    main()
