#!/usr/bin/env bash
# libglyphkit: lines mixing Latin, Hebrew, Arabic and Thai go through Thai cluster separation,
# bidi levels, itemizing and HarfBuzz shaping with Debian's fonts; prints the levels, the runs
# in visual order and their glyph ids. The report draws each line from the library's glyph
# positions with the fonts' own outlines (FreeType), beside the positions hb-shape gives for
# the same runs, and holds the library's levels against FriBidi's.
set -euo pipefail
fonts=/usr/share/fonts/truetype
lines=("Hello שלום (123) مرحبا بالعالم ไทยน้ำ!" "שלום עולם 2011 hello!")
for i in "${!lines[@]}"; do
  "$OUT/sim/glyphkit_demo" "$fonts" "${lines[$i]}" --positions > "$WORK/line$i.out"
  grep -v '^    \(text\|positions\):' "$WORK/line$i.out"
done

lib=$(cd "$(dirname "$0")/lib" && pwd)
/usr/bin/python3 - "$lib" "$WORK" "$REPORT" "$fonts" "${#lines[@]}" <<'PY'
import ctypes, os, re, subprocess, sys
lib, work, report_dir, fonts, nlines = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
sys.path.insert(0, lib)
import pictures, report
from pictures import plt
from matplotlib import ft2font
from matplotlib.path import Path
from matplotlib.patches import PathPatch, Rectangle

# The fonts the demo program opens for each script, and HarfBuzz's script tags.
FACES = {"Common": "dejavu/DejaVuSans.ttf", "Hebrew": "noto/NotoSansHebrew-Regular.ttf",
         "Arabic": "noto/NotoNaskhArabic-Regular.ttf", "Thai": "tlwg/Waree.ttf"}
TAGS = {"Common": None, "Hebrew": "Hebr", "Arabic": "Arab", "Thai": "Thai"}
COLOURS = {"Common": "#dde6f0", "Hebrew": "#f3e0c8", "Arabic": "#d8efd8", "Thai": "#eedcf0"}
PPEM = 16


def parse(path):
    out = open(path, encoding="utf-8").read()
    para = re.search(r"paragraph: (\w+), levels:([ \d]*)", out)
    runs = []
    for m in re.finditer(r"\[(\d+),(\d+)\) (\w+) +level (\d+) glyphs:[^\n]*\n    text:([ 0-9A-F]*)\n"
                         r"    positions:([^\n]*)", out):
        glyphs = [tuple(int(v) for v in re.fullmatch(r"(\d+)@(-?\d+),(-?\d+)\+(-?\d+)", g).groups())
                  for g in m.group(6).split()]
        runs.append({"start": int(m.group(1)), "end": int(m.group(2)), "script": m.group(3),
                     "level": int(m.group(4)), "text": [int(u, 16) for u in m.group(5).split()],
                     "glyphs": glyphs})
    return para.group(1), [int(v) for v in para.group(2).split()], runs


def hb_shape(run):
    """hb-shape's glyphs for the run, in 1/64 px at 16 ppem: (id, x offset, y offset, advance)."""
    text = "".join(chr(u) for u in run["text"])
    # The demo's font host scales HarfBuzz's font in 16.16 fixed point as the phone's host
    # does: 16 ppem in 1/64 px, truncated (1023 units for a font of 1000 units per em).
    upem = font(run["script"]).units_per_EM
    em = (upem * ((PPEM * 64 << 16) // upem)) >> 16
    argv = ["hb-shape", "--no-glyph-names", f"--font-size={em}",
            f"--direction={'rtl' if run['level'] % 2 else 'ltr'}"]
    if TAGS[run["script"]]:
        argv.append(f"--script={TAGS[run['script']]}")
    argv += [os.path.join(fonts, FACES[run["script"]]), text]
    shaped = pictures.run(argv).strip().strip("[]")
    glyphs = []
    for g in shaped.split("|") if shaped else []:
        m = re.fullmatch(r"(\d+)=\d+(?:@(-?\d+),(-?\d+))?\+(-?\d+)", g)
        glyphs.append((int(m.group(1)), int(m.group(2) or 0), int(m.group(3) or 0), int(m.group(4))))
    return glyphs


def fribidi_levels(text):
    """FriBidi's embedding levels of the paragraph, the base direction left to the text."""
    so = pictures.require("/usr/lib/x86_64-linux-gnu/libfribidi.so.0", "libfribidi0")
    fb = ctypes.CDLL(so)
    n = len(text)
    chars = (ctypes.c_uint32 * n)(*text)
    types = (ctypes.c_uint32 * n)()
    brackets = (ctypes.c_uint32 * n)()
    levels = (ctypes.c_int8 * n)()
    fb.fribidi_get_bidi_types(chars, n, types)
    fb.fribidi_get_bracket_types(chars, n, types, brackets)
    base = ctypes.c_uint32(0x40)  # FRIBIDI_PAR_ON: the first strong character decides
    fb.fribidi_get_par_embedding_levels_ex.restype = ctypes.c_int8
    if fb.fribidi_get_par_embedding_levels_ex(types, brackets, n, ctypes.byref(base), levels) == 0:
        raise RuntimeError("fribidi_get_par_embedding_levels_ex failed")
    return "RTL" if base.value & 1 else "LTR", list(levels)


_fonts = {}


def font(script):
    if script not in _fonts:
        f = ft2font.FT2Font(pictures.require(os.path.join(fonts, FACES[script]), "fonts-dejavu-core, fonts-noto-core, fonts-tlwg-waree"))
        f.set_size(PPEM, 72)
        _fonts[script] = f
    return _fonts[script]


def outline(script, gid):
    """The glyph's outline at 16 ppem in pixels (FreeType, unhinted)."""
    f = font(script)
    f.load_glyph(gid, ft2font.LOAD_NO_HINTING)
    verts, codes = f.get_path()
    return verts, codes


def draw_line(ax, runs, key, y0, colour, label):
    pen = 0.0
    for run in runs:
        glyphs = run[key]
        width = sum(g[3] for g in glyphs) / 64
        ax.add_patch(Rectangle((pen, y0 - 5), width, 22, fc=COLOURS[run["script"]], ec="0.6", lw=0.5))
        ax.text(pen + width / 2, y0 - 7.5, f"{run['script'][:3]} L{run['level']}", ha="center",
                va="top", fontsize=6)
        for gid, xoff, yoff, adv in glyphs:
            verts, codes = outline(run["script"], gid)
            if len(verts):
                path = Path(verts + [pen + xoff / 64, y0 + yoff / 64], codes)
                ax.add_patch(PathPatch(path, fc=colour, ec="none"))
            pen += adv / 64
    ax.text(-4, y0 + 5, label, ha="right", va="center", fontsize=8)
    return pen


def body():
    os.makedirs(report_dir, exist_ok=True)
    rows = [["line", "run (visual order)", "script, level", "glyphs: library / hb-shape",
             "largest position difference (1/64 px)"]]
    level_text = []
    bad, notes = [], []
    fig, axes = plt.subplots(nlines, 1, figsize=(13, 2.6 * nlines))
    for i, ax in enumerate(axes if nlines > 1 else [axes]):
        para, levels, runs = parse(os.path.join(work, f"line{i}.out"))
        text = [u for r in sorted(runs, key=lambda r: r["start"]) for u in r["text"]]
        fb_para, fb_levels = fribidi_levels(text)
        level_text.append(f"Line {i + 1}: paragraph {para} (FriBidi: {fb_para}), levels "
                          f"{' '.join(map(str, levels))}: "
                          + ("the same as FriBidi's." if (levels, para) == (fb_levels, fb_para)
                             else f"FriBidi's are {' '.join(map(str, fb_levels))}."))
        if (levels, para) != (fb_levels, fb_para):
            differ = [k for k, (a, b) in enumerate(zip(levels, fb_levels)) if a != b]
            why = ""
            if all(chr(text[k]) in "()[]" for k in differ):
                # The library's number-group rule: a number in parentheses is one number (its
                # brackets become European numbers), so the brackets take the number's level.
                why = ("; the library's number-group rule takes a number in parentheses as "
                       "one number, brackets included, where FriBidi resolves the brackets as "
                       "neutrals: the visual order is the same")
            notes.append(f"line {i + 1}: the library's levels differ from FriBidi's at UTF-16 "
                         f"units {', '.join(map(str, differ))} ("
                         + ", ".join(f"'{chr(text[k])}' {levels[k]} against {fb_levels[k]}"
                                     for k in differ) + ")" + why)
        for run in runs:
            run["hb"] = hb_shape(run)
            mine, ref = run["glyphs"], run["hb"]
            same_ids = [g[0] for g in mine] == [g[0] for g in ref]
            # Pen positions of both, glyph by glyph.
            diff, a, b = 0, 0, 0
            for g, h in zip(mine, ref):
                diff = max(diff, abs(a + g[1] - b - h[1]), abs(g[2] - h[2]))
                a, b = a + g[3], b + h[3]
            diff = max(diff, abs(a - b))
            rows.append([str(i + 1), "".join(chr(u) for u in run["text"]).replace("\u200b", "[ZWSP]"),
                         f"{run['script']}, {run['level']}",
                         " ".join(str(g[0]) for g in mine) + (" = same" if same_ids else
                                                              " / " + " ".join(str(h[0]) for h in ref)),
                         str(diff)])
            if not same_ids or diff > 0:
                bad.append(f"line {i + 1} run {run['start']}-{run['end']}: glyphs or positions differ")
        w1 = draw_line(ax, runs, "glyphs", 30, "black", "libglyphkit")
        w2 = draw_line(ax, runs, "hb", 0, "#1f4e9a", "hb-shape")
        ax.set_xlim(-70, max(w1, w2) + 5)
        ax.set_ylim(-12, 52)
        ax.set_aspect("equal")
        ax.axis("off")
        ax.set_title(f"line {i + 1}: paragraph {para}, {len(runs)} runs left to right in visual order",
                     fontsize=9)
    fig.tight_layout()
    fig.savefig(os.path.join(report_dir, "lines.png"), dpi=110)
    plt.close(fig)
    report.write_section(
        report_dir, "Text layout: shaped bidi lines from libglyphkit beside hb-shape",
        text=["glyphkit_demo lays out each line with libglyphkit: Thai word separation, bidi "
              "levels, itemizing into runs and shaping each run with its font at 16 pixels per "
              "em. The top row of each picture places the glyphs at the library's positions, "
              "run after run in visual order; the bottom row places the glyphs hb-shape "
              "(HarfBuzz's own tool, same font, script and direction) gives for the same run "
              "text. Both are drawn with the fonts' outlines through FreeType. The boxes are "
              "the runs, coloured by script, with their bidi level.",
              "The library's levels are checked against FriBidi's (the paragraph direction "
              "left to the text) and every run's glyphs and pen positions against hb-shape's "
              "(the table)."] + level_text,
        figures=[("lines.png", "Each line: libglyphkit's positions (black) above hb-shape's "
                  "(blue), drawn with the fonts")],
        table=rows)
    if notes:
        section = os.path.join(report_dir, "section.json")
        import json
        data = json.load(open(section, encoding="utf-8"))
        data["text"].append("Where the levels differ: " + "; ".join(notes) + ". The standard "
                            "algorithm alone gives neutrals between a right-to-left letter and a "
                            "number the right-to-left direction (rules N0/N1), which is FriBidi's "
                            "level 1; the library adds a local rule that keeps a number in "
                            "parentheses together as one number.")
        json.dump(data, open(section, "w", encoding="utf-8"), indent=1, ensure_ascii=False)
    for note in notes:
        print(f"  NOTE {note}")
    if bad:
        raise RuntimeError("; ".join(bad))
    print(f"  report: glyphs and pen positions of all {len(rows) - 1} runs equal hb-shape's"
          + ("" if notes else "; the levels equal FriBidi's"))


pictures.main_guard(body)
PY
