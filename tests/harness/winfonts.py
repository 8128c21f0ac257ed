"""The fonts a user's Windows has, as far as Debian's packages can stand in for them.

The window asks GDI for "Segoe UI", "Segoe UI Light" and "Segoe UI Semibold". Wine maps
those names to faces of the same weights (its font replacements), and font linking
gives the stand-in faces the fallbacks that Windows gives Segoe UI, so that Thai,
Japanese, Korean and Chinese text is drawn and measured with real glyphs.

| Windows face        | stand-in (made in the prefix)      | from (Debian package)                         |
|---------------------|------------------------------------|-----------------------------------------------|
| Segoe UI            | Segoe UI Stand-in, Regular, Bold   | Open Sans (fonts-open-sans), with Noto Sans   |
| Segoe UI Light      | Segoe UI Stand-in Light            |   Arabic UI and Noto Sans Thai UI             |
| Segoe UI Semibold   | Segoe UI Stand-in Semibold         |   (fonts-noto-ui-core) merged in by           |
|                     |                                    |   derive_ui_font.py (python3-fonttools)       |
| linked: CJK         | Noto Sans CJK JP/TC/SC/KR          | fonts-noto-cjk                                |

Segoe UI itself carries Arabic, and Windows falls back to a linked face for Thai with
its shaping intact. Wine lays out the scripts that need shaping only with the face
itself (from a linked face it drew Arabic words left to right and Thai as boxes), so
Arabic and Thai are merged into the stand-ins rather than linked. Wine emboldens every
face that is not flagged bold when more than 550 is asked for, so the semibold stand-in
is flagged bold and drawn as it is at 600, as Windows draws Segoe UI Semibold.

`SETUP` is everything that goes into the template prefix; nmbwine names the template
after its digest.
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
DERIVE = os.path.join(HERE, "derive_ui_font.py")
OPEN_SANS = "/usr/share/fonts/truetype/open-sans"
NOTO = "/usr/share/fonts/truetype/noto"

# (file in C:\windows\Fonts, Latin face, merged faces, family, style, flagged bold)
_REGULAR = ["NotoSansArabicUI-Regular.ttf", "NotoSansThaiUI-Regular.ttf"]
_BOLD = ["NotoSansArabicUI-Bold.ttf", "NotoSansThaiUI-Bold.ttf"]
DERIVED = [
    ("SegoeUIStandIn-Regular.ttf", "OpenSans-Regular.ttf", _REGULAR, "Segoe UI Stand-in", "Regular", False),
    ("SegoeUIStandIn-Bold.ttf", "OpenSans-Bold.ttf", _BOLD, "Segoe UI Stand-in", "Bold", True),
    ("SegoeUIStandIn-Light.ttf", "OpenSans-Light.ttf", _REGULAR, "Segoe UI Stand-in Light", "Regular", False),
    ("SegoeUIStandIn-Semibold.ttf", "OpenSans-Semibold.ttf", _BOLD, "Segoe UI Stand-in Semibold", "Bold", True),
]

REPLACEMENTS = {
    "Segoe UI": "Segoe UI Stand-in",
    "Segoe UI Light": "Segoe UI Stand-in Light",
    "Segoe UI Semibold": "Segoe UI Stand-in Semibold",
}

# Windows links Segoe UI to Tahoma (Thai, merged in here), Meiryo UI, Microsoft JhengHei
# UI, Microsoft YaHei UI and Malgun Gothic, in that order.
LINKS = [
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


def full_name(family, style):
    return family if style == "Regular" else f"{family} {style}"


# Links are looked up under the full name of the face really used (Windows too keeps
# "Segoe UI", "Segoe UI Bold", "Segoe UI Semibold" ... apart), so each stand-in face has its own.
LINKED_FACES = [full_name(family, style) for _, _, _, family, style, _ in DERIVED]

SYSTEM_LINK_KEY = r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink"


def setup_text():
    """What the template gets, as text: its digest names the template."""
    lines = [f"replace {k} -> {v}" for k, v in sorted(REPLACEMENTS.items())]
    lines += [f"link {face}: " + " | ".join(LINKS) for face in LINKED_FACES]
    lines += ["derive " + " ".join(map(str, entry)) for entry in DERIVED]
    with open(DERIVE, encoding="utf-8") as f:
        lines.append(f.read())
    return "\n".join(lines) + "\n"


SETUP = setup_text()


def apply(wine, prefix_path):
    """Writes the setup into a booted prefix. `wine(args)` runs a program in it."""
    fonts_dir = os.path.join(prefix_path, "drive_c", "windows", "Fonts")
    os.makedirs(fonts_dir, exist_ok=True)
    # Debian's python has fontTools; the interpreter running this may be another one.
    jobs = [subprocess.Popen(["/usr/bin/python3", DERIVE, os.path.join(fonts_dir, name), family, style,
                              "bold" if bold else "regular", os.path.join(OPEN_SANS, latin)]
                             + [os.path.join(NOTO, face) for face in merged],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
            for name, latin, merged, family, style, bold in DERIVED]
    for job in jobs:
        _, errors = job.communicate()
        if job.returncode != 0:
            raise RuntimeError("a stand-in UI font could not be made:\n" + errors)
    for source, target in sorted(REPLACEMENTS.items()):
        wine(["reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", source, "/t", "REG_SZ",
              "/d", target, "/f"])
    set_links(wine, LINKS)


def set_links(wine, links):
    """Links every stand-in face to `links` (read when a program starts)."""
    for face in LINKED_FACES:
        wine(["reg", "add", SYSTEM_LINK_KEY, "/v", face, "/t", "REG_MULTI_SZ", "/d", r"\0".join(links), "/f"])
