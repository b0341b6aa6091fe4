#!/usr/bin/python3
"""The demo report's assembler and page check on small fixtures of sections: the page shows
every good section and names the bad ones, and headless chromium (Debian's chromium) really
draws the images, tells a broken one, and is asked for by package name when it is missing."""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import report  # noqa: E402

RED = (255, 0, 0)
GREEN = (0, 170, 0)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def good_sections(demo):
    first = os.path.join(demo, "10-first")
    os.makedirs(first)
    Image.new("RGB", (240, 120), RED).save(os.path.join(first, "red.png"))
    Image.new("RGB", (160, 90), GREEN).save(os.path.join(first, "green.jpg"), quality=95)
    report.write_section(first, "First <step> & more", text=["One paragraph.", "Two."],
                         figures=[("red.png", "a red block"), ("green.jpg", "a green block")],
                         table=[["key", "value"], ["frames", "12"]], pre="line 1\nline <2>")
    second = os.path.join(demo, "20-second")
    os.makedirs(os.path.join(second, "sub"))
    Image.new("RGB", (64, 64), (0, 0, 255)).save(os.path.join(second, "sub", "blue.png"))
    report.write_section(second, "Second", text="Only text and a picture in a folder.",
                         figures=[("sub/blue.png", "blue")])


class AssembleTest(unittest.TestCase):
    def test_good_sections_in_step_order_with_escaped_texts_and_relative_images(self):
        with tempfile.TemporaryDirectory() as demo:
            good_sections(demo)
            self.assertEqual(report.assemble(demo), [])
            page = read(os.path.join(demo, "index.html"))
            self.assertLess(page.index("First &lt;step&gt; &amp; more"), page.index("Second"))
            self.assertIn('src="10-first/red.png"', page)
            self.assertIn('src="20-second/sub/blue.png"', page)
            self.assertIn("<td>frames</td><td>12</td>", page)
            self.assertIn("line &lt;2&gt;", page)
            self.assertIn("scripts/demo.d/10-first.sh", page)
            self.assertNotIn("<script", page)

    def test_a_shell_step_writes_its_section_with_a_table_and_output(self):
        with tempfile.TemporaryDirectory() as demo:
            folder = os.path.join(demo, "30-shell")
            os.makedirs(folder)
            with open(os.path.join(folder, "t.tsv"), "w") as f:
                f.write("sent\tanswer\nAT\tOK\n")
            with open(os.path.join(folder, "o.txt"), "w") as f:
                f.write("out <1>\n")
            done = subprocess.run([sys.executable, os.path.join(HERE, "report.py"), "section",
                                   folder, "--title", "Shell", "--text", "p1", "--table",
                                   os.path.join(folder, "t.tsv"), "--pre",
                                   os.path.join(folder, "o.txt")], check=False)
            self.assertEqual(done.returncode, 0)
            self.assertEqual(report.assemble(demo), [])
            page = read(os.path.join(demo, "index.html"))
            self.assertIn("<td>AT</td><td>OK</td>", page)
            self.assertIn("out &lt;1&gt;", page)
            done = subprocess.run([sys.executable, os.path.join(HERE, "report.py"), "section",
                                   folder, "--text", "no title"], capture_output=True,
                                  text=True, check=False)
            self.assertEqual(done.returncode, 1)
            self.assertIn("--title", done.stderr)

    def test_a_step_without_a_section_shows_its_comment_and_output(self):
        with tempfile.TemporaryDirectory() as demo:
            script = os.path.join(demo, "40-plain.sh")
            with open(script, "w") as f:
                f.write("#!/usr/bin/env bash\n# Plain step: it prints.\n# More words.\nset -e\n# not this\n")
            log = os.path.join(demo, "log.txt")
            with open(log, "w") as f:
                f.write("printed <line>\n")
            report.output_section(os.path.join(demo, "40-plain"), script, log, 3)
            self.assertEqual(report.assemble(demo), [])
            page = read(os.path.join(demo, "index.html"))
            self.assertIn("<h2>Plain step</h2>", page)
            self.assertIn("Plain step: it prints. More words.", page)
            self.assertNotIn("not this", page)
            self.assertIn("printed &lt;line&gt;", page)
            self.assertIn("exit status 3", page)

    def test_bad_sections_are_named_and_the_good_ones_still_shown(self):
        cases = [
            ("missing-figure", '{"title": "t", "figures": [{"file": "gone.png"}]}', "does not exist"),
            ("outside", '{"title": "t", "figures": [{"file": "../x.png"}]}', "not an image file"),
            ("remote", '{"title": "t", "figures": [{"file": "http://h/x.png"}]}', "not an image"),
            ("not-image", '{"title": "t", "figures": [{"file": "notes.txt"}]}', "not an image"),
            ("no-title", '{"text": "x"}', "title"),
            ("bad-json", '{"title": ', "unreadable"),
            ("bad-table", '{"title": "t", "table": [[1, 2]]}', "table"),
            ("no-section", None, "missing"),
        ]
        with tempfile.TemporaryDirectory() as demo:
            good_sections(demo)
            for name, text, _ in cases:
                folder = os.path.join(demo, name)
                os.makedirs(folder)
                with open(os.path.join(folder, "notes.txt"), "w") as f:
                    f.write("x")
                if text is not None:
                    with open(os.path.join(folder, "section.json"), "w") as f:
                        f.write(text)
            errors = report.assemble(demo)
            self.assertEqual(len(errors), len(cases), errors)
            for (name, _, why), error in zip(sorted(cases), errors):
                self.assertIn(os.path.join(demo, name), error)
                self.assertIn(why, error)
            page = read(os.path.join(demo, "index.html"))
            self.assertIn('src="10-first/red.png"', page)
            self.assertIn("does not exist", page)
            done = subprocess.run([sys.executable, os.path.join(HERE, "report.py"), "assemble",
                                   demo], capture_output=True, text=True, check=False)
            self.assertEqual(done.returncode, 1)
            self.assertIn("gone.png", done.stderr)


def count_near(image, colour, tolerance=8):
    pixels = image.convert("RGB").getdata()
    return sum(1 for p in pixels if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))


class ChromiumCheckTest(unittest.TestCase):
    def test_images_load_and_the_screenshot_shows_them(self):
        with tempfile.TemporaryDirectory() as demo:
            good_sections(demo)
            self.assertEqual(report.assemble(demo), [])
            shot = os.path.join(demo, "shot.png")
            broken, remote, count = report.check(os.path.join(demo, "index.html"), shot)
            self.assertEqual((broken, remote, count), ([], [], 3))
            with Image.open(shot) as image:
                # The red block drawn whole (240 x 120 minus a border's worth), the green one
                # within the JPEG's tolerance.
                self.assertGreater(count_near(image, RED), 230 * 110)
                self.assertGreater(count_near(image, GREEN, 20), 150 * 80)

    def test_an_image_that_does_not_decode_is_named(self):
        with tempfile.TemporaryDirectory() as demo:
            good_sections(demo)
            with open(os.path.join(demo, "20-second", "sub", "blue.png"), "r+b") as f:
                f.truncate(40)
            self.assertEqual(report.assemble(demo), [])
            done = subprocess.run([sys.executable, os.path.join(HERE, "report.py"), "check",
                                   os.path.join(demo, "index.html"),
                                   os.path.join(demo, "shot.png")],
                                  capture_output=True, text=True, check=False)
            self.assertEqual(done.returncode, 1)
            self.assertIn("image does not load: 20-second/sub/blue.png", done.stderr)
            self.assertNotIn("red.png", done.stderr)

    def test_missing_chromium_names_its_package(self):
        with tempfile.TemporaryDirectory() as demo:
            good_sections(demo)
            report.assemble(demo)
            env = dict(os.environ, PATH=demo)
            done = subprocess.run([sys.executable, os.path.join(HERE, "report.py"), "check",
                                   os.path.join(demo, "index.html"),
                                   os.path.join(demo, "shot.png")],
                                  capture_output=True, text=True, env=env, check=False)
            self.assertEqual(done.returncode, 1)
            self.assertIn("install the Debian package chromium", done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
