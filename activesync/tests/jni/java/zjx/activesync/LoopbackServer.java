package zjx.activesync;

import java.io.BufferedReader;
import java.io.InputStreamReader;
import java.io.OutputStream;
import java.net.HttpURLConnection;
import java.net.URL;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;

/** The loopback ActiveSync server (a Python program) run for one test, steered over /control. */
public final class LoopbackServer implements AutoCloseable {
    private final Process process;
    public final int port;

    public LoopbackServer(String... extraArgs) throws Exception {
        List<String> cmd = new ArrayList<>();
        cmd.add("python3");
        cmd.add(System.getenv("ASB_SERVER"));
        for (String a : extraArgs) cmd.add(a);
        ProcessBuilder pb = new ProcessBuilder(cmd).redirectError(ProcessBuilder.Redirect.INHERIT);
        // The server is an outside program: it runs without the sanitizer runtime and the
        // device simulator the test's JVM is loaded with.
        pb.environment().remove("LD_PRELOAD");
        pb.environment().remove("ZJX_DEVSIM");
        process = pb.start();
        BufferedReader out = new BufferedReader(new InputStreamReader(process.getInputStream()));
        String line = out.readLine();
        if (line == null) throw new IllegalStateException("server did not start");
        port = Integer.parseInt(line.trim());
    }

    public String host() { return "127.0.0.1:" + port; }

    public String control(String json) throws Exception {
        HttpURLConnection c = (HttpURLConnection) new URL("http://127.0.0.1:" + port + "/control").openConnection();
        c.setRequestMethod("POST");
        c.setDoOutput(true);
        byte[] body = json.getBytes(StandardCharsets.UTF_8);
        c.setRequestProperty("Content-Length", Integer.toString(body.length));
        try (OutputStream o = c.getOutputStream()) { o.write(body); }
        return new String(c.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    }

    /** The requests the server saw, as a JSON list. */
    public String log() throws Exception {
        HttpURLConnection c = (HttpURLConnection) new URL("http://127.0.0.1:" + port + "/log").openConnection();
        return new String(c.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    }

    /** The server's log and the number of requests in it. */
    public static final class Log {
        public final String text;
        public final int length;

        Log(String text, int length) {
            this.text = text;
            this.length = length;
        }
    }

    /**
     * The log once it holds more than {@code after} requests, or as it is when timeoutMs has
     * passed: the server answers when a request arrives, so nothing polls.
     */
    public Log logAfter(int after, long timeoutMs) throws Exception {
        double seconds = Math.max(0, timeoutMs) / 1000.0;
        HttpURLConnection c = (HttpURLConnection) new URL("http://127.0.0.1:" + port + "/log?after=" + after
                + "&wait=" + seconds).openConnection();
        c.setReadTimeout((int) Math.max(timeoutMs, 0) + 30000);
        String text = new String(c.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
        return new Log(text, Integer.parseInt(c.getHeaderField("X-Log-Length")));
    }

    /** The items the server holds, as JSON (collection -> id -> fields). */
    public String items() throws Exception {
        HttpURLConnection c = (HttpURLConnection) new URL("http://127.0.0.1:" + port + "/items").openConnection();
        return new String(c.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    }

    @Override public void close() {
        process.destroy();
    }
}
