"""Makes one stand-in face of the Windows UI font: a Latin face of Open Sans with the
Arabic of Noto Sans Arabic UI merged in, as Segoe UI carries both (Wine lays Arabic
out right to left only when the face itself has it; from a linked face it draws the
words left to right).

    /usr/bin/python3 derive_ui_font.py LATIN.ttf ARABIC.ttf FAMILY STYLE bold|regular OUT.ttf

Run with Debian's python, which has fontTools (python3-fonttools). A face flagged
bold is drawn as it is when more than 550 is asked for; any other is emboldened by
Wine, which is why the semibold face is flagged bold.
"""
import os
import sys

from fontTools.merge import Merger
from fontTools.ttLib import TTFont
from fontTools.ttLib.scaleUpem import scale_upem


def derive(latin_path, arabic_path, family, style, bold, out):
    latin = TTFont(latin_path)
    arabic = TTFont(arabic_path)
    # The Arabic glyphs lose their hinting: their instructions call their own font's functions.
    for font in (latin, arabic):
        if "DSIG" in font:
            del font["DSIG"]
    for tag in ("fpgm", "prep", "cvt "):
        if tag in arabic:
            del arabic[tag]
    for name in arabic.getGlyphOrder():
        glyph = arabic["glyf"][name]
        if hasattr(glyph, "removeHinting"):
            glyph.removeHinting()
    scale_upem(arabic, latin["head"].unitsPerEm)
    parts = [out + ".latin.ttf", out + ".arabic.ttf"]
    latin.save(parts[0])
    arabic.save(parts[1])
    try:
        font = Merger().merge(parts)
    finally:
        for part in parts:
            os.unlink(part)

    names = font["name"]
    names.names = [n for n in names.names if n.nameID not in (16, 17, 21, 22)]
    for n in names.names:
        if n.nameID == 1:
            n.string = family
        elif n.nameID == 2:
            n.string = style
        elif n.nameID == 3:
            n.string = f"{family} {style}: {os.path.basename(latin_path)} with {os.path.basename(arabic_path)}"
        elif n.nameID == 4:
            n.string = family if style == "Regular" else f"{family} {style}"  # the full name
        elif n.nameID == 6:
            n.string = f"{family}-{style}".replace(" ", "")
    os2 = font["OS/2"]
    os2.fsSelection = 0x20 if bold else 0x40
    font["head"].macStyle = 1 if bold else 0
    os2.ulUnicodeRange1 |= 1 << 13  # Arabic
    os2.ulCodePageRange1 |= 1 << 5  # code page 1256, Arabic
    font.save(out)


if __name__ == "__main__":
    latin_path, arabic_path, family, style, weight, out = sys.argv[1:7]
    derive(latin_path, arabic_path, family, style, weight == "bold", out)
