#!/usr/bin/env python3
"""The gallery: every screen and dialog of the installer in every language and at
every scale, drawn by the window's own code (tests/gallery/render_main.cpp) under
Wine, and one HTML page that shows them side by side by language.

    python3 tests/gallery/gallery.py [--out DIR] [--scales 1,1.5,2] [--languages all|TAG,...]

Each language runs in a prefix of its own whose font links put that language's CJK
face first, as a Windows set up for it does; up to eight run at the same time. Prints where the page is, the findings of the layout checks, and the time.
"""
import argparse
import html
import json
import os
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "harness"))
import nmbwine  # noqa: E402
import winfonts  # noqa: E402

LANGUAGES = ["en-US", "ar-EG", "de-DE", "es-ES", "fr-FR", "id-ID", "it-IT", "ja-JP", "ko-KR",
             "pl-PL", "pt-BR", "ru-RU", "th-TH", "tr-TR", "vi-VN", "zh-CN", "zh-TW"]


def groups(languages):
    """One renderer per language, the slowest (the CJK ones, with the largest fonts) first."""
    return sorted(([l] for l in languages), key=lambda g: g[0] not in winfonts.CJK_FIRST)


def render(exe, out, group, scales):
    with nmbwine.Prefix() as prefix:
        if group[0] in winfonts.CJK_FIRST:
            winfonts.set_links(lambda args: prefix.wine(args, capture_output=True, check=True),
                               winfonts.links_for(group[0]))
        result = prefix.wine([exe, "--out", "Z:" + out, "--languages", ",".join(group), "--scales", scales],
                             capture_output=True, text=True, timeout=1800)
        return group, result


def page(out, scales, languages):
    """index.html: one row per screen, one column per language, a scale switch and a
    switch that outlines each text's rectangle (blue) and drawn extent (orange)."""
    data = {}
    for scale in scales:
        for language in languages:
            with open(os.path.join(out, scale, language, "frames.json"), encoding="utf-8") as f:
                data.setdefault(scale, {})[language] = json.load(f)["screens"]
    screens = [s["name"] for s in data[scales[0]][languages[0]]]
    head = "".join(f"<th>{html.escape(l)}</th>" for l in languages)
    rows = []
    for name in screens:
        cells = "".join(f'<td class="cell" data-screen="{name}" data-language="{l}"></td>' for l in languages)
        rows.append(f"<tr><th class=\"screen\">{html.escape(name)}</th>{cells}</tr>")
    options = "".join(f'<option value="{s}">{s}</option>' for s in scales)
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>Installer gallery</title>
<style>
body {{ font: 13px sans-serif; background: #8a8f99; margin: 0; }}
header {{ position: sticky; top: 0; left: 0; background: #222; color: #eee; padding: 6px 10px; z-index: 2; }}
table {{ border-collapse: collapse; }}
th {{ background: #333; color: #eee; padding: 4px; position: sticky; top: 34px; z-index: 1; }}
th.screen {{ position: sticky; left: 0; top: auto; writing-mode: vertical-rl; transform: rotate(180deg); }}
td {{ vertical-align: top; padding: 4px; }}
.frame {{ position: relative; display: inline-block; }}
.frame img {{ display: block; }}
.frame svg {{ position: absolute; left: 0; top: 0; display: none; pointer-events: none; }}
body.outline .frame svg {{ display: block; }}
.finding {{ color: #fff; background: #b00020; max-width: 330px; font-size: 11px; margin-top: 2px; }}
</style></head>
<body>
<header>Scale <select id="scale">{options}</select>
 Zoom <select id="zoom"><option>0.5</option><option>0.75</option><option selected>1</option></select>
 <label><input type="checkbox" id="outline"> outline text rectangles (blue: the layout's, orange: as drawn)</label>
 <span id="count"></span></header>
<table><tr><th></th>{head}</tr>{"".join(rows)}</table>
<script>
const data = {json.dumps(data, ensure_ascii=False)};
function draw() {{
  const scale = document.getElementById('scale').value;
  const zoom = parseFloat(document.getElementById('zoom').value);
  let findings = 0;
  for (const cell of document.querySelectorAll('td.cell')) {{
    const shot = data[scale][cell.dataset.language].find(s => s.name === cell.dataset.screen);
    const [w, h] = shot.size;
    const rects = shot.texts.map(t =>
      `<rect x="${{t.rect[0]}}" y="${{t.rect[1]}}" width="${{t.rect[2]}}" height="${{t.rect[3]}}" fill="none" stroke="#00a0ff" stroke-width="0.5"><title>${{t.i}}</title></rect>` +
      `<rect x="${{t.drawn[0]}}" y="${{t.drawn[1]}}" width="${{t.drawn[2]}}" height="${{t.drawn[3]}}" fill="none" stroke="#ff8000" stroke-width="0.5" stroke-dasharray="2 1"/>`).join('');
    const notes = shot.findings.map(f => `<div class="finding">${{f.replace(/&/g, '&amp;').replace(/</g, '&lt;')}}</div>`).join('');
    findings += shot.findings.length;
    cell.innerHTML = `<div class="frame"><img src="${{scale}}/${{cell.dataset.language}}/${{shot.name}}.png" width="${{w * zoom}}" height="${{h * zoom}}">` +
      `<svg width="${{w * zoom}}" height="${{h * zoom}}" viewBox="0 0 ${{w}} ${{h}}">${{rects}}</svg></div>${{notes}}`;
  }}
  document.getElementById('count').textContent = findings + ' finding(s) at scale ' + scale;
}}
// index.html#outline&scale=1.5 opens the page outlined at scale 1.5.
const wanted = new URLSearchParams(location.hash.slice(1));
if (wanted.has('scale')) document.getElementById('scale').value = wanted.get('scale');
if (wanted.has('outline')) {{
  document.getElementById('outline').checked = true;
  document.body.classList.add('outline');
}}
document.getElementById('scale').onchange = draw;
document.getElementById('zoom').onchange = draw;
document.getElementById('outline').onchange = e => document.body.classList.toggle('outline', e.target.checked);
draw();
</script></body></html>
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", default=os.path.join(ROOT, "build", "gallery"))
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--scales", default="1,1.5,2")
    parser.add_argument("--languages", default="all")
    args = parser.parse_args()
    languages = LANGUAGES if args.languages == "all" else args.languages.split(",")
    unknown = [l for l in languages if l not in LANGUAGES]
    if unknown:
        parser.error("unknown language(s): " + ", ".join(unknown))
    scales = args.scales.split(",")
    exe = os.path.join(args.build_dir, "tests", "gallery", "gallery_render.exe")
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)

    started = time.monotonic()
    nmbwine.template()  # made once, before the groups start at the same time
    failed = False
    with ThreadPoolExecutor(max_workers=8) as pool:
        for group, result in pool.map(lambda g: render(exe, out, g, args.scales), groups(languages)):
            if result.returncode != 0:
                failed = True
                print(f"{','.join(group)}: the renderer failed ({result.returncode})\n{result.stdout}{result.stderr}",
                      file=sys.stderr)
    if failed:
        return 1
    with open(os.path.join(out, "index.html"), "w", encoding="utf-8") as f:
        f.write(page(out, scales, languages))
    findings = 0
    for scale in scales:
        for language in languages:
            with open(os.path.join(out, scale, language, "frames.json"), encoding="utf-8") as f:
                for screen in json.load(f)["screens"]:
                    for line in screen["findings"]:
                        print(f"{scale}: {line}")
                        findings += 1
    shots = sum(1 for scale in scales for language in languages
                for name in os.listdir(os.path.join(out, scale, language)) if name.endswith(".png"))
    print(f"{shots} pictures, {findings} finding(s), in {time.monotonic() - started:.1f} s: "
          f"{os.path.join(out, 'index.html')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
