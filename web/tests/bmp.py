"""BMP files, built as the tests need them, and the pictures they show."""

import struct
import zlib


# The colour masks (red, green, blue, alpha) of the usual 32-bit layout,
# blue, green, red, then the fourth byte; and of A,B,G,R, where the fourth
# byte comes first and red last.
STANDARD_MASKS = (0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)
ABGR_MASKS = (0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF)


def bmp(width, height, pixel, depth=24, top_down=False, header=40,
        padding=0, trailing=b"", depth_field=None, width_field=None,
        height_field=None, cut=0, masks=None, compression=None):
    """An uncompressed BMP file. pixel(x, y) gives (r, g, b) or (r, g, b,
    fourth) for column x and row y counted from the bottom. `header` is the
    information header's size (40, or 108 and 124 for versions 4 and 5,
    which hold colour masks); `padding` the value of every row padding byte;
    `trailing` bytes go after the pixel area. `masks` (red, green, blue,
    alpha) are the colour masks of a 32-bit file, with compression 3: inside
    a header of 108 bytes or more, after a 40-byte one; each colour is stored
    in the byte its mask names (masks of the usual layout for a version 4 or
    5 header when none are given). The *_field arguments and `compression`
    override what the header says; `cut` drops that many bytes from the
    end."""
    bytes_per_pixel = depth // 8
    stride = (depth * width + 31) // 32 * 4
    if masks is None and header >= 108 and depth == 32:
        masks = STANDARD_MASKS
    info = bytearray(header)
    struct.pack_into("<IiiHHI", info, 0, header, width,
                     -height if top_down else height, 1, depth,
                     3 if masks else 0)
    struct.pack_into("<I", info, 20, stride * height)
    struct.pack_into("<ii", info, 24, 2835, 2835)
    if header >= 108:
        info[56:60] = b"BGRs"
    if masks:
        if header >= 108:
            struct.pack_into("<IIII", info, 40, *masks)
        else:
            info += struct.pack("<III", *masks[:3])
    # Where red, green and blue go in a stored pixel: the byte of each mask,
    # or blue, green, red for masks that are not whole bytes.
    places = [2, 1, 0]
    if masks and all(m in (0xFF, 0xFF00, 0xFF0000, 0xFF000000) for m in masks[:3]):
        places = [m.bit_length() // 8 - 1 for m in masks[:3]]
    fourth = ({0, 1, 2, 3} - set(places)).pop() if bytes_per_pixel == 4 else None
    rows = []
    for stored in range(height):
        y = height - 1 - stored if top_down else stored
        row = bytearray()
        for x in range(width):
            value = pixel(x, y)
            stored_pixel = bytearray(bytes_per_pixel)
            for channel, place in enumerate(places):
                stored_pixel[place] = value[channel]
            if fourth is not None:
                stored_pixel[fourth] = value[3] if len(value) > 3 else (x * 37 + y) & 255
            row += stored_pixel
        row += bytes([padding]) * (stride - len(row))
        rows.append(bytes(row))
    offset = 14 + len(info)
    body = bytes(info) + b"".join(rows) + trailing
    file = b"BM" + struct.pack("<IHHI", 14 + len(body), 0, 0, offset) + body
    file = bytearray(file)
    if depth_field is not None:
        struct.pack_into("<H", file, 28, depth_field)
    if width_field is not None:
        struct.pack_into("<I", file, 18, width_field)
    if height_field is not None:
        struct.pack_into("<i", file, 22, height_field)
    if compression is not None:
        struct.pack_into("<I", file, 30, compression)
    return bytes(file[:len(file) - cut])


def rle8(width, height, index):
    """An 8-bit file compressed with RLE8 (compression 1): a grey palette,
    each row one run of the palette index index(y) per row, from the
    bottom."""
    palette = b"".join(bytes((v, v, v, 0)) for v in range(256))
    data = bytearray()
    for y in range(height):
        left = width
        while left:
            run = min(left, 255)
            data += bytes((run, index(y)))
            left -= run
        data += b"\0\0"  # end of the row
    data += b"\0\1"  # end of the picture
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 1, len(data),
                       2835, 2835, 256, 0)
    offset = 14 + len(info) + len(palette)
    return (b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset) + info +
            palette + bytes(data))


def png(width, height, rgb):
    """A PNG file of one colour, width x height: what a file that says it is
    a BMP may hold instead."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    rows = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


RED, GREEN, BLUE, DARK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (10, 20, 30)


def mix(x, y):
    """A few colours, pure red among them."""
    return [RED, (250, 250, 250), DARK, RED, (0, 0, 0), (255, 255, 255)][
        (x * 7 + y * 3) % 6]


def quadrants(width, height):
    """Four colours, one in each quarter: red top left, green top right,
    blue bottom left, DARK bottom right (y counts from the bottom)."""
    def pixel(x, y):
        left, top = x < width // 2, y >= height // 2
        return (RED if left else GREEN) if top else (BLUE if left else DARK)
    return pixel


def large(width, height):
    """A 24-bit picture of width x height with about one pixel in six pure
    red, built a row at a time: a run of six colours, shifted on each row."""
    colours = [RED, (250, 250, 250), DARK, (255, 0, 1), (0, 0, 0), (254, 0, 0)]
    run = b"".join(bytes((b, g, r)) for r, g, b in colours)
    stride = (24 * width + 31) // 32 * 4
    repeated = run * (width // 6 + 2)
    rows = [repeated[(y % 6) * 3:(y % 6) * 3 + 3 * width] + b"\0" * (stride - 3 * width)
            for y in range(height)]
    header = struct.pack("<2sIHHIIiiHHIIiiII", b"BM", 54 + stride * height, 0, 0, 54,
                         40, width, height, 1, 24, 0, stride * height, 2835, 2835, 0, 0)
    return header + b"".join(rows)


def star(x, y):
    return (0, 0, 0) if (x + y) % 3 == 0 else (255, 255, 255)


def count_matches(reference, find):
    """How many pixels of a small BMP file have the colour `find`: the
    pixels the program paints when the file is the reference."""
    offset, = struct.unpack_from("<I", reference, 10)
    width, height = struct.unpack_from("<ii", reference, 18)
    depth, = struct.unpack_from("<H", reference, 28)
    step = depth // 8
    stride = (depth * width + 31) // 32 * 4
    wanted = bytes((find[2], find[1], find[0]))
    count = 0
    for row in range(abs(height)):
        start = offset + row * stride
        for x in range(width):
            at = start + x * step
            count += reference[at:at + 3] == wanted
    return count
