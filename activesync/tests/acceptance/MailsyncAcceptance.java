import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.LinkedHashMap;
import java.util.Map;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import zjx.test.Check;

/**
 * The installed libmailsync as the email application drives it: the application's JNI glue
 * (the demo glue installed beside it in out/lib) loaded into a real JVM, an account on the
 * installed loopback ActiveSync server that asks for provisioning, the initial synchronisation
 * (provision, folder sync, inbox), then a mail sync after the server changed its inbox and
 * demanded provisioning again. Every mail the server
 * holds must be in the phone's mail store with its subject and read flag, and no other. Then
 * the application's search box: a global address list search hands over the server's matching
 * entries in its order with the properties it gave and no others, and one that matches nobody
 * hands nothing and still succeeds.
 */
public final class MailsyncAcceptance {
    private static String get(int port, String path) throws Exception {
        HttpURLConnection c = (HttpURLConnection) new URL("http://127.0.0.1:" + port + path).openConnection();
        return new String(c.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    }

    /** The inbox as the server holds it: id -> "Subject|Read". */
    private static Map<String, String> serverInbox(int port) throws Exception {
        String all = get(port, "/items");
        Map<String, String> inbox = new LinkedHashMap<>();
        Matcher item = Pattern.compile("\"(5:\\d+)\"\\s*:\\s*\\{([^}]*)\\}").matcher(all);
        while (item.find())
            inbox.put(item.group(1), field(item.group(2), "Subject") + "|"
                    + ("1".equals(field(item.group(2), "Read")) ? "1" : "0"));
        return inbox;
    }

    private static String field(String json, String name) {
        Matcher m = Pattern.compile("\"" + name + "\"\\s*:\\s*\"([^\"]*)\"").matcher(json);
        return m.find() ? m.group(1) : "";
    }

    /** The phone's mail store, from the engine's dump: id -> "Subject|Read". */
    private static Map<String, String> phoneInbox(File dump) throws Exception {
        Check.isTrue("store dumped", DemoHost.nativeDump(dump.getPath()));
        Map<String, String> inbox = new LinkedHashMap<>();
        for (String line : Files.readAllLines(dump.toPath(), StandardCharsets.UTF_8)) {
            Matcher m = Pattern.compile("^Email (\\S+) 5: (.*)$").matcher(line);
            if (!m.find())
                continue;
            String subject = "", read = "0";
            for (String part : m.group(2).split(";")) {
                if (part.startsWith("Subject=")) subject = part.substring(8);
                if (part.startsWith("Read=")) read = part.substring(5);
            }
            inbox.put(m.group(1), subject + "|" + read);
        }
        return inbox;
    }

    public static void main(String[] args) throws Exception {
        String out = System.getenv("ZJX_OUT_DIR");
        File glue = new File(out, "lib/libmailsync_demo_glue.so");
        File engine = new File(out, "lib/libmailsync.so");
        File script = new File(out, "sim/eas_loopback_server.py");
        Check.requireInstalled(glue, engine, script);
        Check.mapsInstalled("sim/libzjx_devsim.so");
        // A phone fresh from the box: no session, settings, stores or queue of a last run.
        File data = new File(System.getenv("LETTERBASE_DATA_DIR"));
        for (String name : new String[] {"session.eas", "uiconfig.eas", "pkg.dat", "letterbase.db",
                "letterbase.db-journal", "acceptance-store.txt"})
            new File(data, name).delete();
        ProcessBuilder pb = new ProcessBuilder("python3", script.getPath(), "--provision", "--mail", "3")
                .redirectError(ProcessBuilder.Redirect.INHERIT);
        // The server is an outside program: no sanitizer runtime, no device simulator.
        pb.environment().remove("LD_PRELOAD");
        pb.environment().remove("ZJX_DEVSIM");
        Process server = pb.start();
        try {
            String first = new BufferedReader(new InputStreamReader(server.getInputStream())).readLine();
            Check.isTrue("server started", first != null);
            int port = Integer.parseInt(first.trim());

            System.load(glue.getAbsolutePath());
            DemoHost.nativeInit();
            DemoHost host = new DemoHost();
            Check.isTrue("account added", DemoHost.nativeAddAccount("127.0.0.1:" + port, "alice", "s3cret") >= 0);
            host.run(host::startEngine);
            host.run(() -> DemoHost.nativeEnableClasses()); // mail is on from the start anyway
            host.screen.clear();
            host.run(() -> DemoHost.nativeProcessEvent(2, null));
            Check.eq("initial synchronisation", 1, host.await(0));
            Check.eq("inbox synchronisation", 1, host.await(0));
            String log = get(port, "/log");
            for (String command : new String[] {"Provision", "FolderSync", "Sync"})
                Check.isTrue("server saw " + command, log.contains("\"" + command + "\""));

            File dump = new File(data, "acceptance-store.txt");
            Map<String, String> held = serverInbox(port);
            Check.eq("server inbox size", 3, held.size());
            Check.eq("phone inbox after the first sync", held.toString(), phoneInbox(dump).toString());

            DemoHost.control("127.0.0.1:" + port, "{\"op\":\"add\",\"coll\":\"5\",\"id\":\"5:9\",\"fields\":"
                    + "{\"Subject\":\"Quarterly numbers\",\"From\":\"carol@example.test\",\"Read\":\"0\"}}");
            DemoHost.control("127.0.0.1:" + port, "{\"op\":\"change\",\"coll\":\"5\",\"id\":\"5:1\",\"fields\":{\"Read\":\"1\"}}");
            DemoHost.control("127.0.0.1:" + port, "{\"op\":\"delete\",\"coll\":\"5\",\"id\":\"5:2\"}");
            // The server now demands provisioning (HTTP 449): the engine provisions, acknowledges
            // the policy and syncs again.
            DemoHost.control("127.0.0.1:" + port, "{\"op\":\"provision\"}");
            host.step("mail sync of the inbox", 3, "5", 0);
            log = get(port, "/log");
            Check.isTrue("server demanded provisioning", log.contains("\"status\": 449"));
            Check.isTrue("engine provisioned", log.contains("\"Provision\""));
            held = serverInbox(port);
            Check.isTrue("server changed its inbox", held.containsKey("5:9") && !held.containsKey("5:2"));
            Check.eq("phone inbox after the mail sync", held.toString(), phoneInbox(dump).toString());

            // The loopback server's global address list holds Ann Smith (nine properties), Bob
            // Smithers (name and address) and Carol Jones; "smith" matches the first two.
            java.util.List<String[]> found = new java.util.ArrayList<>();
            Check.eq("GAL search succeeded", 1, host.search("smith", found));
            log = get(port, "/log");
            Check.isTrue("server was asked the GAL for the name with range 0-99",
                    log.contains("\"store\": \"GAL\", \"query\": \"smith\", \"range\": \"0-99\""));
            Check.eq("GAL entries found", 2, found.size());
            if (found.size() == 2) {
                String[] ann = found.get(0), bob = found.get(1);
                Check.eq("first entry, in the server's order", "Ann Smith", ann[0]);
                Check.eq("its address", "ann.smith@example.com", ann[10]);
                Check.eq("its title", "Engineer", ann[3]);
                Check.eq("its mobile", "+44 7700 900001", ann[9]);
                Check.eq("no office given", null, ann[2]);
                Check.eq("second entry", "Bob Smithers", bob[0]);
                Check.eq("its address", "bob@example.com", bob[10]);
                int absent = 0;
                for (String v : bob) absent += v == null ? 1 : 0;
                Check.eq("the second entry's other nine properties are absent", 9, absent);
            }
            found.clear();
            Check.eq("a search that matches nobody succeeds", 1, host.search("nobody", found));
            Check.eq("and hands nothing", 0, found.size());
            host.run(DemoHost::nativeTerminate);
        } finally {
            server.destroy();
            server.waitFor();
        }
        Check.finish();
    }
}
