// A SUPL location server for the demo: SUPL 1.0 over TLS on a loopback port, with a
// self-signed certificate for "localhost" written for the daemon's trust store. It knows the
// simulated chip's sky as a location server knows it: the broadcast data sets of the scenario's
// satellites (the simulator's own orbits scaled into the navigation model's fields), the
// receiver's cell position and the GPS time by the chip's clock, which starts at the daemon's
// first revision request (a line of the chip's packet record) and runs on protocol time
// (ZJX_TIME_SCALE, as the chip's). A SET-initiated session gets a SUPL RESPONSE for SET-based
// positioning, then, after the SUPL POS INIT, one SUPL POS with RRLP assistance data (reference
// time on its 80-ms step, reference location, the navigation model of the satellites above
// 5 degrees, their acquisition assistance) and, once the SET acknowledged it, a SUPL END.
// Later sessions (the daemon's re-aiding) get the same. Every PDU is written with the
// platform's PER codec from value text. It prints its port on the first line of its output,
// one line per session after that, and ends on SIGTERM or SIGINT.
//
//   tpsupl_server --scenario FILE --packets FILE --cert FILE [--port-file FILE]
//
// --scenario is the chip's scenario file, the same the simulated chip runs. --packets is the
// chip's packet record, the file `tpchip_sim --packets FILE` writes; it may not exist yet when
// the server starts, and its first revision request starts the server's GPS clock. A file
// whose first line is none a record begins with (what the chip received, mostly) is refused:
// the server ends with status 1, at the start or whenever that line appears. --cert names the
// file the server writes its certificate to, for the daemon's trust store; --port-file the
// file the port is written to once it listens (without it the port is only printed). No
// arguments, or wrong ones, print the usage and end with status 2.
#include "SuplMessages.h"
#include "lbs_values.h"
#include "rrlp_messages.h"
#include "rrlp_scenario_values.h"
#include "gps_broadcast_eph.h"
#include "supl_test_server.h"
#include "tpchip_model.h"
#include "zjx/asn1/value_text.h"
#include "zjx/base/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gps_broadcast;
using supl_test::Val;

// The broadcast ephemeris of a satellite as the navigation model's integers comes from
// gps_broadcast_eph.h.

// ---- PDUs ----

int DecodeUlp(const std::vector<uint8_t>& bytes, zjx::asn1::ValueTree& tree)
{
    zjx::asn1::PerDecodeReport report;
    return SuplDecode(
        SuplModule::Ulp, "ULP-PDU", bytes, tree, -1, zjx::asn1::field_id("ULP-PDU"), &report);
}

// The message alternative of a ULP PDU ("" when it does not decode).
std::string MessageOf(const std::vector<uint8_t>& bytes)
{
    zjx::asn1::ValueTree tree(20000);
    const int root = DecodeUlp(bytes, tree);
    const int m = root >= 0 ? tree.find(root, "message") : -1;
    const int c = m >= 0 ? tree.first_child(m) : -1;
    return c >= 0 ? zjx::asn1::field_name(tree.at(c).field) : "";
}

bool EncodeRrlp(const Val& v, std::vector<uint8_t>* out, std::string* error)
{
    zjx::asn1::ValueTree tree(20000);
    const int holder = tree.add_root(zjx::asn1::field_id("holder"));
    return zjx::asn1::parse_value_text(tree, holder, lbs_test::tree_text(v), error)
        && SuplEncode(SuplModule::Rrlp, "PDU", tree, tree.first_child(holder), *out, error);
}

// A server PDU answering `client`: its SET session id, the server's own session id.
bool ServerPdu(const std::string& message, const std::vector<uint8_t>& client,
    std::vector<uint8_t>* out, std::string* error)
{
    zjx::asn1::ValueTree tree(20000);
    const int pdu = tree.add_root(zjx::asn1::field_id("ULP-PDU"));
    if (!zjx::asn1::parse_value_text(
            tree, pdu, "1 length = 0\n1 version\n2 maj = 1\n2 min = 0\n2 servind = 0\n", error))
        return false;
    const int session = tree.add(pdu, zjx::asn1::field_id("sessionID"));
    zjx::asn1::ValueTree c(20000);
    const int root = DecodeUlp(client, c);
    const int set = root >= 0 ? c.find(root, "sessionID.setSessionID") : -1;
    if (set < 0) {
        *error = "the client's PDU has no SET session id";
        return false;
    }
    tree.copy_from(c, set, session);
    if (!zjx::asn1::parse_value_text(tree, session,
            "1 slpSessionID\n2 sessionID = [a1b2c3d4]\n2 slpId\n3 fQDN = 'localhost'\n", error))
        return false;
    const int body = tree.add(pdu, zjx::asn1::field_id("message"));
    return zjx::asn1::parse_value_text(tree, body, message, error)
        && SuplEncodeUlpPdu(tree, pdu, *out, error);
}

// ---- The chip's clock ----

// Starts at the first revision request in the chip's packet record ("rx request addr=0xAA id=0"
// with address 0, flags aside); a thread follows the record, woken by its growth. The record
// may not be there yet, or be empty (the chip has not started); a file whose first line is not
// one the chip writes is another file, refused with a message on stderr (the thread then ends
// the program by a SIGTERM to it, whose exit status tells the refusal).
class ChipClock {
public:
    explicit ChipClock(const std::string& packets) : packets_(packets)
    {
        const size_t slash = packets.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : packets.substr(0, slash);
        notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (notify_ >= 0)
            (void)inotify_add_watch(notify_, folder.c_str(), IN_MODIFY | IN_CREATE);
        // A file there already is judged before the server starts.
        Look();
        if (!refused_ && !started_)
            thread_ = std::thread([this] { Follow(); });
    }
    ~ChipClock()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (notify_ >= 0)
            close(notify_);
    }
    // The file named is not the chip's packet record (said on stderr).
    bool refused() const { return refused_; }
    bool started()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_;
    }
    // Chip seconds since the chip's start.
    double Seconds()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return started_ ? std::chrono::duration<double>(zjx::now() - start_).count() : 0.0;
    }
    // Waits (up to timeoutMs of real time) until the chip has started.
    bool WaitStarted(int timeoutMs)
    {
        for (int waited = 0; !started(); waited += 10) {
            if (waited >= timeoutMs)
                return false;
            poll(nullptr, 0, 10);
        }
        return true;
    }
    // The next chip second that is a whole multiple of `step` after `base`, once the chip's
    // clock reaches it: a reference time on its field's step then stands for its sending.
    double NextStep(double base, double step)
    {
        const double due = std::ceil((base + Seconds()) / step) * step;
        while (base + Seconds() < due)
            poll(nullptr, 0, 1);
        return due;
    }

private:
    // The longest line kept: the chip's lines are far shorter, so a first line longer than
    // this is no record's, and a longer one later is dropped.
    static constexpr size_t kLongestLine = 4096;

    static bool IsRevisionRequest(const std::string& line)
    {
        const std::string head = "rx request addr=0x";
        if (line.rfind(head, 0) != 0 || line.find(" id=0 ") == std::string::npos
            || line.size() < head.size() + 2)
            return false;
        return (std::strtoul(line.substr(head.size(), 2).c_str(), nullptr, 16) & 0x3F) == 0;
    }
    // The lines a record can begin with: what the chip received, a link the daemon closed
    // before sending anything (with --relink), the counters of a chip that stopped unlinked.
    static bool BeginsARecord(const std::string& line)
    {
        for (const char* head : {"rx ", "link closed after ", "frames="})
            if (line.rfind(head, 0) == 0)
                return true;
        return false;
    }
    // The start of a line for a message: printable characters, the others escaped.
    static std::string Quoted(const std::string& text)
    {
        std::string out;
        for (size_t i = 0; i < text.size() && i < 60; ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            char escaped[8];
            if (c == '"' || c == '\\')
                out += '\\', out += static_cast<char>(c);
            else if (c >= 0x20 && c < 0x7F)
                out += static_cast<char>(c);
            else
                snprintf(escaped, sizeof escaped, "\\x%02x", c), out += escaped;
        }
        return "\"" + out + (text.size() > 60 ? "...\"" : "\"");
    }
    void Refuse(const std::string& why)
    {
        fprintf(stderr,
            "tpsupl_server: %s is not the chip's packet record (tpchip_sim --packets FILE): %s\n",
            packets_.c_str(), why.c_str());
        refused_ = true;
    }
    // Takes the complete lines read so far: the first decides whether this is a record.
    void TakeLines()
    {
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!judged_) {
                judged_ = true;
                if (!BeginsARecord(line)) {
                    Refuse("it begins with " + Quoted(line));
                    return;
                }
            }
            if (IsRevisionRequest(line)) {
                std::lock_guard<std::mutex> lock(mutex_);
                start_ = zjx::now();
                started_ = true;
                return;
            }
        }
        if (pending_.size() > kLongestLine) {
            if (!judged_) {
                Refuse("it begins with " + Quoted(pending_) + " and no line end in "
                    + std::to_string(kLongestLine) + " bytes");
                return;
            }
            pending_.clear();
        }
    }
    // Reads what the record gained since the last look, a chunk at a time, until the clock
    // started or the file is refused. A record shorter than what was read is the chip's next
    // one (the chip writes it anew when it starts).
    void Look()
    {
        const int fd = open(packets_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return; // not there yet
        struct stat status { };
        if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
            Refuse("it is a directory");
        } else {
            if (S_ISREG(status.st_mode) && status.st_size < offset_) {
                offset_ = 0;
                pending_.clear();
                judged_ = false;
            }
            char chunk[4096];
            ssize_t got;
            while (!refused_ && !started_ && (got = pread(fd, chunk, sizeof chunk, offset_)) > 0) {
                offset_ += got;
                pending_.append(chunk, static_cast<size_t>(got));
                TakeLines();
            }
        }
        close(fd);
    }
    void Follow()
    {
        while (!stop_) {
            Look();
            if (refused_) {
                // To the process, not this thread: the main thread waits for it in sigwait.
                kill(getpid(), SIGTERM);
                return;
            }
            if (started())
                return;
            pollfd p{notify_, POLLIN, 0};
            if (poll(&p, notify_ >= 0 ? 1 : 0, 20) > 0) {
                char events[4096];
                while (read(notify_, events, sizeof events) > 0) { }
            }
        }
    }

    std::string packets_;
    std::mutex mutex_;
    zjx::Clock::time_point start_{};
    bool started_ = false;
    std::atomic<bool> refused_{false};
    std::atomic<bool> stop_{false};
    int notify_ = -1;
    // The follower's own (the constructor's before the thread starts).
    off_t offset_ = 0;
    std::string pending_;
    bool judged_ = false;
    std::thread thread_;
};

// ---- The server ----

class LocationServer {
public:
    LocationServer(const TpChipScenario& scenario, ChipClock& clock)
        : scenario_(scenario),
          clock_(clock),
          model_(scenario),
          cell_{scenario.latDeg, scenario.lonDeg, scenario.altM},
          truth_(supl_test::ecef_of(cell_))
    { }

    void Serve(supltest::SuplPeer& peer)
    {
        const int n = ++sessions_;
        std::string line = "session " + std::to_string(n) + ":";
        std::string error = Session(peer, &line);
        if (!error.empty())
            line += " ended: " + error;
        printf("%s\n", line.c_str());
        fflush(stdout);
        // A finished session waits for the SET to close the link; a failed one closes it.
        if (error.empty())
            peer.WaitClosed(10000);
        else
            peer.Close();
    }

private:
    bool Read(supltest::SuplPeer& peer, std::vector<uint8_t>* pdu, int timeoutMs, std::string* line)
    {
        if (!peer.ReadPdu(*pdu, timeoutMs))
            return false;
        *line += " <" + MessageOf(*pdu);
        return true;
    }
    bool Send(supltest::SuplPeer& peer, const std::string& message,
        const std::vector<uint8_t>& client, std::string* line, std::string* error)
    {
        std::vector<uint8_t> pdu;
        if (!ServerPdu(message, client, &pdu, error))
            return false;
        *line += " >" + MessageOf(pdu);
        if (!peer.Send(pdu)) {
            *error = "the SET closed the link";
            return false;
        }
        return true;
    }

    // The satellites above 5 degrees at t, in the data set each sends then (16 at most).
    std::vector<BroadcastEph> InView(double t)
    {
        std::vector<BroadcastEph> out;
        for (const TpChipScenario::Orbit& o : scenario_.orbits) {
            BroadcastEph b = Broadcast(model_.LnavOrbit(o.prn, t));
            Vec3 sat{};
            (void)RangeAt(b, scenario_.gpsWeek, t, truth_, &sat);
            if (Elevation(sat, truth_) > 5.0 && out.size() < 16)
                out.push_back(b);
        }
        return out;
    }

    // Acquisition assistance at the cell's place: geometric Doppler and code phase (zero
    // receiver clock), the widest code window; 14 satellites at most.
    Val Acquisition(const std::vector<BroadcastEph>& sats, double t)
    {
        std::vector<Val> elements;
        for (const BroadcastEph& b : sats) {
            if (elements.size() == 14)
                break;
            const double r0 = RangeAt(b, scenario_.gpsWeek, t - 0.5, truth_);
            const double r1 = RangeAt(b, scenario_.gpsWeek, t + 0.5, truth_);
            const double ms = RangeAt(b, scenario_.gpsWeek, t, truth_) / kC * 1e3;
            elements.push_back(
                supl_test::acquisition_element(b.prn, -(r1 - r0) / (kC / kL1Hz), ms, 0));
        }
        return supl_test::acquisition_assist(t, std::move(elements));
    }

    std::string Session(supltest::SuplPeer& peer, std::string* line)
    {
        using supl_test::seq;
        std::string error;
        std::vector<uint8_t> start, posInit, ack;
        if (!Read(peer, &start, 20000, line))
            return "no SUPL START";
        if (MessageOf(start) != "msSUPLSTART") {
            (void)Send(peer, "1 msSUPLEND\n", start, line, &error);
            return "not a SUPL START";
        }
        if (!Send(peer, "1 msSUPLRESPONSE\n2 posMethod = 1\n", start, line, &error))
            return error;
        if (!Read(peer, &posInit, 10000, line) || MessageOf(posInit) != "msSUPLPOSINIT")
            return "no SUPL POS INIT";
        if (!clock_.WaitStarted(20000))
            return "the chip has not started";
        const double t = clock_.NextStep(scenario_.gpsTowS, 0.08);
        const std::vector<BroadcastEph> sats = InView(t);
        std::vector<Val> model;
        std::string prns;
        for (const BroadcastEph& b : sats) {
            model.push_back(NavModelElement(b));
            prns += (prns.empty() ? "" : ",") + std::to_string(b.prn);
        }
        const Val header = seq("controlHeader", "ControlHeader",
            {supl_test::reference_time(static_cast<int>(scenario_.gpsWeek), t),
                seq("refLocation", "RefLocation",
                    {supl_test::octets("threeDLocation",
                        supl_test::hex_of(supl_test::shape9(cell_, 20, 20, 0, 10, 68)))}),
                std::nullopt,
                seq("navigationModel", "NavigationModel", {supl_test::list("navModelList", model)}),
                std::nullopt, std::nullopt, std::nullopt, Acquisition(sats, t), std::nullopt});
        std::vector<uint8_t> rrlp;
        if (!EncodeRrlp(supl_test::assistance_data(1, header, false), &rrlp, &error))
            return "assistance not encoded: " + error;
        if (!Send(peer,
                "1 msSUPLPOS\n2 posPayLoad\n3 rrlpPayload = [" + supl_test::hex_of(rrlp) + "]\n",
                start, line, &error))
            return error;
        char what[160];
        snprintf(what, sizeof what,
            " (reference time week %u %.2f s, ephemerides of %zu: ", scenario_.gpsWeek, t,
            sats.size());
        *line += what + prns + ")";
        if (!Read(peer, &ack, 10000, line) || MessageOf(ack) != "msSUPLPOS")
            return "no acknowledgement of the assistance";
        if (!Send(peer, "1 msSUPLEND\n", start, line, &error))
            return error;
        return "";
    }

    const TpChipScenario& scenario_;
    ChipClock& clock_;
    TpChipModel model_;
    supl_test::Geodetic cell_;
    Vec3 truth_;
    std::atomic<int> sessions_{0};
};

bool ReadText(const char* path, std::string* out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream text;
    text << in.rdbuf();
    *out = text.str();
    return true;
}

const char* const kUsage
    = "usage: tpsupl_server --scenario FILE --packets FILE --cert FILE [--port-file FILE]\n"
      "  --scenario FILE   the chip's scenario file, the same the simulated chip runs\n"
      "  --packets FILE    the chip's packet record, as written by tpchip_sim --packets FILE;\n"
      "                    it may not exist yet: its first revision request starts the\n"
      "                    server's GPS clock (another file is refused)\n"
      "  --cert FILE       where the server's self-signed \"localhost\" certificate (PEM) is\n"
      "                    written, for the daemon's trust store\n"
      "  --port-file FILE  where the port is written once the server listens (default: none;\n"
      "                    the port, chosen on 127.0.0.1, is always the first output line)\n";

int Run(int argc, char** argv)
{
    const char *scenarioPath = nullptr, *packets = nullptr, *cert = nullptr, *portFile = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--scenario")
            scenarioPath = argv[i + 1];
        else if (option == "--packets")
            packets = argv[i + 1];
        else if (option == "--cert")
            cert = argv[i + 1];
        else if (option == "--port-file")
            portFile = argv[i + 1];
        else
            scenarioPath = nullptr, i = argc;
    }
    if (argc == 2 && std::string(argv[1]) == "--help") {
        fputs(kUsage, stdout);
        return 0;
    }
    if (scenarioPath == nullptr || packets == nullptr || cert == nullptr || argc % 2 == 0) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::string text, error;
    TpChipScenario scenario;
    if (!ReadText(scenarioPath, &text)) {
        perror(scenarioPath);
        return 1;
    }
    if (!TpChipReadScenario(text, &scenario, &error)) {
        fprintf(stderr, "tpsupl_server: %s: %s\n", scenarioPath, error.c_str());
        return 1;
    }
    if (scenario.orbits.empty()) {
        fprintf(stderr, "tpsupl_server: %s has no orbit lines\n", scenarioPath);
        return 1;
    }
    // SIGTERM and SIGINT end the program; blocked here, so every thread leaves them to sigwait.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    ChipClock clock(packets);
    if (clock.refused())
        return 1;
    LocationServer server(scenario, clock);
    const supltest::TestCertificate certificate("localhost", cert);
    supltest::SuplTestServer listener(
        &certificate, [&server](supltest::SuplPeer& peer) { server.Serve(peer); });
    printf("port %u\n", listener.port());
    fflush(stdout);
    if (portFile != nullptr) {
        const std::string temporary = std::string(portFile) + ".new";
        FILE* f = fopen(temporary.c_str(), "w");
        if (f == nullptr || fprintf(f, "%u\n", listener.port()) < 0 || fclose(f) != 0
            || rename(temporary.c_str(), portFile) != 0) {
            perror(portFile);
            return 1;
        }
    }
    int signal = 0;
    sigwait(&stop, &signal);
    return clock.refused() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // The listener and the certificate report a failure to start by an exception.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        fprintf(stderr, "tpsupl_server: %s\n", e.what());
        return 1;
    }
}
