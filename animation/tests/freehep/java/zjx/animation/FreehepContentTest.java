// Vector content written by an outside author, drawn by the installed runtime and compared with
// an outside renderer. FreeHEP's SWF Graphics2D (the Debian package
// libfreehep-graphicsio-swf-java, loaded from /usr/share/java) writes each scene below as a
// movie; plain Java2D, antialiased, draws the very same calls into a picture of the stage's
// size, which is the truth. The installed out/sim/vzcontent draws each movie's first frame in
// software and on GL (Mesa's llvmpipe), and the three pictures are compared feature by feature:
// every feature owns a cell of its scene, and a cell is judged on
//  - stray pixels: a pixel of one picture whose colour is further than FAR from every pixel of
//    the other picture in its 3x3 neighbourhood, counted in both directions, so a shape that is
//    dropped, a cap or join of the wrong kind, a curve flattened badly or shifted by more than a
//    pixel shows, while antialiased edges that fall differently do not;
//  - ink: the summed distance from the stage colour over the cell, which must agree within
//    INK_SHARE, so a stroke drawn wider or narrower than asked shows even where its edges move
//    by less than a pixel.
// GL draws without antialiasing (the renderer asks for no multisampling and the surface has
// none), so where GL is one of the two pictures a pixel also matches any blend of two colours
// of the other picture's neighbourhood: an antialiased edge pixel is a blend of the colours on
// either side of the edge.
// FreeHEP turns every stroke wider than 0 into a filled outline of Java2D's own stroker, so the
// caps and joins reach the runtime as filled shapes of quadratic curves and lines; only the
// hairlines are the movie's line style. What the runtime and FreeHEP cannot agree on by
// construction is bounded and stated where it arises (see the scene list and fixLength).
// Argument: the directory the movies, references and frames are written to.
package zjx.animation;

import java.awt.BasicStroke;
import java.awt.Color;
import java.awt.Dimension;
import java.awt.Graphics2D;
import java.awt.Rectangle;
import java.awt.RenderingHints;
import java.awt.Shape;
import java.awt.geom.Arc2D;
import java.awt.geom.CubicCurve2D;
import java.awt.geom.Ellipse2D;
import java.awt.geom.GeneralPath;
import java.awt.geom.Line2D;
import java.awt.geom.Path2D;
import java.awt.geom.QuadCurve2D;
import java.awt.geom.RoundRectangle2D;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.OutputStream;
import java.lang.reflect.Constructor;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.zip.Inflater;
import javax.imageio.ImageIO;
import zjx.test.Check;

public final class FreehepContentTest {
    // A colour channel further apart than this is a different colour, not an edge falling
    // elsewhere: a quarter of full scale, above what antialiasing of a covered pixel moves.
    static final int FAR = 64;
    // Stray pixels a cell may hold, as a share of its pixels (plus a few for a corner), between
    // the two antialiased pictures (software, Java2D) and for the GL picture, whose edges are
    // drawn without antialiasing on this surface, so every edge pixel is either in or out.
    static final double STRAY_SHARE = 0.0005, STRAY_SHARE_GL = 0.001;
    static final int STRAY_SLACK = 4;
    // Ink of a cell against the reference, as a share of the reference's ink.
    static final double INK_SHARE = 0.06, INK_SHARE_GL = 0.08;

    static final Color STAGE = new Color(250, 246, 236);
    static final String FREEHEP = "libfreehep-graphicsio-swf-java";
    // The driver's jars with the Debian package of each (the driver's package names none).
    static final String[][] JARS = {
        {"freehep-graphicsio-swf.jar", FREEHEP},
        {"freehep-graphicsio.jar", "libfreehep-graphicsio-java"},
        {"freehep-graphics2d.jar", "libfreehep-graphics2d-java"},
        {"freehep-graphicsbase.jar", "libfreehep-graphicsbase-java"},
        {"freehep-io.jar", "libfreehep-io-java"},
    };

    interface Drawing {
        void draw(Graphics2D g, int x, int y);
    }

    // `truth` is what Java2D draws for the cell where the movie carries the drawing in another
    // form (null: the same calls).
    record Cell(String name, Rectangle box, Drawing drawing, Drawing truth, double glInkShare) {}

    // A cell whose reference Java2D draws differently from the calls FreeHEP is given.
    record Differs(Drawing drawing, Drawing truth, double glInkShare) implements Drawing {
        public void draw(Graphics2D g, int x, int y) {
            drawing.draw(g, x, y);
        }
    }

    record Scene(String name, int width, int height, List<Cell> cells) {}

    static final int CW = 110, CH = 90;

    // Cells are laid out three to a row, each drawing in its own box (x, y its top left).
    static Scene scene(String name, Object... nameAndDrawing) {
        List<Cell> cells = new ArrayList<>();
        for (int i = 0; i < nameAndDrawing.length; i += 2) {
            int k = i / 2;
            Drawing d = (Drawing) nameAndDrawing[i + 1];
            cells.add(new Cell((String) nameAndDrawing[i], new Rectangle((k % 3) * CW, (k / 3) * CH, CW, CH), d,
                    d instanceof Differs differs ? differs.truth() : d,
                    d instanceof Differs differs ? differs.glInkShare() : INK_SHARE_GL));
        }
        int rows = (cells.size() + 2) / 3;
        return new Scene(name, 3 * CW, rows * CH, cells);
    }

    static Drawing stroked(float width, int cap, int join, Color colour, ShapeAt shape) {
        return (g, x, y) -> {
            g.setColor(colour);
            g.setStroke(new BasicStroke(width, cap, join, 10f));
            g.draw(shape.at(x, y));
        };
    }

    static Drawing filled(Color colour, ShapeAt shape) {
        return (g, x, y) -> {
            g.setColor(colour);
            g.fill(shape.at(x, y));
        };
    }

    interface ShapeAt {
        Shape at(int x, int y);
    }

    static Shape zigzag(int x, int y) {
        Path2D.Double p = new Path2D.Double();
        p.moveTo(x + 15, y + 70);
        p.lineTo(x + 35, y + 20);
        p.lineTo(x + 55, y + 70);
        p.lineTo(x + 75, y + 25);
        p.lineTo(x + 95, y + 55);
        return p;
    }

    static Shape star(int x, int y, int rule) {
        Path2D.Double p = new Path2D.Double(rule);
        for (int i = 0; i < 5; ++i) {
            double a = -Math.PI / 2 + i * 4 * Math.PI / 5;
            double px = x + 55 + 38 * Math.cos(a), py = y + 47 + 38 * Math.sin(a);
            if (i == 0)
                p.moveTo(px, py);
            else
                p.lineTo(px, py);
        }
        p.closePath();
        return p;
    }

    static Drawing hairlines(float width) {
        return (g, x, y) -> {
            g.setColor(DARK);
            g.setStroke(new BasicStroke(width));
            g.draw(new Line2D.Double(x + 10, y + 10, x + 100, y + 30));
            g.draw(new Line2D.Double(x + 10, y + 80, x + 60, y + 15));
            g.draw(new QuadCurve2D.Double(x + 40, y + 80, x + 70, y - 10, x + 100, y + 80));
        };
    }

    static Shape blob(int x, int y) {
        GeneralPath p = new GeneralPath();
        p.moveTo(x + 15, y + 60);
        p.quadTo(x + 20, y + 10, x + 55, y + 15);
        p.curveTo(x + 110, y + 20, x + 70, y + 60, x + 95, y + 80);
        p.quadTo(x + 50, y + 95, x + 15, y + 60);
        p.closePath();
        return p;
    }

    static final Color RED = new Color(200, 30, 30), BLUE = new Color(30, 50, 190), GREEN = new Color(20, 140, 60),
            DARK = new Color(30, 30, 30);
    static final int BUTT = BasicStroke.CAP_BUTT, ROUND = BasicStroke.CAP_ROUND, SQUARE = BasicStroke.CAP_SQUARE;
    static final int MITER = BasicStroke.JOIN_MITER, RJOIN = BasicStroke.JOIN_ROUND, BEVEL = BasicStroke.JOIN_BEVEL;

    static List<Scene> scenes() {
        List<Scene> all = new ArrayList<>();
        all.add(scene("caps",
                "butt cap 14", stroked(14, BUTT, MITER, RED, (x, y) -> new Line2D.Double(x + 25, y + 45, x + 85, y + 45)),
                "round cap 14", stroked(14, ROUND, MITER, RED, (x, y) -> new Line2D.Double(x + 25, y + 45, x + 85, y + 45)),
                "square cap 14", stroked(14, SQUARE, MITER, RED, (x, y) -> new Line2D.Double(x + 25, y + 45, x + 85, y + 45)),
                "diagonal round cap 9", stroked(9, ROUND, RJOIN, BLUE, (x, y) -> new Line2D.Double(x + 20, y + 75, x + 90, y + 15)),
                "diagonal square cap 9", stroked(9, SQUARE, RJOIN, BLUE, (x, y) -> new Line2D.Double(x + 20, y + 75, x + 90, y + 15)),
                "thin lines 1, 2, 4", (Drawing) (g, x, y) -> {
                    float[] widths = {1f, 2f, 4f};
                    g.setColor(DARK);
                    for (int i = 0; i < 3; ++i) {
                        g.setStroke(new BasicStroke(widths[i], BUTT, MITER));
                        g.draw(new Line2D.Double(x + 10 + 30 * i, y + 80, x + 40 + 30 * i, y + 10));
                    }
                }));
        all.add(scene("joins",
                "miter join 10", stroked(10, BUTT, MITER, GREEN, FreehepContentTest::zigzag),
                "round join 10", stroked(10, BUTT, RJOIN, GREEN, FreehepContentTest::zigzag),
                "bevel join 10", stroked(10, BUTT, BEVEL, GREEN, FreehepContentTest::zigzag),
                "closed miter 8", stroked(8, BUTT, MITER, BLUE, (x, y) -> new java.awt.Rectangle(x + 20, y + 15, 70, 60)),
                "closed round 8", stroked(8, ROUND, RJOIN, BLUE, (x, y) -> new java.awt.Rectangle(x + 20, y + 15, 70, 60)),
                "closed bevel 8", stroked(8, BUTT, BEVEL, BLUE, (x, y) -> new java.awt.Rectangle(x + 20, y + 15, 70, 60))));
        all.add(scene("curves",
                // FreeHEP writes a stroke of width 0 as the movie's line style (every wider stroke
                // it turns into a filled outline, so the caps and joins above are filled shapes);
                // it is the thinnest line, one pixel wide, which antialiased Java2D with pure
                // strokes leaves nearly invisible: the reference draws it 1 pixel wide. GL draws
                // it without antialiasing, one pixel per step along its longer axis, so a line at
                // an angle a to that axis carries cos(a), down to 1/sqrt(2), of the ink of the
                // antialiased line: GL's hairline ink is bounded to within 30%.
                "hairlines", new Differs(hairlines(0f), hairlines(1f), 0.30),
                "quadratic 2", stroked(2, BUTT, MITER, DARK, (x, y) -> new QuadCurve2D.Double(x + 10, y + 80, x + 55, y - 40, x + 100, y + 80)),
                "quadratic 8 round", stroked(8, ROUND, RJOIN, RED, (x, y) -> new QuadCurve2D.Double(x + 15, y + 75, x + 55, y - 30, x + 95, y + 75)),
                "cubic 3", stroked(3, BUTT, MITER, BLUE, (x, y) -> new CubicCurve2D.Double(x + 10, y + 45, x + 40, y - 20, x + 70, y + 110, x + 100, y + 45)),
                "cubic 12 butt", stroked(12, BUTT, MITER, GREEN, (x, y) -> new CubicCurve2D.Double(x + 15, y + 70, x + 30, y + 0, x + 80, y + 0, x + 95, y + 70)),
                "open arc 6", stroked(6, SQUARE, MITER, RED, (x, y) -> new Arc2D.Double(x + 20, y + 10, 70, 70, 30, 240, Arc2D.OPEN)),
                "ellipse outline 1.5", stroked(1.5f, BUTT, MITER, DARK, (x, y) -> new Ellipse2D.Double(x + 10, y + 10, 90, 70))));
        all.add(scene("fills",
                "convex polygon", filled(BLUE, (x, y) -> new java.awt.Polygon(
                        new int[] {x + 15, x + 60, x + 100, x + 80, x + 25}, new int[] {y + 30, y + 8, y + 35, y + 82, y + 75}, 5)),
                "concave polygon", filled(RED, (x, y) -> new java.awt.Polygon(
                        new int[] {x + 10, x + 100, x + 100, x + 55, x + 55, x + 10}, new int[] {y + 10, y + 10, y + 80, y + 80, y + 40, y + 40}, 6)),
                "even-odd star", filled(GREEN, (x, y) -> star(x, y, Path2D.WIND_EVEN_ODD)),
                // FreeHEP writes the path as it comes and leaves the shape's winding-rule flag
                // clear, so the movie's star is filled by the even-odd rule whatever Java2D was
                // told: the reference is the even-odd star.
                "non-zero star", new Differs(filled(GREEN, (x, y) -> star(x, y, Path2D.WIND_NON_ZERO)),
                        filled(GREEN, (x, y) -> star(x, y, Path2D.WIND_EVEN_ODD)), INK_SHARE_GL),
                "ellipse", filled(BLUE, (x, y) -> new Ellipse2D.Double(x + 10, y + 12, 90, 66)),
                "curved fill", filled(RED, FreehepContentTest::blob),
                "fill with stroke on top", (Drawing) (g, x, y) -> {
                    Shape r = new RoundRectangle2D.Double(x + 15, y + 15, 80, 60, 24, 24);
                    g.setColor(new Color(240, 200, 40));
                    g.fill(r);
                    g.setColor(DARK);
                    g.setStroke(new BasicStroke(5, BUTT, MITER));
                    g.draw(r);
                }));
        return all;
    }

    static void paint(Graphics2D g, Scene s, boolean truth) {
        g.setColor(STAGE);
        g.fillRect(0, 0, s.width(), s.height());
        for (Cell c : s.cells())
            (truth ? c.truth() : c.drawing()).draw(g, c.box().x, c.box().y);
    }

    public static void main(String[] args) throws Exception {
        Path dir = Paths.get(args[0]).toAbsolutePath();
        Files.createDirectories(dir);
        String out = System.getenv("ZJX_OUT_DIR");
        Path vzcontent = out == null ? null : Paths.get(out, "sim", "vzcontent");
        Check.isTrue("the installed out/sim/vzcontent is there (make the release build and install it into out/)",
                vzcontent != null && Files.isExecutable(vzcontent));
        List<URL> urls = new ArrayList<>();
        for (String[] jar : JARS) {
            File f = new File("/usr/share/java", jar[0]);
            Check.isTrue("needs " + f + " from the Debian package " + jar[1], f.isFile());
            urls.add(f.toURI().toURL());
        }
        if (vzcontent == null || !Files.isExecutable(vzcontent) || urls.size() != JARS.length || !allThere()) {
            Check.finish();
            return;
        }
        ClassLoader freehep = new URLClassLoader(urls.toArray(new URL[0]), FreehepContentTest.class.getClassLoader());
        Class<?> swf = Class.forName("org.freehep.graphicsio.swf.SWFGraphics2D", true, freehep);
        Constructor<?> make = swf.getConstructor(OutputStream.class, Dimension.class);

        for (Scene s : scenes()) {
            Path sceneDir = dir.resolve(s.name());
            Files.createDirectories(sceneDir);
            // The movie, as FreeHEP writes it.
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            Graphics2D g = (Graphics2D) make.newInstance(bytes, new Dimension(s.width(), s.height()));
            swf.getMethod("startExport").invoke(g);
            paint(g, s, false);
            swf.getMethod("endExport").invoke(g);
            byte[] movie = fixLength(s.name(), bytes.toByteArray());
            Path movieFile = sceneDir.resolve(s.name() + ".swf");
            Files.write(movieFile, movie);
            // The truth: the same calls through Java2D.
            BufferedImage truth = new BufferedImage(s.width(), s.height(), BufferedImage.TYPE_INT_RGB);
            Graphics2D j = truth.createGraphics();
            j.setRenderingHint(RenderingHints.KEY_ANTIALIASING, RenderingHints.VALUE_ANTIALIAS_ON);
            j.setRenderingHint(RenderingHints.KEY_STROKE_CONTROL, RenderingHints.VALUE_STROKE_PURE);
            j.setRenderingHint(RenderingHints.KEY_RENDERING, RenderingHints.VALUE_RENDER_QUALITY);
            paint(j, s, true);
            j.dispose();
            ImageIO.write(truth, "png", sceneDir.resolve("java2d.png").toFile());

            if (!render(vzcontent, movieFile, sceneDir))
                continue;
            BufferedImage sw = ImageIO.read(sceneDir.resolve("frame-001-software.png").toFile());
            BufferedImage gl = ImageIO.read(sceneDir.resolve("frame-001-gl.png").toFile());
            Check.isTrue(s.name() + ": the software frame is the stage's size",
                    sw.getWidth() == s.width() && sw.getHeight() == s.height());
            Check.isTrue(s.name() + ": the GL frame is the stage's size",
                    gl.getWidth() == s.width() && gl.getHeight() == s.height());
            if (sw.getWidth() != s.width() || gl.getWidth() != s.width() || sw.getHeight() != s.height()
                    || gl.getHeight() != s.height())
                continue;
            for (Cell c : s.cells()) {
                String what = s.name() + " / " + c.name();
                compare(what + ": software against Java2D", sw, truth, c.box(), STRAY_SHARE, INK_SHARE, false);
                compare(what + ": GL against Java2D", gl, truth, c.box(), STRAY_SHARE_GL, c.glInkShare(), true);
                compare(what + ": GL against software", gl, sw, c.box(), STRAY_SHARE_GL, c.glInkShare(), true);
            }
        }
        Check.finish();
    }

    static boolean allThere() {
        for (String[] jar : JARS)
            if (!new File("/usr/share/java", jar[0]).isFile())
                return false;
        return true;
    }

    // FreeHEP's compressed movies declare a file length one byte longer than the header and the
    // inflated body hold; the runtime takes a compressed body only at its declared length (any
    // other is a damaged file), so the declared length is set to what the body inflates to. The
    // tags and records stay byte for byte as FreeHEP wrote them.
    static byte[] fixLength(String scene, byte[] movie) throws Exception {
        Check.isTrue(scene + ": FreeHEP writes a compressed movie", movie.length > 8 && movie[0] == 'C'
                && movie[1] == 'W' && movie[2] == 'S');
        Inflater inflater = new Inflater();
        inflater.setInput(movie, 8, movie.length - 8);
        byte[] chunk = new byte[1 << 16];
        long body = 0;
        while (!inflater.finished()) {
            int n = inflater.inflate(chunk);
            if (n == 0 && (inflater.needsInput() || inflater.needsDictionary()))
                break;
            body += n;
        }
        Check.isTrue(scene + ": the movie's body inflates to its end", inflater.finished());
        inflater.end();
        ByteBuffer header = ByteBuffer.wrap(movie, 4, 4).order(ByteOrder.LITTLE_ENDIAN);
        int declared = header.getInt(4);
        if (declared != body + 8)
            System.out.println(scene + ": FreeHEP declares " + declared + " bytes, the movie holds " + (body + 8));
        header.putInt(4, (int) (body + 8));
        return movie;
    }

    static boolean render(Path vzcontent, Path movie, Path dir) throws Exception {
        ProcessBuilder pb = new ProcessBuilder(vzcontent.toString(), "render", movie.toString(), dir.toString(), "1", "both");
        // The installed program is a release build: none of this VM's sanitizer preload.
        pb.environment().remove("LD_PRELOAD");
        pb.environment().remove("ASAN_OPTIONS");
        pb.environment().put("LP_NUM_THREADS", "0");
        pb.redirectErrorStream(true);
        Process p = pb.start();
        String said = new String(p.getInputStream().readAllBytes());
        boolean ended = p.waitFor(60, TimeUnit.SECONDS);
        if (!ended)
            p.destroyForcibly();
        Check.isTrue(movie.getFileName() + " is drawn in software and on GL: " + said.trim(), ended && p.exitValue() == 0);
        return ended && p.exitValue() == 0;
    }

    static int distance(int a, int b) {
        int d = 0;
        for (int shift = 0; shift <= 16; shift += 8)
            d = Math.max(d, Math.abs(((a >> shift) & 0xFF) - ((b >> shift) & 0xFF)));
        return d;
    }

    // Max-channel distance from colour p to the nearest colour on the line from c to d: how far p
    // is from every blend of the two, as an edge pixel covering part of both would be.
    static int blendDistance(int p, int c, int d) {
        double num = 0, den = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            int pc = ((p >> shift) & 0xFF) - ((c >> shift) & 0xFF), dc = ((d >> shift) & 0xFF) - ((c >> shift) & 0xFF);
            num += pc * dc;
            den += dc * dc;
        }
        double t = den == 0 ? 0 : Math.max(0, Math.min(1, num / den));
        double worst = 0;
        for (int shift = 0; shift <= 16; shift += 8) {
            double at = ((c >> shift) & 0xFF) + t * (((d >> shift) & 0xFF) - ((c >> shift) & 0xFF));
            worst = Math.max(worst, Math.abs(((p >> shift) & 0xFF) - at));
        }
        return (int) Math.round(worst);
    }

    // Pixels of `a` in the box further than FAR from every pixel of `b` around them (its 3x3
    // neighbourhood); with `blends`, also further than FAR from every blend of two of those
    // pixels, so an antialiased edge pixel of `a` is matched by an edge `b` draws without
    // antialiasing.
    static int stray(BufferedImage a, BufferedImage b, Rectangle box, boolean blends) {
        int n = 0;
        int[] around = new int[9];
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x) {
                int pa = a.getRGB(x, y), count = 0;
                boolean near = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        int bx = x + dx, by = y + dy;
                        if (bx >= 0 && by >= 0 && bx < b.getWidth() && by < b.getHeight()) {
                            around[count++] = b.getRGB(bx, by);
                            near |= distance(pa, around[count - 1]) <= FAR;
                        }
                    }
                for (int i = 0; blends && !near && i < count; ++i)
                    for (int k = i + 1; !near && k < count; ++k)
                        near = blendDistance(pa, around[i], around[k]) <= FAR;
                if (!near)
                    ++n;
            }
        return n;
    }

    static double ink(BufferedImage a, Rectangle box) {
        double sum = 0;
        int stage = STAGE.getRGB();
        for (int y = box.y; y < box.y + box.height; ++y)
            for (int x = box.x; x < box.x + box.width; ++x)
                sum += distance(a.getRGB(x, y), stage) / 255.0;
        return sum;
    }

    static void compare(String what, BufferedImage got, BufferedImage truth, Rectangle box, double strayShare,
            double inkShare, boolean blends) {
        int limit = (int) (strayShare * box.width * box.height) + STRAY_SLACK;
        int strayGot = stray(got, truth, box, blends), strayTruth = stray(truth, got, box, blends);
        double inkGot = ink(got, box), inkTruth = ink(truth, box);
        double inkOff = Math.abs(inkGot - inkTruth) / Math.max(inkTruth, 1);
        System.out.printf("%s: stray %d/%d (at most %d), ink %.0f/%.0f (%.1f%%, at most %.0f%%)%n", what, strayGot,
                strayTruth, limit, inkGot, inkTruth, 100 * inkOff, 100 * inkShare);
        Check.isTrue(what + ": pixels drawn where the other has none", strayGot <= limit);
        Check.isTrue(what + ": pixels missing that the other draws", strayTruth <= limit);
        Check.isTrue(what + ": ink within " + Math.round(100 * inkShare) + "%", inkOff <= inkShare);
    }
}
