#!/usr/bin/python3
"""Writes the benchmark front end: a start page that measures and reports,
plus a mix of pages, scripts, style sheets, JSON and PNG images shaped like
the real front end's, all generated from a fixed seed so every build embeds
the same bytes.

usage: make_frontend.py <pages-dir> <out-dir>

Files are rewritten only when their bytes change, so that an unchanged mix
does not make the embedder run again.
"""

import os
import shutil
import struct
import sys
import zlib

SEED = 20240607


class Rng:
    """A small fixed generator (xorshift64*): the same stream on every Python."""

    def __init__(self, seed):
        self.s = (seed * 0x9E3779B97F4A7C15) & 0xFFFFFFFFFFFFFFFF or 1

    def next(self):
        s = self.s
        s ^= (s >> 12)
        s ^= (s << 25) & 0xFFFFFFFFFFFFFFFF
        s ^= (s >> 27)
        self.s = s
        return (s * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        return self.next() % n

    def pick(self, seq):
        return seq[self.below(len(seq))]


WORDS = ("note folder file chat calendar share notify call map snap social theme "
         "menu voice item list entry record session title body count index value "
         "label button panel dialog header footer badge avatar message thread post "
         "comment reply user friend group event date time day week month picker "
         "upload download preview viewer media image photo audio video text draft "
         "pinned archive trash search filter sort order page view state store cache "
         "sync queue retry timer render update remove insert toggle open close").split()
ARABIC = ("ملاحظة مجلد ملف محادثة تقويم مشاركة تنبيه اتصال خريطة صورة اجتماعي "
          "قائمة صوت عنوان نص حفظ حذف فتح إغلاق بحث إعدادات اليوم أمس غداً").split()
CSS_PROPS = [
    ("display", ["flex", "grid", "block", "none", "inline-flex"]),
    ("color", None), ("background", None), ("border-color", None),
    ("margin", "len4"), ("padding", "len4"), ("gap", "len"), ("border-radius", "len"),
    ("font-size", "len"), ("line-height", ["1.2", "1.4", "1.6", "normal"]),
    ("width", "len"), ("height", "len"), ("opacity", ["0.5", "0.75", "0.9", "1"]),
    ("justify-content", ["center", "space-between", "flex-start", "flex-end"]),
    ("align-items", ["center", "stretch", "baseline"]),
    ("transition", ["opacity .2s ease", "transform .15s ease-out", "all .3s"]),
    ("box-shadow", ["0 1px 2px rgba(0,0,0,.12)", "0 4px 12px rgba(0,0,0,.18)", "none"]),
]


def ident(r, parts=2):
    w = [r.pick(WORDS) for _ in range(parts)]
    return w[0] + "".join(x.capitalize() for x in w[1:])


def text(r, n):
    pool = ARABIC if r.below(3) else WORDS
    return " ".join(r.pick(pool) for _ in range(n))


def js_string(s):
    return "'" + s.replace("\\", "\\\\").replace("'", "\\'") + "'"


def js_expr(r, names, depth=0):
    k = r.below(7 if depth < 2 else 3)
    if k == 0:
        return str(r.below(1000))
    if k == 1:
        return js_string(text(r, 1 + r.below(4)))
    if k == 2:
        return r.pick(names)
    if k == 3:
        return "(%s %s %s)" % (js_expr(r, names, depth + 1), r.pick("+-*"), js_expr(r, names, depth + 1))
    if k == 4:
        return "%s.%s" % (r.pick(names), ident(r, 1))
    if k == 5:
        return "[%s]" % ", ".join(js_expr(r, names, depth + 1) for _ in range(1 + r.below(3)))
    return "String(%s).slice(%d)" % (js_expr(r, names, depth + 1), r.below(4))


def js_function(r, name):
    params = [ident(r, 1) for _ in range(1 + r.below(3))]
    params = list(dict.fromkeys(params))
    lines = ["  function %s(%s) {" % (name, ", ".join(params))]
    names = list(params)
    for i in range(3 + r.below(9)):
        k = r.below(5)
        v = "v%d_%s" % (i, ident(r, 1))
        if k <= 1:
            lines.append("    const %s = %s;" % (v, js_expr(r, names)))
            names.append(v)
        elif k == 2:
            lines.append("    if (%s > %d) {" % (r.pick(names), r.below(100)))
            lines.append("      out.push(%s);" % js_expr(r, names))
            lines.append("    } else {")
            lines.append("      out.push(%s);" % js_string(text(r, 3)))
            lines.append("    }")
        elif k == 3:
            lines.append("    for (let i = 0; i < %d; i++) {" % (2 + r.below(8)))
            lines.append("      out.push(%s + i);" % js_expr(r, names))
            lines.append("    }")
        else:
            lines.append("    // %s" % text(r, 4 + r.below(6)))
    lines.insert(1, "    const out = [];")
    lines.append("    return out.join(%s);" % js_string(r.pick([",", " ", "", "\\n"])))
    lines.append("  }")
    return "\n".join(lines)


def js_module(r, name, size):
    parts = ["// %s: %s" % (name, text(r, 8)),
             "(function (root) {",
             "  'use strict';",
             "  const strings = {"]
    for _ in range(10 + r.below(20)):
        parts.append("    %s: %s," % (ident(r, 2), js_string(text(r, 2 + r.below(6)))))
    parts.append("  };")
    fns = []
    while sum(len(p) + 1 for p in parts) < size:
        fn = ident(r, 3) + str(len(fns))
        fns.append(fn)
        parts.append(js_function(r, fn))
    parts.append("  root.%s = Object.freeze({ strings: strings, %s });" %
                 ("bench_" + name.replace(".", "_").replace("-", "_"), ", ".join(fns)))
    parts.append("})(window);")
    return "\n".join(parts) + "\n"


def js_minified(r, size):
    """A vendor library as it ships: one long line, short names."""
    out = ["/*! vendor library (benchmark filler) */!function(t){'use strict';var e={};"]
    n = 0
    while sum(len(p) for p in out) < size:
        a = "abcdefghijklmnopqrstuvwxyz"[r.below(26)]
        b = "abcdefghijklmnopqrstuvwxyz".replace(a, "")[r.below(25)]
        out.append("function %s%d(%s,%s){var n=%s*%d+%s|0;return n>%d?%s.%s(n):[%s,%d,%s]}"
                   % (a, n, a, b, a, r.below(97), b, r.below(5000), a, ident(r, 2), b, r.below(9999),
                      js_string(ident(r, 1))))
        out.append("e.%s=%s%d;" % (ident(r, 2), a, n))
        n += 1
    out.append("t.benchVendor=e}(window);\n")
    return "".join(out)


def colour(r):
    return "#%02x%02x%02x" % (r.below(256), r.below(256), r.below(256))


def css_value(r, kind):
    if isinstance(kind, list):
        return r.pick(kind)
    if kind == "len":
        return "%d%s" % (r.below(48), r.pick(["px", "rem", "em", "%"]))
    if kind == "len4":
        return " ".join("%dpx" % r.below(24) for _ in range(1 + r.below(4)))
    return colour(r)


def css(r, size):
    out = [":root { --accent: #1d6b57; --ink: #1d2b27; --paper: #fdfbf3; }"]
    while sum(len(p) + 1 for p in out) < size:
        sel = ", ".join("." + ident(r, 2).lower() + r.pick(["", ":hover", " > li", " .%s" % r.pick(WORDS),
                                                            "[data-state=open]", "::before"])
                        for _ in range(1 + r.below(3)))
        props = "\n".join("  %s: %s;" % (p, css_value(r, k)) for p, k in
                          (r.pick(CSS_PROPS) for _ in range(2 + r.below(7))))
        out.append("%s {\n%s\n}" % (sel, props))
        if r.below(12) == 0:
            out.append("@media (max-width: %dpx) {\n  .%s { display: none; }\n}" % (400 + r.below(600), r.pick(WORDS)))
    return "\n".join(out) + "\n"


def html_page(r, title, size, head=""):
    out = ['<!doctype html>', '<html lang="ar" dir="rtl">', '<head>', '<meta charset="utf-8">',
           '<meta name="viewport" content="width=device-width, initial-scale=1">',
           '<title>%s</title>' % title, head, '</head>', '<body>']
    while sum(len(p) + 1 for p in out) < size:
        cls = ident(r, 2).lower()
        out.append('<section class="%s" id="%s-%d" hidden>' % (cls, r.pick(WORDS), len(out)))
        out.append('  <h2>%s</h2>' % text(r, 3))
        out.append('  <ul class="%s-list">' % r.pick(WORDS))
        for _ in range(2 + r.below(6)):
            out.append('    <li data-id="%d"><button type="button" class="%s">%s</button></li>'
                       % (r.below(100000), r.pick(WORDS), text(r, 2)))
        out.append('  </ul>')
        out.append('</section>')
    out += ['</body>', '</html>']
    return "\n".join(out) + "\n"


def png(width, height, pixel):
    """An RGBA PNG; rows filtered with Sub, as encoders usually choose for photos."""
    rows = bytearray()
    for y in range(height):
        rows.append(1)
        prev = (0, 0, 0, 0)
        for x in range(width):
            p = pixel(x, y)
            rows += bytes((p[i] - prev[i]) & 255 for i in range(4))
            prev = p
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def emoji_png(r, size):
    c1 = (r.below(256), r.below(256), r.below(256))
    c2 = (r.below(256), r.below(256), r.below(256))
    half = size / 2
    noise = Rng(r.next())

    def pixel(x, y):
        dx, dy = x - half + 0.5, y - half + 0.5
        d = (dx * dx + dy * dy) ** 0.5 / half
        if d > 0.96:
            return (0, 0, 0, 0)
        t = y / size
        jitter = noise.below(5) - 2
        rgb = tuple(max(0, min(255, int(c1[i] * (1 - t) + c2[i] * t) + jitter)) for i in range(3))
        alpha = 255 if d < 0.9 else int(255 * (0.96 - d) / 0.06)
        if 0.30 < d < 0.36 and dy > 0:
            rgb = (40, 30, 20)
        return rgb + (alpha,)
    return png(size, size, pixel)


def icon_png(r, size):
    noise = Rng(r.next())

    def pixel(x, y):
        g = (x + y) * 255 // (2 * size)
        n = noise.below(4) if noise.below(4) == 0 else 0
        inside = size * 0.2 < x < size * 0.8 and size * 0.2 < y < size * 0.8
        if inside:
            return (250 - n, 247 - n, 240 - n, 255)
        return (29 + g // 4 + n, 107 + g // 6, 87 + g // 5, 255)
    return png(size, size, pixel)


SCRIPTS = ["i18n.js", "icons.js", "app.js", "menus.js", "folders.js", "home.js", "files.js",
           "chat.js", "calendar.js", "notify.js", "snap.js", "theme.js"]
EMOJI = ["1f308", "1f319", "1f31f", "1f339", "1f33b", "1f355", "1f382", "1f389", "1f3b6",
         "1f3c6", "1f440", "1f44b", "1f44d", "1f44f", "1f451", "1f47b", "1f48e", "1f494",
         "1f495", "1f496", "1f4a1", "1f4aa", "1f525", "1f600", "1f602", "1f60d", "1f618",
         "1f62d", "1f680", "1f914", "2600", "2764"]


def build(pages_dir):
    r = Rng(SEED)
    files = {}
    sizes = [6000, 9000, 42000, 14000, 18000, 16000, 24000, 30000, 20000, 8000, 12000, 6000]
    for name, size in zip(SCRIPTS, sizes):
        files[name] = js_module(r, name[:-3], size).encode()
    files["sw.js"] = js_module(r, "sw", 4000).encode()
    files["style.css"] = css(r, 36000).encode()
    files["vendor/maplibre-gl.js"] = js_minified(r, 140000).encode()
    files["vendor/maplibre-gl.css"] = css(r, 9000).encode()
    files["index.html"] = html_page(r, "تافيلو", 24000, "\n".join(
        ['<link rel="stylesheet" href="style.css?v=57">', '<link rel="manifest" href="manifest.webmanifest">']
        + ['<script src="%s?v=57"></script>' % s for s in SCRIPTS])).encode()
    files["admin.html"] = html_page(r, "admin", 9000).encode()
    files["manifest.webmanifest"] = (
        '{"name":"Tavelo","short_name":"Tavelo","start_url":"/","display":"standalone",'
        '"background_color":"#fdfbf3","theme_color":"#1d6b57","icons":['
        '{"src":"icon-192.png","sizes":"192x192","type":"image/png"},'
        '{"src":"icon-512.png","sizes":"512x512","type":"image/png"}]}\n').encode()
    files["vendor/emoji/list.json"] = ("{" + ",".join('"%s":"%s"' % (chr(int(c, 16)), c) for c in EMOJI)
                                       + "}\n").encode()
    files["icon-192.png"] = icon_png(r, 192)
    files["icon-512.png"] = icon_png(r, 512)
    files["apple-touch-icon.png"] = icon_png(r, 180)
    for c in EMOJI:
        files["vendor/emoji/%s.png" % c] = emoji_png(r, 96)

    # The start page: the measuring script first, then what a real start
    # loads (the style sheet, the page scripts, a few images).
    head = ['<script src="bench.js"></script>', '<link rel="stylesheet" href="style.css?v=57">']
    head += ['<script src="%s?v=57"></script>' % s for s in SCRIPTS]
    body = "\n".join('<img src="vendor/emoji/%s.png" width="48" height="48" alt="">' % c for c in EMOJI[:8])
    files["boot.html"] = ("\n".join(['<!doctype html>', '<html lang="ar" dir="rtl">', '<head>',
                                     '<meta charset="utf-8">', '<title>تافيلو</title>'] + head +
                                    ['</head>', '<body>', '<main>', body, '</main>', '</body>', '</html>'])
                          + "\n").encode()
    with open(os.path.join(pages_dir, "bench.js"), "rb") as f:
        files["bench.js"] = f.read()
    return files


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    pages_dir, out_dir = sys.argv[1], sys.argv[2]
    files = build(pages_dir)
    for rel, data in files.items():
        path = os.path.join(out_dir, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    continue
        except FileNotFoundError:
            pass
        with open(path, "wb") as f:
            f.write(data)
    # Anything the generator no longer writes would still be embedded.
    keep = {os.path.normpath(os.path.join(out_dir, rel)) for rel in files}
    for root, dirs, names in os.walk(out_dir, topdown=False):
        for n in names:
            p = os.path.normpath(os.path.join(root, n))
            if p not in keep:
                os.remove(p)
        for d in dirs:
            p = os.path.join(root, d)
            if not os.listdir(p):
                shutil.rmtree(p)


if __name__ == "__main__":
    main()
