// Acceptance: the installed out/lib/libbridgesnative.so in a real JVM, called as the Java
// bridges service calls it. The Grelk flag is read back from the simulated partition image
// independently (the byte at 20480); a readDir's listing, which the natives write to the log
// (standard error), is compared with Python's os.listdir of the same folder.
package com.zjx.bridges;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.InputStream;
import java.io.RandomAccessFile;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.TreeSet;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import zjx.test.Check;

public final class BridgesNativeAcceptanceTest {
    private static final int FLAG_OFFSET = 20480;

    public static void main(String[] args) throws Exception {
        if (args.length == 2 && args[0].equals("list")) {
            // The child JVM: one readDir, its reply on standard output.
            System.out.println(new BridgesService().sendNativeCommandInternal("readDir " + args[1]));
            return;
        }
        Check.isTrue("the natives come from the installed tree",
                System.getProperty("java.library.path").equals(System.getenv("ZJX_OUT_DIR") + "/lib"));
        Check.mapsInstalled("sim/libzjx_devsim.so");
        Path image = Paths.get(System.getenv("BRIDGES_GRELK_IMAGE"));
        String devsim = System.getenv("ZJX_DEVSIM");
        if (devsim == null || !devsim.equals("/dev/block/mmcblk0p3=file:" + image)) {
            System.out.println("FAILED: the flag partition is not redirected to " + image);
            System.exit(1);
        }
        grelkFlag(image);
        readDir();
        Check.finish();
    }

    static byte byteAt(Path image, int offset) throws Exception {
        try (RandomAccessFile file = new RandomAccessFile(image.toFile(), "r")) {
            file.seek(offset);
            return file.readByte();
        }
    }

    static void grelkFlag(Path image) throws Exception {
        byte[] original = new byte[32768];
        for (int i = 0; i < original.length; i++) original[i] = (byte) (i * 13 + 5);
        original[FLAG_OFFSET] = '0';
        Files.write(image, original);
        BridgesService s = new BridgesService();

        Check.eq("setGrelkFlag 1", "ok", s.sendNativeCommandInternal("setGrelkFlag 1"));
        Check.eq("partition byte 20480 after set 1", (byte) '1', byteAt(image, FLAG_OFFSET));
        byte[] now = Files.readAllBytes(image);
        now[FLAG_OFFSET] = '0';
        Check.isTrue("nothing else on the partition changed", Arrays.equals(original, now));

        // Written behind the natives' back: the reading follows the partition.
        try (RandomAccessFile file = new RandomAccessFile(image.toFile(), "rw")) {
            file.seek(FLAG_OFFSET);
            file.writeByte('0');
        }
        Check.eq("getGrelkFlag reads the partition", "0", s.sendNativeCommandInternal("getGrelkFlag"));
        Check.eq("setGrelkFlag 7 refused", "error", s.sendNativeCommandInternal("setGrelkFlag 7"));
        Check.eq("partition byte left as it was", (byte) '0', byteAt(image, FLAG_OFFSET));
    }

    static String readAll(InputStream in) throws Exception {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        in.transferTo(out);
        return out.toString(StandardCharsets.UTF_8);
    }

    static void readDir() throws Exception {
        Path dir = Files.createTempDirectory("bridges-accept");
        try {
            Files.write(dir.resolve("plain.txt"), new byte[] {1});
            Files.write(dir.resolve("with space"), new byte[0]);
            Files.write(dir.resolve("\u00e9t\u00e9"), new byte[0]);
            Files.createDirectory(dir.resolve("sub"));

            Process python = new ProcessBuilder("/usr/bin/python3", "-c",
                    "import os, sys; sys.stdout.buffer.write(b'\\0'.join(os.fsencode(n) for n in os.listdir(sys.argv[1])))",
                    dir.toString()).start();
            String names = readAll(python.getInputStream());
            Check.eq("python3 lists the folder (Debian package python3)", 0, python.waitFor());
            TreeSet<String> expected = new TreeSet<>(Arrays.asList(names.split("\0")));
            expected.add(".");
            expected.add("..");

            List<String> command = new ArrayList<>(List.of(
                    System.getProperty("java.home") + File.separator + "bin" + File.separator + "java",
                    "-Xss2m", "-Xshare:off",
                    "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-cp", System.getProperty("java.class.path"),
                    BridgesNativeAcceptanceTest.class.getName(), "list", dir.toString()));
            Process child = new ProcessBuilder(command).start();
            String[] log = new String[1];
            Thread errors = new Thread(() -> {
                try {
                    log[0] = readAll(child.getErrorStream());
                } catch (Exception e) {
                    log[0] = e.toString();
                }
            });
            errors.start();
            String reply = readAll(child.getInputStream()).trim();
            Check.isTrue("the child JVM ends", child.waitFor(20, TimeUnit.SECONDS));
            errors.join(20000);
            Check.eq("readDir reply", "ok", reply);
            TreeSet<String> listed = new TreeSet<>();
            Matcher m = Pattern.compile("readDir\\(\\): d_name\\[(.*)\\] d_type\\[").matcher(log[0]);
            while (m.find()) listed.add(m.group(1));
            Check.eq("readDir lists what os.listdir lists", expected, listed);
        } finally {
            for (String name : new String[] {"plain.txt", "with space", "\u00e9t\u00e9", "sub"}) {
                Files.deleteIfExists(dir.resolve(name));
            }
            Files.deleteIfExists(dir);
        }
    }
}
