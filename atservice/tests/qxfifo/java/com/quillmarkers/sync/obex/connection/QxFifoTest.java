// libqxFIFO in a real JVM, with this program playing the AT service daemon on the far ends of
// the two FIFOs (mapped into a scratch directory by the device simulator): control words
// become control requests, the application's answers become the daemon's words, everything
// else passes unchanged.
package com.quillmarkers.sync.obex.connection;

import java.io.File;
import java.io.FileInputStream;
import java.io.FileOutputStream;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;
import zjx.test.Check;

public final class QxFifoTest {
    private static final int WAIT_MS = 10000;
    private static FileOutputStream toBridge;   // the daemon's end of "conup"
    private static FileInputStream fromBridge;  // the daemon's end of "condn"
    private static UsbConnection connection;

    private static byte[] bytes(int... values) {
        byte[] out = new byte[values.length];
        for (int i = 0; i < values.length; i++) {
            out[i] = (byte) values[i];
        }
        return out;
    }

    private static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.US_ASCII);
    }

    // Reads exactly n bytes of the answer FIFO within the time limit (null when they never come).
    private static byte[] readAnswer(int n) throws Exception {
        return Check.within(WAIT_MS, () -> {
            byte[] data = new byte[n];
            int done = 0;
            while (done < n) {
                int got = fromBridge.read(data, done, n - done);
                if (got < 0) {
                    return null;
                }
                done += got;
            }
            return data;
        });
    }

    private static String hex(byte[] data) {
        if (data == null) {
            return "<nothing>";
        }
        StringBuilder text = new StringBuilder();
        for (byte b : data) {
            text.append(String.format("%02x", b & 0xff));
        }
        return text.toString();
    }

    // What the application gets for bytes the daemon sends, as hex.
    private static String deliver(byte[] daemonBytes, int offset) throws IOException {
        toBridge.write(daemonBytes);
        toBridge.flush();
        byte[] array = new byte[4096];
        int n = connection.nativeReadData(array, offset, array.length - offset);
        return n < 0 ? "error " + n : hex(Arrays.copyOfRange(array, offset, offset + n));
    }

    // True once some thread of this process sits in read(2) on a descriptor of the FIFO.
    private static boolean someoneReads(File fifo) throws Exception {
        String target = fifo.getCanonicalPath();
        return Check.spinUntil(WAIT_MS, () -> readsNow(target));
    }

    private static boolean readsNow(String target) {
        File[] fds = new File("/proc/self/fd").listFiles();
        File[] tasks = new File("/proc/self/task").listFiles();
        for (File fd : fds == null ? new File[0] : fds) {
            String link;
            try {
                link = Files.readSymbolicLink(fd.toPath()).toString();
            } catch (IOException gone) {
                continue;
            }
            if (!link.equals(target)) {
                continue;
            }
            String prefix = "0 0x" + Integer.toHexString(Integer.parseInt(fd.getName())) + " ";
            for (File task : tasks == null ? new File[0] : tasks) {
                try {
                    if (Files.readString(new File(task, "syscall").toPath()).startsWith(prefix)) {
                        return true;
                    }
                } catch (IOException gone) {
                    // the thread ended meanwhile
                }
            }
        }
        return false;
    }

    private static final byte[] OBEX_START_REQUEST = bytes(0x9F, 0x00, 0x07, 0xBD, 0x01, 0xBE, 0x01);
    private static final byte[] OBEX_STOP_REQUEST = bytes(0x9F, 0x00, 0x07, 0xBD, 0x01, 0xBE, 0x02);
    private static final byte[] UMS_START_REQUEST = bytes(0x9F, 0x00, 0x07, 0xBD, 0x01, 0xBE, 0x03);
    private static final byte[] UMS_STOP_REQUEST = bytes(0x9F, 0x00, 0x07, 0xBD, 0x01, 0xBE, 0x04);

    public static void main(String[] args) throws Exception {
        File dir = new File(args[0]);
        dir.mkdirs();
        new File(dir, "conup").delete();
        new File(dir, "condn").delete();

        connection = new UsbConnection();
        if (System.getenv("QXFIFO_INSTALLED") != null) {
            // The acceptance run: the installed natives over the installed device simulator.
            Check.mapsInstalled("lib/libqxFIFO.so");
            Check.mapsInstalled("sim/libzjx_devsim.so");
        }
        Check.eq("initialize", 0, connection.nativeInitialize());
        Check.isTrue("command FIFO created", isFifo(new File(dir, "conup")));
        Check.isTrue("answer FIFO created", isFifo(new File(dir, "condn")));
        toBridge = new FileOutputStream(new File(dir, "conup"));
        fromBridge = new FileInputStream(new File(dir, "condn"));

        // Mass storage refused for an unmounted card: the request at the offset, then the word.
        Check.eq("ums-start at offset 3", hex(UMS_START_REQUEST), deliver(ascii("ums-start"), 3));
        Check.eq("write 1", 1, connection.nativeWriteData(bytes(0xA0, 0x00, 0x05, 0xBD, 0x03), 5));
        Check.eq("unmounted answer", "response-sdcard-unmounted", asText(readAnswer(25)));

        // The mass-storage verdict byte decides; an unknown verdict writes nothing and waits on.
        Check.eq("ums-start again", hex(UMS_START_REQUEST), deliver(ascii("ums-start"), 0));
        connection.nativeWriteData(bytes(0xA0, 0x00, 0x05, 0xBD, 0x09), 5);
        connection.nativeWriteData(bytes(0x41, 0x42), 2);
        Check.eq("nothing for an unknown verdict or another opcode", 0, fromBridge.available());
        connection.nativeWriteData(bytes(0xA0, 0x00, 0x05, 0xBD, 0x04), 5);
        Check.eq("bad card answer", "response-sdcard-bad", asText(readAnswer(19)));
        Check.eq("ums-stop", hex(UMS_STOP_REQUEST), deliver(ascii("ums-stop"), 0));
        connection.nativeWriteData(bytes(0xA0, 0x00, 0x05, 0xBD, 0x01), 5);
        Check.eq("ums accepted", "response", asText(readAnswer(8)));

        // A port failure while relaying passes unchanged; the next success answers "response".
        Check.eq("device-error in state 0", hex(ascii("device-error")), deliver(ascii("device-error"), 0));
        connection.nativeWriteData(bytes(0xA0, 0x00, 0x03), 3);
        Check.eq("answer after device-error", "response", asText(readAnswer(8)));

        // Object exchange: the word and the PC's own AT line both start a session; service
        // unavailable is an answer too.
        Check.eq("obex-start", hex(OBEX_START_REQUEST), deliver(ascii("obex-start"), 0));
        connection.nativeWriteData(bytes(0xD3, 0x00, 0x03), 3);
        Check.eq("service unavailable answers response", "response", asText(readAnswer(8)));
        Check.eq("AT line", hex(OBEX_START_REQUEST), deliver(ascii("at$zjapp=1\r"), 0));
        connection.nativeWriteData(bytes(0xA0, 0x00, 0x03), 3);
        Check.eq("AT line answered", "response", asText(readAnswer(8)));
        Check.eq("obex-stop", hex(OBEX_STOP_REQUEST), deliver(ascii("obex-stop"), 0));
        Check.eq("device-error during a session", hex(OBEX_STOP_REQUEST), deliver(ascii("device-error"), 0));
        connection.nativeWriteData(bytes(0xA0, 0x00, 0x03), 3);
        Check.eq("answer after failed session", "response", asText(readAnswer(8)));

        // Relaying: bytes pass unchanged both ways; short reads and partial words are not words.
        byte[] obexConnect = bytes(0x80, 0x00, 0x07, 0x10, 0x00, 0x20, 0x00);
        Check.eq("OBEX bytes to the application", hex(obexConnect), deliver(obexConnect, 0));
        connection.nativeWriteData(bytes(0xA0, 0x00, 0x07, 0x10, 0x00, 0x20, 0x00), 7);
        Check.eq("OBEX bytes to the daemon", "a0000710002000", hex(readAnswer(7)));
        Check.eq("one byte as it is", hex(ascii("o")), deliver(ascii("o"), 0));
        Check.eq("a cut word passes", hex(ascii("obex-star")), deliver(ascii("obex-star"), 0));
        Check.eq("a word later in the chunk passes", hex(ascii("xxobex-start")), deliver(ascii("xxobex-start"), 0));

        // A range outside the array is refused, and nothing is lost from the FIFO.
        Check.eq("bad range", -1, connection.nativeReadData(new byte[8], 6, 4));
        Check.eq("negative count", -1, connection.nativeReadData(new byte[8], 0, -1));

        Check.eq("disconnected", 1, connection.nativeDisconnected());
        Check.eq("obex-stop to the daemon", "obex-stop", asText(readAnswer(9)));

        // Finalize wakes a reader blocked on the command FIFO with one zero byte.
        final int[] result = {-2};
        final byte[] woken = new byte[16];
        Thread reader = new Thread(() -> result[0] = connection.nativeReadData(woken, 0, 16));
        reader.start();
        Check.isTrue("reader blocked in the FIFO", someoneReads(new File(dir, "conup")));
        Check.eq("finalize", 1, connection.nativeFinalize());
        reader.join(WAIT_MS);
        Check.isTrue("reader woken", !reader.isAlive());
        Check.eq("woken with one zero byte", 1, result[0]);
        Check.eq("the zero byte", (byte) 0, woken[0]);
        toBridge.close();
        fromBridge.close();
        Check.finish();
    }

    private static boolean isFifo(File file) throws IOException {
        int mode = (Integer) Files.getAttribute(file.toPath(), "unix:mode");
        return (mode & 0170000) == 0010000 && (mode & 0777) == 0666;
    }

    private static String asText(byte[] data) {
        return data == null ? "<nothing>" : new String(data, StandardCharsets.US_ASCII);
    }
}
