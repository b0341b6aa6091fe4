// Media serving: the file callbacks for "/media" (resolved through the application's answers
// on the controller's request path) and "/content" (only below the shared folders), then the
// same through libupnp's own web server in a private network namespace.
#include "dmc_msgsys.h"
#include "mbmw_os.h"
#include "mbmw_task.h"
#include "media_vdir.h"
#include "upnp_dlna_ext.h"

#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// What the application answers for each resource id.
std::map<std::string, media_resourcepathinfo_t> g_paths;
// Responses point straight at the mapped values. A std::map does not move its elements when others
// are added, so such a pointer holds until its entry is erased.
std::map<std::string, media_resource_info_t> g_infos;

// Starts from failure (result 1) and turns to success only if the map for that request knows the
// id: 779 looks in g_paths, 780 in g_infos. A test may fill just one of them; "r1" below has a
// size but no path.
int answer_request(dmc_msg_t* request, int, dmc_main_table*)
{
    auto* rsp = static_cast<dmc_rsp_t*>(request->response_buffer);
    rsp->id = request->id;
    rsp->result = 1;
    const char* id = *reinterpret_cast<char**>(request->payload[0]); // sResID leads both requests
    // The count check comes first because operator[] would insert an empty entry for an unknown
    // id.
    if (request->id == 779 && g_paths.count(id) != 0) {
        rsp->result = 0;
        rsp->payload = &g_paths[id];
    } else if (request->id == 780 && g_infos.count(id) != 0) {
        rsp->result = 0;
        rsp->payload = &g_infos[id];
    }
    request->response(rsp, sizeof(dmc_rsp_t), request->user_data);
    return 0;
}

const dmc_control_entry kSemaphores[] = {{0, dmc_SemaphoreInitialize}, {1, dmc_SemaphoreTerminate},
    {2, dmc_SemaphoreOpenSetNotification}, {3, dmc_SemaphoreCloseSetNotification}};

} // namespace

// The dispatch table the tests bind: semaphores and the answer to the resource requests.
dmc_main_table g_dispatch_table = {
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    4,
    kSemaphores,
    0,
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    answer_request,
    0,
    0,
};

namespace {

// Reads until the callback returns 0 or less, so a read error shows up as short output. A chunk
// smaller than the content makes the handle keep its position from call to call.
std::string read_all(media_vdir_handle* h, size_t chunk)
{
    std::string out;
    std::vector<char> buffer(chunk);
    for (int n; (n = media_vdir_read(h, buffer.data(), chunk)) > 0;)
        out.append(buffer.data(), static_cast<size_t>(n));
    return out;
}

// Gives each test a running message layer, empty answers and a single shared folder inside a
// scratch directory. Files written elsewhere in that directory exist but are not shared, which the
// refusal tests rely on. No web server runs; the callbacks are called directly.
class MediaVdir : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mbmw_initialize(), 0);
        // The table is bound before it is loaded, and the message frame starts last, on top of
        // both.
        dmcsys_BindDispatchTable(&g_dispatch_table);
        ASSERT_EQ(dmcsys_LoadMainTable(7), 0);
        ASSERT_EQ(dmc_FrameInitialize(), 0);
        shared_ = dir_.mkdir("shared");
        const char* roots[] = {shared_.c_str()};
        ASSERT_EQ(media_vdir_set_shared_roots(roots, 1), 0);
        // The maps are globals and would otherwise carry answers from one test into the next.
        g_paths.clear();
        g_infos.clear();
    }
    void TearDown() override
    {
        dmc_FrameTerminate();
        dmcsys_ReleaseMainTable();
        mbmw_release();
    }

    // As a member it is destroyed after TearDown, so the files outlast the layers that may use
    // them.
    zjx::testing::ScratchDir dir_{"dlna-vdir"};
    std::string shared_;
};

// Needs no fixture, since the lookup is a plain function. "JPG" shows that case is ignored, and
// "txt" that an unknown extension gives null, which EXPECT_STREQ can compare.
TEST(MediaVdirTypes, MimeTypesByExtension)
{
    struct Case {
        const char* extension;
        const char* mime;
    };
    const Case cases[] = {{"JPG", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"png", "image/png"},
        {"mpg", "audio/mpeg"}, // "mpga" comes first and begins with it
        {"mpeg", "video/mpeg"}, {"mp4", "video/mp4"}, {"3gp", "video/3gp"}, {"txt", nullptr}};
    for (const Case& c : cases)
        EXPECT_STREQ(get_mimetype_from_filetype(c.extension), c.mime) << c.extension;
}

TEST_F(MediaVdir, MediaBufferReadsInChunksAndSeeks)
{
    std::string bytes(3000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    auto* copy = static_cast<uint8_t*>(mbmw_malloc(bytes.size()));
    std::memcpy(copy, bytes.data(), bytes.size());
    // With no file path but a buffer and its size, the resource is served from memory.
    g_paths["desc7"] = media_resourcepathinfo_t{nullptr, nullptr, 3000, copy};

    media_vdir_handle* h
        = media_vdir_open("/media/desc7.xml?session=1", 0); // the query is not part of the id
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, 1);
    // 3000 bytes in chunks of 700 make four full reads (2800), one of 200, and a last one that
    // returns 0.
    EXPECT_EQ(read_all(h, 700), bytes);
    // One before the end is offset 2999, the last byte; reading it moves the position to 3000.
    ASSERT_EQ(media_vdir_seek(h, -1, SEEK_END), 0);
    char last = 0;
    EXPECT_EQ(media_vdir_read(h, &last, 1), 1);
    EXPECT_EQ(last, bytes.back());
    // The end itself, 3000, is refused as a target although reading can arrive there. The next
    // seek would land below zero and is refused as well.
    EXPECT_EQ(media_vdir_seek(h, 0, SEEK_END), -1);
    EXPECT_EQ(media_vdir_seek(h, -3001, SEEK_CUR), -1);
    EXPECT_EQ(media_vdir_seek(h, 10, SEEK_SET), 0);
    EXPECT_EQ(h->position, 10);
    EXPECT_EQ(media_vdir_close(h), 0);
    mbmw_free(copy); // the application's own buffer: the handle had a copy

    EXPECT_EQ(media_vdir_open("/media/unknown.mp3", 0), nullptr);
    EXPECT_EQ(media_vdir_open("/media/desc7.xml", 1), nullptr); // no writing
    EXPECT_EQ(media_vdir_close(nullptr), -1);
}

TEST_F(MediaVdir, ContentServesOnlySharedFilesOfTheRightKind)
{
    const std::string song = dir_.write("shared/music/song.mp3", "the exact song bytes");
    const std::string secret = dir_.write("private/key.mp3", "not shared");
    // Drops the four characters of ".mp3", because the extension is handed over separately.
    const std::string base = song.substr(0, song.size() - 4);

    // Builds the request path and opens nothing itself. The copy lets the library's buffer be
    // freed here; at the call sites the temporary string lives until the surrounding call has
    // returned.
    auto open_content = [](const char* kind, const std::string& path, long long length) {
        char* url = media_vdir_make_content_path(
            kind, path.c_str(), nullptr, length, "audio/mpeg", "mp3");
        std::string copy = url;
        mbmw_free(url);
        return copy;
    };
    media_vdir_handle* h = media_vdir_open(open_content("content", base, 20).c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read_all(h, 4), "the exact song bytes");
    media_vdir_close(h);

    // Same shared file, different kind: "content" opens above and "thumb" is accepted below, while
    // an unknown kind is refused.
    EXPECT_EQ(media_vdir_open(open_content("other", base, 20).c_str(), 0), nullptr);
    EXPECT_EQ(media_vdir_open(
                  open_content("content", secret.substr(0, secret.size() - 4), 10).c_str(), 0),
        nullptr);
    // As text this path begins with the shared folder, yet ".." leads out to private/key.mp3,
    // which exists. Comparing prefixes without resolving the path would let it through.
    EXPECT_EQ(media_vdir_open(open_content("content", shared_ + "/../private/key", 10).c_str(), 0),
        nullptr);
    // A name that cannot be decoded, or one without an extension, ends in a null handle.
    EXPECT_EQ(media_vdir_open("/content/%%%%.mp3", 0), nullptr);
    EXPECT_EQ(media_vdir_open("/content/noextension", 0), nullptr);

    UpnpFileInfo* info = upnp_file_info_new();
    EXPECT_EQ(media_vdir_get_info(open_content("thumb", base, -1).c_str(), info), 0);
    EXPECT_EQ(UpnpFileInfo_get_FileLength(info), 0); // "-1" is served with length 0
    EXPECT_STREQ(UpnpFileInfo_get_ContentType_cstr(info), "audio/mpeg");
    EXPECT_EQ(UpnpFileInfo_get_StreamingMode(info), DLNA_MODE_STREAMING);
    EXPECT_EQ(media_vdir_get_info(
                  open_content("content", secret.substr(0, secret.size() - 4), 10).c_str(), info),
        -1);

    media_resource_info_t unknown_size{};
    unknown_size.lSize = -1;
    g_infos["r1"] = unknown_size;
    // An unknown size has its own result, -2, distinct from the -1 of the refused path above.
    EXPECT_EQ(media_vdir_get_info("/media/r1.jpg", info), -2);
    // No MIME type is set here, so "image/jpeg" has to be derived from the extension.
    media_resource_info_t photo{};
    photo.lSize = 1234;
    photo.sExtension = const_cast<char*>("jpg");
    g_infos["r2"] = photo;
    EXPECT_EQ(media_vdir_get_info("/media/r2.jpg", info), 0);
    EXPECT_EQ(UpnpFileInfo_get_FileLength(info), 1234);
    EXPECT_STREQ(UpnpFileInfo_get_ContentType_cstr(info), "image/jpeg");
    EXPECT_NE(std::string(UpnpFileInfo_get_ContentFeature(info)).find("DLNA.ORG_FLAGS=00900000"),
        std::string::npos);
    EXPECT_EQ(UpnpFileInfo_get_StreamingMode(info), DLNA_MODE_INTERACTIVE);
    upnp_file_info_delete(info);
}

// The transfer mode and DLNA flags each file is served with: on "/content" only pictures are
// interactive; on "/media" only video and audio are streamed.
TEST_F(MediaVdir, TransferModeOfEachKindOfFile)
{
    // One single-byte file serves every "/content" row, as the type is taken from the URL and not
    // from the file. The "/media" rows need no file, since only their info is asked for.
    dir_.write("shared/file.bin", "x");
    const std::string base = shared_ + "/file";
    // Types that are neither picture, video nor audio tell the two rules apart: "text/plain"
    // streams on "/content", while "text/xml" is interactive on "/media". "AUDIO/mpeg" checks that
    // case does not matter.
    struct Case {
        const char* mime;
        bool content;
        int mode;
        const char* flags;
    } cases[] = {{"image/jpeg", true, DLNA_MODE_INTERACTIVE, "00900000"},
        {"text/plain", true, DLNA_MODE_STREAMING, "01100000"},
        {"audio/mpeg", true, DLNA_MODE_STREAMING, "01100000"},
        {"application/octet-stream", true, DLNA_MODE_STREAMING, "01100000"},
        {"video/mp4", false, DLNA_MODE_STREAMING, "01100000"},
        {"AUDIO/mpeg", false, DLNA_MODE_STREAMING, "01100000"},
        {"text/xml", false, DLNA_MODE_INTERACTIVE, "00900000"},
        {"image/png", false, DLNA_MODE_INTERACTIVE, "00900000"}};
    UpnpFileInfo* info = upnp_file_info_new();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mime << (c.content ? " on /content" : " on /media"));
        std::string path = "/media/m1.bin";
        if (c.content) {
            char* url
                = media_vdir_make_content_path("content", base.c_str(), nullptr, 1, c.mime, "bin");
            path = url;
            mbmw_free(url);
        } else {
            media_resource_info_t resource{};
            resource.lSize = 1;
            resource.sMimeType = const_cast<char*>(c.mime);
            // Each "/media" row overwrites the same id, so the fixed path above always meets the
            // current row's type.
            g_infos["m1"] = resource;
        }
        ASSERT_EQ(media_vdir_get_info(path.c_str(), info), 0);
        EXPECT_EQ(UpnpFileInfo_get_StreamingMode(info), c.mode);
        const std::string feature = UpnpFileInfo_get_ContentFeature(info);
        // The feature string holds the complete header line, name included, not just its value.
        EXPECT_EQ(feature.rfind("ContentFeatures.DLNA.ORG: ", 0), 0u) << feature;
        EXPECT_NE(feature.find(std::string("DLNA.ORG_FLAGS=") + c.flags), std::string::npos)
            << feature;
    }
    upnp_file_info_delete(info);
}

// A "/content" URL the application hands over shares exactly the file it names.
TEST_F(MediaVdir, HandedOverContentUrlsShareTheirFileAlone)
{
    // Both files lie in "phone", outside the shared folder, so neither can be opened until its URL
    // is handed over.
    const std::string song = dir_.write("phone/song.mp3", "handed over");
    dir_.write("phone/other.mp3", "kept back");
    auto url_of = [&](const std::string& name) {
        char* path = media_vdir_make_content_path(
            "content", dir_.file("phone/" + name).c_str(), nullptr, 11, "audio/mpeg", "mp3");
        // Only the form of an absolute URL matters; nothing connects to this host.
        std::string url = std::string("http://10.0.0.2:49162") + path;
        mbmw_free(path);
        return url;
    };
    const std::string song_url = url_of("song"), other_url = url_of("other");
    // Opening takes a path, as the web server would pass it, so everything before "/content/" is
    // cut off.
    const std::string song_path = song_url.substr(song_url.find("/content/"));
    EXPECT_EQ(media_vdir_open(song_path.c_str(), 0), nullptr); // not handed over yet
    // The query is added only here. The later open comes without it and must still match, so it
    // cannot be part of what is remembered.
    EXPECT_EQ(media_vdir_share_content_url((song_url + "?t=5").c_str()), 0);
    media_vdir_handle* h = media_vdir_open(song_path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(read_all(h, 4), "handed over");
    media_vdir_close(h);
    // The neighbour exists in the same folder and its URL is well formed, so this shows that
    // sharing covers the file and not its directory.
    EXPECT_EQ(media_vdir_open(other_url.substr(other_url.find("/content/")).c_str(), 0), nullptr);
    // Not "/content" URLs, or naming no file: nothing is shared.
    EXPECT_EQ(media_vdir_share_content_url("http://10.0.0.2:49162/media/song1.mp3"), -1);
    EXPECT_EQ(media_vdir_share_content_url(url_of("missing").c_str()), -1);
    EXPECT_EQ(media_vdir_share_content_url(nullptr), -1);
}

} // namespace
