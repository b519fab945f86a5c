#!/usr/bin/python3
"""Colour reduction beside the tools people use: eight or more pictures Debian ships with a
licence to redistribute (scikit-image's sample photos, public domain or CC0) and two made here
(pixel art, line art), each cut to 16:10 and shrunk to 640 x 400, then reduced to 16 colours of
the 4,096 by vel import (each dither), ImageMagick (several settings, the best kept) and
pngquant (--posterize 4, 16 colours). Every result is snapped to 4 bits a channel and scored
against the 640 x 400 original: mean CIEDE2000 with both blurred by a Gaussian of sigma 1 (the
eye at a viewing distance), and SSIM, both from scikit-image; beside them the wall time of each
tool's run. maskpaint's best setting is the one ahead of both peers on both scores on the most
pictures. Then a 12-megapixel JPEG goes through vel import with each dither and through
ImageMagick's quantise-and-dither, round-robin in the same run. Prints the tables for
bench/README.md and writes side-by-side crops to bench/quality/.

Usage: bench/quality_bench.py [BUILD_DIR]   (default: build). Needs python3-skimage, python3-pil,
imagemagick and pngquant (Debian packages); it is no part of the test command."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image, ImageDraw
from skimage import color, data, filters, metrics

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
VEL = os.path.join(BUILD, "bin", "vel")
# ImageMagick 6 itself, wherever PATH puts some other program of that name first.
CONVERT = "/usr/bin/convert" if os.path.exists("/usr/bin/convert") else "convert"
W, H = 640, 400


def to_640x400(rgb):
    """Cut to 16:10 about the centre, shrink by area (PIL's box filter)."""
    im = Image.fromarray(rgb).convert("RGB")
    w, h = im.size
    if w * 10 > h * 16:
        nw = h * 16 // 10
        im = im.crop(((w - nw) // 2, 0, (w - nw) // 2 + nw, h))
    else:
        nh = w * 10 // 16
        im = im.crop((0, (h - nh) // 2, w, (h - nh) // 2 + nh))
    return np.asarray(im.resize((W, H), Image.BOX))


def pixel_art():
    """A 160 x 100 scene of 27 colours (a banded sky, hills, a house), shown 4 x 4."""
    small = Image.new("RGB", (160, 100))
    d = ImageDraw.Draw(small)
    for y in range(60):
        t = y / 59
        d.line([(0, y), (159, y)], fill=(int(40 + 150 * t), int(80 + 120 * t), int(200 - 40 * t)))
    d.ellipse([-40, 50, 90, 130], fill=(60, 140, 50))
    d.ellipse([60, 55, 200, 140], fill=(40, 110, 45))
    d.rectangle([95, 55, 125, 80], fill=(180, 90, 60))
    d.polygon([(92, 55), (110, 40), (128, 55)], fill=(120, 40, 40))
    d.rectangle([105, 65, 112, 80], fill=(70, 45, 30))
    d.ellipse([20, 8, 36, 24], fill=(250, 230, 120))
    return np.asarray(small.resize((W, H), Image.NEAREST))


def line_art():
    """Ink lines drawn at 4 x and shrunk (grey edges), with a few flat fills."""
    big = Image.new("RGB", (W * 4, H * 4), (250, 246, 236))
    d = ImageDraw.Draw(big)
    d.ellipse([300, 200, 1200, 1100], fill=(230, 120, 110), outline=(20, 20, 30), width=14)
    d.rectangle([1350, 300, 2300, 1300], fill=(110, 150, 220), outline=(20, 20, 30), width=14)
    for i in range(12):
        d.line([(100 + i * 200, 1500), (400 + i * 170, 60)], fill=(20, 20, 30), width=8)
    d.polygon([(900, 1400), (1500, 900), (1900, 1500)], fill=(240, 200, 80),
              outline=(20, 20, 30))
    return np.asarray(big.resize((W, H), Image.BOX))


def pictures():
    """Name and 640 x 400 RGB of each test picture."""
    out = []
    for name in ["astronaut", "coffee", "chelsea", "rocket", "immunohistochemistry",
                 "hubble_deep_field", "camera"]:
        rgb = getattr(data, name)()
        if rgb.ndim == 2:
            rgb = np.stack([rgb] * 3, axis=-1)
        out.append((name, to_640x400(rgb[..., :3])))
    out.append(("pixel-art", pixel_art()))
    out.append(("line-art", line_art()))
    return out


def snap(rgb):
    return (np.round(rgb.astype(np.float64) / 17) * 17).astype(np.uint8)


def score(reference, result):
    blur = lambda a: filters.gaussian(a.astype(np.float64) / 255, sigma=1, channel_axis=-1)
    de = color.deltaE_ciede2000(color.rgb2lab(blur(reference)), color.rgb2lab(blur(result)))
    ssim = metrics.structural_similarity(reference, result, channel_axis=-1, data_range=255)
    return float(de.mean()), float(ssim)


def run(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start


def read_rgb(path):
    return np.asarray(Image.open(path).convert("RGB"))


def photo_12mp(path):
    """A 4,000 x 3,000 JPEG photo (quality 90): astronaut enlarged, with a fine grain so that it
    has the millions of colours a camera's picture has."""
    rng = np.random.default_rng(1)
    big = np.asarray(Image.fromarray(data.astronaut()).resize((4000, 3000), Image.BICUBIC))
    grain = rng.integers(-6, 7, (3000, 4000, 1))
    Image.fromarray(np.clip(big.astype(np.int16) + grain, 0, 255).astype(np.uint8)).save(
        path, quality=90)


def import_speed(work, rounds=5):
    """vel import of a 12-megapixel JPEG to 640 x 400 with each dither beside ImageMagick doing
    the same (the cut to 16:10 and the shrink, then its quantise-and-dither), round-robin in one
    run; medians of the wall times, start-up and decoding included."""
    photo = os.path.join(work, "photo-12mp.jpg")
    photo_12mp(photo)
    jobs = {f"vel import --dither {d}": (lambda d=d, k=k: [VEL, "import", photo,
                                                          os.path.join(work, f"P{k}.VEL"),
                                                          "--fill", "--dither", d])
            for k, d in enumerate(MASKPAINT)}
    fill = ["-resize", "640x400^", "-gravity", "center", "-extent", "640x400"]
    for label in ["FS", "FS, posterize 16 levels first"]:
        jobs["ImageMagick " + label] = (lambda label=label: [CONVERT, photo] + fill +
                                        MAGICK[label] + [os.path.join(work, "photo-im.png")])
    times = {name: [] for name in jobs}
    for _ in range(rounds):
        for name, args in jobs.items():
            for f in os.listdir(work):
                if f.startswith("P") and f.endswith(".VEL"):
                    os.remove(os.path.join(work, f))
            times[name].append(run(args()))
    anchor = statistics.median(times["ImageMagick FS"])
    print(f"| 12-megapixel JPEG to 640 x 400, 16 colours | median of {rounds} | "
          "against ImageMagick FS |")
    print("|---|---|---|")
    for name, ts in times.items():
        m = statistics.median(ts)
        print(f"| {name} | {m * 1000:.0f} ms | {m / anchor:.2f}x |")
    print(f"load average at the end: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


MASKPAINT = ["none", "bayer2", "bayer4", "bayer8", "floyd-steinberg", "atkinson"]
MAGICK = {  # ImageMagick 6's settings tried; the best on the median is its column
    "FS": ["-dither", "FloydSteinberg", "-colors", "16"],
    "Riemersma": ["-dither", "Riemersma", "-colors", "16"],
    "none": ["+dither", "-colors", "16"],
    "FS, posterize 16 levels first": ["-dither", "FloydSteinberg", "-posterize", "16",
                                      "-colors", "16"],
}


def main():
    work = tempfile.mkdtemp(prefix="quality-")
    results = {}  # (picture, tool) -> (de, ssim, seconds, rgb)
    names = []
    for name, rgb in pictures():
        names.append(name)
        src = os.path.join(work, name + ".png")
        Image.fromarray(rgb).save(src)
        for d in MASKPAINT:
            vel_out = os.path.join(work, f"{name}-{d}.VEL")
            png_out = os.path.join(work, f"{name}-{d}.png")
            t = run([VEL, "import", src, vel_out, "--dither", d])
            run([VEL, "export", vel_out, png_out])
            out = snap(read_rgb(png_out))
            results[(name, "maskpaint " + d)] = (*score(rgb, out), t, out)
        for label, settings in MAGICK.items():
            out_path = os.path.join(work, f"{name}-im.png")
            t = run([CONVERT, src] + settings + [out_path])
            out = snap(read_rgb(out_path))
            results[(name, "ImageMagick " + label)] = (*score(rgb, out), t, out)
        out_path = os.path.join(work, f"{name}-pq.png")
        t = run(["pngquant", "--posterize", "4", "--force", "--output", out_path, "16", src])
        out = snap(read_rgb(out_path))
        results[(name, "pngquant")] = (*score(rgb, out), t, out)
        print(name, "done", file=sys.stderr)

    tools = sorted({tool for _, tool in results}, key=lambda t: (t.split()[0], t))
    median = lambda tool, i: statistics.median(results[(n, tool)][i] for n in names)
    best_magick = min((t for t in tools if t.startswith("ImageMagick")), key=lambda t: median(t, 0))
    peers = [best_magick, "pngquant"]

    def ahead(tool, n, i):
        """Whether tool beats both peers on picture n by ΔE (i = 0, lower) or SSIM (1, higher)."""
        sign = 1 if i == 0 else -1
        return all(sign * results[(n, tool)][i] < sign * results[(n, p)][i] for p in peers)

    # maskpaint's best setting: ahead of both peers on ΔE and SSIM at once on the most pictures,
    # then the lower median ΔE.
    best_mp = min((t for t in tools if t.startswith("maskpaint")),
                  key=lambda t: (-sum(ahead(t, n, 0) and ahead(t, n, 1) for n in names),
                                 median(t, 0)))

    print("| tool | median ΔE2000 | median SSIM | median time |")
    print("|---|---|---|---|")
    for t in tools:
        print(f"| {t} | {median(t, 0):.2f} | {median(t, 1):.3f} | {median(t, 2) * 1000:.0f} ms |")
    print()
    shown = [best_mp] + peers
    print("| picture | " + " | ".join(f"{t} ΔE / SSIM / time" for t in shown) + " |")
    print("|---|" + "---|" * len(shown))
    for n in names:
        cells = []
        for t in shown:
            de, ssim, secs, _ = results[(n, t)]
            cells.append(f"{de:.2f} / {ssim:.3f} / {secs * 1000:.0f} ms")
        print(f"| {n} | " + " | ".join(cells) + " |")
    print()
    for label, i in [("ΔE2000", 0), ("SSIM", 1)]:
        print(f"{best_mp} ahead of both peers by {label} on "
              f"{sum(ahead(best_mp, n, i) for n in names)} of {len(names)} pictures")
    print(f"{best_mp} ahead of both by both on "
          f"{sum(ahead(best_mp, n, 0) and ahead(best_mp, n, 1) for n in names)} of {len(names)}")
    print(f"load average at the end: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print()
    import_speed(work)

    # Side by side, 1:1 crops of 160 x 100 from the centre: original, then the three.
    os.makedirs(os.path.join(ROOT, "bench", "quality"), exist_ok=True)
    x0, y0 = (W - 160) // 2, (H - 100) // 2
    for n, rgb in zip(names, [dict(pictures())[n] for n in names]):
        panels = [rgb] + [results[(n, t)][3] for t in shown]
        strip = np.concatenate([p[y0:y0 + 100, x0:x0 + 160] for p in panels], axis=1)
        Image.fromarray(strip).save(os.path.join(ROOT, "bench", "quality", n + ".png"),
                                    optimize=True)
    print("crops: original | " + " | ".join(shown), file=sys.stderr)


if __name__ == "__main__":
    main()
