package zjx.activesync;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;
import zjx.test.Check;

/**
 * A global address list search against the loopback server: the application asks for a name,
 * the engine sends the GAL search and hands every result to the application in the server's
 * order, with the properties the server gave and none it did not; a search that finds nobody
 * hands nothing and still succeeds.
 */
public class SearchTest {
    static final Path DIR = Paths.get(System.getenv("ASB_FILES_DIR"));
    static final int SUCCESS = 1;
    static final int DISPLAY_NAME = 0, PHONE = 1, OFFICE = 2, TITLE = 3, COMPANY = 4, ALIAS = 5,
            FIRST_NAME = 6, LAST_NAME = 7, HOME_PHONE = 8, MOBILE_PHONE = 9, EMAIL = 10;

    static int awaitResult(EasEngineHost host, int cls) throws Exception {
        for (;;) {
            int[] e = host.screenEvents.poll(30, TimeUnit.SECONDS);
            if (e == null) throw new IllegalStateException("no screen event");
            if (e[0] == cls) return e[1];
        }
    }

    static List<String[]> drain(EasEngineHost host) {
        List<String[]> out = new ArrayList<>();
        host.galEntries.drainTo(out);
        return out;
    }

    public static void main(String[] args) throws Exception {
        SyncStoreProbe.freshPhone(DIR);

        try (LoopbackServer server = new LoopbackServer("--mail", "1")) {
            EasEngineHost host = EasEngineHost.started("SEARCH0001", server.host());
            host.onEngine(() -> EasEngineHost.nativeSaveUISettings(1, 0, 0, 0));
            host.screenEvents.clear();
            host.processEvent(2, null);
            Check.eq("initial sync", SUCCESS, awaitResult(host, 0));
            Check.eq("inbox sync", SUCCESS, awaitResult(host, 0));

            host.search("smith");
            Check.eq("the search succeeded", SUCCESS, awaitResult(host, 0));
            String log = server.log();
            Check.isTrue("the GAL store was asked for the name with range 0-99: " + log,
                    log.contains("\"store\": \"GAL\", \"query\": \"smith\", \"range\": \"0-99\""));
            List<String[]> found = drain(host);
            Check.eq("two people match", 2, found.size());
            if (found.size() == 2) {
                String[] ann = found.get(0), bob = found.get(1);
                Check.eq("first in the server's order", "Ann Smith", ann[DISPLAY_NAME]);
                Check.eq("address", "ann.smith@example.com", ann[EMAIL]);
                Check.eq("alias", "asmith", ann[ALIAS]);
                Check.eq("title", "Engineer", ann[TITLE]);
                Check.eq("company", "Example", ann[COMPANY]);
                Check.eq("phone", "+44 20 7946 0001", ann[PHONE]);
                Check.eq("mobile", "+44 7700 900001", ann[MOBILE_PHONE]);
                Check.eq("first name", "Ann", ann[FIRST_NAME]);
                Check.eq("last name", "Smith", ann[LAST_NAME]);
                Check.eq("no office given", null, ann[OFFICE]);
                Check.eq("no home phone given", null, ann[HOME_PHONE]);
                Check.eq("second", "Bob Smithers", bob[DISPLAY_NAME]);
                Check.eq("its address", "bob@example.com", bob[EMAIL]);
                int absent = 0;
                for (String v : bob) absent += v == null ? 1 : 0;
                Check.eq("the other nine properties are absent", 9, absent);
            }

            host.search("nobody");
            Check.eq("a search that finds nobody succeeds", SUCCESS, awaitResult(host, 0));
            Check.eq("and hands nothing", 0, drain(host).size());
            host.terminate();
        }
        Check.finish();
    }
}
