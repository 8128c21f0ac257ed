"""Makes one stand-in face of the Windows UI font: a Latin face of Open Sans with the
Arabic of Noto Sans Arabic UI and the Thai of Noto Sans Thai UI merged in. Wine lays
out the scripts that need shaping (Arabic right to left, Thai with its marks) only
with the face itself: from a linked face it drew Arabic words left to right and Thai
as boxes, where Windows falls back properly.

    /usr/bin/python3 derive_ui_font.py OUT.ttf FAMILY STYLE bold|regular LATIN.ttf EXTRA.ttf...

Run with Debian's python, which has fontTools (python3-fonttools). A face flagged
bold is drawn as it is when more than 550 is asked for; any other is emboldened by
Wine, which is why the semibold face is flagged bold.
"""
import os
import sys

from fontTools.merge import Merger
from fontTools.ttLib import TTFont
from fontTools.ttLib.scaleUpem import scale_upem


def derive(out, family, style, bold, latin_path, extra_paths):
    latin = TTFont(latin_path)
    if "DSIG" in latin:
        del latin["DSIG"]
    parts = [out + ".0.ttf"]
    latin.save(parts[0])
    for i, path in enumerate(extra_paths, 1):
        extra = TTFont(path)
        # The merged glyphs lose their hinting: their instructions call their own font's functions.
        for tag in ("fpgm", "prep", "cvt ", "DSIG"):
            if tag in extra:
                del extra[tag]
        for name in extra.getGlyphOrder():
            glyph = extra["glyf"][name]
            if hasattr(glyph, "removeHinting"):
                glyph.removeHinting()
        scale_upem(extra, latin["head"].unitsPerEm)
        parts.append(f"{out}.{i}.ttf")
        extra.save(parts[-1])
    try:
        font = Merger().merge(parts)
    finally:
        for part in parts:
            os.unlink(part)

    sources = " with ".join(os.path.basename(p) for p in [latin_path] + list(extra_paths))
    names = font["name"]
    names.names = [n for n in names.names if n.nameID not in (16, 17, 21, 22)]
    for n in names.names:
        if n.nameID == 1:
            n.string = family
        elif n.nameID == 2:
            n.string = style
        elif n.nameID == 3:
            n.string = f"{family} {style}: {sources}"
        elif n.nameID == 4:
            n.string = family if style == "Regular" else f"{family} {style}"  # the full name
        elif n.nameID == 6:
            n.string = f"{family}-{style}".replace(" ", "")
    os2 = font["OS/2"]
    os2.fsSelection = 0x20 if bold else 0x40
    font["head"].macStyle = 1 if bold else 0
    os2.ulUnicodeRange1 |= (1 << 13) | (1 << 24)  # Arabic, Thai
    os2.ulCodePageRange1 |= (1 << 5) | (1 << 16)  # code pages 1256 (Arabic) and 874 (Thai)
    font.save(out)


if __name__ == "__main__":
    out, family, style, weight, latin_path = sys.argv[1:6]
    derive(out, family, style, weight == "bold", latin_path, sys.argv[6:])
