// The DLNA controller's demo driver: plays the media-sharing application below the Java bridge,
// in one of three ways. Every wait has a deadline: the whole run takes at most SECONDS (and the
// controller's stop up to 10 s more).
//   dlna_browse_demo ADDRESS SERVER_NAME FILES SECONDS [TREE.tsv]
//     starts the controller on ADDRESS, waits until a media server of the friendly name is
//     discovered, then browses its content directory from the root ("0") down, page by page,
//     until the records of at least FILES distinct files are in (a server may still be scanning
//     its folders when it answers first), and prints the tree. TREE.tsv gets one line per
//     object: depth, id, parent id, class, title, MIME type, size, duration in seconds,
//     resolution, resource URL (empty fields where the record has none).
//   dlna_browse_demo search ADDRESS SERVER_NAME CRITERIA SECONDS [CONTAINER] [RESULTS.tsv]
//     asks the discovered server for its search capabilities, then searches CONTAINER with the
//     criteria, page by page, sorted by title, and prints the objects found. RESULTS.tsv gets
//     one line per object: id, parent id, class, title, creator, artist, album, genre, MIME
//     type, size, duration in seconds, resource URL.
//   dlna_browse_demo share ADDRESS FILE SECONDS [PROFILE] [MIME_TYPE]
//     starts the controller on ADDRESS, shares FILE through the media web server's "/content"
//     folder as the application does when it hands a phone file to a renderer, prints the URL a
//     renderer fetches it from (the line "url URL") and serves it until SECONDS pass or SIGINT
//     or SIGTERM arrives.
#include "mbmw_os.h"
#include "media_vdir.h"
#include "msl_adapt.h"
#include "str2enum.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Object {
    std::string id, parent, cls, title, creator, artist, album, genre, mime, url;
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
    int number = 0;   // the StartController answer's web server port
    std::string text; // the capabilities of a GetSearchCapabilities answer
};

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Server> g_servers;
std::vector<Answer> g_answers; // Browse and Search answers, the others without objects

std::string text_of(const char* text) { return text != nullptr ? text : ""; }

Object object_of(const media_metadata_t& m)
{
    Object o;
    o.id = text_of(m.sId);
    o.parent = text_of(m.sParentId);
    o.title = text_of(m.sTitle);
    o.creator = text_of(m.sCreator);
    o.cls = text_of(enum2str_get_type(STR2ENUM_CLASS, m.nClassType));
    o.container = m.container != nullptr || m.nClassType >= 100;
    if (m.container != nullptr)
        o.children = m.container->nChildCount;
    if (m.audio != nullptr) {
        o.artist = text_of(m.audio->sArtist);
        o.album = text_of(m.audio->sAlbum);
        o.genre = text_of(m.audio->sGenre);
    } else if (m.video != nullptr) {
        o.artist = text_of(m.video->sArtist);
        o.album = text_of(m.video->sAlbum);
        o.genre = text_of(m.video->sGenre);
    } else if (m.image != nullptr) {
        o.album = text_of(m.image->sAlbum);
    }
    if (m.nResCnt > 0 && m.resources != nullptr) {
        const media_resource_info_t& r = m.resources[0];
        o.url = text_of(r.sResourceURL);
        o.mime = text_of(r.sMimeType);
        o.size = r.lSize;
        o.duration = r.lDuration;
        o.width = r.nResolutionWidth;
        o.height = r.nResolutionHeight;
    }
    return o;
}

int deliver(uint32_t id, uint32_t handle, int result, void* payload)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (id == DMC_UpdateDevice && payload != nullptr) {
        const auto* p = static_cast<upnpcp_device_info*>(payload);
        g_servers.push_back(
            {text_of(p->udn), text_of(p->friendlyName), text_of(p->location), p->services});
    } else if (id == DMC_Browse || id == DMC_Search) {
        Answer answer{handle, result, -1, {}, 0, {}};
        if (const auto* p = static_cast<cds_browse_result*>(payload)) {
            answer.total = p->TotalMatches;
            for (int i = 0; p->objects != nullptr && i < p->NumberReturned; ++i)
                answer.objects.push_back(object_of(p->objects[i]));
        }
        g_answers.push_back(answer);
    } else if (id == DMC_GetSearchCapabilities) {
        const auto* p = static_cast<cds_capabilities*>(payload);
        g_answers.push_back({handle, result, -1, {}, 0, p != nullptr ? text_of(p->caps) : ""});
    } else if (id == DMC_StartController) {
        const auto* p = static_cast<msl_start_result*>(payload);
        g_answers.push_back({handle, result, -1, {}, p != nullptr ? p->port : 0, {}});
    } else if (id == DMC_StartApplication || id == DMC_StopController
        || id == DMC_StopApplication) {
        g_answers.push_back({handle, result, -1, {}, 0, {}});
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

// Search results, page by page, sorted by title (the default order), at most 1000 objects.
// The answer's result when the first page fails (a server that finds nothing answers so too).
int search_all(const std::string& udn, const std::string& container, const std::string& criteria,
    Clock::time_point deadline, std::vector<Object>* out)
{
    constexpr int kPage = 50;
    constexpr size_t kLimit = 1000;
    for (int start = 0; out->size() < kLimit;) {
        cds_search_request request{const_cast<char*>(udn.c_str()),
            const_cast<char*>(container.c_str()), const_cast<char*>(criteria.c_str()), nullptr,
            start, kPage, nullptr};
        Answer answer;
        const uint32_t handle = ++g_handle;
        if (MSL_Adapt_SetMessege(DMC_Search, handle, 0, 0, 0, &request) != 0)
            return -1;
        if (!answer_of(handle, deadline, &answer))
            return -10;
        if (answer.result != 0)
            return start == 0 ? answer.result : 0; // past the last page
        out->insert(out->end(), answer.objects.begin(), answer.objects.end());
        start += static_cast<int>(answer.objects.size());
        if (answer.objects.size() < static_cast<size_t>(kPage)
            || (answer.total > 0 && start >= answer.total))
            return 0;
    }
    return 0;
}

std::string describe(const Object& o)
{
    std::string line = "\"" + o.title + "\" (" + o.id + ", " + o.cls;
    if (o.container) {
        if (o.children >= 0)
            line += ", " + std::to_string(o.children) + " children";
        return line + ")";
    }
    for (const std::string* tag : {&o.artist, &o.album, &o.genre})
        if (!tag->empty())
            line += ", " + *tag;
    if (o.artist.empty() && !o.creator.empty())
        line += ", " + o.creator;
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

void usage(FILE* to, const char* program)
{
    std::fprintf(to,
        "usage: %s ADDRESS SERVER_NAME FILES SECONDS [TREE.tsv]\n"
        "       %s search ADDRESS SERVER_NAME CRITERIA SECONDS [CONTAINER] [RESULTS.tsv]\n"
        "       %s share ADDRESS FILE SECONDS [PROFILE] [MIME_TYPE]\n"
        "Browses or searches a media server's content directory, or shares a local file through\n"
        "the controller's \"/content\" folder and prints its URL, as the media-sharing "
        "application\n"
        "does.\n"
        "  ADDRESS      (IPv4 dotted quad; no default) the phone's address the controller starts "
        "on\n"
        "  SERVER_NAME  (text; no default) the media server's friendly name, matched whole\n"
        "  FILES        (count, 1 or more; no default) browse until this many distinct files are "
        "in\n"
        "  SECONDS      (seconds, 1 to 86400; no default) bound of the whole run; share serves "
        "the\n"
        "               file until then, or until SIGINT or SIGTERM arrives\n"
        "  TREE.tsv     (path; default: none) file the browsed tree is written to, an object a "
        "line\n"
        "  CRITERIA     (text; no default) search criteria in the content directory's syntax, "
        "e.g.\n"
        "               '(upnp:class derivedfrom \"object.item.audioItem\") and (dc:title "
        "contains\n"
        "               \"x\")', or '*' for every object; results are sorted by title\n"
        "  CONTAINER    (object id; default: 0, the root) the container searched\n"
        "  RESULTS.tsv  (path; default: none) file the objects found are written to, one a line:\n"
        "               id, parent, class, title, creator, artist, album, genre, MIME type, size,\n"
        "               duration in seconds, URL\n"
        "  FILE         (path; no default) the local file shared; its extension stays in the URL\n"
        "  PROFILE      (text; default: none) its DLNA.ORG_PN profile, e.g. MP3 or JPEG_LRG; \"\" "
        "for none\n"
        "  MIME_TYPE    (text; default: from the extension: jpg, jpe, jpeg, png, gif, mp3, mp2, "
        "mpga,\n"
        "               avi, 3gp, mp4, mpe, mpeg; required for any other) its MIME type\n"
        "Exit status: 0 done (browse: the files found; search: objects found; share: served until\n"
        "the end), 1 failed or nothing found, 2 bad arguments.\n",
        program, program, program);
}

bool parse_seconds(const char* text, int* seconds)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 86400)
        return false;
    *seconds = static_cast<int>(value);
    return true;
}

// The controller started and stopped as the application does it.
class Session {
public:
    explicit Session(const char* program) : program_(program) { }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets the resources up and starts the application and the controller on `address`.
    bool start(const char* address_text, in_addr address, Clock::time_point deadline)
    {
        if (msl_set_delivery(deliver) != 0
            || MSL_Adapt_Function(DMC_InitSysResource, 0, nullptr, 0) != 0
            || MSL_Adapt_Function(DMC_EnableFrameCmd, 0, nullptr, 0) != 0) {
            std::fprintf(stderr, "%s: the controller's resources could not be set up\n", program_);
            return false;
        }
        resources_ = true;
        Answer answer;
        if (!command(DMC_StartApplication, 0x0100, nullptr, deadline, &answer)) {
            std::printf("the application did not start\n");
            return false;
        }
        if (!(started_
                = command(DMC_StartController, address.s_addr, nullptr, deadline, &answer))) {
            std::printf("the controller did not start on %s\n", address_text);
            return false;
        }
        port_ = answer.number;
        return true;
    }

    int port() const { return port_; }

    // Stopping has deadlines of its own, so a stalled run still ends.
    ~Session()
    {
        Answer answer;
        if (started_) {
            const Clock::time_point stop = Clock::now() + std::chrono::seconds(10);
            if (!command(DMC_StopController, 0, nullptr, stop, &answer))
                std::printf("the controller did not stop in time\n");
            if (!command(DMC_StopApplication, 0, nullptr, stop, &answer))
                std::printf("the application did not stop in time\n");
        }
        if (resources_) {
            (void)MSL_Adapt_Function(DMC_DisableFrameCmd, 0, nullptr, 0);
            (void)MSL_Adapt_Function(DMC_ReleaseSysResource, 0, nullptr, 0);
        }
        (void)msl_set_delivery(nullptr);
        std::fflush(stdout);
    }

private:
    const char* program_;
    bool resources_ = false;
    bool started_ = false;
    int port_ = 0;
};

// The media server of the friendly name with a content directory, once discovered.
bool discover(const std::string& wanted, int seconds, Clock::time_point deadline, Server* server)
{
    const bool discovered = wait_for(deadline, [&] {
        for (const Server& s : g_servers)
            if (s.name == wanted && (s.services & STR2ENUM_SERVICE_CDS) != 0) {
                *server = s;
                return true;
            }
        return false;
    });
    if (!discovered)
        std::printf("no media server \"%s\" was discovered in %d s\n", wanted.c_str(), seconds);
    else
        std::printf("discovered media server \"%s\" %s\n  description %s\n", server->name.c_str(),
            server->udn.c_str(), server->location.c_str());
    return discovered;
}

int run_browse(const char* program, int argc, char** argv)
{
    in_addr address{};
    const int files = std::atoi(argv[3]);
    int seconds = 0;
    if (inet_pton(AF_INET, argv[1], &address) != 1 || files < 1
        || !parse_seconds(argv[4], &seconds)) {
        std::fprintf(stderr, "%s: bad address, count of files or seconds\n", program);
        usage(stderr, program);
        return 2;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    Session session(program);
    if (!session.start(argv[1], address, deadline))
        return 1;
    std::printf("controller started on %s\n", argv[1]);
    Server server;
    if (!discover(argv[2], seconds, deadline, &server))
        return 1;
    // The server may still be scanning: browse again until the files are in.
    std::vector<Row> rows;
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
    std::printf("browsed %zu objects in %d round(s), %zu distinct files\n", rows.size(), rounds,
        urls.size());
    for (const Row& row : rows)
        std::printf("%*s%s %s\n", 2 + 2 * row.depth, "", row.object.container ? "+" : "-",
            describe(row.object).c_str());
    int status = 0;
    if (urls.size() < static_cast<size_t>(files)) {
        std::printf("fewer than %d files were found in %d s\n", files, seconds);
        status = 1;
    }
    if (argc == 6) {
        std::ofstream tsv(argv[5]);
        for (const Row& row : rows) {
            const Object& o = row.object;
            tsv << row.depth << '\t' << tsv_field(o.id) << '\t' << tsv_field(o.parent) << '\t'
                << o.cls << '\t' << tsv_field(o.title) << '\t' << tsv_field(o.mime) << '\t'
                << (o.container ? -1 : o.size) << '\t' << o.duration << '\t'
                << (o.width > 0 ? std::to_string(o.width) + "x" + std::to_string(o.height) : "")
                << '\t' << tsv_field(o.url) << '\n';
        }
        if (!tsv) {
            std::printf("could not write %s\n", argv[5]);
            status = 1;
        }
    }
    return status;
}

// search ADDRESS SERVER_NAME CRITERIA SECONDS [CONTAINER] [RESULTS.tsv]
int run_search(const char* program, int argc, char** argv)
{
    in_addr address{};
    int seconds = 0;
    if (argc < 6 || argc > 8 || inet_pton(AF_INET, argv[2], &address) != 1
        || !parse_seconds(argv[5], &seconds) || argv[4][0] == '\0'
        || (argc >= 7 && argv[6][0] == '\0')) {
        std::fprintf(stderr, "%s: bad arguments to search\n", program);
        usage(stderr, program);
        return 2;
    }
    const std::string criteria = argv[4];
    const std::string container = argc >= 7 ? argv[6] : "0";
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    Session session(program);
    if (!session.start(argv[2], address, deadline))
        return 1;
    std::printf("controller started on %s\n", argv[2]);
    Server server;
    if (!discover(argv[3], seconds, deadline, &server))
        return 1;
    udn_request caps_request{const_cast<char*>(server.udn.c_str())};
    Answer caps;
    if (command(DMC_GetSearchCapabilities, 0, &caps_request, deadline, &caps))
        std::printf("search capabilities: %s\n", caps.text.empty() ? "(none)" : caps.text.c_str());
    else
        std::printf("the server gave no search capabilities (result %d)\n", caps.result);
    std::vector<Object> found;
    const int result = search_all(server.udn, container, criteria, deadline, &found);
    int status = 0;
    if (result == -10) {
        std::printf("the search was not answered in %d s\n", seconds);
        status = 1;
    } else if (result != 0) {
        // A server that finds nothing answers with no objects, which ends as a failure too.
        std::printf("no object matched %s in container %s (or the server refused the search: "
                    "result %d)\n",
            criteria.c_str(), container.c_str(), result);
        status = 1;
    } else {
        std::printf("found %zu objects for %s in container %s\n", found.size(), criteria.c_str(),
            container.c_str());
        for (const Object& o : found)
            std::printf("  %s %s\n", o.container ? "+" : "-", describe(o).c_str());
    }
    if (argc == 8) {
        std::ofstream tsv(argv[7]);
        for (const Object& o : found)
            tsv << tsv_field(o.id) << '\t' << tsv_field(o.parent) << '\t' << o.cls << '\t'
                << tsv_field(o.title) << '\t' << tsv_field(o.creator) << '\t' << tsv_field(o.artist)
                << '\t' << tsv_field(o.album) << '\t' << tsv_field(o.genre) << '\t'
                << tsv_field(o.mime) << '\t' << (o.container ? -1 : o.size) << '\t' << o.duration
                << '\t' << tsv_field(o.url) << '\n';
        if (!tsv) {
            std::printf("could not write %s\n", argv[7]);
            status = 1;
        }
    }
    return status;
}

// share ADDRESS FILE SECONDS [PROFILE] [MIME_TYPE]
int run_share(const char* program, int argc, char** argv)
{
    in_addr address{};
    int seconds = 0;
    if (argc < 5 || argc > 7 || inet_pton(AF_INET, argv[2], &address) != 1
        || !parse_seconds(argv[4], &seconds)) {
        std::fprintf(stderr, "%s: bad arguments to share\n", program);
        usage(stderr, program);
        return 2;
    }
    // The "/content" record holds the file's whole path without its extension, tab-separated.
    char real[PATH_MAX];
    struct stat st { };
    if (realpath(argv[3], real) == nullptr || stat(real, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "%s: %s is no file that can be shared\n", program, argv[3]);
        return 2;
    }
    const std::string path = real;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < slash + 2 || dot + 1 == path.size()
        || path.find_first_of("\t\r\n") != std::string::npos) {
        std::fprintf(stderr,
            "%s: %s cannot be shared: its name needs an extension, and its path no tab or line "
            "end\n",
            program, path.c_str());
        return 2;
    }
    const std::string stem = path.substr(0, dot);
    const std::string extension = path.substr(dot + 1);
    const char* profile = argc >= 6 && argv[5][0] != '\0' ? argv[5] : nullptr;
    const char* mime
        = argc >= 7 && argv[6][0] != '\0' ? argv[6] : get_mimetype_from_filetype(extension.c_str());
    if (mime == nullptr) {
        std::fprintf(stderr, "%s: no MIME type is known for \".%s\": give MIME_TYPE\n", program,
            extension.c_str());
        return 2;
    }
    // The stop signals are taken by the wait below, so they are blocked before any thread starts.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) {
        std::fprintf(stderr, "%s: the stop signals could not be blocked\n", program);
        return 1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    Session session(program);
    if (!session.start(argv[2], address, deadline))
        return 1;
    std::printf("controller started on %s, media web server on port %d\n", argv[2], session.port());
    char* content = media_vdir_make_content_path("content", stem.c_str(), profile,
        static_cast<long long>(st.st_size), mime, extension.c_str());
    const std::string url = std::string("http://") + argv[2] + ":" + std::to_string(session.port())
        + (content != nullptr ? content : "");
    const bool made = content != nullptr;
    mbmw_free(content);
    if (!made || media_vdir_share_content_url(url.c_str()) != 0) {
        std::printf("%s could not be shared\n", path.c_str());
        return 1;
    }
    std::printf("sharing %s (%lld bytes, %s, profile %s)\nurl %s\n", path.c_str(),
        static_cast<long long>(st.st_size), mime, profile != nullptr ? profile : "none",
        url.c_str());
    std::printf("serving until %d s pass or SIGINT or SIGTERM arrives\n", seconds);
    std::fflush(stdout);
    int signal_number = -1;
    while (signal_number < 0) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{
            static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        const int taken = sigtimedwait(&stops, nullptr, &wait);
        if (taken > 0)
            signal_number = taken;
        else if (errno != EINTR && errno != EAGAIN)
            break;
    }
    if (signal_number > 0)
        std::printf("stopped by %s\n", signal_number == SIGINT ? "SIGINT" : "SIGTERM");
    else
        std::printf("stopped: %d s passed\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const char* program = argv[0];
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        usage(stdout, program);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "search") == 0)
        return run_search(program, argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "share") == 0)
        return run_share(program, argc, argv);
    if (argc < 5 || argc > 6) {
        usage(stderr, program);
        return 2;
    }
    return run_browse(program, argc, argv);
}
