// The installed libzjdlna_dmc as the media-sharing application drives it: loaded from out/lib
// into a real JVM, every command through sendCommandToNative and every answer through
// sendMessageToApp. In a private network beside Debian's minidlna (serving a scratch media
// folder) and the recording test renderer, the controller finds both, browses the server down
// to the song and plays it on the renderer. The bytes the renderer fetched, and those behind
// the browsed resource URL, must be the file in minidlna's media folder. Then the application
// pushes a phone file by a "/content" URL of the controller's own web server (at the port the
// StartController answer reports): the renderer gets its bytes with the DLNA headers, and a
// request for another transfer mode than the file's is refused with 406.
package com.zjx.dlna.test;

import com.zjx.dlna.ipc.IpcConstants;
import com.zjx.dlna.ipc.IpcControllerConstants;
import com.zjx.dlna.natives.DlnaNativeDmc;
import java.io.File;
import java.io.InputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import zjx.test.Check;

public final class DmcAcceptance {
    private static final String RENDERER = "uuid:5e1f0000-0000-4000-8000-00000000d1a5";
    private static final int LOOPBACK = 0x0100007f; // 127.0.0.1, network byte order in memory
    private static final List<DlnaNativeDmc.Message> seen = new ArrayList<>();

    public static void main(String[] args) throws Exception {
        File library = new File(System.getenv("ZJX_OUT_DIR"), "lib/libzjdlna_dmc.so");
        if (args.length >= 1 && args[0].equals("inner")) {
            inner(library);
            return;
        }
        Check.requireInstalled(library);
        // Outer run: the harness puts the inner JVM into the private network with the peers.
        File scratch = Files.createTempDirectory("dlna-acceptance").toFile();
        List<String> command = new ArrayList<>(Arrays.asList(args[0], args[1], scratch.getPath(),
                System.getProperty("java.home") + "/bin/java", "-Xss2m", "-Xshare:off", "-cp",
                System.getProperty("java.class.path"), DmcAcceptance.class.getName(), "inner"));
        Process harness = new ProcessBuilder(command).inheritIO().start();
        int status = harness.waitFor(170, TimeUnit.SECONDS) ? harness.exitValue() : -1;
        if (status == -1)
            harness.destroyForcibly();
        deleteTree(scratch);
        Check.eq("inner run exit status", 0, status);
        Check.finish();
    }

    private static void deleteTree(File file) {
        File[] children = file.listFiles();
        if (children != null)
            for (File child : children)
                deleteTree(child);
        file.delete();
    }

    @SuppressWarnings("unchecked")
    private static <T> T await(int id, int handle, Predicate<DlnaNativeDmc.Message> match, long seconds)
            throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        while (true) {
            synchronized (seen) {
                for (DlnaNativeDmc.Message m : seen)
                    if (m.id == id && (handle == 0 || m.handle == handle) && (match == null || match.test(m)))
                        return (T) m;
            }
            long left = deadline - System.nanoTime();
            if (left <= 0)
                break;
            DlnaNativeDmc.Message next = DlnaNativeDmc.received.poll(left, TimeUnit.NANOSECONDS);
            if (next != null)
                synchronized (seen) {
                    seen.add(next);
                }
        }
        Check.isTrue("delivery " + id + " for handle " + handle, false);
        throw new IllegalStateException("no delivery " + id);
    }

    private static DlnaNativeDmc.Message answer(int id, int handle) throws InterruptedException {
        return await(id, handle, null, 30);
    }

    private static int send(int id, int handle, Object data) {
        return DlnaNativeDmc.sendCommandToNative(id, handle, 0, data);
    }

    private static byte[] fetch(String url) throws Exception {
        HttpURLConnection c = (HttpURLConnection) new URL(url).openConnection();
        c.setConnectTimeout(5000);
        c.setReadTimeout(5000);
        try (InputStream in = c.getInputStream()) {
            return in.readAllBytes();
        }
    }

    // The renderer notes FETCHED and the byte count in its call log once it holds the file.
    private static byte[] rendererFetched(File dir, String note) throws Exception {
        File calls = new File(dir, "renderer/calls.log");
        Check.isTrue("renderer fetched: " + note, Check.untilFileHolds(calls.toPath(), 30000,
                () -> calls.exists() && new String(Files.readAllBytes(calls.toPath()),
                        StandardCharsets.UTF_8).contains(note)));
        return Files.readAllBytes(new File(dir, "renderer/fetched.bin").toPath());
    }

    // The status of a GET with one extra request header, and the named answer header.
    private static String[] ask(String url, String header, String value, String answerHeader) throws Exception {
        HttpURLConnection c = (HttpURLConnection) new URL(url).openConnection();
        c.setConnectTimeout(5000);
        c.setReadTimeout(5000);
        if (header != null)
            c.setRequestProperty(header, value);
        int code = c.getResponseCode();
        String found = answerHeader != null ? c.getHeaderField(answerHeader) : null;
        InputStream in = code < 400 ? c.getInputStream() : c.getErrorStream();
        if (in != null)
            in.close();
        c.disconnect();
        return new String[] {Integer.toString(code), found};
    }

    private static void inner(File library) throws Exception {
        File dir = new File(System.getenv("DLNA_TEST_DIR"));
        System.load(library.getAbsolutePath());
        byte[] song = Files.readAllBytes(new File(dir, "server/media/Music/song.mp3").toPath());

        Check.eq("InitSysResource", 0, send(790, 0, null));
        Check.eq("EnableFrame", 0, send(792, 0, null));
        IpcControllerConstants.DataReqStartApplication app = new IpcControllerConstants.DataReqStartApplication();
        app.nApplicationType = 0x0100;
        Check.eq("StartApplication", 0, send(640, 1, app));
        Check.eq("StartApplication answer", 0, answer(640, 1).result);
        IpcControllerConstants.DataReqStartController controller = new IpcControllerConstants.DataReqStartController();
        controller.nIpAddress = LOOPBACK;
        Check.eq("StartController", 0, send(642, 2, controller));
        DlnaNativeDmc.Message started = answer(642, 2);
        Check.eq("StartController answer", 0, started.result);
        int webPort = ((IpcControllerConstants.DataResStartController) started.data).nServerPort;

        await(771, 0, m -> RENDERER.equals(((IpcControllerConstants.DataNotDeviceInfo) m.data).sDeviceUdn), 30);
        DlnaNativeDmc.Message serverSeen = await(771, 0,
                m -> "TestServer".equals(((IpcControllerConstants.DataNotDeviceInfo) m.data).sFriendlyName), 30);
        String server = ((IpcControllerConstants.DataNotDeviceInfo) serverSeen.data).sDeviceUdn;

        // Browse from the root down the folder view to the song (minidlna scans beside serving).
        IpcControllerConstants.DataReqBrowse browse = new IpcControllerConstants.DataReqBrowse();
        browse.sUdn = server;
        browse.sObjectId = "0";
        browse.nRequestedCount = 10;
        Check.eq("Browse root", 0, send(658, 10, browse));
        IpcControllerConstants.DataResBrowse root = (IpcControllerConstants.DataResBrowse) answer(658, 10).data;
        Check.isTrue("root has folders", root.nMetadataNum > 0);
        browse.sObjectId = "64$0";
        IpcControllerConstants.DataResBrowse folder = null;
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        for (int handle = 1000; System.nanoTime() < deadline; ++handle) {
            Check.eq("Browse folder", 0, send(658, handle, browse));
            folder = (IpcControllerConstants.DataResBrowse) answer(658, handle).data;
            if (folder.nMetadataNum > 0)
                break;
        }
        Check.eq("files in the folder", 1, folder.nMetadataNum);
        IpcConstants.DataMetaItem item = folder.arrayMetaData[0];
        Check.eq("title from the file name", "song", item.sTitle);
        Check.eq("size of the file", (long) song.length, item.resArray[0].lSize);
        String url = item.resArray[0].sResourceURL;
        Check.isTrue("resource URL bytes are the file", Arrays.equals(song, fetch(url)));

        // Play it on the renderer: SetAVTransportURI with the record, then Play.
        IpcControllerConstants.DataReqMediaPlay play = new IpcControllerConstants.DataReqMediaPlay();
        play.sRendererUdn = RENDERER;
        play.sUrl = url;
        play.nPlaySpeed = 1;
        play.metadata = item;
        Check.eq("MediaPlay", 0, send(686, 11, play));
        Check.eq("MediaPlay answer", 0, answer(686, 11).result);
        Check.isTrue("renderer played the file's bytes",
                Arrays.equals(song, rendererFetched(dir, "FETCHED " + song.length)));
        String calls = new String(Files.readAllBytes(new File(dir, "renderer/calls.log").toPath()),
                StandardCharsets.UTF_8);
        Check.isTrue("renderer told the URI", calls.contains("CurrentURI=" + url));
        Check.isTrue("renderer told to play", calls.contains("Play InstanceID=0 Speed=1"));

        // A phone clip pushed by its "/content" URL: the record names the file, its profile,
        // length and type.
        byte[] clip = new byte[40000 + 3];
        for (int i = 0; i < clip.length; ++i)
            clip[i] = (byte) (i * 13 + i / 97);
        File clipFile = new File(dir, "phone/clip.mp3");
        clipFile.getParentFile().mkdirs();
        Files.write(clipFile.toPath(), clip);
        String record = "content\t" + new File(dir, "phone/clip").getPath() + "\tMP3\t" + clip.length
                + "\taudio/mpeg";
        String clipUrl = "http://127.0.0.1:" + webPort + "/content/"
                + Base64.getEncoder().encodeToString(record.getBytes(StandardCharsets.UTF_8)) + ".mp3";
        Check.eq("clip not served before it is handed over", "404", ask(clipUrl, null, null, null)[0]);
        play.sUrl = clipUrl;
        play.metadata = null;
        Check.eq("MediaPlay clip", 0, send(686, 12, play));
        Check.eq("MediaPlay clip answer", 0, answer(686, 12).result);
        Check.isTrue("renderer played the clip's bytes",
                Arrays.equals(clip, rendererFetched(dir, "FETCHED " + clip.length)));
        String head = new String(Files.readAllBytes(new File(dir, "renderer/fetched.head").toPath()),
                StandardCharsets.UTF_8);
        Check.isTrue("clip answered in the renderer's version: " + head,
                head.startsWith("HTTP/1.0 200 OK\r\nContent-Length: " + clip.length
                        + "\r\nContent-Type: audio/mpeg\r\n"));
        Check.isTrue("clip streamed, each header on its line: " + head,
                head.contains("\r\ntransferMode.dlna.org: Streaming\r\nAccept-Ranges: bytes\r\n"
                        + "Connection: close\r\n\r\n"));
        Check.isTrue("no content feature unasked: " + head, !head.contains("ContentFeatures"));
        String[] features = ask(clipUrl, "getcontentFeatures.dlna.org", "1", "ContentFeatures.DLNA.ORG");
        Check.eq("content features asked", "200", features[0]);
        Check.isTrue("content features of the clip: " + features[1],
                features[1] != null && features[1].contains("DLNA.ORG_PN=MP3;")
                        && features[1].contains("DLNA.ORG_FLAGS=01100000"));
        Check.eq("the clip asked for interactively", "406",
                ask(clipUrl, "transferMode.dlna.org", "Interactive", null)[0]);
        Check.eq("a time seek without a range", "406",
                ask(clipUrl, "TimeSeekRange.DLNA.ORG", "npt=1.0-", null)[0]);
        Check.eq("the clip asked for as streamed", "200",
                ask(clipUrl, "transferMode.dlna.org", "Streaming", null)[0]);

        Check.eq("StopController", 0, send(643, 80, null));
        answer(643, 80);
        Check.eq("StopApplication", 0, send(641, 81, null));
        answer(641, 81);
        Check.eq("DisableFrame", 0, send(793, 0, null));
        Check.eq("ReleaseSysResource", 0, send(791, 0, null));
        Check.finish();
    }
}
