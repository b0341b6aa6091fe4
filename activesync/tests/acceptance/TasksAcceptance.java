import java.io.BufferedReader;
import java.io.File;
import java.io.InputStreamReader;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.TreeMap;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import zjx.test.Check;
import zjx.test.JsonText;

/**
 * The installed libmailsync's tasks class as the email application drives it (its JNI glue from
 * out/lib in a real JVM) against the installed loopback server: a tasks sync asked for while
 * the class is off is answered on the tasks screen with the general failure and sends nothing;
 * switched on, the server's tasks come to the phone, the server's changes and deletes follow,
 * and the phone's own adds, changes and deletes reach the server. After every sync the phone's
 * store holds exactly the server's tasks, item by item, non-ASCII texts as they were. Then the
 * developer's tool out/sim/eas_tasks_sync runs a sync against the same server.
 */
public final class TasksAcceptance {
    static final int TASKS = 2, SUCCESS = 1, GENERAL_FAILURE = 2;
    static final String RENT = "Miete zahlen \u2013 M\u00e4rz \u20ac 850 \u2713";
    static final String CALL = "\u96fb\u8a71\u3059\u308b: \u0411\u043e\u0440\u0438\u0441";

    static String get(int port, String path) throws Exception {
        HttpURLConnection c = (HttpURLConnection) new URL("http://127.0.0.1:" + port + path).openConnection();
        return new String(c.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    }

    /** The server's tasks folder: id -> "Subject|Importance|Complete|categories". */
    static Map<String, String> serverTasks(int port) throws Exception {
        String all = get(port, "/items");
        int at = all.indexOf("\"10\": {");
        String folder = all.substring(at, all.indexOf("}}", at) + 1);
        Map<String, String> tasks = new TreeMap<>();
        Matcher item = Pattern.compile("\"(10:[^\"]+)\": \\{([^}]*)\\}").matcher(folder);
        while (item.find()) {
            String f = item.group(2);
            List<String> cats = new ArrayList<>();
            Matcher list = Pattern.compile("\"Categories\": \\[([^\\]]*)\\]").matcher(f);
            if (list.find())
                for (Matcher c = Pattern.compile("\"((?:[^\"\\\\]|\\\\.)*)\"").matcher(list.group(1)); c.find();)
                    cats.add(JsonText.unescape(c.group(1)));
            tasks.put(item.group(1), field(f, "Subject") + "|" + field(f, "Importance") + "|"
                    + complete(field(f, "Complete")) + "|" + String.join(",", cats));
        }
        return tasks;
    }

    /** A task without a completion flag is not complete; a task the phone sends always has one. */
    static String complete(String flag) {
        return flag.isEmpty() ? "0" : flag;
    }

    static String field(String json, String name) {
        Matcher m = Pattern.compile("\"" + name + "\": \"((?:[^\"\\\\]|\\\\.)*)\"").matcher(json);
        return m.find() ? JsonText.unescape(m.group(1)) : "";
    }

    /** The phone's task store, from the engine's dump, in the same form. */
    static Map<String, String> phoneTasks(File dump) throws Exception {
        Check.isTrue("store dumped", DemoHost.nativeDump(dump.getPath()));
        Map<String, String> tasks = new TreeMap<>();
        for (String line : Files.readAllLines(dump.toPath(), StandardCharsets.UTF_8)) {
            Matcher m = Pattern.compile("^Tasks (\\S+) \\S*: (.*)$").matcher(line);
            if (!m.find())
                continue;
            Map<String, String> f = new TreeMap<>();
            for (String part : m.group(2).split(";")) {
                int eq = part.indexOf('=');
                if (eq > 0) f.put(part.substring(0, eq), part.substring(eq + 1));
            }
            List<String> cats = new ArrayList<>();
            for (int i = 0; f.containsKey("Category." + i); ++i)
                cats.add(f.get("Category." + i));
            tasks.put(m.group(1), f.getOrDefault("Subject", "") + "|" + f.getOrDefault("Importance", "") + "|"
                    + complete(f.getOrDefault("Complete", "")) + "|" + String.join(",", cats));
        }
        return tasks;
    }

    static int commands(int port) throws Exception {
        return get(port, "/log").split("\"cmd\"", -1).length;
    }

    public static void main(String[] args) throws Exception {
        String out = System.getenv("ZJX_OUT_DIR");
        File glue = new File(out, "lib/libmailsync_demo_glue.so");
        File script = new File(out, "sim/eas_loopback_server.py");
        File tool = new File(out, "sim/eas_tasks_sync");
        Check.requireInstalled(glue, new File(out, "lib/libmailsync.so"), script, tool,
                new File(out, "share/activesync/DemoHost.java"));
        Check.mapsInstalled("sim/libzjx_devsim.so");
        File data = new File(System.getenv("LETTERBASE_DATA_DIR"));
        for (String name : new String[] {"session.eas", "uiconfig.eas", "pkg.dat", "letterbase.db",
                "letterbase.db-journal", "tasks-store.txt"})
            new File(data, name).delete();
        ProcessBuilder pb = new ProcessBuilder("python3", script.getPath(), "--mail", "1")
                .redirectError(ProcessBuilder.Redirect.INHERIT);
        pb.environment().remove("LD_PRELOAD");
        pb.environment().remove("ZJX_DEVSIM");
        Process server = pb.start();
        try {
            String first = new BufferedReader(new InputStreamReader(server.getInputStream())).readLine();
            Check.isTrue("server started", first != null);
            int port = Integer.parseInt(first.trim());
            String at = "127.0.0.1:" + port;
            DemoHost.control(at, "{\"op\":\"add\",\"coll\":\"10\",\"id\":\"10:1\",\"fields\":{\"Subject\":\"" + RENT
                    + "\",\"Importance\":\"2\",\"Categories\":[\"Haushalt\",\"B\u00fcro\"]}}");
            DemoHost.control(at, "{\"op\":\"add\",\"coll\":\"10\",\"id\":\"10:2\",\"fields\":"
                    + "{\"Subject\":\"Water plants\",\"Importance\":\"1\"}}");

            System.load(glue.getAbsolutePath());
            DemoHost.nativeInit();
            DemoHost host = new DemoHost();
            Check.isTrue("account added", DemoHost.nativeAddAccount(at, "alice", "s3cret") >= 0);
            host.run(host::startEngine);
            host.run(() -> DemoHost.nativeEnableClasses());
            host.screen.clear();
            host.run(() -> DemoHost.nativeProcessEvent(2, null));
            Check.eq("initial synchronisation", SUCCESS, host.await(0));
            Check.eq("inbox synchronisation", SUCCESS, host.await(0));
            String[] folder = new String[1];
            host.run(() -> folder[0] = DemoHost.nativeCollection(TASKS));
            Check.eq("the tasks folder is the server's", "10", folder[0]);

            // The tasks class is off on a phone fresh from the box.
            int before = commands(port);
            host.run(() -> DemoHost.nativeProcessEvent(6, "10"));
            Check.eq("a tasks sync with the class off is answered with the general failure",
                    GENERAL_FAILURE, host.await(TASKS));
            Check.eq("and nothing went to the server", before, commands(port));

            int[] on = new int[1];
            host.run(() -> on[0] = DemoHost.nativeSetTaskSync(1));
            Check.eq("tasks switched on in the settings", 1, on[0]);
            File dump = new File(data, "tasks-store.txt");
            host.step("first tasks sync", 6, "10", TASKS);
            Map<String, String> held = serverTasks(port);
            Check.eq("server's tasks", 2, held.size());
            Check.eq("the phone holds the server's tasks", held.toString(), phoneTasks(dump).toString());
            Check.eq("non-ASCII subject and categories kept", RENT + "|2|0|Haushalt,B\u00fcro",
                    phoneTasks(dump).get("10:1"));

            // The server changes, deletes and adds.
            DemoHost.control(at, "{\"op\":\"change\",\"coll\":\"10\",\"id\":\"10:1\",\"fields\":{\"Complete\":\"1\","
                    + "\"DateCompleted\":\"2027-02-27T09:00:00.000Z\"}}");
            DemoHost.control(at, "{\"op\":\"delete\",\"coll\":\"10\",\"id\":\"10:2\"}");
            DemoHost.control(at, "{\"op\":\"add\",\"coll\":\"10\",\"id\":\"10:3\",\"fields\":{\"Subject\":\"" + CALL + "\"}}");
            host.step("tasks sync after the server's changes", 6, "10", TASKS);
            held = serverTasks(port);
            Check.isTrue("server changed its tasks", held.containsKey("10:3") && !held.containsKey("10:2"));
            Check.eq("the phone holds the server's tasks again", held.toString(), phoneTasks(dump).toString());

            // The user changes, adds and deletes on the phone.
            String renamed = "Steuer \u00fcberweisen \u00a7 12";
            boolean[] ok = new boolean[3];
            host.run(() -> ok[0] = DemoHost.nativeChangeLocally(TASKS, "10", "10:3", "Subject=" + renamed + "\nImportance=1\n"));
            host.run(() -> ok[1] = DemoHost.nativeAddLocally(TASKS, "10", "phone-1",
                    "Subject=Caf\u00e9 bezahlen \u263a\nImportance=2\nCategory.0=Stra\u00dfe\n"));
            host.run(() -> ok[2] = DemoHost.nativeRemoveLocally(TASKS, "10", "10:1"));
            Check.isTrue("the phone kept the user's changes", ok[0] && ok[1] && ok[2]);
            host.step("tasks sync sends the phone's changes", 6, "10", TASKS);
            held = serverTasks(port);
            Check.eq("the server holds the phone's tasks", "{10:3=" + renamed + "|1|0|, 10:c1=Caf\u00e9 bezahlen \u263a|2|0|Stra\u00dfe}",
                    held.toString());
            Check.eq("and the phone holds them under the server's ids", held.toString(), phoneTasks(dump).toString());
            host.run(DemoHost::nativeTerminate);

            // The developer's tool: its usage, and one run against the same server.
            ProcessBuilder help = new ProcessBuilder(tool.getPath(), "--help").redirectErrorStream(true);
            help.environment().remove("LD_PRELOAD");
            help.environment().remove("ZJX_DEVSIM");
            Process h = help.start();
            String usage = new String(h.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            Check.eq("the tool's usage exits 0", 0, h.waitFor());
            Check.isTrue("and names its options: " + usage, usage.startsWith("usage: eas_tasks_sync")
                    && usage.contains("--server HOST:PORT") && usage.contains("--add FIELDS"));
            ProcessBuilder run = new ProcessBuilder(tool.getPath(), "--server", at, "--server-task", "Tool task",
                    "--add", "Subject=From the tool \u00e9", "--delete", "10:3").redirectErrorStream(true);
            run.environment().remove("LD_PRELOAD");
            run.environment().remove("ZJX_DEVSIM");
            Process r = run.start();
            String said = new String(r.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
            Check.eq("the tool's sync succeeds: " + said, 0, r.waitFor());
            held = serverTasks(port);
            Check.isTrue("its phone got the server's tasks: " + said, said.contains("10:s1 ")
                    && said.contains("Tool task") && said.contains("10:c1 ") && said.contains("10:3 "));
            Check.isTrue("its add and delete reached the server: " + held,
                    held.containsValue("From the tool \u00e9|0|0|") && !held.containsKey("10:3"));
        } finally {
            server.destroy();
            server.waitFor();
        }
        Check.finish();
    }
}
