// System and the capabilities object through scripts: the members put in place on first use
// from the host's capability bits, screen entry and FSCommand2 soft-key count (asked once),
// what is absent when the host reports nothing, the language text and the code-page switch;
// FSCommand2 commands reaching the host services and the runtime-extension commands.
#include <algorithm>
#include <cstring>

#include "HNEmbed.h"
#include "HNView.h"
#include "script_fixture.h"
#include "zjx/testing/scratch_dir.h"

namespace {

// trace(System.capabilities.NAME)
std::string capability(const std::string& name)
{
    // The text after the last trace leaves nothing on the stack, so snippets for several names can
    // be concatenated into one script and trace one line each, in order.
    return "push \"System\"\ngetvariable\npush \"capabilities\"\ngetmember\npush \"" + name
        + "\"\ngetmember\ntrace\n";
}

// Puts a run's traces into one string, so a single comparison covers their values, count and
// order: "a" and "b" give "a|b", and no lines give an empty string. The separator goes in only
// once out holds text.
std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : "|") + l;
    return out;
}

TEST_F(ScriptTest, CapabilitiesFromTheDevice)
{
    // The device entries are switched on in the test host before its table is handed to the player
    // on the next line.
    host.enableDevice();
    vzCore_setHAL(player, host.table());
    std::string script;
    for (const char* name : {"version", "hasMouse", "hasStylus", "hasStreamingAudio", "isDebugger",
             "hasStreamingVideo", "hasAudio", "hasMP3", "hasNetwork", "hasXMLSocket",
             "hasSharedObjects", "softKeyCount", "screenResolutionX", "screenResolutionY",
             "screenDPI", "screenOrientation", "language", "version"})
        script += capability(name);
    EXPECT_EQ(joined(run(script)),
        "6.2.6|true|true|true|false|false|true|true|true|true|true|2|240|320|160|rotated90|ko|"
        "6.2.6");
    // Eighteen reads, version among them twice, cost one query: the answers are kept in the
    // player's capabilities record after the first use.
    EXPECT_EQ(host.capabilityQueries, 1);
    hn_player_close(player);

    // Bits 0-3 clear: no audio, MP3, network or socket; an orientation of 45 degrees is none.
    host.capabilityBits = 0x10;
    host.screenOrientation = 45;
    // The record is filled again for the new host answers.
    player->capabilities.flags[0] = player->capabilities.flags[1] = 0;
    // The host's fields were changed without another vzCore_setHAL, so these values show that the
    // host is asked again once the record's flags are zero.
    EXPECT_EQ(joined(run(capability("hasAudio") + capability("hasMP3") + capability("hasNetwork")
                  + capability("hasXMLSocket") + capability("screenOrientation"))),
        "false|false|false|false|undefined");
}

TEST_F(ScriptTest, CapabilitiesOfAHostThatReportsNothing)
{
    // With no enableDevice, the screen members are undefined, but softKeyCount is still there as
    // -1 and hasMouse is still true, so neither of those two depends on the host answering.
    EXPECT_EQ(joined(run(capability("screenResolutionX") + capability("screenDPI")
                  + capability("screenOrientation") + capability("softKeyCount")
                  + capability("hasMouse"))),
        "undefined|undefined|undefined|-1|true");
}

TEST_F(ScriptTest, LanguageAndCodePage)
{
    const auto lines = run(R"(
        push "System"
        getvariable
        push "capabilities"
        getmember
        push "language", "en-GB"
        setmember
        push "System"
        getvariable
        push "useCodepage", 1
        setmember
        push "System"
        getvariable
        push "useCodepage"
        getmember
        trace
    )" + capability("language"));
    // useCodepage was set to the number 1 and reads back as a boolean. The language line comes
    // second because its snippet is appended after the raw string.
    EXPECT_EQ(joined(lines), "true|en-GB");
    // The script's assignments must reach the player's own settings, not just the script object,
    // so the fields are checked as well as what the script reads back.
    EXPECT_STREQ(player->language, "en-GB");
    EXPECT_EQ(player->useCodepage, 1);
    run("push \"System\"\ngetvariable\npush \"useCodepage\", 0\nsetmember\n");
    EXPECT_EQ(player->useCodepage, 0);
}

} // namespace

namespace {

// Writes a logged call as its service number and bracketed arguments: 3 with "a" and "b" gives
// "3:[a][b]", and 10 with none gives "10:". The brackets keep an empty argument visible, as in
// "26:[][Back]".
std::string joinedCall(const std::pair<int32_t, std::vector<std::string>>& call)
{
    std::string out = std::to_string(call.first) + ":";
    for (const std::string& a : call.second)
        out += "[" + a + "]";
    return out;
}

class CommandTest : public ScriptTest {
protected:
    void SetUp() override
    {
        // The base set-up runs first because the lines after it use the host and player that the
        // base fixture provides.
        ScriptTest::SetUp();
        host.enableDevice();
        vzCore_setHAL(player, host.table());
    }
};

TEST_F(CommandTest, FSCommand2ReachesTheHostServices)
{
    struct Case {
        std::string script; // the pushes before fscommand2: arguments last first, name, count
        // The first entry is the command's own answer. A second entry is the value of the variable
        // v afterwards, or "below" for a value that the command must leave on the stack.
        std::vector<std::string> traces;
        const char* hostCall; // what the host's service saw, or null for none
    };
    // The count is popped first and includes the command's name. In the Get case, 3 covers "Get",
    // "k" and "v": the host sees only the key k, and v names the variable that takes the answer.
    // Names match in any case, as the two battery rows and "SET" show.
    const std::vector<Case> cases = {
        {"push \"GetBatteryLevel\", 1", {"7"}, "10:"},
        {"push \"getbatterylevel\", 1", {"7"}, "10:"},
        {"push \"v\", \"k\", \"Get\", 3", {"1", "v=1"}, "0:[k]"},
        {"push \"val\", \"k\", \"SET\", 3", {"1"}, "1:[k][val]"},
        {"push \"b\", \"a\", \"SetVars\", 3", {"1"}, "3:[a][b]"},
        {"push \"x\", \"y\", \"Send\", 3", {"1"}, "4:[y][x]"},
        // An undefined label reaches the host as an empty one.
        {"push \"Back\", undefined, \"SetSoftKeys\", 3", {"1"}, "26:[][Back]"},
        {"push \"v\", \"GetDevice\", 2", {"0", "TestPhone"}, "6:"},
        {"push \"Quit\", 1", {"0"}, "5:"},
        // Answered without the host.
        {"push \"v\", \"a b&c\", \"Escape\", 3", {"1", "a+b%26c"}, nullptr},
        {"push \"v\", \"GetTimeZoneOffset\", 2", {"0", "540"}, nullptr},
        {"push \"GetDateYear\", 1", {"2026"}, nullptr},
        // The host's locale text of its current date.
        {"push \"v\", \"GetLocaleShortDate\", 2", {"0", "short 2026-12-15 21:33:05 wd2"}, nullptr},
        // An unknown command takes its arguments and answers undefined; a count of 0 takes
        // nothing and pushes nothing.
        {"push \"below\", \"x\", \"NoSuchCommand\", 2", {"undefined", "below"}, nullptr},
        {"push \"below\", 0", {"below"}, nullptr},
    };
    // Each pass starts with an empty call log and ends by closing the player's movie, so one
    // command's calls cannot be counted for the next.
    for (const Case& c : cases) {
        host.fsCalls.clear();
        // Set before the script runs, because the GetTimeZoneOffset row expects to read these 540
        // back.
        ASSERT_EQ(hn_player_set_timezone_offset(player, 540), 0);
        // v starts as "-", so a command that does not store into it is noticed. A second expected
        // trace adds a read of v, except for "below", which adds a bare trace that takes whatever
        // is left on the stack. For NoSuchCommand with a count of 2, the name and "x" are taken,
        // the first trace shows undefined and the second shows "below". With a count of 0 nothing
        // is pushed, so the first trace already shows "below".
        const auto lines
            = run("push \"v\", \"-\"\nsetvariable\n" + c.script + "\nfscommand2\ntrace\n"
                + (c.traces.size() > 1 && c.traces[1] != "below"
                        ? "push \"v\"\ngetvariable\ntrace\n"
                        : std::string(c.traces.size() > 1 ? "trace\n" : "")));
        EXPECT_EQ(lines, c.traces) << c.script;
        if (c.hostCall != nullptr) {
            // An assertion rather than an expectation, because the next line indexes the first
            // call and must not run on an empty log.
            ASSERT_EQ(host.fsCalls.size(), 1u) << c.script;
            EXPECT_EQ(joinedCall(host.fsCalls[0]), c.hostCall) << c.script;
        } else {
            // An empty log means that no logged FSCommand2 service was reached. The locale date
            // row still gets its text from the host, by a route that this log does not record.
            EXPECT_TRUE(host.fsCalls.empty()) << c.script;
        }
        hn_player_close(player);
    }
}

TEST_F(CommandTest, FSCommand2BacklightCallerAndNetworkNames)
{
    struct Case {
        std::string script;
        std::vector<std::string> traces;
        const char* hostCall;
    };
    // The duration is capped before it reaches the host: 120 arrives as 60, while 7 passes
    // unchanged, each with a second argument of 10. A negative or non-numeric duration answers 0
    // and a missing argument answers -1, all without a call to the host.
    const std::vector<Case> cases = {
        {"push \"120\", \"ExtendBacklightDuration\", 2", {"1"}, "15:[60][10]"},
        {"push \"7\", \"extendbacklightduration\", 2", {"1"}, "15:[7][10]"},
        {"push \"-5\", \"ExtendBacklightDuration\", 2", {"0"}, nullptr},
        {"push \"abc\", \"ExtendBacklightDuration\", 2", {"0"}, nullptr},
        {"push \"ExtendBacklightDuration\", 1", {"-1"}, nullptr},
        {"push \"v\", \"GetNetworkName\", 2", {"1", "TestPhone"}, "21:"},
        {"push \"v\", \"GetNetworkConnectionName\", 2", {"1", "TestPhone"}, "18:"},
        {"push \"GetNetworkName\", 1", {"-1"}, nullptr},
    };
    for (const Case& c : cases) {
        host.fsCalls.clear();
        const auto lines
            = run("push \"v\", \"-\"\nsetvariable\n" + c.script + "\nfscommand2\ntrace\n"
                + (c.traces.size() > 1 ? "push \"v\"\ngetvariable\ntrace\n" : ""));
        EXPECT_EQ(lines, c.traces) << c.script;
        if (c.hostCall != nullptr) {
            ASSERT_EQ(host.fsCalls.size(), 1u) << c.script;
            EXPECT_EQ(joinedCall(host.fsCalls[0]), c.hostCall) << c.script;
        } else {
            EXPECT_TRUE(host.fsCalls.empty()) << c.script;
        }
        hn_player_close(player);
    }
    // The caller's number and name, each stored unless the flags say it is unavailable.
    for (int32_t flags : {0, 1, 2}) {
        // Bit 0 marks the number as unavailable and bit 1 the name, and the command answers with
        // the flags themselves. With flags 1 the number's variable keeps its "-" and the name is
        // stored; with 2 it is the other way round.
        host.callerFlags = flags;
        // Arguments are taken from the top of the stack, so n, pushed just before the command's
        // name, is the first and receives the number; m receives the name.
        const auto lines = run("push \"n\", \"-\"\nsetvariable\npush \"m\", \"-\"\nsetvariable\n"
                               "push \"m\", \"n\", \"GetCallerInfo\", 3\nfscommand2\ntrace\n"
                               "push \"n\"\ngetvariable\ntrace\npush \"m\"\ngetvariable\ntrace\n");
        EXPECT_EQ(lines,
            (std::vector<std::string>{
                std::to_string(flags), flags & 1 ? "-" : "5551234", flags & 2 ? "-" : "Ann Lee"}))
            << flags;
        hn_player_close(player);
    }
    // The host still holds flags 2 from the last pass, so the -1 comes from the missing second
    // variable name and not from the host.
    EXPECT_EQ(run("push \"n\", \"GetCallerInfo\", 2\nfscommand2\ntrace\n"),
        (std::vector<std::string>{"-1"}));
}

TEST_F(CommandTest, FSCommand2RuntimeSettings)
{
    // Quality by name, any case; other words keep it.
    run("push \"medium\", \"SetQuality\", 2\nfscommand2\ntrace\n");
    EXPECT_EQ(player->quality, 1);
    // Both commands answer 0, so the answer does not tell whether the quality changed; the
    // player's field has to be checked.
    EXPECT_EQ(run("push \"best\", \"SetQuality\", 2\nfscommand2\ntrace\n"
                  "push \"LOW\", \"setquality\", 2\nfscommand2\ntrace\n"),
        (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(player->quality, 0);
    hn_player_close(player);
    // The focus rectangle's colour from three numbers.
    EXPECT_EQ(run("push \"10\", \"200\", \"300\", \"SetFocusRectColor\", 4\nfscommand2\ntrace\n"
                  "push \"1\", \"2\", \"SetFocusRectColor\", 3\nfscommand2\ntrace\n"),
        (std::vector<std::string>{"1", "0"}));
    // The number pushed last is the first component, and each keeps its low byte, so 300 becomes
    // 44. The second command, one number short, answers 0 and must leave all three components as
    // the first one set them.
    EXPECT_EQ(player->core->display.focusColour[0], 300 & 0xFF);
    EXPECT_EQ(player->core->display.focusColour[1], 200);
    EXPECT_EQ(player->core->display.focusColour[2], 10);
    hn_player_close(player);
    // Full screen: "true" and "1" on, anything else (TRUE too) off; the host's answer is not
    // the command's.
    host.fullScreen = false;
    EXPECT_EQ(
        run("push \"1\", \"FullScreen\", 2\nfscommand2\ntrace\n"), (std::vector<std::string>{"0"}));
    EXPECT_TRUE(host.fullScreen);
    run("push \"TRUE\", \"FullScreen\", 2\nfscommand2\ntrace\n");
    // The previous run switched full screen on, so this shows that "TRUE" really switches it off
    // and is not just ignored.
    EXPECT_FALSE(host.fullScreen);
    hn_player_close(player);
    // Free memory: what the heap has free, in kilobytes, below the total.
    const auto memory = run("push \"GetFreePlayerMemory\", 1\nfscommand2\ntrace\n"
                            "push \"GetTotalPlayerMemory\", 1\nfscommand2\ntrace\n");
    // The size is asserted first because the lines below index both entries. std::stoi also throws
    // on text that is not a number, such as "undefined".
    ASSERT_EQ(memory.size(), 2u);
    EXPECT_GT(std::stoi(memory[0]), 0);
    EXPECT_LT(std::stoi(memory[0]), std::stoi(memory[1]));
}

TEST_F(CommandTest, GetVarsFillsTheClipThePathNames)
{
    host.fsAnswerText = "a=1&b=two";
    // "k" is the host's key and "_root", the last argument, names the clip that receives the
    // pairs: the answer is split at & and then at =, so a and b become two variables there.
    EXPECT_EQ(run("push \"_root\", \"k\", \"GetVars\", 3\nfscommand2\ntrace\n"),
        std::vector<std::string>{"1"});
    EXPECT_EQ(variable("a"), "1");
    EXPECT_EQ(variable("b"), "two");
}

// Variables that come as URL-encoded text show in the text fields bound to them.
TEST_F(CommandTest, GetVarsShowInTheFieldsBoundToThem)
{
    // Covers the characters from space to z, which include every letter of "stale" and "fresh", so
    // the font can show either text.
    std::vector<uint16_t> codes;
    for (uint16_t c = ' '; c <= 'z'; ++c)
        codes.push_back(c);
    // Set before the movie is played, because the GetVars command sits in the movie's first frame.
    host.fsAnswerText = "a=fresh";
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(48, swfw::defineFont2(1, "Mono", codes, true, false, true, 0, 512)));
    m.add(swfw::tag(37, swfw::defineEditText(2, 1, "a", "stale")));
    m.add(swfw::tag(26, swfw::placeObject2At(2, 1, 0, 0, "field")));
    m.add(swfw::tag(12,
        swfw::doAction(swfw::actions("push \"_root\", \"k\", \"GetVars\", 3\nfscommand2\npop"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    play(m.file());
    EXPECT_EQ(variable("a"), "fresh");
    step();
    const HNDrawItem* items = nullptr;
    uint32_t count = 0;
    ASSERT_EQ(hn_player_get_draw_list(player, &items, &count), 0);
    // Stays in place if the draw list has no item for character 2, so a missing field reads
    // differently from one that still shows "stale".
    std::string shown = "<no field>";
    for (uint32_t i = 0; i < count; ++i)
        if (items[i].characterId == 2)
            shown = items[i].text;
    EXPECT_EQ(shown, "fresh");
}

TEST_F(ScriptTest, FSCommand2WithoutHostServicesAnswersMinusOne)
{
    // This fixture never calls enableDevice. A known command without its service answers -1,
    // unlike an unknown one, which answers undefined.
    EXPECT_EQ(run("push \"v\", \"k\", \"Get\", 3\nfscommand2\ntrace\npush \"GetBatteryLevel\", "
                  "1\nfscommand2\ntrace\n"),
        (std::vector<std::string>{"-1", "-1"}));
}

TEST_F(CommandTest, RuntimeExtensionCommands)
{
    // The commands below are called from C++ instead of from a script, so an empty script is
    // enough to have a movie loaded.
    run("");
    host.hnAnswer = "done";
    char* answer = nullptr;
    hncb_DoHNCommand(player, "vibrate", "300", &answer);
    ASSERT_NE(answer, nullptr);
    EXPECT_STREQ(answer, "done");
    // The caller owns the answer and gives it back through YLMemoryManager.
    YLMemoryManager::free(answer);
    // An empty answer leaves the caller's alone.
    host.hnAnswer.clear();
    // The pointer still holds the block just freed, so it must be cleared for the null check below
    // to mean anything.
    answer = nullptr;
    hncb_DoHNCommand(player, "light", "", &answer);
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(host.hnCommands,
        (std::vector<std::pair<std::string, std::string>>{{"vibrate", "300"}, {"light", ""}}));

    // RunYHFViewer reopens the path with the next step and never reaches the host.
    zjx::testing::ScratchDir dir("anim-reopen");
    swfw::Movie m;
    m.version = 7;
    m.add(swfw::tag(12, swfw::doAction(swfw::actions("push \"reopened\"\ntrace\n"))));
    m.add(swfw::showFrame()).add(swfw::endTag());
    const swfw::Bytes file = m.file();
    const std::string path = dir.write("next.swf", std::string(file.begin(), file.end()));
    hncb_DoHNCommand(player, "RunYHFViewer", path.c_str(), &answer);
    // The count is still that of "vibrate" and "light", so the reopen command was handled without
    // the host.
    EXPECT_EQ(host.hnCommands.size(), 2u);
    // Earlier output is dropped so that the traces compared at the end come from the reopened
    // movie alone.
    host.debugLines.clear();
    step();
    ASSERT_NE(main(), nullptr);
    // A null URL is replaced by an empty string, since building a std::string from a null pointer
    // is undefined.
    EXPECT_EQ(std::string(main()->movieURL() != nullptr ? main()->movieURL() : ""), path);
    step();
    EXPECT_EQ(traces(), std::vector<std::string>{"reopened"});
}

// A host with only the older table's command entries: an FSCommand goes to the 8-bit or the
// UTF-16 entry by the content's encoding and the entries there are; a runtime-extension
// command's entry leaves its answer, a block of the host's, in its out argument.
TEST_F(ScriptTest, OlderCommandEntriesFollowTheContentsEncoding)
{
    // Static because the entries are plain function pointers with no room for context, and member
    // functions of a local class cannot use the test's automatic variables.
    static std::string seen;
    static HNPlayer* self = nullptr;
    struct Entries {
        static std::string units(const char16_t* u)
        {
            std::string out;
            // Units below 0x80 stay as characters and the others are written as decimal numbers,
            // so 0xE9 appears as "U+233".
            for (; *u != 0; ++u)
                out += *u < 0x80 ? std::string(1, char(*u)) : "U+" + std::to_string(int(*u));
            return out;
        }
        static void fs8(HNPlayer*, const char* c, const char* a)
        {
            seen = std::string("8:") + c + "|" + a;
        }
        static void fs16(HNPlayer*, const char16_t* c, const char16_t* a)
        {
            seen = "16:" + units(c) + "|" + units(a);
        }
        static char* hostText(const char* text)
        {
            // One byte more than the text for its terminator. The block comes from the player's
            // allocator and the entry keeps no pointer to it.
            auto* out = static_cast<char*>(hncb_MemAlloc(self, uint32_t(std::strlen(text) + 1)));
            std::strcpy(out, text);
            return out;
        }
        static void hn8(HNPlayer*, const char* c, const char*, char** answer)
        {
            seen = std::string("8:") + c;
            *answer = hostText("narrow");
        }
        static void hn16(HNPlayer*, const char16_t* c, const char16_t*, char16_t** answer)
        {
            seen = "16:" + units(c);
            auto* out = static_cast<char16_t*>(hncb_MemAlloc(self, 4 * sizeof(char16_t)));
            // Three units are copied: w, the accented letter and the literal's terminating zero.
            std::copy_n(u"w\u00e9", 3, out);
            *answer = out;
        }
        // The host's code page is Latin-1.
        static int32_t latin1(void*, const char* text, int32_t length, char16_t* out, int32_t* n)
        {
            // A Latin-1 byte has the same value as its code point. The cast to uint8_t matters
            // where char is signed: 0xE9 would otherwise widen to 0xFFE9.
            for (int32_t i = 0; i < length; ++i)
                out[i] = static_cast<uint8_t>(text[i]);
            *n = length;
            return 0;
        }
        static int32_t toLatin1(void*, const char16_t* text, int32_t length, char* out, int32_t* n)
        {
            for (int32_t i = 0; i < length; ++i)
                out[i] = static_cast<char>(text[i] < 0x100 ? text[i] : '?');
            *n = length;
            return 0;
        }
    };
    struct Case {
        // Selects the encoding: text in version 5 content is in the host's code page, and in
        // version 7 it is UTF-8.
        uint8_t version;
        bool narrow, wide;
        const char* argument; // in the content's encoding
        const char* fs;       // what the FSCommand entry saw
        const char* hn;       // which command entry ran
        const char* answer;   // and the answer in the content's encoding
    };
    // With both entries present, version 7 goes to the UTF-16 one and version 5 to the 8-bit one;
    // with only one present, that one is used. The 8-bit entry gets UTF-8 in either case, so the
    // version 5 byte E9 arrives as C3 A9. Answers from the UTF-16 entry come back in the content's
    // encoding: C3 A9 for version 7, E9 for version 5.
    const Case cases[] = {
        {7, true, false, "caf\xC3\xA9", "8:go|caf\xC3\xA9", "8:go", "narrow"},
        {7, true, true, "caf\xC3\xA9", "16:go|cafU+233", "16:go", "w\xC3\xA9"},
        {5, true, true, "caf\xE9", "8:go|caf\xC3\xA9", "8:go", "narrow"},
        {5, false, true, "caf\xE9", "16:go|cafU+233", "16:go", "w\xE9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(
            std::to_string(c.version) + (c.narrow ? " 8-bit" : "") + (c.wide ? " UTF-16" : ""));
        run("", c.version);
        self = player;
        // The newer command entries are emptied, so that the older table's are the ones left to
        // answer.
        player->host.command = {};
        player->host.unicode.nativeToUTF16 = Entries::latin1;
        player->host.unicode.UTF16ToNative = Entries::toLatin1;
        auto& older = player->oldTable.entries;
        // The table's slots share one generic function type, hence the casts; a null slot stands
        // for an entry the host does not have.
        older[kHNCBDoFSCommand] = c.narrow ? reinterpret_cast<vzHALSpare>(Entries::fs8) : nullptr;
        older[kHNCBDoFSCommandW] = c.wide ? reinterpret_cast<vzHALSpare>(Entries::fs16) : nullptr;
        older[kHNCBDoHNCommand] = c.narrow ? reinterpret_cast<vzHALSpare>(Entries::hn8) : nullptr;
        older[kHNCBDoHNCommandW] = c.wide ? reinterpret_cast<vzHALSpare>(Entries::hn16) : nullptr;
        // Cleared before each command, so that one reaching no entry leaves an empty string and
        // cannot match text left by the one before.
        seen.clear();
        hncb_DoFSCommand(player, "go", c.argument);
        EXPECT_EQ(seen, c.fs);
        seen.clear();
        char* answer = nullptr;
        hncb_DoHNCommand(player, "go", c.argument, &answer);
        EXPECT_EQ(seen, c.hn);
        EXPECT_STREQ(answer, c.answer);
        if (answer != nullptr)
            YLMemoryManager::free(answer);
        hn_player_close(player);
    }
}

// A host with only the older FSCommand2 table: ExtendBacklightDuration, FullScreen and
// GetCallerInfo reach its entries 19, 20 and 23, each answering for the command.
TEST_F(ScriptTest, OlderTableEntriesOfBacklightFullScreenAndCaller)
{
    static std::vector<std::string> calls;
    struct Entries {
        static int32_t backlight(HNPlayer*, int32_t seconds, int32_t k)
        {
            calls.push_back("backlight " + std::to_string(seconds) + " " + std::to_string(k));
            // The three entries return different numbers, so each traced answer can be tied to the
            // entry that gave it.
            return 5;
        }
        static int32_t fullScreen(HNPlayer*, int32_t on)
        {
            calls.push_back("fullscreen " + std::to_string(on));
            return 6;
        }
        static int32_t caller(HNPlayer*, char**, char**)
        {
            calls.push_back("caller");
            return 3;
        }
    };
    vzHALSpare table[39] = {};
    table[19] = reinterpret_cast<vzHALSpare>(Entries::backlight);
    table[20] = reinterpret_cast<vzHALSpare>(Entries::fullScreen);
    table[23] = reinterpret_cast<vzHALSpare>(Entries::caller);
    run("");
    ASSERT_EQ(hn_player_set_fl_callbacks(player, table), 0);
    // The newer services go first when present, so they are cleared for the older table to be
    // reached. Full screen has its own service among the canvas entries, which is cleared
    // separately.
    for (vzHALSpare& e : player->host.fsCommand2.entries)
        e = nullptr;
    player->host.canvas.setFullScreen = nullptr;
    // The script runs through runNow on the player just altered by hand, after run with an empty
    // script has set the content up.
    EXPECT_EQ(runNow("push \"7\", \"ExtendBacklightDuration\", 2\nfscommand2\ntrace\n"
                     "push \"true\", \"FullScreen\", 2\nfscommand2\ntrace\n"
                     "push \"n\", \"m\", \"GetCallerInfo\", 3\nfscommand2\ntrace\n"),
        (std::vector<std::string>{"5", "6", "3"}));
    // "true" arrives as 1 and the backlight entry again gets 10 as its second number. The caller
    // entry's answer of 3 has both unavailable bits set, in keeping with its leaving both output
    // pointers unwritten.
    EXPECT_EQ(calls, (std::vector<std::string>{"backlight 7 10", "fullscreen 1", "caller"}));
}

// GetDevice and its kin: the older FSCommand2 entry answers with a block of the host's holding
// the text, which reaches the variable; an entry that gives no text, or a service that gives an
// empty one, answers -1 and leaves the variable.
TEST_F(ScriptTest, DeviceTextsFromTheOlderEntryOrAnEmptyService)
{
    static HNPlayer* self = nullptr;
    static const char* text = nullptr;
    struct Entries {
        static char* older(HNPlayer*)
        {
            if (text == nullptr)
                return nullptr;
            auto* out = static_cast<char*>(hncb_MemAlloc(self, uint32_t(std::strlen(text) + 1)));
            std::strcpy(out, text);
            return out;
        }
        static int32_t emptyService(void*, _vzString* answer)
        {
            answer->kind = kVZStringUTF8;
            answer->data = "";
            answer->length = 0;
            return 1;
        }
    };
    // v starts as "was", so a query that stores nothing can be told from one that stores an empty
    // text.
    const std::string query = "push \"v\", \"was\"\nsetvariable\npush \"v\", \"GetDevice\", 2\n"
                              "fscommand2\ntrace\npush \"v\"\ngetvariable\ntrace\n";
    vzHALSpare table[39] = {};
    table[16] = reinterpret_cast<vzHALSpare>(Entries::older);
    const struct {
        const char* olderText;
        bool emptyService;
        std::vector<std::string> traces;
    } cases[] = {
        {"OldPhone", false, {"0", "OldPhone"}}, {nullptr, false, {"-1", "was"}},
        {"OldPhone", true, {"-1", "was"}}, // the service comes first
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.olderText != nullptr ? c.olderText : "no text");
        run("");
        self = player;
        text = c.olderText;
        ASSERT_EQ(hn_player_set_fl_callbacks(player, table), 0);
        // Slot 6 of the newer services and slot 16 of the older table both serve GetDevice. A null
        // here lets the older entry answer; in the third case the service is present but gives an
        // empty text, and the command ends with -1 without falling back to "OldPhone".
        player->host.fsCommand2.entries[6]
            = c.emptyService ? reinterpret_cast<vzHALSpare>(Entries::emptyService) : nullptr;
        EXPECT_EQ(runNow(query), c.traces);
        hn_player_close(player);
    }
}

} // namespace
