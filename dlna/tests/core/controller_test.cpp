// The whole controller below the Java bridge, driven as the bridge drives it (adaptation layer
// commands, a delivery function standing in for Java) against real peers in a private network:
// Debian's minidlna and the recording test renderer. Discovery, browse, play through the
// SetAVTransportURI + Play chain with the renderer fetching the exact bytes, pause, seek with
// a SOAP fault, volume, eventing, a device that leaves, and the lifecycle order.
#include "dlna_peers.h"
#include "media_vdir.h"
#include "msl_adapt.h"
#include "private_network.h"
#include "str2enum.h"

#include "mbmw_os.h"
#include "zjx/testing/fast_clock.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the application saw, copied out of each delivery.
struct Delivered {
    uint32_t id;
    uint32_t handle;
    int result;
    std::string udn;
    std::string text;               // friendly name, first title, transport state ...
    int number = 0;                 // port, volume, object count, error code ...
    std::vector<std::string> items; // titles and URLs, or event variables
};

std::mutex g_mutex;
std::vector<Delivered> g_seen;
std::string g_serve_path; // what the application answers for local resource "song1"

std::string text_of(const char* text) { return text != nullptr ? text : ""; }

// A delivery the test holds: the controller's task waits in it until the test lets it go.
std::mutex g_hold_mutex;
std::condition_variable g_hold_changed;
uint32_t g_hold_id = 0; // the id whose delivery is held (0: none)
bool g_holding = false; // the task waits in that delivery

void hold_in_delivery(uint32_t id)
{
    std::unique_lock<std::mutex> lock(g_hold_mutex);
    if (id != g_hold_id)
        return;
    g_holding = true;
    g_hold_changed.notify_all();
    g_hold_changed.wait(lock, [] { return g_hold_id == 0; });
    g_holding = false;
}

int deliver(uint32_t id, uint32_t handle, int result, void* payload)
{
    hold_in_delivery(id);
    Delivered d{id, handle, result, {}, {}, 0, {}};
    switch (id) {
    case DMC_StartController:
        d.number = static_cast<msl_start_result*>(payload)->port;
        break;
    case DMC_UpdateDevice: {
        auto* p = static_cast<upnpcp_device_info*>(payload);
        d.udn = text_of(p->udn);
        d.text = text_of(p->friendlyName);
        d.number = p->services;
        break;
    }
    case DMC_RemoveDevice:
        d.udn = text_of(static_cast<mdmc_remove_noti*>(payload)->udn);
        break;
    case DMC_UpdateServiceState: {
        auto* p = static_cast<upnpcp_service_event*>(payload);
        d.udn = text_of(p->udn);
        d.number = p->type;
        for (int i = 0; i < p->count; ++i)
            d.items.push_back(
                std::to_string(p->variables[i].nType) + "=" + text_of(p->variables[i].sStateValue));
        break;
    }
    case DMC_Browse: {
        auto* p = static_cast<cds_browse_result*>(payload);
        if (p == nullptr)
            break;
        d.udn = text_of(p->udn);
        d.number = p->NumberReturned;
        for (int i = 0; p->objects != nullptr && i < p->NumberReturned; ++i) {
            const media_metadata_t& m = p->objects[i];
            d.items.push_back(text_of(m.sId) + "|" + text_of(m.sTitle) + "|"
                + (m.nResCnt > 0 ? text_of(m.resources[0].sResourceURL) : ""));
        }
        break;
    }
    case DMC_GetVolume:
        if (payload != nullptr)
            d.number = static_cast<rcs_value_result*>(payload)->value;
        break;
    case DMC_GetTransportInfo:
        if (payload != nullptr)
            d.text = text_of(static_cast<avt_transport_info*>(payload)->CurrentTransportState);
        break;
    case DMC_SelectDevice:
    case DMC_GetServiceDesc:
    case DMC_MediaPlay:
    case DMC_MediaPause:
    case DMC_MediaStop:
    case DMC_MediaSeek:
    case DMC_SetVolume:
    case DMC_SetAVTransportURI:
        if (payload != nullptr) {
            d.udn = text_of(static_cast<dmc_action_result*>(payload)->udn);
            d.number = static_cast<dmc_action_result*>(payload)->error;
        }
        break;
    case DMC_GetResourcePath: {
        auto* request = static_cast<media_getresourcepath_t*>(payload);
        d.text = text_of(request->sResID);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_seen.push_back(d);
        }
        // The application answers at once with the file behind the resource id.
        media_resourcepathinfo_t path{};
        path.sResID = request->sResID;
        path.sResPath = const_cast<char*>(g_serve_path.c_str());
        const bool known = d.text == "song1";
        EXPECT_EQ(MSL_Adapt_SetMessege(
                      DMC_GetResourcePath, 0, known ? 0 : -1, 0, 0, known ? &path : nullptr),
            known ? 0 : -1);
        return 0;
    }
    case DMC_GetResourceInfo: {
        auto* request = static_cast<media_getresourceinfo_t*>(payload);
        d.text = text_of(request->sResID);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_seen.push_back(d);
        }
        media_resource_info_t info{};
        info.sResourceId = request->sResID;
        info.sMimeType = const_cast<char*>("audio/mpeg");
        info.sExtension = const_cast<char*>("mp3");
        info.lSize = static_cast<int64_t>(dlnatest::song_bytes().size());
        const bool known = d.text == "song1";
        EXPECT_EQ(MSL_Adapt_SetMessege(
                      DMC_GetResourceInfo, 0, known ? 0 : -1, 0, 0, known ? &info : nullptr),
            known ? 0 : -1);
        return 0;
    }
    default:
        break;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.push_back(d);
    return 0;
}

bool find(
    uint32_t id, Delivered* out, uint32_t handle = 0, bool (*match)(const Delivered&) = nullptr)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const Delivered& d : g_seen)
        if (d.id == id && (handle == 0 || d.handle == handle) && (match == nullptr || match(d))) {
            if (out != nullptr)
                *out = d;
            return true;
        }
    return false;
}

Delivered wait_for(uint32_t id, uint32_t handle = 0, bool (*match)(const Delivered&) = nullptr,
    std::chrono::milliseconds timeout = 20s)
{
    Delivered d{};
    EXPECT_TRUE(zjx::testing::wait_until([&] { return find(id, &d, handle, match); }, timeout))
        << "no delivery " << id << " handle " << handle;
    return d;
}

constexpr const char* kRendererUdn = "uuid:5e1f0000-0000-4000-8000-00000000d1a5";

uint32_t loopback() { return htonl(INADDR_LOOPBACK); }

class Controller : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_seen.clear();
        }
        // Before any thread starts: threads keep the network namespace they were made in.
        std::string why;
        ASSERT_TRUE(dlnatest::enter_private_network(&why)) << why;
        ASSERT_EQ(msl_set_delivery(deliver), 0);
        ASSERT_EQ(MSL_Adapt_Function(DMC_InitSysResource, 0, nullptr, 0), 0);
        ASSERT_EQ(MSL_Adapt_Function(DMC_EnableFrameCmd, 0, nullptr, 0), 0);
    }

    void TearDown() override
    {
        if (started_) {
            EXPECT_EQ(MSL_Adapt_SetMessege(DMC_StopController, 90, 0, 0, 0, nullptr), 0);
            zjx::testing::wait_until([] { return find(DMC_StopController, nullptr, 90); }, 20s);
            EXPECT_EQ(MSL_Adapt_SetMessege(DMC_StopApplication, 91, 0, 0, 0, nullptr), 0);
            zjx::testing::wait_until([] { return find(DMC_StopApplication, nullptr, 91); }, 20s);
        }
        dlnatest::stop_child(renderer_);
        dlnatest::stop_child(server_);
        EXPECT_EQ(MSL_Adapt_Function(DMC_DisableFrameCmd, 0, nullptr, 0), 0);
        EXPECT_EQ(MSL_Adapt_Function(DMC_ReleaseSysResource, 0, nullptr, 0), 0);
        EXPECT_EQ(msl_set_delivery(nullptr), 0);
    }

    void start(int application_type, uint32_t handle = 1)
    {
        ASSERT_EQ(
            MSL_Adapt_SetMessege(DMC_StartApplication, handle, application_type, 0, 0, nullptr), 0);
        EXPECT_EQ(wait_for(DMC_StartApplication, handle).result, 0);
        ASSERT_EQ(
            MSL_Adapt_SetMessege(DMC_StartController, handle + 1, loopback(), 0, 0, nullptr), 0);
        const Delivered started = wait_for(DMC_StartController, handle + 1);
        ASSERT_EQ(started.result, 0);
        EXPECT_GT(started.number, 0);
        port_ = started.number;
        started_ = true;
    }

    void peers(bool with_server)
    {
        ZJX_REQUIRE_TOOL(minidlnad, "minidlnad", "minidlna");
        if (with_server) {
            server_ = dlnatest::start_minidlna(minidlnad, dir_.file("server"));
            ASSERT_GT(server_, 0);
        }
        renderer_ = dlnatest::start_renderer(DLNA_TEST_RENDERER, dir_.file("renderer"), "Bench TV");
        ASSERT_GT(renderer_, 0);
    }

    std::string calls() { return dlnatest::read_file(dir_.file("renderer/calls.log")); }

    zjx::testing::ScratchDir dir_{"dlna-controller"};
    pid_t server_ = -1;
    pid_t renderer_ = -1;
    bool started_ = false;
    int port_ = 0;
};

TEST_F(Controller, BrowsesTheServerAndDrivesTheRenderer)
{
    peers(true);
    start(0x0100);

    const Delivered renderer
        = wait_for(DMC_UpdateDevice, 0, [](const Delivered& d) { return d.udn == kRendererUdn; });
    EXPECT_EQ(renderer.text, "Bench TV");
    EXPECT_EQ(renderer.number, 1 | 2 | 8); // ConnectionManager, AVTransport, RenderingControl
    const Delivered server
        = wait_for(DMC_UpdateDevice, 0, [](const Delivered& d) { return d.text == "TestServer"; });
    EXPECT_EQ(server.number & 4, 4);
    const std::string server_udn = server.udn;

    // Browse the folder view down to the song.
    cds_browse_request browse{const_cast<char*>(server_udn.c_str()), const_cast<char*>("64$0"), 0,
        nullptr, 0, 0, nullptr};
    // minidlna scans its folder beside serving: browse until the song is in (bounded).
    Delivered listing{};
    uint32_t handle = 1000;
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            ++handle;
            if (MSL_Adapt_SetMessege(DMC_Browse, handle, 0, 0, 0, &browse) != 0)
                return false;
            listing = wait_for(DMC_Browse, handle);
            return listing.number > 0;
        },
        20s));
    ASSERT_EQ(listing.result, 0);
    ASSERT_EQ(listing.number, 1);
    ASSERT_EQ(listing.items.size(), 1u);
    const std::string item = listing.items[0];
    const std::string url = item.substr(item.rfind('|') + 1);
    EXPECT_NE(item.find("|song|"), std::string::npos) << item;
    ASSERT_EQ(url.rfind("http://", 0), 0u) << item;

    // Selecting the renderer subscribes to its events; its initial state arrives.
    mdmc_select_request select{const_cast<char*>(kRendererUdn), 1, 1};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_SelectDevice, 11, 0, 0, 0, &select), 0);
    EXPECT_EQ(wait_for(DMC_SelectDevice, 11).result, 0);
    wait_for(DMC_UpdateServiceState, 0, [](const Delivered& d) { return d.number == 2; });
    // Selected again: counted, not subscribed again.
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_SelectDevice, 23, 0, 0, 0, &select), 0);
    EXPECT_EQ(wait_for(DMC_SelectDevice, 23).result, 0);
    auto count_of = [&](const std::string& what) {
        const std::string log = calls();
        size_t n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count_of("SUBSCRIBE "), 3u) << calls();

    // The second GetProtocolInfo is answered from the cache, without asking the renderer.
    udn_request renderer_udn{const_cast<char*>(kRendererUdn)};
    for (uint32_t handle : {24u, 25u}) {
        ASSERT_EQ(MSL_Adapt_SetMessege(DMC_GetProtocolInfo, handle, 0, 0, 0, &renderer_udn), 0);
        EXPECT_EQ(wait_for(DMC_GetProtocolInfo, handle).result, 0);
    }
    EXPECT_EQ(count_of("GetProtocolInfo"), 1u) << calls();

    // MediaPlay with a URL: SetAVTransportURI, then Play at speed 1 whatever was asked.
    msl_play_request play{
        const_cast<char*>(kRendererUdn), const_cast<char*>(url.c_str()), 2, nullptr};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaPlay, 12, 0, 0, 0, &play), 0);
    const Delivered played = wait_for(DMC_MediaPlay, 12);
    EXPECT_EQ(played.result, 0);
    EXPECT_EQ(played.number, 0);
    EXPECT_FALSE(find(DMC_SetAVTransportURI, nullptr, 12)); // the chain answers once
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return calls().find("FETCHED") != std::string::npos; }, 20s))
        << calls();
    EXPECT_EQ(dlnatest::read_file(dir_.file("renderer/fetched.bin")), dlnatest::song_bytes());
    EXPECT_NE(calls().find("SetAVTransportURI InstanceID=0 CurrentURI=" + url), std::string::npos)
        << calls();
    EXPECT_NE(calls().find("Play InstanceID=0 Speed=1"), std::string::npos) << calls();
    wait_for(DMC_UpdateServiceState, 0, [](const Delivered& d) {
        for (const std::string& v : d.items)
            if (v.find("PLAYING") != std::string::npos)
                return true;
        return false;
    });

    udn_request on_renderer{const_cast<char*>(kRendererUdn)};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaPause, 13, 0, 0, 0, &on_renderer), 0);
    EXPECT_EQ(wait_for(DMC_MediaPause, 13).result, 0);
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_GetTransportInfo, 14, 0, 0, 0, &on_renderer), 0);
    EXPECT_EQ(wait_for(DMC_GetTransportInfo, 14).text, "PAUSED_PLAYBACK");

    avt_seek_request seek{const_cast<char*>(kRendererUdn), const_cast<char*>("REL_TIME"),
        const_cast<char*>("00:00:10")};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaSeek, 15, 0, 0, 0, &seek), 0);
    EXPECT_EQ(wait_for(DMC_MediaSeek, 15).result, 0);
    // A SOAP fault reaches the application as the device's UPnP error code.
    avt_seek_request bad{const_cast<char*>(kRendererUdn), const_cast<char*>("REL_TIME"),
        const_cast<char*>("99:99:99")};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaSeek, 16, 0, 0, 0, &bad), 0);
    const Delivered refused = wait_for(DMC_MediaSeek, 16);
    EXPECT_EQ(refused.result, 711);
    EXPECT_EQ(refused.number, 711);

    rcs_channel_request volume{const_cast<char*>(kRendererUdn), 0, 37};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_SetVolume, 17, 0, 0, 0, &volume), 0);
    EXPECT_EQ(wait_for(DMC_SetVolume, 17).result, 0);
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_GetVolume, 18, 0, 0, 0, &volume), 0);
    EXPECT_EQ(wait_for(DMC_GetVolume, 18).number, 37);
    EXPECT_NE(
        calls().find("SetVolume InstanceID=0 Channel=Master DesiredVolume=37"), std::string::npos);
    wait_for(DMC_UpdateServiceState, 0, [](const Delivered& d) {
        // Full path: each variable is numbered by the service's variable list.
        const std::string volume
            = std::to_string(str2enum_service_get_type(STR2ENUM_STATE_VARIABLE, "Volume", 8))
            + "=37";
        return d.number == 8 && std::find(d.items.begin(), d.items.end(), volume) != d.items.end();
    });

    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaStop, 19, 0, 0, 0, &on_renderer), 0);
    EXPECT_EQ(wait_for(DMC_MediaStop, 19).result, 0);

    // A MediaPlay stopped before its SetAVTransportURI is answered fails and sends no Play.
    const std::string before = calls();
    const auto lines = std::count(before.begin(), before.end(), '\n');
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaPlay, 21, 0, 0, 0, &play), 0);
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaStop, 22, 0, 0, 0, &on_renderer), 0);
    EXPECT_EQ(wait_for(DMC_MediaPlay, 21).result, -1);
    EXPECT_EQ(wait_for(DMC_MediaStop, 22).result, 0);
    const std::string after = calls();
    EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), lines + 2) << after;
    EXPECT_EQ(after.rfind("Play "), after.find("Play InstanceID=0 Speed=1")) << after;

    // The renderer says goodbye: the application hears it, and commands for it fail at once.
    dlnatest::stop_child(renderer_);
    EXPECT_EQ(wait_for(DMC_RemoveDevice).udn, kRendererUdn);
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_GetVolume, 20, 0, 0, 0, &volume), 0);
    EXPECT_EQ(wait_for(DMC_GetVolume, 20).result, -1);
}

TEST_F(Controller, ServesThePhonesOwnMediaToTheRenderer)
{
    peers(false);
    const std::string song = dlnatest::song_bytes();
    g_serve_path = dir_.write("phone/song.mp3", song);
    start(0x0700); // the phone serves its content: renderers only

    wait_for(DMC_UpdateDevice, 0, [](const Delivered& d) { return d.udn == kRendererUdn; });
    media_resource_info_t resource{};
    resource.sResourceId = const_cast<char*>("song1");
    resource.sExtension = const_cast<char*>("mp3");
    resource.sMimeType = const_cast<char*>("audio/mpeg");
    resource.lSize = static_cast<int64_t>(song.size());
    media_metadata_t metadata{};
    metadata.sId = const_cast<char*>("song1");
    metadata.sParentId = const_cast<char*>("0");
    metadata.sTitle = const_cast<char*>("Phone song");
    metadata.nClassType = 2;
    metadata.nResCnt = 1;
    metadata.resources = &resource;

    // A resource id the metadata does not hold is refused before anything is sent.
    msl_play_request wrong{
        const_cast<char*>(kRendererUdn), const_cast<char*>("song2"), 1, &metadata};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaPlay, 30, 0, 0, 0, &wrong), 0);
    EXPECT_EQ(wait_for(DMC_MediaPlay, 30).result, -1);

    msl_play_request play{
        const_cast<char*>(kRendererUdn), const_cast<char*>("song1"), 1, &metadata};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaPlay, 31, 0, 0, 0, &play), 0);
    EXPECT_EQ(wait_for(DMC_MediaPlay, 31).result, 0);
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return calls().find("FETCHED") != std::string::npos; }, 20s))
        << calls();
    EXPECT_EQ(dlnatest::read_file(dir_.file("renderer/fetched.bin")), song)
        << dlnatest::read_file(dir_.file("renderer/fetched.head"));
    EXPECT_NE(calls().find("/media/song1.mp3"), std::string::npos) << calls();
    EXPECT_TRUE(find(
        DMC_GetResourcePath, nullptr, 0, [](const Delivered& d) { return d.text == "song1"; }));
}

// The application pushes a phone file by a "/content" URL of the controller's own web server:
// the renderer fetches the exact bytes, and an outside HTTP client sees the transfer mode each
// kind of file is served in; files the application never handed over stay unserved.
TEST_F(Controller, ServesTheContentUrlsTheApplicationHandsOver)
{
    ZJX_REQUIRE_TOOL(curl, "curl", "curl");
    peers(false);
    const std::string song = dlnatest::song_bytes();
    dir_.write("phone/music/song.mp3", song);
    dir_.write("phone/notes/readme.txt", "plain words\n");
    dir_.write("phone/music/other.mp3", "never handed over");
    start(0x0100);
    wait_for(DMC_UpdateDevice, 0, [](const Delivered& d) { return d.udn == kRendererUdn; });

    const std::string base = "http://127.0.0.1:" + std::to_string(port_);
    auto content_url = [&](const std::string& stem, const char* profile, size_t length,
                           const char* mime, const char* extension) {
        char* path = media_vdir_make_content_path(
            "content", stem.c_str(), profile, static_cast<long long>(length), mime, extension);
        const std::string url = base + (path != nullptr ? path : "");
        mbmw_free(path);
        return url;
    };
    const std::string song_url
        = content_url(dir_.file("phone/music/song"), "MP3", song.size(), "audio/mpeg", "mp3");
    const std::string text_url
        = content_url(dir_.file("phone/notes/readme"), nullptr, 12, "text/plain", "txt");
    const std::string other_url
        = content_url(dir_.file("phone/music/other"), nullptr, 17, "audio/mpeg", "mp3");
    const std::string head = curl + " -s -i -m 5 -H 'getcontentFeatures.dlna.org: 1' ";
    EXPECT_EQ(zjx::testing::tool_output(head + "'" + song_url + "'").rfind("HTTP/1.1 404", 0), 0u);

    msl_play_request play{
        const_cast<char*>(kRendererUdn), const_cast<char*>(song_url.c_str()), 1, nullptr};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_MediaPlay, 40, 0, 0, 0, &play), 0);
    EXPECT_EQ(wait_for(DMC_MediaPlay, 40).result, 0);
    ASSERT_TRUE(
        zjx::testing::wait_until([&] { return calls().find("FETCHED") != std::string::npos; }, 20s))
        << calls();
    EXPECT_EQ(dlnatest::read_file(dir_.file("renderer/fetched.bin")), song)
        << dlnatest::read_file(dir_.file("renderer/fetched.head"));
    const std::string fetched = dir_.file("curl.bin");
    zjx::testing::tool_output(curl + " -s -m 5 -o '" + fetched + "' '" + song_url + "'");
    EXPECT_EQ(dlnatest::read_file(fetched), song);
    const std::string song_head = zjx::testing::tool_output(head + "-I '" + song_url + "'");
    EXPECT_NE(song_head.find("transferMode.dlna.org: Streaming"), std::string::npos) << song_head;
    EXPECT_NE(song_head.find("DLNA.ORG_PN=MP3;"), std::string::npos) << song_head;
    EXPECT_NE(song_head.find("DLNA.ORG_FLAGS=01100000"), std::string::npos) << song_head;
    // The song is streamed: a renderer asking for it interactively is refused.
    const std::string interactive = zjx::testing::tool_output(
        head + "-H 'transferMode.dlna.org: Interactive' '" + song_url + "'");
    EXPECT_EQ(interactive.rfind("HTTP/1.1 406 Not Acceptable\r\n", 0), 0u) << interactive;
    EXPECT_EQ(interactive.find(song.substr(0, 64)), std::string::npos);

    // A text file is streamed too: only pictures are served interactively.
    avt_seturi_request set{
        const_cast<char*>(kRendererUdn), const_cast<char*>(text_url.c_str()), nullptr};
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_SetAVTransportURI, 41, 0, 0, 0, &set), 0);
    EXPECT_EQ(wait_for(DMC_SetAVTransportURI, 41).result, 0);
    const std::string text = zjx::testing::tool_output(head + "'" + text_url + "'");
    EXPECT_EQ(text.rfind("HTTP/1.1 200", 0), 0u) << text;
    EXPECT_NE(text.find("plain words"), std::string::npos) << text;
    EXPECT_NE(text.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << text;
    // Each header on a line of its own: the connection line is not glued to the mode.
    EXPECT_NE(text.find("\r\ntransferMode.dlna.org: Streaming\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("DLNA.ORG_FLAGS=01100000"), std::string::npos) << text;

    // Both HTTP versions: the DLNA lines whole, and the body exactly the file's bytes.
    for (const char* version : {"--http1.0 ", "--http1.1 "}) {
        const std::string both = zjx::testing::tool_output(head + version + "'" + text_url + "'");
        EXPECT_NE(both.find("\r\ntransferMode.dlna.org: Streaming\r\n"), std::string::npos) << both;
        const size_t end = both.find("\r\n\r\n");
        EXPECT_EQ(end != std::string::npos ? both.substr(end + 4) : "", "plain words\n") << both;
    }
    // Beside a handed-over file, in the same folder: not served.
    const std::string other = zjx::testing::tool_output(head + "'" + other_url + "'");
    EXPECT_EQ(other.rfind("HTTP/1.1 404", 0), 0u) << other;
    EXPECT_EQ(other.find("never handed over"), std::string::npos);
}

TEST_F(Controller, ASilentRendererLeavesWhenItsAdvertisementRunsOut)
{
    peers(false);
    start(0x0100);
    wait_for(DMC_UpdateDevice, 0, [](const Delivered& d) { return d.udn == kRendererUdn; });
    // Frozen, it neither says goodbye nor answers the search by UDN that precedes expiry.
    ASSERT_EQ(kill(renderer_, SIGSTOP), 0);
    {
        // The 30 s device check runs a thousand times faster: the 100 s advertisement is used
        // up after the search window closes.
        zjx::testing::FastClock fast(1000);
        EXPECT_EQ(wait_for(DMC_RemoveDevice, 0, nullptr, 30s).udn, kRendererUdn);
    }
    kill(renderer_, SIGCONT);
}

TEST_F(Controller, InitSysResourceTearsDownWithoutTellingTheApplication)
{
    start(0x0100);
    EXPECT_EQ(MSL_Adapt_Function(DMC_InitSysResource, 7, nullptr, 0), 0);
    started_ = false;
    EXPECT_EQ(msl_get_flags(), MSL_FLAG_RUNTIME);
    EXPECT_FALSE(find(DMC_StopController, nullptr));
    EXPECT_FALSE(find(DMC_StopApplication, nullptr));
    // And it starts again from the top.
    ASSERT_EQ(MSL_Adapt_Function(DMC_EnableFrameCmd, 0, nullptr, 0), 0);
    start(0x0100, 100);
}

// InitSysResource while a start is still on its way, the controller's task held in a delivery
// with the start queued behind it: what comes up is stopped again, and the teardown ends
// instead of waiting for a start that never ends.
TEST_F(Controller, InitSysResourceStopsWhatIsStillStarting)
{
    static mdmc_search_request search{nullptr, 1, 0, 0, 0};
    const struct {
        const char* what;
        uint32_t held;    // the delivery the task is held in
        void (*before)(); // queues what is answered in that delivery
        void (*behind)(); // queues the start behind it
        uint32_t started; // the start whose answer still comes
    } cases[] = {
        {"controller", DMC_StartApplication,
            [] {
                ASSERT_EQ(MSL_Adapt_SetMessege(DMC_StartApplication, 1, 0x0100, 0, 0, nullptr), 0);
            },
            [] {
                ASSERT_EQ(
                    MSL_Adapt_SetMessege(DMC_StartController, 2, loopback(), 0, 0, nullptr), 0);
            },
            DMC_StartController},
        {"application", DMC_DeviceSearch, // answered at once: nothing is loaded yet
            [] { ASSERT_EQ(MSL_Adapt_SetMessege(DMC_DeviceSearch, 1, 0, 0, 0, &search), 0); },
            [] {
                ASSERT_EQ(MSL_Adapt_SetMessege(DMC_StartApplication, 2, 0x0100, 0, 0, nullptr), 0);
            },
            DMC_StartApplication},
    };
    uint32_t again = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_seen.clear();
        }
        {
            std::lock_guard<std::mutex> lock(g_hold_mutex);
            g_hold_id = c.held;
        }
        c.before();
        {
            std::unique_lock<std::mutex> lock(g_hold_mutex);
            ASSERT_TRUE(g_hold_changed.wait_for(lock, 20s, [] { return g_holding; }));
        }
        c.behind();
        std::atomic<bool> done{false};
        std::atomic<int> rc{-100};
        std::thread teardown([&] {
            rc = MSL_Adapt_Function(DMC_InitSysResource, 3, nullptr, 0);
            done = true;
        });
        // The teardown has looked at the flags (the task is still held, nothing has changed).
        ASSERT_TRUE(zjx::testing::wait_until(
            [] { return (msl_get_flags() & MSL_FLAG_TEARDOWN) != 0; }, 20s));
        {
            std::lock_guard<std::mutex> lock(g_hold_mutex);
            g_hold_id = 0;
            g_hold_changed.notify_all();
        }
        if (!zjx::testing::wait_until([&] { return done.load(); }, 30s)) {
            ADD_FAILURE() << "InitSysResource waits for ever on a " << c.what << " that started";
            std::_Exit(1); // its thread cannot be joined
        }
        teardown.join();
        EXPECT_EQ(rc.load(), 0);
        EXPECT_EQ(msl_get_flags(), MSL_FLAG_RUNTIME);
        EXPECT_EQ(wait_for(c.started, 2).result, 0);
        EXPECT_FALSE(find(DMC_StopController, nullptr));
        EXPECT_FALSE(find(DMC_StopApplication, nullptr));
        // And it starts again from the top.
        ASSERT_EQ(MSL_Adapt_Function(DMC_EnableFrameCmd, 0, nullptr, 0), 0);
        start(0x0100, again);
        // Back to where the case began: the application stopped, the task enabled.
        ASSERT_EQ(MSL_Adapt_SetMessege(DMC_StopController, again + 10, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(wait_for(DMC_StopController, again + 10).result, 0);
        ASSERT_EQ(MSL_Adapt_SetMessege(DMC_StopApplication, again + 11, 0, 0, 0, nullptr), 0);
        EXPECT_EQ(wait_for(DMC_StopApplication, again + 11).result, 0);
        started_ = false;
        again += 100;
    }
}

TEST_F(Controller, EnforcesTheLifecycleOrder)
{
    // No StartApplication answer yet: StartController is refused and nothing is queued.
    EXPECT_EQ(MSL_Adapt_SetMessege(DMC_StartController, 2, 0, 0, 0, nullptr), -5);
    EXPECT_EQ(MSL_Adapt_SetMessege(DMC_StopApplication, 3, 0, 0, 0, nullptr), -5);
    EXPECT_EQ(MSL_Adapt_SetMessege(DMC_Browse, 4, 0, 0, 0, nullptr), -2);
    EXPECT_EQ(MSL_Adapt_SetMessege(700, 4, 0, 0, 0, nullptr), -2);
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_StartApplication, 1, 0x0100, 0, 0, nullptr), 0);
    EXPECT_EQ(wait_for(DMC_StartApplication, 1).result, 0);
    EXPECT_EQ(MSL_Adapt_SetMessege(DMC_StopController, 5, 0, 0, 0, nullptr), -5);
    ASSERT_EQ(MSL_Adapt_SetMessege(DMC_StopApplication, 6, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(wait_for(DMC_StopApplication, 6).result, 0);
    // InitSysResource while the task is enabled tears everything down and starts again.
    EXPECT_EQ(MSL_Adapt_Function(DMC_InitSysResource, 0, nullptr, 0), 0);
    EXPECT_EQ(msl_get_flags(), MSL_FLAG_RUNTIME);
    EXPECT_EQ(MSL_Adapt_Function(DMC_EnableFrameCmd, 0, nullptr, 0), 0);
}

// A media server that misbehaves: it serves its description, then answers Browse of "bad" with
// a Result that is not DIDL-Lite, of "junk" with a body that is not XML, and never answers
// Browse of "stall" until it is cut.
class FaultyServer {
public:
    FaultyServer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        socklen_t length = sizeof(address);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    ~FaultyServer()
    {
        cut();
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    // Closes the connections it holds without answering.
    void cut()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : held_)
            close(fd);
        held_.clear();
    }
    bool holding()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return !held_.empty();
    }
    // One SSDP alive for the server, sent inside the test's private network.
    void advertise(const char* udn = kUdn, const char* path = "/desc.xml") const
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        in_addr local{};
        local.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local));
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(1900);
        inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
        const std::string notify = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n"
                                   "CACHE-CONTROL: max-age=100\r\nLOCATION: http://127.0.0.1:"
            + std::to_string(port_) + path
            + "\r\nNT: urn:schemas-upnp-org:device:MediaServer:1\r\nNTS: "
              "ssdp:alive\r\nSERVER: Linux/1 UPnP/1.0 faulty/1\r\nUSN: "
            + std::string(udn) + "::urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n";
        sendto(fd, notify.data(), notify.size(), 0, reinterpret_cast<sockaddr*>(&group),
            sizeof(group));
        close(fd);
    }
    static constexpr const char* kUdn = "uuid:fa017000-0000-4000-8000-000000000bad";
    static constexpr const char* kEndlessUdn = "uuid:fa017000-0000-4000-8000-0000000e0d1e";
    // Answers that never ended, cut by the controller, and the bytes they had sent by then.
    int cut_endless() const { return cut_endless_; }
    size_t endless_bytes() const { return endless_bytes_; }

private:
    void serve()
    {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0)
                handle(fd);
        }
    }

    void handle(int fd)
    {
        std::string request;
        char buffer[2048];
        size_t body_at = std::string::npos;
        size_t length = 0;
        while (body_at == std::string::npos || request.size() < body_at + length) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 2000) <= 0)
                break;
            const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            request.append(buffer, static_cast<size_t>(n));
            if (body_at == std::string::npos
                && (body_at = request.find("\r\n\r\n")) != std::string::npos) {
                body_at += 4;
                for (const char* name :
                    {"Content-Length: ", "CONTENT-LENGTH: ", "content-length: "}) {
                    const size_t at = request.find(name);
                    if (at != std::string::npos)
                        length = static_cast<size_t>(std::atoi(request.c_str() + at + 16));
                }
            }
        }
        std::string body;
        if (request.rfind("GET /endless.xml", 0) == 0) {
            endless(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<root>",
                "<pad>" + std::string(4096, 'p') + "</pad>");
            return;
        }
        if (request.find("<ObjectID>endless-headers</ObjectID>") != std::string::npos) {
            endless(fd, "HTTP/1.1 200 OK\r\n", "X-Pad: " + std::string(200, 'p') + "\r\n");
            return;
        }
        if (request.find("<ObjectID>endless-body</ObjectID>") != std::string::npos) {
            endless(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<s:Envelope>",
                std::string(4096, ' '));
            return;
        }
        if (request.rfind("GET /desc.xml", 0) == 0) {
            body = "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
                   "<deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>"
                   "<friendlyName>Faulty</friendlyName><UDN>"
                + std::string(kUdn)
                + "</UDN><serviceList><service><serviceType>urn:schemas-upnp-org:service:"
                  "ContentDirectory:1</serviceType><serviceId>urn:upnp-org:serviceId:CDS"
                  "</serviceId><SCPDURL>/cds.xml</SCPDURL><controlURL>/ctl</controlURL>"
                  "<eventSubURL>/evt</eventSubURL></service></serviceList></device></root>";
        } else if (request.rfind("GET /cds.xml", 0) == 0) {
            body = "<?xml version=\"1.0\"?><scpd><actionList><action><name>Browse</name>"
                   "</action></actionList><serviceStateTable/></scpd>";
        } else if (request.find("<ObjectID>stall</ObjectID>") != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            held_.push_back(fd); // no answer until cut
            return;
        } else if (request.find("<ObjectID>junk</ObjectID>") != std::string::npos) {
            body = "<s:Envelope><s:Body><u:BrowseResponse";
        } else {
            body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/"
                   "envelope/\"><s:Body><u:BrowseResponse xmlns:u=\"urn:schemas-upnp-org:service:"
                   "ContentDirectory:1\"><Result>&lt;DIDL-Lite&gt;&lt;item id=</Result>"
                   "<NumberReturned>1</NumberReturned><TotalMatches>1</TotalMatches>"
                   "<UpdateID>3</UpdateID></u:BrowseResponse></s:Body></s:Envelope>";
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: "
            + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(fd);
    }

    // Sends head, then unit again and again until the controller closes (or the test ends).
    void endless(int fd, const std::string& head, const std::string& unit)
    {
        const std::string* next = &head;
        while (!stop_) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = send(fd, next->data(), next->size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                ++cut_endless_;
                break;
            }
            endless_bytes_ += static_cast<size_t>(n);
            next = &unit;
        }
        close(fd);
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> cut_endless_{0};
    std::atomic<size_t> endless_bytes_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<int> held_;
    std::thread thread_;
};

TEST_F(Controller, MalformedAndStalledAnswersDoNotHangTheController)
{
    FaultyServer server;
    start(0x0100);
    Delivered seen{};
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            server.advertise();
            return find(DMC_UpdateDevice, &seen, 0,
                [](const Delivered& d) { return d.udn == FaultyServer::kUdn; });
        },
        20s));
    auto browse = [](const char* object, uint32_t handle) {
        cds_browse_request request{const_cast<char*>(FaultyServer::kUdn), const_cast<char*>(object),
            0, nullptr, 0, 0, nullptr};
        return MSL_Adapt_SetMessege(DMC_Browse, handle, 0, 0, 0, &request);
    };

    ASSERT_EQ(browse("stall", 40), 0);
    ASSERT_TRUE(zjx::testing::wait_until([&] { return server.holding(); }, 10s));
    // While the server stalls, other answers still come.
    ASSERT_EQ(browse("bad", 41), 0);
    const Delivered bad = wait_for(DMC_Browse, 41);
    EXPECT_EQ(bad.result, 0); // a Result that is not DIDL-Lite: answered, without objects
    EXPECT_EQ(bad.number, 0);
    ASSERT_EQ(browse("junk", 42), 0);
    EXPECT_EQ(wait_for(DMC_Browse, 42).result, -1); // not even SOAP
    EXPECT_FALSE(find(DMC_Browse, nullptr, 40));

    // Cut off, the stalled request is answered as failed.
    server.cut();
    EXPECT_EQ(wait_for(DMC_Browse, 40).result, -1);
}

// What a device sends is bounded: a description that never ends, and answers whose headers or
// body never end, are cut, and the application hears of the failed requests.
TEST_F(Controller, EndlessDescriptionsAndAnswersAreCut)
{
    FaultyServer server;
    start(0x0100);
    ASSERT_TRUE(zjx::testing::wait_until(
        [&] {
            server.advertise();
            return find(DMC_UpdateDevice, nullptr, 0,
                [](const Delivered& d) { return d.udn == FaultyServer::kUdn; });
        },
        20s));
    server.advertise(FaultyServer::kEndlessUdn, "/endless.xml");
    ASSERT_TRUE(zjx::testing::wait_until([&] { return server.cut_endless() >= 1; }, 20s))
        << server.endless_bytes() << " bytes of description taken";
    auto browse = [](const char* object, uint32_t handle) {
        cds_browse_request request{const_cast<char*>(FaultyServer::kUdn), const_cast<char*>(object),
            0, nullptr, 0, 0, nullptr};
        return MSL_Adapt_SetMessege(DMC_Browse, handle, 0, 0, 0, &request);
    };
    ASSERT_EQ(browse("endless-headers", 50), 0);
    EXPECT_EQ(wait_for(DMC_Browse, 50).result, -1);
    ASSERT_EQ(browse("endless-body", 51), 0);
    EXPECT_EQ(wait_for(DMC_Browse, 51).result, -1);
    EXPECT_TRUE(zjx::testing::wait_until([&] { return server.cut_endless() >= 3; }, 20s));
    // A little over the limits, the rest being what the socket buffers took.
    EXPECT_LT(server.endless_bytes(), size_t{64} << 20);
    EXPECT_FALSE(find(DMC_UpdateDevice, nullptr, 0,
        [](const Delivered& d) { return d.udn == FaultyServer::kEndlessUdn; }));
}

// Devices that announce themselves and never answer: their descriptions are fetched a few at a
// time, and a server that failed is left alone, so a real device is still found at once.
TEST_F(Controller, DeadDevicesDoNotHoldUpARealOne)
{
    // The dead server: it listens and never accepts nor answers.
    const int dead = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(dead, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ASSERT_EQ(listen(dead, 4), 0);
    const std::string location
        = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/d.xml";

    FaultyServer real;
    start(0x0100);
    // 200 fake servers announced every 0.2 s for as long as the test runs.
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    std::atomic<int> rounds{0};
    std::thread flood([&] {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        in_addr local{};
        local.s_addr = htonl(INADDR_LOOPBACK);
        setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof(local));
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(1900);
        inet_pton(AF_INET, "239.255.255.250", &group.sin_addr);
        for (pollfd p{stop[0], POLLIN, 0}; poll(&p, 1, 200) == 0; ++rounds) {
            for (int i = 0; i < 200; ++i) {
                char udn[64];
                std::snprintf(udn, sizeof(udn), "uuid:dead0000-0000-4000-8000-%012d", i);
                const std::string notify
                    = "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: "
                      "max-age=100\r\nLOCATION: "
                    + location
                    + "\r\nNT: urn:schemas-upnp-org:device:MediaServer:1\r\nNTS: ssdp:alive\r\n"
                      "SERVER: Linux/1 UPnP/1.0 dead/1\r\nUSN: "
                    + udn + "::urn:schemas-upnp-org:device:MediaServer:1\r\n\r\n";
                sendto(fd, notify.data(), notify.size(), 0, reinterpret_cast<sockaddr*>(&group),
                    sizeof(group));
            }
        }
        close(fd);
    });
    // The flood is on before the real device speaks.
    EXPECT_TRUE(zjx::testing::wait_until([&] { return rounds >= 2; }, 10s));
    const auto begin = std::chrono::steady_clock::now();
    const bool found = zjx::testing::wait_until(
        [&] {
            real.advertise();
            return find(DMC_UpdateDevice, nullptr, 0,
                [](const Delivered& d) { return d.udn == FaultyServer::kUdn; });
        },
        20s);
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(write(stop[1], "x", 1), 1);
    flood.join();
    close(stop[0]);
    close(stop[1]);
    close(dead);
    EXPECT_TRUE(found) << "the real device was not found in 20 s";
    EXPECT_LT(took, 15s);
    EXPECT_FALSE(find(DMC_UpdateDevice, nullptr, 0,
        [](const Delivered& d) { return d.udn.rfind("uuid:dead", 0) == 0; }));
}

} // namespace
