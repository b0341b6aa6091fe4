// The host class the library registers its natives on, as a test host: every native runs on
// the instance's own thread (a single-thread scheduler, like the application's handler), the
// runtime's timer requests schedule the next process step on it, and every callback is
// recorded as an event the test waits for.
package com.ferrowright.vzui;

import android.content.Context;
import android.graphics.Bitmap;
import android.graphics.Paint;
import android.graphics.Rect;
import com.ferrowright.vzui.datainterface.VzBitmapInfo;
import com.ferrowright.vzui.ime.VzInputTextInfo;
import com.ferrowright.vzui.network.SocketRunnable;
import com.ferrowright.vzui.sound.AudioDecoder;
import com.ferrowright.vzui.user.EngineMemoryInfo;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.Buffer;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.ScheduledExecutorService;
import java.util.concurrent.TimeUnit;

public class VzCore {
    // ---- natives ----
    public native int nativeNew(int maxHeap);
    public native void nativeDelete(int core);
    public native int nativeSetBackgroundAlpha(int core, short alpha);
    public native int nativeOpenFile(int core, String path);
    public native int nativeOpenFileFromBuffer(int core, ByteBuffer buffer);
    public native int nativeProcess(int core);
    public native int nativePause(int core);
    public native int nativeResume(int core);
    public native int nativeResetCanvas(int core);
    public static native void nativeInitIDs();
    public native void nativeDoUIEventKeyUp(int core, int key);
    public native void nativeDoUIEventKeyDown(int core, int key);
    public native void nativeDoUIEventMousePress(int core, int x, int y);
    public native void nativeDoUIEventMouseMove(int core, int x, int y);
    public native void nativeDoUIEventMouseRelease(int core, int x, int y);
    public native void nativeDoUIEventMousePressMulti(int core, int id, int x, int y);
    public native void nativeDoUIEventMouseMoveMulti(int core, int id, int x, int y);
    public native void nativeDoUIEventMouseReleaseMulti(int core, int id, int x, int y);
    public native boolean nativeSendMessageToFlash(int core, String name, String[] args);
    public native VzBitmapInfo nativeGetBufferForBitmap(int core, short width, short height, short pixelSize);
    public native void nativeNotifySocketConnection(int core, SocketRunnable socket);
    public native void nativeNotifySocketRead(int core, SocketRunnable socket, ByteBuffer data, int length, int last);
    public native void nativeNotifySocketFinish(int core, SocketRunnable socket);
    public native EngineMemoryInfo nativeGetMemoryInfo(int core);
    public native int nativeDoApplyInputTextValue(int core, String text);
    public native int nativeDoReplaceInputTextValue(int core, int start, int end, String text);
    public native int nativeDoApplyInputTextSelection(int core, int start, int end);
    public native int nativeDoSetInputTextCursorType(int core, int type);
    public native int nativeDoEndInputText(int core);
    public native boolean nativeSendMessageToFlash(int core, String name, ByteBuffer buffer);
    public native int nativeSetCanvasMode(int core, int mode);
    public native void nativeByteBufferToIntArray(int core, ByteBuffer buffer, int[] array);
    public native int nativeSetBackgroundColor(int core, int colour);
    public native int nativeGetBackgroundColor(int core);

    // ---- the test host ----
    public final BlockingQueue<String> events = new LinkedBlockingQueue<>();
    public final List<Integer> intervals = Collections.synchronizedList(new ArrayList<>());
    public final List<String> javaCalls = Collections.synchronizedList(new ArrayList<>());
    public Path fileRoot;
    public boolean throwOnClose;
    public String commandAnswer = "answer";
    public int handle;
    private final ScheduledExecutorService thread = Executors.newSingleThreadScheduledExecutor();
    private volatile boolean running;

    // Runs a step on the instance's thread and returns its result.
    public <T> T call(Callable<T> step) throws Exception {
        return thread.submit(step).get(10, TimeUnit.SECONDS);
    }

    // Starts processing on the runtime's own timer requests.
    public void start() throws Exception {
        running = true;
        thread.execute(this::step);
    }

    public void stop() throws Exception {
        call(() -> running = false);
    }

    private void step() {
        if (running)
            nativeProcess(handle);
    }

    public void shutdown() throws Exception {
        thread.shutdown();
        thread.awaitTermination(10, TimeUnit.SECONDS);
    }

    // ---- callbacks the runtime makes ----
    // The canvas: a software canvas (mode 1) of 32-bit RGBA pixels (format 2) or RGB565 (1) in
    // a direct buffer, or an int array of ARGB words when useColorArray is set.
    public static final int WIDTH = 240, HEIGHT = 320;
    public volatile int mode = 1;
    public volatile int pixelFormat = 2;
    public volatile boolean useColorArray;
    public volatile ByteBuffer canvas = ByteBuffer.allocateDirect(WIDTH * HEIGHT * 4);
    public final int[] colors = new int[WIDTH * HEIGHT];
    public final List<Rect> refreshes = Collections.synchronizedList(new ArrayList<>());

    public int getWidth() { return WIDTH; }
    public int getHeight() { return HEIGHT; }
    public int getCanvasPixelFormat() { return pixelFormat; }
    public Buffer getBuffer() { return canvas; }
    public volatile Bitmap bitmap; // the canvas above platform level 7
    public volatile int androidVersion = 7;

    public Bitmap getBitmap() { return bitmap; }
    public void refreshCanvas(Rect rect) { refreshes.add(rect); canvasCalls.add("refresh"); }
    // Canvas locks, unlocks and refreshes in the order the runtime made them.
    public final List<String> canvasCalls = Collections.synchronizedList(new ArrayList<>());
    public int getMode() { return mode; }
    public int getAndroidVersion() { return androidVersion; }
    public boolean lockCanvas() { canvasCalls.add("lock"); return true; }
    public void unlockCanvas() { canvasCalls.add("unlock"); }
    public boolean getUsedColorArray() { return useColorArray; }
    public int[] getColorArray() { return colors; }
    public long getCurrentTimeMillis() { return System.currentTimeMillis(); }

    // A timer request that throws once; an FSCommand that deletes the instance from inside the
    // native that runs it.
    public volatile boolean throwOnInterval;
    public volatile String deleteOnCommand;

    public void setProcessInterval(int ms) {
        if (throwOnInterval) {
            throwOnInterval = false;
            throw new IllegalStateException("interval refused");
        }
        intervals.add(ms);
        if (running)
            thread.schedule(this::step, ms, TimeUnit.MILLISECONDS);
    }

    public void sendMessage(String command, String argument) {
        if (command.equals(deleteOnCommand)) {
            deleteOnCommand = null;
            nativeDelete(handle);
        }
        events.add(command + "=" + argument);
    }

    public String sendMessageGetResult(String command, String argument) {
        events.add("get:" + command + "=" + argument);
        return commandAnswer;
    }

    // No EGL here: the surface cannot be brought up.
    public boolean eglInitialize() { audio.add("egl initialize"); return false; }
    public boolean eglSwap() { audio.add("egl swap"); return false; }
    public boolean eglTerminate() { audio.add("egl terminate"); return false; }
    public boolean resetSurface() { audio.add("egl reset"); return false; }
    public boolean lockSurface() { return false; }
    public void unlockSurface() {}
    public Paint createFont(String name, short size, boolean bold, boolean italic) { return null; }
    public void deleteFont(Paint font) {}
    public int getFontAscent(Paint font) { return 0; }
    public int getFontDescent(Paint font) { return 0; }
    public int getTextWidth(Paint font, String text) { return 0; }
    public void drawText(Paint font, String text, int a, int b, int c, int d, int e, int f, int g,
            int h, int i, int j) {}
    public void drawTextForOpenGL(ByteBuffer buffer, int w, int h, int s, Paint font, String text,
            int a, int b, int c, int d, int e, int f, int g, int i, int j, int k) {}
    // Sockets run on threads of their own; a refused connect throws.
    public final List<String> sockets = Collections.synchronizedList(new ArrayList<>());

    public SocketRunnable socketConnect(String host, int port) {
        sockets.add("connect " + host + ":" + port);
        if (port <= 0)
            throw new IllegalArgumentException("no port");
        SocketRunnable s = new SocketRunnable(this, host, port);
        new Thread(s, "socket " + port).start();
        return s;
    }

    public void socketDisconnect(SocketRunnable socket) {
        sockets.add("disconnect");
        socket.close();
    }

    public void socketWrite(SocketRunnable socket, ByteBuffer data) throws IOException {
        sockets.add("write " + data.remaining());
        socket.write(data);
    }

    // Runs a step on the instance's thread later (a socket's events).
    public void post(Runnable step) {
        thread.execute(step);
    }
    public AudioDecoder createAudioDecoder(int a, int b, int c, boolean d) {
        audio.add("decoder");
        return null;
    }
    public void destroyAudioDecoder(AudioDecoder decoder) {}
    public void setResource(AudioDecoder decoder, ByteBuffer data) {}
    public ByteBuffer decodeToPCMSamples(AudioDecoder decoder, boolean first, int length) { return null; }
    // The audio device: what was opened and a copy of every buffer played.
    public final List<String> audio = Collections.synchronizedList(new ArrayList<>());
    public final BlockingQueue<byte[]> played = new LinkedBlockingQueue<>();

    public boolean openDevice(int rate, int bytesPerSample, boolean stereo) {
        audio.add("open " + rate + " " + bytesPerSample + " " + stereo);
        return true;
    }

    public boolean closeDevice() {
        audio.add("close");
        return true;
    }

    public boolean playPCMSamples(ByteBuffer samples) {
        byte[] copy = new byte[samples.remaining()];
        samples.get(copy);
        played.add(copy);
        return true;
    }

    // The host code page is ISO-8859-1 here.
    public ByteBuffer encodeToUTF16(String charset, ByteBuffer text) {
        byte[] bytes = new byte[text.remaining()];
        text.get(bytes);
        return direct(new String(bytes, StandardCharsets.ISO_8859_1).getBytes(StandardCharsets.UTF_16LE));
    }

    public ByteBuffer encodeFromUTF16(String charset, ByteBuffer units) {
        byte[] bytes = new byte[units.remaining()];
        units.get(bytes);
        return direct(new String(bytes, StandardCharsets.UTF_16LE).getBytes(StandardCharsets.ISO_8859_1));
    }

    private static ByteBuffer direct(byte[] bytes) {
        ByteBuffer b = ByteBuffer.allocateDirect(bytes.length).order(ByteOrder.LITTLE_ENDIAN);
        b.put(bytes).flip();
        return b;
    }

    // Streams opened for the runtime, so a test can see them go.
    public final List<java.lang.ref.WeakReference<InputStream>> streams =
            Collections.synchronizedList(new ArrayList<>());

    public InputStream openFileHAL(String name) throws IOException {
        javaCalls.add("open " + name);
        Path p = fileRoot == null ? null : fileRoot.resolve(name);
        if (p == null || !Files.isRegularFile(p))
            throw new IOException("no file " + name);
        InputStream in = new SizedStream(p);
        streams.add(new java.lang.ref.WeakReference<>(in));
        return in;
    }

    public int getFileSize(InputStream stream) {
        javaCalls.add("size");
        return ((SizedStream) stream).size;
    }

    public void readFile(InputStream stream, ByteBuffer buffer) throws IOException {
        javaCalls.add("read " + buffer.remaining());
        byte[] bytes = new byte[buffer.remaining()];
        int n = stream.readNBytes(bytes, 0, bytes.length);
        buffer.put(bytes, 0, n);
    }

    public void closeFile(InputStream stream) throws IOException {
        javaCalls.add("close");
        stream.close();
        if (throwOnClose)
            throw new IOException("close fails");
    }

    // The input method: the last field it was given, and its calls in order.
    public volatile VzInputTextInfo ime;
    public final BlockingQueue<String> imeCalls = new LinkedBlockingQueue<>();

    public void showIME(VzInputTextInfo info) {
        ime = info;
        imeCalls.add("show " + info.m_sInitText);
    }

    public void hideIME() { imeCalls.add("hide"); }
    public void setSelection(int start, int end) { imeCalls.add("selection " + start + "," + end); }
    // The bridges: each call is recorded; the answers are fixed record sets.
    public final List<String> bridgeCalls = Collections.synchronizedList(new ArrayList<>());

    // Makes the kind-5 field's script string (the library's exported getBufferForString).
    public static volatile java.util.function.IntSupplier nick;

    public Buffer handleDataRequest(int core, String a, String b, String c, int i1, int i2) {
        bridgeCalls.add("data " + (core == handle) + " " + a + b + c + " " + i1 + " " + i2);
        // Three fields: a string, an integer and a script string the runtime made (kind 5).
        ByteBuffer r = ByteBuffer.allocateDirect(4 + 584 + 72 + 72).order(ByteOrder.LITTLE_ENDIAN);
        r.putShort(0, (short) 1).putShort(2, (short) 3);
        stringField(r, 4, "city", "Oslo");
        intField(r, 4 + 584, "pop", 700);
        r.putShort(4 + 584 + 72, (short) 5).putInt(4 + 584 + 72 + 68, nick != null ? nick.getAsInt() : 0);
        name(r, 4 + 584 + 72, "nick");
        return r;
    }

    public Buffer handleExternalInterface(String name, Object[] args) {
        bridgeCalls.add("call " + name + " " + java.util.Arrays.toString(args));
        ByteBuffer r = record(2, 2);
        intField(r, 4, "n", 5);
        stringField(r, 4 + 72, "s", "five");
        r.putShort(4 + 72 + 584, (short) 4).putFloat(4 + 72 + 584 + 68, 1.5f);
        intField(r, 4 + 72 + 584 + 72, "m", 7);
        return r;
    }

    private static ByteBuffer record(int rows, int fields) {
        ByteBuffer r = ByteBuffer.allocateDirect(4 + rows * (72 + 584)).order(ByteOrder.LITTLE_ENDIAN);
        r.putShort(0, (short) rows).putShort(2, (short) fields);
        return r;
    }

    private static void name(ByteBuffer r, int at, String name) {
        byte[] b = name.getBytes(StandardCharsets.UTF_8);
        for (int i = 0; i < b.length; ++i)
            r.put(at + 2 + i, b[i]);
    }

    private static void intField(ByteBuffer r, int at, String n, int value) {
        r.putShort(at, (short) 1).putInt(at + 68, value);
        name(r, at, n);
    }

    private static void stringField(ByteBuffer r, int at, String n, String text) {
        r.putShort(at, (short) 2);
        name(r, at, n);
        byte[] b = text.getBytes(StandardCharsets.UTF_8);
        for (int i = 0; i < b.length; ++i)
            r.put(at + 66 + i, b[i]);
    }
    public Context getContext() { return null; }

    // The policy for the guarded phone services: what was asked, and the members allowed.
    public final java.util.List<String> policyAsked = new java.util.ArrayList<>();
    public volatile java.util.Set<String> allowed = java.util.Set.of();

    public boolean allowService(String service, String member, String first) {
        policyAsked.add(service + "." + member + " " + first);
        return allowed.contains(member) || (first != null && first.startsWith("/sdcard/movie/"));
    }
    public VzCore getReference() { return this; }

    static final class SizedStream extends FileInputStream {
        final int size;

        SizedStream(Path p) throws IOException {
            super(p.toFile());
            size = (int) Files.size(p);
        }
    }
}
