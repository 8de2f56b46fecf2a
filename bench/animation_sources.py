#!/usr/bin/python3
"""Distinct animated GIFs for bench/compare_animation.sh, and the quality of their conversions.

  animation_sources.py make FOLDER COUNT     COUNT GIFs of several kinds, sizes and frame counts
  animation_sources.py psnr SOURCE OUTPUT    PSNR in dB of OUTPUT's frames against SOURCE's
                                             (RGB over all frames; inf when equal)
"""
import math
import random
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter

SIZES = [(160, 120), (320, 240), (480, 270), (640, 480), (400, 400)]
FRAMES = [6, 12, 24, 40, 60]


def smooth(rng, w, h, n):
    """Soft gradients and a moving ball: a cartoon or an interface animation."""
    frames = []
    for i in range(n):
        img = Image.linear_gradient("L").resize((w, h)).convert("RGB")
        r, g, b = (rng.randrange(256) for _ in range(3))
        img = Image.blend(img, Image.new("RGB", (w, h), (r, g, b)), 0.6)
        d = ImageDraw.Draw(img)
        x = int((w - 40) * i / max(1, n - 1))
        d.ellipse([x, h // 3, x + 40, h // 3 + 40], fill=(250, 200, 40))
        frames.append(img)
    return frames


def noisy(rng, w, h, n):
    """A camera clip: grain on blurred blobs that drift, every pixel changing a little."""
    base = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(base)
    for _ in range(30):
        x, y = rng.randrange(w), rng.randrange(h)
        s = rng.randrange(10, max(11, w // 3))
        d.ellipse([x, y, x + s, y + s], fill=tuple(rng.randrange(256) for _ in range(3)))
    base = base.filter(ImageFilter.GaussianBlur(6))
    frames = []
    for i in range(n):
        shifted = base.transform((w, h), Image.AFFINE, (1, 0, -2 * i, 0, 1, -i))
        noise = Image.effect_noise((w, h), 24).convert("RGB")
        frames.append(Image.blend(shifted, noise, 0.15))
    return frames


def screen(rng, w, h, n):
    """A screen recording: text typed into a window, most pixels unchanged between frames."""
    frames = []
    text = "pelmora converts animations frame by frame; "
    for i in range(n):
        img = Image.new("RGB", (w, h), (245, 245, 245))
        d = ImageDraw.Draw(img)
        d.rectangle([0, 0, w, 18], fill=(40, 60, 120))
        shown = (text * 8)[: (i + 1) * 4]
        for line in range(0, len(shown), max(1, w // 7)):
            d.text((6, 24 + 12 * (line // max(1, w // 7))), shown[line : line + w // 7],
                   fill=(20, 20, 20))
        frames.append(img)
    return frames


def make(folder, count):
    kinds = [smooth, noisy, screen]
    for i in range(count):
        rng = random.Random(1000 + i)
        w, h = SIZES[i % len(SIZES)]
        n = FRAMES[(i // len(SIZES) + i) % len(FRAMES)]
        frames = kinds[i % len(kinds)](rng, w, h, n)
        delays = [rng.choice([40, 60, 80, 100]) for _ in frames]
        frames[0].save("%s/anim-%02d.gif" % (folder, i), save_all=True,
                       append_images=frames[1:], duration=delays, loop=0)


def frames_of(path):
    img = Image.open(path)
    out = []
    for i in range(getattr(img, "n_frames", 1)):
        img.seek(i)
        out.append(img.convert("RGB"))
    return out


def psnr(source, output):
    a, b = frames_of(source), frames_of(output)
    if len(a) != len(b):
        return float("nan")
    total, samples = 0.0, 0
    for x, y in zip(a, b):
        if x.size != y.size:
            return float("nan")
        hist = ImageChops.difference(x, y).histogram()
        for channel in range(3):
            for value, count in enumerate(hist[channel * 256 : channel * 256 + 256]):
                total += count * value * value
                samples += count
    mse = total / samples
    return float("inf") if mse == 0 else 10 * math.log10(255 * 255 / mse)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make(sys.argv[2], int(sys.argv[3]))
    else:
        print("%.2f" % psnr(sys.argv[2], sys.argv[3]))
