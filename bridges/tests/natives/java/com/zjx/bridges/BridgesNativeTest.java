// Drives the bridges service natives in a real JVM. The Grelk flag partition is a scratch image
// file that the device simulator preload puts behind the partition's path; the test refuses to
// run unless that redirection is in place, so it never reaches a real device.
package com.zjx.bridges;

import java.io.IOException;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;
import zjx.test.Check;

public final class BridgesNativeTest {
    private static final String DEVICE = "/dev/block/mmcblk0p3";
    private static final int FLAG_OFFSET = 20480;
    private static final int IMAGE_SIZE = 32768;

    private static Path image;
    private static byte[] original;

    public static void main(String[] args) throws Exception {
        image = Paths.get(requireEnv("BRIDGES_GRELK_IMAGE"));
        requireSimulatedDevice();
        writeImage();

        BridgesService service = new BridgesService();
        grelkFlagRoundTrip(service);
        grelkFlagReadsOtherBytesAsZero(service);
        grelkFlagMalformedCommands(service);
        grelkFlagWithoutUsablePartition(service);
        grelkFlagConcurrentWriters(service);
        readDir(service);
        otherCommands(service);
        Check.finish();
    }

    private static String requireEnv(String name) {
        String value = System.getenv(name);
        if (value == null || value.isEmpty()) {
            throw new IllegalStateException(name + " is not set");
        }
        return value;
    }

    // Every open of the partition must land on the image: the preload is loaded and told so.
    private static void requireSimulatedDevice() {
        String preload = System.getenv("LD_PRELOAD");
        String devsim = System.getenv("ZJX_DEVSIM");
        if (preload == null || !preload.contains("zjx_devsim")
                || devsim == null || !devsim.contains(DEVICE + "=file:" + image)) {
            System.out.println("FAILED: the flag partition is not redirected to " + image
                    + " (LD_PRELOAD=" + preload + ", ZJX_DEVSIM=" + devsim + ")");
            System.exit(1);
        }
    }

    private static void writeImage() throws IOException {
        original = new byte[IMAGE_SIZE];
        for (int i = 0; i < original.length; i++) {
            original[i] = (byte) (i * 7 + 3);
        }
        original[FLAG_OFFSET] = '0';
        Files.write(image, original);
    }

    private static byte flagByte() throws IOException {
        try (RandomAccessFile file = new RandomAccessFile(image.toFile(), "r")) {
            file.seek(FLAG_OFFSET);
            return file.readByte();
        }
    }

    private static void putFlagByte(byte value) throws IOException {
        try (RandomAccessFile file = new RandomAccessFile(image.toFile(), "rw")) {
            file.seek(FLAG_OFFSET);
            file.writeByte(value);
        }
    }

    // Only the flag byte may ever change.
    private static void checkRestOfImage(String what) throws IOException {
        byte[] now = Files.readAllBytes(image);
        Check.eq(what + ": image size", IMAGE_SIZE, now.length);
        if (now.length == IMAGE_SIZE) {
            now[FLAG_OFFSET] = original[FLAG_OFFSET];
            Check.isTrue(what + ": bytes besides the flag unchanged", Arrays.equals(original, now));
        }
    }

    private static void grelkFlagRoundTrip(BridgesService s) throws IOException {
        Check.eq("setGrelkFlag 1", "ok", s.sendNativeCommandInternal("setGrelkFlag 1"));
        Check.eq("flag byte on the image after set 1", (byte) '1', flagByte());
        Check.eq("getGrelkFlag after set 1", "1", s.sendNativeCommandInternal("getGrelkFlag"));

        Check.eq("setGrelkFlag 2", "error", s.sendNativeCommandInternal("setGrelkFlag 2"));
        Check.eq("flag byte left by set 2", (byte) '1', flagByte());
        Check.eq("getGrelkFlag after set 2", "1", s.sendNativeCommandInternal("getGrelkFlag"));

        Check.eq("setGrelkFlag 0", "ok", s.sendNativeCommandInternal("setGrelkFlag 0"));
        Check.eq("flag byte on the image after set 0", (byte) '0', flagByte());
        Check.eq("getGrelkFlag after set 0", "0", s.sendNativeCommandInternal("getGrelkFlag"));
        checkRestOfImage("round trip");
    }

    private static void grelkFlagReadsOtherBytesAsZero(BridgesService s) throws IOException {
        byte[] others = {'x', 0, (byte) 0xB1, (byte) 0xFF, '2', ' '};
        for (byte b : others) {
            putFlagByte(b);
            Check.eq("getGrelkFlag with byte " + (b & 0xFF), "0",
                    s.sendNativeCommandInternal("getGrelkFlag"));
        }
        putFlagByte((byte) '1');
        Check.eq("getGrelkFlag with byte '1' written behind its back", "1",
                s.sendNativeCommandInternal("getGrelkFlag"));
    }

    private static void grelkFlagMalformedCommands(BridgesService s) throws IOException {
        String[] commands = {"getGrelkFlag ", "getGrelkFlag1", " getGrelkFlag", "getGrelk",
                             "setGrelkFlag", "setGrelkFlag ", "setGrelkFlag 9", "setGrelkFlag a"};
        for (String command : commands) {
            Check.eq("reply to \"" + command + "\"", "error", s.sendNativeCommandInternal(command));
        }
        Check.eq("flag byte after malformed commands", (byte) '1', flagByte());
        checkRestOfImage("malformed commands");
    }

    private static void grelkFlagWithoutUsablePartition(BridgesService s) throws IOException {
        // Too short to hold the flag: reading finds no byte there.
        Files.write(image, new byte[100]);
        Check.eq("getGrelkFlag on a short partition", "error",
                s.sendNativeCommandInternal("getGrelkFlag"));

        // No partition at all: both directions fail and nothing gets created.
        Files.delete(image);
        Check.eq("getGrelkFlag without partition", "error",
                s.sendNativeCommandInternal("getGrelkFlag"));
        Check.eq("setGrelkFlag 1 without partition", "error",
                s.sendNativeCommandInternal("setGrelkFlag 1"));
        Check.isTrue("no partition created", !Files.exists(image));
        writeImage();
    }

    // Writers on several binder threads: every write succeeds and the byte is one of theirs.
    private static void grelkFlagConcurrentWriters(BridgesService s) throws Exception {
        List<Thread> threads = new ArrayList<>();
        List<String> failures = java.util.Collections.synchronizedList(new ArrayList<>());
        for (int t = 0; t < 4; t++) {
            String command = "setGrelkFlag " + (t % 2);
            Thread thread = new Thread(() -> {
                for (int i = 0; i < 10; i++) {
                    String reply = s.sendNativeCommandInternal(command);
                    if (!"ok".equals(reply)) {
                        failures.add(command + " -> " + reply);
                    }
                }
            });
            threads.add(thread);
            thread.start();
        }
        for (Thread thread : threads) {
            thread.join();
        }
        Check.eq("concurrent writers' failures", List.of(), failures);
        byte flag = flagByte();
        Check.isTrue("flag after concurrent writers is 0 or 1", flag == '0' || flag == '1');
        checkRestOfImage("concurrent writers");
    }

    private static void readDir(BridgesService s) throws IOException {
        Path dir = Files.createTempDirectory("bridges-readdir");
        try {
            Files.createFile(dir.resolve("first"));
            Files.createDirectory(dir.resolve("second"));
            Check.eq("readDir on an existing directory", "ok",
                    s.sendNativeCommandInternal("readDir " + dir));
            Check.eq("readDir on a missing directory", "error",
                    s.sendNativeCommandInternal("readDir " + dir.resolve("missing")));
            Check.eq("readDir on a file", "error",
                    s.sendNativeCommandInternal("readDir " + dir.resolve("first")));
            Check.eq("readDir without a path", "error", s.sendNativeCommandInternal("readDir"));
            Check.eq("readDir with an empty path", "error", s.sendNativeCommandInternal("readDir "));
        } finally {
            try (Stream<Path> paths = Files.walk(dir)) {
                paths.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
    }

    private static void otherCommands(BridgesService s) {
        Check.throwsA("null command", IllegalArgumentException.class,
                () -> s.sendNativeCommandInternal(null));
        for (String command : new String[] {"", "hello", "getgrelkflag", "GETGRELKFLAG", "readdir /"}) {
            Check.eq("reply to \"" + command + "\"", "error", s.sendNativeCommandInternal(command));
        }
        // Text outside ASCII travels through the natives without harm.
        Check.eq("readDir on a missing non-ASCII path", "error",
                s.sendNativeCommandInternal("readDir /nonexistent-\u00e9\u4e2d"));
    }
}
