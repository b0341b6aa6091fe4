// The installed out/sim/dlna_browse_demo as a developer runs it, in a private network namespace:
// `search` against Debian's minidlna sharing songs (sox, with tags) and a clip (ffmpeg) made
// here, the objects found checked against the tags written and against minidlna's own Search
// answer (asked over SOAP by Python's urllib); `share` serving local files through "/content",
// fetched by curl and checked against the files' bytes, sizes and kinds, the URL's record, the
// DLNA header set and single byte ranges; and its usage and argument errors.
#include "dlna_peers.h"
#include "private_network.h"
#include "zjx/testing/scratch_dir.h"
#include "zjx/testing/tools.h"
#include "zjx/testing/wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kServerPort = 28320;
const char* const kServerName = "Acceptance Media Server";

using dlnatest::read_file;

std::vector<std::string> split(const std::string& text, char at)
{
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, at))
        fields.push_back(field);
    return fields;
}

std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The installed tool with `args`, its output and errors into `log`; the pid.
pid_t start_tool(
    const std::string& tool, const std::vector<std::string>& args, const std::string& log)
{
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return dlnatest::start_logged(tool, argv, log);
}

// The tool's exit status once it ends within `timeout`; -1 (and the tool killed) otherwise.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout)
{
    int status = 0;
    if (!zjx::testing::wait_until([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_tool(const std::string& tool, const std::vector<std::string>& args, const std::string& log,
    std::chrono::milliseconds timeout = 90s)
{
    return wait_exit(start_tool(tool, args, log), timeout);
}

class DemoTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        ASSERT_TRUE(dlnatest::enter_private_network(&why)) << why;
    }
    zjx::testing::ScratchDir dir_{"dlna-demo-tool"};
};

// ---- search ---------------------------------------------------------------------------------

struct Song {
    const char* file; // below media/
    const char* title;
    const char* artist;
    const char* album;
    const char* genre;
    const char* seconds;
    const char* tone;
};

// The truth the search results are checked against: the files shared and their tags.
const Song kSongs[] = {
    {"Music/chord.flac", "A major chord", "The Demo Band", "Made by sox", "Test tones", "1", "440"},
    {"Music/hum.flac", "Low hum", "The Demo Band", "Made by sox", "Drones", "1", "60"},
    {"Music/beep.flac", "Short beep", "Another Band", "Beeps", "Test tones", "0.3", "1000"},
};
const char* const kClip = "Clips/bars.mp4"; // no tags: its title is its file name, "bars"

class DemoToolSearch : public DemoTool {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_TOOL(minidlnad, "minidlnad", "minidlna");
        ZJX_REQUIRE_TOOL(sox, "sox", "sox");
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ZJX_REQUIRE_TOOL(curl, "curl", "curl");
        ZJX_REQUIRE_TOOL(python, "python3", "python3");
        ZJX_REQUIRE_INSTALLED(tool, "sim/dlna_browse_demo");
        tool_ = tool;
        curl_ = curl;
        python_ = python;
        DemoTool::SetUp();
        if (HasFatalFailure())
            return;
        dir_.mkdir("media/Music");
        dir_.mkdir("media/Clips");
        dir_.mkdir("db");
        for (const Song& s : kSongs)
            ASSERT_EQ(zjx::testing::command_output(sox + " -r 44100 -c 2 -n -b 16 --comment "
                          + quoted(std::string("TITLE=") + s.title) + " --add-comment "
                          + quoted(std::string("ARTIST=") + s.artist) + " --add-comment "
                          + quoted(std::string("ALBUM=") + s.album) + " --add-comment "
                          + quoted(std::string("GENRE=") + s.genre) + " "
                          + quoted(dir_.file(std::string("media/") + s.file)) + " synth "
                          + s.seconds + " sine " + s.tone + " gain -6 2>&1"),
                "")
                << s.file;
        ASSERT_EQ(zjx::testing::command_output(ffmpeg
                      + " -v error -f lavfi -i testsrc=size=160x120:rate=10 -t 1 -pix_fmt yuv420p "
                      + quoted(dir_.file(std::string("media/") + kClip))),
            "");
        const std::string conf = dir_.write("minidlna.conf",
            "media_dir=" + dir_.file("media") + "\ndb_dir=" + dir_.file("db") + "\nlog_dir="
                + dir_.file("db") + "\nnetwork_interface=lo\nport=" + std::to_string(kServerPort)
                + "\ninotify=no\nfriendly_name=" + kServerName + "\nnotify_interval=30\n");
        server_
            = dlnatest::launch_minidlna(minidlnad, conf, dir_.file("pid"), dir_.file("server.log"));
        ASSERT_GT(server_, 0);
        // Searched once its scan of the folder is over (the answers come from its database).
        const std::string finished = "Scanning " + dir_.file("media") + " finished";
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] { return read_file(dir_.file("server.log")).find(finished) != std::string::npos; },
            60s, 20ms))
            << read_file(dir_.file("server.log"));
        // Its first search after the scan may still fail inside it (it logs an SQL error and
        // answers 708): searched once it answers one.
        ASSERT_TRUE(zjx::testing::wait_until(
            [&] {
                const std::vector<std::string> lines = reference("dc:title contains \"o\"");
                return !lines.empty() && lines[0].rfind("error", 0) != 0;
            },
            30s, 100ms))
            << read_file(dir_.file("server.log"));
    }
    void TearDown() override
    {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            if (wait_exit(server_, 10s) < 0)
                ADD_FAILURE() << "minidlnad did not stop on SIGTERM";
        }
    }

    // minidlna's own answer: "container|item <tab> id <tab> title" lines, or "error CODE".
    std::vector<std::string> reference(const std::string& criteria)
    {
        return split(zjx::testing::tool_output(python_ + " " + DLNA_SEARCH_REFERENCE " "
                         + std::to_string(kServerPort) + " 0 " + quoted(criteria)),
            '\n');
    }

    std::string tool_, curl_, python_;
    pid_t server_ = -1;
};

struct SearchCase {
    const char* criteria;
    int status;
    // The objects expected, containers first, then items, each group in title order (the
    // tool's default sort): "container:TITLE" or the item's title.
    std::vector<std::string> objects;
    const char* says; // what the tool's output must hold
};

TEST_F(DemoToolSearch, FindsWhatTheSharedFilesTagsSayAndWhatTheServerItselfAnswers)
{
    const std::vector<SearchCase> cases = {
        {"(upnp:class derivedfrom \"object.item.audioItem\") and (upnp:artist = \"The Demo "
         "Band\")",
            0, {"A major chord", "Low hum"}, "found 2 objects"},
        // Case is ignored: the album "Beeps" is a container that matches too.
        {"dc:title contains \"beep\"", 0, {"container:Beeps", "Short beep"}, "found 2 objects"},
        {"upnp:class derivedfrom \"object.item.videoItem\"", 0, {"bars"}, "found 1 objects"},
        {"dc:title contains \"no such words\"", 1, {}, "no object matched"},
    };
    std::map<std::string, const Song*> by_title;
    for (const Song& s : kSongs)
        by_title[s.title] = &s;
    int n = 0;
    for (const SearchCase& c : cases) {
        SCOPED_TRACE(c.criteria);
        const std::string log = dir_.file("search" + std::to_string(n) + ".log");
        const std::string tsv = dir_.file("search" + std::to_string(n++) + ".tsv");
        const int status = run_tool(
            tool_, {"search", "127.0.0.1", kServerName, c.criteria, "60", "0", tsv}, log);
        const std::string output = read_file(log);
        ASSERT_EQ(status, c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
        EXPECT_NE(output.find("search capabilities: "), std::string::npos) << output;

        std::vector<std::vector<std::string>> rows;
        for (const std::string& line : split(read_file(tsv), '\n'))
            rows.push_back(split(line + "\t", '\t'));
        std::vector<std::string> objects;
        for (const auto& r : rows) {
            ASSERT_GE(r.size(), 12u) << read_file(tsv);
            objects.push_back((r[2].rfind("object.container", 0) == 0 ? "container:" : "") + r[3]);
        }
        EXPECT_EQ(objects, c.objects) << output;

        // minidlna's own answer to the same search: the same objects, ids and all (read in
        // document order; records come out containers first).
        std::vector<std::string> expected_ids, ids;
        std::vector<std::string> answer = reference(c.criteria);
        std::stable_partition(answer.begin(), answer.end(),
            [](const std::string& line) { return line.rfind("container\t", 0) == 0; });
        for (const std::string& line : answer)
            if (line.rfind("error ", 0) == 0)
                EXPECT_NE(output.find("result " + line.substr(6)), std::string::npos) << output;
            else
                expected_ids.push_back(split(line, '\t').at(1));
        for (const auto& r : rows)
            ids.push_back(r[0]);
        EXPECT_EQ(ids, expected_ids) << output;

        // Each song found carries its tags, and its resource URL serves the very file.
        for (const auto& r : rows) {
            const auto song = by_title.find(r[3]);
            const bool clip = r[3] == "bars";
            if (song == by_title.end() && !clip)
                continue;
            const std::string file
                = dir_.file(std::string("media/") + (clip ? kClip : song->second->file));
            if (!clip) {
                EXPECT_EQ(r[5], song->second->artist);
                EXPECT_EQ(r[6], song->second->album);
                EXPECT_EQ(r[7], song->second->genre);
                EXPECT_EQ(r[2], "object.item.audioItem.musicTrack");
            } else {
                EXPECT_EQ(r[8], "video/mp4");
            }
            EXPECT_EQ(r[9], std::to_string(read_file(file).size()));
            const std::string fetched = dir_.file("fetched.bin");
            ASSERT_EQ(zjx::testing::command_output(
                          curl_ + " -s -f -m 10 -o " + quoted(fetched) + " " + quoted(r[11])),
                "");
            EXPECT_EQ(read_file(fetched), read_file(file)) << r[11];
        }
    }
}

// ---- share ----------------------------------------------------------------------------------

class DemoToolShare : public DemoTool {
protected:
    void SetUp() override
    {
        ZJX_REQUIRE_TOOL(curl, "curl", "curl");
        ZJX_REQUIRE_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
        ZJX_REQUIRE_TOOL(base64, "base64", "coreutils");
        ZJX_REQUIRE_INSTALLED(tool, "sim/dlna_browse_demo");
        tool_ = tool;
        curl_ = curl;
        base64_ = base64;
        ffmpeg_ = ffmpeg;
        DemoTool::SetUp();
    }

    // Starts `share` and waits for the URL it prints; the URL, or "" with a failure.
    std::string share(const std::vector<std::string>& args, const std::string& log)
    {
        std::vector<std::string> all{"share", "127.0.0.1"};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = start_tool(tool_, all, log);
        std::string url;
        const bool serving = zjx::testing::wait_until(
            [&] {
                const std::string out = read_file(log);
                const size_t at = out.find("\nurl ");
                if (at == std::string::npos || out.find("serving until") == std::string::npos)
                    return false;
                url = out.substr(at + 5, out.find('\n', at + 5) - at - 5);
                return true;
            },
            30s, 5ms);
        if (!serving)
            ADD_FAILURE() << "no URL printed in 30 s:\n" << read_file(log);
        return serving ? url : "";
    }

    // curl's GET of `url`: the head in `head`, the body returned.
    std::string get(const std::string& url, const std::string& options, std::string* head)
    {
        const std::string body = dir_.file("body.bin");
        const std::string heads = dir_.file("head.txt");
        std::remove(body.c_str());
        (void)zjx::testing::tool_output(curl_ + " -s -m 10 -D " + quoted(heads) + " -o "
            + quoted(body) + " -H 'getcontentFeatures.dlna.org: 1' " + options + " " + quoted(url));
        *head = read_file(heads);
        return read_file(body);
    }

    void TearDown() override
    {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    std::string tool_, curl_, base64_, ffmpeg_;
    pid_t pid_ = -1;
};

// One header's value (name without regard to case), or "(none)".
std::string header(const std::string& head, const std::string& name)
{
    std::string lower_name = name;
    std::transform(lower_name.begin(), lower_name.end(), lower_name.begin(), ::tolower);
    for (std::string line : split(head, '\n')) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        std::string key = line.substr(0, colon);
        std::transform(key.begin(), key.end(), key.begin(), ::tolower);
        if (key == lower_name)
            return line.substr(colon + 1 + (line.size() > colon + 1 && line[colon + 1] == ' '));
    }
    return "(none)";
}

struct ShareCase {
    const char* file;
    const char* profile;       // "" for none
    const char* mime_argument; // nullptr: the tool's default from the extension
    const char* mime;
    const char* mode; // transfer mode: pictures interactive, the rest streamed
    const char* flags;
    const char* other_mode;
};

TEST_F(DemoToolShare, ServesEachFileWholeAndInRangesWithItsKindUntilStopped)
{
    std::string notes;
    for (int i = 0; i < 120; ++i)
        notes += "line " + std::to_string(i) + " of the notes shared from the phone\n";
    dir_.write("phone/notes.txt", notes);
    dir_.write("phone/other.txt", std::string(2000, 'o'));
    ASSERT_EQ(zjx::testing::command_output(ffmpeg_
                  + " -v error -f lavfi -i sine=frequency=440:duration=2 -c:a libmp3lame "
                  + quoted(dir_.file("phone/song.mp3"))),
        "");
    ASSERT_EQ(zjx::testing::command_output(ffmpeg_
                  + " -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 "
                  + quoted(dir_.file("phone/picture.jpg"))),
        "");
    const std::vector<ShareCase> cases = {
        {"song.mp3", "MP3", nullptr, "audio/mpeg", "Streaming", "01100000", "Interactive"},
        {"picture.jpg", "", nullptr, "image/jpeg", "Interactive", "00900000", "Streaming"},
        {"notes.txt", "", "text/plain", "text/plain", "Streaming", "01100000", "Interactive"},
    };
    for (const ShareCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir_.file(std::string("phone/") + c.file);
        const std::string bytes = read_file(path);
        ASSERT_GT(bytes.size(), 1100u);
        std::vector<std::string> args{path, "60", c.profile};
        if (c.mime_argument != nullptr)
            args.push_back(c.mime_argument);
        const std::string log = dir_.file(std::string(c.file) + ".log");
        const std::string url = share(args, log);
        ASSERT_FALSE(url.empty());

        // The URL names the file by its record: kind, path without extension, profile, length
        // and MIME type, tab-separated, in standard Base64, then the file's extension.
        const std::string prefix = "http://127.0.0.1:";
        ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
        const size_t content = url.find("/content/");
        const size_t dot = url.rfind('.');
        ASSERT_NE(content, std::string::npos) << url;
        EXPECT_EQ(
            url.substr(dot + 1), std::string(c.file).substr(std::string(c.file).rfind('.') + 1));
        const std::string record = zjx::testing::tool_output("printf %s "
            + quoted(url.substr(content + 9, dot - content - 9)) + " | " + base64_ + " -d");
        const std::string real = zjx::testing::canonical_path(path);
        EXPECT_EQ(record,
            "content\t" + real.substr(0, real.rfind('.')) + "\t"
                + (c.profile[0] != '\0' ? c.profile : "null") + "\t" + std::to_string(bytes.size())
                + "\t" + c.mime);

        std::string head;
        EXPECT_EQ(get(url, "", &head), bytes);
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
        EXPECT_EQ(header(head, "Content-Length"), std::to_string(bytes.size())) << head;
        EXPECT_EQ(header(head, "Content-Type"), c.mime) << head;
        EXPECT_EQ(header(head, "transferMode.dlna.org"), c.mode) << head;
        EXPECT_EQ(header(head, "Accept-Ranges"), "bytes") << head;
        EXPECT_EQ(header(head, "contentFeatures.dlna.org"),
            (c.profile[0] != '\0' ? std::string("DLNA.ORG_PN=") + c.profile + ";" : "")
                + "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=" + c.flags + std::string(24, '0'))
            << head;

        // A single byte range, as a renderer seeking asks for it.
        EXPECT_EQ(get(url, "-r 100-1099", &head), bytes.substr(100, 1000));
        EXPECT_EQ(head.rfind("HTTP/1.1 206", 0), 0u) << head;
        EXPECT_EQ(header(head, "Content-Range"), "bytes 100-1099/" + std::to_string(bytes.size()))
            << head;
        EXPECT_EQ(header(head, "Content-Length"), "1000") << head;
        // The other transfer mode is refused, and the file is not sent.
        EXPECT_NE(get(url, "-H 'transferMode.dlna.org: " + std::string(c.other_mode) + "'", &head),
            bytes);
        EXPECT_EQ(head.rfind("HTTP/1.1 406", 0), 0u) << head;
        // A file beside it, never shared, is not served through a URL of the same form.
        const std::string other_record = "content\t" + zjx::testing::canonical_path(dir_.path())
            + "/phone/other\tnull\t2000\ttext/plain";
        const std::string other_url = url.substr(0, content) + "/content/"
            + zjx::testing::tool_output(
                "printf %s " + quoted(other_record) + " | " + base64_ + " -w0")
            + ".txt";
        EXPECT_EQ(get(other_url, "", &head), "");
        EXPECT_EQ(head.rfind("HTTP/1.1 404", 0), 0u) << head;

        // Asked to stop, it stops the controller and ends with 0; the URL serves no more.
        ASSERT_EQ(kill(pid_, SIGTERM), 0);
        EXPECT_EQ(wait_exit(pid_, 20s), 0) << read_file(log);
        pid_ = -1;
        EXPECT_NE(read_file(log).find("stopped by SIGTERM"), std::string::npos) << read_file(log);
        EXPECT_NE(
            zjx::testing::command_output(curl_ + " -s -f -m 5 -o /dev/null " + quoted(url)), "");
    }
}

TEST_F(DemoToolShare, EndsByItselfOnceItsSecondsHavePassed)
{
    const std::string path = dir_.write("phone/notes.txt", std::string(2000, 'n'));
    const std::string log = dir_.file("share.log");
    const std::string url = share({path, "2", "", "text/plain"}, log);
    ASSERT_FALSE(url.empty());
    EXPECT_EQ(wait_exit(pid_, 20s), 0) << read_file(log);
    pid_ = -1;
    EXPECT_NE(read_file(log).find("stopped: 2 s passed"), std::string::npos) << read_file(log);
}

// Every argument the usage names has its unit and default beside it, and bad arguments are
// refused with status 2 and a reason, before anything starts.
TEST_F(DemoToolShare, NamesEachArgumentAndRefusesBadOnes)
{
    const std::string help = dir_.file("help.log");
    ASSERT_EQ(run_tool(tool_, {"--help"}, help, 10s), 0);
    const std::string usage = read_file(help);
    for (const char* name : {"ADDRESS", "SERVER_NAME", "FILES", "SECONDS", "TREE.tsv", "CRITERIA",
             "CONTAINER", "RESULTS.tsv", "FILE", "PROFILE", "MIME_TYPE"}) {
        const std::string start = std::string("\n  ") + name + " ";
        const size_t at = usage.find(start);
        ASSERT_NE(at, std::string::npos) << name << "\n" << usage;
        const std::string line = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find("default"), std::string::npos) << line;
        EXPECT_NE(line.find("("), std::string::npos) << line;
    }
    const std::string song = dir_.write("phone/song.mp3", std::string(100, 's'));
    const std::string odd = dir_.write("phone/data.xyz", std::string(100, 'x'));
    const std::string bare = dir_.write("phone/README", std::string(100, 'r'));
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Bad> cases = {
        {{"share", "127.0.0.1", dir_.file("phone/missing.mp3"), "5"}, "no file that can be shared"},
        {{"share", "127.0.0.1", dir_.file("phone"), "5"}, "no file that can be shared"},
        {{"share", "127.0.0.1", odd, "5"}, "give MIME_TYPE"},
        {{"share", "127.0.0.1", bare, "5", "", "text/plain"}, "needs an extension"},
        {{"share", "127.0.0.1", song, "0"}, "usage:"},
        {{"share", "127.0.0.1", song, "5s"}, "usage:"},
        {{"share", "localhost", song, "5"}, "usage:"},
        {{"search", "127.0.0.1", kServerName, "*"}, "usage:"},
        {{"search", "127.0.0.1", kServerName, "", "5"}, "usage:"},
        {{"127.0.0.1", kServerName, "1"}, "usage:"},
    };
    int n = 0;
    for (const Bad& c : cases) {
        const std::string log = dir_.file("bad" + std::to_string(n++) + ".log");
        EXPECT_EQ(run_tool(tool_, c.args, log, 20s), 2) << c.args[2] << "\n" << read_file(log);
        EXPECT_NE(read_file(log).find(c.says), std::string::npos) << read_file(log);
        EXPECT_EQ(read_file(log).find("controller started"), std::string::npos);
    }
}

} // namespace
