// A JVM under the device simulator: java.io opens the partition path and reaches the backing
// image, for reading at an offset and for writing back.
import java.io.File;
import java.io.FileInputStream;
import java.io.RandomAccessFile;
import java.nio.file.Files;
import java.util.Arrays;
import zjx.test.Check;

public final class DevsimFileTest {
    public static void main(String[] args) throws Exception {
        File directory = new File(args[0]);
        directory.mkdirs();
        File image = new File(directory, "p3.img");
        byte[] content = new byte[8192];
        for (int i = 0; i < content.length; i++) {
            content[i] = (byte) (i * 13 + 5);
        }
        Files.write(image.toPath(), content);

        String device = "/dev/block/mmcblk0p3";
        Check.isTrue("device exists", new File(device).exists());
        Check.eq("device size", (long) content.length, new File(device).length());
        try (RandomAccessFile partition = new RandomAccessFile(device, "rw")) {
            Check.eq("length", (long) content.length, partition.length());
            byte[] part = new byte[16];
            partition.seek(1000);
            partition.readFully(part);
            Check.isTrue("bytes at 1000", Arrays.equals(Arrays.copyOfRange(content, 1000, 1016), part));
            partition.seek(2000);
            partition.write(new byte[] {1, 2, 3, 4});
        }
        byte[] after = Files.readAllBytes(image.toPath());
        Check.eq("written through the device", 0x01020304,
                 ((after[2000] & 0xff) << 24) | ((after[2001] & 0xff) << 16) | ((after[2002] & 0xff) << 8) | (after[2003] & 0xff));
        try (FileInputStream stream = new FileInputStream(device)) {
            Check.eq("stream sees the whole image", content.length, stream.readAllBytes().length);
        }
        Check.isTrue("other paths are untouched", !new File("/dev/block/mmcblk0p4").exists());
        Check.finish();
    }
}
