#!/usr/bin/python3
"""Reads animations with Pillow, for tests that compare Pelmora's animated outputs with an
independent reader.

  animation_frames.py make-gif OUT       writes a 5-frame test animation (80x60, loop 3)
  animation_frames.py frames FILE [REF]  prints "frames loop width height", then one line per
                                         frame: "duration mean" where mean is the mean
                                         absolute difference of the frame's RGBA samples from
                                         REF's frame of the same index (REF's frames resized
                                         to FILE's size), or -1 without REF
"""
import sys

from PIL import Image, ImageChops, ImageDraw, ImageStat

DELAYS = [100, 200, 300, 150, 250]


def make_gif(path):
    frames = []
    for i, _ in enumerate(DELAYS):
        frame = Image.new("RGB", (80, 60), (20 + 40 * i, 90, 200 - 30 * i))
        draw = ImageDraw.Draw(frame)
        draw.rectangle([5 + 12 * i, 10, 25 + 12 * i, 40], fill=(250, 220, 0))
        draw.line([0, 59 - 5 * i, 79, 5 * i], fill=(0, 0, 0), width=2)
        frames.append(frame)
    frames[0].save(path, save_all=True, append_images=frames[1:], duration=DELAYS, loop=3,
                   disposal=1)


def read_frames(path):
    image = Image.open(path)
    count = getattr(image, "n_frames", 1)
    frames = []
    for index in range(count):
        image.seek(index)
        frame = image.convert("RGBA")  # WebP tells a frame's duration once it is loaded
        frames.append((image.info.get("duration", 0), frame))
    return image, frames


def main():
    if sys.argv[1] == "make-gif":
        make_gif(sys.argv[2])
        return
    image, frames = read_frames(sys.argv[2])
    ref = read_frames(sys.argv[3])[1] if len(sys.argv) > 3 else None
    width, height = frames[0][1].size
    print(len(frames), image.info.get("loop", -1), width, height)
    for index, (duration, frame) in enumerate(frames):
        mean = -1.0
        if ref and index < len(ref):
            other = ref[index][1]
            if other.size != frame.size:
                other = other.resize(frame.size, Image.LANCZOS)
            mean = sum(ImageStat.Stat(ImageChops.difference(frame, other)).mean) / 4
        print(int(duration), "%.3f" % mean)


if __name__ == "__main__":
    main()
