// The installed libvzjni as the phone runs it: a real VM loads out/lib/libvzjni.so, the host
// class makes an instance, opens the acceptance movie and plays it on the runtime's own timer
// requests into an int-array canvas of ARGB words, and keys reach the movie as the phone's
// keys do. What lands in the canvas is checked against the pixels worked out here from the
// movie's definition (the same numbers the movie was written from): the stage colour, and
// the square's colour and exact pixel rectangle in frame 1, in frame 2 after the timeline
// moved it, and after the script moved and recoloured it.
// Arguments: MOVIE BG COLOUR X Y SIZE X2 Y2 DX COLOUR2.
package zjx.animation;

import com.ferrowright.vzui.VzCore;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import zjx.test.Check;

public final class VzjniAcceptanceTest {
    static final int W = VzCore.WIDTH, H = VzCore.HEIGHT;

    public static void main(String[] args) throws Exception {
        String out = System.getenv("ZJX_OUT_DIR");
        Check.isTrue("ZJX_OUT_DIR names the installed tree", out != null);
        Path lib = Paths.get(out, "lib", "libvzjni.so").toAbsolutePath();
        Check.isTrue("the installed libvzjni is there (make the release build and install it into out/)",
                lib.toFile().isFile());
        if (out == null || !lib.toFile().isFile()) {
            Check.finish();
            return;
        }
        System.load(lib.toString());
        VzCore.nativeInitIDs();

        Path movie = Paths.get(args[0]).toAbsolutePath();
        int[] v = new int[9];
        for (int i = 0; i < 9; ++i)
            v[i] = Integer.decode(args[i + 1]);
        final int bg = 0xFF000000 | v[0], colour = 0xFF000000 | v[1], x = v[2], y = v[3], size = v[4];
        final int x2 = v[5], y2 = v[6], dx = v[7], colour2 = 0xFF000000 | v[8];

        VzCore host = new VzCore();
        host.useColorArray = true;
        final int h = host.call(() -> host.nativeNew(8 << 20));
        host.handle = h;
        Check.isTrue("an instance is made", h > 0);
        Check.eq("the movie opens", 0, host.call(() -> host.nativeOpenFile(h, movie.toString())));
        host.start();

        // Frame 1 stops on itself: the square where the timeline places it.
        Check.eq("frame 1 plays", "frame=1", next(host));
        int[] frame = drawn(host);
        Check.eq("the stage colour away from the square", bg, frame[5 * W + 5]);
        Check.eq("frame 1: the square's pixels", rect(x, y, size), box(frame, colour));

        // Enter plays on to frame 2, where the timeline has moved the square.
        host.call(() -> { host.nativeDoUIEventKeyDown(h, 23); host.nativeDoUIEventKeyUp(h, 23); return null; });
        Check.eq("Enter plays frame 2", "frame=2", next(host));
        frame = drawn(host);
        Check.eq("frame 2: the square's pixels", rect(x2, y2, size), box(frame, colour));
        Check.eq("frame 2: where it stood is stage again", bg, frame[(y + size / 2) * W + x + size / 2]);

        // Right: the script moves the square and gives it the new colour.
        host.call(() -> { host.nativeDoUIEventKeyDown(h, 22); host.nativeDoUIEventKeyUp(h, 22); return null; });
        Check.eq("the script reports the new _x", "moved=" + (x2 + dx), next(host));
        frame = drawn(host);
        Check.eq("after the script: no pixel keeps the old colour", "none", box(frame, colour));
        Check.eq("after the script: the square's pixels in the new colour", rect(x2 + dx, y2, size),
                box(frame, colour2));

        host.stop();
        host.call(() -> { host.nativeDelete(h); return null; });
        host.shutdown();
        Check.finish();
    }

    // One more step of the runtime on the instance's thread, as the phone's timer gives it:
    // what the movie did by the event it sent is drawn by then. The canvas is copied on that
    // thread too, between steps, so a later timer step cannot change it while it is read.
    static int[] drawn(VzCore host) throws Exception {
        return host.call(() -> {
            host.nativeProcess(host.handle);
            return host.colors.clone();
        });
    }

    static String rect(int left, int top, int size) {
        return left + "," + top + " " + size + "x" + size;
    }

    // The bounding box of the canvas pixels of one colour, and whether it is filled whole.
    static String box(int[] px, int colour) {
        int left = W, top = H, right = -1, bottom = -1, count = 0;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i)
                if (px[j * W + i] == colour) {
                    left = Math.min(left, i);
                    right = Math.max(right, i);
                    top = Math.min(top, j);
                    bottom = Math.max(bottom, j);
                    ++count;
                }
        if (count == 0)
            return "none";
        int w = right - left + 1, hh = bottom - top + 1;
        String r = left + "," + top + " " + w + "x" + hh;
        return count == w * hh ? r : r + " with holes (" + count + " pixels)";
    }

    // The next event that is not a frame tick of the binding, within a deadline.
    static String next(VzCore host) throws Exception {
        return host.events.poll(5, TimeUnit.SECONDS);
    }
}
