#!/bin/sh
# Replaces pure red (255 0 0) by pure blue (0 0 255) in a set of small BMP
# files with recolor, ImageMagick, GraphicsMagick and a Pillow script, and
# prints a Markdown table of what each one keeps of the input file.
#
# Usage, from anywhere:  examples/compare.sh [RECOLOR]
#
#   RECOLOR  the recolor binary (default: build/recolor/recolor in the
#            repository)
#   CONVERT  ImageMagick's command (default: magick, else convert; it must
#            report ImageMagick in its -version output)
#   GM       GraphicsMagick's command (default: gm)
#   PYTHON   a Python 3 (default: python3); it needs Pillow for the Pillow
#            column and for the ICC profile cases
#   KEEP     a folder to keep the inputs and outputs in (default: a
#            temporary folder, removed at the end)
#
# A tool that is missing gets a column of "skipped".
set -u

here=$(cd "$(dirname "$0")" && pwd)
RECOLOR=${1:-${RECOLOR:-$here/../build/recolor/recolor}}
GM=${GM:-gm}
PYTHON=${PYTHON:-python3}
if [ -z "${CONVERT:-}" ]; then
  if command -v magick >/dev/null 2>&1; then CONVERT=magick; else CONVERT=convert; fi
fi

if ! "$PYTHON" -c 'import sys; assert sys.version_info >= (3, 6)' 2>/dev/null; then
  echo "compare.sh: needs Python 3 ($PYTHON)" >&2
  exit 1
fi

if [ -n "${KEEP:-}" ]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

# Which tools are here.
tools=""
[ -x "$RECOLOR" ] && tools="$tools recolor"
"$CONVERT" -version 2>/dev/null | grep -q ImageMagick && tools="$tools imagemagick"
"$GM" version 2>/dev/null | grep -q GraphicsMagick && tools="$tools graphicsmagick"
"$PYTHON" -c 'import PIL' 2>/dev/null && tools="$tools pillow"

# ---------------------------------------------------------------------------
# The inputs: a 5 x 3 picture with five pure red pixels and two near-reds
# (255 0 1, 255 1 0), stored in one variation of the format per file.
cat >"$work/make_inputs.py" <<'EOF'
import struct
import sys

out = sys.argv[1]
W, H = 5, 3
RED = (255, 0, 0)
PICTURE = [  # rows from the bottom of the picture
    [RED, (10, 20, 30), RED, (200, 100, 50), (255, 0, 1)],
    [(1, 2, 3), RED, (250, 250, 250), (0, 0, 0), RED],
    [(12, 34, 56), (255, 1, 0), RED, (80, 90, 100), (0, 255, 0)],
]
MASK = [  # pure red on an L of five pixels
    [RED, RED, RED, (255, 255, 255), (255, 0, 1)],
    [RED, (255, 255, 255), (254, 0, 0), (255, 255, 255), (0, 0, 255)],
    [RED, (255, 1, 0), (255, 255, 255), (0, 0, 0), (255, 255, 255)],
]


def pattern(n, seed):
    return bytes((seed * 29 + i * 53 + 7) % 251 + 1 for i in range(n))


def fourth(x, y):
    return (0, 17, 128, 254, 99, 3, 255)[(x + 2 * y) % 7]


def alpha(x, y):
    return (255, 200, 128, 77, 1)[(x + 3 * y) % 5]


def build(picture=PICTURE, info_size=40, depth=24, compression=0,
          top_down=False, extra=b"", trailing=b"", padding=0,
          fourth_bytes=False, cs_type=0, profile_at=0, profile_size=0,
          clr_used=0, masks=None, abgr=False):
    """File header, information header, `extra` (colour table, colour masks,
    profile or other bytes), pixel area, `trailing`. `masks` (red, green,
    blue, alpha) go in a version 4 or 5 header; with `abgr` the 32-bit
    pixels are stored alpha, blue, green, red, with a varied alpha."""
    w, h = len(picture[0]), len(picture)
    stride = (depth * w + 31) // 32 * 4
    rows = []
    for y in range(h):
        row = bytearray()
        for x in range(w):
            r, g, b = picture[y][x]
            if abgr:
                row += bytes((alpha(x, y), b, g, r))
                continue
            row += bytes((b, g, r))
            if depth == 32:
                row.append(fourth(x, y) if fourth_bytes else 0)
        row += bytes([padding]) * (stride - len(row))
        rows.append(bytes(row))
    if top_down:
        rows.reverse()
    area = b"".join(rows)
    offset = 14 + info_size + len(extra)
    size = offset + len(area) + len(trailing)
    info = struct.pack("<IiiHHIIiiII", info_size, w, -h if top_down else h,
                       1, depth, compression, len(area), 2835, 2835,
                       clr_used, 0)
    if info_size >= 108:
        info += (struct.pack("<IIII", *masks) if masks else bytes(16))
        info += struct.pack("<I", cs_type) + bytes(48)
    if info_size >= 124:
        info += struct.pack("<IIII", 4, profile_at, profile_size, 0)
    head = b"BM" + struct.pack("<IHHI", size, 0, 0, offset)
    return head + info + extra + area + trailing


SRGB, EMBEDDED = 0x73524742, 0x4D424544
cases = {
    "v3-24": build(),
    "v5-24": build(info_size=124, cs_type=SRGB),
    "table-24": build(extra=pattern(16, 1), clr_used=4),
    "masks-32": build(depth=32, compression=3,
                      extra=struct.pack("<III", 0xFF0000, 0xFF00, 0xFF)),
    "gap-24": build(extra=pattern(20, 2)),
    "trailing-24": build(trailing=pattern(9, 3)),
    "padding-24": build(padding=0x5A),
    "fourth-32": build(depth=32, fourth_bytes=True),
    "abgr-32": build(depth=32, compression=3, info_size=124, cs_type=SRGB,
                     masks=(0xFF000000, 0xFF0000, 0xFF00, 0xFF), abgr=True),
    "topdown-24": build(top_down=True),
}
try:
    from PIL import ImageCms
    icc = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    # After the 48-byte pixel area, the usual place; offsets count from the
    # start of the information header.
    cases["icc-after-v5-24"] = build(info_size=124, cs_type=EMBEDDED,
                                     trailing=icc, profile_at=124 + 48,
                                     profile_size=len(icc))
    cases["icc-before-v5-24"] = build(info_size=124, cs_type=EMBEDDED,
                                      extra=icc, profile_at=124,
                                      profile_size=len(icc))
except ImportError:
    pass
cases["truncated-24"] = cases["v3-24"][:-20]
for name, data in cases.items():
    with open(f"{out}/in/{name}.bmp", "wb") as f:
        f.write(data)
with open(f"{out}/mask.bmp", "wb") as f:
    f.write(build(picture=MASK))
# 200 x 200 pure red, 120054 bytes, for the failed write.
with open(f"{out}/big.bmp", "wb") as f:
    f.write(build(picture=[[RED] * 200] * 200))
EOF

cat >"$work/pillow_replace.py" <<'EOF'
import sys
from PIL import Image
source, output = sys.argv[1:3]
image = Image.open(source)
pixels = image.load()
for y in range(image.height):
    for x in range(image.width):
        if pixels[x, y][:3] == (255, 0, 0):
            pixels[x, y] = (0, 0, 255) + pixels[x, y][3:]
image.save(output, format="BMP")
EOF

cat >"$work/pillow_mask.py" <<'EOF'
import sys
from PIL import Image
mask_path, target_path, output = sys.argv[1:4]
mask = Image.open(mask_path).convert("RGB")
target = Image.open(target_path)
m, t = mask.load(), target.load()
for y in range(mask.height):
    for x in range(mask.width):
        if m[x, y] == (255, 0, 0):
            t[x, y] = (0, 0, 255) + t[x, y][3:]
target.save(output, format="BMP")
EOF

mkdir -p "$work/in"
"$PYTHON" "$work/make_inputs.py" "$work" || exit 1

# ---------------------------------------------------------------------------
# The commands compared. Each replaces colours in $1 and writes $2.
replace_recolor() { "$RECOLOR" "$1" "$1" "$2" 255 0 0 0 0 255; }
replace_imagemagick() {
  "$CONVERT" "$1" -fill 'rgb(0,0,255)' -opaque 'rgb(255,0,0)' "$2"
}
replace_graphicsmagick() {
  "$GM" convert "$1" -fill 'rgb(0,0,255)' -opaque 'rgb(255,0,0)' "$2"
}
replace_pillow() { "$PYTHON" "$work/pillow_replace.py" "$1" "$2"; }

# Paint target $2 blue wherever mask $1 is pure red; write $3.
mask_recolor() { "$RECOLOR" "$1" "$2" "$3" 255 0 0 0 0 255; }
mask_imagemagick() {
  "$CONVERT" "$2" \( +clone -fill 'rgb(0,0,255)' -colorize 100 \) \
    \( "$1" -fill black +opaque 'rgb(255,0,0)' \
    -fill white -opaque 'rgb(255,0,0)' \) -composite "$3"
}
mask_graphicsmagick() {
  "$GM" convert "$1" -operator Red Threshold 99.99% \
    -operator Green Threshold 0 -operator Green Negate 0 \
    -operator Blue Threshold 0 -operator Blue Negate 0 \
    -operator All Threshold 99.99% "$work/gm-mask.bmp" &&
    "$GM" convert -size 5x3 'xc:rgb(0,0,255)' "$work/gm-blue.bmp" &&
    "$GM" composite "$work/gm-blue.bmp" "$2" "$work/gm-mask.bmp" "$3"
}
mask_pillow() { "$PYTHON" "$work/pillow_mask.py" "$1" "$2" "$3"; }

for tool in $tools; do
  mkdir -p "$work/$tool"
  for input in "$work"/in/*.bmp; do
    name=$(basename "$input" .bmp)
    output="$work/$tool/$name.bmp"
    printf 'previous\n' >"$output"  # an earlier output, to see what is left
    "replace_$tool" "$input" "$output" >"$work/$tool/$name.log" 2>&1
    echo $? >"$work/$tool/$name.status"
  done
  "mask_$tool" "$work/mask.bmp" "$work/in/v3-24.bmp" "$work/$tool/masked.bmp" \
    >"$work/$tool/masked.log" 2>&1
  echo $? >"$work/$tool/masked.status"
  # A write that fails part way: the file-size limit is far below 120054
  # bytes (16 blocks of 512 or 1024 bytes, depending on the shell).
  printf 'previous\n' >"$work/$tool/big-out.bmp"
  (
    ulimit -f 16
    "replace_$tool" "$work/big.bmp" "$work/$tool/big-out.bmp"
  ) >"$work/$tool/big.log" 2>&1
  echo $? >"$work/$tool/big.status"
done

# ---------------------------------------------------------------------------
cat >"$work/report.py" <<'EOF'
import os
import struct
import sys

work, tools = sys.argv[1], sys.argv[2].split()
COLUMNS = [("recolor", "recolor"), ("imagemagick", "ImageMagick -opaque"),
           ("graphicsmagick", "GraphicsMagick -opaque"),
           ("pillow", "Pillow script")]
RED, BLUE = (255, 0, 0), (0, 0, 255)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def fields(d):
    """Header fields and the pixel area's shape, or None if not a BMP."""
    if d is None or len(d) < 54 or d[:2] != b"BM":
        return None
    off, info, w, h, _, depth, comp = struct.unpack_from("<IIiiHHI", d, 10)
    f = dict(off=off, info=info, w=w, rows=abs(h), top_down=h < 0,
             depth=depth, comp=comp)
    f["bpp"] = depth // 8
    f["stride"] = (depth * w + 31) // 32 * 4
    f["end"] = off + f["stride"] * f["rows"]
    f["order"] = byte_order(d, f)
    return f


def byte_order(d, f):
    """The bytes of a pixel that hold red, green, blue and the fourth byte:
    where BI_BITFIELDS or BI_ALPHABITFIELDS masks of whole bytes put them,
    else blue, green, red, fourth; None for other masks."""
    if f["info"] < 40 or f["comp"] not in (3, 6):
        return (2, 1, 0, 3)
    if len(d) < 66:
        return None
    places = []
    for mask in struct.unpack_from("<III", d, 54):
        byte = [k for k in range(f["bpp"]) if mask == 0xFF << (8 * k)]
        if not byte or byte[0] in places:
            return None
        places.append(byte[0])
    rest = [k for k in range(4) if k not in places]
    return tuple(places) + (rest[0],)


def order_name(order):
    """"A,B,G,R" for red in byte 3, green 2, blue 1, the fourth byte 0."""
    letters = dict(zip(order, "RGBA"))
    return ",".join(letters[k] for k in range(4))


def pixel_at(d, f, x, y):
    """File offset of picture position (x, y), y from the bottom."""
    row = f["rows"] - 1 - y if f["top_down"] else y
    return f["off"] + row * f["stride"] + x * f["bpp"]


def picture(d, f):
    """{(x, y): (red, green, blue, fourth or None)} for 24/32-bit files."""
    if f["depth"] not in (24, 32) or f["comp"] not in (0, 3):
        return None
    r, g, b, a = f["order"]
    out = {}
    for y in range(f["rows"]):
        for x in range(f["w"]):
            p = pixel_at(d, f, x, y)
            out[x, y] = (d[p + r], d[p + g], d[p + b],
                         d[p + a] if f["bpp"] == 4 else None)
    return out


def expected(d, f):
    """The input file with every pure red pixel painted blue."""
    e = bytearray(d)
    for (x, y), (r, g, b, _) in picture(d, f).items():
        if (r, g, b) == RED:
            p = pixel_at(d, f, x, y)
            for byte, value in zip(f["order"], BLUE):
                e[p + byte] = value
    return bytes(e)


def status(tool, name):
    return int(read(f"{work}/{tool}/{name}.status") or b"-1")


def load(tool, name):
    src = read(f"{work}/in/{name}.bmp")
    if src is None:
        return None, None, None, None
    out = read(f"{work}/{tool}/{name}.bmp")
    return src, fields(src), out, fields(out)


def failed(tool, name):
    log = (read(f"{work}/{tool}/{name}.log") or b"").decode(errors="replace")
    first = log.strip().splitlines()[0] if log.strip() else ""
    if "improper image header" in first:
        return "refuses the file (improper image header)"
    return f"fails (exit {status(tool, name)})"


FIELDS = [(18, "width"), (22, "height"), (26, "planes"), (28, "depth"),
          (30, "compression"), (34, "image size"), (38, "resolution"),
          (46, "colours used"), (54, "colour masks"), (70, "colour space"),
          (74, "endpoints"), (110, "gamma"), (122, "intent"),
          (126, "profile fields"), (138, None)]


def field_name(offset):
    for (start, name), (end, _) in zip(FIELDS, FIELDS[1:]):
        if start <= offset < end:
            return name
    return "size"


def header_cell(tool, name):
    src, fs, out, fo = load(tool, name)
    if src is None:
        return "n/a"
    if fo is None or status(tool, name) != 0:
        return failed(tool, name)
    if fo["info"] != fs["info"]:
        return f"becomes {fo['info']}-byte"
    changed = []
    for k in range(14, 14 + fs["info"]):
        if src[k] != out[k] and field_name(k) not in changed:
            changed.append(field_name(k))
    if not changed:
        return "kept byte for byte"
    return "kept size; " + ", ".join(changed) + " rewritten"


def region_cell(tool, name, start, end):
    """What became of input bytes start..end (negative: from the end)."""
    src, fs, out, fo = load(tool, name)
    if src is None:
        return "n/a"
    if fo is None or status(tool, name) != 0:
        return failed(tool, name)
    start = start if start >= 0 else len(src) + start
    end = end if end > 0 else len(src) + end
    block = src[start:end]
    if out[start:end] == block and (fo["off"], fo["info"]) == (fs["off"],
                                                               fs["info"]):
        return "kept"
    if block in out:
        return "moved"
    return "dropped"


def masks_cell(tool, name):
    cell = between(tool, name)
    _, fs, _, fo = load(tool, name)
    if cell != "kept" and fo is not None:
        kind = {0: "BI_RGB", 3: "BI_BITFIELDS"}.get(fo["comp"], fo["comp"])
        return f"dropped ({fo['depth']}-bit {kind} output)"
    return cell


def between(tool, name):
    src, fs, _, _ = load(tool, name)
    return region_cell(tool, name, 14 + fs["info"], fs["off"]) if fs else "n/a"


def after(tool, name):
    src, fs, _, _ = load(tool, name)
    return region_cell(tool, name, fs["end"], len(src)) if fs else "n/a"


def padding_cell(tool, name):
    src, fs, out, fo = load(tool, name)
    if fo is None or status(tool, name) != 0:
        return failed(tool, name)
    def pads(d, f):
        return b"".join(d[f["off"] + r * f["stride"] + f["bpp"] * f["w"]:
                          f["off"] + (r + 1) * f["stride"]]
                        for r in range(f["rows"]))
    p = pads(out, fo)
    if p == pads(src, fs):
        return "kept"
    return "zeroed" if not any(p) else "changed"


def fourth_cell(tool, name):
    src, fs, out, fo = load(tool, name)
    if fo is None or status(tool, name) != 0:
        return failed(tool, name)
    if fo["depth"] != 32:
        return f"dropped ({fo['depth']}-bit output)"
    a, b = picture(src, fs), picture(out, fo)
    if a is None or b is None:
        return "?"
    changed = [k for k in a if a[k][3] != b[k][3]]
    reds = [k for k in a if a[k][:3] == RED]
    unpainted = [k for k in reds if b[k][:3] != BLUE]
    notes = []
    if changed:
        values = sorted({b[k][3] for k in changed})
        where = "painted pixels" if set(changed) <= set(reds) else "pixels"
        notes.append(f"set to {'/'.join(map(str, values))} on {len(changed)} "
                     f"{where}")
    else:
        notes.append("kept")
    if unpainted:
        notes.append(f"{len(unpainted)} of {len(reds)} red pixels not "
                     "painted (fourth byte read as alpha)")
    return "; ".join(notes)


def masked_order_cell(tool, name):
    """Painting, alpha and byte order of a file whose masks put red, green
    and blue in another order."""
    src, fs, out, fo = load(tool, name)
    if fo is None or status(tool, name) != 0:
        return failed(tool, name)
    a, b = picture(src, fs), picture(out, fo)
    if b is None:
        return "?"
    reds = [k for k in a if a[k][:3] == RED]
    unpainted = [k for k in reds if b[k][:3] != BLUE]
    changed = [k for k in a if k not in reds and b[k][:3] != a[k][:3]]
    notes = []
    if unpainted:
        notes.append(f"{len(unpainted)} of {len(reds)} red pixels not painted")
    if changed:
        notes.append(f"{len(changed)} other pixels changed")
    if not notes:
        notes.append("painted right")
    if fo["depth"] != 32:
        notes.append(f"alpha dropped ({fo['depth']}-bit output)")
    else:
        lost = [k for k in a if a[k][3] != b[k][3]]
        notes.append(f"alpha changed on {len(lost)} pixels" if lost
                     else "alpha kept")
        if fo["order"] != fs["order"]:
            notes.append(f"stored {order_name(fo['order'])}")
    return "; ".join(notes)


def orientation_cell(tool, name):
    src, fs, out, fo = load(tool, name)
    if fo is None or status(tool, name) != 0:
        return failed(tool, name)
    return "kept" if fo["top_down"] else "turned bottom-up"


def identical_cell(tool):
    names = sorted(n[:-4] for n in os.listdir(f"{work}/in")
                   if not n.startswith("truncated"))
    same = 0
    for name in names:
        src, fs, out, fo = load(tool, name)
        same += out == expected(src, fs)
    return f"{same} of {len(names)}"


def pixels_cell(tool):
    names = sorted(n[:-4] for n in os.listdir(f"{work}/in")
                   if not n.startswith("truncated"))
    wrong = []
    for name in names:
        src, fs, out, fo = load(tool, name)
        if fo is None or status(tool, name) != 0:
            continue
        a, b = picture(src, fs), picture(out, fo)
        if b is None or any(
                b[k][:3] != (BLUE if a[k][:3] == RED else a[k][:3])
                for k in a):
            wrong.append(name)
    return "all" if not wrong else "not in " + ", ".join(wrong)


def bad_input_cell(tool):
    out = read(f"{work}/{tool}/truncated-24.bmp")
    left = "old file kept" if out == b"previous\n" else (
        "old file gone" if out is None else f"{len(out)} bytes written")
    return f"exit {status(tool, 'truncated-24')}, {left}"


def failed_write_cell(tool):
    out = read(f"{work}/{tool}/big-out.bmp")
    code = status(tool, "big")
    if out == b"previous\n":
        return f"exit {code}, old file kept"
    if out is None:
        return f"exit {code}, old file gone"
    return f"exit {code}, old file replaced by {len(out)} bytes of 120054"


MASK_HOW = {
    "recolor": "1 command, no operators",
    "imagemagick": "1 command, 8 operators (+clone -fill -colorize, "
                   "-fill +opaque -fill -opaque, -composite)",
    "graphicsmagick": "3 commands: 7 -operator, then -size xc:, then "
                      "composite with a mask",
    "pillow": "an 11-line script",
}


def mask_cell(tool):
    src = read(f"{work}/in/v3-24.bmp")
    mask = read(f"{work}/mask.bmp")
    out = read(f"{work}/{tool}/masked.bmp")
    fs, fm, fo = fields(src), fields(mask), fields(out)
    ok = False
    if fo is not None and status(tool, "masked") == 0:
        a, m, b = picture(src, fs), picture(mask, fm), picture(out, fo)
        ok = b is not None and all(
            b[k][:3] == (BLUE if m[k][:3] == RED else a[k][:3]) for k in a)
    return MASK_HOW[tool] + ("" if ok else " (wrong result)")


ROWS = [
    ("Painted pixels right", pixels_cell),
    ("40-byte header (v3-24)", lambda t: header_cell(t, "v3-24")),
    ("124-byte version 5 header (v5-24)",
     lambda t: header_cell(t, "v5-24")),
    ("Colour table of a 24-bit file (table-24)",
     lambda t: between(t, "table-24")),
    ("Colour masks, BI_BITFIELDS 32-bit (masks-32)",
     lambda t: masks_cell(t, "masks-32")),
    ("ICC profile after the pixels (icc-after-v5-24)",
     lambda t: after(t, "icc-after-v5-24")),
    ("ICC profile before the pixels (icc-before-v5-24)",
     lambda t: between(t, "icc-before-v5-24")),
    ("Other bytes between header and pixels (gap-24)",
     lambda t: between(t, "gap-24")),
    ("Bytes after the pixel area (trailing-24)",
     lambda t: after(t, "trailing-24")),
    ("Nonzero row padding (padding-24)",
     lambda t: padding_cell(t, "padding-24")),
    ("Fourth byte of 32-bit BI_RGB pixels (fourth-32)",
     lambda t: fourth_cell(t, "fourth-32")),
    ("32-bit A,B,G,R pixels, BI_BITFIELDS in a version 5 header (abgr-32)",
     lambda t: masked_order_cell(t, "abgr-32")),
    ("Top-down rows (topdown-24)",
     lambda t: orientation_cell(t, "topdown-24")),
    ("Output = input with only the red pixels changed", identical_cell),
    ("Truncated input (truncated-24)", bad_input_cell),
    ("Write fails part way (file-size limit)", failed_write_cell),
    ("Mask from a second image", mask_cell),
]

present = [(key, title) for key, title in COLUMNS]
print("| | " + " | ".join(title for _, title in present) + " |")
print("|---" * (len(present) + 1) + "|")
for label, cell in ROWS:
    cells = []
    for key, _ in present:
        if key not in tools:
            cells.append("skipped")
            continue
        try:
            cells.append(cell(key))
        except Exception as error:  # a layout this report cannot read
            cells.append(f"? ({error.__class__.__name__})")
    print(f"| {label} | " + " | ".join(cells) + " |")
EOF

"$PYTHON" "$work/report.py" "$work" "$tools"
