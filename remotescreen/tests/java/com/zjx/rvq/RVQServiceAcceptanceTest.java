package com.zjx.rvq;

import java.io.ByteArrayOutputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.util.Arrays;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import zjx.test.Check;

// Acceptance: the installed libzjrvqs-jni (out/lib) in a real JVM, driven as the phone's
// remote-screen service drives it, with the installed zjrvqd (out/bin) capturing a simulated
// framebuffer. A PC on the Bluetooth link (whose socket the service owns) connects and
// authenticates with a digest made by Java's own MD5, receives the screen, sends text, a touch
// and a hardware key (read back from the simulated key device as the kernel's input events), and
// moves a file both ways, the bytes on disk compared with what the PC sent.
public class RVQServiceAcceptanceTest {
    static RVQService service;
    static Path files;
    static int seen = 0;
    static byte[] held = new byte[0];

    static byte[] unhex(String text) {
        byte[] out = new byte[text.length() / 2];
        for (int i = 0; i < out.length; i++) {
            out[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }

    static String hex(byte[] bytes) {
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) out.append(String.format("%02x", b & 0xFF));
        return out.toString();
    }

    static void pcSends(byte[] packet) {
        service.DataReceivedNative(packet, packet.length);
    }

    // The next packet the phone wrote to the Bluetooth socket (type, 16-bit length, payload),
    // or null after five seconds. Writes may hold several packets or parts of one.
    static byte[] nextPacket() throws Exception {
        long end = System.currentTimeMillis() + 5000;
        for (;;) {
            if (held.length >= 3) {
                int length = ((held[1] & 0xFF) << 8) | (held[2] & 0xFF);
                if (length >= 3 && held.length >= length) {
                    byte[] packet = Arrays.copyOf(held, length);
                    held = Arrays.copyOfRange(held, length, held.length);
                    return packet;
                }
            }
            synchronized (service) {
                ByteArrayOutputStream more = new ByteArrayOutputStream();
                more.write(held);
                while (seen < service.calls.size()) {
                    String call = service.calls.get(seen++);
                    if (call.startsWith("write ")) more.write(unhex(call.substring(6)));
                }
                if (more.size() == held.length) {
                    if (System.currentTimeMillis() >= end) return null;
                    service.wait(50);
                }
                held = more.toByteArray();
            }
        }
    }

    // The next packet of the type, skipping the phone's notices (type 20) and syncs answered.
    static byte[] nextOfType(int type) throws Exception {
        for (int i = 0; i < 64; i++) {
            byte[] packet = nextPacket();
            if (packet == null) return null;
            if ((packet[0] & 0xFF) == type) return packet;
            if (packet[0] == 12) pcSends(new byte[] {13, 0, 3});
        }
        return null;
    }

    static byte[] salt() throws Exception {
        String header = new String(Files.readAllBytes(Paths.get(System.getenv("RVQ_AUTH_CONFIG"))),
                StandardCharsets.US_ASCII);
        Matcher m = Pattern.compile("RVQ_AUTH_SALT_DEFAULT\\[21\\] = \"([^\"]{20})\"").matcher(header);
        Check.isTrue("the salt setting is readable", m.find());
        return m.group(1).getBytes(StandardCharsets.US_ASCII);
    }

    // The last 16-byte event in the key device's file (after its 1116-byte device record) is an
    // EV_KEY of code with value, within five seconds.
    static boolean keyEvent(int code, int value) throws Exception {
        Path file = Paths.get(System.getenv("RVQ_UINPUT_FILE"));
        return Check.untilFileHolds(file, 5000, () -> {
            byte[] all = Files.readAllBytes(file);
            if (all.length < 1116 + 16) return false;
            java.nio.ByteBuffer last = java.nio.ByteBuffer.wrap(all).order(java.nio.ByteOrder.LITTLE_ENDIAN);
            last.position(all.length - 8);
            return last.getShort() == 1 && last.getShort() == code && last.getInt() == value;
        });
    }

    static Process startDaemon(Path dir, Path framebuffer) throws Exception {
        ProcessBuilder builder = new ProcessBuilder("setpriv", "--pdeathsig", "KILL",
                System.getenv("RVQ_ZJRVQD"));
        builder.environment().put("LD_PRELOAD", System.getenv("RVQ_DEVSIM_PRELOAD"));
        // The capture only: the USB port is a file that never has bytes.
        builder.environment().put("ZJX_DEVSIM",
                "/dev/graphics/fb0=fb:480x800x32:" + framebuffer + ";/dev/ttyGS1=file:/dev/null");
        builder.environment().put("ZJRVQ_SOCKET_DIR", dir.toString());
        builder.redirectOutput(ProcessBuilder.Redirect.DISCARD).redirectError(ProcessBuilder.Redirect.DISCARD);
        Process daemon = builder.start();
        Path socket = dir.resolve("ipc_capture");
        Check.isTrue("zjrvqd is up", Check.untilFileHolds(socket, 8000, () -> Files.exists(socket)));
        return daemon;
    }

    static byte[] putRequest(String path, int size) {
        byte[] packet = new byte[1024];
        packet[0] = 6;
        packet[1] = 0x04;
        for (int i = 0; i < path.length(); i++) packet[4 + 2 * i] = (byte) path.charAt(i);
        java.nio.ByteBuffer.wrap(packet, 1020, 4).putInt(size);
        return packet;
    }

    public static void main(String[] args) throws Exception {
        Check.isTrue("the natives come from the installed tree",
                System.getProperty("java.library.path").equals(System.getenv("ZJX_OUT_DIR") + "/lib"));
        Check.mapsInstalled("sim/libzjx_devsim.so");
        Path dir = Paths.get(System.getenv("ZJRVQ_SOCKET_DIR"));
        files = Paths.get(System.getenv("ZJRVQ_TRANSFER_DIR"));
        Files.createDirectories(dir);
        for (Path stale : new Path[] {files.resolve("photo.bin"), files, dir.resolve("ipc_capture")}) {
            Files.deleteIfExists(stale);
        }
        Files.write(Paths.get(System.getenv("RVQ_UINPUT_FILE")), new byte[0]);
        Path framebuffer = dir.resolve("fb.raw");
        byte[] screen = new byte[480 * 800 * 4];
        for (int i = 0; i < screen.length; i++) screen[i] = (byte) (i % 4 == 3 ? 0xFF : (i / 1920) ^ (i % 1920));
        Files.write(framebuffer, screen);
        Process daemon = startDaemon(dir, framebuffer);
        try {
            System.loadLibrary("zjrvqs-jni");
            service = new RVQService();
            Check.isTrue("the core starts", service.InitializeNative());
            session();
        } finally {
            daemon.destroyForcibly();
            daemon.waitFor();
        }
        usbRequestsAreAnswered(dir);
        service.TerminateNative();
        Check.finish();
    }

    // A PC on the USB link (pc_link.py plays the daemon's side of its sockets) that asks to
    // connect while connected hears the session end, and its disconnect after that is confirmed.
    static void usbRequestsAreAnswered(Path dir) throws Exception {
        Process pc = new ProcessBuilder("setpriv", "--pdeathsig", "KILL", "/usr/bin/python3",
                System.getenv("RVQ_PC_LINK"), dir.toString())
                             .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        java.io.PrintWriter to = new java.io.PrintWriter(pc.getOutputStream());
        java.io.BufferedReader from = new java.io.BufferedReader(new java.io.InputStreamReader(pc.getInputStream()));
        java.util.function.Function<String, String> ask = line -> {
            to.println(line);
            to.flush();
            try {
                String reply = from.readLine();
                return reply == null ? "gone" : reply;
            } catch (java.io.IOException e) {
                return "gone";
            }
        };
        // The next control answer (FF 00 04 x) from the phone, past its other packets.
        java.util.function.Supplier<String> control = () -> {
            for (int i = 0; i < 16; i++) {
                String datagram = ask.apply("next");
                if (datagram.startsWith("ff0004") || datagram.equals("timeout") || datagram.equals("gone")) {
                    return datagram;
                }
            }
            return "none";
        };
        try {
            Check.eq("the PC side is up", "ready", from.readLine());
            Check.eq("USB connection accepted", "ff000401", ask.apply("connect"));
            Check.isTrue("the service hears of the USB PC", service.waitForCount("connected true", 2));
            // The request's own read may already hold the answer, or another packet before it.
            String second = ask.apply("connect");
            if (!second.startsWith("ff0004")) {
                second = control.get();
            }
            Check.eq("a second connect request is answered: the session ended", "ff000400", second);
            Check.isTrue("the service hears the session end", service.waitForCount("connected false", 2));
            Check.eq("disconnect request sent", "sent", ask.apply("disconnect"));
            Check.eq("the disconnect after it is confirmed", "ff000400", control.get());
        } finally {
            to.close();
            pc.destroyForcibly();
            pc.waitFor();
        }
    }

    static void session() throws Exception {
        service.EnableServiceNative(0);
        Check.isTrue("Bluetooth listens", service.waitFor("listen true"));
        service.ConnectionNative(0, true);
        Check.isTrue("the service hears of the PC", service.waitFor("connected true"));

        byte[] field = new byte[32];
        byte[] password = service.password.getBytes(StandardCharsets.UTF_8);
        System.arraycopy(password, 0, field, 0, password.length);
        MessageDigest md5 = MessageDigest.getInstance("MD5");
        md5.update(salt());
        md5.update(field);
        byte[] auth = new byte[19];
        auth[0] = 24;
        auth[2] = 19;
        System.arraycopy(md5.digest(), 0, auth, 3, 16);
        pcSends(auth);
        byte[] answer = nextOfType(25);
        Check.eq("authenticated", "19000401", answer == null ? "none" : hex(answer));

        // The screen: its size is the 480 x 800 framebuffer halved, then a full frame in
        // chunks of at most 1024 bytes, the last one flagged.
        pcSends(new byte[] {3, 0, 5, 2, 0});
        byte[] size = nextOfType(14);
        Check.eq("screen size 240 x 400", "0e000700f00190", size == null ? "none" : hex(size));
        pcSends(new byte[] {5, 0, 3});
        byte[] chunk = nextOfType(15);
        Check.isTrue("a full frame begins", chunk != null);
        int chunks = 0;
        long frameBytes = 0;
        while (chunk != null && chunks < 1000) {
            chunks++;
            frameBytes += chunk.length - 4;
            Check.isTrue("chunk within 1024 bytes", chunk.length <= 1024);
            if ((chunk[3] & 0x80) != 0) break;
            chunk = nextOfType(15);
        }
        Check.isTrue("the full frame ends (" + chunks + " chunks, " + frameBytes + " bytes)",
                chunk != null && (chunk[3] & 0x80) != 0);
        pcSends(new byte[] {4, 0, 3}); // stop

        // Input: text, a touch, a hardware key (Home: PC code 130, Linux 102) pressed and released.
        pcSends(unhex("02000b0000000200680069"));
        Check.isTrue("text committed", service.waitFor("text hi"));
        pcSends(unhex("010008000078012c"));
        Check.isTrue("touch at (120, 300)", service.waitFor("touch 0 120 300"));
        pcSends(unhex("000006008200"));
        Check.isTrue("Home down on the key device", keyEvent(102, 1));
        pcSends(unhex("000006008201"));
        Check.isTrue("Home up on the key device", keyEvent(102, 0));

        // A file from the PC lands in the transfer folder with its exact bytes.
        byte[] content = new byte[2500];
        for (int i = 0; i < content.length; i++) content[i] = (byte) (i * 7 + i / 256);
        pcSends(putRequest("photo.bin", content.length));
        byte[] response = nextOfType(18);
        Check.eq("put accepted", "1200080100" + "0009c4", response == null ? "none" : hex(response));
        for (int at = 0; at < content.length; at += 1020) {
            int n = Math.min(1020, content.length - at);
            byte[] packet = new byte[n + 4];
            packet[0] = 8;
            packet[1] = (byte) ((n + 4) >> 8);
            packet[2] = (byte) (n + 4);
            packet[3] = (byte) (at + n == content.length ? 1 : 0);
            System.arraycopy(content, at, packet, 4, n);
            pcSends(packet);
        }
        Path landed = files.resolve("photo.bin");
        Check.isTrue("the service is asked to open it", service.waitForStart("invoke " + landed));
        Check.eq("bytes on disk", hex(MessageDigest.getInstance("MD5").digest(content)),
                hex(MessageDigest.getInstance("MD5").digest(Files.readAllBytes(landed))));

        // And back to the PC.
        ByteArrayOutputStream get = new ByteArrayOutputStream();
        get.write(new byte[] {7, 0, 0, 0});
        for (char c : landed.toString().toCharArray()) {
            get.write(c);
            get.write(0);
        }
        get.write(new byte[] {0, 0});
        byte[] request = get.toByteArray();
        request[2] = (byte) request.length;
        pcSends(request);
        response = nextOfType(18);
        Check.eq("get answered with the size", "1200080100" + "0009c4", response == null ? "none" : hex(response));
        ByteArrayOutputStream received = new ByteArrayOutputStream();
        while (received.size() < content.length) {
            byte[] data = nextOfType(19);
            if (data == null) break;
            received.write(data, 4, data.length - 4);
        }
        Check.isTrue("the PC gets the file's bytes", Arrays.equals(content, received.toByteArray()));

        service.ConnectionNative(0, false);
        Check.isTrue("the PC leaves", service.waitFor("connected false"));
        service.DisableServiceNative(0);
    }
}
