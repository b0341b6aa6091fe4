// The media-sharing application's view of libzjdlna_dmc in a real JVM: every command through
// sendCommandToNative, every answer and notification through sendMessageToApp. The outer run
// starts the harness, which runs the inner run in a private network beside minidlna and the
// recording renderer.
package com.zjx.dlna.test;

import com.zjx.dlna.ipc.IpcConstants;
import com.zjx.dlna.ipc.IpcControllerConstants;
import com.zjx.dlna.natives.DlnaNativeDmc;
import java.io.File;
import java.nio.charset.StandardCharsets;
import java.nio.file.FileSystems;
import java.nio.file.Files;
import java.nio.file.StandardWatchEventKinds;
import java.nio.file.WatchKey;
import java.nio.file.WatchService;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.TimeUnit;
import java.util.function.Predicate;
import zjx.test.Check;

public final class DmcBridgeTest {
    private static final String RENDERER = "uuid:5e1f0000-0000-4000-8000-00000000d1a5";
    private static final int LOOPBACK = 0x0100007f; // 127.0.0.1, network byte order in memory
    private static final List<DlnaNativeDmc.Message> seen = new ArrayList<>();
    private static File dir;

    public static void main(String[] args) throws Exception {
        if (args.length >= 1 && args[0].equals("inner")) {
            inner();
            return;
        }
        // Outer run: the harness puts the inner JVM into the private network with the peers.
        File scratch = Files.createTempDirectory("dlna-java").toFile();
        List<String> command = new ArrayList<>(Arrays.asList(args[0], args[1],
                scratch.getPath(), System.getProperty("java.home") + "/bin/java", "-Xss2m",
                "-Xshare:off", "-Djava.library.path=" + System.getProperty("java.library.path"),
                "-cp", System.getProperty("java.class.path"), DmcBridgeTest.class.getName(),
                "inner"));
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

    // ---- deliveries ------------------------------------------------------------------------

    @SuppressWarnings("unchecked")
    private static <T> T await(int id, int handle, Predicate<DlnaNativeDmc.Message> match,
            long seconds) throws InterruptedException {
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        while (true) {
            synchronized (seen) {
                for (DlnaNativeDmc.Message m : seen)
                    if (m.id == id && (handle == 0 || m.handle == handle)
                            && (match == null || match.test(m)))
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

    private static byte[] songBytes() {
        byte[] body = new byte[10 + 3000 + 15];
        byte[] head = {'I', 'D', '3', 3};
        System.arraycopy(head, 0, body, 0, 4);
        Arrays.fill(body, 10, 3010, (byte) 'Z');
        System.arraycopy("end of the song".getBytes(StandardCharsets.US_ASCII), 0, body, 3010, 15);
        return body;
    }

    // The renderer notes FETCHED in its call log once it holds the whole file: woken by each
    // change in its folder (the watch is set before the first look, so none is missed).
    private static byte[] waitForFetch(long seconds) throws Exception {
        File rendererDir = new File(dir, "renderer");
        File calls = new File(rendererDir, "calls.log");
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(seconds);
        try (WatchService watch = FileSystems.getDefault().newWatchService()) {
            rendererDir.toPath().register(watch, StandardWatchEventKinds.ENTRY_CREATE,
                    StandardWatchEventKinds.ENTRY_MODIFY);
            for (;;) {
                if (calls.exists() && new String(Files.readAllBytes(calls.toPath()),
                        StandardCharsets.UTF_8).contains("FETCHED")) {
                    return Files.readAllBytes(new File(rendererDir, "fetched.bin").toPath());
                }
                long left = deadline - System.nanoTime();
                if (left <= 0)
                    return new byte[0];
                WatchKey key = watch.poll(left, TimeUnit.NANOSECONDS);
                if (key != null) {
                    key.pollEvents();
                    key.reset();
                }
            }
        }
    }

    private static String calls() throws Exception {
        return new String(Files.readAllBytes(new File(dir, "renderer/calls.log").toPath()),
                StandardCharsets.UTF_8);
    }

    // ---- the run inside the private network -----------------------------------------------

    private static void inner() throws Exception {
        dir = new File(System.getenv("DLNA_TEST_DIR"));
        System.loadLibrary("zjdlna_dmc");

        // The id map's edges, before anything runs.
        Check.eq("id outside the controller's range", -1, send(900, 1, null));
        Check.eq("id without a command", -2, send(700, 1, null));
        Check.eq("SelectDevice without its data", -2, send(645, 1, null));

        Check.eq("InitSysResource", 0, send(790, 0, null));
        Check.eq("EnableFrame", 0, send(792, 0, null));
        browseAndPlay();
        servePhoneMedia();

        Check.eq("StopController", 0, send(643, 80, null));
        answer(643, 80);
        Check.eq("StopApplication", 0, send(641, 81, null));
        answer(641, 81);
        Check.eq("DisableFrame", 0, send(793, 0, null));
        Check.eq("ReleaseSysResource", 0, send(791, 0, null));
        Check.finish();
    }

    private static void start(int applicationType) throws Exception {
        IpcControllerConstants.DataReqStartApplication app =
                new IpcControllerConstants.DataReqStartApplication();
        app.nApplicationType = applicationType;
        Check.eq("StartController before the application runs", -5,
                send(642, 2, new IpcControllerConstants.DataReqStartController()));
        Check.eq("StartApplication", 0, send(640, 1, app));
        Check.eq("StartApplication answer", 0, answer(640, 1).result);
        IpcControllerConstants.DataReqStartController controller =
                new IpcControllerConstants.DataReqStartController();
        controller.nIpAddress = LOOPBACK;
        Check.eq("StartController", 0, send(642, 2, controller));
        DlnaNativeDmc.Message started = answer(642, 2);
        Check.eq("StartController answer", 0, started.result);
        Check.isTrue("server port",
                ((IpcControllerConstants.DataResStartController) started.data).nServerPort > 0);
    }

    private static void browseAndPlay() throws Exception {
        start(0x0100);
        DlnaNativeDmc.Message rendererSeen = await(771, 0,
                m -> RENDERER.equals(((IpcControllerConstants.DataNotDeviceInfo) m.data).sDeviceUdn), 30);
        IpcControllerConstants.DataNotDeviceInfo renderer =
                (IpcControllerConstants.DataNotDeviceInfo) rendererSeen.data;
        Check.eq("renderer name", "Bench TV", renderer.sFriendlyName);
        Check.eq("renderer type", 1, renderer.nDeviceType);
        Check.eq("renderer services", 1 | 2 | 8, renderer.nEnabledService);
        Check.eq("renderer icons", 1, renderer.nIconNum);
        Check.eq("icon size", 48, renderer.iconInfo[0].nWidth);
        Check.isTrue("icon URL absolute", renderer.iconInfo[0].sUrl.startsWith("http://127.0.0.1:"));
        DlnaNativeDmc.Message serverSeen = await(771, 0,
                m -> "TestServer".equals(((IpcControllerConstants.DataNotDeviceInfo) m.data).sFriendlyName), 30);
        String server = ((IpcControllerConstants.DataNotDeviceInfo) serverSeen.data).sDeviceUdn;

        // Browse the root, then the folder with the song.
        IpcControllerConstants.DataReqBrowse browse = new IpcControllerConstants.DataReqBrowse();
        browse.sUdn = server;
        browse.sObjectId = "0";
        browse.nRequestedCount = 10;
        Check.eq("Browse root", 0, send(658, 10, browse));
        IpcControllerConstants.DataResBrowse root =
                (IpcControllerConstants.DataResBrowse) answer(658, 10).data;
        Check.isTrue("root has folders", root.nMetadataNum > 0);
        Check.eq("root objects", root.nMetadataNum, root.arrayMetaData.length);
        Check.isTrue("folders carry storage properties",
                root.arrayMetaData[0].containerStorageFolder != null
                        && root.arrayMetaData[0].itemAudio == null);
        browse.sObjectId = "64$0";
        // minidlna scans its folder beside serving: browse until the song is in (bounded).
        IpcControllerConstants.DataResBrowse folder = null;
        long deadline = System.nanoTime() + TimeUnit.SECONDS.toNanos(20);
        for (int handle = 1000; System.nanoTime() < deadline; ++handle) {
            Check.eq("Browse folder", 0, send(658, handle, browse));
            folder = (IpcControllerConstants.DataResBrowse) answer(658, handle).data;
            if (folder.nMetadataNum > 0)
                break;
        }
        Check.eq("songs in the folder", 1, folder.nMetadataNum);
        IpcConstants.DataMetaItem song = folder.arrayMetaData[0];
        Check.eq("song title", "song", song.sTitle);
        Check.eq("song class", 2, song.nClassType);
        Check.isTrue("song audio properties", song.itemAudio != null);
        Check.eq("song resources", 1, song.nResCnt);
        Check.eq("song MIME type", "audio/mpeg", song.resArray[0].sMimeType);
        Check.eq("song size", (long) songBytes().length, song.resArray[0].lSize);
        String url = song.resArray[0].sResourceURL;

        // An empty page of the folder: no objects, an empty array.
        browse.nStartIndex = 5;
        Check.eq("Browse past the end", 0, send(658, 12, browse));
        IpcControllerConstants.DataResBrowse empty =
                (IpcControllerConstants.DataResBrowse) answer(658, 12).data;
        Check.eq("past the end: no objects", 0, empty.nMetadataNum);

        IpcControllerConstants.DataReqSelectDevice select =
                new IpcControllerConstants.DataReqSelectDevice();
        select.sUdn = RENDERER;
        select.nDeviceType = 1;
        select.bSubscribe = 1;
        Check.eq("SelectDevice", 0, send(645, 13, select));
        IpcControllerConstants.DataResSelectDevice selected =
                (IpcControllerConstants.DataResSelectDevice) answer(645, 13).data;
        Check.eq("selected", 0, selected.nErrorCode);
        Check.eq("selected with subscription", 1, selected.bSubscribe);

        // MediaPlay with the song's URL and its record: SetAVTransportURI, then Play.
        IpcControllerConstants.DataReqMediaPlay play = new IpcControllerConstants.DataReqMediaPlay();
        play.sRendererUdn = RENDERER;
        play.sUrl = url;
        play.nPlaySpeed = 1;
        play.metadata = song;
        Check.eq("MediaPlay", 0, send(686, 14, play));
        DlnaNativeDmc.Message played = answer(686, 14);
        Check.eq("MediaPlay answer", 0, played.result);
        Check.eq("MediaPlay error", 0, ((IpcControllerConstants.DataResPlay) played.data).nErrorCode);
        Check.isTrue("renderer got the exact bytes", Arrays.equals(songBytes(), waitForFetch(30)));
        Check.isTrue("renderer was told the URI with metadata",
                calls().contains("SetAVTransportURI InstanceID=0 CurrentURI=" + url));
        await(773, 0, m -> {
            IpcControllerConstants.DataNotEvent e = (IpcControllerConstants.DataNotEvent) m.data;
            if (e.nServiceType != 2)
                return false;
            for (IpcControllerConstants.DataNotEventInfo info : e.arrayEventInfo)
                if ("PLAYING".equals(info.sStateValue))
                    return true;
            return false;
        }, 30);

        IpcControllerConstants.DataReqRenderer onRenderer = new IpcControllerConstants.DataReqRenderer();
        onRenderer.sRendererUdn = RENDERER;
        Check.eq("MediaPause", 0, send(687, 15, onRenderer));
        Check.eq("MediaPause answer", 0, answer(687, 15).result);
        Check.eq("GetPositionInfo", 0, send(682, 16, onRenderer));
        IpcControllerConstants.DataResGetPositionInfo position =
                (IpcControllerConstants.DataResGetPositionInfo) answer(682, 16).data;
        Check.eq("relative time in seconds", 65L, position.nRelCount);
        Check.eq("absolute count not implemented", -1L, position.nAbsCount);
        Check.eq("track URI", url, position.sTrackUri);

        IpcControllerConstants.DataReqSeek seek = new IpcControllerConstants.DataReqSeek();
        seek.sRendererUdn = RENDERER;
        seek.sSeekMode = "REL_TIME";
        seek.sSeekPosition = "99:99:99";
        Check.eq("MediaSeek", 0, send(689, 17, seek));
        DlnaNativeDmc.Message refused = answer(689, 17);
        Check.eq("SOAP fault code", 711, refused.result);
        Check.eq("SOAP fault in the answer", 711,
                ((IpcControllerConstants.DataResSeek) refused.data).nErrorCode);

        IpcControllerConstants.DataReqVolume volume = new IpcControllerConstants.DataReqVolume();
        volume.sRendererUdn = RENDERER;
        volume.nChannelType = 0;
        volume.nVolume = 42;
        Check.eq("SetVolume", 0, send(731, 18, volume));
        Check.eq("SetVolume answer", 0, answer(731, 18).result);
        Check.eq("GetVolume", 0, send(730, 19, volume));
        Check.eq("volume read back", 42,
                ((IpcControllerConstants.DataResGetVolume) answer(730, 19).data).nCurrentVolume);
        Check.eq("GetMediaInfo", 0, send(679, 25, onRenderer));
        IpcControllerConstants.DataResGetMediaInfo media =
                (IpcControllerConstants.DataResGetMediaInfo) answer(679, 25).data;
        Check.eq("media URI", url, media.sCurrentURI);
        Check.eq("media tracks", 1, media.nNrTracks);
        Check.isTrue("metadata not implemented: no record", media.currentURIMetaData == null);
        Check.eq("GetTransportInfo", 0, send(681, 26, onRenderer));
        Check.eq("transport paused", "PAUSED_PLAYBACK",
                ((IpcControllerConstants.DataResGetTransportInfo) answer(681, 26).data).sCurrentTransportState);
        Check.eq("MediaStop", 0, send(685, 20, onRenderer));
        Check.eq("MediaStop answer", 0, answer(685, 20).result);

        // The record sent along with a URL: its audio date reaches the renderer's metadata, but
        // not from a record whose resource count does not match its array (that record keeps
        // neither its resources nor its properties).
        for (int count : new int[] {0, 2}) {
            IpcConstants.DataItemAudio audio = new IpcConstants.DataItemAudio();
            audio.sDate = "2001-02-0" + (count + 3);
            IpcConstants.DataMetaItem dated = new IpcConstants.DataMetaItem();
            dated.sId = "dated" + count;
            dated.sParentId = "0";
            dated.sTitle = "dated";
            dated.nClassType = 2;
            dated.itemAudio = audio;
            dated.nResCnt = count;
            dated.resArray = count > 0 ? new IpcConstants.DataResInfo[] {song.resArray[0]} : null;
            IpcControllerConstants.DataReqMediaPlay again = new IpcControllerConstants.DataReqMediaPlay();
            again.sRendererUdn = RENDERER;
            again.sUrl = url;
            again.nPlaySpeed = 1;
            again.metadata = dated;
            Check.eq("MediaPlay with a record of " + count, 0, send(686, 40 + count, again));
            Check.eq("MediaPlay with a record of " + count + " answer", 0, answer(686, 40 + count).result);
            Check.eq("date of a record of " + count + " sent", count == 0,
                    calls().contains("<dc:date>" + audio.sDate + "</dc:date>"));
            Check.isTrue("record of " + count + " sent", calls().contains("id=\"dated" + count + "\""));
        }
        Check.eq("MediaStop after the dated records", 0, send(685, 44, onRenderer));
        Check.eq("MediaStop after the dated records answer", 0, answer(685, 44).result);
        // A MediaPlay that names no renderer fails at its first step, and is still answered.
        IpcControllerConstants.DataReqMediaPlay nowhere = new IpcControllerConstants.DataReqMediaPlay();
        nowhere.sUrl = url;
        nowhere.nPlaySpeed = 1;
        Check.eq("MediaPlay without a renderer", 0, send(686, 45, nowhere));
        Check.eq("MediaPlay without a renderer answer", -1, answer(686, 45).result);

        // A search for renderers, refreshing the list: answered without data.
        IpcControllerConstants.DataReqSearch search = new IpcControllerConstants.DataReqSearch();
        search.nDeviceType = 1;
        search.bRefresh = 0;
        Check.eq("DeviceSearch", 0, send(759, 27, search));
        DlnaNativeDmc.Message searched = answer(759, 27);
        Check.eq("DeviceSearch answer", 0, searched.result);
        Check.isTrue("DeviceSearch answer without data", searched.data == null);

        // Service descriptions: one notification per service of the renderer.
        IpcControllerConstants.DataReqUdn udn = new IpcControllerConstants.DataReqUdn();
        udn.sUdn = RENDERER;
        Check.eq("GetServiceDesc", 0, send(646, 21, udn));
        Check.eq("GetServiceDesc answer", 0, answer(646, 21).result);
        for (int bit : new int[] {1, 2, 8})
            await(775, 0, m -> ((IpcControllerConstants.DataNotServiceDesc) m.data).nServiceType == bit,
                    10);

        Check.eq("StopController", 0, send(643, 23, null));
        answer(643, 23);
        Check.eq("StopApplication", 0, send(641, 24, null));
        answer(641, 24);
    }

    private static void servePhoneMedia() throws Exception {
        // Restarted as the phone's own server: renderers only, content by local resource id.
        synchronized (seen) {
            seen.clear();
        }
        DlnaNativeDmc.received.clear();
        File phoneSong = new File(dir, "phone-song.mp3");
        byte[] phoneBytes = "phone song bytes: not the server's".getBytes(StandardCharsets.US_ASCII);
        Files.write(phoneSong.toPath(), phoneBytes);
        DlnaNativeDmc.resources = (id, handle, data) -> {
            String resource = id == 779 ? ((IpcConstants.DataReqGetResourcePath) data).sResID
                                        : ((IpcConstants.DataReqGetResourceInfo) data).sResID;
            if (!"song1".equals(resource)) {
                DlnaNativeDmc.sendCommandToNative(id, handle, -1, null);
            } else if (id == 779) {
                IpcConstants.DataResPath path = new IpcConstants.DataResPath();
                path.sResID = resource;
                path.sResPath = phoneSong.getPath();
                DlnaNativeDmc.sendCommandToNative(779, handle, 0, path);
            } else {
                IpcConstants.DataResInfo info = new IpcConstants.DataResInfo();
                info.sResourceId = resource;
                info.sMimeType = "audio/mpeg";
                info.sExtension = "mp3";
                info.lSize = phoneBytes.length;
                DlnaNativeDmc.sendCommandToNative(780, handle, 0, info);
            }
        };
        start(0x0700);
        await(771, 0, m -> RENDERER.equals(((IpcControllerConstants.DataNotDeviceInfo) m.data).sDeviceUdn), 30);

        IpcConstants.DataResInfo res = new IpcConstants.DataResInfo();
        res.sResourceId = "song1";
        res.sExtension = "mp3";
        res.sMimeType = "audio/mpeg";
        res.lSize = phoneBytes.length;
        IpcConstants.DataMetaItem item = new IpcConstants.DataMetaItem();
        item.sId = "song1";
        item.sParentId = "0";
        item.sTitle = "Phone song";
        item.nClassType = 2;
        item.nResCnt = 1;
        item.resArray = new IpcConstants.DataResInfo[] {res};
        IpcControllerConstants.DataReqMediaPlay play = new IpcControllerConstants.DataReqMediaPlay();
        play.sRendererUdn = RENDERER;
        play.sUrl = "song1";
        play.nPlaySpeed = 1;
        play.metadata = item;
        // The renderer's record starts afresh (it appends line by line).
        new File(dir, "renderer/calls.log").delete();
        new File(dir, "renderer/fetched.bin").delete();
        Check.eq("MediaPlay of a phone resource", 0, send(686, 30, play));
        Check.eq("MediaPlay of a phone resource answer", 0, answer(686, 30).result);
        Check.isTrue("renderer got the phone's exact bytes", Arrays.equals(phoneBytes, waitForFetch(30)));
        Check.isTrue("renderer fetched from the phone's /media",
                calls().contains("/media/song1.mp3"));

        // A record whose resource count does not match its array is sent without resources, so
        // the local resource cannot be found and nothing is sent.
        item.nResCnt = 2;
        Check.eq("MediaPlay with a broken record", 0, send(686, 31, play));
        Check.eq("MediaPlay with a broken record fails", -1, answer(686, 31).result);
        List<DlnaNativeDmc.Message> all = new ArrayList<>(DlnaNativeDmc.received);
        synchronized (seen) {
            all.addAll(seen);
        }
        Check.isTrue("minidlna not announced to a renderer-only application",
                all.stream().noneMatch(m -> m.id == 771
                        && "TestServer".equals(((IpcControllerConstants.DataNotDeviceInfo) m.data).sFriendlyName)));

        // A renderer that leaves: RemoveDevice, and its commands fail at once.
        ProcessHandle.of(Long.parseLong(System.getenv("DLNA_RENDERER_PID"))).ifPresent(ProcessHandle::destroy);
        DlnaNativeDmc.Message removed = await(772, 0, null, 30);
        Check.eq("removed renderer", RENDERER,
                ((IpcControllerConstants.DataNotRemoveDevice) removed.data).sUdn);
        IpcControllerConstants.DataReqVolume volume = new IpcControllerConstants.DataReqVolume();
        volume.sRendererUdn = RENDERER;
        Check.eq("GetVolume after leave", 0, send(730, 32, volume));
        DlnaNativeDmc.Message gone = answer(730, 32);
        Check.eq("GetVolume after leave fails", -1, gone.result);
    }
}
