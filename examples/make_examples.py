#!/usr/bin/env python3
"""Draws the sample pictures: examples/flag.bmp and examples/mask.bmp.

Both are 240 x 160, 24-bit BMP files with flat colours only (no smoothing),
so every pixel has exactly one of a few colours:

  flag.bmp  red (255 0 0) stripes at top and bottom, a white (255 255 255)
            stripe between them, a green (0 128 0) triangle at the left edge
  mask.bmp  a black (0 0 0) five-pointed star on white (255 255 255)

Run from anywhere: python3 examples/make_examples.py (needs Pillow).
"""
import math
import os

from PIL import Image, ImageDraw

WIDTH, HEIGHT = 240, 160
RED = (255, 0, 0)
WHITE = (255, 255, 255)
GREEN = (0, 128, 0)
BLACK = (0, 0, 0)


def star(centre_x, centre_y, outer, inner):
    """Corners of a five-pointed star with one point straight up."""
    points = []
    for k in range(10):
        radius = outer if k % 2 == 0 else inner
        angle = math.pi / 2 + k * math.pi / 5
        points.append((centre_x + radius * math.cos(angle),
                       centre_y - radius * math.sin(angle)))
    return points


def main():
    here = os.path.dirname(os.path.abspath(__file__))

    flag = Image.new("RGB", (WIDTH, HEIGHT), RED)
    draw = ImageDraw.Draw(flag)
    draw.rectangle((0, 50, WIDTH - 1, 109), fill=WHITE)
    draw.polygon([(0, 0), (90, HEIGHT / 2), (0, HEIGHT)], fill=GREEN)
    flag.save(os.path.join(here, "flag.bmp"))

    mask = Image.new("RGB", (WIDTH, HEIGHT), WHITE)
    ImageDraw.Draw(mask).polygon(star(155, 82, 62, 25), fill=BLACK)
    mask.save(os.path.join(here, "mask.bmp"))


if __name__ == "__main__":
    main()
