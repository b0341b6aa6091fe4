// Test fixture: a servicemanager and the simulated sensor service (with or without its motion
// daemon) in a binder directory of the test's own, stopped at the end whatever happens.
// The natives read ZJX_BINDER_DIR from the environment of the JVM itself, so a test first
// re-runs itself in a child JVM that has a fresh temporary directory there.
package zjx.motionjni;

import java.io.BufferedReader;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;
import java.util.stream.Stream;

public final class SensorServiceSim implements AutoCloseable {
    private final Process manager;
    private volatile Process sim;
    private Writer toSim;
    private BufferedReader fromSim;

    /**
     * Returns at once inside the child JVM; otherwise runs mainClass in a child JVM with a fresh
     * ZJX_BINDER_DIR, removes the directory and exits with the child's status.
     */
    public static void runInFreshBinderDir(Class<?> mainClass, String[] args) throws Exception {
        if (System.getenv("ZJX_BINDER_DIR") != null) return;
        Path dir = Files.createTempDirectory("zjx-motionjni.");
        int status;
        try {
            List<String> command = new ArrayList<>(List.of(
                    "setpriv", "--pdeathsig", "KILL",
                    System.getProperty("java.home") + File.separator + "bin" + File.separator + "java",
                    "-Xss2m", "-Xshare:off",
                    "-Djava.library.path=" + System.getProperty("java.library.path"),
                    "-cp", System.getProperty("java.class.path"),
                    mainClass.getName()));
            command.addAll(List.of(args));
            ProcessBuilder builder = new ProcessBuilder(command).inheritIO();
            builder.environment().put("ZJX_BINDER_DIR", dir.toString());
            status = builder.start().waitFor();
        } finally {
            try (Stream<Path> paths = Files.walk(dir)) {
                paths.sorted(Comparator.reverseOrder()).forEach(p -> p.toFile().delete());
            }
        }
        System.exit(status);
    }

    /** Starts both programs and returns once "sensorservice" is registered. */
    public static SensorServiceSim start(boolean motionDaemon) throws IOException {
        SensorServiceSim both = new SensorServiceSim();
        both.startService(motionDaemon);
        return both;
    }

    /** Starts the servicemanager alone: no sensor service is registered until startService. */
    public static SensorServiceSim managerOnly() throws IOException {
        return new SensorServiceSim();
    }

    private SensorServiceSim() throws IOException {
        manager = spawn(List.of(requireEnv("ZJX_SERVICEMANAGER")), ProcessBuilder.Redirect.INHERIT);
        Runtime.getRuntime().addShutdownHook(new Thread(this::stop));
    }

    /** Starts the simulated sensor service and returns once "sensorservice" is registered. */
    public void startService(boolean motionDaemon) throws IOException {
        List<String> simCommand = new ArrayList<>(List.of(requireEnv("ZJX_SENSOR_SIM")));
        if (!motionDaemon) simCommand.add("--no-motion-daemon");
        sim = spawn(simCommand, ProcessBuilder.Redirect.PIPE);
        toSim = new OutputStreamWriter(sim.getOutputStream(), StandardCharsets.UTF_8);
        fromSim = new BufferedReader(new InputStreamReader(sim.getInputStream(), StandardCharsets.UTF_8));
        String first = fromSim.readLine();
        if (!"ready".equals(first)) {
            stop();
            throw new IOException("sensor service simulator did not start: " + first);
        }
    }

    /** The calls the service received since the last look, one description each. */
    public List<String> calls() throws IOException {
        List<String> lines = new ArrayList<>();
        for (String line : command("calls")) lines.add(line);
        return lines;
    }

    /** True once the service received `call` (not yet collected by calls()), within ms. */
    public boolean await(String call, int ms) throws IOException {
        String answer = command("await " + call + " " + ms).get(0);
        if (!answer.equals("seen") && !answer.equals("timeout")) throw new IOException("await failed: " + answer);
        return answer.equals("seen");
    }

    /** Queues an event for every connection that enabled handle; returns how many got it. */
    public int post(int handle, long timestamp, int... words) throws IOException {
        StringBuilder line = new StringBuilder("post " + handle + " " + timestamp);
        for (int word : words) line.append(' ').append(word);
        String answer = command(line.toString()).get(0);
        if (!answer.startsWith("posted ")) throw new IOException("post failed: " + answer);
        return Integer.parseInt(answer.substring(7));
    }

    @Override
    public void close() {
        stop();
    }

    private synchronized List<String> command(String line) throws IOException {
        toSim.write(line + "\n");
        toSim.flush();
        List<String> answer = new ArrayList<>();
        for (;;) {
            String reply = fromSim.readLine();
            if (reply == null) throw new IOException("sensor service simulator went away");
            if (reply.equals("end")) return answer;
            answer.add(reply);
            if (!line.equals("calls")) return answer;
        }
    }

    private void stop() {
        for (Process p : new Process[] {sim, manager}) {
            if (p == null) continue;
            p.destroyForcibly();
            try {
                p.waitFor();
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
        }
    }

    private static Process spawn(List<String> program, ProcessBuilder.Redirect stdout) throws IOException {
        List<String> command = new ArrayList<>(List.of("setpriv", "--pdeathsig", "KILL"));
        command.addAll(program);
        return new ProcessBuilder(command)
                .redirectOutput(stdout)
                .redirectError(ProcessBuilder.Redirect.INHERIT)
                .start();
    }

    private static String requireEnv(String name) throws IOException {
        String value = System.getenv(name);
        if (value == null) throw new IOException(name + " is not set");
        return value;
    }
}
