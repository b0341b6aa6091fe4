// The stack adapter: the configuration text it serves (line pieces, end of text), the stack it
// builds from it (every table value in place, and a call that connects with it), the edits of
// the local capabilities and timers, channel lookup for the multiplexer, event registration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "KBTVTELS_rval.h"

namespace {

// Owns one adapter context for the length of a test and reads back the configuration tree of the
// stack it built. Tests edit the stack through the adapter calls and then compare what these
// readers find, so they check the tree itself and not just return codes. The constructor uses
// EXPECT, which lets a test run on after a failed init. The readers go straight through c->hStack
// and need an init that succeeded. Calls made on the stack have to be destructed in the test body,
// because the destructor takes the stack down.
struct Rval {
    KBTVTELS_rval_Context* c = nullptr;
    Rval() { EXPECT_EQ(KBTVTELS_rval_init(&c), M4NO_ERROR); }
    // A null c means there is nothing to release. A test can therefore take the context over by
    // copying c and setting r.c to null, and it is not cleaned up twice.
    ~Rval()
    {
        if (c) {
            EXPECT_EQ(KBTVTELS_rval_cleanup(&c), M4NO_ERROR);
        }
    }
    HPVT tree() const { return Rv3G324mGetValTree(c->hStack); }
    RvPvtNodeId h245() const { return cmGetH245ConfigurationHandle(c->hStack); }
    RvInt32 value(RvPvtNodeId root, const char* path) const
    {
        // The status of the lookup is dropped. The preset -12345 is a number no expectation here
        // uses, so a path that leaves v unwritten shows up as a failed comparison instead of an
        // uninitialised read.
        RvInt32 v = -12345;
        pvtGetByPath(tree(), root, path, nullptr, &v, nullptr);
        return v;
    }
    // Collects the numbers in tree order, so comparing with a list checks the order of the table
    // as well as its content. A negative node id ends the walk, and an empty table gives an empty
    // list.
    std::vector<RvInt32> entry_numbers() const
    {
        std::vector<RvInt32> out;
        RvPvtNodeId table = pvtGetNodeIdByPath(
            tree(), h245(), "capabilities.terminalCapabilitySet.capabilityTable");
        for (RvPvtNodeId e = pvtChild(tree(), table); e >= 0; e = pvtBrother(tree(), e))
            out.push_back(value(e, "capabilityTableEntryNumber"));
        return out;
    }
    // Reads the alternatives of the first capability descriptor. In H.245 the members of one inner
    // list exclude each other, while one from each list can be in use together: {{1, 263}, {475,
    // 7231}, {5}} offers one of 1 or 263, with one of 475 or 7231, with 5.
    std::vector<std::vector<RvInt32>> alternative_sets() const
    {
        std::vector<std::vector<RvInt32>> out;
        RvPvtNodeId sets = pvtGetNodeIdByPath(tree(), h245(),
            "capabilities.terminalCapabilitySet.capabilityDescriptors.1.simultaneousCapabilities");
        for (RvPvtNodeId s = pvtChild(tree(), sets); s >= 0; s = pvtBrother(tree(), s)) {
            // The inner list is added before its members are read, so a set left empty in the tree
            // appears as {} and is not overlooked.
            out.emplace_back();
            for (RvPvtNodeId e = pvtChild(tree(), s); e >= 0; e = pvtBrother(tree(), e)) {
                RvInt32 v;
                pvtGet(tree(), e, nullptr, nullptr, &v, nullptr);
                out.back().push_back(v);
            }
        }
        return out;
    }
    std::vector<std::string> channel_names() const
    {
        std::vector<std::string> out;
        RvPvtNodeId list = pvtGetNodeIdByPath(tree(), h245(), "channels");
        for (RvPvtNodeId e = pvtChild(tree(), list); e >= 0; e = pvtBrother(tree(), e)) {
            char buf[64];
            RvInt32 n
                = pvtGetString(tree(), pvtGetNodeIdByPath(tree(), e, "name"), sizeof buf, buf);
            // The returned length bounds the copy. A negative result becomes an empty name, so a
            // channel whose name cannot be read still takes its place in the list and fails the
            // comparison.
            out.emplace_back(buf, static_cast<size_t>(n < 0 ? 0 : n));
        }
        return out;
    }
};

TEST(RvalConfigReader, ServesLinesInPiecesOfTheBufferSizeAndEndsWithMinusOne)
{
    // The reader works on a zeroed context with no stack behind it; what the test sees change is
    // the read position.
    KBTVTELS_rval_Context c{};
    ASSERT_EQ(KBTVTELS_rval_openConfigInterface(&c), 0);
    const std::string text(KBTVTELS_rval_configText, KBTVTELS_rval_configSize);
    ASSERT_EQ(text.size(), 12617u);
    size_t first_end = text.find("\r\n");
    // Precondition for the pieces below: if the first line fitted into 63 characters, the second
    // read would already return the next line.
    ASSERT_GT(first_end, 63u) << "the first line is longer than a 64-byte buffer";
    char buf[64];
    // A 64-byte buffer takes 63 characters and the terminator, so the first piece is characters 0
    // to 62 of the text.
    ASSERT_EQ(KBTVTELS_rval_readConfigLine(&c, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), text.substr(0, 63));
    // The next read goes on at character 63 and stops before the CR LF, which is left out of the
    // piece. This also needs the rest of the line to fit into one more buffer.
    ASSERT_EQ(KBTVTELS_rval_readConfigLine(&c, buf, sizeof buf), 0);
    EXPECT_EQ(std::string(buf), text.substr(63, first_end - 63));
    ASSERT_EQ(KBTVTELS_rval_readConfigLine(&c, buf, sizeof buf), 0);
    // The search starts 2 characters after the first line's end, to step over its CR LF.
    size_t second_end = text.find("\r\n", first_end + 2);
    EXPECT_EQ(std::string(buf),
        text.substr(first_end + 2, std::min<size_t>(63, second_end - first_end - 2)));

    // The whole text read back with a large buffer: the lines joined by CR LF are the text.
    ASSERT_EQ(KBTVTELS_rval_closeConfigInterface(&c), 0);
    // Closing rewinds the position to 0, and the loop below depends on it: it starts at the first
    // line again without another open.
    EXPECT_EQ(c.readPosition, 0u);
    std::string joined;
    char big[1024];
    int lines = 0;
    // Adding CR LF after each read restores the text only if each line came in a single piece. A
    // line too long for the 1024-byte buffer would get an extra CR LF in its middle, and both the
    // text and the count of 342 would be wrong.
    while (KBTVTELS_rval_readConfigLine(&c, big, sizeof big) == 0) {
        joined += big;
        joined += "\r\n";
        ++lines;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(lines, 342);
    // The end has to be a lasting state: further reads keep answering -1 and do not wrap round to
    // the first line.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(KBTVTELS_rval_readConfigLine(&c, big, sizeof big), -1);
}

TEST(RvalConstruction, TheStackHoldsEveryConfiguredSetting)
{
    Rval r;
    ASSERT_NE(r.c, nullptr);
    HAPP handle = nullptr;
    EXPECT_EQ(KBTVTELS_rval_guiGetRVStackHandle(r.c, &handle), M4NO_ERROR);
    EXPECT_EQ(handle, r.c->hStack);
    // The parent of the h245 node is the root under which both the 3g324mSystem and the h245 paths
    // of the table resolve.
    RvPvtNodeId root = pvtParent(r.tree(), r.h245());
    struct {
        const char* path;
        RvInt32 value;
    } system[] = {{"3g324mSystem.maxCalls", 1}, {"3g324mSystem.maxTransmittingChannels", 3},
        {"3g324mSystem.maxReceivingChannels", 3}, {"3g324mSystem.allocations.totalPvtNodes", 1250},
        {"3g324mSystem.allocations.controlBufferSize", 100},
        {"3g324mSystem.allocations.controlNumOfBuffers", 20},
        {"3g324mSystem.allocations.logicalChannelBufferSize", 2056},
        {"3g324mSystem.allocations.logicalChannelNumOfBuffers", 118},
        {"3g324mSystem.allocations.maxAsn1BufferSize", 512},
        {"3g324mSystem.allocations.acpNumOfBuffers", 118}, {"3g324mSystem.watchdog", 1},
        {"3g324mSystem.watchdog.interval", 10},
        {"3g324mSystem.h223Params.sendQueueSizePerChannel", 100},
        {"3g324mSystem.h223Params.srpTimer", 2000}, {"3g324mSystem.h223Params.nsrpTimer", 300},
        {"3g324mSystem.h223Params.al3RetransmissionTimer", 1000},
        {"3g324mSystem.h223Params.numOfAlSduSaved", 30},
        {"3g324mSystem.h223Params.n400Counter", 30}, {"3g324mSystem.h223Params.n402Counter", 5},
        {"h245.channelsTimeout", 25}, {"h245.roundTripTimeout", 13},
        {"h245.requestCloseTimeout", 13}, {"h245.requestModeTimeout", 13},
        {"h245.mediaLoopTimeout", 13}, {"h245.multiplexEntrySendTimeout", 25},
        {"h245.masterSlave.terminalType", 128}, {"h245.masterSlave.timeout", 25},
        {"h245.capabilities.timeout", 25}};
    for (auto& s : system)
        EXPECT_EQ(r.value(root, s.path), s.value) << s.path;
    RvPvtNodeId h223 = pvtGetNodeIdByPath(r.tree(), r.h245(),
        "capabilities.terminalCapabilitySet.multiplexCapability.h223Capability");
    struct {
        const char* path;
        RvInt32 value;
    } mux[] = {{"transportWithI-frames", 0}, {"videoWithAL1", 0}, {"videoWithAL2", 1},
        {"videoWithAL3", 1}, {"audioWithAL1", 0}, {"audioWithAL2", 1}, {"audioWithAL3", 0},
        {"dataWithAL1", 0}, {"dataWithAL2", 0}, {"dataWithAL3", 0}, {"maximumAl2SDUSize", 512},
        {"maximumAl3SDUSize", 512}, {"maximumDelayJitter", 10}, {"maxMUXPDUSizeCapability", 1},
        {"nsrpSupport", 1}, {"mobileOperationTransmitCapability.modeChangeCapability", 1},
        {"mobileOperationTransmitCapability.h223AnnexA", 1},
        {"mobileOperationTransmitCapability.h223AnnexADoubleFlag", 1},
        {"mobileOperationTransmitCapability.h223AnnexB", 1},
        {"mobileOperationTransmitCapability.h223AnnexBwithHeader", 1}};
    for (auto& m : mux)
        EXPECT_EQ(r.value(h223, m.path), m.value) << m.path;
    // The basic choice carries no value in H.245, so the test asks whether the node exists: ids of
    // 0 and above are nodes, negative ones mean not found.
    EXPECT_GE(pvtGetNodeIdByPath(r.tree(), h223, "h223MultiplexTableCapability.basic"), 0);
    EXPECT_EQ(r.entry_numbers(), (std::vector<RvInt32>{1, 263, 475, 7231, 5}));
    EXPECT_EQ(
        r.alternative_sets(), (std::vector<std::vector<RvInt32>>{{1, 263}, {475, 7231}, {5}}));
    EXPECT_EQ(r.channel_names(),
        (std::vector<std::string>{
            "genericAudioCapability", "genericVideoCapability", "h263VideoCapability", "g7231"}));
    // Numbers in a path count from 1: channels.3 is the third name in the list above,
    // h263VideoCapability.
    RvPvtNodeId h263 = pvtGetNodeIdByPath(
        r.tree(), r.h245(), "channels.3.dataType.videoData.h263VideoCapability");
    EXPECT_EQ(r.value(h263, "qcifMPI"), 2);
    // The channel is configured with one picture size, QCIF. The resolution test relies on this
    // starting point.
    EXPECT_LT(pvtGetNodeIdByPath(r.tree(), h263, "sqcifMPI"), 0);
    RvPvtNodeId mpeg4 = pvtGetNodeIdByPath(
        r.tree(), r.h245(), "channels.2.dataType.videoData.genericVideoCapability.nonCollapsing");
    EXPECT_EQ(pvtNumChilds(r.tree(), mpeg4), 3);
    // The third parameter is present but its value has no child yet, so code that fills it has to
    // add the node, not overwrite one.
    EXPECT_EQ(pvtNumChilds(r.tree(), pvtGetNodeIdByPath(r.tree(), mpeg4, "3.parameterValue")), 0)
        << "filled at run time";
    // The tree keeps the object identifier in its encoded form. It is read as n raw bytes and
    // decoded to text before it is compared.
    RvPvtNodeId amr = pvtGetNodeIdByPath(r.tree(), r.h245(),
        "capabilities.terminalCapabilitySet.capabilityTable.3.capability."
        "receiveAndTransmitAudioCapability.genericAudioCapability.capabilityIdentifier.standard");
    char oid[64];
    int n = pvtGetString(r.tree(), amr, sizeof oid, oid);
    char text[100];
    ASSERT_GT(utlDecodeOID(n, oid, sizeof text, text), 0);
    EXPECT_STREQ(text, "itu-t recommendation h 245 1 1 1");
    // Pins the position of the recommendation number in the decoded text: "itu-t recommendation h
    // " is 23 characters long, so 245 starts at index 23.
    EXPECT_EQ(std::string(text).substr(23, 3), "245");
}

TEST(RvalEdits, CodecRemovalTakesTheEntryItsAlternativeAndItsChannel)
{
    Rval r;
    // Codec 1 is the entry numbered 263. It has to go from three places: the table, the set {1,
    // 263}, which keeps its other member, and the channel list. A set that still named 263 would
    // point at an entry that no longer exists.
    EXPECT_EQ(KBTVTELS_rval_removeAVCodecSupport(r.c, 1), M4NO_ERROR);
    EXPECT_EQ(r.entry_numbers(), (std::vector<RvInt32>{1, 475, 7231, 5}));
    EXPECT_EQ(r.alternative_sets(), (std::vector<std::vector<RvInt32>>{{1}, {475, 7231}, {5}}));
    EXPECT_EQ(r.channel_names(),
        (std::vector<std::string>{"genericAudioCapability", "genericVideoCapability", "g7231"}));
    // Works on the tree the first removal left, so the edits have to add up. Codec 3 takes entry
    // 7231 and the g7231 channel, and {475, 7231} shrinks to {475} without disappearing.
    EXPECT_EQ(KBTVTELS_rval_removeAVCodecSupport(r.c, 3), M4NO_ERROR);
    EXPECT_EQ(r.entry_numbers(), (std::vector<RvInt32>{1, 475, 5}));
    EXPECT_EQ(r.alternative_sets(), (std::vector<std::vector<RvInt32>>{{1}, {475}, {5}}));
    EXPECT_EQ(r.channel_names(),
        (std::vector<std::string>{"genericAudioCapability", "genericVideoCapability"}));
    // Codec 4 is refused with an error.
    EXPECT_EQ(KBTVTELS_rval_removeAVCodecSupport(r.c, 4), M4ERR_PARAMETER);
}

TEST(RvalEdits, UserInputRemovalTakesTheWholeAlternativeSet)
{
    Rval r;
    // Entry 5 is the sole member of its set, so the set goes with it and no empty one stays
    // behind. The four channels are not touched.
    EXPECT_EQ(KBTVTELS_rval_removeUIISupport(r.c), M4NO_ERROR);
    EXPECT_EQ(r.entry_numbers(), (std::vector<RvInt32>{1, 263, 475, 7231}));
    EXPECT_EQ(r.alternative_sets(), (std::vector<std::vector<RvInt32>>{{1, 263}, {475, 7231}}));
    EXPECT_EQ(r.channel_names().size(), 4u);
}

TEST(RvalEdits, PictureSizeTerminalTypeAndTimers)
{
    Rval r;
    RvPvtNodeId h263 = pvtGetNodeIdByPath(
        r.tree(), r.h245(), "channels.3.dataType.videoData.h263VideoCapability");
    // Value 2 selects SQCIF, while 0 and 1 both select QCIF. The channel holds one size at a time,
    // so setting one also removes the node of the other.
    EXPECT_EQ(KBTVTELS_rval_setVideoResolution(r.c, 2), M4NO_ERROR);
    EXPECT_EQ(r.value(h263, "sqcifMPI"), 2);
    EXPECT_LT(pvtGetNodeIdByPath(r.tree(), h263, "qcifMPI"), 0);
    EXPECT_EQ(KBTVTELS_rval_setVideoResolution(r.c, 0), M4NO_ERROR);
    EXPECT_EQ(r.value(h263, "qcifMPI"), 2);
    EXPECT_LT(pvtGetNodeIdByPath(r.tree(), h263, "sqcifMPI"), 0);
    // QCIF is already in place here, so this shows that setting the same size again leaves it
    // there.
    EXPECT_EQ(KBTVTELS_rval_setVideoResolution(r.c, 1), M4NO_ERROR);
    EXPECT_EQ(r.value(h263, "qcifMPI"), 2);
    RvPvtNodeId cap = pvtGetNodeIdByPath(r.tree(), r.h245(),
        "capabilities.terminalCapabilitySet.capabilityTable.2.capability."
        "receiveAndTransmitVideoCapability.h263VideoCapability");
    EXPECT_EQ(r.value(cap, "sqcifMPI"), 2) << "the capability keeps both sizes";
    EXPECT_EQ(r.value(cap, "qcifMPI"), 2);

    EXPECT_EQ(KBTVTELS_rval_ForceTerminalType(r.c, 200), M4NO_ERROR);
    EXPECT_EQ(r.value(r.h245(), "masterSlave.terminalType"), 200);

    // The position in this list is the timer number the adapter takes: number 2, for example, is
    // masterSlave.timeout.
    const char* timers[] = {"capabilities.timeout", "channelsTimeout", "masterSlave.timeout",
        "multiplexEntrySendTimeout", "roundTripTimeout", "requestCloseTimeout",
        "requestModeTimeout"};
    for (M4OSA_UInt32 t = 0; t < 7; ++t) {
        // A different value for each timer, 40 to 46, exposes a write that lands in the wrong
        // place: timer 2 must read 42, not a neighbour's 41 or 43.
        EXPECT_EQ(KBTVTELS_rval_configureTimers(r.c, t, 40 + t), M4NO_ERROR);
        EXPECT_EQ(r.value(r.h245(), timers[t]), static_cast<RvInt32>(40 + t)) << timers[t];
    }
    // 7 is the first number past the last timer.
    EXPECT_EQ(KBTVTELS_rval_configureTimers(r.c, 7, 5), 0x90050001u);
}

TEST(RvalChannels, LookupFollowsMediaOriginStateAndReverseDirection)
{
    Rval r;
    HCALL call;
    ASSERT_EQ(Rv3G324mCallConstruct(r.c->hStack, reinterpret_cast<HAPPCALL>(r.c), &call), 0);
    HCHAN audio_out, video_in;
    ASSERT_EQ(cmChannelNew(call, nullptr, &audio_out), 0);
    ASSERT_EQ(cmChannelNew(call, nullptr, &video_in), 0);
    KBTVTELS_CcChannelContext recs[3]{};
    recs[0].hsChan = audio_out;
    recs[0].origin = 1;
    recs[0].media = 0;
    recs[0].state = cmChannelStateConnected;
    recs[1].hsChan = video_in;
    recs[1].origin = 0;
    recs[1].media = 1;
    recs[1].bidirectional = 1;
    recs[1].state = cmChannelStateConnected;
    // Shares its handle with recs[0] but is incoming and still being offered. If the lookup
    // ignored the state, the case of media 0 and origin 0 would return audio_out instead of null.
    recs[2].hsChan = audio_out;
    recs[2].origin = 0;
    recs[2].media = 0;
    recs[2].state = cmChannelStateOffering; // not connected: never chosen
    recs[0].next = &recs[1];
    recs[1].prev = &recs[0];
    recs[1].next = &recs[2];
    recs[2].prev = &recs[1];
    ASSERT_EQ(KBTVTELS_rval_updateLogicalChnlInfo(r.c, &recs[0], &recs[2]), M4NO_ERROR);
    // The incoming video channel is bidirectional, so it also answers for origin 1, unless the
    // null reverse value is 1. Its own direction, origin 0, is found either way.
    struct {
        M4OSA_UInt32 media, origin;
        RvInt32 null_reverse;
        HCHAN want;
    } cases[] = {{0, 1, 0, audio_out}, {0, 0, 0, nullptr}, {1, 0, 0, video_in}, {1, 1, 0, video_in},
        {1, 1, 1, nullptr}, {1, 0, 1, video_in}};
    for (auto& k : cases) {
        cmChannelSetParam(video_in, 1009, k.null_reverse, nullptr);
        // Both outputs start with junk, so the lookup has to write them itself. Finding no channel
        // is not an error: the call succeeds and the handle becomes null.
        HCHAN got = reinterpret_cast<HCHAN>(1);
        M4OSA_UInt32 extra = 7;
        EXPECT_EQ(KBTVTELS_rval_getChannelHandle(r.c, k.media, k.origin, &got, &extra), M4NO_ERROR);
        EXPECT_EQ(got, k.want) << "media " << k.media << " origin " << k.origin << " null reverse "
                               << k.null_reverse;
        EXPECT_EQ(extra, 0u);
    }
    ASSERT_EQ(Rv3G324mCallDestruct(call), 0);
}

// Call control's and the multiplexer's tables meet in the stack: the call table carries the
// multiplexer's data events, and the stack raises events through what was registered.
struct Seen {
    // The handlers are plain function pointers with no object behind them, so what they see goes
    // into a static list. It outlives the test, which has to clear it before the part it wants to
    // observe.
    static inline std::vector<std::pair<int, int>> states;
    static int on_state(HAPPCALL, HCALL, int s, int m)
    {
        states.push_back({s, m});
        return 0;
    }
    static int on_release(HAPPCALL, HCALL, HAPPCHAN, HCHAN, RvUint8*, RvUint32) { return 0; }
    static int on_data(HAPPCALL, HCALL, HAPPCHAN, HCHAN, RvUint8*, RvUint32, RvInt32, RvBool)
    {
        return 0;
    }
};

TEST(RvalRegistration, MultiplexerEventsJoinTheCallTableAndReachTheStack)
{
    Rval r;
    Rv3G324mCallEvHandlers cc_call{}, mux_call{};
    cmChanEvent cc_chan{}, mux_chan{};
    cmControlEvent cc_ctl{}, mux_ctl{};
    cc_call.Rv3G324mEvCallStateChanged = Seen::on_state;
    mux_call.Rv3G324mEvCallLogicalChannelReleaseSendBuffer = Seen::on_release;
    mux_call.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt = Seen::on_data;
    // Left null on purpose: joining the tables must not replace call control's state handler with
    // the multiplexer's empty one, as the check on cc_call below confirms.
    mux_call.Rv3G324mEvCallStateChanged = nullptr;
    EXPECT_EQ(KBTVTELS_rval_muxInit(r.c, nullptr, &mux_call, &mux_chan, &mux_ctl), M4ERR_PARAMETER)
        << "call control first";
    ASSERT_EQ(KBTVTELS_rval_ccInit(r.c, &r, &cc_call, &cc_chan, &cc_ctl), M4NO_ERROR);
    // Has to follow ccInit, because the multiplexer's handlers are written into the very cc_call
    // table that was given there.
    ASSERT_EQ(KBTVTELS_rval_muxInit(r.c, &mux_call, &mux_call, &mux_chan, &mux_ctl), M4NO_ERROR);
    EXPECT_EQ(cc_call.Rv3G324mEvCallStateChanged, &Seen::on_state);
    EXPECT_EQ(cc_call.Rv3G324mEvCallLogicalChannelReleaseSendBuffer, &Seen::on_release);
    EXPECT_EQ(cc_call.Rv3G324mEvMediaCallLogicalChannelReceivedDataExt, &Seen::on_data);
    EXPECT_EQ(r.c->ccContext, &r);
    HCALL call;
    ASSERT_EQ(Rv3G324mCallConstruct(r.c->hStack, reinterpret_cast<HAPPCALL>(r.c), &call), 0);
    ASSERT_EQ(Rv3G324mCallOpen(call), 0);
    // Drops what constructing and opening the call may have raised, so the list holds the
    // disconnect alone.
    Seen::states.clear();
    ASSERT_EQ(Rv3G324mCallDisconnected(call), 0);
    // The list is compared without running the stack's event processing, so both changes must be
    // raised inside the disconnect call, Disconnected before Idle.
    EXPECT_EQ(Seen::states,
        (std::vector<std::pair<int, int>>{
            {Rv3G324mCallStateDisconnected, Rv3G324mCallStateModeDisconnectedLocal},
            {Rv3G324mCallStateIdle, Rv3G324mCallStateModeDisconnectedLocal}}));
    ASSERT_EQ(Rv3G324mCallDestruct(call), 0);
}

// Two engines' stacks, each built from the embedded configuration, reach Connected with each
// other: the configured capability set encodes and is accepted on the line.
TEST(RvalConstruction, TwoStacksFromTheEmbeddedConfigurationConnect)
{
    Rval a, b;
    // Static so that the lambda can use it without a capture; a lambda with a capture would not
    // convert to the handler's function pointer. It is cleared because it survives a repeated run
    // of the test.
    static std::vector<int> connected;
    connected.clear();
    Rv3G324mCallEvHandlers ev{};
    ev.Rv3G324mEvCallStateChanged = [](HAPPCALL h, HCALL, int s, int) {
        // The application handle is the number 1 or 2 given when the call was constructed, so the
        // list tells which side connected.
        if (s == Rv3G324mCallStateConnected)
            connected.push_back(static_cast<int>(reinterpret_cast<intptr_t>(h)));
        return 0;
    };
    HCALL calls[2];
    Rval* rs[2] = {&a, &b};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Rv3G324mCallSetEvHandlers(rs[i]->c->hStack, &ev, 19), 0);
        ASSERT_EQ(Rv3G324mCallConstruct(rs[i]->c->hStack,
                      reinterpret_cast<HAPPCALL>(static_cast<intptr_t>(i + 1)), &calls[i]),
            0);
        ASSERT_EQ(Rv3G324mCallSetMuxLevel(calls[i], Rv3G324mMuxLevel2, 160), 0);
        ASSERT_EQ(Rv3G324mCallOpen(calls[i]), 0);
    }
    // The limit of 400 rounds turns a negotiation that never finishes into a failed comparison
    // below instead of a hang.
    for (int tick = 0; tick < 400 && connected.size() < 2; ++tick) {
        uint8_t slice[2][160];
        // Both sides send before either receives, so a slice cannot already answer the one sent in
        // the same round, just as on a line with delay.
        for (int i = 0; i < 2; ++i) {
            RvUint32 n = 160;
            ASSERT_EQ(Rv3G324mCallSend(calls[i], slice[i], &n), 0);
            ASSERT_EQ(n, 160u);
        }
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(Rv3G324mCallReceive(calls[i], slice[1 - i], 160), 0);
            Rv3G324mProcessEvents(rs[i]->c->hStack);
        }
    }
    // Either side may connect first. Sorted, the list must be exactly {1, 2}, which also rules out
    // one side reporting Connected twice.
    std::sort(connected.begin(), connected.end());
    EXPECT_EQ(connected, (std::vector<int>{1, 2}));
    for (HCALL c : calls)
        Rv3G324mCallDestruct(c);
}

TEST(RvalConstruction, CleanupRefusesANullContext)
{
    EXPECT_EQ(KBTVTELS_rval_cleanup(nullptr), 0x90050002u);
    KBTVTELS_rval_Context* none = nullptr;
    EXPECT_EQ(KBTVTELS_rval_cleanup(&none), 0x90050002u);
    Rval r;
    // Takes the context away from r, whose destructor then finds null and leaves it alone. Cleanup
    // also has to null the caller's pointer.
    KBTVTELS_rval_Context* c = r.c;
    r.c = nullptr;
    EXPECT_EQ(KBTVTELS_rval_cleanup(&c), M4NO_ERROR);
    EXPECT_EQ(c, nullptr);
}

} // namespace
