"""Test images with colour profiles and transparency, and what a viewer shows of each.

Run with Debian's Python (Pillow, python3-pil): colour_fixtures.py OUT_DIR. Writes every image and
beside it NAME.rgb, the expected upright pixels as 8-bit RGB, and lists them in OUT_DIR/cases.txt
("name file width height max_difference" per line). The expected colours come from Pillow's own
lcms2 binding (ImageCms, perceptual intent, to lcms2's built-in sRGB), from the gamma formula, or
from compositing over black: never from the program under test.
"""

import io
import random
import sys

from PIL import Image, ImageCms, PngImagePlugin

OUT = sys.argv[1]
ICC = "/usr/share/color/icc/ghostscript/"  # Debian's libgs-common
W, H = 48, 32
cases = []


def pattern(mode):
    rng = random.Random(11)
    im = Image.new("RGB", (W, H))
    px = im.load()
    for y in range(H):
        for x in range(W):
            if x < W // 2:  # smooth ramps, saturated at the ends
                px[x, y] = ((x * 255) // (W // 2 - 1), (y * 255) // (H - 1), 255 - (x * 255) // (W // 2 - 1))
            else:
                px[x, y] = (rng.randrange(256), rng.randrange(256), rng.randrange(256))
    if mode == "CMYK":
        cmyk = Image.new("CMYK", (W, H))
        cp = cmyk.load()
        for y in range(H):
            for x in range(W):
                r, g, b = px[x, y]
                cp[x, y] = (255 - r, 255 - g, 255 - b, (x * y) % 97)
        return cmyk
    return im


def exif_turned():
    exif = Image.Exif()
    exif[0x0112] = 6  # shown turned 90 degrees clockwise
    return exif.tobytes()


def upright(im, turned):
    return im.transpose(Image.Transpose.ROTATE_270) if turned else im


def add(name, filename, expected, max_difference):
    expected = expected.convert("RGB")
    with open(f"{OUT}/{name}.rgb", "wb") as f:
        f.write(expected.tobytes())
    cases.append(f"{name} {filename} {expected.width} {expected.height} {max_difference}")


def managed(im, profile_path):
    return ImageCms.profileToProfile(im, ImageCms.ImageCmsProfile(profile_path), ImageCms.createProfile("sRGB"),
                                     renderingIntent=ImageCms.Intent.PERCEPTUAL, outputMode="RGB")


def profile_case(name, fmt, mode, profile, turned):
    icc = open(ICC + profile, "rb").read()
    filename = f"{name}.{fmt.lower()}"
    options = {"icc_profile": icc}
    if turned:
        options["exif"] = exif_turned()
    if fmt == "JPEG":
        options["quality"] = 95
    if fmt == "WEBP":
        options["lossless"] = True
    image = pattern(mode).convert("L") if mode == "L" else pattern(mode)
    image.save(f"{OUT}/{filename}", fmt, **options)
    decoded = Image.open(f"{OUT}/{filename}")  # the stored samples, as libjpeg gives them
    decoded.load()
    add(name, filename, upright(managed(decoded, ICC + profile), turned), 1)


# Direct decoders (libjpeg-turbo, libpng) and, turned, the image library.
profile_case("cmyk_jpeg", "JPEG", "CMYK", "default_cmyk.icc", False)
profile_case("cmyk_jpeg_turned", "JPEG", "CMYK", "default_cmyk.icc", True)
profile_case("adobe_rgb_jpeg", "JPEG", "RGB", "a98.icc", False)
profile_case("adobe_rgb_jpeg_turned", "JPEG", "RGB", "a98.icc", True)
profile_case("adobe_rgb_png", "PNG", "RGB", "a98.icc", False)
profile_case("adobe_rgb_png_turned", "PNG", "RGB", "a98.icc", True)
profile_case("adobe_rgb_webp", "WEBP", "RGB", "a98.icc", False)
# Grey with a profile far from sRGB's curve (up to 60 levels).
profile_case("grey_profile_jpeg", "JPEG", "L", "ps_gray.icc", False)
profile_case("grey_profile_jpeg_turned", "JPEG", "L", "ps_gray.icc", True)


def srgb_encode(linear):
    v = linear * 12.92 if linear <= 0.0031308 else 1.055 * linear ** (1 / 2.4) - 0.055
    return max(0, min(255, int(v * 255 + 0.5)))


def gamma_case(name, file_gamma, turned, mode="RGB", as_srgb=False):
    im = pattern("RGB").convert(mode)
    info = PngImagePlugin.PngInfo()
    info.add(b"gAMA", int(round(file_gamma * 100000)).to_bytes(4, "big"))
    filename = f"{name}.png"
    options = {"pnginfo": info}
    if turned:
        options["exif"] = exif_turned()
    im.save(f"{OUT}/{filename}", "PNG", **options)
    table = [srgb_encode((v / 255.0) ** (1.0 / file_gamma)) for v in range(256)]
    if as_srgb:
        table = list(range(256))
    add(name, filename, upright(im.point(table * (3 if mode == "RGB" else 1)), turned), 1)


# gAMA 1.0: linear samples; 0.8: a display gamma of 1.25.
gamma_case("linear_png", 1.0, False)
gamma_case("linear_png_turned", 1.0, True)
gamma_case("gamma_0_8_png", 0.8, False)
gamma_case("grey_linear_png", 1.0, False, mode="L")
# 1/2.2 without primaries is how most writers label sRGB: shown as stored.
gamma_case("gamma_srgb_png", 0.45455, False, as_srgb=True)


def over_black(rgba):
    out = Image.new("RGB", rgba.size)
    src, dst = rgba.load(), out.load()
    for y in range(rgba.height):
        for x in range(rgba.width):
            r, g, b, a = src[x, y]
            dst[x, y] = tuple((c * a + 127) // 255 for c in (r, g, b))
    return out


def translucent():
    rng = random.Random(5)
    im = pattern("RGB").convert("RGBA")
    px = im.load()
    for y in range(H):
        for x in range(W):
            r, g, b, _ = px[x, y]
            px[x, y] = (r, g, b, rng.choice([0, 0, 255, rng.randrange(256)]))
    return im


rgba = translucent()


def profile_alpha_case(name, turned):
    """Transparency under a profile: the colours converted, then laid over black."""
    icc = open(ICC + "a98.icc", "rb").read()
    options = {"icc_profile": icc}
    if turned:
        options["exif"] = exif_turned()
    rgba.save(f"{OUT}/{name}.png", "PNG", **options)
    colours = managed(rgba.convert("RGB"), ICC + "a98.icc").convert("RGBA")
    colours.putalpha(rgba.getchannel("A"))
    add(name, f"{name}.png", upright(over_black(colours), turned), 1)


profile_alpha_case("adobe_rgb_alpha_png", False)
profile_alpha_case("adobe_rgb_alpha_png_turned", True)
rgba.save(f"{OUT}/alpha.png")
add("alpha_png", "alpha.png", over_black(rgba), 0)
rgba.save(f"{OUT}/alpha.webp", lossless=True, exact=True)
add("alpha_webp", "alpha.webp", over_black(rgba), 0)

# A palette whose entry 3 is transparent (and 5 half so in the PNG).
palette = Image.new("P", (W, H))
palette.putpalette([200, 40, 40, 40, 200, 40, 40, 40, 200, 250, 250, 0, 0, 250, 250, 120, 120, 120] + [0] * (250 * 3))
pp = palette.load()
for y in range(H):
    for x in range(W):
        pp[x, y] = (x // 4 + y // 3) % 6
palette.save(f"{OUT}/palette_trns.png", transparency=bytes([255, 255, 255, 0, 255, 128]))
add("palette_trns_png", "palette_trns.png", over_black(Image.open(f"{OUT}/palette_trns.png").convert("RGBA")), 0)
palette.save(f"{OUT}/transparent.gif", transparency=3)
add("transparent_gif", "transparent.gif", over_black(Image.open(f"{OUT}/transparent.gif").convert("RGBA")), 0)

# Damaged, for the refusals: turned, so that the image library reads it; stored without
# compression, so that a changed byte still inflates and only the checksums tell.
turned = io.BytesIO()
pattern("RGB").save(turned, "PNG", exif=exif_turned(), compress_level=0)
damaged = bytearray(turned.getvalue())
damaged[damaged.index(b"IDAT") + 300] ^= 0x55
with open(f"{OUT}/damaged_turned.png", "wb") as f:
    f.write(damaged)

# A lossless WebP with bytes 30-59 zeroed: libwebp and Pillow refuse it.
lossless = io.BytesIO()
pattern("RGB").save(lossless, "WEBP", lossless=True)
damaged = bytearray(lossless.getvalue())
damaged[30:60] = bytes(30)
with open(f"{OUT}/damaged.webp", "wb") as f:
    f.write(damaged)

with open(f"{OUT}/cases.txt", "w") as f:
    f.write("\n".join(cases) + "\n")
