#!/usr/bin/python3
"""Draws every picture of the installer window and writes it to resources/images/.

The output is committed, so a build never runs this script. Run it again after changing the
artwork:  /usr/bin/python3 resources/generate_artwork.py   (Debian: python3-pil, fonts-dejavu-core)

Every shape is drawn at SCALE times the final size and reduced with a Lanczos filter, so edges
and text are anti-aliased. Each picture is drawn three times, for screens of 1, 1.5 and 2 times
the usual density: images/<id>.<ext>, images/<id>@1.5x.<ext>, images/<id>@2x.<ext>. At 1.5 and 2
the same drawing runs at that density (nothing is enlarged); a piece at design position x, width w
covers the pixels floor(x * density) .. floor((x + w) * density) - 1, as the window places it. Sizes and positions follow the window's clickable regions:
  Install button 365,393 138x35; licence link 434,454 118x14; cancel 596,57; top-right 845,5;
  progress bar 285,58 297x10; stage label 326,68; slide dots 393+14k,546 6x6;
  survey rows 276,226+50k 316x30.
"""

import math
import os
import sys

from PIL import Image, ImageDraw, ImageFilter, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")
FONTS = "/usr/share/fonts/truetype/dejavu"
SCALE = 3
W, H = 868, 592
# The density being drawn (set by main for each pass).
DENSITY = 1

# One palette for everything.
BG_TOP = (11, 20, 40)
BG_BOTTOM = (21, 38, 72)
PANEL = (25, 43, 79)
PANEL_EDGE = (48, 72, 118)
CARD = (20, 35, 66)
ACCENT = (255, 122, 69)
ACCENT_HOVER = (255, 146, 100)
ACCENT_PRESSED = (214, 92, 45)
ACCENT_2 = (255, 184, 76)
TEXT = (241, 245, 251)
TEXT_DIM = (158, 175, 204)
TEXT_FAINT = (96, 116, 152)
LINK = (118, 200, 255)
LINK_HOVER = (190, 232, 255)
DOT = (62, 84, 124)
TRACK = (8, 15, 31)

PRODUCT = "Tarsel Morlix"


def font(size, bold=False):
    name = "DejaVuSans-Bold.ttf" if bold else "DejaVuSans.ttf"
    return ImageFont.truetype(os.path.join(FONTS, name), int(round(size * SCALE * DENSITY)))


def s(v):
    """A final-size coordinate or length at drawing scale."""
    return int(round(v * SCALE * DENSITY))


def px(v):
    """A design coordinate or length in output pixels at this density."""
    return int(math.floor(v * DENSITY + 1e-9))


def box(x0, y0, x1, y1):
    return [s(x0), s(y0), s(x1), s(y1)]


def canvas(w, h, colour=(0, 0, 0, 0)):
    return Image.new("RGBA", (s(w), s(h)), colour)


def reduce(img, w, h):
    """Reduces a drawing to its output size; w and h are design sizes."""
    return img.resize((px(w), px(h)), Image.LANCZOS)


def lerp(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(len(a)))


def text_width(draw, text, fnt):
    return draw.textlength(text, font=fnt) / (SCALE * DENSITY)


def draw_text(draw, xy, text, fnt, fill, anchor="la"):
    draw.text((s(xy[0]), s(xy[1])), text, font=fnt, fill=fill, anchor=anchor)


# ---------------------------------------------------------------- backgrounds


def glow(w, h, cx, cy, radius, colour, strength):
    """A soft round light as an RGBA layer."""
    layer = Image.new("RGBA", (w, h), colour + (0,))
    mask = Image.radial_gradient("L").resize((s(radius * 2), s(radius * 2)))
    # The gradient reaches 181 at the middle of an edge: that is the circle's rim.
    mask = mask.point(lambda v: int(255 * strength * (1 - min(1.0, v / 181.0)) ** 2))
    layer.paste(Image.new("RGBA", mask.size, colour + (255,)), (s(cx - radius), s(cy - radius)), mask)
    return layer


def background(seed=0):
    img = Image.linear_gradient("L").resize((s(W), s(H)))
    top = Image.new("RGBA", img.size, BG_TOP + (255,))
    bottom = Image.new("RGBA", img.size, BG_BOTTOM + (255,))
    base = Image.composite(bottom, top, img)
    glows = [
        (700, 40, 360, (46, 86, 160), 0.55),
        (120, 560, 330, (34, 64, 126), 0.5),
        (760 - seed * 40, 520, 220, (120, 60, 70), 0.18),
    ]
    for cx, cy, r, c, st in glows:
        base = Image.alpha_composite(base, glow(base.width, base.height, cx, cy, r, c, st))
    return base


def logo_mark(size, radius_ratio=0.26):
    """The product mark: a warm rounded square with two white peaks (an M) and a small sun."""
    img = canvas(size, size)
    big = Image.linear_gradient("L").resize((img.width * 2, img.height * 2)).rotate(45)
    grad = big.crop((img.width // 2, img.height // 2, img.width // 2 + img.width, img.height // 2 + img.height))
    warm = Image.composite(Image.new("RGBA", img.size, ACCENT_2 + (255,)), Image.new("RGBA", img.size, ACCENT + (255,)), grad)
    mask = Image.new("L", img.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle([0, 0, img.width - 1, img.height - 1], radius=s(size * radius_ratio), fill=255)
    img.paste(warm, (0, 0), mask)
    d = ImageDraw.Draw(img)
    u = size / 64.0
    pts = [(14 * u, 46 * u), (24 * u, 22 * u), (32 * u, 36 * u), (40 * u, 22 * u), (50 * u, 46 * u)]
    d.line([(s(x), s(y)) for x, y in pts], fill=(255, 255, 255, 255), width=s(6 * u), joint="curve")
    for x, y in (pts[0], pts[-1]):
        r = 3 * u
        d.ellipse(box(x - r, y - r, x + r, y + r), fill=(255, 255, 255, 255))
    d.ellipse(box(44 * u, 11 * u, 53 * u, 20 * u), fill=(255, 255, 255, 230))
    return img


def small_brand(img):
    """Mark and name at the top left of every screen."""
    mark = logo_mark(22)
    img.alpha_composite(mark, (s(18), s(12)))
    d = ImageDraw.Draw(img)
    draw_text(d, (48, 23), PRODUCT, font(14, bold=True), TEXT, anchor="lm")


# ---------------------------------------------------------------- welcome screen


def install_button(img, look):
    fill = {"normal": ACCENT, "hover": ACCENT_HOVER, "pressed": ACCENT_PRESSED}[look]
    d = ImageDraw.Draw(img)
    if look != "pressed":
        shadow = canvas(W, H)
        ImageDraw.Draw(shadow).rounded_rectangle(box(367, 397, 501, 430), radius=s(8), fill=(0, 0, 0, 90))
        img.alpha_composite(shadow.filter(ImageFilter.GaussianBlur(s(2))))
    d.rounded_rectangle(box(365, 393, 503, 428), radius=s(9), fill=fill)
    dy = 1 if look == "pressed" else 0
    draw_text(d, (434, 410.5 + dy), "Install", font(16, bold=True), (255, 255, 255), anchor="mm")


def welcome(button="normal", link="normal"):
    img = background()
    small_brand(img)
    d = ImageDraw.Draw(img)
    img.alpha_composite(glow(img.width, img.height, 434, 150, 120, (255, 140, 80), 0.22))
    img.alpha_composite(logo_mark(96), (s(386), s(96)))
    draw_text(d, (434, 252), PRODUCT, font(42, bold=True), TEXT, anchor="mm")
    draw_text(d, (434, 298), "Plan, write and publish in one calm workspace.", font(17), TEXT_DIM, anchor="mm")
    draw_text(d, (434, 325), "Free download \u2022 Installs in a few minutes \u2022 Version 11.0", font(12), TEXT_FAINT, anchor="mm")
    install_button(img, button)
    fnt = font(11)
    lead = "By clicking Install you agree to the "
    draw_text(d, (432, 459.5), lead, fnt, TEXT_DIM, anchor="rm")
    colour = LINK_HOVER if link == "hover" else LINK
    draw_text(d, (434, 459.5), "Licence Terms", fnt, colour, anchor="lm")
    if link == "hover":
        wdt = text_width(d, "Licence Terms", fnt)
        d.line(box(434, 465, 434 + wdt, 465), fill=colour, width=s(1))
    draw_text(d, (434, 565), "\u00a9 2026 Tarsel. All rights reserved.", font(10), TEXT_FAINT, anchor="mm")
    return reduce(img, W, H)


# ---------------------------------------------------------------- installing slides

SLIDES = [
    ("A workspace that fits your day", "Notes, plans and documents side by side, always one click away."),
    ("Fast from the very first click", "Morlix opens in a blink and keeps up with you, even on big projects."),
    ("Start from a template", "Dozens of layouts for reports, journals and plans, ready to fill in."),
    ("Your work on every device", "Pick up on your laptop exactly where you left off on your phone."),
    ("Private by design", "Your files stay on your machine unless you choose to share them."),
    ("Better together", "Invite others to comment and edit, with every change kept safe."),
    ("Almost there", "Morlix will open by itself as soon as it is ready."),
]


def progress_panel(img):
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(box(256, 40, 626, 112), radius=s(14), fill=PANEL + (235,), outline=PANEL_EDGE, width=s(1))


def dots(img):
    d = ImageDraw.Draw(img)
    for k in range(7):
        x = 393 + 14 * k
        d.ellipse(box(x, 546, x + 6, 552), fill=DOT)


def card(d, x0, y0, x1, y1, fill=PANEL, radius=12):
    d.rounded_rectangle(box(x0, y0, x1, y1), radius=s(radius), fill=fill, outline=PANEL_EDGE, width=s(1))


def lines(d, x, y, widths, gap=14, colour=TEXT_FAINT, thick=6):
    for i, w in enumerate(widths):
        d.rounded_rectangle(box(x, y + i * gap, x + w, y + i * gap + thick), radius=s(thick / 2), fill=colour)


def art_workspace(d):
    card(d, 254, 270, 614, 500)
    d.rounded_rectangle(box(255, 271, 350, 499), radius=s(12), fill=(30, 52, 94))
    for i in range(5):
        c = ACCENT if i == 1 else TEXT_FAINT
        d.ellipse(box(270, 294 + i * 32, 280, 304 + i * 32), fill=c)
        lines(d, 288, 296 + i * 32, [44], colour=c if i == 1 else TEXT_FAINT)
    lines(d, 374, 296, [170], colour=TEXT, thick=9)
    lines(d, 374, 326, [210, 190, 200, 120])
    card(d, 374, 400, 484, 480, fill=(36, 62, 110), radius=8)
    card(d, 494, 400, 594, 480, fill=(36, 62, 110), radius=8)
    d.rounded_rectangle(box(386, 452, 470, 468), radius=s(4), fill=ACCENT)
    lines(d, 506, 414, [70, 50, 62], colour=TEXT_FAINT)


def art_speed(d):
    cx, cy, r = 434, 420, 110
    d.arc(box(cx - r, cy - r, cx + r, cy + r), 180, 360, fill=PANEL_EDGE, width=s(16))
    d.arc(box(cx - r, cy - r, cx + r, cy + r), 180, 320, fill=ACCENT, width=s(16))
    d.line(box(cx, cy, cx + 62, cy - 72), fill=TEXT, width=s(6))
    d.ellipse(box(cx - 12, cy - 12, cx + 12, cy + 12), fill=TEXT)
    for i, h in enumerate([30, 52, 40, 72, 90]):
        x = 620 + i * 22
        d.rounded_rectangle(box(x, 470 - h, x + 14, 470), radius=s(4), fill=ACCENT_2 if i == 4 else PANEL_EDGE)
    lines(d, 150, 400, [90, 70, 80], colour=TEXT_FAINT)


def art_templates(d):
    for i in range(3):
        x = 224 + i * 150
        card(d, x, 280 - (12 if i == 1 else 0), x + 120, 470 - (12 if i == 1 else 0))
        y = 296 - (12 if i == 1 else 0)
        head = [ACCENT, ACCENT_2, LINK][i]
        d.rounded_rectangle(box(x + 14, y, x + 106, y + 40), radius=s(6), fill=head)
        lines(d, x + 14, y + 58, [92, 80, 88, 60, 84, 70], colour=TEXT_FAINT)


def art_devices(d):
    card(d, 250, 290, 540, 470, radius=10)
    d.rounded_rectangle(box(262, 302, 528, 458), radius=s(4), fill=(33, 58, 104))
    d.rounded_rectangle(box(220, 470, 570, 484), radius=s(6), fill=PANEL_EDGE)
    lines(d, 280, 322, [150, 210, 180, 200], gap=18)
    card(d, 572, 330, 652, 484, radius=12)
    d.rounded_rectangle(box(580, 346, 644, 468), radius=s(6), fill=(33, 58, 104))
    lines(d, 588, 360, [44, 36, 40], gap=16)
    d.arc(box(520, 250, 620, 350), 200, 300, fill=ACCENT, width=s(5))
    d.polygon([(s(522), s(284)), (s(532), s(300)), (s(514), s(302))], fill=ACCENT)


def art_private(d):
    cx = 434
    pts = [(cx, 262), (cx + 92, 296), (cx + 84, 398), (cx, 482), (cx - 84, 398), (cx - 92, 296)]
    d.polygon([(s(x), s(y)) for x, y in pts], fill=PANEL, outline=PANEL_EDGE)
    inner = [(cx, 284), (cx + 70, 310), (cx + 64, 392), (cx, 456), (cx - 64, 392), (cx - 70, 310)]
    d.polygon([(s(x), s(y)) for x, y in inner], fill=(36, 62, 110))
    d.line([(s(cx - 32), s(370)), (s(cx - 8), s(394)), (s(cx + 38), s(340))], fill=ACCENT, width=s(12), joint="curve")


def art_together(d):
    people = [(300, 390, ACCENT), (434, 330, ACCENT_2), (568, 390, LINK)]
    for a in range(3):
        for b in range(a + 1, 3):
            d.line(box(people[a][0], people[a][1], people[b][0], people[b][1]), fill=PANEL_EDGE, width=s(4))
    for x, y, c in people:
        d.ellipse(box(x - 46, y - 46, x + 46, y + 46), fill=PANEL, outline=PANEL_EDGE, width=s(2))
        d.ellipse(box(x - 14, y - 26, x + 14, y + 2), fill=c)
        d.pieslice(box(x - 26, y + 6, x + 26, y + 50), 180, 360, fill=c)


def art_almost(d):
    cx, cy = 434, 380
    d.ellipse(box(cx - 96, cy - 96, cx + 96, cy + 96), fill=PANEL, outline=PANEL_EDGE, width=s(2))
    d.arc(box(cx - 80, cy - 80, cx + 80, cy + 80), -90, 230, fill=ACCENT, width=s(12))
    d.line([(s(cx - 38), s(cy + 2)), (s(cx - 10), s(cy + 30)), (s(cx + 44), s(cy - 28))], fill=TEXT, width=s(14), joint="curve")


ARTS = [art_workspace, art_speed, art_templates, art_devices, art_private, art_together, art_almost]


def slide(index):
    img = background(seed=index)
    small_brand(img)
    progress_panel(img)
    d = ImageDraw.Draw(img)
    title, sub = SLIDES[index]
    draw_text(d, (434, 168), title, font(28, bold=True), TEXT, anchor="mm")
    draw_text(d, (434, 204), sub, font(14), TEXT_DIM, anchor="mm")
    ARTS[index](d)
    dots(img)
    return reduce(img, W, H)


# ---------------------------------------------------------------- survey screens

ANSWERS = [
    "No, I changed my mind. Continue installing",
    "It is taking too long to install",
    "It is slowing down my system",
    "I downloaded this product by accident",
    "Another reason (write to us)",
    "Exit the installer",
]
ROW_X, ROW_Y, ROW_W, ROW_H = 276, 226, 316, 30


def survey_row(text, look):
    """One answer row, 316 x 30, opaque on the survey card's colour."""
    img = canvas(ROW_W, ROW_H, CARD + (255,))
    d = ImageDraw.Draw(img)
    fill = {"normal": CARD, "hover": (36, 60, 106), "pressed": (92, 56, 52)}[look]
    edge = {"normal": PANEL_EDGE, "hover": LINK, "pressed": ACCENT}[look]
    d.rounded_rectangle(box(0.5, 0.5, ROW_W - 1, ROW_H - 1), radius=s(8), fill=fill, outline=edge, width=s(1))
    d.ellipse(box(11, 9, 23, 21), outline=edge if look != "normal" else TEXT_DIM, width=s(1.5))
    if look == "pressed":
        d.ellipse(box(14, 12, 20, 18), fill=ACCENT)
    colour = TEXT if look != "normal" else (214, 223, 238)
    draw_text(d, (33, 15.5), text, font(12), colour, anchor="lm")
    return reduce(img, ROW_W, ROW_H)


def survey(answer_indexes):
    img = background(seed=3)
    small_brand(img)
    d = ImageDraw.Draw(img)
    n = len(answer_indexes)
    d.rounded_rectangle(box(246, 96, 622, ROW_Y + 50 * n + 14), radius=s(18), fill=CARD, outline=PANEL_EDGE, width=s(1))
    draw_text(d, (434, 136), "Before you go", font(24, bold=True), TEXT, anchor="mm")
    draw_text(d, (434, 172), "Why are you cancelling the installation?", font(13), TEXT_DIM, anchor="mm")
    draw_text(d, (434, 194), "Your answer helps us make " + PRODUCT + " better.", font(11), TEXT_FAINT, anchor="mm")
    img = reduce(img, W, H)
    for k, a in enumerate(answer_indexes):
        img.paste(survey_row(ANSWERS[a], "normal"), (px(ROW_X), px(ROW_Y + 50 * k)))
    return img


# ---------------------------------------------------------------- small pieces


def small(size_w, size_h, painter):
    img = canvas(size_w, size_h)
    painter(ImageDraw.Draw(img))
    return reduce(img, size_w, size_h)


def capsule(w, h, fill):
    return small(w, h, lambda d: d.rounded_rectangle(box(0, 0, w, h), radius=s(h / 2), fill=fill))


def stripes(frame):
    """Frame 0..9 of the running bar: diagonal stripes moving right, 20 px period, 2 px a frame."""
    w, h = 298, 10
    img = canvas(w, h)
    d = ImageDraw.Draw(img)
    d.rounded_rectangle(box(0, 0, w, h), radius=s(h / 2), fill=ACCENT + (150,))
    shift = frame * 2
    for x0 in range(-40 + shift, w + 20, 20):
        pts = [(x0, h), (x0 + 10, 0), (x0 + 20, 0), (x0 + 10, h)]
        d.polygon([(s(x), s(y)) for x, y in pts], fill=ACCENT_2 + (255,))
    mask = canvas(w, h)
    ImageDraw.Draw(mask).rounded_rectangle(box(0, 0, w, h), radius=s(h / 2), fill=(255, 255, 255, 255))
    out = Image.new("RGBA", img.size, (0, 0, 0, 0))
    out.paste(img, (0, 0), mask.split()[3])
    return reduce(out, w, h)


def fill_bar():
    w, h = 297, 10
    grad = Image.linear_gradient("L").rotate(90).resize((s(w), s(h)))
    colour = Image.composite(Image.new("RGBA", grad.size, ACCENT + (255,)), Image.new("RGBA", grad.size, ACCENT_2 + (255,)), grad)
    mask = Image.new("L", grad.size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box(0, 0, w, h), radius=s(h / 2), fill=255)
    out = canvas(w, h)
    out.paste(colour, (0, 0), mask)
    return reduce(out, w, h)


def track():
    return small(297, 10, lambda d: d.rounded_rectangle(box(0, 0, 297, 10), radius=s(5), fill=TRACK + (230,), outline=PANEL_EDGE + (255,), width=s(1)))


LABELS = ["Download about to begin", "Downloading", "Extracting", "Installing", "Launching"]


def label(text, height):
    def paint(d):
        draw_text(d, (108, 19), text, font(13, bold=True), TEXT, anchor="mm")

    return small(216, height, paint)


def icon_button(kind, look):
    colour = {"normal": TEXT_DIM + (255,), "hover": TEXT + (255,), "pressed": ACCENT + (255,)}[look]

    def paint(d):
        if look != "normal":
            d.ellipse(box(0, 0, 14, 14), fill=(255, 255, 255, 40 if look == "hover" else 28))
        if kind == "close":
            d.line(box(3.5, 3.5, 10.5, 10.5), fill=colour, width=s(1.6))
            d.line(box(3.5, 10.5, 10.5, 3.5), fill=colour, width=s(1.6))
        elif kind == "minimise":
            d.rounded_rectangle(box(3, 9, 11, 10.6), radius=s(0.8), fill=colour)
        else:  # a circled cross
            d.ellipse(box(0.8, 0.8, 13.2, 13.2), outline=colour, width=s(1.4))
            d.line(box(4.8, 4.8, 9.2, 9.2), fill=colour, width=s(1.4))
            d.line(box(4.8, 9.2, 9.2, 4.8), fill=colour, width=s(1.4))

    return small(14, 14, paint)


def crop(img, x, y, w, h):
    return img.crop((px(x), px(y), px(x + w), px(y + h)))


# ---------------------------------------------------------------- output


SUFFIX = {1: "", 1.5: "@1.5x", 2: "@2x"}


def save_jpg(img, rid):
    img.convert("RGB").save(os.path.join(OUT, "%d%s.jpg" % (rid, SUFFIX[DENSITY])), quality=92, subsampling=0, optimize=True)


def save_png(img, rid):
    img.save(os.path.join(OUT, "%d%s.png" % (rid, SUFFIX[DENSITY])), optimize=True)


def main():
    global DENSITY
    os.makedirs(OUT, exist_ok=True)
    for density in (1, 1.5, 2):
        DENSITY = density
        draw_all()
    return 0


def draw_all():
    base = welcome()
    save_jpg(base, 102)
    for i in range(7):
        save_jpg(slide(i), 103 + i)
    save_png(capsule(6, 6, ACCENT + (255,)), 110)
    save_png(crop(welcome(button="hover"), 365, 393, 138, 35), 111)
    save_png(crop(welcome(button="pressed"), 365, 393, 138, 35), 112)
    save_png(crop(welcome(link="hover"), 434, 454, 118, 14), 113)
    save_png(fill_bar(), 114)
    for f in range(10):
        save_png(stripes(f), 115 + f)
    save_png(track(), 125)
    save_png(Image.new("RGBA", (px(W), px(H)), (0, 0, 0, 128)), 126)
    for i, text in enumerate(LABELS):
        save_png(label(text, 39 if i == 4 else 38), 127 + i)
    for base_id, kind in ((132, "cancel"), (135, "close"), (138, "minimise")):
        for j, look in enumerate(("normal", "hover", "pressed")):
            save_png(icon_button(kind, look), base_id + j)
    for k, text in enumerate(ANSWERS):
        save_png(survey_row(text, "hover"), 141 + 2 * k)
        save_png(survey_row(text, "pressed"), 142 + 2 * k)
    save_jpg(survey([0, 1, 2, 3, 4, 5]), 153)
    save_jpg(survey([0, 3, 4, 5]), 154)
    save_png(reduce(logo_mark(64), 64, 64), 155)
    save_png(reduce(logo_mark(32), 32, 32), 159)


if __name__ == "__main__":
    sys.exit(main())
