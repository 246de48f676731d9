#!/usr/bin/env python3
"""Draws the program's images and icons and writes them as PNG files.

Everything is drawn from code (signed-distance shapes with analytic anti-aliasing and a
small stroke font), using only the Python standard library, so the pictures can be
redrawn and changed at any time:

    python3 scripts/draw_images.py            # writes resources/png/*.png, resources/icon/*.png
    python3 scripts/draw_images.py OUTDIR     # writes OUTDIR/png/*.png, OUTDIR/icon/*.png

The output is deterministic: the same script always gives byte-identical files.
"""

import math
import os
import random
import struct
import sys
import zlib

# ----------------------------------------------------------------------------------------
# Colours

def rgb(hexcode, alpha=1.0):
    hexcode = hexcode.lstrip("#")
    return (int(hexcode[0:2], 16) / 255.0, int(hexcode[2:4], 16) / 255.0,
            int(hexcode[4:6], 16) / 255.0, alpha)


def mix(c1, c2, t):
    return tuple(a + (b - a) * t for a, b in zip(c1, c2))


def with_alpha(c, alpha):
    return (c[0], c[1], c[2], c[3] * alpha)


ACCENT = rgb("24C4D7")        # the panel's button colour
ACCENT_LIGHT = rgb("AEE5FF")  # the panel's pressed-button colour
WHITE = rgb("FFFFFF")
GHOST = rgb("8A949F")

# ----------------------------------------------------------------------------------------
# Canvas: straight-alpha RGBA floats, "over" compositing


class Canvas:
    def __init__(self, width, height):
        self.w = width
        self.h = height
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(width * height)]

    def blend(self, x, y, colour, coverage):
        a = colour[3] * coverage
        if a <= 0.0:
            return
        p = self.px[y * self.w + x]
        da = p[3]
        oa = a + da * (1.0 - a)
        if oa <= 0.0:
            return
        for i in range(3):
            p[i] = (colour[i] * a + p[i] * da * (1.0 - a)) / oa
        p[3] = oa

    def fill(self, sdf, paint, bbox=None, feather=1.0):
        """Fills the region sdf < 0. paint is a colour or a function (x, y) -> colour."""
        x0, y0, x1, y1 = bbox if bbox else (0, 0, self.w, self.h)
        x0 = max(0, int(math.floor(x0)) - 1)
        y0 = max(0, int(math.floor(y0)) - 1)
        x1 = min(self.w, int(math.ceil(x1)) + 1)
        y1 = min(self.h, int(math.ceil(y1)) + 1)
        fn = paint if callable(paint) else None
        for y in range(y0, y1):
            cy = y + 0.5
            for x in range(x0, x1):
                cx = x + 0.5
                d = sdf(cx, cy)
                cov = 0.5 - d / feather
                if cov <= 0.0:
                    continue
                if cov > 1.0:
                    cov = 1.0
                self.blend(x, y, fn(cx, cy) if fn else paint, cov)

    def png_bytes(self):
        rows = bytearray()
        for y in range(self.h):
            rows.append(0)
            for x in range(self.w):
                p = self.px[y * self.w + x]
                for v in p:
                    rows.append(max(0, min(255, int(round(v * 255.0)))))
        def chunk(tag, data):
            body = tag + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
        header = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


# ----------------------------------------------------------------------------------------
# Shapes as signed distance functions (negative inside, in pixels)

def sd_circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def sd_round_rect(x0, y0, w, h, r):
    hx, hy = w / 2.0, h / 2.0
    mx, my = x0 + hx, y0 + hy
    def f(x, y):
        qx = abs(x - mx) - hx + r
        qy = abs(y - my) - hy + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r
    return f


def seg_dist(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    ll = dx * dx + dy * dy
    t = 0.0 if ll == 0.0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / ll))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def sd_polylines(lines, width):
    """Union of round-capped strokes along the given polylines."""
    segs = []
    for pts in lines:
        if len(pts) == 1:
            segs.append((pts[0][0], pts[0][1], pts[0][0], pts[0][1]))
        for a, b in zip(pts, pts[1:]):
            segs.append((a[0], a[1], b[0], b[1]))
    half = width / 2.0
    def f(x, y):
        return min(seg_dist(x, y, *s) for s in segs) - half
    return f


def sd_outline(sdf, width):
    half = width / 2.0
    return lambda x, y: abs(sdf(x, y)) - half


def sd_intersect(a, b):
    return lambda x, y: max(a(x, y), b(x, y))


def sd_subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def sd_polygon(points):
    """Convex or concave polygon (even-odd inside test, exact edge distance)."""
    n = len(points)
    def f(x, y):
        d = min(seg_dist(x, y, *points[i], *points[(i + 1) % n]) for i in range(n))
        inside = False
        j = n - 1
        for i in range(n):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                inside = not inside
            j = i
        return -d if inside else d
    return f


def polylines_bbox(lines, width):
    xs = [p[0] for pts in lines for p in pts]
    ys = [p[1] for pts in lines for p in pts]
    m = width / 2.0 + 1.0
    return (min(xs) - m, min(ys) - m, max(xs) + m, max(ys) + m)


def linear_v(y0, c0, y1, c1):
    def f(x, y):
        t = 0.0 if y1 == y0 else max(0.0, min(1.0, (y - y0) / (y1 - y0)))
        return mix(c0, c1, t)
    return f


def radial(cx, cy, r, c0, c1):
    def f(x, y):
        t = min(1.0, math.hypot(x - cx, y - cy) / r)
        return mix(c0, c1, t)
    return f


# ----------------------------------------------------------------------------------------
# A small stroke font: glyphs are polylines in a box one unit high (y grows downwards)

def arc(cx, cy, rx, ry, a0, a1, steps=18):
    pts = []
    for i in range(steps + 1):
        a = math.radians(a0 + (a1 - a0) * i / steps)
        pts.append((cx + rx * math.cos(a), cy + ry * math.sin(a)))
    return pts


GLYPHS = {
    "A": (0.64, [[(0, 1), (0.32, 0), (0.64, 1)], [(0.12, 0.64), (0.52, 0.64)]]),
    "C": (0.60, [arc(0.32, 0.5, 0.32, 0.5, 45, 315)]),
    "D": (0.60, [[(0, 0), (0, 1), (0.18, 1)] + arc(0.18, 0.5, 0.42, 0.5, 90, -90)[1:] + [(0, 0)]]),
    "E": (0.50, [[(0.5, 0), (0, 0), (0, 1), (0.5, 1)], [(0, 0.5), (0.4, 0.5)]]),
    "L": (0.48, [[(0, 0), (0, 1), (0.48, 1)]]),
    "M": (0.74, [[(0, 1), (0, 0), (0.37, 0.62), (0.74, 0), (0.74, 1)]]),
    "N": (0.60, [[(0, 1), (0, 0), (0.6, 1), (0.6, 0)]]),
    "O": (0.70, [arc(0.35, 0.5, 0.35, 0.5, 0, 360, 36)]),
    "R": (0.56, [[(0, 1), (0, 0), (0.3, 0)] + arc(0.3, 0.26, 0.26, 0.26, -90, 90)[1:] + [(0, 0.52)],
                 [(0.26, 0.52), (0.56, 1)]]),
    "V": (0.64, [[(0, 0), (0.32, 1), (0.64, 0)]]),
    "X": (0.60, [[(0, 0), (0.6, 1)], [(0.6, 0), (0, 1)]]),
    "Z": (0.58, [[(0, 0), (0.58, 0), (0, 1), (0.58, 1)]]),
    "7": (0.52, [[(0, 0), (0.52, 0), (0.18, 1)]]),
    "1": (0.34, [[(0.02, 0.22), (0.26, 0), (0.26, 1)]]),
    "2": (0.54, [arc(0.27, 0.27, 0.27, 0.27, 200, 380)[:-3] + [(0, 1), (0.54, 1)]]),
    "d": (0.52, [arc(0.26, 0.71, 0.26, 0.29, 0, 360, 28), [(0.52, 0), (0.52, 1)]]),
    "m": (0.74, [[(0, 1), (0, 0.42)], arc(0.185, 0.62, 0.185, 0.2, 180, 360, 10) + [(0.37, 1)],
                 arc(0.555, 0.62, 0.185, 0.2, 180, 360, 10) + [(0.74, 1)]]),
    ".": (0.0, [[(0, 1)]]),
    " ": (0.30, []),
}


def text_lines(text, x, y, height, spacing=0.22):
    """Polylines of the text with its top-left corner at (x, y); returns (lines, width)."""
    lines = []
    pen = 0.0
    for i, ch in enumerate(text):
        w, strokes = GLYPHS[ch]
        for pts in strokes:
            lines.append([(x + (pen + px) * height, y + py * height) for px, py in pts])
        pen += w
        if i + 1 < len(text):
            pen += spacing
    return lines, pen * height


def text_width(text, height, spacing=0.22):
    return text_lines(text, 0, 0, height, spacing)[1]


def draw_text(cv, text, x, y, height, stroke, paint, spacing=0.22):
    lines, _ = text_lines(text, x, y, height, spacing)
    lines = [pts for pts in lines if pts]
    if lines:
        cv.fill(sd_polylines(lines, stroke), paint, polylines_bbox(lines, stroke))


# ----------------------------------------------------------------------------------------
# The pictures

def draw_background():
    w, h = 485, 515
    cv = Canvas(w, h)
    top, bottom = rgb("2B3139"), rgb("111317")
    noise = random.Random(7)
    grain = [noise.uniform(-0.012, 0.012) for _ in range(h)]
    for y in range(h):
        base = mix(top, bottom, y / (h - 1.0))
        for x in range(w):
            p = cv.px[y * w + x]
            p[0], p[1], p[2], p[3] = base[0] + grain[y], base[1] + grain[y], base[2] + grain[y], 1.0
    # A soft cool light from the top centre.
    cv.fill(lambda x, y: -1.0, radial(w / 2.0, -40.0, 330.0, with_alpha(ACCENT, 0.10), with_alpha(ACCENT, 0.0)),
            (0, 0, w, 300))
    # Recessed wells behind the unit pictures and behind the activity lights.
    for (x0, y0, ww, hh) in ((10, 61, w - 20, 231), (10, 298, w - 20, 81)):
        cv.fill(sd_round_rect(x0, y0, ww, hh, 8), rgb("000000", 0.22), (x0, y0, x0 + ww, y0 + hh))
        cv.fill(sd_outline(sd_round_rect(x0 + 0.5, y0 + 0.5, ww - 1, hh - 1, 8), 1.0), rgb("FFFFFF", 0.05),
                (x0, y0, x0 + ww, y0 + hh))
    # Vignette at the sides.
    for y in range(h):
        for x in list(range(0, 24)) + list(range(w - 24, w)):
            edge = min(x, w - 1 - x) / 24.0
            cv.blend(x, y, rgb("000000"), 0.18 * (1.0 - edge))
    return cv


def shape(cv, sdf, bbox, present, fill=None, ghost_width=1.2, ghost_alpha=0.75):
    """A unit part: filled when the unit is present, only outlined when it is absent."""
    if present:
        if fill is not None:
            cv.fill(sdf, fill, bbox)
    else:
        cv.fill(sd_outline(sdf, ghost_width), with_alpha(GHOST, ghost_alpha), bbox)


def unit_body(cv, present, label, badge):
    w, h = cv.w, cv.h
    body = sd_round_rect(4, 4, w - 8, h - 8, 11)
    if present:
        cv.fill(sd_round_rect(6, 8, w - 8, h - 8, 11), rgb("000000", 0.35), (4, 4, w, h))  # shadow
        cv.fill(body, linear_v(4, rgb("454C56"), h - 4, rgb("262A30")), (4, 4, w - 4, h - 4))
        cv.fill(sd_outline(sd_round_rect(4.5, 4.5, w - 9, h - 9, 10.5), 1.2), rgb("7C8794", 0.8), (4, 4, w - 4, h - 4))
        cv.fill(sd_outline(sd_round_rect(6.5, 6.5, w - 13, h - 13, 9), 1.0), rgb("FFFFFF", 0.06), (4, 4, w - 4, h - 4))
        draw_text(cv, label, 13, 12, 8, 1.4, rgb("D8DEE6"))
    else:
        dashed = sd_outline(sd_round_rect(4.5, 4.5, w - 9, h - 9, 10.5), 1.4)
        def dash(x, y):
            on = (int((x + y) / 5.0) % 2) == 0
            return with_alpha(GHOST, 0.9 if on else 0.25)
        cv.fill(dashed, dash, (4, 4, w - 4, h - 4))
        cv.fill(body, rgb("1A1D22", 0.35), (4, 4, w - 4, h - 4))
        draw_text(cv, label, 13, 12, 8, 1.3, with_alpha(GHOST, 0.8))
    if badge:
        bx, by = w - 20, 16
        if present:
            cv.fill(sd_circle(bx, by, 7.5), radial(bx - 2, by - 2, 9, ACCENT_LIGHT, ACCENT), (bx - 9, by - 9, bx + 9, by + 9))
            draw_text(cv, badge, bx - text_width(badge, 7) / 2.0, by - 3.5, 7, 1.5, rgb("0E2A30"))
        else:
            cv.fill(sd_outline(sd_circle(bx, by, 7.5), 1.2), with_alpha(GHOST, 0.8), (bx - 9, by - 9, bx + 9, by + 9))
            draw_text(cv, badge, bx - text_width(badge, 7) / 2.0, by - 3.5, 7, 1.3, with_alpha(GHOST, 0.8))


def draw_deck(slot, present):
    cv = Canvas(120, 194)
    unit_body(cv, present, "VNX.7d", str(slot + 1))
    # Jog wheel.
    cx, cy = 60.0, 78.0
    bbox = (cx - 42, cy - 42, cx + 42, cy + 42)
    if present:
        cv.fill(sd_circle(cx + 1, cy + 2, 39), rgb("000000", 0.4), bbox)
        cv.fill(sd_circle(cx, cy, 38), radial(cx - 10, cy - 12, 50, rgb("5A636E"), rgb("1B1E23")), bbox)
        cv.fill(sd_outline(sd_circle(cx, cy, 38), 1.2), rgb("8F9AA6", 0.9), bbox)
        for i in range(24):
            a = math.radians(i * 15)
            p0 = (cx + 31 * math.cos(a), cy + 31 * math.sin(a))
            p1 = (cx + 35 * math.cos(a), cy + 35 * math.sin(a))
            cv.fill(sd_polylines([[p0, p1]], 1.1), rgb("B9C3CE", 0.35), bbox)
        cv.fill(sd_outline(sd_circle(cx, cy, 26), 2.0), with_alpha(ACCENT, 0.85), bbox)
        cv.fill(sd_outline(sd_circle(cx, cy, 26), 6.0), with_alpha(ACCENT, 0.15), bbox)
        cv.fill(sd_circle(cx, cy, 10), radial(cx - 3, cy - 3, 12, rgb("7D8894"), rgb("2F343B")), bbox)
        cv.fill(sd_polylines([[(cx, cy - 9), (cx, cy - 4)]], 1.6), ACCENT_LIGHT, bbox)
    else:
        shape(cv, sd_circle(cx, cy, 38), bbox, False)
        shape(cv, sd_circle(cx, cy, 26), bbox, False, ghost_alpha=0.5)
        shape(cv, sd_circle(cx, cy, 10), bbox, False, ghost_alpha=0.5)
    # Pads.
    for i in range(4):
        x0 = 11 + i * 26
        sdf = sd_round_rect(x0, 128, 20, 14, 3)
        bbox = (x0 - 3, 125, x0 + 23, 145)
        if present:
            lit = ACCENT if (i + slot) % 2 == 0 else rgb("2C8FA0")
            cv.fill(sd_round_rect(x0 - 1.5, 126.5, 23, 17, 4.5), with_alpha(ACCENT, 0.18), bbox)
            cv.fill(sdf, linear_v(128, mix(lit, WHITE, 0.35), 142, lit), bbox)
        else:
            shape(cv, sdf, bbox, False)
    # Transport buttons: cue and play.
    for i, bx in enumerate((24.0, 52.0)):
        by = 164.0
        bbox = (bx - 11, by - 11, bx + 11, by + 11)
        if present:
            cv.fill(sd_circle(bx, by, 9.5), radial(bx - 3, by - 3, 12, rgb("5E6773"), rgb("2A2F35")), bbox)
            cv.fill(sd_outline(sd_circle(bx, by, 9.5), 1.0), rgb("9AA5B1", 0.8), bbox)
            if i == 0:
                draw_text(cv, "C", bx - 2.3, by - 3.5, 7, 1.3, ACCENT_LIGHT, 0)
            else:
                tri = sd_polygon([(bx - 2.5, by - 4), (bx + 4, by), (bx - 2.5, by + 4)])
                cv.fill(tri, ACCENT_LIGHT, bbox)
        else:
            shape(cv, sd_circle(bx, by, 9.5), bbox, False)
    # Tempo slider.
    slot_sdf = sd_round_rect(70, 162, 38, 4, 2)
    bbox = (66, 150, 112, 178)
    if present:
        cv.fill(slot_sdf, rgb("0E1013"), bbox)
        cv.fill(sd_round_rect(83, 156, 10, 16, 2.5), linear_v(156, rgb("C9D1DA"), 172, rgb("6F7A86")), bbox)
        cv.fill(sd_polylines([[(88, 158), (88, 170)]], 1.2), with_alpha(ACCENT, 0.9), bbox)
    else:
        shape(cv, slot_sdf, bbox, False)
        shape(cv, sd_round_rect(83, 156, 10, 16, 2.5), bbox, False)
    return cv


def draw_mixer(present):
    cv = Canvas(120, 194)
    unit_body(cv, present, "VNX.7m", None)
    columns = (24.0, 48.0, 72.0, 96.0)
    # Two rows of knobs.
    for row, ky in enumerate((40.0, 64.0)):
        for i, kx in enumerate(columns):
            bbox = (kx - 10, ky - 10, kx + 10, ky + 10)
            if present:
                cv.fill(sd_circle(kx, ky, 7.5), radial(kx - 2.5, ky - 2.5, 10, rgb("8B96A2"), rgb("2C3137")), bbox)
                a = math.radians(-90 + (i * 37 + row * 71) % 220 - 110)
                cv.fill(sd_polylines([[(kx + 2 * math.cos(a), ky + 2 * math.sin(a)),
                                       (kx + 6.5 * math.cos(a), ky + 6.5 * math.sin(a))]], 1.5), ACCENT_LIGHT, bbox)
            else:
                shape(cv, sd_circle(kx, ky, 7.5), bbox, False)
    # Channel faders with level meters.
    levels = (0.35, 0.62, 0.5, 0.2)
    for i, fx in enumerate(columns):
        top, bottom = 84.0, 150.0
        bbox = (fx - 10, top - 8, fx + 10, bottom + 8)
        track = sd_round_rect(fx - 1.5, top, 3, bottom - top, 1.5)
        cap_y = top + (bottom - top) * levels[i]
        cap = sd_round_rect(fx - 7, cap_y - 4, 14, 8, 2)
        if present:
            cv.fill(track, rgb("0E1013"), bbox)
            for k in range(6):
                my = bottom - 4 - k * 10
                on = k < 6 - int(levels[i] * 6)
                cv.fill(sd_round_rect(fx + 6, my - 2, 3, 4, 1), with_alpha(ACCENT, 0.9 if on else 0.18), bbox)
            cv.fill(cap, linear_v(cap_y - 4, rgb("D5DCE4"), cap_y + 4, rgb("727D89")), bbox)
            cv.fill(sd_polylines([[(fx - 5, cap_y), (fx + 5, cap_y)]], 1.2), rgb("1C2025"), bbox)
        else:
            shape(cv, track, bbox, False, ghost_alpha=0.55)
            shape(cv, cap, bbox, False)
    # Crossfader.
    bbox = (22, 160, 98, 182)
    track = sd_round_rect(30, 169, 60, 4, 2)
    cap = sd_round_rect(53, 163, 14, 16, 2.5)
    if present:
        cv.fill(track, rgb("0E1013"), bbox)
        cv.fill(cap, linear_v(163, rgb("D5DCE4"), 179, rgb("727D89")), bbox)
        cv.fill(sd_polylines([[(60, 165), (60, 177)]], 1.2), with_alpha(ACCENT, 0.9), bbox)
    else:
        shape(cv, track, bbox, False, ghost_alpha=0.55)
        shape(cv, cap, bbox, False)
    return cv


def draw_led(colour, level):
    """An activity light; level 1.0 is fully lit, 0.0 is the idle lens."""
    cv = Canvas(74, 73)
    cx, cy = 37.0, 36.5
    full = (0, 0, 74, 73)
    if level > 0.0:
        def glow(x, y):
            d = math.hypot(x - cx, y - cy)
            t = max(0.0, 1.0 - d / 30.0)
            return with_alpha(colour, 0.75 * level * t * t)
        cv.fill(sd_circle(cx, cy, 31), glow, full)
    bbox = (cx - 13, cy - 13, cx + 13, cy + 13)
    cv.fill(sd_circle(cx, cy, 11.5), rgb("0B0D10", 0.9), bbox)             # bezel
    cv.fill(sd_outline(sd_circle(cx, cy, 11.5), 1.0), rgb("A0AAB5", 0.45), bbox)
    dim = mix(rgb("1C2024"), colour, 0.18)
    lens_edge = mix(dim, colour, level)
    lens_core = mix(mix(dim, WHITE, 0.05), mix(colour, WHITE, 0.65), level)
    cv.fill(sd_circle(cx, cy, 8.5), radial(cx, cy, 9.0, lens_core, lens_edge), bbox)
    cv.fill(sd_circle(cx - 3.0, cy - 3.2, 2.4), rgb("FFFFFF", 0.22 + 0.5 * level), bbox)  # highlight
    return cv


def draw_zelvar_mark():
    cv = Canvas(45, 45)
    c = 22.5
    bbox = (0, 0, 45, 45)
    cv.fill(sd_outline(sd_circle(c, c, 19.5), 2.0), rgb("FFFFFF", 0.92), bbox)
    cv.fill(sd_circle(c, c, 16.5), rgb("FFFFFF", 0.06), bbox)
    lines = [[(14.5, 14.0), (30.5, 14.0), (14.5, 31.0), (30.5, 31.0)]]
    cv.fill(sd_polylines(lines, 3.2), linear_v(14, ACCENT_LIGHT, 31, ACCENT), bbox)
    cv.fill(sd_polylines([[(18.5, 22.5), (26.5, 22.5)]], 1.6), rgb("FFFFFF", 0.85), bbox)
    return cv


def draw_corvane_mark():
    cv = Canvas(131, 37)
    height = 17.0
    wdt = text_width("CORVANE", height, 0.3)
    x = (131 - wdt) / 2.0
    draw_text(cv, "CORVANE", x, 7.0, height, 2.4, rgb("FFFFFF", 0.95), 0.3)
    line = sd_polylines([[(x, 30.5), (x + wdt, 30.5)]], 1.4)
    def fade(px, py):
        t = (px - x) / wdt
        return with_alpha(ACCENT, 0.35 + 0.65 * (1.0 - abs(t - 0.5) * 2.0))
    cv.fill(line, fade, (0, 26, 131, 35))
    return cv


def draw_app_icon(size, dark):
    cv = Canvas(size, size)
    s = size / 64.0
    tile = sd_round_rect(3 * s, 3 * s, 58 * s, 58 * s, 13 * s)
    if dark:
        cv.fill(tile, linear_v(3 * s, rgb("3A414B"), 61 * s, rgb("14171B")))
        ink = linear_v(16 * s, ACCENT_LIGHT, 48 * s, ACCENT)
    else:
        cv.fill(tile, linear_v(3 * s, rgb("3FD3E4"), 61 * s, rgb("0D6E80")))
        ink = rgb("FFFFFF")
    cv.fill(sd_outline(sd_round_rect(3.5 * s, 3.5 * s, 57 * s, 57 * s, 12.5 * s), 1.0 * s), rgb("FFFFFF", 0.25))
    lines, wdt = text_lines("V7", 0, 0, 30 * s, 0.18)
    dx = (size - wdt) / 2.0
    lines = [[(px + dx, py + 17 * s) for px, py in pts] for pts in lines]
    cv.fill(sd_polylines(lines, 5.0 * s), ink, polylines_bbox(lines, 5.0 * s))
    return cv


def draw_doc_icon(size):
    cv = Canvas(size, size)
    s = size / 64.0
    fold = 14 * s
    page = [(12 * s, 4 * s), (52 * s - fold, 4 * s), (52 * s, 4 * s + fold), (52 * s, 60 * s), (12 * s, 60 * s)]
    cv.fill(sd_polygon([(px + 1.5 * s, py + 1.5 * s) for px, py in page]), rgb("000000", 0.3))
    cv.fill(sd_polygon(page), linear_v(4 * s, rgb("FFFFFF"), 60 * s, rgb("D9DEE4")))
    cv.fill(sd_outline(sd_polygon(page), 1.0 * s), rgb("7C8794"))
    corner = [(52 * s - fold, 4 * s), (52 * s - fold, 4 * s + fold), (52 * s, 4 * s + fold)]
    cv.fill(sd_polygon(corner), rgb("B5BEC8"))
    cv.fill(sd_outline(sd_polygon(corner), 1.0 * s), rgb("7C8794"))
    for i in range(3):
        y = (16 + i * 6) * s
        cv.fill(sd_polylines([[(18 * s, y), ((44 - 8 * (i == 2)) * s, y)]], 1.6 * s), rgb("9AA5B1"))
    badge = sd_round_rect(17 * s, 36 * s, 30 * s, 19 * s, 5 * s)
    cv.fill(badge, linear_v(36 * s, rgb("3FD3E4"), 55 * s, rgb("0D6E80")))
    lines, wdt = text_lines("V7", 0, 0, 11 * s, 0.2)
    dx = 32 * s - wdt / 2.0
    lines = [[(px + dx, py + 40 * s) for px, py in pts] for pts in lines]
    cv.fill(sd_polylines(lines, 2.2 * s), rgb("FFFFFF"), polylines_bbox(lines, 2.2 * s))
    return cv


def all_images():
    images = {("png", "background"): draw_background}
    for slot in (0, 1):
        images[("png", "vnx7d%dexists" % slot)] = lambda slot=slot: draw_deck(slot, True)
        images[("png", "vnx7d%dnotexists" % slot)] = lambda slot=slot: draw_deck(slot, False)
    images[("png", "vnx7mexists")] = lambda: draw_mixer(True)
    images[("png", "vnx7mnotexists")] = lambda: draw_mixer(False)
    green, amber = rgb("5CFF6A"), rgb("FFB321")
    levels = (1.0, 0.62, 0.3, 0.0)  # frame 0 right after activity, the last frame idle
    for i, level in enumerate(levels):
        images[("png", "led%d" % i)] = lambda level=level: draw_led(green, level)
        images[("png", "ledtranslating%d" % i)] = lambda level=level: draw_led(amber, level)
    images[("png", "zelvar")] = draw_zelvar_mark
    images[("png", "corvane")] = draw_corvane_mark
    images[("icon", "mainicon")] = lambda: draw_app_icon(64, False)
    images[("icon", "mainicon2")] = lambda: draw_app_icon(64, True)
    images[("icon", "zdocicon")] = lambda: draw_doc_icon(64)
    return images


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    only = set(argv[2:])
    for (kind, name), draw in sorted(all_images().items()):
        if only and name not in only:
            continue
        folder = os.path.join(root, kind)
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, name + ".png")
        with open(path, "wb") as f:
            f.write(draw().png_bytes())
        print(path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
