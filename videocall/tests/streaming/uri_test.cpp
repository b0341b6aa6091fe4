// The URI toolkit: components of URLs taken apart, written back escaped, references resolved
// and file paths made.
#include "M4TOOL_URI.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Uri {
    M4TOOL_URI* u = nullptr;
    explicit Uri(const char* text = nullptr)
    {
        EXPECT_EQ(M4TOOL_URICreate(&u), 0u);
        if (text != nullptr) {
            EXPECT_EQ(M4TOOL_URIDecode(u, text), 0u) << text;
        }
    }
    ~Uri()
    {
        if (u != nullptr) {
            EXPECT_EQ(M4TOOL_URIDestroy(u), 0u);
        }
    }
    std::string get(M4OSA_UInt32 id)
    {
        const M4OSA_Char* t = nullptr;
        const M4OSA_ERR err = M4TOOL_URIGetOption(u, id, &t);
        return err == 0 ? std::string(t) : "<absent " + std::to_string(err) + ">";
    }
    std::string encoded()
    {
        M4OSA_Char* t = nullptr;
        EXPECT_EQ(M4TOOL_URIEncode(u, &t), 0u);
        return t == nullptr ? "" : t;
    }
};

} // namespace

TEST(Uri, TakesAnRtspUrlApartAndWritesItBack)
{
    const char* url = "rtsp://user:secret@media.example:8554/a/b;x=1/c.sdp?q=1#f";
    Uri uri(url);
    EXPECT_EQ(uri.get(M4TOOL_kURIScheme), "rtsp");
    EXPECT_EQ(uri.get(M4TOOL_kURIUserName), "user");
    EXPECT_EQ(uri.get(M4TOOL_kURIPassword), "secret");
    EXPECT_EQ(uri.get(M4TOOL_kURIUserInfo), "user:secret");
    EXPECT_EQ(uri.get(M4TOOL_kURIHost), "media.example");
    EXPECT_EQ(uri.get(M4TOOL_kURIAuthority), "user:secret@media.example:8554");
    EXPECT_EQ(uri.get(M4TOOL_kURIQuery), "q=1");
    EXPECT_EQ(uri.get(M4TOOL_kURIFragment), "f");
    EXPECT_EQ(uri.get(M4TOOL_kURIPath), "/a/b;x=1/c.sdp");
    M4OSA_Int32 port = 0;
    ASSERT_EQ(M4TOOL_URIGetOption(uri.u, M4TOOL_kURIPort, &port), 0u);
    EXPECT_EQ(port, 8554);
    M4OSA_UInt32 segments = 0;
    ASSERT_EQ(M4TOOL_URIGetOption(uri.u, M4TOOL_kURISegmentCount, &segments), 0u);
    EXPECT_EQ(segments, 3u);
    EXPECT_EQ(uri.encoded(), url);
    EXPECT_EQ(uri.get(M4TOOL_kURIOpaque), "<absent " + std::to_string(0x80B10001u) + ">");
    M4OSA_UInt32 unknown = 0;
    EXPECT_EQ(M4TOOL_URIGetOption(uri.u, 0x40B100FFu, &unknown), 0x80000007u);

    // A new host (kept by pointer) gives the same URL with it.
    static const char host[] = "other.example";
    ASSERT_EQ(M4TOOL_URISetOption(uri.u, M4TOOL_kURISetHost, const_cast<char*>(host)), 0u);
    EXPECT_EQ(uri.encoded(), "rtsp://user:secret@other.example:8554/a/b;x=1/c.sdp?q=1#f");

    // A host far longer than the decoded text still encodes whole.
    static const std::string long_host(600, 'h');
    ASSERT_EQ(
        M4TOOL_URISetOption(uri.u, M4TOOL_kURISetHost, const_cast<char*>(long_host.c_str())), 0u);
    EXPECT_EQ(uri.encoded(), "rtsp://user:secret@" + long_host + ":8554/a/b;x=1/c.sdp?q=1#f");
}

TEST(Uri, EscapesHostsAndPaths)
{
    struct Case {
        const char* text;
        const char* host;
        const char* path;
        const char* encoded;
    };
    const Case cases[] = {
        {"rtsp://h/my%20clip.3gp", "h", "/my clip.3gp", "rtsp://h/my%20clip.3gp"},
        {"rtsp://[::1]:554/s", "::1", "/s", "rtsp://[::1]:554/s"},
        {"http://h/a%23b", "h", "/a#b", "http://h/a%23b"},
        {"rtsp://h/", "h", "/", "rtsp://h/"},
        // The control bytes at both ends of ASCII, and the byte after it, in a path and a host.
        {"rtsp://h/a%7Fb%1F%7E", "h",
            "/a\x7F"
            "b\x1F~",
            "rtsp://h/a%7Fb%1F~"},
        {"rtsp://h%7F/%80", "h\x7F", "/\x80", "rtsp://h%7F/\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Uri uri(c.text);
        EXPECT_EQ(uri.get(M4TOOL_kURIHost), c.host);
        EXPECT_EQ(uri.get(M4TOOL_kURIPath), c.path);
        EXPECT_EQ(uri.encoded(), c.encoded);
    }
    Uri one;
    EXPECT_EQ(M4TOOL_URIDecode(one.u, "rtsp://[::1/s"), 0x80000001u);
    EXPECT_EQ(M4TOOL_URIDecode(one.u, "rtsp://h:8x/s"), 0x80000001u);

    // A host name alone is a relative path of one segment, without scheme.
    Uri bare("media.example");
    M4OSA_UInt8 noScheme = 0, kind = 9;
    ASSERT_EQ(M4TOOL_URIGetOption(bare.u, M4TOOL_kURINoScheme, &noScheme), 0u);
    ASSERT_EQ(M4TOOL_URIGetOption(bare.u, M4TOOL_kURIPathKind, &kind), 0u);
    EXPECT_EQ(noScheme, 1);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(bare.get(M4TOOL_kURIPath), "media.example");
}

TEST(Uri, ResolvesReferencesAgainstABase)
{
    struct Case {
        const char* reference;
        const char* resolved;
    };
    const Case cases[] = {
        {"../c/d", "rtsp://h:554/a/c/d"},
        {"./x", "rtsp://h:554/a/b/x"},
        {"trackID=1", "rtsp://h:554/a/b/trackID=1"},
        {"/top", "rtsp://h:554/top"},
        {"rtsp://k/z", "rtsp://k/z"},
        {"//k/z", "rtsp://k/z"},
        {"#frag", "rtsp://h:554/a/b/e?q#frag"},
        {"../../../x", "rtsp://h:554/../x"},
    };
    Uri base("rtsp://h:554/a/b/e?q");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        Uri ref(c.reference);
        M4TOOL_URI* result = nullptr;
        ASSERT_EQ(M4TOOL_URIResolve(ref.u, base.u, &result), 0u);
        Uri out;
        ASSERT_EQ(M4TOOL_URIDestroy(out.u), 0u);
        out.u = result;
        EXPECT_EQ(out.encoded(), c.resolved);
    }
}

TEST(Uri, FilePaths)
{
    Uri drive("c:\\media\\clip.3gp");
    M4OSA_UInt32 kind = 0;
    ASSERT_EQ(M4TOOL_URIGetOption(drive.u, M4TOOL_kURIFilePathKind, &kind), 0u);
    EXPECT_EQ(kind, 1u);
    M4OSA_Char* path = nullptr;
    ASSERT_EQ(M4TOOL_URIGetMixPath(drive.u, &path), 0u);
    EXPECT_STREQ(path, "c:\\media\\clip.3gp");

    Uri unc("file:\\\\server\\share\\clip.3gp");
    ASSERT_EQ(M4TOOL_URIGetOption(unc.u, M4TOOL_kURIFilePathKind, &kind), 0u);
    EXPECT_EQ(kind, 2u);
    ASSERT_EQ(M4TOOL_URIGetUNCPath(unc.u, &path), 0u);
    EXPECT_STREQ(path, "\\\\server\\share\\clip.3gp");

    Uri web("http://h/x");
    EXPECT_EQ(M4TOOL_URIGetDOSPath(web.u, &path), 0x80B10003u);
    ASSERT_EQ(M4TOOL_URIGetMixPath(web.u, &path), 0u);
    EXPECT_STREQ(path, "/x");
}

// The reference resolution examples of RFC 3986 section 5.4 against its base
// "http://a/b/c/d;p?q", and a ".." that removes a segment the reference brought (it must not use
// up one of the base's).
TEST(Uri, ResolvesTheStandardsReferenceExamples)
{
    struct Case {
        const char* base;
        const char* reference;
        const char* resolved;
    };
    const char* rfc = "http://a/b/c/d;p?q";
    const Case cases[] = {
        {rfc, "g:h", "g:h"},
        {rfc, "g", "http://a/b/c/g"},
        {rfc, "./g", "http://a/b/c/g"},
        {rfc, "g/", "http://a/b/c/g/"},
        {rfc, "/g", "http://a/g"},
        {rfc, "//g", "http://g"},
        {rfc, "?y", "http://a/b/c/d;p?y"},
        {rfc, "g?y", "http://a/b/c/g?y"},
        {rfc, "#s", "http://a/b/c/d;p?q#s"},
        {rfc, "g#s", "http://a/b/c/g#s"},
        {rfc, "g?y#s", "http://a/b/c/g?y#s"},
        {rfc, ";x", "http://a/b/c/;x"},
        {rfc, "g;x", "http://a/b/c/g;x"},
        {rfc, "g;x?y#s", "http://a/b/c/g;x?y#s"},
        {rfc, ".", "http://a/b/c/"},
        {rfc, "./", "http://a/b/c/"},
        {rfc, "..", "http://a/b/"},
        {rfc, "../", "http://a/b/"},
        {rfc, "../g", "http://a/b/g"},
        {rfc, "../..", "http://a/"},
        {rfc, "../../", "http://a/"},
        {rfc, "../../g", "http://a/g"},
        {rfc, "g.", "http://a/b/c/g."},
        {rfc, ".g", "http://a/b/c/.g"},
        {rfc, "g..", "http://a/b/c/g.."},
        {rfc, "..g", "http://a/b/c/..g"},
        {rfc, "./../g", "http://a/b/g"},
        {rfc, "./g/.", "http://a/b/c/g/"},
        {rfc, "g/./h", "http://a/b/c/g/h"},
        {rfc, "g/../h", "http://a/b/c/h"},
        {rfc, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {rfc, "g;x=1/../y", "http://a/b/c/y"},
        {"rtsp://h:554/a/b/e", "x/y/../../../z", "rtsp://h:554/a/z"},
        {"rtsp://h:554/a/b/e", "x/../../y/../z", "rtsp://h:554/a/z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
        Uri base(c.base);
        Uri ref(c.reference);
        M4TOOL_URI* result = nullptr;
        ASSERT_EQ(M4TOOL_URIResolve(ref.u, base.u, &result), 0u);
        Uri out;
        ASSERT_EQ(M4TOOL_URIDestroy(out.u), 0u);
        out.u = result;
        EXPECT_EQ(out.encoded(), c.resolved);
    }
}
