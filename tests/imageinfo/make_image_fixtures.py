#!/usr/bin/python3
"""Makes the real image files of the image header tests and benchmark with native encoders.

Usage: make_image_fixtures.py OUTPUT_FOLDER

Writes the files and manifest.tsv beside them: one line per file with name, format, width, height, bits
per pixel and alpha (tab-separated). The expected values come from the settings each file is encoded with,
or for JPEG XL from jxlinfo; never from the reader under test. A stamp of this script's own hash lets a
second run with the same script return at once.
"""
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

from PIL import Image, ImageDraw

TOOLS = ["convert", "cwebp", "cjxl", "jxlinfo", "avifenc"]


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def gradient(mode, size, alpha=False):
    """A picture with structure (so encoders do real work), in the given mode."""
    w, h = size
    im = Image.new("RGB", size)
    px = im.load()
    for y in range(h):
        for x in range(w):
            px[x, y] = ((x * 255) // max(w - 1, 1), (y * 255) // max(h - 1, 1), ((x ^ y) * 7) & 255)
    draw = ImageDraw.Draw(im)
    draw.rectangle([w // 8, h // 8, w // 3, h // 3], fill=(250, 250, 250))
    draw.ellipse([w // 2, h // 2, w - 4, h - 4], outline=(0, 0, 0), width=3)
    if alpha:
        a = Image.new("L", size)
        ap = a.load()
        for y in range(h):
            for x in range(w):
                ap[x, y] = 0 if (x // 8 + y // 8) % 5 == 0 else 255
        im.putalpha(a)
    return im.convert(mode) if mode not in ("RGB", "RGBA") else im


def screenshot(size):
    """Flat areas, lines and text, as a screen capture has."""
    im = Image.new("RGB", size, (240, 240, 240))
    draw = ImageDraw.Draw(im)
    w, h = size
    draw.rectangle([0, 0, w, 30], fill=(40, 60, 120))
    for i in range(0, h, 24):
        draw.text((20, 40 + i), "Line %d of a window with some text in it" % i, fill=(0, 0, 0))
    draw.rectangle([w - 300, 60, w - 20, h - 60], outline=(90, 90, 90), fill=(255, 255, 255))
    return im


def big_exif():
    """Camera-like Exif: maker, model and a long description (about 20 KB in APP1)."""
    exif = Image.Exif()
    exif[0x010F] = "FixtureCam"
    exif[0x0110] = "Model 1"
    exif[0x010E] = "A photo with a long Exif segment. " * 600
    exif[0x0132] = "2024:01:02 03:04:05"
    return exif.tobytes()


class Maker:
    def __init__(self, out, work):
        self.out = out
        self.work = work
        self.lines = []

    def add(self, name, fmt, width, height, bits, alpha):
        assert os.path.getsize(os.path.join(self.out, name)) > 0, name
        self.lines.append("%s\t%s\t%d\t%d\t%d\t%d" % (name, fmt, width, height, bits, 1 if alpha else 0))

    def path(self, name):
        return os.path.join(self.out, name)

    def source_png(self, name, im):
        p = os.path.join(self.work, name)
        im.save(p)
        return p

    # ---- one function per format ----

    def jpeg(self):
        photo = gradient("RGB", (640, 480))
        photo.save(self.path("photo_exif.jpg"), quality=90, exif=big_exif())
        self.add("photo_exif.jpg", "JPEG", 640, 480, 24, False)
        photo.save(self.path("photo_progressive.jpg"), quality=85, progressive=True)
        self.add("photo_progressive.jpg", "JPEG", 640, 480, 24, False)
        gradient("L", (300, 200)).save(self.path("gray.jpg"), quality=80)
        self.add("gray.jpg", "JPEG", 300, 200, 8, False)
        gradient("CMYK", (120, 90)).save(self.path("cmyk.jpg"), quality=80)
        self.add("cmyk.jpg", "JPEG", 120, 90, 32, False)
        src = self.source_png("im_src.png", gradient("RGB", (800, 600)))
        run("convert", src, "-quality", "88", "-sampling-factor", "2x2", "-set", "comment", "made by convert",
            self.path("convert.jpg"))
        self.add("convert.jpg", "JPEG", 800, 600, 24, False)

    def png(self):
        screenshot((1280, 800)).save(self.path("screenshot.png"))
        self.add("screenshot.png", "PNG", 1280, 800, 24, False)
        gradient("RGBA", (256, 256), alpha=True).save(self.path("rgba.png"))
        self.add("rgba.png", "PNG", 256, 256, 32, True)
        pal = gradient("RGB", (200, 100)).convert("P", palette=Image.ADAPTIVE, colors=64)
        pal.save(self.path("palette_trns.png"), transparency=0)
        self.add("palette_trns.png", "PNG", 200, 100, 8, True)
        pal.save(self.path("palette.png"))
        self.add("palette.png", "PNG", 200, 100, 8, False)
        gradient("LA", (64, 64), alpha=True).save(self.path("gray_alpha.png"))
        self.add("gray_alpha.png", "PNG", 64, 64, 16, True)
        gradient("L", (90, 60)).convert("I").point(lambda v: v * 256).convert("I;16").save(self.path("gray16.png"))
        self.add("gray16.png", "PNG", 90, 60, 16, False)
        gradient("1", (33, 17)).save(self.path("mono.png"))
        self.add("mono.png", "PNG", 33, 17, 1, False)

    def gif(self):
        pal = gradient("RGB", (320, 200)).convert("P", palette=Image.ADAPTIVE, colors=128)
        pal.save(self.path("plain.gif"))
        self.add("plain.gif", "GIF", 320, 200, 8, False)
        pal.save(self.path("transparent.gif"), transparency=3)
        self.add("transparent.gif", "GIF", 320, 200, 8, True)
        frames = [gradient("RGB", (64, 40)).rotate(a).convert("P", palette=Image.ADAPTIVE, colors=32) for a in (0, 90, 180)]
        frames[0].save(self.path("animated.gif"), save_all=True, append_images=frames[1:], loop=0, duration=100,
                       transparency=0)
        self.add("animated.gif", "GIF", 64, 40, 8, True)

    def bmp(self):
        gradient("RGB", (640, 480)).save(self.path("rgb24.bmp"))
        self.add("rgb24.bmp", "BMP", 640, 480, 24, False)
        # 32 bits with alpha in the pixels: the header reports no alpha for BMP.
        gradient("RGBA", (64, 32), alpha=True).save(self.path("rgba32.bmp"))
        self.add("rgba32.bmp", "BMP", 64, 32, 32, False)
        gradient("P", (100, 75)).save(self.path("palette8.bmp"))
        self.add("palette8.bmp", "BMP", 100, 75, 8, False)
        gradient("1", (31, 7)).save(self.path("mono1.bmp"))
        self.add("mono1.bmp", "BMP", 31, 7, 1, False)
        src = self.source_png("bmp_src.png", gradient("RGB", (150, 120)))
        run("convert", src, "-type", "TrueColor", self.path("convert_v5.bmp"))
        self.add("convert_v5.bmp", "BMP", 150, 120, 24, False)

    def webp(self):
        rgb = self.source_png("webp_rgb.png", gradient("RGB", (400, 300)))
        rgba = self.source_png("webp_rgba.png", gradient("RGBA", (128, 96), alpha=True))
        run("cwebp", "-quiet", "-q", "80", rgb, "-o", self.path("lossy.webp"))
        self.add("lossy.webp", "WebP", 400, 300, 24, False)
        run("cwebp", "-quiet", "-lossless", rgb, "-o", self.path("lossless.webp"))
        self.add("lossless.webp", "WebP", 400, 300, 24, False)
        run("cwebp", "-quiet", "-lossless", rgba, "-o", self.path("lossless_alpha.webp"))
        self.add("lossless_alpha.webp", "WebP", 128, 96, 32, True)
        run("cwebp", "-quiet", "-q", "80", rgba, "-o", self.path("lossy_alpha.webp"))
        self.add("lossy_alpha.webp", "WebP", 128, 96, 32, True)

    def tiff(self):
        gradient("RGB", (320, 240)).save(self.path("rgb.tif"))
        self.add("rgb.tif", "TIFF", 320, 240, 24, False)
        gradient("RGBA", (64, 48), alpha=True).save(self.path("rgba.tif"))
        self.add("rgba.tif", "TIFF", 64, 48, 32, True)
        gradient("L", (50, 40)).save(self.path("gray.tif"), compression="tiff_lzw")
        self.add("gray.tif", "TIFF", 50, 40, 8, False)
        # Orientation 6 (rotated a quarter turn): reported with width and height swapped.
        gradient("RGB", (100, 50)).save(self.path("orientation6.tif"), tiffinfo={274: 6})
        self.add("orientation6.tif", "TIFF", 50, 100, 24, False)
        src = self.source_png("tiff_src.png", gradient("RGB", (200, 150)))
        run("convert", src, "-compress", "none", "-define", "tiff:endian=msb", self.path("bigendian.tif"))
        self.add("bigendian.tif", "TIFF", 200, 150, 24, False)
        run("convert", src, "-compress", "lzw", "-define", "tiff:endian=lsb", self.path("lzw.tif"))
        self.add("lzw.tif", "TIFF", 200, 150, 24, False)

    def ico(self):
        # Every entry 32 bits: the largest wins.
        gradient("RGBA", (64, 64), alpha=True).save(self.path("sizes.ico"), sizes=[(16, 16), (32, 32), (48, 48), (64, 64)])
        self.add("sizes.ico", "ICO", 64, 64, 32, True)
        gradient("RGBA", (256, 256), alpha=True).save(self.path("large.ico"), sizes=[(16, 16), (256, 256)])
        self.add("large.ico", "ICO", 256, 256, 32, True)
        src = self.source_png("ico_src.png", gradient("RGBA", (48, 48), alpha=True))
        run("convert", src, self.path("convert.ico"))
        self.add("convert.ico", "ICO", 48, 48, 32, True)

    def avif_heic(self):
        rgb = self.source_png("avif_rgb.png", gradient("RGB", (640, 480)))
        rgba = self.source_png("avif_rgba.png", gradient("RGBA", (200, 100), alpha=True))
        run("avifenc", "-s", "10", rgb, self.path("photo.avif"))
        self.add("photo.avif", "AVIF", 640, 480, 24, False)
        # The alpha plane is an item of its own with its own size property.
        run("avifenc", "-s", "10", rgba, self.path("alpha.avif"))
        self.add("alpha.avif", "AVIF", 200, 100, 24, False)
        # A 2 x 2 grid: the tiles' size property comes after the whole image's.
        run("avifenc", "-s", "10", "-g", "2x2", rgb, self.path("grid.avif"))
        self.add("grid.avif", "AVIF", 640, 480, 24, False)
        run("convert", rgb, "-quality", "60", self.path("photo.heic"))
        self.add("photo.heic", "HEIC", 640, 480, 24, False)
        run("convert", rgba, "-quality", "60", self.path("alpha.heic"))
        self.add("alpha.heic", "HEIC", 200, 100, 24, False)

    def jxl(self):
        def add_from_jxlinfo(name):
            info = subprocess.run(["jxlinfo", "-v", self.path(name)], check=True, capture_output=True, text=True).stdout
            m = re.search(r"JPEG XL (?:image|animation), (\d+)x(\d+), .*?(\d+)-bit", info)
            width, height, bits = int(m.group(1)), int(m.group(2)), int(m.group(3))
            extra = [int(b) for b in re.findall(r"extra channel \d+:\n\s+type: \w+\n\s+bits_per_sample: (\d+)", info)]
            alpha = "type: Alpha" in info
            self.add(name, "JPEG XL", width, height, bits * 3 + sum(extra), alpha)

        rgb = self.source_png("jxl_rgb.png", gradient("RGB", (640, 480)))
        rgba = self.source_png("jxl_rgba.png", gradient("RGBA", (128, 128), alpha=True))
        deep = os.path.join(self.work, "jxl_16.png")
        gradient("RGB", (96, 64)).save(deep)
        run("convert", deep, "-depth", "16", "PNG48:" + deep)
        odd = self.source_png("jxl_odd.png", gradient("RGB", (333, 77)))
        jpg = os.path.join(self.work, "jxl_src.jpg")
        gradient("RGB", (400, 300)).save(jpg, quality=90)
        anim = os.path.join(self.work, "jxl_anim.gif")
        frames = [gradient("RGB", (48, 48)).rotate(a).convert("P", palette=Image.ADAPTIVE, colors=32) for a in (0, 90)]
        frames[0].save(anim, save_all=True, append_images=frames[1:], loop=0, duration=100)
        for name, args in [("photo.jxl", [rgb, "-d", "1"]),
                           ("alpha.jxl", [rgba, "-d", "1"]),
                           ("container.jxl", [rgb, "-d", "2", "--container=1"]),
                           ("deep16.jxl", [deep, "-d", "0"]),
                           ("odd_size.jxl", [odd, "-d", "1"]),
                           ("from_jpeg.jxl", [jpg]),
                           ("animated.jxl", [anim, "-d", "1"])]:
            run("cjxl", args[0], self.path(name), "--quiet", *args[1:])
            add_from_jxlinfo(name)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = os.path.abspath(sys.argv[1])
    with open(__file__, "rb") as f:
        stamp = hashlib.sha256(f.read()).hexdigest()
    manifest = os.path.join(out, "manifest.tsv")
    stamp_file = os.path.join(out, ".stamp")
    if os.path.exists(manifest) and os.path.exists(stamp_file) and open(stamp_file).read() == stamp:
        print("image fixtures are up to date in", out)
        return
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        sys.exit("missing encoders (scripts/setup installs them): " + " ".join(missing))
    if os.path.isdir(out):
        shutil.rmtree(out)
    os.makedirs(out)
    with tempfile.TemporaryDirectory() as work:
        maker = Maker(out, work)
        for step in (maker.jpeg, maker.png, maker.gif, maker.bmp, maker.webp, maker.tiff, maker.ico,
                     maker.avif_heic, maker.jxl):
            step()
    with open(manifest, "w") as f:
        f.write("# name\tformat\twidth\theight\tbits per pixel\talpha\n")
        f.write("\n".join(maker.lines) + "\n")
    with open(stamp_file, "w") as f:
        f.write(stamp)
    print("made %d image fixtures in %s" % (len(maker.lines), out))


if __name__ == "__main__":
    main()
