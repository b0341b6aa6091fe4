package com.zjx.rvq;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.InputStreamReader;
import java.io.PrintWriter;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.security.MessageDigest;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import zjx.test.Check;

// The JNI bridge in a real JVM: the library loads and registers its natives, the core starts
// and enables the USB link on the socket folder of the test, a PC (played by pc_link.py on the
// link's sockets) connects, authenticates, sends text, touches, a context probe and a swivel
// request that reach the service's methods, and reads the context notices the natives make.
public class RVQServiceTest {
    static Process pc;
    static PrintWriter toPc;
    static BufferedReader fromPc;
    static byte[] held = new byte[0];

    static String ask(String line) throws Exception {
        toPc.println(line);
        toPc.flush();
        String reply = fromPc.readLine();
        return reply == null ? "gone" : reply;
    }

    static String hex(byte[] bytes) {
        StringBuilder out = new StringBuilder();
        for (byte b : bytes) {
            out.append(String.format("%02x", b & 0xFF));
        }
        return out.toString();
    }

    static byte[] unhex(String text) {
        byte[] out = new byte[text.length() / 2];
        for (int i = 0; i < out.length; i++) {
            out[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        }
        return out;
    }

    // The next packet the phone sent (type, 16-bit length, payload) in hex, or "timeout".
    static String nextPacket() throws Exception {
        while (held.length < 3 || held.length < (((held[1] & 0xFF) << 8) | (held[2] & 0xFF))) {
            String datagram = ask("next");
            if (datagram.equals("timeout") || datagram.equals("gone")) {
                return datagram;
            }
            ByteArrayOutputStream joined = new ByteArrayOutputStream();
            joined.write(held);
            joined.write(unhex(datagram));
            held = joined.toByteArray();
        }
        int length = ((held[1] & 0xFF) << 8) | (held[2] & 0xFF);
        byte[] packet = java.util.Arrays.copyOf(held, length);
        held = java.util.Arrays.copyOfRange(held, length, held.length);
        return hex(packet);
    }

    // The next context notice's record in hex, skipping other packets.
    static String nextNotice() throws Exception {
        for (int i = 0; i < 16; i++) {
            String packet = nextPacket();
            if (packet.equals("timeout") || packet.equals("gone")) {
                return packet;
            }
            if (packet.startsWith("14")) {
                return packet.substring(8);
            }
        }
        return "none";
    }

    // A context record: action, id 0, type, data length and data, in hex.
    // The virtual key device's file: the 1116-byte device record, then 16-byte input events
    // in the phone's layout (time, type, code, value). True when the last one written is an
    // EV_KEY of code with value, within five seconds.
    static boolean waitForKeyEvent(int code, int value) throws Exception {
        java.nio.file.Path file = Paths.get(System.getenv("RVQ_UINPUT_FILE"));
        return Check.untilFileHolds(file, 5000, () -> {
            byte[] all = Files.readAllBytes(file);
            if (all.length < 1116 + 16) {
                return false;
            }
            java.nio.ByteBuffer last = java.nio.ByteBuffer.wrap(all, all.length - 16, 16)
                                               .order(java.nio.ByteOrder.LITTLE_ENDIAN);
            last.position(all.length - 8);
            return last.getShort() == 1 && last.getShort() == code && last.getInt() == value;
        });
    }

    static String record(int action, int type, String data) {
        return String.format("%02x%08x%08x%04x", action, 0, type, data.length() / 2) + data;
    }

    static byte[] salt() throws Exception {
        String header = new String(Files.readAllBytes(Paths.get(System.getenv("RVQ_AUTH_CONFIG"))),
                StandardCharsets.US_ASCII);
        Matcher m = Pattern.compile("RVQ_AUTH_SALT_DEFAULT\\[21\\] = \"([^\"]{20})\"").matcher(header);
        zjx.test.Check.isTrue("the salt setting is readable", m.find());
        return m.group(1).getBytes(StandardCharsets.US_ASCII);
    }

    public static void main(String[] args) throws Exception {
        String dir = System.getenv("ZJRVQ_SOCKET_DIR");
        Files.createDirectories(Paths.get(dir));
        Files.write(Paths.get(System.getenv("RVQ_UINPUT_FILE")), new byte[0]); // a fresh device
        System.loadLibrary("zjrvqs-jni");
        RVQService service = new RVQService();
        // Bluetooth bytes before the core has started have nowhere to go: they are dropped.
        service.DataReceivedNative(new byte[] {12, 0, 3}, 3);
        zjx.test.Check.isTrue("the core starts", service.InitializeNative());
        zjx.test.Check.isTrue("a second start is refused", !service.InitializeNative());
        zjx.test.Check.eq("model", "ZJ-K418", service.GetModelNative());
        zjx.test.Check.isTrue("the start asked the service for its model", service.waitFor("model info"));
        // The start enables the USB link itself: the PC's connection below is accepted.
        zjx.test.Check.isTrue("the USB link listens on its control socket",
                Files.exists(Paths.get(dir, "ipc_usbctrl")));
        // Without a PC the notices are dropped; an unknown link type does nothing; Bluetooth
        // bytes before a connection are dropped when it comes.
        service.SendPathContextNative("/nowhere");
        service.ConnectionNative(2, true);
        service.DataReceivedNative(new byte[] {1, 2, 3}, 3);

        try {
            pc = new ProcessBuilder("python3", System.getenv("RVQ_PC_LINK"), dir)
                         .redirectError(ProcessBuilder.Redirect.INHERIT).start();
        } catch (java.io.IOException e) {
            zjx.test.Check.isTrue("python3 runs the PC side (Debian package python3)", false);
            zjx.test.Check.finish();
            return;
        }
        toPc = new PrintWriter(pc.getOutputStream());
        fromPc = new BufferedReader(new InputStreamReader(pc.getInputStream()));
        zjx.test.Check.eq("the PC side is up", "ready", fromPc.readLine());
        zjx.test.Check.eq("connection accepted", "ff000401", ask("connect"));
        zjx.test.Check.isTrue("the service hears of the PC", service.waitFor("connected true"));
        // The connect's notices: editing from the core, link up from the service glue.
        String first = nextNotice();
        String second = nextNotice();
        String editing = record(1, 5, "");
        String linkUp = record(0, 12, "");
        zjx.test.Check.isTrue("editing and link-up notices: " + first + " " + second,
                (first.equals(editing) && second.equals(linkUp))
                        || (first.equals(linkUp) && second.equals(editing)));

        byte[] field = new byte[32];
        byte[] password = service.password.getBytes(StandardCharsets.UTF_8);
        System.arraycopy(password, 0, field, 0, password.length);
        MessageDigest md5 = MessageDigest.getInstance("MD5");
        md5.update(salt());
        md5.update(field);
        ask("send 180013" + hex(md5.digest()));
        zjx.test.Check.eq("authenticated", "19000401", nextPacket());

        ask("send 02000b0000000200680069"); // text "hi", mode 0
        zjx.test.Check.isTrue("text committed", service.waitFor("text hi"));
        ask("send 02000900000001000a"); // a lone line feed
        zjx.test.Check.isTrue("line feed presses Enter", service.waitFor("key true 66 28"));
        zjx.test.Check.isTrue("and releases it", service.calls.contains("key false 66 28"));
        ask("send 02000700030000"); // mode 3
        zjx.test.Check.isTrue("mode 3 deletes", service.waitFor("key true 67 14"));
        ask("send 010008000078012c"); // touch action 0 at (120, 300)
        zjx.test.Check.isTrue("touch injected", service.waitFor("touch 0 120 300"));
        ask("send 0a000700140028"); // context probe at (20, 40)
        zjx.test.Check.isTrue("context requested", service.waitFor("context 20 40"));
        // A hardware key held from the PC (Home: 130, Linux 102) is released by a swivel change.
        ask("send 000006008200");
        zjx.test.Check.isTrue("key down on the virtual device", waitForKeyEvent(102, 1));
        service.SetSwivelNative(1);
        zjx.test.Check.isTrue("the swivel change releases it", waitForKeyEvent(102, 0));
        ask("send 0b000400");
        zjx.test.Check.isTrue("swivel status 1 asks for orientation false",
                service.waitFor("orientation false"));

        service.SendPathContextNative("/a");
        zjx.test.Check.eq("path notice", record(0, 3, "0002002f0061"), nextNotice());
        service.SendOTAContextNative(5, "", "Bo");
        zjx.test.Check.eq(
                "incoming-message notice", record(0, 4, "05" + "0000" + "00020042006f"), nextNotice());
        service.SendAlarmContextNative(3, "Tue Jan 18 10:30:05 GMT+09:00 2011");
        zjx.test.Check.eq("alarm notice", record(0, 6, "0307db01120a1e05"), nextNotice());
        // A path too long for the record is dropped whole: the next notice is the editing one.
        service.SendPathContextNative("/".repeat(32767)); // 65536 data bytes
        service.SendEditableContextNative(false);
        zjx.test.Check.eq("editing notice", record(1, 5, "00"), nextNotice());
        service.SendErrorContextNative(7);
        zjx.test.Check.eq("error notice", record(0, 8, "07"), nextNotice());
        service.ProtectContentNative(true);
        zjx.test.Check.eq("protected content", record(1, 9, ""), nextNotice());
        service.ScreenOnOffNative(false);
        zjx.test.Check.eq("screen off", record(2, 10, ""), nextNotice());

        ask("disconnect");
        zjx.test.Check.isTrue("the service hears the PC leave", service.waitFor("connected false"));
        toPc.close();
        pc.waitFor();

        // The PC over Bluetooth: the service listens, hands over the connection and the bytes
        // it reads, and writes what the core sends.
        service.EnableServiceNative(0);
        zjx.test.Check.isTrue("Bluetooth listens", service.waitFor("listen true"));
        service.ConnectionNative(0, true);
        zjx.test.Check.isTrue("a Bluetooth PC connects", service.waitForCount("connected true", 2));
        zjx.test.Check.isTrue("editing notice over Bluetooth",
                service.waitFor("write 14000f01" + record(1, 5, "")));
        service.DataReceivedNative(new byte[] {12, 0, 3, 99}, 3); // sync; the count is honoured
        // The answer may share a write with the service's link-up notice.
        zjx.test.Check.isTrue("sync answered over Bluetooth", service.waitForStart("write 0d0003"));
        service.ConnectionNative(1, false); // USB unplugged while not connected: nothing
        service.ConnectionNative(0, false);
        zjx.test.Check.isTrue("the Bluetooth PC leaves", service.waitForCount("connected false", 2));
        service.DisableServiceNative(0);
        zjx.test.Check.isTrue("Bluetooth stops listening", service.waitFor("listen false"));

        service.EnableServiceNative(1);
        service.DisableServiceNative(1);
        service.TerminateNative();
        zjx.test.Check.isTrue("the core starts again after a stop", service.InitializeNative());
        service.TerminateNative();
        zjx.test.Check.finish();
    }
}
