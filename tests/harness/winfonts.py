"""The fonts a user's Windows has, as far as Debian's packages can stand in for them.

The window asks GDI for "Segoe UI", "Segoe UI Light" and "Segoe UI Semibold". Wine maps
those names to installed faces of the same weights (its font replacements), and font
linking gives the stand-in faces the fallbacks that Windows gives Segoe UI, so that
Arabic, Thai, Japanese, Korean and Chinese text is drawn and measured with real glyphs.

| Windows face        | stand-in                       | Debian package        |
|---------------------|--------------------------------|-----------------------|
| Segoe UI            | Open Sans (Regular, Bold)      | fonts-open-sans       |
| Segoe UI Light      | Open Sans Light                | fonts-open-sans       |
| Segoe UI Semibold   | Open Sans Semibold GDI (below) | fonts-open-sans       |
| linked: Arabic      | Noto Sans Arabic UI            | fonts-noto-ui-core    |
| linked: Thai        | Noto Sans Thai UI              | fonts-noto-ui-core    |
| linked: CJK         | Noto Sans CJK JP/TC/SC/KR      | fonts-noto-cjk        |

Wine emboldens every face that is not flagged bold when more than 550 is asked for, so
Open Sans Semibold asked for at 600 (as the window asks for Segoe UI Semibold) would be
drawn bolder and wider than Windows draws Segoe UI Semibold. The prefix therefore gets a
copy of Open Sans Semibold under its own family name, flagged bold, which Wine then uses
as it is.

`SETUP` is everything that goes into the template prefix; nmbwine names the template
after its digest.
"""
import os
import subprocess

OPEN_SANS = "/usr/share/fonts/truetype/open-sans"
SEMIBOLD_SOURCE = os.path.join(OPEN_SANS, "OpenSans-Semibold.ttf")
SEMIBOLD_FAMILY = "Open Sans Semibold GDI"
SEMIBOLD_FILE = "OpenSans-SemiboldGDI.ttf"

REPLACEMENTS = {
    "Segoe UI": "Open Sans",
    "Segoe UI Light": "Open Sans Light",
    "Segoe UI Semibold": SEMIBOLD_FAMILY,
}

# Windows links Segoe UI to Tahoma (Thai), Meiryo UI, Microsoft JhengHei UI, Microsoft
# YaHei UI and Malgun Gothic, in that order; Segoe UI itself carries Arabic.
LINKS = [
    "NotoSansArabicUI-Regular.ttf,Noto Sans Arabic UI",
    "NotoSansThaiUI-Regular.ttf,Noto Sans Thai UI",
    "NotoSansCJK-Regular.ttc,Noto Sans CJK JP",
    "NotoSansCJK-Regular.ttc,Noto Sans CJK TC",
    "NotoSansCJK-Regular.ttc,Noto Sans CJK SC",
    "NotoSansCJK-Regular.ttc,Noto Sans CJK KR",
]

# The Chinese, Japanese and Korean faces cover every ideograph but draw some in their
# region's style; a Windows set up for one of these languages links its own face first.
CJK_FIRST = {"ja-JP": "Noto Sans CJK JP", "ko-KR": "Noto Sans CJK KR",
             "zh-CN": "Noto Sans CJK SC", "zh-TW": "Noto Sans CJK TC"}


def links_for(language):
    """The link list of a Windows set up for `language`: its CJK face first among the CJK faces."""
    first = CJK_FIRST.get(language)
    if not first:
        return list(LINKS)
    head = [entry for entry in LINKS if entry.endswith("," + first)]
    return [e for e in LINKS if "CJK" not in e] + head + [e for e in LINKS if "CJK" in e and e not in head]


# Wine looks links up under the family it really uses, so they are set for the stand-ins.
LINKED_FACES = sorted(set(REPLACEMENTS.values()))

SYSTEM_LINK_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"

# Recipe of the derived semibold face; part of the template digest.
_DERIVE = f"""
from fontTools.ttLib import TTFont
font = TTFont({SEMIBOLD_SOURCE!r})
names = font["name"]
names.names = [n for n in names.names if n.nameID not in (16, 17, 21, 22)]
for n in names.names:
    if n.nameID in (1, 4):
        n.string = {SEMIBOLD_FAMILY!r}
    elif n.nameID == 2:
        n.string = "Bold"
    elif n.nameID == 3:
        n.string = {SEMIBOLD_FAMILY!r} + " (bold-flagged copy)"
    elif n.nameID == 6:
        n.string = "OpenSans-SemiboldGDI"
font["OS/2"].fsSelection = 0x20
font["head"].macStyle = 1
if "DSIG" in font:
    del font["DSIG"]
import sys
font.save(sys.argv[1])
"""


def setup_text():
    """What the template gets, as text: its digest names the template."""
    lines = [f"replace {k} -> {v}" for k, v in sorted(REPLACEMENTS.items())]
    lines += [f"link {face}: " + " | ".join(LINKS) for face in LINKED_FACES]
    lines.append("derive " + SEMIBOLD_FILE + _DERIVE)
    return "\n".join(lines) + "\n"


SETUP = setup_text()


def missing_packages():
    """The font files the setup needs that are not installed."""
    wanted = [os.path.join(OPEN_SANS, f) for f in ("OpenSans-Regular.ttf", "OpenSans-Light.ttf",
                                                    "OpenSans-Semibold.ttf", "OpenSans-Bold.ttf")]
    return [f for f in wanted if not os.path.exists(f)]


def apply(wine, prefix_path):
    """Writes the setup into a booted prefix. `wine(args)` runs a program in it."""
    fonts_dir = os.path.join(prefix_path, "drive_c", "windows", "Fonts")
    os.makedirs(fonts_dir, exist_ok=True)
    # Debian's python has fontTools; the interpreter running this may be another one.
    subprocess.run(["/usr/bin/python3", "-c", _DERIVE, os.path.join(fonts_dir, SEMIBOLD_FILE)], check=True)
    for source, target in sorted(REPLACEMENTS.items()):
        wine(["reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", source, "/t", "REG_SZ",
              "/d", target, "/f"])
    set_links(wine, LINKS)


def set_links(wine, links):
    """Links every stand-in face to `links` (read when a program starts)."""
    for face in LINKED_FACES:
        wine(["reg", "add", SYSTEM_LINK_KEY, "/v", face, "/t", "REG_MULTI_SZ", "/d", r"\0".join(links), "/f"])
