// DIDL-Lite results into media records and back, protocolInfo, conversions, copies.
#include "media_metadata.h"
#include "mbm_util.h"
#include "mbmw_os.h"
#include "upnp_xml.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads a seed file from the directory named by the DLNA_DIDL_SEEDS macro and returns its bytes. A
// file that cannot be opened raises no error here: the string comes back empty, so check that path
// first when a test built on a seed fails at its parse.
std::string seed(const char* name)
{
    std::ifstream in(std::string(DLNA_DIDL_SEEDS) + "/" + name);
    std::stringstream text;
    // Streaming the buffer itself copies the file unchanged; extracting with >> would stop at
    // white space.
    text << in.rdbuf();
    return text.str();
}

struct Owned {
    char* p;
    ~Owned() { mbmw_free(p); }
    std::string str() const { return p != nullptr ? p : "<none>"; }
};

TEST(MediaMetadata, BrowseResultBecomesRecords)
{
    // The parser allocates the array and reports its length through count; the caller gives both
    // back to upnpcp_service_delete_metadata.
    media_metadata_t* array = nullptr;
    int count = 0;
    // The seed string is a temporary that dies with this statement, while the records are read
    // long after it. They must therefore hold their own copies of the text and never point into
    // the input.
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(
                  seed("browse.xml").c_str(), "http://10.0.0.5:8200/", &array, &count),
        0);
    ASSERT_EQ(count, 3);

    const media_metadata_t& folder = array[0]; // containers first
    EXPECT_STREQ(folder.sId, "64$0");
    EXPECT_STREQ(folder.sTitle, "Albums & Singles");
    EXPECT_EQ(folder.nClassType, 113);
    // Data special to a class hangs off its own pointer: container here, audio for the track,
    // video for the movie. The pointer is asserted before use because a failed ASSERT leaves the
    // test, where a failed EXPECT would go on to dereference null.
    ASSERT_NE(folder.container, nullptr);
    EXPECT_EQ(folder.container->nChildCount, 3);
    EXPECT_EQ(folder.container->nSearchable, 1);
    EXPECT_EQ(folder.container->nStorageUsed, -1);

    const media_metadata_t& track = array[1];
    EXPECT_EQ(track.nClassType, 2);
    EXPECT_EQ(track.nRestricted, 1);
    EXPECT_EQ(track.nWriteStatus, -1);
    ASSERT_NE(track.audio, nullptr);
    EXPECT_STREQ(track.audio->sArtist, "Band");
    EXPECT_STREQ(track.audio->sGenre, "Rock");
    EXPECT_EQ(track.audio->nOriginalTrackNumber, 4);
    ASSERT_EQ(track.audio->nAlbumArtUriNum, 1);
    EXPECT_STREQ(track.audio->albumArt[0].sProfileID, "JPEG_TN");
    ASSERT_EQ(track.nResCnt, 1);
    const media_resource_info_t& mp3 = track.resources[0];
    EXPECT_STREQ(
        mp3.sResourceURL, "http://10.0.0.5:8200/MediaItems/21.mp3"); // resolved against the base
    EXPECT_EQ(mp3.lDuration, 185);
    EXPECT_EQ(mp3.lSize, 4242);
    EXPECT_EQ(mp3.nSampleFrequency, 44100);
    EXPECT_EQ(mp3.nAudioChannels, 2);
    // 0 is the code for http-get; the table in ProtocolInfoAndConversions also shows 1 for
    // rtsp-rtp-udp and -1 for a protocol that is not known.
    EXPECT_EQ(mp3.nProtocol, 0);
    EXPECT_STREQ(mp3.sMimeType, "audio/mpeg");
    EXPECT_STREQ(mp3.sDLNAPn, "MP3");
    EXPECT_STREQ(mp3.sResourceId, "64$1");

    const media_metadata_t& movie = array[2];
    EXPECT_EQ(movie.nClassType, 6); // a class below movie that the tables do not know
    ASSERT_NE(movie.video, nullptr);
    EXPECT_EQ(movie.resources[0].nResolutionWidth, 1280);
    EXPECT_EQ(movie.resources[0].nResolutionHeight, 720);
    EXPECT_EQ(movie.resources[0].lSize, 0); // no size attribute: left zero, as allocated

    // The destination starts zeroed, as in the fuzz target, so no field holds a stray pointer
    // before the copy.
    media_metadata_t copy{};
    EXPECT_EQ(copy_media_metadata(&copy, &track), 0);
    // EXPECT_NE compares the two addresses and EXPECT_STREQ the characters. Together they demand a
    // deep copy: equal text in separate memory, so that either record can be freed without harming
    // the other.
    EXPECT_NE(copy.resources[0].sResourceURL, mp3.sResourceURL);
    EXPECT_STREQ(copy.resources[0].sResourceURL, mp3.sResourceURL);
    EXPECT_STREQ(copy.audio->albumArt[0].sAlbumArtUriVal, track.audio->albumArt[0].sAlbumArtUriVal);
    // This frees what the record holds but not the record, which is why it suits an object on the
    // stack. The parsed array is released separately, and the pointers in the copy are cleared, as
    // the next check shows for sId.
    free_media_metadata(&copy);
    EXPECT_EQ(copy.sId, nullptr);
    upnpcp_service_delete_metadata(array, count);
}

// Resource URLs naming hosts are resolved from their text: the names stay names (no look-up;
// the DLNA tests also run where any query would be seen), and references that are no URL go.
TEST(MediaMetadata, NamedHostsAreResolvedAsText)
{
    media_metadata_t* array = nullptr;
    int count = 0;
    // Names under .invalid are reserved and never resolve, so the right result can only come from
    // joining text.
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(seed("named-hosts.xml").c_str(),
                  "http://media-server.invalid:8200/ctl/ContentDir", &array, &count),
        0);
    ASSERT_EQ(count, 3);
    ASSERT_EQ(array[1].nResCnt, 1);
    EXPECT_STREQ(
        array[1].resources[0].sResourceURL, "http://media-server.invalid:8200/MediaItems/21.mp3");
    ASSERT_EQ(array[2].nResCnt, 1);
    EXPECT_STREQ(
        array[2].resources[0].sResourceURL, "http://media-server.invalid:8200/MediaItems/22.mp4");
    upnpcp_service_delete_metadata(array, count);

    struct Case {
        const char* base;
        const char* reference;
        const char* resolved; // nullptr: refused
    };
    // In the first case the query and the last segment are dropped from the base, leaving /b/c/,
    // and ".." then removes c, which gives /b/g. The second takes only the scheme from the base,
    // and the third is complete and ignores it. A relative reference with an empty base has
    // nothing to complete it, and a space in the host is refused.
    for (const Case& c : {Case{"http://a.invalid/b/c/d;p?q", "../g", "http://a.invalid/b/g"},
             Case{"http://a.invalid/b/c", "//other.invalid/x", "http://other.invalid/x"},
             Case{"http://a.invalid/", "http://[::1]:80/x", "http://[::1]:80/x"},
             Case{"", "relative/only", nullptr},
             Case{"http://a.invalid/", "http://a b/", nullptr}}) {
        Owned out{MBM_resolve_url(c.base, c.reference)};
        EXPECT_EQ(out.str(), c.resolved != nullptr ? c.resolved : "<none>") << c.reference;
    }
}

TEST(MediaMetadata, BrokenOrEmptyResults)
{
    media_metadata_t* array = nullptr;
    // A well-formed document without any object gives the same -1 as one that breaks off, so
    // callers cannot tell the two apart by the result. Null text has its own code, -2.
    EXPECT_EQ(upnpcp_service_metadata_didl_parse("<DIDL-Lite></DIDL-Lite>", "", &array), -1);
    EXPECT_EQ(upnpcp_service_metadata_didl_parse("<DIDL-Lite><item id=\"1\">", "", &array), -1);
    // A failed parse must leave the caller's pointer as it was, so there is nothing to free after
    // it.
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(upnpcp_service_metadata_didl_parse(nullptr, "", &array), -2);
    // An object without a class keeps what was read and nothing more.
    int count = 0;
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(
                  "<DIDL-Lite><item "
                  "id=\"7\"><dc:title>t</dc:title><res>http://a/b</res></item></DIDL-Lite>",
                  "", &array, &count),
        0);
    EXPECT_STREQ(array[0].sTitle, "t");
    // -1 marks a class that was never read. The res in this input is dropped for that reason
    // alone: the next test gives a similar item a class, and its resource is kept.
    EXPECT_EQ(array[0].nClassType, -1);
    EXPECT_EQ(array[0].nResCnt, 0);
    upnpcp_service_delete_metadata(array, count);
}

TEST(MediaMetadata, AbsentResourceAttributesStayZero)
{
    // A res with neither size nor protocolInfo: both fields keep the zero of the allocation.
    const char* text
        = "<DIDL-Lite><item id=\"7\" parentID=\"0\"><dc:title>t</dc:title>"
          "<upnp:class>object.item.audioItem</upnp:class><res>http://10.0.0.1/a.mp3</res>"
          "</item></DIDL-Lite>";
    media_metadata_t* array = nullptr;
    int count = 0;
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(text, "", &array, &count), 0);
    ASSERT_EQ(array[0].nResCnt, 1);
    EXPECT_EQ(array[0].resources[0].lSize, 0);
    // Zero is also the code for http-get, so nProtocol alone does not tell whether protocolInfo
    // was present; the null sMimeType below does.
    EXPECT_EQ(array[0].resources[0].nProtocol, 0);
    EXPECT_EQ(array[0].resources[0].sMimeType, nullptr);
    EXPECT_STREQ(array[0].resources[0].sResourceURL, "http://10.0.0.1/a.mp3");
    upnpcp_service_delete_metadata(array, count);
}

// Stands in for the server's address maker. It has to return a heap copy because the std::string
// it builds is gone on return.
char* fake_local_url(const char* id, const char* extension)
{
    return MBM_strdup((std::string("http://192.0.2.1:5/media/") + id + "." + extension).c_str());
}

TEST(MediaMetadata, PlaybackFormWritesTheLocalResourcesUrl)
{
    media_resource_info_t local{};
    // The fields are plain char pointers, so literals are lent to them through const_cast. Records
    // filled this way must never reach free_media_metadata or upnpcp_service_delete_metadata,
    // which would try to free the literals.
    local.sResourceId = const_cast<char*>("song1");
    local.sExtension = const_cast<char*>("mp3");
    local.sMimeType = const_cast<char*>("audio/mpeg");
    local.lSize = 3025;
    media_metadata_t m{};
    m.sId = const_cast<char*>("song1");
    m.sParentId = const_cast<char*>("0");
    m.sTitle = const_cast<char*>("Phone song");
    m.nClassType = 2;
    m.nResCnt = 1;
    m.resources = &local;

    // Without the server's address maker the element is still written, empty.
    media_metadata_bind_local_url(nullptr);
    // The searched text has the closing tag directly after the size attribute, which proves that
    // the element has no content.
    Owned bare{upnpcp_service_make_metadata(&m, 0)};
    EXPECT_NE(bare.str().find(" size=\"3025\"></res></item>"), std::string::npos) << bare.str();

    media_metadata_bind_local_url(fake_local_url);
    Owned text{upnpcp_service_make_metadata(&m, 0)};
    // The binding outlives the call that set it, so it is undone before the first check. A failing
    // ASSERT further down then cannot leave the fake bound for other tests.
    media_metadata_bind_local_url(nullptr);
    EXPECT_NE(text.str().find("<res protocolInfo=\"http-get:*:audio/mpeg:DLNA.ORG_OP=01;"),
        std::string::npos)
        << text.str();
    // Read back by the outside parser: the renderer finds the URL it is to fetch.
    media_metadata_t* back = nullptr;
    int count = 0;
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(text.p, "", &back, &count), 0);
    ASSERT_EQ(back[0].nResCnt, 1);
    EXPECT_STREQ(back[0].resources[0].sResourceURL, "http://192.0.2.1:5/media/song1.mp3");
    EXPECT_EQ(back[0].resources[0].lSize, 3025);
    EXPECT_STREQ(back[0].resources[0].sMimeType, "audio/mpeg");
    upnpcp_service_delete_metadata(back, count);

    // A resource with neither URL nor local id and extension is not written.
    local.sExtension = nullptr;
    // The id is still set here, but the missing extension is enough to drop the element. A missing
    // address maker, by contrast, only left it empty.
    Owned none{upnpcp_service_make_metadata(&m, 0)};
    EXPECT_EQ(none.str().find("<res"), std::string::npos) << none.str();
}

TEST(MediaMetadata, WrittenItemParsesBackAndEscapes)
{
    media_resource_info_t res{};
    res.sResourceURL = const_cast<char*>("http://10.0.0.9/a&b.mp3");
    res.sProtocolAddInfo = const_cast<char*>("http-get:*:audio/mpeg:*");
    res.lSize = 99;
    // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds, hence the 1:02:05 expected
    // below.
    res.lDuration = 3725;
    media_metadata_t m{};
    m.sId = const_cast<char*>("1");
    m.sParentId = const_cast<char*>("0");
    m.sTitle = const_cast<char*>("Rock & \"Roll\"");
    m.nClassType = 1;
    m.nRestricted = 7; // written as 0
    m.nResCnt = 1;
    m.resources = &res;
    Owned text{upnpcp_service_make_metadata(&m, 0)};
    ASSERT_NE(text.p, nullptr);
    EXPECT_NE(
        text.str().find("<dc:title>Rock &amp; &quot;Roll&quot;</dc:title>"), std::string::npos)
        << text.str();
    EXPECT_NE(
        text.str().find("<item id=\"1\" parentID=\"0\" restricted=\"0\">"), std::string::npos);
    EXPECT_NE(text.str().find(
                  " size=\"99\" "
                  "duration=\"1:02:05\">http://10.0.0.9/a&amp;b.mp3</res></item></DIDL-Lite>"),
        std::string::npos)
        << text.str();
    // The outside XML parser reads what we wrote back into the same record.
    media_metadata_t* back = nullptr;
    int count = 0;
    ASSERT_EQ(upnpcp_service_metadata_didl_parse(text.p, "", &back, &count), 0);
    EXPECT_STREQ(back[0].sTitle, m.sTitle);
    EXPECT_STREQ(back[0].resources[0].sResourceURL, res.sResourceURL);
    EXPECT_EQ(back[0].resources[0].lDuration, 3725);
    upnpcp_service_delete_metadata(back, count);

    m.nResCnt = 0; // an audio item without resources: no res element
    Owned bare{upnpcp_service_make_metadata(&m, 0)};
    EXPECT_EQ(bare.str().find("<res"), std::string::npos);
    EXPECT_NE(bare.str().find("</item></DIDL-Lite>"), std::string::npos);

    // The first value comes out as childCount. The match below runs unbroken from the opening tag
    // to the closing one, so the other values of the folder are not written.
    media_container_storage_folder folder{3, 1, 0, 0};
    media_metadata_t c{};
    c.sId = const_cast<char*>("5");
    c.sParentId = const_cast<char*>("0");
    c.sTitle = const_cast<char*>("Music");
    c.nClassType = 100;
    c.nRestricted = 1;
    c.container = &folder;
    Owned container{upnpcp_service_make_metadata(&c, 0)};
    EXPECT_NE(container.str().find("<container id=\"5\" parentID=\"0\" restricted=\"1\" "
                                   "childCount=\"3\"><dc:title>Music</dc:title>"
                                   "<upnp:class>object.container</upnp:class></container>"),
        std::string::npos)
        << container.str();

    media_resource_info_t created{};
    created.sMimeType = const_cast<char*>("image/jpeg");
    created.sDLNAPn = const_cast<char*>("JPEG_LRG");
    media_metadata_t photo{};
    photo.sParentId = const_cast<char*>("DLNA.ORG_AnyContainer");
    photo.sTitle = const_cast<char*>("p");
    photo.nClassType = 10;
    photo.nResCnt = 1;
    photo.resources = &created;
    // With 1 as second argument the rules differ from the playback form. The missing sId becomes
    // an empty id, the protocolInfo begins with wildcards and carries just the type and profile,
    // and a resource with neither URL nor local id still gets its empty element.
    Owned create{upnpcp_service_make_metadata(&photo, 1)};
    EXPECT_NE(
        create.str().find("<item id=\"\" parentID=\"DLNA.ORG_AnyContainer\" restricted=\"0\">"),
        std::string::npos);
    EXPECT_NE(create.str().find(
                  "<res protocolInfo=\"*:*:image/jpeg:DLNA.ORG_PN=JPEG_LRG\"></res></item>"),
        std::string::npos)
        << create.str();
    photo.nClassType = 555; // unknown class: the body is left out
    Owned unknown{upnpcp_service_make_metadata(&photo, 1)};
    EXPECT_EQ(unknown.str().find("<item"), std::string::npos);
}

// Long texts are cut to their limits without breaking the document: never inside an escaped
// character or a multi-byte character; a date is escaped like every other text.
TEST(MediaMetadata, CutTextsAndDatesStayWellFormed)
{
    media_item_audio_t audio{};
    media_metadata_t m{};
    m.sId = const_cast<char*>("1");
    m.sParentId = const_cast<char*>("0");
    m.nClassType = 2;
    m.audio = &audio;
    // Each long text puts a character across the cut. After 253 letters the escaped ampersand
    // fills bytes 254 to 258, past the limit of 255; after 254 letters the two-byte letter fills
    // bytes 255 and 256. The creator does the same at its larger limit.
    const struct {
        std::string title;
        std::string creator;
        std::string date;
    } cases[] = {
        {std::string(253, 'a') + "&&&", "", "2001-02-03"},              // "&amp;" across the cut
        {std::string(254, 'a') + "\xC3\xA9\xC3\xA9", "", "2001-02-03"}, // two-byte letter across it
        {"t", std::string(1021, 'c') + "<<", "2001-02-03"},             // "&lt;" across the cut
        {"t", "", "2001 <b>&amp; later"},                               // a date with markup in it
    };
    for (const auto& c : cases) {
        // Only the tail from byte 250 on is shown, since the long titles differ there.
        SCOPED_TRACE(c.title.substr(c.title.size() > 250 ? 250 : 0) + " / " + c.date);
        // The record borrows from the strings in cases, which outlive the loop, so nothing is
        // freed for m or audio.
        m.sTitle = const_cast<char*>(c.title.c_str());
        m.sCreator = c.creator.empty() ? nullptr : const_cast<char*>(c.creator.c_str());
        audio.sDate = const_cast<char*>(c.date.c_str());
        Owned text{upnpcp_service_make_metadata(&m, 0)};
        ASSERT_NE(text.p, nullptr);
        media_metadata_t* back = nullptr;
        int count = 0;
        // Failure is recorded without ASSERT, so the remaining cases still run and an array with
        // the wrong count is still released.
        if (upnpcp_service_metadata_didl_parse(text.p, "", &back, &count) != 0 || count != 1) {
            ADD_FAILURE() << "not one well-formed item: " << text.str();
            upnpcp_service_delete_metadata(back, count);
            continue;
        }
        const std::string title = back[0].sTitle != nullptr ? back[0].sTitle : "";
        // What comes back must be a prefix of the input: text may be missing at the end, but
        // nothing may be altered or added.
        EXPECT_EQ(c.title.compare(0, title.size(), title), 0) << title;
        // A short title has to return whole. A long one may lose a few bytes so as to end on a
        // complete character, so 250 to 255 is accepted.
        EXPECT_GE(title.size(), c.title.size() > 250 ? 250u : c.title.size());
        EXPECT_LE(title.size(), 255u);
        // Whole characters only: the last kept byte never starts a multi-byte character.
        EXPECT_NE(static_cast<unsigned char>(title.back()) & 0xC0, 0xC0u);
        if (!c.creator.empty()) {
            const std::string creator = back[0].sCreator != nullptr ? back[0].sCreator : "";
            EXPECT_EQ(c.creator.compare(0, creator.size(), creator), 0);
            EXPECT_GE(creator.size(), 1018u);
        }
        // The null checks come first because comparing a std::string with a null pointer is
        // undefined. The date with markup already contains an escaped ampersand; it must be
        // escaped once more on writing, or it would read back shorter.
        EXPECT_TRUE(back[0].audio != nullptr && back[0].audio->sDate != nullptr
            && c.date == back[0].audio->sDate);
        upnpcp_service_delete_metadata(back, count);
    }
}

TEST(MediaMetadata, ProtocolInfoAndConversions)
{
    struct Case {
        const char* text;
        int protocol;
        const char* mime;
        const char* profile;
    };
    // The profile ends at a semicolon or a comma, so "LPCM,x" gives LPCM. An empty profile becomes
    // null, while an empty type between two colons stays an empty string. Without the colon that
    // closes the type, the type is null too. An unknown protocol gives -1, yet the call succeeds
    // and the other fields are read.
    const Case cases[] = {
        {"http-get:*:video/mp4:DLNA.ORG_PN=X;DLNA.ORG_OP=01", 0, "video/mp4", "X"},
        {"rtsp-rtp-udp:*:audio/L16:DLNA.ORG_PN=LPCM,x", 1, "audio/L16", "LPCM"},
        {"http-get:*:image/png:*", 0, "image/png", nullptr},
        {"http-get:*::DLNA.ORG_PN=;", 0, "", nullptr},
        {"xbox:*:video/x-ms-wmv:*", -1, "video/x-ms-wmv", nullptr},
        {"http-get:*:audio/mpeg", 0, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        media_protocolinfo_t info{};
        ASSERT_EQ(upnpcp_service_protocolinfo_parser(&info, c.text), 0);
        EXPECT_EQ(info.nProtocol, c.protocol) << c.text;
        EXPECT_STREQ(info.sMimeType, c.mime) << c.text;
        EXPECT_STREQ(info.sDLNAPn, c.profile) << c.text;
        upnpcp_service_protocolinfo_free(&info);
    }
    int count = 0;
    // Here the comma separates whole entries, and count receives their number, which the clone and
    // free calls need again.
    media_protocolinfo_t* all = upnpcp_service_protocolinfo_parse_all(
        "http-get:*:audio/mpeg:*,http-get:*:video/mpeg:DLNA.ORG_PN=MPEG_PS_PAL", &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(all[1].sDLNAPn, "MPEG_PS_PAL");
    media_protocolinfo_t* clone = nullptr;
    ASSERT_EQ(upnpcp_service_protocolinfo_clone_all(&clone, all, count), 0);
    EXPECT_STREQ(clone[0].sMimeType, "audio/mpeg");
    // Freeing both arrays requires that the clone shares no strings with the original; a shared
    // one would be freed twice.
    upnpcp_service_protocolinfo_free_all(all, count);
    upnpcp_service_protocolinfo_free_all(clone, count);

    media_resource_info_t video{};
    video.sMimeType = const_cast<char*>("Video/mp4");
    // The result carries the lower-case type passed as argument, not the resource's spelling with
    // a capital V.
    Owned made{
        upnpcp_service_make_protocolinfo(0, "video/mp4", "AVC_MP4_BL_CIF15_AAC_520", &video)};
    EXPECT_EQ(made.str(),
        "http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
        "DLNA.ORG_FLAGS=01100000000000000000000000000000");
    media_resource_info_t photo{};
    photo.sMimeType = const_cast<char*>("image/jpeg");
    // A null profile leaves out DLNA.ORG_PN altogether, and the flags differ from those of the
    // video.
    Owned image{upnpcp_service_make_protocolinfo(0, "image/jpeg", nullptr, &photo)};
    EXPECT_EQ(image.str(),
        "http-get:*:image/"
        "jpeg:DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=00900000000000000000000000000000");
    // An unknown protocol code or a missing type yields null instead of a partial string.
    EXPECT_EQ(upnpcp_service_make_protocolinfo(7, "image/jpeg", nullptr, &photo), nullptr);
    EXPECT_EQ(upnpcp_service_make_protocolinfo(0, nullptr, nullptr, &photo), nullptr);

    struct Duration {
        const char* text;
        int seconds;
    };
    // Fields count from the left, starting with hours: "12:34" is 12 * 3600 + 34 * 60 = 45240, and
    // "2" is two hours. Fractions are dropped. An oversized hour field becomes 2147483647, and
    // times 3600 that wraps to -3600. In the last case 59 minutes raise it to -60, and the
    // saturated seconds bring it to 2147483587.
    for (const Duration& d : {Duration{"0:03:05.250", 185}, Duration{"1:00:00", 3600},
             Duration{"12:34", 45240}, Duration{"", 0}, Duration{"2", 7200},
             // Out-of-range fields as the phone reads them: saturated to 32 bits, summed
             // with 32-bit wrap.
             Duration{"99999999999:00:00", -3600},
             Duration{"99999999999:59:99999999999", 2147483587}})
        EXPECT_EQ(upnpcp_service_duration_to_secs(d.text), d.seconds) << d.text;
    EXPECT_EQ(upnpcp_service_duration_to_secs(nullptr), 0);
    EXPECT_EQ(Owned{upnpcp_service_secs_to_duration(185)}.str(), "0:03:05");
    EXPECT_EQ(Owned{upnpcp_service_secs_to_duration(360000)}.str(), "100:00:00");
    // Zero seconds give null, not "0:00:00", so callers must be ready for a missing string.
    EXPECT_EQ(upnpcp_service_secs_to_duration(0), nullptr);
    // The starting values are markers: text without an "x" must fail and leave the outputs
    // untouched.
    int w = 5, h = 6;
    EXPECT_EQ(upnpcp_service_resolution_to_int("1920", &w, &h), -1);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(upnpcp_service_resolution_to_int("640x480", &w, &h), 0);
    // One number checks both outputs: 640 * 10000 + 480 = 6400480.
    EXPECT_EQ(w * 10000 + h, 6400480);
}

} // namespace
