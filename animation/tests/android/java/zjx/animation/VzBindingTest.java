// The runtime's Java binding in a real VM run with JNI checking: the library registers its
// natives on the host class, an instance opens the test movie from a path, a buffer and a
// relative name read through Java streams, runs frames on the runtime's own timer requests,
// takes keys (Android codes mapped to the content's key codes), touches (dropped while the
// content holds the touch lock), host messages and record buffers, and leaves no global
// reference behind when it is deleted. Argument: the movie file.
package zjx.animation;

import com.ferrowright.vzruntime.Calls;
import com.ferrowright.vzruntime.system.Battery;
import com.ferrowright.vzui.VzCore;
import com.ferrowright.vzui.datainterface.VzBitmapInfo;
import com.ferrowright.vzui.user.EngineMemoryInfo;
import java.io.InputStream;
import java.lang.ref.Reference;
import java.lang.ref.ReferenceQueue;
import java.lang.ref.WeakReference;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.TimeUnit;
import zjx.test.Check;

public final class VzBindingTest {
    static final int HEAP = 8 << 20;
    static Path movie;

    public static void main(String[] args) throws Exception {
        movie = Paths.get(args[0]).toAbsolutePath();
        System.loadLibrary("vzjni");
        VzCore.nativeInitIDs();
        VzCore.nick = () -> StringShim.get("Bergen").m_nAddress;
        ReferenceQueue<Object> gone = new ReferenceQueue<>();
        Reference<Object> first = runFromPath(gone);
        Check.isTrue("the host object is free once its instance is deleted", collected(gone, first));
        runFromBufferAndStream(gone);
        playSound(Paths.get(args[1]).toAbsolutePath());
        Check.finish();
    }

    // The next event that is not a frame tick, within a deadline.
    static String next(VzCore host) throws Exception {
        final long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        for (;;) {
            long left = deadline - System.nanoTime();
            String e = left > 0 ? host.events.poll(left, TimeUnit.NANOSECONDS) : null;
            if (e == null || !e.startsWith("frame="))
                return e;
        }
    }

    // Waits for frame tick n (ticks count up from 1).
    static boolean frame(VzCore host, int n) throws Exception {
        for (;;) {
            String e = host.events.poll(5, TimeUnit.SECONDS);
            if (e == null)
                return false;
            if (e.equals("frame=" + n))
                return true;
        }
    }

    // Whether the referent goes within a deadline (collections are asked for until then).
    static boolean collected(ReferenceQueue<Object> queue, Reference<?> ref) throws Exception {
        final long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(5);
        while (System.nanoTime() < deadline) {
            System.gc();
            if (ref.refersTo(null) || queue.remove(50) == ref)
                return true;
        }
        return false;
    }

    static Reference<Object> runFromPath(ReferenceQueue<Object> gone) throws Exception {
        VzCore host = new VzCore();
        final int h = host.call(() -> host.nativeNew(HEAP));
        host.handle = h;
        Check.isTrue("an instance is made", h > 0);
        Check.eq("the movie opens from its path", 0, host.call(() -> host.nativeOpenFile(h, movie.toString())));
        host.start();
        Check.isTrue("frames run on the runtime's timer", frame(host, 1) && frame(host, 2) && frame(host, 4));
        boolean paced = !host.intervals.isEmpty();
        for (int ms : host.intervals.toArray(new Integer[0]))
            paced &= ms >= 0 && ms <= 34; // 30 frames a second
        Check.isTrue("the timer asks for the content's frame rate", paced);

        // The software canvas: a white stage with the movie's square, RGBA bytes in the buffer,
        // and a refresh of the changed area.
        ByteBuffer px32 = host.canvas;
        Check.eq("canvas RGBA at the square", 0x204060FF, px32.getInt((70 * VzCore.WIDTH + 50) * 4));
        Check.eq("an RGBA canvas is cleared to transparent", 0, px32.getInt((5 * VzCore.WIDTH + 5) * 4));
        Check.isTrue("the changed area is refreshed", host.refreshes.stream().anyMatch(r -> r.contains(40, 60, 60, 80)));
        java.util.List<String> canvasCalls = host.call(() -> java.util.List.copyOf(host.canvasCalls));
        Check.eq("the first frame is drawn under the canvas lock, then refreshed",
                java.util.List.of("lock", "unlock", "refresh"), canvasCalls.subList(0, Math.min(3, canvasCalls.size())));

        // Android key codes reach the content as its key codes (the star is the content's '8'
        // key, 56).
        int[][] keys = {{21, 37}, {22, 39}, {19, 38}, {20, 40}, {23, 13}, {4, 32}, {16, 57}, {17, 56}};
        for (int[] k : keys) {
            host.call(() -> { host.nativeDoUIEventKeyDown(h, k[0]); host.nativeDoUIEventKeyUp(h, k[0]); return null; });
            Check.eq("Android key " + k[0], "key=" + k[1], next(host));
        }

        // Codes outside the table reach the content as no key.
        host.call(() -> { host.nativeDoUIEventKeyDown(h, 3); host.nativeDoUIEventKeyDown(h, 24); host.nativeDoUIEventKeyDown(h, 8); return null; });
        Check.eq("Android keys 3 and 24 are no key", "key=49", next(host));

        // Touches; key '0' makes the content lock them, key '1' unlock them, resume unlocks.
        host.call(() -> { host.nativeDoUIEventMousePress(h, 10, 10); host.nativeDoUIEventMouseRelease(h, 10, 10); return null; });
        Check.eq("a press reaches the content", "mouse=down", next(host));
        Check.eq("a release reaches the content", "mouse=up", next(host));
        host.call(() -> { host.nativeDoUIEventKeyDown(h, 7); host.nativeDoUIEventKeyUp(h, 7); return null; });
        Check.eq("key 0", "key=48", next(host));
        host.call(() -> {
            host.nativeDoUIEventMousePress(h, 10, 10);
            host.nativeDoUIEventMousePressMulti(h, 1, 20, 20);
            host.nativeDoUIEventMouseReleaseMulti(h, 1, 20, 20);
            host.nativeDoUIEventMouseRelease(h, 10, 10);
            host.nativeDoUIEventKeyDown(h, 8);
            return null;
        });
        Check.eq("locked touches are dropped, keys still go", "key=49", next(host));
        host.call(() -> { host.nativeDoUIEventMousePress(h, 10, 10); host.nativeDoUIEventMouseRelease(h, 10, 10); return null; });
        Check.eq("unlocked again", "mouse=down", next(host));
        Check.eq("unlocked release", "mouse=up", next(host));
        host.call(() -> { host.nativeDoUIEventKeyDown(h, 7); host.nativeResume(h); host.nativeDoUIEventMousePress(h, 10, 10); return null; });
        Check.eq("key 0 again", "key=48", next(host));
        Check.eq("resume clears the touch lock", "mouse=down", next(host));

        // Host messages to the content's broadcaster.
        host.call(() -> host.nativeSendMessageToFlash(h, "ping", new String[] {"hello"}));
        Check.eq("the listener hears the message", "event=hello", next(host));
        host.call(() -> host.nativeSendMessageToFlash(h, "ping", new String[0]));
        Check.eq("a message without arguments (the listener gets no argument)", "event=", next(host));
        Check.eq("a message nobody listens to is not taken", false, host.call(() -> host.nativeSendMessageToFlash(h, "nobody", new String[] {"x"})));

        // Runtime commands answer through Java; text crosses both ways unchanged, also beyond
        // the 16-bit characters.
        for (String text : new String[] {"x", "\u00e9\u20ac", "\ud83d\ude00"}) {
            host.commandAnswer = "re:" + text;
            host.call(() -> host.nativeSendMessageToFlash(h, "ask", new String[] {text}));
            Check.eq("the command reaches Java: " + text, "get:query=" + text, next(host));
            Check.eq("its answer reaches the content: " + text, "answer=re:" + text, next(host));
        }

        // ExternalInterface.call and the data request reach Java; their record sets come back
        // as arrays of arrays and arrays of objects.
        host.call(() -> host.nativeSendMessageToFlash(h, "xcall", new String[0]));
        Check.eq("ExternalInterface.call's answer", "xresult=five/1.5/2", next(host));
        Check.eq("the data request's answer, with a script string Java had made", "dresult=Oslo/700/Bergen", next(host));
        Check.eq("what Java was asked", java.util.List.of("call hostFn [s, 7, 2, null]", "data true abc 1 2"), host.bridgeCalls);

        // The phone-service classes reach their Java service objects with the script values
        // converted by the Java parameter types, and their answers come back as script values.
        Calls.take();
        host.allowed = java.util.Set.of("runDialActivity");
        host.call(() -> host.nativeSendMessageToFlash(h, "svc", new String[0]));
        String[][] answers = {
            {"getInstance gives the one shared instance", "same=true"},
            {"new makes another instance", "other=false"},
            {"a boolean answer stays a boolean", "charging=boolean:true"},
            {"an integer answer", "level=77"},
            {"a float[3] as an object of the floats widened (9.81f lies just above 9.81)", "sensor=0.5/-1/true/true"},
            {"strings where doubles are taken pass 0", "distance=0.25"},
            {"four doubles in the script's order", "between=1234"},
            {"a member whose Java method is missing gives undefined", "bearing=undefined"},
            {"a null float[] gives undefined", "location=undefined"},
            {"a null Java string gives undefined, an empty one a string", "wifi=undefined/string"},
            {"a string argument crosses unchanged", "wepkey=3"},
            {"a class whose Java class is missing: members do nothing", "bt=undefined/object"},
            {"a member with an exact count does nothing on another count", "start=undefined/true"},
            {"removing an application is refused without the host's yes", "policy=undefined"},
            {"buffers: a null one, one object (row count 0), an array of objects", "info=undefined/pc5/b2"},
            {"the receiver's handler is stored under its fixed name", "receiver=function"},
            {"a number for a string; a buffer as arrays", "calendar=-7/3/nb2"},
            {"a string answer digit for digit", "millis=123456789012345678901234"},
            {"a number for a message passes null; sending is refused without the host's yes", "sms=boolean/undefined"},
            {"files outside the movie's storage are refused by the host's policy", "file=undefined/true"},
            {"an integer answer whole; the number 1 for a boolean passes false", "registry=65536/false"},
            {"a record as the array of its values", "record=Lunch/12/2"},
            {"records as arrays, one per row", "records=2Tea"},
            {"a null date range gives undefined", "range=undefined"},
            {"a database made with its columns", "created=true"},
            {"a buffer without records gives an empty array", "ringtones=0"},
            {"seekTo needs exactly one argument; a boolean answer", "music=undefined/9/boolean"},
            {"a picture as the BitmapData Java had made; handle 0 gives undefined", "picture=3x2/undefined"},
            {"an asynchronous request answers Java's number", "async=42"},
            {"a Java long beyond the 31-bit integers as a number of its value", "insert=1073741824"},
        };
        for (String[] a : answers)
            Check.eq(a[0], a[1], next(host));
        final int listener = Battery.lastHandle;
        Check.eq("what the services were asked", java.util.List.of(
            "Battery new", "Battery context null", "Battery core true",
            "Battery new", "Battery context null", "Battery core true",
            "isCharging", "isCharging",
            "Battery addListener true", "Battery removeListener true",
            "pattern [100, 200, 300] -1", "pattern null 5", "pattern [3] 0",
            "start 0", "start 3", "start -2", "count 1 2 3",
            "sensor addListener onEvent" + listener + " 9",
            "toDistance 0.0 0.0",
            "location addListener onLocationChanged 4 4",
            "wepkey null", "wepkey k\u00e9y",
            "startActivity p c", "dial null true", "receiver [x, y] [] onEventFunction s", "reg true",
            "control addListener true", "get null",
            "setMessage null", "smsview [a, b] ", "smsview [] t", "sms addListener true",
            "sms addListener true", "sms removeListener true",
            "delete /sdcard/movie/a", "getBoolean b false",
            "records [] 0 10", "records [] 0 10", "sort [a, null, b] []", "smslog observer s true",
            "calendar observer 0 onEvent0", "event [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]", "createDB d [a, null]",
            "setVolume 1 2", "mute 1 false", "mute 1 true", "repeat 0", "repeat 1", "seek 9",
            "async p " + listener + " true t", "async q 0 true t"), Calls.take());
        Check.eq("the guarded members asked the host's policy",
            java.util.List.of("app.AppManager.uninstallApplication x", "app.AppManager.runDialActivity null",
                "messaging.Sms.send null", "io.FileVz.deleteFile /sdcard/other/a", "io.FileVz.deleteFile /sdcard/movie/a"), host.policyAsked);
        Check.eq("one Java object for the shared instance and one for new", 2, Battery.made);
        // An event for the listener: its handler runs with the listener as this.
        host.call(() -> host.nativeSendMessageToFlash(h, Battery.lastHandler, record(listener, 5, 6, 0)));
        Check.eq("the listener's handler hears the event", "bevent=L56", next(host));
        host.call(() -> host.nativeSendMessageToFlash(h, "onEvent" + listener, record(listener, 8, 0, 0)));
        Check.eq("an observer's handler (registered last under its name) hears its event", "obs=L8", next(host));
        // The listener removed from Sms: its handle was released with its reference, so an
        // event Java still sends under it reaches no handler.
        final int removed = com.ferrowright.vzruntime.messaging.Sms.lastHandle;
        host.call(() -> host.nativeSendMessageToFlash(h, "onSmsSent" + removed, record(removed, 0, 0, 0)));
        host.call(() -> host.nativeSendMessageToFlash(h, "ping", new String[] {"after"}));
        Check.eq("a removed listener's handler stays silent", "event=after", next(host));
        // A service method that throws: the exception reaches Java when the native returns, and
        // the content goes on afterwards.
        String serviceThrew = "";
        try {
            host.call(() -> host.nativeSendMessageToFlash(h, "svcthrow", new String[0]));
        } catch (java.util.concurrent.ExecutionException e) {
            serviceThrew = String.valueOf(e.getCause());
        }
        Check.eq("a service's exception reaches the caller", "java.lang.IllegalStateException: wifi down", serviceThrew);
        host.call(() -> host.nativeSendMessageToFlash(h, "ping", new String[] {"again"}));
        Check.eq("nothing of the script reached Java while the exception was pending", "event=again", next(host));
        // The picture request made meanwhile left its target's earlier (silent) handler in place;
        // the music listener had stored its handler before looking for Java.
        host.call(() -> host.nativeSendMessageToFlash(h, "createBitmapPathEvent" + listener, record(listener, 0, 0, 0)));
        host.call(() -> host.nativeSendMessageToFlash(h, "onEvent" + listener, record(listener, 0, 0, 0)));
        Check.eq("only the handler stored before the environment was asked for is there", "kept=x", next(host));

        // Variables loaded over a host socket from a loopback server.
        try (java.net.ServerSocket server = new java.net.ServerSocket(0, 1, java.net.InetAddress.getLoopbackAddress())) {
            server.setSoTimeout(5000);
            java.util.concurrent.CompletableFuture<String> request = java.util.concurrent.CompletableFuture.supplyAsync(() -> serveOnce(server, "v=42"));
            String url = "http://127.0.0.1:" + server.getLocalPort() + "/vars.txt";
            host.call(() -> host.nativeSendMessageToFlash(h, "fetch", new String[] {url}));
            Check.eq("the loaded variable reaches the content", "loaded=42", next(host));
            String r = request.get(5, TimeUnit.SECONDS);
            Check.isTrue("the request went through the host socket: " + r, r.startsWith("GET /vars.txt HTTP/1.1\r\n"));
            Check.isTrue("the socket was connected and written", host.sockets.contains("connect 127.0.0.1:" + server.getLocalPort())
                    && host.sockets.stream().anyMatch(e -> e.startsWith("write ")));
            Check.eq("and disconnected at the end", "disconnect", host.call(() -> host.sockets.get(host.sockets.size() - 1)));
        }

        // A connect that throws fails the load, and the exception stays in the binding.
        host.call(() -> host.nativeSendMessageToFlash(h, "fetch", new String[] {"http://127.0.0.1:0/vars.txt"}));
        Check.eq("a refused connect fails the load", "loaded=", next(host));
        Check.eq("it was tried", "connect 127.0.0.1:0", host.sockets.get(host.sockets.size() - 1));

        // Background colour round trip, heap totals.
        host.call(() -> host.nativeSetBackgroundColor(h, 0x80112233));
        Check.eq("background colour", 0x80112233, host.call(() -> host.nativeGetBackgroundColor(h)));
        EngineMemoryInfo mem = host.call(() -> host.nativeGetMemoryInfo(h));
        Check.isTrue("heap totals", mem != null && mem.m_lCurrentTotalMemory >= (1 << 20)
                && mem.m_lCurrentAvailableMemory > 0 && mem.m_lCurrentAvailableMemory < mem.m_lCurrentTotalMemory);

        // A bitmap over a direct buffer; a record buffer calls setPixel on it.
        Check.eq("pixel size 3 makes no bitmap", null, host.call(() -> host.nativeGetBufferForBitmap(h, (short) 4, (short) 2, (short) 3)));
        VzBitmapInfo bmp = host.call(() -> host.nativeGetBufferForBitmap(h, (short) 4, (short) 2, (short) 4));
        Check.isTrue("a 4x2 bitmap of 32-bit pixels", bmp != null && bmp.m_nAddress > 0 && bmp.m_oByteBuffer.capacity() == 32);
        ByteBuffer rec = record(bmp.m_nAddress, 1, 0, 0x7F336699);
        Check.eq("the record buffer call is taken", true, host.call(() -> host.nativeSendMessageToFlash(h, "setPixel", rec)));
        ByteBuffer px = bmp.m_oByteBuffer;
        int[] p1 = {px.get(4) & 0xFF, px.get(5) & 0xFF, px.get(6) & 0xFF, px.get(7) & 0xFF};
        java.util.Arrays.sort(p1);
        Check.isTrue("setPixel(1, 0) wrote pixel 1 only", px.getInt(0) == 0 && p1[1] == 0x33 && p1[2] == 0x66 && p1[3] == 0x99);
        // Arguments of every field kind: a string (584-byte field), a float, an integer.
        ByteBuffer mixed = ByteBuffer.allocateDirect(4 + 72 + 584 + 72 + 72).order(ByteOrder.LITTLE_ENDIAN);
        mixed.putShort(0, (short) 1).putShort(2, (short) 4);
        mixed.putShort(4, (short) 3).putInt(4 + 68, bmp.m_nAddress);
        int at = 4 + 72;
        mixed.putShort(at, (short) 2);
        mixed.put(at + 66, (byte) '2'); // x as text
        at += 584;
        mixed.putShort(at, (short) 4).putFloat(at + 68, 1.0f); // y as a float
        at += 72;
        mixed.putShort(at, (short) 1).putInt(at + 68, 0x00AABBCC);
        Check.eq("a record of mixed fields is taken", true, host.call(() -> host.nativeSendMessageToFlash(h, "setPixel", mixed)));
        int[] p2 = {px.get(24) & 0xFF, px.get(25) & 0xFF, px.get(26) & 0xFF, px.get(27) & 0xFF};
        java.util.Arrays.sort(p2);
        Check.isTrue("setPixel(\"2\", 1.0, 0xAABBCC) wrote pixel (2, 1)", p2[1] == 0xAA && p2[2] == 0xBB && p2[3] == 0xCC);
        // The target field is a 72-byte field whatever kind word it carries.
        ByteBuffer targetKind = record(bmp.m_nAddress, 0, 1, 0x00445566);
        targetKind.putShort(4, (short) 2);
        Check.eq("a target field with a string's kind is taken", true, host.call(() -> host.nativeSendMessageToFlash(h, "setPixel", targetKind)));
        int[] p4 = {px.get(16) & 0xFF, px.get(17) & 0xFF, px.get(18) & 0xFF, px.get(19) & 0xFF};
        java.util.Arrays.sort(p4);
        Check.isTrue("the arguments follow the target's 72 bytes: setPixel(0, 1) wrote pixel (0, 1)", p4[1] == 0x44 && p4[2] == 0x55 && p4[3] == 0x66);
        // A BitmapData over a Java bitmap's own pixels: what a script draws lands in them.
        com.ferrowright.vzui.user.VzDataInterface data = new com.ferrowright.vzui.user.VzDataInterface();
        android.graphics.Bitmap javaBitmap = new android.graphics.Bitmap(4, 2, android.graphics.Bitmap.FORMAT_RGBA_8888);
        VzBitmapInfo ext = host.call(() -> data.nativeGetBufferForBitmapWithExteralMemory(h, (short) 4, (short) 2, (short) 4, javaBitmap));
        Check.isTrue("a BitmapData over the Java bitmap", ext != null && ext.m_nAddress > 0 && ext.m_oByteBuffer == null);
        if (ext != null) {
            host.call(() -> host.nativeSendMessageToFlash(h, "setPixel", record(ext.m_nAddress, 3, 1, 0x7F102030)));
            int[] p3 = {javaBitmap.mBuffer.get(28) & 0xFF, javaBitmap.mBuffer.get(29) & 0xFF, javaBitmap.mBuffer.get(30) & 0xFF, javaBitmap.mBuffer.get(31) & 0xFF};
            java.util.Arrays.sort(p3);
            Check.isTrue("setPixel(3, 1) wrote the Java bitmap's last pixel", p3[1] == 0x10 && p3[2] == 0x20 && p3[3] == 0x30);
            host.call(() -> { data.nativeInvalidateBitmap(ext.m_nAddress); data.nativeInvalidateBitmap(0); return null; });
        }
        android.graphics.Bitmap small = new android.graphics.Bitmap(4, 1, android.graphics.Bitmap.FORMAT_RGBA_8888);
        Check.eq("a Java bitmap smaller than asked for is refused", null,
                host.call(() -> data.nativeGetBufferForBitmapWithExteralMemory(h, (short) 4, (short) 2, (short) 4, small)));
        ByteBuffer shortRecord = ByteBuffer.allocateDirect(10).order(ByteOrder.LITTLE_ENDIAN);
        shortRecord.putShort((short) 1).putShort((short) 3);
        Check.eq("a truncated record buffer is refused safely", true, host.call(() -> host.nativeSendMessageToFlash(h, "setPixel", shortRecord)));

        // The field taking the keyboard focus hands it to the input method. Its font draws 'h'
        // and 'i' as squares of the field's colour, so the field's pixels of that colour count
        // its glyphs (while the input method edits, the host shows the text).
        host.stop();
        int one = fieldInk(host, h) / 2; // "hi"
        Check.isTrue("the field shows its two glyphs (" + one + ")", one > 20);
        host.imeCalls.clear();
        host.call(() -> host.nativeSendMessageToFlash(h, "edit", new String[0]));
        Check.eq("the field goes to the input method", "show hi", host.imeCalls.poll(5, TimeUnit.SECONDS));
        com.ferrowright.vzui.ime.VzInputTextInfo ime = host.ime;
        Check.isTrue("with its place on the screen: " + (ime == null ? null : ime.m_oDisplayRect),
                ime != null && ime.m_oDisplayRect != null && ime.m_oDisplayRect.contains(101, 201, 199, 219)
                && ime.m_oDisplayRect.left >= 99 && ime.m_oDisplayRect.right <= 201);
        Check.isTrue("and its colour", ime != null && ime.m_nRed == 0x10 && ime.m_nGreen == 0x20 && ime.m_nBlue == 0x30);
        Check.eq("no maximum length", -1, ime == null ? 0 : ime.m_nMaxLength);
        Check.eq("the input method's selection is taken", 0, host.call(() -> host.nativeDoApplyInputTextSelection(h, 0, 2)));
        // Its edits: the whole text (also beyond ASCII), replaced and removed ranges.
        Object[][] edits = {{"set", "h\u00e9\ud83d\ude00"}, {"set", "abd"}, {"0,0", null}, {"1,2", "hi"}};
        for (Object[] e : edits) {
            String how = (String) e[0], text = (String) e[1];
            int rc = how.equals("set") ? host.call(() -> host.nativeDoApplyInputTextValue(h, text))
                    : host.call(() -> host.nativeDoReplaceInputTextValue(h, Integer.parseInt(how.split(",")[0]),
                            Integer.parseInt(how.split(",")[1]), text));
            Check.eq("edit " + how + " " + text + " is taken", 0, rc);
        }
        Check.eq("input ends", 0, host.call(() -> host.nativeDoEndInputText(h)));
        Check.eq("no field takes text after the end", 0, host.call(() -> host.nativeDoApplyInputTextValue(h, "hhhhhhh")));
        // A text set by the input method is what the field then shows: "ahid" draws four
        // glyphs where "hi" drew two.
        host.call(() -> host.nativeSendMessageToFlash(h, "edit", new String[0]));
        host.call(() -> host.nativeDoApplyInputTextValue(h, "ahid"));
        host.call(() -> host.nativeDoEndInputText(h));
        int shownInk = fieldInk(host, h);
        Check.isTrue("the field shows the text set (" + shownInk + " / " + one + ")", Math.abs(shownInk - 4 * one) <= one / 4);

        // A new canvas after a reset: the whole stage is drawn into it again (resume redraws).
        host.stop();
        host.canvas = ByteBuffer.allocateDirect(VzCore.WIDTH * VzCore.HEIGHT * 4);
        host.refreshes.clear();
        host.call(() -> { host.nativeResetCanvas(h); return host.nativeResume(h); });
        Check.eq("the new canvas gets the square", 0x204060FF, host.canvas.getInt((70 * VzCore.WIDTH + 50) * 4));
        Check.isTrue("the whole new canvas is refreshed", host.refreshes.stream().anyMatch(r -> r.contains(0, 0, VzCore.WIDTH, VzCore.HEIGHT)));
        // Above platform level 7 the canvas is a bitmap.
        host.androidVersion = 8;
        host.canvas = ByteBuffer.allocateDirect(VzCore.WIDTH * VzCore.HEIGHT * 4);
        host.bitmap = new android.graphics.Bitmap(VzCore.WIDTH, VzCore.HEIGHT, android.graphics.Bitmap.FORMAT_RGBA_8888);
        host.call(() -> { host.nativeResetCanvas(h); return host.nativeResume(h); });
        Check.eq("the bitmap canvas gets the square", 0x204060FF, host.bitmap.mBuffer.getInt((70 * VzCore.WIDTH + 50) * 4));
        Check.eq("and not into the buffer", 0, host.canvas.getInt((70 * VzCore.WIDTH + 50) * 4));
        host.bitmap = new android.graphics.Bitmap(VzCore.WIDTH, VzCore.HEIGHT / 2, android.graphics.Bitmap.FORMAT_RGBA_8888);
        host.call(() -> { host.nativeResetCanvas(h); return host.nativeResume(h); });
        Check.eq("a bitmap smaller than the canvas is not drawn into", 0, host.bitmap.mBuffer.getInt((70 * VzCore.WIDTH + 50) * 4));
        host.androidVersion = 7;
        // A canvas smaller than its size says is not drawn into.
        host.canvas = ByteBuffer.allocateDirect(VzCore.WIDTH * VzCore.HEIGHT * 4 - 4);
        host.call(() -> { host.nativeResetCanvas(h); return host.nativeResume(h); });
        Check.eq("a short canvas is left alone", 0, host.canvas.getInt((70 * VzCore.WIDTH + 50) * 4));

        Calls.take();
        host.call(() -> { host.nativeDelete(h); return null; });
        Check.eq("both Battery service objects are finalised with their script objects",
            java.util.List.of("Battery finalize", "Battery finalize"),
            Calls.take().stream().filter(c -> c.startsWith("Battery")).toList());
        boolean released = true;
        for (Reference<Battery> b : Battery.all)
            released &= collected(new ReferenceQueue<>(), b);
        Check.isTrue("the service objects' global references are gone", released);
        Reference.reachabilityFence(javaBitmap); // its pixels serve a BitmapData until here
        Check.isTrue("no TouchEvent command reaches Java", !host.events.stream().anyMatch(e -> e.startsWith("TouchEvent")));
        host.shutdown();
        return new WeakReference<>(host, gone);
    }

    // A movie's sound is mixed by the runtime and played through the Java audio device; then a
    // GL canvas without an EGL surface stops the player.
    static void playSound(Path sound) throws Exception {
        VzCore host = new VzCore();
        final int h = host.call(() -> host.nativeNew(HEAP));
        host.handle = h;
        Check.eq("the sound movie opens", 0, host.call(() -> host.nativeOpenFile(h, sound.toString())));
        host.start();
        byte[] first = host.played.poll(5, TimeUnit.SECONDS);
        host.stop();
        Check.isTrue("the device opens for the runtime's output: " + host.audio, !host.audio.isEmpty() && host.audio.get(0).startsWith("open "));
        Check.isTrue("PCM is played", first != null && first.length >= 4);
        if (first != null && first.length >= 4) {
            ByteBuffer b = ByteBuffer.wrap(first).order(ByteOrder.LITTLE_ENDIAN);
            String open = host.audio.get(0);
            Check.eq("the device is 16-bit stereo", "2 true", open.substring(open.indexOf(' ', 5) + 1));
            Check.eq("left sample", (short) 1000, b.getShort(0));
            Check.eq("right sample", (short) -2000, b.getShort(2));
        }
        // A GL canvas whose surface the host cannot bring up.
        host.mode = 2;
        int rc = host.call(() -> { host.nativeResetCanvas(h); return host.nativeProcess(h); });
        Check.isTrue("the GL canvas asks Java for its EGL surface", host.audio.contains("egl initialize"));
        Check.eq("without one the player stops", -4, rc);
        host.call(() -> { host.nativeDelete(h); return null; });
        Check.isTrue("the device closes with the instance", host.audio.contains("close"));
        Check.isTrue("no Java decoder is asked for PCM", !host.audio.contains("decoder"));
        host.shutdown();
    }

    // Pixels of the input field's colour in its box, after a process step drew the changes.
    static int fieldInk(VzCore host, int h) throws Exception {
        host.call(() -> host.nativeProcess(h));
        ByteBuffer px = host.canvas;
        int n = 0;
        for (int y = 200; y < 220; ++y)
            for (int x = 100; x < 200; ++x)
                if (px.getInt((y * VzCore.WIDTH + x) * 4) == 0x102030FF)
                    ++n;
        return n;
    }

    // Answers one HTTP request with the body; the request's head, or "" when none came.
    static String serveOnce(java.net.ServerSocket server, String body) {
        try (java.net.Socket s = server.accept()) {
            s.setSoTimeout(5000);
            java.io.InputStream in = s.getInputStream();
            StringBuilder head = new StringBuilder();
            while (!head.toString().endsWith("\r\n\r\n")) {
                int c = in.read();
                if (c < 0)
                    break;
                head.append((char) c);
            }
            s.getOutputStream().write(("HTTP/1.1 200 OK\r\nContent-Length: " + body.length()
                    + "\r\nConnection: close\r\n\r\n" + body).getBytes(StandardCharsets.US_ASCII));
            return head.toString();
        } catch (java.io.IOException e) {
            return "";
        }
    }

    // Row count 1, field count 4: the target handle, then three integers.
    static ByteBuffer record(int target, int a, int b, int c) {
        ByteBuffer r = ByteBuffer.allocateDirect(4 + 4 * 72).order(ByteOrder.LITTLE_ENDIAN);
        r.putShort(0, (short) 1).putShort(2, (short) 4);
        int[] values = {target, a, b, c};
        for (int i = 0; i < 4; ++i) {
            int at = 4 + i * 72;
            r.putShort(at, (short) (i == 0 ? 3 : 1));
            byte[] name = ("f" + i).getBytes(StandardCharsets.US_ASCII);
            for (int j = 0; j < name.length; ++j)
                r.put(at + 2 + j, name[j]);
            r.putInt(at + 68, values[i]);
        }
        return r;
    }

    static void runFromBufferAndStream(ReferenceQueue<Object> gone) throws Exception {
        VzCore host = new VzCore();
        host.fileRoot = movie.getParent();
        final int h = host.call(() -> host.nativeNew(HEAP));
        host.handle = h;
        byte[] bytes = Files.readAllBytes(movie);
        ByteBuffer content = ByteBuffer.allocateDirect(bytes.length);
        content.put(bytes);
        host.useColorArray = true;
        Check.eq("the movie opens from a direct buffer", 0, host.call(() -> host.nativeOpenFileFromBuffer(h, content)));
        Check.eq("a heap buffer is refused", 0, host.call(() -> host.nativeOpenFileFromBuffer(h, ByteBuffer.wrap(bytes))));
        host.start();
        Check.isTrue("frames run from the buffer", frame(host, 1) && frame(host, 3));
        host.stop();
        // An int-array canvas holds ARGB words; what is drawn reaches the array by the refresh.
        Check.eq("int-array canvas at the square", 0xFF204060, host.colors[70 * VzCore.WIDTH + 50]);
        Check.eq("int-array canvas on the stage", 0xFFFFFFFF, host.colors[5 * VzCore.WIDTH + 5]);
        host.useColorArray = false;

        // A relative name is read through the Java stream, which is closed and let go.
        // RGB565 pixels in a direct buffer, for the content opened next.
        String name = movie.getFileName().toString();
        host.pixelFormat = 1;
        host.canvas = ByteBuffer.allocateDirect(VzCore.WIDTH * VzCore.HEIGHT * 2).order(ByteOrder.LITTLE_ENDIAN);
        host.javaCalls.clear();
        Check.eq("the movie opens by a relative name", 0, host.call(() -> host.nativeOpenFile(h, name)));
        java.util.List<String> calls = new java.util.ArrayList<>(host.javaCalls);
        int read = 0;
        while (calls.size() > 3 && calls.get(2).startsWith("read ")) {
            read += Integer.parseInt(calls.get(2).substring(5));
            calls.remove(2);
        }
        Check.eq("the stream is opened, sized and closed", java.util.List.of("open " + name, "size", "close"), calls);
        Check.eq("the stream is read whole", bytes.length, read);
        host.events.clear();
        host.start();
        Check.isTrue("frames run from the stream", frame(host, 2));
        host.stop();
        Check.eq("canvas RGB565 at the square", (0x20 >> 3) << 11 | (0x40 >> 2) << 5 | (0x60 >> 3),
                host.canvas.getShort((70 * VzCore.WIDTH + 50) * 2) & 0xFFFF);
        Check.eq("canvas RGB565 on the stage", 0xFFFF, host.canvas.getShort((5 * VzCore.WIDTH + 5) * 2) & 0xFFFF);
        Check.isTrue("the closed stream is let go", collected(gone, host.streams.get(0)));

        // A stream whose close throws is let go all the same; a missing one fails the open.
        host.throwOnClose = true;
        host.javaCalls.clear();
        host.call(() -> host.nativeOpenFile(h, name));
        Check.isTrue("closing threw", host.javaCalls.contains("close"));
        Check.isTrue("a stream whose close threw is let go", collected(gone, host.streams.get(1)));
        host.throwOnClose = false;
        Check.isTrue("a missing relative file fails the open", host.call(() -> host.nativeOpenFile(h, "missing.swf")) < 0);

        // A Java exception of a callback reaches Java when the native returns, and the
        // instance goes on afterwards.
        Check.eq("the movie opens again", 0, host.call(() -> host.nativeOpenFileFromBuffer(h, content)));
        host.throwOnInterval = true;
        String thrown = "";
        try {
            host.call(() -> host.nativeProcess(h));
        } catch (java.util.concurrent.ExecutionException e) {
            thrown = String.valueOf(e.getCause());
        }
        Check.eq("the callback's exception reaches the caller", "java.lang.IllegalStateException: interval refused", thrown);
        host.events.clear();
        host.start();
        Check.isTrue("frames run after the exception", frame(host, 2));

        // The instance deleted by a callback from inside one of its own natives goes once that
        // native returns; its handle names nothing afterwards.
        host.deleteOnCommand = "key";
        host.stop();
        host.call(() -> { host.nativeDoUIEventKeyDown(h, 8); return null; });
        Check.eq("the deleting command arrived", "key=49", next(host));
        Check.eq("a deleted instance's handle names nothing", -2, host.call(() -> host.nativeProcess(h)));
        host.shutdown();
        content.clear(); // kept alive until the instance is gone
    }
}

