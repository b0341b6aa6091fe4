// A location server for the tests: speaks LBS1 over a loopback TCP port and answers from a
// scripted world of cells and WLAN access points with known positions. It prints its port on
// the first line of its output, serves one connection after another, and appends what each
// request asked and uploaded to its record file (and "closed by the client" when the client
// ends a connection). Misbehaviours are chosen by --mode: silent
// (reads, never answers), stall (silent on the first connection, normal on the later ones),
// garbage (a frame of noise), version (another major version), cut
// (half a response, then the close), end (an end message with systemFailure).
//
//   tplbs_server --world FILE --record FILE --key HEX [--mode MODE] [--pqy FILE]
//                [--scenario FILE]
//
// With --scenario (a simulated chip's scenario), a navigation-model request is answered with
// the data sets its satellites broadcast at that moment (the sky on the host clock's GPS time);
// without, with no model.
// With --pqy, a PQY request is answered with that file's octets in frames of 8000 (at most
// eight, one response); without, with two frames of a recognisable pattern.
//
// World lines: "gsm MCC MNC LAC CI LAT LON RADIUS", "wcdma MCC MNC UCID LAT LON RADIUS",
// "ap MAC LAT LON RADIUS" (MAC as 12 hexadecimal digits), "#" comments; a radius of 0 places
// without an uncertainty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lbs1Codec.h"
#include "tpchip_model.h"
#include "tppqy_file.h"
#include "LbsCipher.h"
#include "LbsConversions.h"
#include "LbsFraming.h"
#include "LbsGeo.h"
#include "zjx/base/fd.h"
#include "zjx/base/hex.h"

namespace {

using zjx::asn1::field_id;
using zjx::asn1::list_element_field;
using zjx::asn1::ValueTree;

struct Site {
    bool wcdma = false, ap = false;
    int mcc = 0, mnc = 0, lac = 0, ci = 0;
    uint32_t ucid = 0;
    uint8_t mac[6] = {};
    double lat = 0, lon = 0, radius = 0;
};

struct Server {
    std::vector<Site> world;
    std::string record;
    std::string mode = "normal";
    std::string pqy; // the octets of the PQY file to send (none: the pattern)
    // The simulated chip's sky, whose broadcast orbits answer navigation-model requests.
    bool haveSky = false;
    TpChipScenario sky;
    // Uploaded access points, reported by the decoder's site sink.
    std::vector<std::string> uploads;
};

bool read_world(const std::string& path, Server& s)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream w(line);
        std::string kind;
        if (!(w >> kind) || kind[0] == '#')
            continue;
        Site site;
        if (kind == "gsm") {
            w >> site.mcc >> site.mnc >> site.lac >> site.ci;
        } else if (kind == "wcdma") {
            site.wcdma = true;
            w >> site.mcc >> site.mnc >> site.ucid;
        } else if (kind == "ap") {
            site.ap = true;
            std::string mac;
            w >> mac;
            size_t written = 0;
            if (mac.size() != 12 || !zjx::hex_decode(mac, site.mac, &written) || written != 6)
                return false;
        } else {
            return false;
        }
        w >> site.lat >> site.lon >> site.radius;
        if (!w)
            return false;
        s.world.push_back(site);
    }
    return true;
}

int value_at(const ValueTree& t, int node, const char* path, int fallback)
{
    const int n = t.find(node, path);
    return n >= 0 ? t.at(n).value : fallback;
}

void set(ValueTree& t, int node, const char* path, int32_t value)
{
    const int n = t.make(node, path);
    if (n >= 0)
        t.set_value(n, value);
}

void put_position(ValueTree& t, int node, double lat, double lon, double radius)
{
    set(t, node, "latitude", static_cast<int32_t>(std::lround(lat * 8388608.0 / 90)));
    set(t, node, "longitude", static_cast<int32_t>(std::lround(lon * 16777216.0 / 360)));
    if (radius > 0) // a site of radius 0 is sent without an uncertainty
        set(t, node, "uncertainty", LbsUncertaintyCode(radius));
}

double lat_of(const ValueTree& t, int pos)
{
    return value_at(t, pos, "latitude", 0) * 90.0 / 8388608;
}
double lon_of(const ValueTree& t, int pos)
{
    return value_at(t, pos, "longitude", 0) * 360.0 / 16777216;
}

// The GPS week (modulo 1024) and time of week of now: GPS time runs 18 s ahead of UTC.
void gps_now(int& week, int& tow_ms)
{
    using namespace std::chrono;
    const int64_t unix_ms
        = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t gps_ms = unix_ms - 315964800000LL + 18000LL;
    const int64_t week_ms = 604800000LL;
    week = static_cast<int>((gps_ms / week_ms) % 1024);
    tow_ms = static_cast<int>(gps_ms % week_ms);
}

void append_record(const Server& s, const std::string& line)
{
    std::ofstream out(s.record, std::ios::app);
    out << line << '\n';
}

// Where the request places the device: the mean of the known access points it heard, else
// its serving cell; false when the world knows neither.
bool locate(const Server& s, const ValueTree& t, int req, double& lat, double& lon, double& radius)
{
    const int aps = t.find(req, "neighborsCellsRequest.wlanMeasurements");
    int known = 0;
    double sum_lat = 0, sum_lon = 0, r = 0;
    for (int ap = t.first_child(aps); ap >= 0; ap = t.next_sibling(ap)) {
        const int mac = t.find(ap, "macAddress");
        if (mac < 0 || t.at(mac).bytes.size() < 6)
            continue;
        for (const Site& site : s.world)
            if (site.ap && std::memcmp(site.mac, t.at(mac).bytes.data(), 6) == 0) {
                sum_lat += site.lat;
                sum_lon += site.lon;
                r = std::max(r, site.radius);
                ++known;
            }
    }
    if (known > 0) {
        lat = sum_lat / known;
        lon = sum_lon / known;
        radius = r;
        return true;
    }
    const int gsm = t.find(req, "cellInfo.gsmCell");
    const int wcdma = t.find(req, "cellInfo.wcdmaCell");
    for (const Site& site : s.world) {
        if (site.ap)
            continue;
        const bool match = site.wcdma ? wcdma >= 0 && value_at(t, wcdma, "refMCC", -1) == site.mcc
                && value_at(t, wcdma, "refMNC", -1) == site.mnc
                && static_cast<uint32_t>(value_at(t, wcdma, "refUC", -1)) == site.ucid
                                      : gsm >= 0 && value_at(t, gsm, "refMCC", -1) == site.mcc
                && value_at(t, gsm, "refMNC", -1) == site.mnc
                && value_at(t, gsm, "refLAC", -1) == site.lac
                && value_at(t, gsm, "refCI", -1) == site.ci;
        if (match) {
            lat = site.lat;
            lon = site.lon;
            radius = site.radius;
            return true;
        }
    }
    return false;
}

int new_pdu(ValueTree& t)
{
    const int pdu = t.add_root(field_id("Lbs1Pdu"));
    t.make(pdu, "length");
    const int v = t.make(pdu, "version");
    t.add(v, field_id("major"), 2);
    t.add(v, field_id("minor"), 0);
    t.add(v, field_id("revision"), 1);
    t.make(pdu, "header");
    return pdu;
}

// The answer to one request (an empty list when it asks nothing the server sends).
std::vector<std::vector<uint8_t>> answer(Server& s, Lbs1Context& in, int pdu)
{
    std::vector<std::vector<uint8_t>> out;
    const ValueTree& t = in.tree();
    const int req = t.find(pdu, "body.msLBSADREQ");
    std::ostringstream line;
    if (req < 0) {
        line << "message " << Lbs1ChoiceTag("Lbs1Body", t, t.find(pdu, "body"));
        append_record(s, line.str());
        return out;
    }
    const bool has_id = t.find(pdu, "header.deviceId") >= 0;
    const int nc = t.find(req, "neighborsCellsRequest.memoryCells");
    const int nw = t.find(req, "neighborsCellsRequest.memoryWlans");
    const int pqy = t.find(req, "pqyRequest");
    const int cells_up = t.find(req, "neighborsCellsRequest.cellArray");
    const bool rt = value_at(t, req, "referenceTimeRequested", 0) != 0;
    const bool rl = value_at(t, req, "referenceLocationRequested", 0) != 0;
    line << "request id=" << has_id << " rt=" << rt << " rl=" << rl << " nc=" << (nc >= 0)
         << " nw=" << (nw >= 0) << " pqy=" << (pqy >= 0)
         << " nm=" << (t.find(req, "navigationModelRequest") >= 0);
    append_record(s, line.str());
    // The serving cell with the measurements it carries.
    const int gsm_info = t.find(req, "cellInfo.gsmCell");
    const int wcdma_info = t.find(req, "cellInfo.wcdmaCell");
    if (gsm_info >= 0) {
        std::ostringstream c;
        c << "cell gsm " << value_at(t, gsm_info, "refMCC", 0) << ' '
          << value_at(t, gsm_info, "refMNC", 0) << ' ' << value_at(t, gsm_info, "refLAC", 0) << ' '
          << value_at(t, gsm_info, "refCI", 0) << " nmr";
        for (int e = t.first_child(t.find(gsm_info, "nMR")); e >= 0; e = t.next_sibling(e))
            c << ' ' << value_at(t, e, "aRFCN", -1) << '/' << value_at(t, e, "bSIC", -1) << '/'
              << value_at(t, e, "rxLev", -1);
        append_record(s, c.str());
    }
    if (wcdma_info >= 0) {
        std::ostringstream c;
        c << "cell wcdma " << value_at(t, wcdma_info, "refMCC", 0) << ' '
          << value_at(t, wcdma_info, "refMNC", 0) << ' ' << value_at(t, wcdma_info, "refUC", 0)
          << " mrl";
        const int list = t.find(wcdma_info, "measuredResultsList");
        for (int e = t.first_child(list); e >= 0; e = t.next_sibling(e)) {
            c << " [dl=" << value_at(t, e, "frequencyInfo.modeSpecificInfo.fdd.uarfcn-DL", -1)
              << " ul=" << value_at(t, e, "frequencyInfo.modeSpecificInfo.fdd.uarfcn-UL", -1);
            const int cells = t.find(e, "cellMeasuredResultsList");
            for (int m = t.first_child(cells); m >= 0; m = t.next_sibling(m)) {
                const int fdd = t.find(m, "modeSpecificInfo.fdd");
                c << ' ' << value_at(t, fdd, "primaryCPICH-Info.primaryScramblingCode", -1) << '/'
                  << value_at(t, fdd, "cpich-Ec-N0", -1) << '/'
                  << value_at(t, fdd, "cpich-RSCP", -1) << '/' << value_at(t, fdd, "pathloss", -1);
            }
            c << ']';
        }
        append_record(s, c.str());
    }
    // The IMSI the header carries, as its digits (TBCD: low nibble first, 0xf ends them).
    const int imsi = t.find(pdu, "header.deviceId.imsi");
    if (imsi >= 0) {
        std::string digits;
        bool ended = false;
        for (unsigned char octet : t.at(imsi).bytes)
            for (int nibble : {octet & 0xF, octet >> 4}) {
                ended = ended || nibble > 9;
                if (!ended)
                    digits += static_cast<char>('0' + nibble);
            }
        append_record(s, "identity imsi=" + digits);
    }
    for (int c = t.first_child(cells_up); c >= 0; c = t.next_sibling(c)) {
        std::ostringstream u;
        const int gsm = t.find(c, "cellInfo.gsmCell");
        const int pos = t.find(c, "learnedCell.position");
        if (gsm >= 0) {
            u << "upload gsm " << value_at(t, gsm, "refMCC", 0) << ' '
              << value_at(t, gsm, "refMNC", 0) << ' ' << value_at(t, gsm, "refLAC", 0) << ' '
              << value_at(t, gsm, "refCI", 0);
            const int radio = t.first_child(t.find(gsm, "nMR"));
            if (radio >= 0)
                u << " radio " << value_at(t, radio, "aRFCN", -1) << '/'
                  << value_at(t, radio, "bSIC", -1);
        } else {
            u << "upload wcdma " << value_at(t, c, "cellInfo.wcdmaCell.refMCC", 0) << ' '
              << value_at(t, c, "cellInfo.wcdmaCell.refMNC", 0) << ' '
              << value_at(t, c, "cellInfo.wcdmaCell.refUC", 0) << " radio "
              << value_at(t, c, "cellInfo.wcdmaCell.primaryScramblingCode", -1) << '/'
              << value_at(
                     t, c, "cellInfo.wcdmaCell.frequencyInfo.modeSpecificInfo.fdd.uarfcn-DL", -1);
        }
        char where[64];
        snprintf(where, sizeof where, " %.6f %.6f", lat_of(t, pos), lon_of(t, pos));
        u << where;
        append_record(s, u.str());
    }
    for (const std::string& ap : s.uploads)
        append_record(s, ap);
    const bool uploads = cells_up >= 0 || !s.uploads.empty();
    s.uploads.clear();

    // A navigation-model request is answered too, with no model (this server has none).
    const bool nm = t.find(req, "navigationModelRequest") >= 0;
    const bool asks = rt || rl || nc >= 0 || nw >= 0 || pqy >= 0 || nm;
    if (asks) {
        Lbs1Context ctx;
        ValueTree& r = ctx.tree();
        const int p = new_pdu(r);
        const int rsp = r.make(p, "body.msLBSADRSP");
        set(r, rsp, "more", 0);
        double lat = 0, lon = 0, radius = 0;
        const bool placed = locate(s, t, req, lat, lon, radius);
        if (rl && placed)
            put_position(r, r.make(rsp, "referenceLocation"), lat, lon, radius);
        if (rt) {
            int week = 0, tow = 0;
            gps_now(week, tow);
            set(r, rsp, "referenceTime.gpsWeek", week);
            set(r, rsp, "referenceTime.gpsTowMs", tow);
        }
        int cell_list = -1, wlan_list = -1;
        for (const Site& site : s.world) {
            if (site.ap && nw >= 0) {
                if (wlan_list < 0)
                    wlan_list = r.make(rsp, "neighbours.wlanSites");
                const int w = r.add(wlan_list, list_element_field());
                r.set_bits(r.make(w, "ap.macAddress"),
                    std::string_view(reinterpret_cast<const char*>(site.mac), 6), 48);
                put_position(r, r.make(w, "position"), site.lat, site.lon, site.radius);
            } else if (!site.ap && nc >= 0) {
                if (cell_list < 0)
                    cell_list = r.make(rsp, "neighbours.cellSites");
                const int c = r.add(cell_list, list_element_field());
                if (site.wcdma) {
                    const int id = r.make(c, "wcdmaCellSite.cellRef.cellId");
                    set(r, id, "refMCC", site.mcc);
                    set(r, id, "refMNC", site.mnc);
                    set(r, id, "refUC", static_cast<int32_t>(site.ucid));
                    put_position(
                        r, r.make(c, "wcdmaCellSite.position"), site.lat, site.lon, site.radius);
                } else {
                    const int id = r.make(c, "gsmCellSite.cellRef.cellId");
                    set(r, id, "refMCC", site.mcc);
                    set(r, id, "refMNC", site.mnc);
                    set(r, id, "refLAC", site.lac);
                    set(r, id, "refCI", site.ci);
                    put_position(
                        r, r.make(c, "gsmCellSite.position"), site.lat, site.lon, site.radius);
                }
            }
        }
        if (nm && s.haveSky) {
            // Each satellite's data set as it broadcasts it now (on the host clock's GPS time).
            int week = 0, tow = 0;
            gps_now(week, tow);
            const TpChipModel model(s.sky);
            const int navigation = r.make(rsp, "navigationModel");
            set(r, navigation, "navModelSource", 0);
            const int list = r.make(navigation, "navModelList");
            for (const TpChipScenario::Orbit& o : s.sky.orbits) {
                const TpPqyEphRecord e = TpPqyRecordOf(model.LnavOrbit(o.prn, tow / 1000.0));
                const int element = r.add(list, list_element_field());
                set(r, element, "satelliteID", static_cast<int32_t>(e[0]));
                const int eph = r.make(element, "satStatus.newSatelliteAndModel");
                for (int k = 0; k < kLbsEphemerisFieldCount; ++k)
                    set(r, eph, kLbsEphemerisFields[k], static_cast<int32_t>(e[3 + k]));
            }
        }
        if (pqy >= 0) {
            // The PQY file in frames, or two frames of a recognisable pattern, in order.
            constexpr size_t kFrame = 8000;
            const int count = s.pqy.empty()
                ? 2
                : static_cast<int>(std::min<size_t>(8, (s.pqy.size() + kFrame - 1) / kFrame));
            const int data = r.make(rsp, "pqyData");
            set(r, data, "pqyTotalFrames", count);
            const int frames = r.make(data, "frames");
            for (int f = 0; f < count; ++f) {
                const int e = r.add(frames, list_element_field());
                set(r, e, "pqyFrame", f);
                const std::string bytes = s.pqy.empty()
                    ? std::string(100, static_cast<char>('A' + f))
                    : s.pqy.substr(static_cast<size_t>(f) * kFrame, kFrame);
                r.add_string(e, field_id("frameData"), bytes);
            }
        }
        std::vector<uint8_t> frame(65536);
        const int n = TpLbsBinEncode(ctx, p, frame.data(), frame.size());
        if (n > 0) {
            frame.resize(static_cast<size_t>(n));
            out.push_back(frame);
        }
    }
    if (uploads) {
        Lbs1Context ctx;
        const int p = new_pdu(ctx.tree());
        ctx.tree().make(p, "body.msLBSACK");
        std::vector<uint8_t> frame(256);
        const int n = TpLbsBinEncode(ctx, p, frame.data(), frame.size());
        if (n > 0) {
            frame.resize(static_cast<size_t>(n));
            out.push_back(frame);
        }
    }
    return out;
}

std::vector<uint8_t> end_message()
{
    Lbs1Context ctx;
    const int p = new_pdu(ctx.tree());
    set(ctx.tree(), p, "body.msLBSEND.status", 1); // systemFailure
    std::vector<uint8_t> frame(256);
    const int n = TpLbsBinEncode(ctx, p, frame.data(), frame.size());
    frame.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return frame;
}

bool send(int fd, const std::vector<uint8_t>& bytes)
{
    return zjx::send_fully(fd, bytes.data(), bytes.size());
}

// One message from the client: false when the connection is to end.
bool serve_message(Server& s, int fd, std::vector<uint8_t>& msg)
{
    Lbs1SiteSink sink;
    sink.owner = &s;
    sink.wlan_site = [](void* o, const ValueTree& t, int site) {
        const int mac = t.find(site, "ap.macAddress");
        const int pos = t.find(site, "position");
        std::string hex = mac >= 0
            ? zjx::hex_encode(std::vector<uint8_t>(t.at(mac).bytes.begin(), t.at(mac).bytes.end()),
                zjx::HexCase::Lower)
            : "";
        char where[64];
        snprintf(where, sizeof where, " %.6f %.6f", lat_of(t, pos), lon_of(t, pos));
        static_cast<Server*>(o)->uploads.push_back("upload ap " + hex + where);
        return 0;
    };
    Lbs1Context in(200000); // room for a whole learned-cell upload
    in.set_site_sink(&sink);
    int pdu = -1;
    if (!TpLbsBinDecode(in, msg.data(), msg.size(), pdu)) {
        append_record(s, "undecodable");
        return false;
    }
    std::vector<std::vector<uint8_t>> replies = answer(s, in, pdu);
    if (s.mode == "silent" || s.mode == "stall")
        return true;
    if (s.mode == "end")
        return send(fd, end_message());
    for (std::vector<uint8_t>& r : replies) {
        if (s.mode == "garbage") {
            // The frame keeps its length and version; its body is noise.
            for (size_t i = 5; i < r.size(); ++i)
                r[i] = static_cast<uint8_t>(i * 151 + 7);
        } else if (s.mode == "version") {
            r[2] = 1;
        } else if (s.mode == "cut") {
            r.resize(r.size() / 2);
            (void)send(fd, r);
            return false;
        }
        if (!send(fd, r))
            return false;
    }
    return true;
}

void serve(Server& s, int fd)
{
    std::vector<uint8_t> stream;
    uint8_t buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            append_record(s, "closed by the client");
            return;
        }
        stream.insert(stream.end(), buf, buf + n);
        while (stream.size() >= 2) {
            const size_t len = (static_cast<size_t>(stream[0]) << 8) | stream[1];
            if (len < 2) {
                append_record(s, "bad length");
                return;
            }
            if (stream.size() < len)
                break;
            std::vector<uint8_t> msg(stream.begin(), stream.begin() + static_cast<long>(len));
            stream.erase(stream.begin(), stream.begin() + static_cast<long>(len));
            if (!serve_message(s, fd, msg))
                return;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    Server s;
    std::string world, key_hex;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--world")
            world = argv[i + 1];
        else if (a == "--record")
            s.record = argv[i + 1];
        else if (a == "--mode")
            s.mode = argv[i + 1];
        else if (a == "--scenario") {
            std::ifstream in(argv[i + 1]);
            const std::string text(std::istreambuf_iterator<char>(in), {});
            std::string error;
            s.haveSky = TpChipReadScenario(text, &s.sky, &error);
            if (!s.haveSky)
                fprintf(stderr, "tplbs_server: %s\n", error.c_str());
        } else if (a == "--pqy") {
            std::ifstream in(argv[i + 1], std::ios::binary);
            s.pqy.assign(std::istreambuf_iterator<char>(in), {});
        } else if (a == "--key")
            key_hex = argv[i + 1];
    }
    LbsKey key;
    if (!read_world(world, s) || s.record.empty() || !LbsParseKey(key_hex, key)) {
        fprintf(stderr, "usage: tplbs_server --world FILE --record FILE --key HEX [--mode M]\n");
        return 2;
    }
    TpLbsSetKeys(&key, &key);
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || listen(listener, 4) != 0
        || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        perror("tplbs_server");
        return 1;
    }
    printf("%d\n", ntohs(addr.sin_port));
    fflush(stdout);
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        const int one = 1;
        (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        serve(s, fd);
        close(fd);
        if (s.mode == "stall")
            s.mode = "normal";
    }
}
