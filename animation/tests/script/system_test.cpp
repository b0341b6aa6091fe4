// System and the capabilities object through scripts: the members put in place on first use
// from the host's capability bits, screen entry and FSCommand2 soft-key count (asked once),
// what is absent when the host reports nothing, the language text and the code-page switch.
#include "script_fixture.h"

namespace {

// trace(System.capabilities.NAME)
std::string capability(const std::string& name)
{
    return "push \"System\"\ngetvariable\npush \"capabilities\"\ngetmember\npush \"" + name
        + "\"\ngetmember\ntrace\n";
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += (out.empty() ? "" : "|") + l;
    return out;
}

TEST_F(ScriptTest, CapabilitiesFromTheDevice)
{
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
    EXPECT_EQ(host.capabilityQueries, 1);
    hn_player_close(player);

    // Bits 0-3 clear: no audio, MP3, network or socket; an orientation of 45 degrees is none.
    host.capabilityBits = 0x10;
    host.screenOrientation = 45;
    // The record is filled again for the new host answers.
    player->capabilities.flags[0] = player->capabilities.flags[1] = 0;
    EXPECT_EQ(joined(run(capability("hasAudio") + capability("hasMP3") + capability("hasNetwork")
                  + capability("hasXMLSocket") + capability("screenOrientation"))),
        "false|false|false|false|undefined");
}

TEST_F(ScriptTest, CapabilitiesOfAHostThatReportsNothing)
{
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
    EXPECT_EQ(joined(lines), "true|en-GB");
    EXPECT_STREQ(player->language, "en-GB");
    EXPECT_EQ(player->useCodepage, 1);
    run("push \"System\"\ngetvariable\npush \"useCodepage\", 0\nsetmember\n");
    EXPECT_EQ(player->useCodepage, 0);
}

} // namespace
