#!/usr/bin/python3
"""The demo's picture report: the sections the tour's steps leave in OUT/demo/<step>/ become one
static page, OUT/demo/index.html (relative image paths, no network, no script), and the page is
checked in a headless chromium: every image must load.

  report.py assemble DEMO_DIR          writes DEMO_DIR/index.html from DEMO_DIR/*/section.json
  report.py check INDEX_HTML SHOT_PNG  opens the page, fails if an image does not load, and
                                       keeps a screenshot of the whole page
  report.py section FOLDER --title T ...  writes a section from the shell (see section_main)
  report.py output FOLDER STEP LOG STATUS  the section of a step that wrote none: its opening
                                       comment and its output

A step writes its section with write_section() (import this file from scripts/demo.d/lib), or by
hand as section.json:
  {"title": "...",                        required
   "text": "..." or ["...", ...],         paragraphs
   "figures": [{"file": "x.png", "caption": "..."}, ...],   images in the step's folder
   "table": [["heading", ...], ["cell", ...], ...],          first row is the heading
   "pre": "..."}                          preformatted text (program output)
"""
import html
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

IMAGE_SUFFIXES = (".png", ".jpg", ".jpeg", ".gif", ".svg")
CHROMIUM_PACKAGE = "chromium"


def write_section(folder, title, text=None, figures=None, table=None, pre=None):
    """Writes folder/section.json; figures are (file, caption) pairs of files in folder."""
    os.makedirs(folder, exist_ok=True)
    section = {"title": title}
    if text is not None:
        section["text"] = text
    if figures:
        section["figures"] = [{"file": f, "caption": c} for f, c in figures]
    if table:
        section["table"] = [[str(cell) for cell in row] for row in table]
    if pre is not None:
        section["pre"] = pre
    with open(os.path.join(folder, "section.json"), "w", encoding="utf-8") as out:
        json.dump(section, out, indent=1, ensure_ascii=False)


def section_main(argv):
    """Command line of write_section() for shell steps:
      report.py section FOLDER --title T [--text P]... [--table TSV_FILE] [--pre FILE]
                               [--figure FILE CAPTION]...
    The table file holds tab-separated rows, the first the heading."""
    folder, args = argv[0], argv[1:]
    title, text, table, pre, figures = None, [], None, None, []
    while args:
        key = args.pop(0)
        if key == "--title" and args:
            title = args.pop(0)
        elif key == "--text" and args:
            text.append(args.pop(0))
        elif key == "--table" and args:
            with open(args.pop(0), encoding="utf-8") as f:
                table = [line.rstrip("\n").split("\t") for line in f if line.strip()]
        elif key == "--pre" and args:
            with open(args.pop(0), encoding="utf-8", errors="replace") as f:
                pre = f.read()
        elif key == "--figure" and len(args) >= 2:
            figures.append((args.pop(0), args.pop(0)))
        else:
            raise ValueError(f"report.py section: unknown or incomplete option {key}")
    if title is None:
        raise ValueError("report.py section: --title is required")
    write_section(folder, title, text=text or None, figures=figures, table=table, pre=pre)


def opening_comment(script):
    """The opening comment of a tour step (after its #! line), as one text."""
    lines = []
    with open(script, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#!"):
                continue
            if not line.startswith("#"):
                break
            lines.append(line[1:].strip())
    return " ".join(lines)


def output_section(folder, script, log, status):
    """The section of a step that wrote none: what its opening comment says it does, and its
    output, so that every step of the tour shows on the page."""
    about = opening_comment(script)
    title = re.split(r"(?<=[.:])\s", about, maxsplit=1)[0].rstrip(".:") or os.path.basename(script)
    with open(log, encoding="utf-8", errors="replace") as f:
        output = f.read()
    text = [about]
    if status != 0:
        text.append(f"The step failed (exit status {status}).")
    write_section(folder, title, text=text, pre=output)


def _strings(value):
    return isinstance(value, list) and all(isinstance(v, str) for v in value)


def read_section(folder):
    """The section of one step folder, checked: (section, None) or (None, why)."""
    path = os.path.join(folder, "section.json")
    try:
        with open(path, encoding="utf-8") as f:
            section = json.load(f)
    except FileNotFoundError:
        return None, f"{path}: missing (the folder holds {', '.join(sorted(os.listdir(folder)))})"
    except (OSError, UnicodeDecodeError, json.JSONDecodeError) as e:
        return None, f"{path}: unreadable: {e}"
    if not isinstance(section, dict) or not isinstance(section.get("title"), str):
        return None, f"{path}: not an object with a \"title\" text"
    text = section.get("text", [])
    if isinstance(text, str):
        text = [text]
    if not _strings(text):
        return None, f"{path}: \"text\" is neither a text nor a list of texts"
    section["text"] = text
    figures = section.get("figures", [])
    if not isinstance(figures, list):
        return None, f"{path}: \"figures\" is not a list"
    for figure in figures:
        if not isinstance(figure, dict) or not isinstance(figure.get("file"), str):
            return None, f"{path}: a figure without a \"file\" text"
        name = figure["file"]
        if (os.path.isabs(name) or ".." in name.split("/") or ":" in name
                or not name.lower().endswith(IMAGE_SUFFIXES)):
            return None, f"{path}: figure \"{name}\" is not an image file of the step's folder"
        if not os.path.isfile(os.path.join(folder, name)):
            return None, f"{path}: figure \"{name}\" does not exist"
        if not isinstance(figure.get("caption", ""), str):
            return None, f"{path}: the caption of \"{name}\" is not a text"
    section["figures"] = figures
    table = section.get("table", [])
    if not isinstance(table, list) or not all(_strings(row) for row in table):
        return None, f"{path}: \"table\" is not a list of rows of texts"
    section["table"] = table
    if not isinstance(section.get("pre", ""), str):
        return None, f"{path}: \"pre\" is not a text"
    return section, None


STYLE = """
body { font-family: sans-serif; margin: 2em auto; max-width: 1200px; color: #222; }
h1 { border-bottom: 2px solid #456; }
h2 { margin-top: 2em; border-bottom: 1px solid #aaa; }
nav li { margin: 0.2em 0; }
figure { display: inline-block; vertical-align: top; margin: 0.5em; max-width: 100%; }
figure img { max-width: 100%; border: 1px solid #ccc; image-rendering: auto; }
figcaption { font-size: 90%; color: #444; max-width: 36em; }
table { border-collapse: collapse; margin: 0.5em 0; }
td, th { border: 1px solid #bbb; padding: 0.2em 0.6em; text-align: left; font-size: 90%;
         overflow-wrap: anywhere; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; font-size: 85%; }
.error { color: #a00; font-weight: bold; }
summary { cursor: pointer; color: #456; font-size: 90%; }
.step { font-size: 85%; color: #567; margin-top: -0.6em; }
"""


def render(sections, errors):
    e = html.escape
    out = ["<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
           "<title>The tour in pictures</title>", f"<style>{STYLE}</style>", "</head>", "<body>",
           "<h1>The tour in pictures</h1>",
           "<p>Pictures made by the steps of <code>make demo</code> from what the deliverables "
           "in <code>out/</code> produced in this run.</p>"]
    if errors:
        out.append("<p class=\"error\">Sections that could not be shown:</p><ul>")
        out += [f"<li class=\"error\">{e(why)}</li>" for why in errors]
        out.append("</ul>")
    out.append("<nav><ul>")
    out += [f"<li><a href=\"#{e(step)}\">{e(s['title'])}</a></li>" for step, s in sections]
    out.append("</ul></nav>")
    for step, s in sections:
        out.append(f"<section id=\"{e(step)}\">")
        out.append(f"<h2>{e(s['title'])}</h2>")
        where = f" (its pictures are in <code>{e(step)}/</code>)" if s["figures"] else ""
        out.append(f"<p class=\"step\">Made by the step <code>scripts/demo.d/{e(step)}.sh</code>"
                   f"{where}.</p>")
        out += [f"<p>{e(p)}</p>" for p in s["text"]]
        if s["table"]:
            out.append("<table>")
            out.append("<tr>" + "".join(f"<th>{e(c)}</th>" for c in s["table"][0]) + "</tr>")
            for row in s["table"][1:]:
                out.append("<tr>" + "".join(f"<td>{e(c)}</td>" for c in row) + "</tr>")
            out.append("</table>")
        for f in s["figures"]:
            src = "/".join(e(part, quote=True) for part in (step, f["file"]))
            caption = f.get("caption", "")
            out.append(f"<figure><img src=\"{src}\" alt=\"{e(caption or f['file'])}\">"
                       f"<figcaption>{e(caption)}</figcaption></figure>")
        if s.get("pre"):
            # Folded: a click shows it, and the page stays short enough to take in whole.
            lines = s["pre"].count("\n") + 1
            out.append(f"<details><summary>The program output ({lines} lines)</summary>"
                       f"<pre>{e(s['pre'])}</pre></details>")
        out.append("</section>")
    out += ["</body>", "</html>", ""]
    return "\n".join(out)


def assemble(demo_dir):
    """Writes demo_dir/index.html; returns the list of sections that could not be shown."""
    sections, errors = [], []
    for step in sorted(os.listdir(demo_dir)):
        folder = os.path.join(demo_dir, step)
        if not os.path.isdir(folder) or step.startswith("."):
            continue
        if not re.fullmatch(r"[A-Za-z0-9._-]+", step):
            errors.append(f"{folder}: a step folder's name must be plain letters and digits")
            continue
        section, why = read_section(folder)
        if why is not None:
            errors.append(why)
        else:
            sections.append((step, section))
    with open(os.path.join(demo_dir, "index.html"), "w", encoding="utf-8") as out:
        out.write(render(sections, errors))
    return errors


# Marks every image of the page with whether it loaded, and the page's height, once the page
# has loaded; chromium's --dump-dom then prints the marks.
CHECK_SCRIPT = """<script>
window.addEventListener("load", () => {
  const marks = [...document.images].map(i => [i.getAttribute("src"), i.complete && i.naturalWidth > 0]);
  const out = document.createElement("pre");
  out.id = "zjx-image-check";
  out.textContent = JSON.stringify({images: marks, height: document.documentElement.scrollHeight});
  document.body.appendChild(out);
});
</script>"""


# The page is local files only. The switches that turn chromium's own services off still leave
# it asking the resolver for its update and component hosts, so every host name it meets is
# answered "not found" by chromium itself, and it connects nowhere but the page's files.
CHROMIUM_OFFLINE = ["--disable-background-networking", "--disable-component-update",
                    "--disable-sync", "--disable-domain-reliability", "--no-pings",
                    "--host-resolver-rules=MAP * ~NOTFOUND"]


def chromium_command(program, profile, args):
    """The command line of a headless chromium with a fresh profile and no network."""
    command = [program, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               *CHROMIUM_OFFLINE, "--hide-scrollbars", f"--user-data-dir={profile}"]
    # Chromium's sandbox refuses to start as root; any other user keeps it.
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        command.append("--no-sandbox")
    return command + args


def chromium(args, timeout=120):
    """Runs Debian's chromium headless with a fresh profile and no network services."""
    program = shutil.which("chromium")
    if program is None:
        raise RuntimeError(f"chromium is missing: install the Debian package {CHROMIUM_PACKAGE}")
    with tempfile.TemporaryDirectory(prefix="zjx-chromium.") as profile:
        command = chromium_command(program, profile, args)
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, check=False)
    return done.stdout.decode("utf-8", "replace")


def check(index, shot):
    """Opens the page in chromium; returns the images that did not load (src texts) and the
    page's remote references. Writes a screenshot of the whole page to shot."""
    index = os.path.abspath(index)
    with open(index, encoding="utf-8") as f:
        page = f.read()
    remote = re.findall(r"""(?:src|href)\s*=\s*["']?((?:[a-z]+:)?//[^"' >]*)""", page, re.I)
    if "</body>" not in page:
        raise RuntimeError(f"{index}: no </body>")
    # The marked copy sits beside the page so that its relative paths resolve the same way.
    probe = os.path.join(os.path.dirname(index), ".image-check.html")
    with open(probe, "w", encoding="utf-8") as f:
        f.write(page.replace("</body>", CHECK_SCRIPT + "\n</body>", 1))
    try:
        dom = chromium(["--virtual-time-budget=10000", "--dump-dom", "file://" + probe])
    finally:
        os.unlink(probe)
    found = re.search(r"<pre id=\"zjx-image-check\">(.*?)</pre>", dom, re.S)
    if found is None:
        raise RuntimeError(f"chromium did not load {index}")
    marks = json.loads(html.unescape(found.group(1)))
    broken = [src for src, loaded in marks["images"] if not loaded]
    height = max(600, min(int(marks["height"]) + 40, 60000))
    chromium(["--virtual-time-budget=10000", f"--window-size=1280,{height}",
              f"--screenshot={os.path.abspath(shot)}", "file://" + index])
    if not os.path.isfile(shot) or os.path.getsize(shot) == 0:
        raise RuntimeError(f"chromium wrote no screenshot to {shot}")
    return broken, remote, len(marks["images"])


def main(argv):
    if len(argv) == 3 and argv[1] == "assemble":
        errors = assemble(argv[2])
        for why in errors:
            print(f"report: {why}", file=sys.stderr)
        print(f"report: {os.path.join(argv[2], 'index.html')}"
              + (f" ({len(errors)} sections could not be shown)" if errors else ""))
        return 1 if errors else 0
    if len(argv) >= 3 and argv[1] == "section":
        try:
            section_main(argv[2:])
        except (OSError, ValueError) as e:
            print(e, file=sys.stderr)
            return 1
        return 0
    if len(argv) == 6 and argv[1] == "output":
        try:
            output_section(argv[2], argv[3], argv[4], int(argv[5]))
        except (OSError, ValueError) as e:
            print(e, file=sys.stderr)
            return 1
        return 0
    if len(argv) == 4 and argv[1] == "check":
        try:
            broken, remote, count = check(argv[2], argv[3])
        except (RuntimeError, OSError, ValueError, subprocess.TimeoutExpired) as e:
            print(f"report check: {e}", file=sys.stderr)
            return 1
        for src in broken:
            print(f"report check: image does not load: {src}", file=sys.stderr)
        for ref in remote:
            print(f"report check: the page reaches out to the network: {ref}", file=sys.stderr)
        if broken or remote:
            return 1
        print(f"report check: all {count} images load in chromium; screenshot {argv[3]}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
