// Stack adapter. Construction feeds the embedded configuration to the stack line by line;
// the configuration edits walk the local H.245 configuration in the stack's value tree by
// field names and paths, as the stack presents it.
#include "KBTVTELS_rval.h"

#include <cstring>
#include <string>

#include "KBTVTELS_dbg.h"
#include "M4OSA_Memory.h"

// Each trace goes out under the one RVAL module tag, so callers give just a level and a message.
#define RVAL_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_RVAL, (level), __VA_ARGS__)

namespace {

// Indexed by the codec argument of KBTVTELS_rval_removeAVCodecSupport, in step with kCodecKinds:
// the two tables must keep the same order and length. The name serves twice, as the last part of a
// capability path and as the name of a channel entry.
const char* const kCodecNames[]
    = {"genericVideoCapability", "h263VideoCapability", "genericAudioCapability", "g7231"};
const char* const kCodecKinds[] = {"Video", "Video", "Audio", "Audio"};

// The local H.245 configuration and the value tree, or an error.
M4OSA_ERR local_h245(KBTVTELS_rval_Context* c, HPVT* tree, RvPvtNodeId* h245)
{
    *tree = Rv3G324mGetValTree(c->hStack);
    if (!*tree) {
        RVAL_TRACE(1, "RVAL: ERROR - PVT handle retrieval failed \n");
        return KBTVTELS_RVAL_ERR_STACK;
    }
    *h245 = cmGetH245ConfigurationHandle(c->hStack);
    // Node ids are signed and a negative one means failure, so 0 must not be treated as an error
    // here or in the tree walks below.
    if (*h245 < 0) {
        RVAL_TRACE(1, "RVAL: Failed to retrieve the local h245 config info \n");
        return KBTVTELS_RVAL_ERR_STACK;
    }
    return M4NO_ERROR;
}

// Adding a node or finding a child takes a numeric field id, which is looked up by name in the
// stack's own H.245 syntax instead of being fixed in this code.
RvPstFieldId field(HAPP app, const char* name)
{
    return pstGetFieldId(cmEmGetH245Syntax(app), name);
}

// Deletes every capabilityTable entry that holds one of the paths (tried in order per entry)
// and returns the entry number of the last one deleted (0 when none).
RvInt32 delete_entries(HPVT t, RvPvtNodeId tcs, const std::string (&paths)[3])
{
    RvPvtNodeId table = pvtGetNodeIdByPath(t, tcs, "capabilityTable");
    RvInt32 number = 0;
    RvPvtNodeId entry = pvtChild(t, table);
    while (entry >= 0) {
        // The sibling is fetched before the entry can be deleted, because a deleted node can no
        // longer lead to the next one.
        RvPvtNodeId next = pvtBrother(t, entry);
        for (const std::string& p : paths) {
            if (pvtGetNodeIdByPath(t, entry, p.c_str()) < 0)
                continue;
            RvInt32 n = 0;
            // The entry number has to be read before the delete. The callers need it afterwards to
            // find the references to this entry in the capability descriptors.
            if (pvtGetByPath(t, entry, "capabilityTableEntryNumber", nullptr, &n, nullptr) >= 0)
                number = n;
            pvtDelete(t, entry);
            // The entry is gone, so the remaining paths must not be tried on it.
            break;
        }
        entry = next;
    }
    return number;
}

} // namespace

int KBTVTELS_rval_openConfigInterface(void* context)
{
    if (!context)
        return -1;
    // Rewinding at open lets the same context feed the configuration again from its first
    // character.
    static_cast<KBTVTELS_rval_Context*>(context)->readPosition = 0;
    return 0;
}

int KBTVTELS_rval_closeConfigInterface(void* context)
{
    if (!context)
        return -1;
    static_cast<KBTVTELS_rval_Context*>(context)->readPosition = 0;
    return 0;
}

int KBTVTELS_rval_readConfigLine(void* context, char* buffer, int size)
{
    auto* c = static_cast<KBTVTELS_rval_Context*>(context);
    // -1 tells the stack that the text has ended. An empty line is different: it gives an empty
    // string and returns 0.
    if (!c || !buffer || size <= 0 || c->readPosition >= KBTVTELS_rval_configSize)
        return -1;
    int copied = 0;
    // A reference into the context, so each call carries on where the last one stopped. With the
    // text "ab\r\ncd" and a roomy buffer, the first call gives "ab" and leaves the position at 4,
    // the second gives "cd" and leaves it at 6, and the third returns -1.
    M4OSA_UInt32& pos = c->readPosition;
    // One byte is held back for the terminator. A line longer than size - 1 characters is not cut
    // off: its rest comes with the next call.
    while (copied < size - 1 && pos < KBTVTELS_rval_configSize) {
        // A line ends only at a CR LF pair, which is consumed but not copied. A lone CR or LF is
        // passed on as ordinary text, and the bound on pos + 1 keeps the look-ahead inside the
        // text.
        if (KBTVTELS_rval_configText[pos] == '\r' && pos + 1 < KBTVTELS_rval_configSize
            && KBTVTELS_rval_configText[pos + 1] == '\n') {
            pos += 2;
            break;
        }
        buffer[copied++] = KBTVTELS_rval_configText[pos++];
    }
    buffer[copied] = 0;
    return 0;
}

M4OSA_ERR KBTVTELS_rval_init(KBTVTELS_rval_Context** context)
{
    if (!context)
        return M4ERR_PARAMETER;
    auto* c = static_cast<KBTVTELS_rval_Context*>(
        M4OSA_malloc(sizeof(KBTVTELS_rval_Context), 0x1005, "RVAL Context"));
    if (!c) {
        RVAL_TRACE(1, "RVAL : Context Memory Allocation failed\n");
        *context = nullptr;
        return M4ERR_ALLOC;
    }
    // Later checks rely on the zeroes: a null hStack shows that construction delivered no stack,
    // and null event tables show KBTVTELS_rval_muxInit that KBTVTELS_rval_ccInit has not run.
    std::memset(c, 0, sizeof *c);
    msFile(""); // the stack's message log writes no file
    bool ok = Rv3G324mInit() == RV_OK;
    if (!ok) {
        RVAL_TRACE(1, "RVAL : Rv3G324mInit() failed\n");
    } else {
        // The context itself is the callbacks' argument, so it has to be allocated and cleared
        // before the source is created.
        HCFGSRC source = ciCreateVirtualFileSource(c, KBTVTELS_rval_openConfigInterface,
            KBTVTELS_rval_readConfigLine, KBTVTELS_rval_closeConfigInterface);
        if (Rv3G324mConstruct(source, &c->hStack) != RV_OK || !c->hStack) {
            RVAL_TRACE(1, "RVAL : Rv3G324mConstruct failed \n");
            // Balances the successful Rv3G324mInit. When that call itself failed, this branch is
            // not reached and nothing is ended.
            Rv3G324mEnd();
            ok = false;
        }
    }
    if (!ok) {
        M4OSA_free(c);
        *context = nullptr;
        // Failures of the stack are reported with the same code as a failed allocation; only the
        // trace tells them apart.
        return M4ERR_ALLOC;
    }
    *context = c;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_ccInit(KBTVTELS_rval_Context* c, M4OSA_Context ccContext,
    Rv3G324mCallEvHandlers* callEvents, cmChanEvent* channelEvents, cmControlEvent* controlEvents)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The tables are kept by pointer and nothing is registered with the stack yet. That happens in
    // KBTVTELS_rval_muxInit, so they must stay valid until then.
    c->ccContext = ccContext;
    c->callEvents = callEvents;
    c->channelEvents = channelEvents;
    c->controlEvents = controlEvents;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_muxInit(KBTVTELS_rval_Context* c, M4OSA_Context muxContext,
    const Rv3G324mCallEvHandlers* muxCallEvents, const cmChanEvent*, const cmControlEvent*)
{
    // Refuses to run before KBTVTELS_rval_ccInit has supplied its three tables. The multiplexer's
    // channel and control tables are ignored.
    if (!c || !c->callEvents || !c->channelEvents || !c->controlEvents || !muxCallEvents)
        return M4ERR_PARAMETER;
    c->muxContext = muxContext;
    // The multiplexer's data events join call control's call table (sixth, seventh and
    // eleventh slots).
    c->callEvents->reserved5 = muxCallEvents->reserved5;
    c->callEvents->Rv3G324mEvCallLogicalChannelReleaseSendBuffer
        = muxCallEvents->Rv3G324mEvCallLogicalChannelReleaseSendBuffer;
    c->callEvents->Rv3G324mEvMediaCallLogicalChannelReceivedDataExt
        = muxCallEvents->Rv3G324mEvMediaCallLogicalChannelReceivedDataExt;
    // The handlers are registered only after the merge, so the table given to the stack already
    // holds the multiplexer's entries. The merge writes into call control's own table, not into a
    // copy.
    if (Rv3G324mCallSetEvHandlers(c->hStack, c->callEvents, 19) != RV_OK
        || cmSetChannelEventHandler(c->hStack, c->channelEvents, 18) != RV_OK
        || cmSetControlEventHandler(c->hStack, c->controlEvents, 17) != RV_OK) {
        RVAL_TRACE(1, "RVAL : event handler registration failed\n");
        return KBTVTELS_RVAL_ERR_STACK;
    }
    // Starts with an empty channel list. A list set earlier through
    // KBTVTELS_rval_updateLogicalChnlInfo is forgotten and must be supplied again.
    c->channelHead = nullptr;
    c->channelTail = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_cleanup(KBTVTELS_rval_Context** context)
{
    if (!context || !*context) {
        RVAL_TRACE(1, "RVAL:Reset has null Rval Context passed\n");
        return KBTVTELS_RVAL_ERR_NULL_CONTEXT;
    }
    KBTVTELS_rval_Context* c = *context;
    // The calling thread is attached to the stack before the teardown and detached after it. If
    // attaching or destructing fails, the context is not freed and the caller's pointer stays as
    // it was.
    if (Rv3G324mAttachThread(c->hStack, "APPLICATION") != RV_OK) {
        RVAL_TRACE(1, "RVAL: Rv3G324mAttachThread failed in rval_cleanup \n");
        return KBTVTELS_RVAL_ERR_STACK;
    }
    if (Rv3G324mDestruct(c->hStack) != RV_OK) {
        RVAL_TRACE(1, "RVAL : Rv3G324mDestruct Failed\n");
        Rv3G324mDetachThread(c->hStack);
        return KBTVTELS_RVAL_ERR_STACK;
    }
    Rv3G324mDetachThread(c->hStack);
    if (Rv3G324mEnd() != RV_OK) {
        RVAL_TRACE(1, "RVAL : Rv3G324mEnd failed\n");
        return KBTVTELS_RVAL_ERR_STACK;
    }
    M4OSA_free(c);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_updateLogicalChnlInfo(
    KBTVTELS_rval_Context* c, KBTVTELS_CcChannelContext* head, KBTVTELS_CcChannelContext* tail)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The records are not copied: KBTVTELS_rval_getChannelHandle follows their next links
    // directly. Whoever changes or frees the list must call this again with the new ends.
    c->channelHead = head;
    c->channelTail = tail;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_getChannelHandle(KBTVTELS_rval_Context* c, M4OSA_UInt32 media,
    M4OSA_UInt32 origin, HCHAN* channel, M4OSA_UInt32* extra)
{
    if (!c || !channel)
        return M4ERR_PARAMETER;
    *channel = nullptr;
    if (extra)
        *extra = 0;
    // The first fitting record in list order wins. Finding none still returns M4NO_ERROR, so the
    // caller must test the channel for null.
    for (KBTVTELS_CcChannelContext* r = c->channelHead; r; r = r->next) {
        if (r->media != static_cast<M4OSA_Int32>(media) || r->state != cmChannelStateConnected)
            continue;
        if (r->origin == origin) {
            *channel = r->hsChan;
            return M4NO_ERROR;
        }
        // The other direction of a bidirectional channel, unless its reverse carries no data.
        RvInt32 nullReverse = 0;
        // If the query fails, the reverse direction is taken as usable; only an answer of exactly
        // 1 rules the channel out. A bidirectional record can therefore be returned for an origin
        // other than its own.
        if (r->bidirectional
            && (cmChannelGetParam(r->hsChan, 1009, &nullReverse, nullptr) != RV_OK
                || nullReverse != 1)) {
            *channel = r->hsChan;
            return M4NO_ERROR;
        }
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_removeAVCodecSupport(KBTVTELS_rval_Context* c, M4OSA_UInt32 codec)
{
    if (!c)
        return M4ERR_PARAMETER;
    // The bound matches the four entries of the codec tables; the argument is unsigned, so no
    // lower check is needed.
    if (codec > 3)
        return M4ERR_PARAMETER;
    HPVT t;
    RvPvtNodeId h245;
    M4OSA_ERR e = local_h245(c, &t, &h245);
    if (e != M4NO_ERROR)
        return e;
    RvPvtNodeId tcs = pvtGetNodeIdByPath(t, h245, "capabilities.terminalCapabilitySet");
    std::string name = kCodecNames[codec];
    std::string kind = kCodecKinds[codec];
    // For codec 1 the first path is
    // "capability.receiveAndTransmitVideoCapability.h263VideoCapability". The other two cover
    // entries that declare one direction only.
    const std::string paths[3] = {"capability.receiveAndTransmit" + kind + "Capability." + name,
        "capability.receive" + kind + "Capability." + name,
        "capability.transmit" + kind + "Capability." + name};
    RvInt32 number = delete_entries(t, tcs, paths);
    // The first element equal to that number in every alternative set of every descriptor.
    RvPvtNodeId descriptors = pvtGetNodeIdByPath(t, tcs, "capabilityDescriptors");
    for (RvPvtNodeId d = pvtChild(t, descriptors); d >= 0; d = pvtBrother(t, d)) {
        RvPvtNodeId sets = pvtGetNodeIdByPath(t, d, "simultaneousCapabilities");
        for (RvPvtNodeId set = pvtChild(t, sets); set >= 0; set = pvtBrother(t, set)) {
            // Only the matching element goes, so the other codecs offered in the same alternative
            // set stay available.
            for (RvPvtNodeId el = pvtChild(t, set); el >= 0; el = pvtBrother(t, el)) {
                // Starts at -1 so that an element whose value could not be read does not pass for
                // an entry number.
                RvInt32 v = -1;
                pvtGet(t, el, nullptr, nullptr, &v, nullptr);
                if (v == number) {
                    pvtDelete(t, el);
                    // Leaves the loop at once, since the deleted element cannot be asked for its
                    // sibling.
                    break;
                }
            }
        }
    }
    // The first channel data type of that name.
    RvPvtNodeId channels = pvtGetNodeIdByPath(t, h245, "channels");
    for (RvPvtNodeId ch = pvtChild(t, channels); ch >= 0; ch = pvtBrother(t, ch)) {
        RvPvtNodeId n = pvtGetChildByFieldId(t, ch, field(c->hStack, "name"), nullptr, nullptr);
        char text[64] = {};
        // One byte less than the buffer is offered, leaving the zeroed last byte as a terminator.
        // A negative length means no name was read, and the channel is passed over.
        RvInt32 len = pvtGetString(t, n, sizeof text - 1, text);
        if (len >= 0 && name == std::string(text, static_cast<size_t>(len))) {
            pvtDelete(t, ch);
            break;
        }
    }
    pvtPrintStd(t, h245, 0);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_removeUIISupport(KBTVTELS_rval_Context* c)
{
    if (!c)
        return M4ERR_PARAMETER;
    HPVT t;
    RvPvtNodeId h245;
    M4OSA_ERR e = local_h245(c, &t, &h245);
    if (e != M4NO_ERROR)
        return e;
    RvPvtNodeId tcs = pvtGetNodeIdByPath(t, h245, "capabilities.terminalCapabilitySet");
    const std::string paths[3] = {"capability.receiveAndTransmitUserInputCapability",
        "capability.receiveUserInputCapability", "capability.transmitUserInputCapability"};
    // Works on the same table as the codec removal, but these capabilities have no codec name
    // below them, so the paths stop at the direction.
    RvInt32 number = delete_entries(t, tcs, paths);
    // The whole alternative set that holds the number.
    RvPvtNodeId descriptors = pvtGetNodeIdByPath(t, tcs, "capabilityDescriptors");
    for (RvPvtNodeId d = pvtChild(t, descriptors); d >= 0; d = pvtBrother(t, d)) {
        RvPvtNodeId sets = pvtGetNodeIdByPath(t, d, "simultaneousCapabilities");
        RvPvtNodeId set = pvtChild(t, sets);
        while (set >= 0) {
            // Fetched first because the set itself may be deleted below, unlike in the codec
            // removal, where the set survives and can still be asked for its sibling.
            RvPvtNodeId next = pvtBrother(t, set);
            for (RvPvtNodeId el = pvtChild(t, set); el >= 0; el = pvtBrother(t, el)) {
                RvInt32 v = -1;
                pvtGet(t, el, nullptr, nullptr, &v, nullptr);
                if (v == number) {
                    // Everything else listed in this set goes with it. The inner loop must then
                    // stop, as its elements belonged to the deleted set.
                    pvtDelete(t, set);
                    break;
                }
            }
            set = next;
        }
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_ForceTerminalType(KBTVTELS_rval_Context* c, M4OSA_UInt32 value)
{
    if (!c)
        return M4ERR_PARAMETER;
    HPVT t;
    RvPvtNodeId h245;
    M4OSA_ERR e = local_h245(c, &t, &h245);
    if (e != M4NO_ERROR)
        return e;
    // H.245 master-slave determination compares terminal types first and the larger one becomes
    // master, so this value has to be in place before the negotiation to affect it.
    RvPvtNodeId node = pvtGetNodeIdByPath(t, h245, "masterSlave.terminalType");
    if (node < 0) {
        RVAL_TRACE(1, "RVAL: Failed to get the node ID of \"masterSlave.terminalType\" \n");
        return KBTVTELS_RVAL_ERR_STACK;
    }
    if (pvtSet(t, node, -1, static_cast<RvInt32>(value), nullptr) != RV_OK) {
        RVAL_TRACE(1, "RVAL: Failed to Set the terminal type value \n");
        return KBTVTELS_RVAL_ERR_STACK;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_setVideoResolution(KBTVTELS_rval_Context* c, M4OSA_UInt32 resolution)
{
    if (!c)
        return M4ERR_PARAMETER;
    // Other values are accepted and change nothing; success here does not mean that the
    // configuration was edited.
    if (resolution != 0 && resolution != 2)
        return M4NO_ERROR;
    HPVT t;
    RvPvtNodeId h245;
    M4OSA_ERR e = local_h245(c, &t, &h245);
    if (e != M4NO_ERROR)
        return e;
    // The channel is picked by position, not by name, so this depends on the order of the channels
    // in the configuration. If another data type stands there, the lookup fails and an error is
    // returned.
    RvPvtNodeId h263
        = pvtGetNodeIdByPath(t, h245, "channels.3.dataType.videoData.h263VideoCapability");
    if (h263 < 0)
        return KBTVTELS_RVAL_ERR_STACK;
    // Exactly one of the two sizes is meant to remain: 0 keeps QCIF and drops SQCIF, 2 does the
    // reverse.
    const char* drop = resolution == 0 ? "sqcifMPI" : "qcifMPI";
    const char* keep = resolution == 0 ? "qcifMPI" : "sqcifMPI";
    RvPvtNodeId gone = pvtGetNodeIdByPath(t, h263, drop);
    if (gone >= 0)
        pvtDelete(t, gone);
    // A size that is already present keeps its configured interval. Only a missing one is added,
    // with the value 2: in H.245 units of 1/29.97 s that is about 15 pictures per second.
    if (pvtGetNodeIdByPath(t, h263, keep) < 0) {
        RvPvtNodeId added = pvtAdd(t, h263, field(c->hStack, keep), 2, nullptr, nullptr);
        if (added < 0)
            return KBTVTELS_RVAL_ERR_STACK;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_configureTimers(
    KBTVTELS_rval_Context* c, M4OSA_UInt32 timer, M4OSA_UInt32 value)
{
    // The timer argument is the index into this table, so its order is part of the interface: 2
    // sets "masterSlave.timeout", for example. A new path also needs the range check below raised.
    static const char* const paths[] = {"capabilities.timeout", "channelsTimeout",
        "masterSlave.timeout", "multiplexEntrySendTimeout", "roundTripTimeout",
        "requestCloseTimeout", "requestModeTimeout"};
    if (!c)
        return M4ERR_PARAMETER;
    if (timer > 6) {
        RVAL_TRACE(1, "RVAL: Unsupported Timer Type specified\n");
        return KBTVTELS_RVAL_ERR_STACK;
    }
    HPVT t;
    RvPvtNodeId h245;
    M4OSA_ERR e = local_h245(c, &t, &h245);
    if (e != M4NO_ERROR)
        return e;
    // The value is stored as given, with no conversion of units.
    if (pvtSetByPath(t, h245, paths[timer], static_cast<RvInt32>(value), nullptr) < 0) {
        RVAL_TRACE(1, "RVAL: Failed to change h245.%s value\n", paths[timer]);
        return KBTVTELS_RVAL_ERR_STACK;
    }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_guiGetRVStackHandle(KBTVTELS_rval_Context* c, HAPP* handle)
{
    if (!c || !handle)
        return M4ERR_PARAMETER;
    *handle = c->hStack;
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_rval_guiSetRVStackHandle(KBTVTELS_rval_Context* c, HAPP handle)
{
    if (!c)
        return M4ERR_PARAMETER;
    // Only the pointer is exchanged; the previous stack is not destructed. Later edits,
    // registrations and KBTVTELS_rval_cleanup all act on the new handle.
    c->hStack = handle;
    return M4NO_ERROR;
}
