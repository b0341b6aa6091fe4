// The stack's C interface over the terminal: handles are the terminal's own objects, the
// value tree is the instance's tree, syntax handles are types of the H.245 module.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "h245_syntax.h"
#include "stack_log.h"
#include "terminal.h"

using namespace h324m;

namespace {

// Describes where configuration lines come from, in one of two forms. A non-empty path means a
// file on disk; otherwise the callbacks supply the lines. Either creation function allocates one,
// and Rv3G324mConstruct takes it over and frees it, so one source serves for one construction.
struct ConfigSource {
    void* context = nullptr;
    // May be null, like close: construction calls either one only if it is set. The read callback
    // is the one that ciCreateVirtualFileSource insists on.
    ciVirtualOpenCallback open = nullptr;
    ciVirtualReadLineCallback read = nullptr;
    ciVirtualCloseCallback close = nullptr;
    std::string path;
};

// Counts Rv3G324mInit calls not yet matched by Rv3G324mEnd. Rv3G324mConstruct refuses to build a
// terminal while it is zero.
std::atomic<int> g_init_count{0};

// The handle helpers are bare casts with no check of kind or null. The public functions test for
// null before using the result, and a handle passed as the wrong type would be reinterpreted
// without notice.
Stack* S(HAPP h) { return reinterpret_cast<Stack*>(h); }
Call* C(HCALL h) { return reinterpret_cast<Call*>(h); }
Channel* CH(HCHAN h) { return reinterpret_cast<Channel*>(h); }
ValueTree* T(HPVT h) { return reinterpret_cast<ValueTree*>(h); }
const AsnType* P(HPST h) { return reinterpret_cast<const AsnType*>(h); }
// The handle type is not const, so the const has to be cast away here. The object still belongs to
// the shared H.245 module, and P() puts the const back on the way in.
HPST to_pst(const AsnType* t) { return reinterpret_cast<HPST>(const_cast<AsnType*>(t)); }

// Copies as much text as fits, ends it with a zero byte and returns the number of characters
// copied, without the terminator. With size 4, "signal" becomes "sig" and the result is 3, so
// truncation is not reported as an error.
int copy_out(const std::string& s, int size, char* buffer)
{
    if (!buffer || size <= 0)
        return RV_ERROR_NULLPTR;
    size_t n = std::min(s.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, s.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// One value and one optional string describe a node throughout the pvt functions. When string is
// given, value is its length in bytes, so the bytes may include zeros, and a negative length
// counts as empty. Without a string, value is the number itself.
void set_node(ValueTree& t, int node, RvInt32 value, const char* string)
{
    if (string)
        t.set_string(node, std::string_view(string, static_cast<size_t>(std::max(0, value))));
    else
        t.set_value(node, value);
}

// Flattens a terminalCapabilitySet node into the caller's array, then lays out the simultaneous
// sets as pointers into that same array. The descriptors are therefore usable only while records
// stays in place. Returns the number of records filled, which is 0 when records is null.
int fill_capabilities(const ValueTree& t, int tcs, cmCapStruct* records, int size,
    cmCapStruct** descriptors, int descriptors_size)
{
    int n = 0;
    int table = t.find(tcs, "capabilityTable");
    for (int e = t.first_child(table); e >= 0 && records && n < size; e = t.next_sibling(e)) {
        int num = t.child(e, field_id("capabilityTableEntryNumber"));
        int cap = t.first_child(t.child(e, field_id("capability")));
        // H.245 makes the capability itself optional in a table entry. An entry with a number but
        // no capability has nothing to describe, so it takes up no record.
        if (cap < 0)
            continue;
        std::string dir = field_name(t.at(cap).field);
        cmCapStruct& r = records[n];
        r.capabilityId = num >= 0 ? t.at(num).value : 0;
        // The order of the tests matters: "receiveAndTransmitVideoCapability" also starts with
        // "receive", so the longer prefix must be tried first. A name with none of the three
        // prefixes, such as "nonStandard", gets direction 0.
        r.direction = dir.rfind("receiveAndTransmit", 0) == 0 ? cmCapReceiveAndTransmit
            : dir.rfind("receive", 0) == 0                    ? cmCapReceive
            : dir.rfind("transmit", 0) == 0                   ? cmCapTransmit
                                                              : 0;
        // The media kind is read from the name of the chosen alternative: "receiveAudioCapability"
        // contains "Audio" and becomes cmCapAudio. Names with none of these words fall through to
        // cmCapNonStandard.
        r.type = dir.find("Video") != std::string::npos  ? cmCapVideo
            : dir.find("Audio") != std::string::npos     ? cmCapAudio
            : dir.find("Data") != std::string::npos      ? cmCapData
            : dir.find("UserInput") != std::string::npos ? cmCapUserInput
                                                         : cmCapNonStandard;
        // The handle and name refer to the specific capability one level down when there is one.
        // For receiveVideoCapability holding h263VideoCapability, both refer to the
        // h263VideoCapability node; a choice without children stands for itself.
        int inner = t.first_child(cap);
        r.capabilityHandle = inner >= 0 ? inner : cap;
        r.name = field_name_c(t.at(inner >= 0 ? inner : cap).field);
        ++n;
    }
    // A zeroed record marks the end of the list when there is room for it. If the array is exactly
    // full there is no end mark, and the caller must go by the returned count.
    if (records && n < size)
        records[n] = cmCapStruct{};
    if (descriptors && descriptors_size > 0) {
        int k = 0;
        // Drops pointers that no longer fit but lets the walk continue, so k stops at
        // descriptors_size and the array is not overrun.
        auto put = [&](cmCapStruct* p) {
            if (k < descriptors_size)
                descriptors[k++] = p;
        };
        // Only the descriptor at this path is laid out; other capability descriptors in the set
        // are not reported here. Their nodes can still be reached through the value tree.
        int sets = t.find(tcs, "capabilityDescriptors.1.simultaneousCapabilities");
        for (int set = t.first_child(sets); set >= 0; set = t.next_sibling(set)) {
            // Matches each number in a set to the first record with that id. Numbers without a
            // record, for instance because the records array was too small, are left out of the
            // set.
            for (int el = t.first_child(set); el >= 0; el = t.next_sibling(el))
                for (int i = 0; i < n; ++i)
                    if (records[i].capabilityId == t.at(el).value) {
                        put(&records[i]);
                        break;
                    }
            // A null closes each set and one more null closes the list. Sets {1,2} and {3} come
            // out as p1, p2, null, p3, null, null.
            put(nullptr);
        }
        put(nullptr);
        // Forces a terminator even when the array ran out. With four slots the example above is
        // cut to p1, p2, null, p3, and the last slot is then overwritten, leaving p1, p2, null,
        // null.
        descriptors[std::min(k, descriptors_size - 1)] = nullptr;
    }
    return n;
}

} // namespace

extern "C" {

// May be called several times, and each call needs its own Rv3G324mEnd. The H.245 syntax is
// fetched here too, before any terminal exists.
RvStatus Rv3G324mInit(void)
{
    g_init_count++;
    (void)h245_syntax();
    return RV_OK;
}

RvStatus Rv3G324mEnd(void)
{
    // An end without a matching init is refused, which keeps the count from going below zero.
    if (g_init_count.load() <= 0)
        return RV_ERROR_ILLEGAL_ACTION;
    g_init_count--;
    return RV_OK;
}

HCFGSRC ciCreateVirtualFileSource(void* context, ciVirtualOpenCallback open,
    ciVirtualReadLineCallback readLine, ciVirtualCloseCallback close)
{
    // Reading is the one operation construction cannot do without, so a source with no line reader
    // is not created.
    if (!readLine)
        return nullptr;
    auto* s = new ConfigSource;
    s->context = context;
    s->open = open;
    s->read = readLine;
    s->close = close;
    return reinterpret_cast<HCFGSRC>(s);
}

// Stores just the path. The file is opened in Rv3G324mConstruct, so a wrong path shows up there as
// RV_ERROR_BADPARAM and not here.
HCFGSRC ciCreateFileSource(const char* path)
{
    if (!path)
        return nullptr;
    auto* s = new ConfigSource;
    s->path = path;
    return reinterpret_cast<HCFGSRC>(s);
}

// Builds a terminal by feeding configuration lines to Stack::create through a callback that
// returns false at the end of input. On success the caller owns the handle and gives it back with
// Rv3G324mDestruct; on failure *hApp stays null.
RvStatus Rv3G324mConstruct(HCFGSRC source, HAPP* hApp)
{
    if (!hApp)
        return RV_ERROR_NULLPTR;
    *hApp = nullptr;
    // Ownership of the source passes to this function here, so every return from now on frees it.
    // The caller must not use the source handle again, even after an error.
    std::unique_ptr<ConfigSource> src(reinterpret_cast<ConfigSource*>(source));
    if (!src || g_init_count.load() <= 0)
        return RV_ERROR_ILLEGAL_ACTION;
    std::unique_ptr<Stack> stack;
    std::string error;
    if (!src->path.empty()) {
        std::ifstream in(src->path);
        if (!in)
            return RV_ERROR_BADPARAM;
        stack = Stack::create(
            [&](std::string& line) {
                if (!std::getline(in, line))
                    return false;
                // Files with CRLF line ends leave a carriage return after getline, which would
                // otherwise become part of the last value on the line.
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return true;
            },
            &error);
    } else {
        // The callbacks run in a fixed order: open once, read until the input ends, close once.
        // Close is also called when Stack::create has refused the configuration, because the
        // result is checked later.
        if (src->open)
            src->open(src->context);
        char buffer[4096];
        stack = Stack::create(
            [&](std::string& line) {
                line.clear();
                // A line longer than the buffer comes in pieces of size - 1 characters.
                for (;;) {
                    // Clearing the whole buffer first guarantees a terminator when the callback
                    // writes fewer bytes than the buffer holds, and keeps the previous piece from
                    // showing through.
                    std::memset(buffer, 0, sizeof buffer);
                    // A nonzero result means the end of input. Pieces already collected are still
                    // delivered as a last line, and the following call then finds nothing and
                    // returns false.
                    if (src->read(src->context, buffer, static_cast<int>(sizeof buffer)) != 0)
                        return !line.empty();
                    size_t n = strnlen(buffer, sizeof buffer);
                    line.append(buffer, n);
                    // Fewer than 4095 characters means the line is complete. Exactly 4095 means
                    // the buffer was filled, so the loop reads on and appends: a line of 5000
                    // characters arrives as 4095 and then 905. An empty line gives 0 and is passed
                    // on as an empty line.
                    if (n < sizeof buffer - 1)
                        return true;
                }
            },
            &error);
        if (src->close)
            src->close(src->context);
    }
    if (!stack) {
        // The parser's reason goes to the log alone, since the status code cannot carry it.
        log_line("CONFIG", 1, "configuration refused: %s", error.c_str());
        return RV_ERROR_BADPARAM;
    }
    *hApp = reinterpret_cast<HAPP>(stack.release());
    return RV_OK;
}

// Deleting the stack also deletes the calls it holds through unique_ptr, so the call handles and
// the value tree handle obtained from this terminal end with it.
RvStatus Rv3G324mDestruct(HAPP hApp)
{
    if (!hApp)
        return RV_ERROR_NULLPTR;
    delete S(hApp);
    return RV_OK;
}

// Checks its arguments and does nothing else; no state is kept for a thread, and detaching works
// the same way.
RvStatus Rv3G324mAttachThread(HAPP hApp, const char* threadName)
{
    return hApp && threadName ? RV_OK : RV_ERROR_NULLPTR;
}

RvStatus Rv3G324mDetachThread(HAPP hApp) { return hApp ? RV_OK : RV_ERROR_NULLPTR; }

RvStatus Rv3G324mProcessEvents(HAPP hApp)
{
    if (!hApp)
        return RV_ERROR_NULLPTR;
    // The entry object lives until the function returns, so it covers all the work done below,
    // including application events raised from it. Rv3G324mCallDestruct relies on the stack's
    // depth to tell whether it was called from inside such an event.
    Stack::Entry entry(*S(hApp));
    S(hApp)->process_events();
    return RV_OK;
}

// Copies an application's handler table into the stack's own. Size counts function pointers, not
// bytes. Slots beyond it become null, and extra ones are cut off: size 5 for a table of 19 copies
// five handlers and clears fourteen. A negative size clears the whole table.
static void copy_table(void* dst, size_t dst_slots, const void* src, int size)
{
    std::memset(dst, 0, dst_slots * sizeof(void*));
    size_t n = std::min(dst_slots, static_cast<size_t>(std::max(0, size)));
    std::memcpy(dst, src, n * sizeof(void*));
}

RvStatus Rv3G324mCallSetEvHandlers(HAPP hApp, const Rv3G324mCallEvHandlers* handlers, int size)
{
    if (!hApp || !handlers)
        return RV_ERROR_NULLPTR;
    // The table is copied as a plain row of pointers, so the structure must consist of exactly
    // that many. Adding a handler breaks this check until the number here and in the copy are both
    // raised.
    static_assert(sizeof(Rv3G324mCallEvHandlers) == 19 * sizeof(void*));
    copy_table(&S(hApp)->call_events, 19, handlers, size);
    return RV_OK;
}

RvStatus cmSetChannelEventHandler(HAPP hApp, const cmChanEvent* handlers, int size)
{
    // A null table is refused rather than taken as a wish to remove the handlers. To clear them,
    // pass a table with size 0.
    if (!hApp || !handlers)
        return RV_ERROR_NULLPTR;
    static_assert(sizeof(cmChanEvent) == 18 * sizeof(void*));
    copy_table(&S(hApp)->channel_events, 18, handlers, size);
    return RV_OK;
}

RvStatus cmSetControlEventHandler(HAPP hApp, const cmControlEvent* handlers, int size)
{
    if (!hApp || !handlers)
        return RV_ERROR_NULLPTR;
    static_assert(sizeof(cmControlEvent) == 17 * sizeof(void*));
    copy_table(&S(hApp)->control_events, 17, handlers, size);
    return RV_OK;
}

// ---- Calls ----

RvStatus Rv3G324mCallConstruct(HAPP hApp, HAPPCALL haCall, HCALL* hsCall)
{
    if (!hApp || !hsCall)
        return RV_ERROR_NULLPTR;
    // The limit comes from the configuration but is raised to at least one, so a setting of 0
    // still permits a single call. Once the limit is reached, a call must be destructed before
    // another can be made.
    Stack* s = S(hApp);
    if (static_cast<int>(s->calls.size())
        >= std::max(1, s->config_value("3g324mSystem.maxCalls", 1)))
        return RV_ERROR_OUTOFRESOURCES;
    // The stack owns the call and the handle is merely its address. Because the vector holds
    // pointers, the address stays the same when the vector grows or other calls are erased.
    s->calls.push_back(std::make_unique<Call>(*s, haCall));
    *hsCall = reinterpret_cast<HCALL>(s->calls.back().get());
    return RV_OK;
}

// Looks the call up by address in its own stack and removes it. Outside stack code the erase
// destroys it at once; inside, it is moved aside first, so the object outlives the event that is
// still using it.
RvStatus Rv3G324mCallDestruct(HCALL hsCall)
{
    if (!hsCall)
        return RV_ERROR_NULLPTR;
    Stack& s = C(hsCall)->stack;
    for (auto it = s.calls.begin(); it != s.calls.end(); ++it) {
        if (it->get() != C(hsCall))
            continue;
        if (s.depth > 0) {
            // Inside one of the call's own events: the stack still stands in its code.
            (*it)->destroyed = true;
            // After the move the vector slot is empty, so the erase below removes just the slot.
            // The call no longer counts towards maxCalls from then on.
            s.graveyard.push_back(std::move(*it));
        }
        s.calls.erase(it);
        return RV_OK;
    }
    return RV_ERROR_BADPARAM;
}

// Writes one numbered setting on the call. Most settings are simple fields, but the two
// multiplexer ones go through set_mux_level, whose status is returned to the caller.
RvStatus Rv3G324mCallSetParam(HCALL hsCall, int param, RvInt32 value)
{
    if (!hsCall)
        return RV_ERROR_NULLPTR;
    Call* c = C(hsCall);
    switch (param) {
    case Rv3G324mCallParamMultipleMessagesInPdu:
        c->multiple_messages = value != 0;
        return RV_OK;
    case Rv3G324mCallParamMuxLevelSyncTimeout:
        c->sync_timeout_ms = value;
        return RV_OK;
    case Rv3G324mCallParamWnsrp:
        c->wnsrp = value != 0;
        return RV_OK;
    case Rv3G324mCallParamMuxLevel:
        return c->set_mux_level(value, 0);
    case Rv3G324mCallParamMaxPduSize:
        // Changes the size while keeping the present level code. Anything below 16 is raised to
        // 16, so a value of 0 or a negative one asks for 16 bytes.
        return c->set_mux_level(c->mux_level_code, static_cast<size_t>(std::max(16, value)));
    // Accepted without effect, so that an application setting it does not fail.
    case Rv3G324mCallParamSrpRetransmissions:
        return RV_OK;
    case Rv3G324mCallParamNsrpRetransmissions:
        // A negative count is stored as zero, meaning no additional copies.
        c->extra_copies = std::max(0, value);
        return RV_OK;
    default:
        return RV_ERROR_BADPARAM;
    }
}

RvStatus Rv3G324mCallGetParam(HCALL hsCall, int param, RvInt32* value)
{
    if (!hsCall || !value)
        return RV_ERROR_NULLPTR;
    Call* c = C(hsCall);
    switch (param) {
    case Rv3G324mCallParamMultipleMessagesInPdu:
        *value = c->multiple_messages;
        return RV_OK;
    case Rv3G324mCallParamMuxLevelSyncTimeout:
        *value = static_cast<RvInt32>(c->sync_timeout_ms);
        return RV_OK;
    // Reads back what wnsrp_used() reports and not the wish stored by Rv3G324mCallSetParam, so the
    // value read may differ from the value set.
    case Rv3G324mCallParamWnsrp:
        *value = c->wnsrp_used() ? 1 : 0;
        return RV_OK;
    case Rv3G324mCallParamMuxLevel:
        *value = c->mux_level_code;
        return RV_OK;
    case Rv3G324mCallParamMaxPduSize:
        *value = static_cast<RvInt32>(c->max_pdu);
        return RV_OK;
    case Rv3G324mCallParamNsrpRetransmissions:
        *value = c->extra_copies;
        return RV_OK;
    default:
        return RV_ERROR_BADPARAM;
    }
}

// The buffer is not kept or used. A call handle and a nonzero size are enough for success.
RvStatus Rv3G324mCallSetStreamingBuffer(HCALL hsCall, RvUint8*, RvUint32 size)
{
    return hsCall && size > 0 ? RV_OK : RV_ERROR_BADPARAM;
}

RvStatus Rv3G324mCallSetMuxLevel(HCALL hsCall, int muxLevel, RvUint32 maxPduSize)
{
    return hsCall ? C(hsCall)->set_mux_level(muxLevel, maxPduSize) : RV_ERROR_NULLPTR;
}

RvStatus Rv3G324mCallOpen(HCALL hsCall) { return hsCall ? C(hsCall)->open() : RV_ERROR_NULLPTR; }
RvStatus Rv3G324mCallDrop(HCALL hsCall)
{
    if (!hsCall)
        return RV_ERROR_NULLPTR;
    // Declared before the drop so that the entry is in force while the call works, and released
    // only after the result has been computed.
    Stack::Entry entry(C(hsCall)->stack);
    return C(hsCall)->drop();
}
RvStatus Rv3G324mCallDisconnected(HCALL hsCall)
{
    if (!hsCall)
        return RV_ERROR_NULLPTR;
    Stack::Entry entry(C(hsCall)->stack);
    return C(hsCall)->disconnected();
}

// Gives a snapshot of the multiplexer's sending and receiving counters plus the control
// retransmissions. Nothing is reset, so rates come from subtracting two snapshots.
RvStatus Rv3G324mCallGetStatistics(HCALL hsCall, Rv3G324mCallStatistics* st)
{
    // The structure is a binary interface shared with applications, so its size is pinned at 180
    // bytes. A field added or resized stops the build here.
    static_assert(sizeof(Rv3G324mCallStatistics) == 180);
    if (!hsCall || !st)
        return RV_ERROR_NULLPTR;
    // Fields that are not assigned below read as zero.
    std::memset(st, 0, sizeof *st);
    const MuxCounters& o = C(hsCall)->mux().tx_counters();
    const MuxCounters& i = C(hsCall)->mux().rx_counters();
    // The internal counters have 64 bits and the interface has 32, so values wrap: 4294967301 is
    // reported as 5. Unsigned subtraction of two snapshots still gives the right difference if
    // fewer than 2^32 were counted between them.
    auto u = [](uint64_t v) { return static_cast<RvUint32>(v); };
    st->outBytes = u(o.bytes);
    st->outStuffing = u(o.stuffing);
    st->outMuxPduBytes = u(o.pdu_bytes);
    st->outMuxPdus = u(o.pdus);
    st->outMediaBytes = u(o.media_bytes);
    st->outMediaPackets = u(o.media_sdus);
    st->inBytes = u(i.bytes);
    st->inStuffing = u(i.stuffing);
    st->inMuxPduBytes = u(i.pdu_bytes);
    st->inMuxPdus = u(i.pdus);
    st->inMediaBytes = u(i.media_bytes);
    st->inMediaPackets = u(i.media_sdus);
    st->crcErrors = u(i.crc_errors);
    st->controlRetransmissions = u(C(hsCall)->control_retransmissions());
    return RV_OK;
}

// Asks the call to fill the buffer with the next outgoing bytes, *size of them being requested. It
// is the counterpart of Rv3G324mCallReceive, and both work inside a stack entry.
RvStatus Rv3G324mCallSend(HCALL hsCall, RvUint8* buffer, RvUint32* size)
{
    if (!hsCall || !buffer || !size)
        return RV_ERROR_NULLPTR;
    Stack::Entry entry(C(hsCall)->stack);
    C(hsCall)->send(buffer, *size);
    return RV_OK;
}

RvStatus Rv3G324mCallReceive(HCALL hsCall, const RvUint8* buffer, RvUint32 size)
{
    // A null buffer is acceptable when size is 0, which makes an empty receive legal.
    if (!hsCall || (!buffer && size))
        return RV_ERROR_NULLPTR;
    Stack::Entry entry(C(hsCall)->stack);
    C(hsCall)->receive(buffer, size);
    return RV_OK;
}

RvStatus Rv3G324mCallLogicalChannelSendData(
    HCALL hsCall, HCHAN hsChan, RvUint8* buffer, RvUint16 size)
{
    if (!hsCall || !hsChan || !buffer)
        return RV_ERROR_NULLPTR;
    return C(hsCall)->send_data(*CH(hsChan), buffer, size);
}

RvStatus Rv3G324mCallLogicalChannelClear(HCALL hsCall, HCHAN hsChan)
{
    if (!hsCall || !hsChan)
        return RV_ERROR_NULLPTR;
    C(hsCall)->clear_data(*CH(hsChan));
    return RV_OK;
}

// ---- H.245 ----

HPVT Rv3G324mGetValTree(HAPP hApp)
{
    return hApp ? reinterpret_cast<HPVT>(&S(hApp)->tree) : nullptr;
}

RvPvtNodeId cmGetH245ConfigurationHandle(HAPP hApp)
{
    return hApp ? S(hApp)->h245 : RV_PVT_INVALID_NODEID;
}

// The application handle is not looked at: the syntax is shared by all terminals.
HPST cmEmGetH245Syntax(HAPP)
{
    return to_pst(h245_syntax().type("MultimediaSystemControlMessage"));
}

// The result is the call's status value, or a negative error for a null handle, so callers should
// test the sign first.
int cmCallMasterSlaveStatus(HCALL hsCall)
{
    return hsCall ? C(hsCall)->master_slave() : RV_ERROR_NULLPTR;
}

// On success the return value is the number of records filled, not RV_OK alone. The set node is
// handed out even when it is negative, which goes together with RV_ERROR_UNKNOWN: there is no
// capability set to describe.
RvStatus cmCallGetLocalCapabilities(HCALL hsCall, cmCapStruct* capabilities, int capabilitiesSize,
    cmCapStruct** descriptors, int descriptorsSize, RvPvtNodeId* set)
{
    if (!hsCall)
        return RV_ERROR_NULLPTR;
    int tcs = C(hsCall)->local_capabilities();
    if (set)
        *set = tcs;
    if (tcs < 0)
        return RV_ERROR_UNKNOWN;
    return fill_capabilities(
        C(hsCall)->stack.tree, tcs, capabilities, capabilitiesSize, descriptors, descriptorsSize);
}

// Works like the local variant, but on the set held for the other side. It gives RV_ERROR_UNKNOWN
// as long as remote_capabilities() has no node to offer.
RvStatus cmCallGetRemoteCapabilities(HCALL hsCall, cmCapStruct* capabilities, int capabilitiesSize,
    cmCapStruct** descriptors, int descriptorsSize, RvPvtNodeId* set)
{
    if (!hsCall)
        return RV_ERROR_NULLPTR;
    int tcs = C(hsCall)->remote_capabilities();
    if (set)
        *set = tcs;
    if (tcs < 0)
        return RV_ERROR_UNKNOWN;
    return fill_capabilities(
        C(hsCall)->stack.tree, tcs, capabilities, capabilitiesSize, descriptors, descriptorsSize);
}

// Creates an outgoing channel that is not opened yet. Parameters and the duplex flag can be set on
// it before cmChannelOpen names the channel type and starts the procedure.
RvStatus cmChannelNew(HCALL hsCall, HAPPCHAN haChan, HCHAN* hsChan)
{
    if (!hsCall || !hsChan)
        return RV_ERROR_NULLPTR;
    Call* c = C(hsCall);
    auto ch = std::make_unique<Channel>();
    ch->call = c;
    ch->app = haChan;
    ch->outgoing = true;
    *hsChan = reinterpret_cast<HCHAN>(ch.get());
    // The handle was taken before this move because the local pointer is empty afterwards. The
    // object itself does not move, so the handle stays valid for as long as the call keeps the
    // channel.
    c->channels.push_back(std::move(ch));
    return RV_OK;
}

// The two trailing channel handles are ignored; the channel's own call does the work with the
// given name.
RvStatus cmChannelOpen(HCHAN hsChan, const char* channelName, HCHAN, HCHAN)
{
    if (!hsChan || !channelName)
        return RV_ERROR_NULLPTR;
    return CH(hsChan)->call->open_channel(*CH(hsChan), channelName);
}

RvStatus cmChannelAnswer(HCHAN hsChan)
{
    return hsChan ? CH(hsChan)->call->answer_channel(*CH(hsChan)) : RV_ERROR_NULLPTR;
}

RvStatus cmChannelRejectReason(HCHAN hsChan, int reason)
{
    return hsChan ? CH(hsChan)->call->reject_channel(*CH(hsChan), reason) : RV_ERROR_NULLPTR;
}

RvStatus cmChannelClose(HCHAN hsChan)
{
    return hsChan ? CH(hsChan)->call->close_channel(*CH(hsChan)) : RV_ERROR_NULLPTR;
}

RvStatus cmChannelDuplex(HCHAN hsChan)
{
    if (!hsChan)
        return RV_ERROR_NULLPTR;
    // Duplex can be chosen by the opening side alone, and only while the state is still negative.
    // Later the choice would no longer match what the channel was opened with.
    if (!CH(hsChan)->outgoing || CH(hsChan)->state >= 0)
        return RV_ERROR_ILLEGAL_ACTION;
    CH(hsChan)->duplex = true;
    return RV_OK;
}

// Three results are possible: 1, 0, or a negative error for a null handle, so a plain truth test
// would take the error for yes.
int cmChannelIsDuplex(HCHAN hsChan)
{
    return hsChan ? (CH(hsChan)->duplex ? 1 : 0) : RV_ERROR_NULLPTR;
}

RvStatus cmChannelGetOrigin(HCHAN hsChan, RvBool* origin)
{
    if (!hsChan || !origin)
        return RV_ERROR_NULLPTR;
    *origin = CH(hsChan)->outgoing ? 1 : 0;
    return RV_OK;
}

int cmChannelGetNumber(HCHAN hsChan) { return hsChan ? CH(hsChan)->number : RV_ERROR_NULLPTR; }

// Stores any number under any key without checking it, replacing an earlier value. The text
// argument is ignored.
RvStatus cmChannelSetParam(HCHAN hsChan, int param, RvInt32 value, const char*)
{
    if (!hsChan)
        return RV_ERROR_NULLPTR;
    CH(hsChan)->params[param] = value;
    return RV_OK;
}

RvStatus cmChannelGetParam(HCHAN hsChan, int param, RvInt32* value, char*)
{
    if (!hsChan || !value)
        return RV_ERROR_NULLPTR;
    Channel* ch = CH(hsChan);
    // Parameters 0 and 1 are answered from the channel's forward and reverse types before the
    // stored parameters are looked at. Other numbers must have been stored first, or the result is
    // RV_ERROR_UNKNOWN.
    if (param == 0)
        *value = ch->forward_type;
    else if (param == 1)
        *value = ch->reverse_type;
    else if (ch->params.count(param))
        *value = ch->params[param];
    else
        return RV_ERROR_UNKNOWN;
    return RV_OK;
}

// The common route for outgoing H.245 messages: create a message of the given kind, let the
// callback fill it in, send it. The callback runs at once, before this function returns, so
// lambdas may safely capture the caller's locals by reference.
static RvStatus send_built(
    Call* c, const char* kind, const std::function<void(ValueTree&, int)>& build)
{
    int root = c->new_message(kind);
    // Without a root there is nothing to fill, so the callback is not run and nothing is sent.
    if (root < 0)
        return RV_ERROR_OUTOFRESOURCES;
    build(c->stack.tree, root);
    return c->send_message(root);
}

RvStatus cmChannelRequestClose(HCHAN hsChan, int)
{
    if (!hsChan)
        return RV_ERROR_NULLPTR;
    Channel* ch = CH(hsChan);
    // The path starts with the same word as the kind, because new_message has made that first
    // level and make continues from it towards the number node.
    return send_built(ch->call, "request", [&](ValueTree& t, int root) {
        t.set_value(
            t.make(root, "request.requestChannelClose.forwardLogicalChannelNumber"), ch->number);
    });
}

RvStatus cmChannelRequestCloseReject(HCHAN hsChan)
{
    if (!hsChan)
        return RV_ERROR_NULLPTR;
    Channel* ch = CH(hsChan);
    // Cleared before sending, so the pending request counts as answered whatever the send returns.
    ch->close_requested = false;
    return send_built(ch->call, "response", [&](ValueTree& t, int root) {
        t.set_value(t.make(root, "response.requestChannelCloseReject.forwardLogicalChannelNumber"),
            ch->number);
        // The cause is a choice without content, so creating its node is all that is needed to
        // select it.
        t.make(root, "response.requestChannelCloseReject.cause.unspecified");
    });
}

// The picture, GOB and trade-off commands share channel_command, which takes the H.245 name and
// two numbers. Commands with fewer numbers pass 0 for the rest.
RvStatus cmChannelVideoFastUpdatePicture(HCHAN hsChan)
{
    return hsChan ? CH(hsChan)->call->channel_command(*CH(hsChan), "videoFastUpdatePicture", 0, 0)
                  : RV_ERROR_NULLPTR;
}

RvStatus cmChannelVideoFastUpdateGOB(HCHAN hsChan, int firstGOB, int numberOfGOBs)
{
    return hsChan ? CH(hsChan)->call->channel_command(
               *CH(hsChan), "videoFastUpdateGOB", firstGOB, numberOfGOBs)
                  : RV_ERROR_NULLPTR;
}

RvStatus cmChannelTSTOCommand(HCHAN hsChan, int value)
{
    return hsChan
        ? CH(hsChan)->call->channel_command(*CH(hsChan), "videoTemporalSpatialTradeOff", value, 0)
        : RV_ERROR_NULLPTR;
}

RvStatus cmChannelTSTOIndication(HCHAN hsChan, int value)
{
    return hsChan ? CH(hsChan)->call->channel_indication(*CH(hsChan), value) : RV_ERROR_NULLPTR;
}

// Reports the skew between two channels. The message goes out on the call of the first channel, so
// both channels should belong to the same call.
RvStatus cmChannelH223MaxSkew(HCHAN hsChan1, HCHAN hsChan2, RvUint32 skew)
{
    if (!hsChan1 || !hsChan2)
        return RV_ERROR_NULLPTR;
    return send_built(CH(hsChan1)->call, "indication", [&](ValueTree& t, int root) {
        int s = t.make(root, "indication.h223SkewIndication");
        t.set_value(t.make(s, "logicalChannelNumber1"), CH(hsChan1)->number);
        t.set_value(t.make(s, "logicalChannelNumber2"), CH(hsChan2)->number);
        // H.245 limits skew to 0..4095 milliseconds. A larger value is sent as the limit, so 5000
        // goes out as 4095 instead of failing to encode.
        t.set_value(t.make(s, "skew"), static_cast<RvInt32>(std::min<RvUint32>(skew, 4095)));
    });
}

RvStatus cmCallRoundTripDelay(HCALL hsCall, RvInt32 maxDelay)
{
    return hsCall ? C(hsCall)->round_trip(maxDelay) : RV_ERROR_NULLPTR;
}

RvStatus cmCallRequestModeReject(HCALL hsCall, const char* cause)
{
    if (!hsCall || !cause)
        return RV_ERROR_NULLPTR;
    return send_built(C(hsCall), "response", [&](ValueTree& t, int root) {
        int r = t.make(root, "response.requestModeReject");
        // The answer must carry the sequence number of the request it refuses, which the call
        // keeps in request_mode_seq.
        t.set_value(t.make(r, "sequenceNumber"), C(hsCall)->request_mode_seq);
        // The cause text is used directly as the name of the chosen alternative, so it must be
        // spelled as in H.245, for example "requestDenied".
        t.add(t.make(r, "cause"), field_id(cause));
    });
}

RvStatus Rv3G324mCallSendMultiplexEntryTable(HCALL hsCall)
{
    return hsCall ? C(hsCall)->send_multiplex_table() : RV_ERROR_NULLPTR;
}

RvStatus cmCallMultiplexEntrySend(HCALL hsCall, RvPvtNodeId descriptors)
{
    return hsCall ? C(hsCall)->send_multiplex_entries(descriptors) : RV_ERROR_NULLPTR;
}

// Tells the other side the largest multiplex PDU size to use. It changes no local setting; that is
// done with Rv3G324mCallSetMuxLevel or the size parameter.
RvStatus Rv3G324mCallSendMaxH223MuxPduSize(HCALL hsCall, RvUint16 size)
{
    if (!hsCall || size == 0)
        return RV_ERROR_BADPARAM;
    return send_built(C(hsCall), "command", [&](ValueTree& t, int root) {
        int m = t.make(root, "command.miscellaneousCommand");
        t.set_value(t.make(m, "logicalChannelNumber"), 1);
        t.set_value(t.make(m, "type.maxH223MUXPDUsize"), size);
    });
}

RvStatus Rv3G324mCallSendH223MultiplexReconfiguration(
    HCALL hsCall, int muxLevel, RvUint32, int doubleFlag)
{
    // Both tables here are indexed by the mux level code 0 to 4 and must keep matching the range
    // check. Codes 1 and 2 share level 1, and codes 3 and 4 share level 2, with code 4 adding the
    // optional header.
    static const char* modes[]
        = {"h223ModeChange.toLevel0", "h223ModeChange.toLevel1", "h223ModeChange.toLevel1",
            "h223ModeChange.toLevel2", "h223ModeChange.toLevel2withOptionalHeader"};
    if (!hsCall || muxLevel < 0 || muxLevel > 4 || doubleFlag < 0 || doubleFlag > 2)
        return RV_ERROR_BADPARAM;
    static const int level_of_code[] = {0, 1, 1, 2, 2};
    // The call is told which level to expect before the command leaves, so it is prepared when the
    // other side switches.
    C(hsCall)->expect_remote_level(level_of_code[muxLevel]);
    RvStatus r = send_built(C(hsCall), "command", [&](ValueTree& t, int root) {
        t.make(t.make(root, "command.h223MultiplexReconfiguration"), modes[muxLevel]);
    });
    // A reconfiguration message is a choice and holds either the mode change or the double flag,
    // so the flag needs a second message. Level code 2 with doubleFlag 1 sends toLevel1 and then
    // h223AnnexADoubleFlag.start; 0 sends no second message, and a failed first one prevents it.
    if (r != RV_OK || doubleFlag == 0)
        return r;
    return send_built(C(hsCall), "command", [&](ValueTree& t, int root) {
        t.make(t.make(root, "command.h223MultiplexReconfiguration"),
            doubleFlag == 1 ? "h223AnnexADoubleFlag.start" : "h223AnnexADoubleFlag.stop");
    });
}

RvStatus Rv3G324mCallSendMessage(HCALL hsCall, RvPvtNodeId message)
{
    if (!hsCall)
        return RV_ERROR_NULLPTR;
    ValueTree& t = C(hsCall)->stack.tree;
    if (!t.valid(message))
        return RV_ERROR_BADPARAM;
    // The application keeps its tree; a copy goes out.
    int copy = t.copy_from(t, message, -1);
    return C(hsCall)->send_message(copy);
}

// Builds a message skeleton in the terminal's tree for the application to complete. It returns the
// root, which Rv3G324mCallSendMessage takes, and optionally the inner node where the fields go.
// Since sending copies the tree, the application remains responsible for deleting the skeleton.
RvStatus cmBuildMultimediaSystemControlMessage(
    HAPP hApp, int kind, int lcn, RvPvtNodeId* root, RvPvtNodeId* message)
{
    if (!hApp || !root)
        return RV_ERROR_NULLPTR;
    struct Kind {
        int kind;
        const char* path;
        // Tells whether the message has a logicalChannelNumber field. For the other kinds the lcn
        // argument is ignored.
        bool channel;
    };
    static const Kind kinds[] = {{cmMsgEmpty, "", false},
        {cmMsgMiscellaneousCommand, "command.miscellaneousCommand", true},
        {cmMsgMiscellaneousIndication, "indication.miscellaneousIndication", true},
        {cmMsgFunctionNotSupported, "indication.functionNotSupported", false},
        {cmMsgVendorIdentification, "indication.vendorIdentification", false}};
    for (const Kind& k : kinds) {
        if (k.kind != kind)
            continue;
        ValueTree& t = S(hApp)->tree;
        int r = t.add_root(field_id("MultimediaSystemControlMessage"));
        // The empty kind has an empty path, so root and message are the same node. For the others
        // the path creates the levels between them, such as command and miscellaneousCommand.
        int m = r >= 0 && *k.path ? t.make(r, k.path) : r;
        if (m < 0)
            return RV_ERROR_OUTOFRESOURCES;
        // Channel numbers of zero or below leave the field out, so the application can fill it in
        // later.
        if (k.channel && lcn > 0)
            t.set_value(t.make(m, "logicalChannelNumber"), lcn);
        *root = r;
        if (message)
            *message = m;
        return RV_OK;
    }
    return RV_ERROR_BADPARAM;
}

// The identifier is a choice in H.245: either an object identifier or the H.221 triple. A nonzero
// objectLength selects the first, cut to the size of the array; otherwise the three code fields
// are written.
static void put_identifier(ValueTree& t, int parent, const cmNonStandardIdentifier& id)
{
    if (id.objectLength) {
        t.add_string(parent, field_id("object"),
            std::string_view(id.object, std::min<size_t>(id.objectLength, sizeof id.object)));
    } else {
        int h = t.add(parent, field_id("h221NonStandard"));
        t.set_value(t.make(h, "t35CountryCode"), id.t35CountryCode);
        t.set_value(t.make(h, "t35Extension"), id.t35Extension);
        t.set_value(t.make(h, "manufacturerCode"), id.manufacturerCode);
    }
}

// The reverse of put_identifier. Everything is zeroed first, so an objectLength of 0 tells the
// caller that the H.221 fields apply, and a missing field reads as 0.
static void get_identifier(const ValueTree& t, int node, cmNonStandardIdentifier& id)
{
    std::memset(&id, 0, sizeof id);
    int obj = t.child(node, field_id("object"));
    if (obj >= 0) {
        const std::string& b = t.at(obj).bytes;
        // An object identifier longer than the array is cut, and the stored length is that of the
        // cut copy, so the copy below stays inside the array.
        id.objectLength = static_cast<RvUint8>(std::min(b.size(), sizeof id.object));
        std::memcpy(id.object, b.data(), id.objectLength);
        return;
    }
    int h = t.child(node, field_id("h221NonStandard"));
    auto v = [&](const char* p) {
        int n = t.find(h, p);
        return n < 0 ? 0 : t.at(n).value;
    };
    id.t35CountryCode = static_cast<RvUint8>(v("t35CountryCode"));
    id.t35Extension = static_cast<RvUint8>(v("t35Extension"));
    id.manufacturerCode = static_cast<RvUint16>(v("manufacturerCode"));
}

RvStatus Rv3G324mCallSendVendorIdentification(HCALL hsCall, const cmNonStandardIdentifier* vendor,
    const RvUint8* productNumber, RvUint16 productNumberLength, const RvUint8* versionNumber,
    RvUint16 versionNumberLength)
{
    if (!hsCall || !vendor)
        return RV_ERROR_NULLPTR;
    return send_built(C(hsCall), "indication", [&](ValueTree& t, int root) {
        int v = t.make(root, "indication.vendorIdentification");
        put_identifier(t, t.make(v, "vendor"), *vendor);
        // Both texts are optional: a null pointer or a zero length omits the field altogether.
        // H.245 allows 1 to 256 bytes, hence the cut at 256.
        if (productNumber && productNumberLength)
            t.add_string(v, field_id("productNumber"),
                std::string_view(reinterpret_cast<const char*>(productNumber),
                    std::min<RvUint16>(productNumberLength, 256)));
        if (versionNumber && versionNumberLength)
            t.add_string(v, field_id("versionNumber"),
                std::string_view(reinterpret_cast<const char*>(versionNumber),
                    std::min<RvUint16>(versionNumberLength, 256)));
    });
}

// Makes a separate userInput tree for cmCallSendUserInput. The text is taken by length, so it
// needs no terminator and may be empty.
RvPvtNodeId cmUserInputBuildAlphanumeric(HAPP hApp, const char* text, int length)
{
    if (!hApp || !text || length < 0)
        return RV_PVT_INVALID_NODEID;
    ValueTree& t = S(hApp)->tree;
    int root = t.add_root(field_id("userInput"));
    t.add_string(
        root, field_id("alphanumeric"), std::string_view(text, static_cast<size_t>(length)));
    return root;
}

RvPvtNodeId cmUserInputBuildNonStandard(
    HAPP hApp, const cmNonStandardIdentifier* identifier, const char* data, int length)
{
    // Null data is accepted together with length 0 and then gives an empty data field. Null with a
    // positive length is refused.
    if (!hApp || !identifier || (!data && length > 0) || length < 0)
        return RV_PVT_INVALID_NODEID;
    ValueTree& t = S(hApp)->tree;
    int root = t.add_root(field_id("userInput"));
    int ns = t.add(root, field_id("nonStandard"));
    put_identifier(t, t.add(ns, field_id("nonStandardIdentifier")), *identifier);
    t.add_string(
        ns, field_id("data"), std::string_view(data ? data : "", static_cast<size_t>(length)));
    return root;
}

// Sends a copy of the children of the given tree, inside a fresh indication. The application's
// tree is left as it was and can be sent again or deleted.
RvStatus cmCallSendUserInput(HCALL hsCall, RvPvtNodeId userInput)
{
    if (!hsCall)
        return RV_ERROR_NULLPTR;
    ValueTree& t = C(hsCall)->stack.tree;
    // Checked before the message is created, so an invalid node leaves nothing behind in the tree.
    if (!t.valid(userInput))
        return RV_ERROR_BADPARAM;
    return send_built(C(hsCall), "indication", [&](ValueTree& tree, int root) {
        // The first child of the root is the indication node that new_message created for this
        // kind.
        int u = tree.add(tree.first_child(root), field_id("userInput"));
        // A tree too full for the copy: the indication goes without its userInput, which the
        // encoder refuses, so nothing half-copied is sent.
        if (!tree.replace_children(u, tree, userInput))
            tree.remove(u);
    });
}

// Finds which alternative a userInput node holds by trying the known names in turn. It returns the
// node of that alternative and its kind, or an invalid node with cmUserInputUnknown when none is
// present.
RvPvtNodeId cmUserInputGetDetail(HAPP hApp, RvPvtNodeId userInput, cmUserInputIndication* kind)
{
    if (!hApp)
        return RV_PVT_INVALID_NODEID;
    const ValueTree& t = S(hApp)->tree;
    static const std::pair<const char*, cmUserInputIndication> kinds[]
        = {{"nonStandard", cmUserInputNonStandard}, {"alphanumeric", cmUserInputAlphanumeric},
            {"userInputSupportIndication", cmUserInputSupport}, {"signal", cmUserInputSignal},
            {"signalUpdate", cmUserInputSignalUpdate},
            {"extendedAlphanumeric", cmUserInputExtendedAlphanumeric},
            {"encryptedAlphanumeric", cmUserInputEncryptedAlphanumeric}};
    for (auto& [name, k] : kinds) {
        int node = t.child(userInput, field_id(name));
        if (node >= 0) {
            if (kind)
                *kind = k;
            return node;
        }
    }
    if (kind)
        *kind = cmUserInputUnknown;
    return RV_PVT_INVALID_NODEID;
}

// Reads both parts of a nonStandard parameter. If either the identifier or the data is missing,
// the call fails before any output is written.
RvStatus cmNonStandardParameterGet(HAPP hApp, RvPvtNodeId nonStandard,
    cmNonStandardIdentifier* identifier, char* data, RvInt32* length)
{
    if (!hApp || !identifier)
        return RV_ERROR_NULLPTR;
    const ValueTree& t = S(hApp)->tree;
    int id = t.child(nonStandard, field_id("nonStandardIdentifier"));
    int d = t.child(nonStandard, field_id("data"));
    if (id < 0 || d < 0)
        return RV_ERROR_BADPARAM;
    get_identifier(t, id, *identifier);
    if (length) {
        const std::string& b = t.at(d).bytes;
        // On entry *length is the room in data, on return it is the full size. With room for 10
        // and 25 bytes stored, 10 are copied and 25 is reported. Passing null data asks for the
        // size alone.
        RvInt32 n = std::min<RvInt32>(*length, static_cast<RvInt32>(b.size()));
        if (data && n > 0)
            std::memcpy(data, b.data(), static_cast<size_t>(n));
        *length = static_cast<RvInt32>(b.size());
    }
    return RV_OK;
}

// ---- Value tree ----

RvPvtNodeId pvtGetNodeIdByPath(HPVT hVal, RvPvtNodeId root, const char* path)
{
    return hVal && path ? T(hVal)->find(root, path) : RV_PVT_INVALID_NODEID;
}

RvPvtNodeId pvtGetChildByFieldId(
    HPVT hVal, RvPvtNodeId parent, RvPstFieldId fieldId, RvInt32* value, RvBool* isString)
{
    if (!hVal)
        return RV_PVT_INVALID_NODEID;
    int n = T(hVal)->child(parent, fieldId);
    // The outputs are written only when the child exists, so callers must check the returned node
    // before reading them.
    if (n >= 0) {
        if (value)
            *value = T(hVal)->at(n).value;
        if (isString)
            *isString = T(hVal)->at(n).is_string;
    }
    return n;
}

RvPvtNodeId pvtGet(HPVT hVal, RvPvtNodeId node, RvPstFieldId* fieldId, RvPstNodeId* synNodeId,
    RvInt32* value, RvBool* isString)
{
    // An invalid node leaves every output untouched.
    if (!hVal || !T(hVal)->valid(node))
        return RV_PVT_INVALID_NODEID;
    const ValueTree::Node& n = T(hVal)->at(node);
    if (fieldId)
        *fieldId = n.field;
    if (synNodeId)
        *synNodeId = -1;
    if (value)
        *value = n.value;
    if (isString)
        *isString = n.is_string;
    return node;
}

RvStatus pvtSet(
    HPVT hVal, RvPvtNodeId node, RvPstFieldId fieldId, RvInt32 value, const char* string)
{
    if (!hVal || !T(hVal)->valid(node))
        return RV_ERROR_BADPARAM;
    // A negative field id keeps the node's present field and changes only its value.
    if (fieldId >= 0)
        T(hVal)->at(node).field = fieldId;
    set_node(*T(hVal), node, value, string);
    return RV_OK;
}

RvPvtNodeId pvtAdd(HPVT hVal, RvPvtNodeId parent, RvPstFieldId fieldId, RvInt32 value,
    const char* string, int* index)
{
    if (!hVal)
        return RV_PVT_INVALID_NODEID;
    // A negative field id adds an element of a list, which has no name of its own in the syntax.
    int n = T(hVal)->add(parent, fieldId < 0 ? list_element_field() : fieldId);
    if (n < 0)
        return RV_PVT_INVALID_NODEID;
    set_node(*T(hVal), n, value, string);
    if (index)
        *index = T(hVal)->child_count(parent);
    return n;
}

RvPvtNodeId pvtAddRoot(HPVT hVal, HPST syntax, RvInt32 value, const char* string)
{
    if (!hVal)
        return RV_PVT_INVALID_NODEID;
    // The root is named after the syntax type given; a missing syntax or an unnamed type gives
    // "root".
    std::string name = syntax && !P(syntax)->name.empty() ? P(syntax)->name : "root";
    int n = T(hVal)->add_root(field_id(name));
    if (n >= 0)
        set_node(*T(hVal), n, value, string);
    return n;
}

RvPvtNodeId pvtAddTree(HPVT hVal, RvPvtNodeId parent, HPVT srcVal, RvPvtNodeId src)
{
    if (!hVal || !srcVal)
        return RV_PVT_INVALID_NODEID;
    // Source and destination may be different trees or the same one. The source stays as it is.
    return T(hVal)->copy_from(*T(srcVal), src, parent);
}

RvStatus pvtDeleteDbg(HPVT hVal, RvPvtNodeId node, const char*, int)
{
    return hVal && T(hVal)->remove(node) ? RV_OK : RV_ERROR_BADPARAM;
}

// Creates the levels of the path that are missing and then sets the value on the last node only;
// the levels between get none.
RvPvtNodeId pvtSetByPath(
    HPVT hVal, RvPvtNodeId root, const char* path, RvInt32 value, const char* string)
{
    if (!hVal || !path)
        return RV_PVT_INVALID_NODEID;
    int n = T(hVal)->make(root, path);
    if (n >= 0)
        set_node(*T(hVal), n, value, string);
    return n;
}

RvPvtNodeId pvtGetByPath(HPVT hVal, RvPvtNodeId root, const char* path, RvPstFieldId* fieldId,
    RvInt32* value, RvBool* isString)
{
    if (!hVal || !path)
        return RV_PVT_INVALID_NODEID;
    int n = T(hVal)->find(root, path);
    // A path that is not found returns its negative node without touching the outputs. Otherwise
    // pvtGet fills them, with no syntax node asked for.
    return n < 0 ? n : pvtGet(hVal, n, fieldId, nullptr, value, isString);
}

RvPvtNodeId pvtParent(HPVT hVal, RvPvtNodeId node)
{
    return hVal ? T(hVal)->parent(node) : RV_PVT_INVALID_NODEID;
}
RvPvtNodeId pvtChild(HPVT hVal, RvPvtNodeId node)
{
    return hVal ? T(hVal)->first_child(node) : RV_PVT_INVALID_NODEID;
}
RvPvtNodeId pvtBrother(HPVT hVal, RvPvtNodeId node)
{
    return hVal ? T(hVal)->next_sibling(node) : RV_PVT_INVALID_NODEID;
}
int pvtNumChilds(HPVT hVal, RvPvtNodeId node)
{
    return hVal && T(hVal)->valid(node) ? T(hVal)->child_count(node) : RV_ERROR_BADPARAM;
}

// Returns the full length of the string even when less was copied, so a result larger than length
// means truncation. No terminating zero is added, and a null buffer simply asks for the size.
// Nodes that hold a number are refused.
RvInt32 pvtGetString(HPVT hVal, RvPvtNodeId node, RvInt32 length, char* buffer)
{
    if (!hVal || !T(hVal)->valid(node) || !T(hVal)->at(node).is_string)
        return RV_ERROR_BADPARAM;
    const std::string& b = T(hVal)->at(node).bytes;
    if (buffer && length > 0)
        std::memcpy(buffer, b.data(), std::min(b.size(), static_cast<size_t>(length)));
    return static_cast<RvInt32>(b.size());
}

// Follows a list of field ids ended by RV_PST_LAST_TOKEN, reusing children that exist and adding
// the others, then sets the value on the last one. A list that starts with the end token sets the
// value on parent itself.
RvPvtNodeId pvtBuildByFieldIds(
    HPVT hVal, RvPvtNodeId parent, const RvPstFieldId* path, RvInt32 value, const char* string)
{
    if (!hVal || !path)
        return RV_PVT_INVALID_NODEID;
    ValueTree& t = *T(hVal);
    int node = parent;
    for (int i = 0; path[i] != RV_PST_LAST_TOKEN && i < 64; ++i) {
        int c = t.child(node, path[i]);
        // An existing child with the same field is taken up again, so walking the same path twice
        // updates one node. To put a second element into a list, use pvtAdd.
        node = c >= 0 ? c : t.add(node, path[i]);
        if (node < 0)
            return RV_PVT_INVALID_NODEID;
    }
    set_node(t, node, value, string);
    return node;
}

RvStatus pvtPrintStd(HPVT hVal, RvPvtNodeId node, int)
{
    if (!hVal || !T(hVal)->valid(node))
        return RV_ERROR_BADPARAM;
    // Printing walks the whole subtree to build the text, so it is skipped when nobody would see
    // the line.
    if (log_enabled("PVT", 1))
        log_line("PVT", 1, "%s", T(hVal)->print(node).c_str());
    return RV_OK;
}

// Finds a type from a dotted path. The first part is tried as a type name of the module; if that
// fails, the whole path is followed as field names from the given syntax. A part that matches no
// field ends the walk with null.
HPST pstConstruct(HPST syntax, const char* path)
{
    if (!path)
        return nullptr;
    std::string_view p(path);
    size_t dot = p.find('.');
    const AsnType* t = h245_syntax().type(p.substr(0, dot));
    if (!t && syntax)
        t = P(syntax);
    else
        p = dot == std::string_view::npos ? std::string_view() : p.substr(dot + 1);
    while (t && !p.empty()) {
        dot = p.find('.');
        int f = find_field_id(p.substr(0, dot));
        p = dot == std::string_view::npos ? std::string_view() : p.substr(dot + 1);
        const AsnType* next = nullptr;
        // Fields added to a type after its extension marker are kept in a list of their own, so
        // both lists must be searched.
        for (const auto* list : {&t->root, &t->additions})
            for (const AsnField& fl : *list)
                if (fl.name == f)
                    next = fl.type->resolved();
        t = next;
    }
    return t ? to_pst(t) : nullptr;
}

// Syntax handles point into the shared module and own nothing, so there is nothing to release.
RvStatus pstDestruct(HPST) { return RV_OK; }

RvStatus pstGetFieldName(HPST, RvPstFieldId fieldId, int length, char* buffer)
{
    std::string name = field_name(fieldId);
    if (name.empty())
        return RV_ERROR_BADPARAM;
    // A name that does not fit is cut and still reported as success; the only failure at this
    // point is a missing or empty buffer.
    return copy_out(name, length, buffer) < 0 ? RV_ERROR_NULLPTR : RV_OK;
}

RvPstFieldId pstGetFieldId(HPST, const char* name)
{
    return name ? find_field_id(name) : RV_ERROR_NULLPTR;
}

// Turns an encoded object identifier into readable words separated by spaces. The arcs 0 0 8 245
// become "itu-t recommendation h 245". The return value is the length copied, cut to the buffer if
// needed.
int utlDecodeOID(int oidSize, const char* oid, int bufferSize, char* buffer)
{
    if (!oid || oidSize <= 0)
        return RV_ERROR_BADPARAM;
    std::vector<uint32_t> arcs;
    // A valid object identifier has at least two arcs, so a shorter result counts as undecodable.
    if (!decode_oid(std::string_view(oid, static_cast<size_t>(oidSize)), arcs) || arcs.size() < 2)
        return RV_ERROR_BADPARAM;
    std::string text;
    for (size_t i = 0; i < arcs.size(); ++i) {
        if (i)
            text += ' ';
        // The words depend on the position: the first arc names the organisation, and
        // "recommendation" and the series letter apply only below 0 0. In the series position 1 to
        // 26 become a to z, so 8 gives h. Other arcs are written as numbers.
        if (i == 0 && arcs[0] <= 2)
            text += arcs[0] == 0 ? "itu-t" : arcs[0] == 1 ? "iso" : "joint-iso-itu-t";
        else if (i == 1 && arcs[0] == 0 && arcs[1] == 0)
            text += "recommendation";
        else if (i == 2 && arcs[0] == 0 && arcs[1] == 0 && arcs[2] >= 1 && arcs[2] <= 26)
            text += static_cast<char>('a' + arcs[2] - 1);
        else
            text += std::to_string(arcs[i]);
    }
    return copy_out(text, bufferSize, buffer);
}

// ---- Log ----

RvStatus msOpen(void) { return RV_OK; }
// Clears the log's settings through log_clear. Opening does nothing, so sources and the notify
// hook are set up with the calls below.
RvStatus msClose(void)
{
    log_clear();
    return RV_OK;
}
RvStatus msFile(const char*) { return RV_OK; } // the log is only the hook: no file
RvStatus msSinkAdd(const char* sink) { return sink ? RV_OK : RV_ERROR_NULLPTR; }
RvStatus msSetDebugLevel(int level)
{
    log_set_level(level);
    return RV_OK;
}
// Names a module whose lines should be logged. The second argument, a level for that module, is
// ignored; the level is set for all through msSetDebugLevel.
RvStatus msAdd(const char* module, int)
{
    if (!module)
        return RV_ERROR_NULLPTR;
    log_add_source(module);
    return RV_OK;
}
RvStatus msDelete(const char* module)
{
    if (!module)
        return RV_ERROR_NULLPTR;
    log_remove_source(module);
    return RV_OK;
}
// Installs the function that receives the log lines, which is the way they leave the stack.
RvStatus msSetStackNotify(msNotifyFunc notify)
{
    log_set_notify(notify);
    return RV_OK;
}

} // extern "C"
