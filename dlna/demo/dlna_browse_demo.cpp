// The DLNA controller's demo driver: plays the media-sharing application below the Java bridge.
// It starts the controller on an address, waits until a media server of the given friendly
// name is discovered, then browses its content directory from the root ("0") down, page by
// page, until the records of at least the given number of distinct files are in (a server may
// still be scanning its folders when it answers first), prints the tree and stops the
// controller. Every wait has a deadline: the whole run takes at most SECONDS.
//   dlna_browse_demo ADDRESS SERVER_NAME FILES SECONDS [TREE.tsv]
// TREE.tsv gets one line per object: depth, id, parent id, class, title, MIME type, size,
// duration in seconds, resolution, resource URL (empty fields where the record has none).
#include "msl_adapt.h"
#include "str2enum.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Object {
    std::string id, parent, cls, title, mime, url;
    bool container = false;
    int children = -1;
    long long size = -1;
    int duration = -1;
    int width = 0, height = 0;
};

struct Server {
    std::string udn, name, location;
    int services = 0;
};

struct Answer {
    uint32_t handle = 0;
    int result = 0;
    int total = -1;
    std::vector<Object> objects;
};

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Server> g_servers;
std::vector<Answer> g_answers; // Browse answers and lifecycle answers (no objects)

std::string text_of(const char* text) { return text != nullptr ? text : ""; }

int deliver(uint32_t id, uint32_t handle, int result, void* payload)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (id == DMC_UpdateDevice && payload != nullptr) {
        const auto* p = static_cast<upnpcp_device_info*>(payload);
        g_servers.push_back(
            {text_of(p->udn), text_of(p->friendlyName), text_of(p->location), p->services});
    } else if (id == DMC_Browse) {
        Answer answer{handle, result, -1, {}};
        if (const auto* p = static_cast<cds_browse_result*>(payload)) {
            answer.total = p->TotalMatches;
            for (int i = 0; p->objects != nullptr && i < p->NumberReturned; ++i) {
                const media_metadata_t& m = p->objects[i];
                Object o;
                o.id = text_of(m.sId);
                o.parent = text_of(m.sParentId);
                o.title = text_of(m.sTitle);
                o.cls = text_of(enum2str_get_type(STR2ENUM_CLASS, m.nClassType));
                o.container = m.container != nullptr || m.nClassType >= 100;
                if (m.container != nullptr)
                    o.children = m.container->nChildCount;
                if (m.nResCnt > 0 && m.resources != nullptr) {
                    const media_resource_info_t& r = m.resources[0];
                    o.url = text_of(r.sResourceURL);
                    o.mime = text_of(r.sMimeType);
                    o.size = r.lSize;
                    o.duration = r.lDuration;
                    o.width = r.nResolutionWidth;
                    o.height = r.nResolutionHeight;
                }
                answer.objects.push_back(o);
            }
        }
        g_answers.push_back(answer);
    } else if (id == DMC_StartApplication || id == DMC_StartController || id == DMC_StopController
        || id == DMC_StopApplication) {
        g_answers.push_back({handle, result, -1, {}});
    }
    g_changed.notify_all();
    return 0;
}

// Waits until `found` holds (called under the lock) or the deadline passes.
bool wait_for(Clock::time_point deadline, const std::function<bool()>& found)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_until(lock, deadline, found);
}

// The answer to the command sent with `handle`, or false at the deadline.
bool answer_of(uint32_t handle, Clock::time_point deadline, Answer* out)
{
    return wait_for(deadline, [&] {
        for (const Answer& a : g_answers)
            if (a.handle == handle) {
                *out = a;
                return true;
            }
        return false;
    });
}

uint32_t g_handle = 100;

// One command and its answer; false when it is refused, fails or is not answered in time.
bool command(uint32_t id, intptr_t value, void* record, Clock::time_point deadline, Answer* out)
{
    const uint32_t handle = ++g_handle;
    if (MSL_Adapt_SetMessege(id, handle, value, 0, 0, record) != 0)
        return false;
    return answer_of(handle, deadline, out) && out->result == 0;
}

// The direct children of `object`, page by page.
bool browse_children(const std::string& udn, const std::string& object, Clock::time_point deadline,
    std::vector<Object>* out)
{
    constexpr int kPage = 50;
    for (int start = 0;;) {
        cds_browse_request request{const_cast<char*>(udn.c_str()),
            const_cast<char*>(object.c_str()), 0, nullptr, start, kPage, nullptr};
        Answer answer;
        if (!command(DMC_Browse, 0, &request, deadline, &answer))
            return false;
        out->insert(out->end(), answer.objects.begin(), answer.objects.end());
        start += static_cast<int>(answer.objects.size());
        if (answer.objects.empty() || answer.total < 0 || start >= answer.total)
            return true;
    }
}

struct Row {
    int depth;
    Object object;
};

// The whole tree below the root, depth first, at most `limit` objects and six levels.
bool browse_tree(const std::string& udn, Clock::time_point deadline, std::vector<Row>* rows)
{
    constexpr size_t kLimit = 400;
    std::function<bool(const std::string&, int)> walk = [&](const std::string& id, int depth) {
        std::vector<Object> children;
        if (!browse_children(udn, id, deadline, &children))
            return false;
        for (const Object& child : children) {
            if (rows->size() >= kLimit)
                return true;
            rows->push_back({depth, child});
            if (child.container && depth < 6 && child.id != id && !walk(child.id, depth + 1))
                return false;
        }
        return true;
    };
    return walk("0", 0);
}

std::string describe(const Object& o)
{
    std::string line = "\"" + o.title + "\" (" + o.id + ", " + o.cls;
    if (o.container) {
        if (o.children >= 0)
            line += ", " + std::to_string(o.children) + " children";
        return line + ")";
    }
    if (!o.mime.empty())
        line += ", " + o.mime;
    if (o.size >= 0)
        line += ", " + std::to_string(o.size) + " bytes";
    if (o.duration > 0)
        line += ", " + std::to_string(o.duration) + " s";
    if (o.width > 0)
        line += ", " + std::to_string(o.width) + "x" + std::to_string(o.height);
    return line + ")" + (o.url.empty() ? "" : " " + o.url);
}

std::string tsv_field(std::string text)
{
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5 || argc > 6) {
        std::fprintf(stderr, "usage: %s ADDRESS SERVER_NAME FILES SECONDS [TREE.tsv]\n", argv[0]);
        return 2;
    }
    in_addr address{};
    const int files = std::atoi(argv[3]);
    const int seconds = std::atoi(argv[4]);
    if (inet_pton(AF_INET, argv[1], &address) != 1 || files < 1 || seconds < 1) {
        std::fprintf(stderr, "%s: bad address, count of files or seconds\n", argv[0]);
        return 2;
    }
    const std::string wanted = argv[2];
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);

    if (msl_set_delivery(deliver) != 0
        || MSL_Adapt_Function(DMC_InitSysResource, 0, nullptr, 0) != 0
        || MSL_Adapt_Function(DMC_EnableFrameCmd, 0, nullptr, 0) != 0) {
        std::fprintf(stderr, "the controller's resources could not be set up\n");
        return 1;
    }
    int status = 1;
    Answer answer;
    bool started = false;
    if (!command(DMC_StartApplication, 0x0100, nullptr, deadline, &answer))
        std::printf("the application did not start\n");
    else if (!(started = command(DMC_StartController, address.s_addr, nullptr, deadline, &answer)))
        std::printf("the controller did not start on %s\n", argv[1]);
    else {
        std::printf("controller started on %s\n", argv[1]);
        Server server;
        const bool discovered = wait_for(deadline, [&] {
            for (const Server& s : g_servers)
                if (s.name == wanted && (s.services & STR2ENUM_SERVICE_CDS) != 0) {
                    server = s;
                    return true;
                }
            return false;
        });
        std::vector<Row> rows;
        if (!discovered) {
            std::printf("no media server \"%s\" was discovered in %d s\n", wanted.c_str(), seconds);
        } else {
            std::printf("discovered media server \"%s\" %s\n  description %s\n",
                server.name.c_str(), server.udn.c_str(), server.location.c_str());
            // The server may still be scanning: browse again until the files are in.
            std::set<std::string> urls;
            int rounds = 0;
            while (Clock::now() < deadline) {
                ++rounds;
                rows.clear();
                if (!browse_tree(server.udn, deadline, &rows))
                    break;
                urls.clear();
                for (const Row& row : rows)
                    if (!row.object.container && !row.object.url.empty())
                        urls.insert(row.object.url);
                if (urls.size() >= static_cast<size_t>(files))
                    break;
                // Not all in yet: wait for the next delivery or a tenth of a second at most.
                const auto next = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
                size_t seen = 0;
                {
                    std::lock_guard<std::mutex> lock(g_mutex);
                    seen = g_answers.size();
                }
                wait_for(next, [&] { return g_answers.size() != seen; });
            }
            std::printf("browsed %zu objects in %d round(s), %zu distinct files\n", rows.size(),
                rounds, urls.size());
            for (const Row& row : rows)
                std::printf("%*s%s %s\n", 2 + 2 * row.depth, "", row.object.container ? "+" : "-",
                    describe(row.object).c_str());
            if (urls.size() >= static_cast<size_t>(files))
                status = 0;
            else
                std::printf("fewer than %d files were found in %d s\n", files, seconds);
            if (argc == 6) {
                std::ofstream tsv(argv[5]);
                for (const Row& row : rows) {
                    const Object& o = row.object;
                    tsv << row.depth << '\t' << tsv_field(o.id) << '\t' << tsv_field(o.parent)
                        << '\t' << o.cls << '\t' << tsv_field(o.title) << '\t' << tsv_field(o.mime)
                        << '\t' << (o.container ? -1 : o.size) << '\t' << o.duration << '\t'
                        << (o.width > 0 ? std::to_string(o.width) + "x" + std::to_string(o.height)
                                        : "")
                        << '\t' << tsv_field(o.url) << '\n';
                }
                if (!tsv) {
                    std::printf("could not write %s\n", argv[5]);
                    status = 1;
                }
            }
        }
    }
    // Stopping has deadlines of its own, so a stalled run still ends.
    if (started) {
        const Clock::time_point stop = Clock::now() + std::chrono::seconds(10);
        if (!command(DMC_StopController, 0, nullptr, stop, &answer))
            std::printf("the controller did not stop in time\n");
        if (!command(DMC_StopApplication, 0, nullptr, stop, &answer))
            std::printf("the application did not stop in time\n");
    }
    (void)MSL_Adapt_Function(DMC_DisableFrameCmd, 0, nullptr, 0);
    (void)MSL_Adapt_Function(DMC_ReleaseSysResource, 0, nullptr, 0);
    (void)msl_set_delivery(nullptr);
    std::fflush(stdout);
    return status;
}
