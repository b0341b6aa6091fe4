// The RTSP client session: open from a URL or a description, connection of the control socket,
// the requests of a presentation's life and the readers of their answers, which run on the
// reception thread and leave their outcome in the request's handler entry for the caller.
#include "M4RTSP_Session.h"

#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"
#include "M4TOOL_URI.h"

#include <zjx/base/clock.h>

#include <cstring>

namespace {

constexpr M4OSA_CoreID kRtspCore = 0x13;
constexpr M4OSA_UInt16 kDefaultPort = 554;
// Marks an unused entry of the switch table: M4RTSP_open writes it into the table, and M4RTSP_play
// writes it again once it has handed out a successful PLAY.
constexpr M4OSA_UInt32 kSwitchKindNone = 6;
constexpr const char* kUserAgent = "Halvik Software Network Stack";

const char* chars(const M4OSA_Char* p) { return reinterpret_cast<const char*>(p); }

// Makes a terminated heap copy of the first n characters, so the source need not end at n; callers
// use this to cut blanks, a query or a slash off the end. The result is null when the allocation
// fails, and otherwise belongs to the caller. The label is passed on to the allocator.
M4OSA_Char* copy_text(const char* text, size_t n, const char* label)
{
    auto* c = static_cast<M4OSA_Char*>(M4OSA_malloc(
        static_cast<M4OSA_UInt32>(n + 1), kRtspCore, reinterpret_cast<const M4OSA_Char*>(label)));
    if (c != nullptr) {
        std::memcpy(c, text, n);
        c[n] = '\0';
    }
    return c;
}

// Copies at most 255 characters into a 256-byte field.
void copy_field(M4OSA_Char* field, const M4OSA_Void* value)
{
    const char* t = static_cast<const char*>(value);
    // A null value counts as an empty text, so the field ends up as "".
    size_t n = t == nullptr ? 0 : std::strlen(t);
    // Longer values are cut without an error: of 300 characters the first 255 are kept and the
    // terminator lands at index 255, the last byte of the field.
    if (n > 255) {
        n = 255;
    }
    std::memcpy(field, t, n);
    field[n] = '\0';
}

// Clears an entry and marks its time as unknown. Zero cannot serve as that mark, because
// play_cb_locked stores npt 0 as a real time for a first PLAY.
void reset_rtp_info(M4NET_RTPinfo* info)
{
    *info = M4NET_RTPinfo{};
    info->npt = M4RTSP_kNoTime;
}

// Replaces the slot's RTP info ring with a fresh one of the given capacity; earlier entries are
// lost. Capacity 0 is accepted and means no table at all, which is why play_cb_locked tests both
// the pointer and the capacity before it writes.
M4OSA_ERR alloc_ring(M4RTSP_StreamSlot& slot, M4OSA_UInt32 capacity)
{
    M4OSA_free(slot.rtpInfoTab);
    slot.rtpInfoTab = nullptr;
    // Capacity and write index go to zero before the allocation, so a failure leaves a slot
    // without a table whose capacity is 0, and a loop up to that capacity touches nothing.
    slot.rtpInfoCapacity = 0;
    slot.rtpInfoWrite = 0;
    if (capacity != 0) {
        slot.rtpInfoTab = static_cast<M4NET_RTPinfo*>(M4OSA_malloc(
            capacity * sizeof(M4NET_RTPinfo), kRtspCore, (const M4OSA_Char*)"rtpInfoTab"));
        if (slot.rtpInfoTab == nullptr) {
            return M4ERR_ALLOC;
        }
        for (M4OSA_UInt32 i = 0; i < capacity; i++) {
            reset_rtp_info(&slot.rtpInfoTab[i]);
        }
    }
    // Set after the entries are initialised, so the capacity covers no raw memory.
    slot.rtpInfoCapacity = capacity;
    reset_rtp_info(&slot.rtpInfo);
    slot.switchRtpInfo = M4NET_RTPinfo{};
    slot.switchRtpInfo.seq = 0xFFFF;
    return M4NO_ERROR;
}

// Five more slots at the table's end, initialised as those of a new session. The slots in use
// keep their addresses (only the table of pointers is replaced, under the session lock, since
// the reception thread walks it); on an allocation failure nothing changes.
M4OSA_ERR grow_slots(M4RTSP_Context* s)
{
    // The whole new table is built aside, and the session sees it only at the swap below. Leaving
    // the loop early is the failure signal: made then stays below capacity.
    const M4OSA_UInt32 old = s->slotCapacity;
    const M4OSA_UInt32 capacity = old + M4RTSP_kSlotGrowth;
    const auto* label = reinterpret_cast<const M4OSA_Char*>("M4RTSP_setup : p_SDPhandlerTab");
    auto** table = static_cast<M4RTSP_StreamSlot**>(
        M4OSA_malloc(capacity * sizeof(M4RTSP_StreamSlot*), kRtspCore, label));
    if (table == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memcpy(table, s->slots, old * sizeof(M4RTSP_StreamSlot*));
    M4OSA_UInt32 made = old;
    for (; made < capacity; made++) {
        auto* slot = static_cast<M4RTSP_StreamSlot*>(
            M4OSA_malloc(sizeof(M4RTSP_StreamSlot), kRtspCore, label));
        if (slot == nullptr) {
            break;
        }
        *slot = M4RTSP_StreamSlot{};
        slot->rangeStart = M4RTSP_kNoTime;
        slot->rangeEnd = M4RTSP_kNoTime;
        table[made] = slot;
        // made has not been advanced for this slot, so the clean-up below will not reach it; it
        // has to be freed here.
        if (alloc_ring(*slot, s->rtpInfoCapacity) != M4NO_ERROR) {
            M4OSA_free(slot);
            break;
        }
    }
    // Undo: the slots from old up to made are complete and are freed with their rings. Those below
    // old are shared with the table still in use and must stay untouched.
    if (made < capacity) {
        for (M4OSA_UInt32 i = old; i < made; i++) {
            M4OSA_free(table[i]->rtpInfoTab);
            M4OSA_free(table[i]);
        }
        M4OSA_free(table);
        return M4ERR_ALLOC;
    }
    // Pointer and capacity change together under the lock, so a thread that walks the table under
    // it sees either the old pair or the new one.
    M4RTSP_Lock(s);
    M4RTSP_StreamSlot** previous = s->slots;
    s->slots = table;
    s->slotCapacity = capacity;
    M4RTSP_Unlock(s);
    // The session's first table is not a heap block of its own, so only a table from an earlier
    // growth is freed. free_all makes the same distinction.
    if (previous != s->initialSlotTable) {
        M4OSA_free(previous);
    }
    return M4NO_ERROR;
}

// The URL stored without its trailing blanks and with every inner space written as %20.
M4OSA_ERR store_url(M4RTSP_Context* s, const char* text, size_t n)
{
    while (n > 0
        && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r'
            || text[n - 1] == '\n')) {
        n--;
    }
    // Spaces are counted first so that the copy can be allocated in one piece: each grows from one
    // character to three. "a b" has n = 3 and one space, giving 3 + 2 + 1 = 6 bytes, which "a%20b"
    // and its terminator fill exactly.
    size_t spaces = 0;
    for (size_t i = 0; i < n; i++) {
        spaces += text[i] == ' ' ? 1 : 0;
    }
    auto* url = static_cast<M4OSA_Char*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(n + 2 * spaces + 1),
        kRtspCore, (const M4OSA_Char*)"M4RTSP_open : p_RTSPcontext->url"));
    if (url == nullptr) {
        return M4ERR_ALLOC;
    }
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (text[i] == ' ') {
            std::memcpy(url + o, "%20", 3);
            o += 3;
        } else {
            url[o++] = static_cast<M4OSA_Char>(text[i]);
        }
    }
    url[o] = '\0';
    // The old URL is given up after the new one is complete, so an allocation failure leaves the
    // session with the URL it had.
    M4OSA_free(s->url);
    s->url = url;
    return M4NO_ERROR;
}

// An rtsp URL with a host: its host (into a 256-byte room) and port.
M4OSA_ERR check_url(const M4OSA_Char* text, char* host, M4OSA_UInt16* port)
{
    M4TOOL_URI* uri = nullptr;
    M4OSA_ERR err = M4TOOL_URICreate(&uri);
    if (err != M4NO_ERROR) {
        // Callers get a failed allocation as such; other errors of the URI tool are folded into
        // M4ERR_PARAMETER.
        return err == M4ERR_ALLOC ? M4ERR_ALLOC : M4ERR_PARAMETER;
    }
    err = M4TOOL_URIDecode(uri, text);
    const M4OSA_Char* scheme = nullptr;
    if (err == M4NO_ERROR) {
        err = M4TOOL_URIGetOption(uri, M4TOOL_kURIScheme, &scheme);
    }
    if (err != M4NO_ERROR) {
        (void)M4TOOL_URIDestroy(uri);
        return err == M4ERR_ALLOC ? M4ERR_ALLOC : M4ERR_PARAMETER;
    }
    M4OSA_ERR result = M4NO_ERROR;
    const M4OSA_Char* h = nullptr;
    M4OSA_Int32 p = 0;
    // The test covers the first four characters, so it is a prefix test. A missing, empty or
    // over-long host is refused with the same error as a foreign scheme.
    if (std::strncmp(chars(scheme), "rtsp", 4) != 0) {
        result = M4ERR_RTSP_BAD_URL;
    } else if (M4TOOL_URIGetOption(uri, M4TOOL_kURIHost, &h) != M4NO_ERROR || h == nullptr
        || h[0] == '\0' || std::strlen(chars(h)) > 255) {
        result = M4ERR_RTSP_BAD_URL;
    } else {
        std::strcpy(host, chars(h));
        *port = M4TOOL_URIGetOption(uri, M4TOOL_kURIPort, &p) == M4NO_ERROR && p > 0 && p < 65536
            ? static_cast<M4OSA_UInt16>(p)
            : kDefaultPort;
    }
    (void)M4TOOL_URIDestroy(uri);
    return result;
}

// Releases the request's data and clears the entry. The cleared callback is what makes the entry
// available again to send_async, so whatever is needed from data must be copied out before this
// call.
void free_entry(M4RTSP_CommandHandler* h)
{
    M4OSA_free(h->data);
    *h = M4RTSP_CommandHandler{};
}

// Looks up a request by its kind, for which the answer callback stands. DESCRIBE, PLAY and PAUSE
// are searched by callback alone; SETUP also by key, since several streams may have one out. The
// callers hold the session lock and must keep it while they use the returned entry.
M4RTSP_CommandHandler* find_by_callback(
    M4RTSP_Context* s, M4RTSP_AnswerFct callback, M4SDP_Handler* key, bool byKey)
{
    for (M4RTSP_CommandHandler& h : s->handlers) {
        if (h.callback == callback && (!byKey || h.key == key)) {
            return &h;
        }
    }
    return nullptr;
}

// Sends the composed request with a handler entry for its CSeq. The entry is taken back when
// the request could not be sent, so that no later call collects an outcome for it.
M4OSA_ERR send_async(M4RTSP_Context* s, M4RTSP_AnswerFct callback, M4SDP_Handler* key,
    M4OSA_Void* data, bool countAlways)
{
    // The entry is filled in before the message goes out, since the reception thread may read the
    // answer before the send call has returned.
    M4RTSP_Lock(s);
    M4RTSP_CommandHandler* entry = nullptr;
    for (M4RTSP_CommandHandler& h : s->handlers) {
        if (h.callback == nullptr) {
            entry = &h;
            break;
        }
    }
    // With the handler table full nothing is sent. data is freed here because this function owns
    // it from the moment it is called, on success and on failure; callers must not free it
    // afterwards.
    if (entry == nullptr) {
        M4RTSP_Unlock(s);
        M4OSA_free(data);
        return M4ERR_ALLOC;
    }
    // Until its answer is read the entry says the request is out: a caller asking before that
    // is told so again, and the entry stays for the answer.
    *entry = M4RTSP_CommandHandler{s->cseq, callback, data, key, M4WAR_RTSP_SENT,
        zjx::now_ms() + static_cast<int64_t>(s->requestTimeoutMs)};
    // The lock is not held during the send, which leaves the reception thread free to work
    // meanwhile.
    M4RTSP_Unlock(s);
    const M4OSA_ERR sent = M4RTSP_SendRTSPmessage(s, s->request);
    M4RTSP_Lock(s);
    M4RTSP_ReleaseReception(s);
    // A request that went out uses up its CSeq. After a failed send the number is used up only for
    // the callers that ask for it, SETUP and the keep-alive; for DESCRIBE, PLAY and PAUSE the next
    // request takes the same number again.
    if (sent == M4NO_ERROR || countAlways) {
        s->cseq++;
    }
    // Freeing the entry also frees the request's data.
    if (sent != M4NO_ERROR) {
        free_entry(entry);
    }
    M4RTSP_Unlock(s);
    // Success is reported as M4WAR_RTSP_SENT, not as M4NO_ERROR: the outcome is still to come, and
    // callers compare against that value.
    return sent == M4NO_ERROR ? M4WAR_RTSP_SENT : sent;
}

// Matches the answer just read to its request through the CSeq. The result may be null, for
// example when the request timed out and its entry was already handed back, so the answer readers
// test it.
M4RTSP_CommandHandler* answered_entry(M4RTSP_Context* s)
{
    return M4RTSP_FindHandler(s, s->answerCSeq);
}

// Alternates between 2 and 3 so that the value changes with every finished SETUP. For two streams
// set up in a row a poller sees 2 and then 3; with one fixed value the second answer would go
// unnoticed.
void toggle_setup_progress(M4RTSP_Context* s) { s->progress = s->progress != 2 ? 2 : 3; }

// A stream whose SETUP failed gives its slot back.
void drop_slot(M4RTSP_Context* s, M4SDP_Handler* key)
{
    // Runs from the last slot in use down to slot 1; slot 0 belongs to the session and is not
    // dropped. With slotsInUse = 3 it visits 2 and then 1, and with 0 or 1 it visits nothing.
    for (M4OSA_UInt32 i = s->slotsInUse; i-- > 1;) {
        M4RTSP_StreamSlot& slot = *s->slots[i];
        if (slot.sdpHandler != key) {
            continue;
        }
        M4OSA_free(slot.absoluteUrl);
        // controlPart is cleared along with the URL because, when set, it points into that same
        // block.
        slot.absoluteUrl = nullptr;
        slot.controlPart = nullptr;
        slot.sdpHandler = nullptr;
        // The count shrinks only when the dropped slot is the last. A slot in the middle stays as
        // an empty one without a handler, so the slots after it keep their index.
        if (i == s->slotsInUse - 1) {
            s->slotsInUse--;
        }
        return;
    }
}

// Accepts the same object or a byte-for-byte equal one, so a caller may ask with a copy of the
// handler. drop_slot and find_by_callback are stricter and compare the pointers.
bool same_handler(const M4SDP_Handler* a, const M4SDP_Handler* b)
{
    return a == b
        || (a != nullptr && b != nullptr && std::memcmp(a, b, sizeof(M4SDP_Handler)) == 0);
}

// Finds a media stream by its handler. Slot 0, the session's own, is left out, so fewer than two
// slots in use means there is no stream to find.
M4RTSP_StreamSlot* stream_slot(M4RTSP_Context* s, const M4SDP_Handler* key)
{
    if (s->slotsInUse < 2) {
        return nullptr;
    }
    for (M4OSA_UInt32 i = 1; i < s->slotsInUse; i++) {
        if (same_handler(s->slots[i]->sdpHandler, key)) {
            return s->slots[i];
        }
    }
    return nullptr;
}

// Declared ahead of their bodies because fail_entry tells the kinds of request apart by these
// addresses.
M4OSA_ERR describe_cb(M4RTSP_Context* s);
M4OSA_ERR setup_cb(M4RTSP_Context* s);
M4OSA_ERR play_cb(M4RTSP_Context* s);
M4OSA_ERR pause_cb(M4RTSP_Context* s);
M4OSA_ERR options_cb(M4RTSP_Context* s);

// Ends a request still out as its answer reader would have ended it with that error.
void fail_entry(M4RTSP_Context* s, M4RTSP_CommandHandler* h, M4OSA_ERR error)
{
    // The progress value is written for a failure just as for an answer, so that a caller polling
    // kOptionProgress learns the request has ended and then collects the error with the same
    // method. The values match those of the answer readers: 1 for DESCRIBE, 2 or 3 for SETUP, 4
    // for PLAY, 5 for PAUSE.
    if (h->callback == describe_cb) {
        h->result = error;
        s->progress = 1;
    } else if (h->callback == setup_cb) {
        // The stream gives its slot back, but the entry stays with its key, since M4RTSP_setup
        // finds the error through it.
        drop_slot(s, h->key);
        h->result = error;
        toggle_setup_progress(s);
    } else if (h->callback == play_cb) {
        h->result = error;
        s->progress = 4;
    } else if (h->callback == pause_cb) {
        h->result = error;
        s->progress = 5;
    } else {
        free_entry(h); // nobody collects a keep-alive
    }
}

// Under the lock: whether the entry still waits for its answer. One whose time-out has passed
// is ended with M4ERR_RTSP_TIME_OUT and waits no more.
bool still_out(M4RTSP_Context* s, M4RTSP_CommandHandler* h)
{
    // An entry with any other result has been answered or failed already, and the caller may
    // collect it.
    if (h == nullptr || h->result != M4WAR_RTSP_SENT) {
        return false;
    }
    // The deadline itself counts as passed: a request sent at 1000 ms with a time-out of 3000 ms
    // is still out at 3999 and ended at 4000. The check happens when a caller asks for the
    // outcome.
    if (zjx::now_ms() < h->deadlineMs) {
        return true;
    }
    // The callers go on to read the entry's result after this returns false. That works because
    // fail_entry keeps the entries of the four kinds asked about here; the keep-alive's, which it
    // frees, must not be passed in.
    fail_entry(s, h, M4ERR_RTSP_TIME_OUT);
    return false;
}

// Keeps the description in the session's sdpText, from which M4RTSP_describe hands it out. The
// return value does not carry the outcome: a failed reading still returns M4NO_ERROR here and is
// found in the entry.
M4OSA_ERR describe_cb_locked(M4RTSP_Context* s)
{
    M4OSA_Char* sdp = nullptr;
    const M4OSA_ERR read = M4RTSP_DecomposeDescribeMessage(s, &sdp);
    if (read != M4NO_ERROR && s->sdpText != nullptr) {
        // The body of an answer that failed its reading is no description.
        M4OSA_free(s->sdpText);
        s->sdpText = nullptr;
    }
    M4RTSP_CommandHandler* h = answered_entry(s);
    // Without an entry the description is still kept, and the next M4RTSP_describe call returns
    // it.
    if (h != nullptr) {
        // Kept for the caller: an answer without a description is its failure.
        h->result = read != M4NO_ERROR ? read
            : s->sdpText == nullptr    ? M4ERR_RTSP_BAD_MESSAGE
                                       : M4NO_ERROR;
    }
    s->progress = 1;
    // The lock is already held by describe_cb and is taken a second time here, as in the other
    // readers with a _locked body. The session lock must therefore allow the same thread to enter
    // it again.
    M4RTSP_Lock(s);
    s->syncWait = M4OSA_FALSE;
    // The reception is released after the answer has been decomposed; the other readers keep the
    // same order.
    M4RTSP_ReleaseReception(s);
    M4RTSP_Unlock(s);
    // From here on keep-alives are sent without waiting for their answer; see
    // M4RTSP_optionsKeepAlive.
    s->optionsAsync = M4OSA_TRUE;
    return M4NO_ERROR;
}

// On the reception thread: the outcome and the progress value are written under the session
// lock, which the caller takes to collect them.
M4OSA_ERR describe_cb(M4RTSP_Context* s)
{
    M4RTSP_Lock(s);
    const M4OSA_ERR r = describe_cb_locked(s);
    M4RTSP_Unlock(s);
    return r;
}

// Reads the answer into the entry's own transport copy, which M4RTSP_setup later copies to the
// caller. Once the entry is found, each path leaves a final result in it and moves the progress
// value.
M4OSA_ERR setup_cb_locked(M4RTSP_Context* s)
{
    M4RTSP_CommandHandler* h = answered_entry(s);
    if (h == nullptr) {
        return M4ERR_PARAMETER;
    }
    h->result = M4NO_ERROR; // answered; a failure below replaces it
    auto* t = static_cast<M4RTSP_Transport*>(h->data);
    const M4OSA_UInt32 cls = s->messageClass;
    // Success and redirection answers are both decomposed; for other classes the text is not read
    // and a placeholder error is set, which the last branch below replaces.
    const M4OSA_ERR read = cls == M4RTSP_kClassSuccess || cls == M4RTSP_kClassRedirection
        ? M4RTSP_DecomposeSetupMessage(s, t)
        : M4ERR_RTSP_BAD_MESSAGE;
    M4RTSP_Lock(s);
    M4RTSP_ReleaseReception(s);
    M4RTSP_Unlock(s);
    if (cls == M4RTSP_kClassSuccess || cls == M4RTSP_kClassRedirection) {
        if (read == M4NO_ERROR) {
            s->defaultInterleavedPair = M4OSA_FALSE;
            // Slot 0's state stands for the whole session, so one stream set up successfully makes
            // the session ready.
            s->slots[0]->state = M4RTSP_kSlotReady;
            s->syncWait = M4OSA_FALSE;
            h->result = M4NO_ERROR;
        } else if (cls == M4RTSP_kClassRedirection && read == M4ERR_RTSP_REDIRECTION) {
            // The owner is told with the session lock held, so the callback must not wait for
            // another thread that needs this lock. The stream keeps its slot, unlike in the
            // failure branches.
            if (s->redirectCallback != nullptr) {
                s->redirectCallback(s->redirectUserData, s->url, nullptr);
            }
            h->result = M4ERR_RTSP_REDIRECTION;
        } else {
            // An answer that cannot be read fails the request (and tells the caller so).
            drop_slot(s, h->key);
            h->result = read;
        }
    } else {
        // A refused SETUP is reported as M4ERR_NOT_IMPLEMENTED, which keeps it apart from an
        // answer that could not be read.
        drop_slot(s, h->key);
        h->result = M4ERR_NOT_IMPLEMENTED;
    }
    toggle_setup_progress(s);
    return M4NO_ERROR;
}

// On the reception thread: the outcome and the progress value are written under the session
// lock, which the caller takes to collect them.
M4OSA_ERR setup_cb(M4RTSP_Context* s)
{
    M4RTSP_Lock(s);
    const M4OSA_ERR r = setup_cb_locked(s);
    M4RTSP_Unlock(s);
    return r;
}

// Stores the outcome of a PLAY and updates each slot's RTP info, from which the getters and
// M4RTSP_getRTPInfoForSeqNumber answer.
M4OSA_ERR play_cb_locked(M4RTSP_Context* s)
{
    M4RTSP_CommandHandler* h = answered_entry(s);
    if (h == nullptr) {
        return M4ERR_PARAMETER;
    }
    h->result = M4NO_ERROR; // answered; a failure below replaces it
    // Three numbers travel with a PLAY: d[0] and d[1] are the range and d[2] the RTCP interval.
    // The interval is preset to the default, so an answer that names none still yields a usable
    // value.
    auto* d = static_cast<M4OSA_UInt32*>(h->data);
    d[2] = s->defaultRtcpInterval;
    // A refusal leaves slots, state and firstPlay as they were; only the result and the progress
    // value change.
    if (s->messageClass != M4RTSP_kClassSuccess) {
        M4RTSP_Lock(s);
        M4RTSP_ReleaseReception(s);
        M4RTSP_Unlock(s);
        h->result = M4ERR_RTSP_BAD_MESSAGE;
        s->progress = 4;
        return M4NO_ERROR;
    }
    const M4OSA_ERR read = M4RTSP_DecomposePlayMessage(s, d, &d[2]);
    M4RTSP_Lock(s);
    M4RTSP_ReleaseReception(s);
    M4RTSP_Unlock(s);
    // Switching is under way when entries were put in the switch table before this PLAY. The table
    // is emptied when the caller collects the answer, so the entries are still there now.
    const bool switching = s->switchSupported && s->switchCount > 0;
    // Slot 0 is included. The loop also runs when the reading failed; that error is applied after
    // it.
    for (M4OSA_UInt32 i = 0; i < s->slotsInUse; i++) {
        M4RTSP_StreamSlot& slot = *s->slots[i];
        // All slots take their start time from slot 0's range. Without one, a first PLAY starts at
        // 0 and a later one has an unknown time, since it may resume anywhere.
        if (s->slots[0]->rangeStart != M4RTSP_kNoTime) {
            slot.rtpInfo.npt = s->slots[0]->rangeStart;
            slot.rtpInfo.flags |= M4RTSP_kSlotNptValid;
        } else if (s->firstPlay) {
            slot.rtpInfo.npt = 0;
            slot.rtpInfo.flags |= M4RTSP_kSlotNptValid;
        } else {
            slot.rtpInfo.npt = M4RTSP_kNoTime;
        }
        const M4OSA_UInt8 both = M4RTSP_kSlotSeqInHeader | M4RTSP_kSlotRtpTimeInHeader;
        // An entry is recorded only when the answer gave both a sequence number and an RTP time;
        // with one of them missing there is no pair to relate packets to the presentation time.
        if ((slot.rtpInfo.flags & both) == both) {
            if (switching) {
                // The flag is cleared before the copies are made, so the switch copy and the ring
                // entry both go without it.
                slot.rtpInfo.flags &= static_cast<M4OSA_UInt8>(~M4RTSP_kSlotNotFirstPlay);
                slot.switchRtpInfo = slot.rtpInfo;
            }
            if (slot.rtpInfoTab != nullptr && slot.rtpInfoCapacity > 0) {
                // Ring write: the index moves on and wraps at the capacity, so with 100 entries
                // the one after index 99 goes to 0 and replaces the oldest.
                slot.rtpInfoTab[slot.rtpInfoWrite] = slot.rtpInfo;
                slot.rtpInfoWrite = static_cast<M4OSA_UInt16>(slot.rtpInfoWrite + 1);
                if (slot.rtpInfoWrite >= slot.rtpInfoCapacity) {
                    slot.rtpInfoWrite = 0;
                }
            }
        }
    }
    if (read != M4NO_ERROR) {
        h->result = read;
    } else {
        // firstPlay ends with a PLAY that succeeded. After a failed one the next attempt still
        // counts as the first and gets start time 0 when no range is given.
        s->firstPlay = M4OSA_FALSE;
        s->slots[0]->state = M4RTSP_kSlotPlaying;
        h->result = M4NO_ERROR;
    }
    s->progress = 4;
    return M4NO_ERROR;
}

// On the reception thread: the outcome and the progress value are written under the session
// lock, which the caller takes to collect them.
M4OSA_ERR play_cb(M4RTSP_Context* s)
{
    M4RTSP_Lock(s);
    const M4OSA_ERR r = play_cb_locked(s);
    M4RTSP_Unlock(s);
    return r;
}

// The position from the answer goes into the entry's data, for M4RTSP_pause to collect. The
// session returns to ready only if the answer was a success and could be read; otherwise its state
// stays as it was.
M4OSA_ERR pause_cb_locked(M4RTSP_Context* s)
{
    M4RTSP_CommandHandler* h = answered_entry(s);
    if (h == nullptr) {
        return M4ERR_PARAMETER;
    }
    h->result = M4NO_ERROR; // answered; a failure below replaces it
    if (s->messageClass == M4RTSP_kClassSuccess) {
        const M4OSA_ERR read = M4RTSP_DecomposePauseMessage(s, static_cast<M4OSA_UInt32*>(h->data));
        M4RTSP_Lock(s);
        M4RTSP_ReleaseReception(s);
        M4RTSP_Unlock(s);
        if (read == M4NO_ERROR) {
            s->slots[0]->state = M4RTSP_kSlotReady;
        } else {
            h->result = read;
        }
    } else {
        M4RTSP_Lock(s);
        M4RTSP_ReleaseReception(s);
        M4RTSP_Unlock(s);
        h->result = M4ERR_RTSP_BAD_MESSAGE;
    }
    s->progress = 5;
    return M4NO_ERROR;
}

// On the reception thread: the outcome and the progress value are written under the session
// lock, which the caller takes to collect them.
M4OSA_ERR pause_cb(M4RTSP_Context* s)
{
    M4RTSP_Lock(s);
    const M4OSA_ERR r = pause_cb_locked(s);
    M4RTSP_Unlock(s);
    return r;
}

// Reads the answer to a keep-alive sent by send_async. No caller comes back for the outcome, so
// the entry is freed here whether the answer was good or bad; leaving it would use up the handler
// table one keep-alive at a time.
M4OSA_ERR options_cb(M4RTSP_Context* s)
{
    M4RTSP_Lock(s);
    M4OSA_ERR r = M4ERR_RTSP_BAD_MESSAGE;
    if (s->messageClass == M4RTSP_kClassSuccess) {
        r = M4RTSP_DecomposeOptionsKeepAliveResponse(s);
    }
    M4RTSP_ReleaseReception(s);
    M4RTSP_CommandHandler* h = answered_entry(s);
    if (h != nullptr) {
        free_entry(h);
    }
    M4RTSP_Unlock(s);
    return r;
}

// The URL of a stream slot from its control attribute: absolute as it is, relative after the
// aggregate URL.
M4OSA_ERR get_url_media(M4RTSP_Context* s, M4RTSP_StreamSlot& slot)
{
    // A stream needs a control attribute with a value; without it there is no address to send its
    // SETUP to.
    M4SDP_Handler* h = slot.sdpHandler;
    M4SDP_Record* r = nullptr;
    if (h == nullptr || h->getAttribute(&h->context, M4SDP_kControl, nullptr, 0, &r) != M4NO_ERROR
        || r == nullptr || r->value == nullptr
        || static_cast<M4SDP_AttributeRecord*>(r->value)->value == nullptr) {
        return M4ERR_PARAMETER;
    }
    const char* control
        = static_cast<const char*>(static_cast<M4SDP_AttributeRecord*>(r->value)->value);
    // The control text is parsed just to learn whether it has a scheme, which is what separates an
    // absolute URL from a relative one. The URI object is not needed after that.
    M4TOOL_URI* uri = nullptr;
    M4OSA_ERR err = M4TOOL_URICreate(&uri);
    if (err != M4NO_ERROR) {
        return err == M4ERR_ALLOC ? M4ERR_ALLOC : M4ERR_PARAMETER;
    }
    err = M4TOOL_URIDecode(uri, reinterpret_cast<const M4OSA_Char*>(control));
    const M4OSA_Char* scheme = nullptr;
    if (err == M4NO_ERROR) {
        err = M4TOOL_URIGetOption(uri, M4TOOL_kURIScheme, &scheme);
    }
    (void)M4TOOL_URIDestroy(uri);
    // The old URL goes first together with controlPart, which may point into it. A failure further
    // down therefore leaves the slot with no URL, not with a stale one.
    M4OSA_free(slot.absoluteUrl);
    slot.absoluteUrl = nullptr;
    slot.controlPart = nullptr;
    const size_t n = std::strlen(control);
    // A scheme was found, so the text is a complete URL. controlPart stays null in this case.
    if (err == M4NO_ERROR) {
        slot.absoluteUrl = copy_text(control, n, "GetUrlMedia : p_ContextUrls");
        return slot.absoluteUrl != nullptr ? M4NO_ERROR : M4ERR_ALLOC;
    }
    // M4ERR_URI_ABSENT means there was no scheme and the text is relative; any other error ends
    // the call.
    if (err != M4ERR_URI_ABSENT) {
        return err == M4ERR_ALLOC ? M4ERR_ALLOC : M4ERR_PARAMETER;
    }
    // The aggregate URL set by M4RTSP_setSDPhandlerSession is preferred; the session URL serves
    // before that call was made.
    const char* base
        = chars(s->slots[0]->absoluteUrl != nullptr ? s->slots[0]->absoluteUrl : s->url);
    if (base == nullptr) {
        return M4ERR_PARAMETER;
    }
    const size_t b = std::strlen(base);
    const bool slash = b == 0 || base[b - 1] != '/';
    auto* url = static_cast<M4OSA_Char*>(M4OSA_malloc(static_cast<M4OSA_UInt32>(b + slash + n + 1),
        kRtspCore, (const M4OSA_Char*)"GetUrlMedia: p_ContextUrls"));
    if (url == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memcpy(url, base, b);
    if (slash) {
        url[b] = '/';
    }
    std::memcpy(url + b + slash, control, n + 1);
    slot.absoluteUrl = url;
    // Points into absoluteUrl at the relative part and is not a block of its own: it must not be
    // freed, and it must be cleared whenever the URL is.
    slot.controlPart = url + b + slash;
    return M4NO_ERROR;
}

// Frees a session whether it was fully opened or not: M4RTSP_open calls it after a failure
// halfway, M4RTSP_close at the end. A new member that owns memory has to be added here, and must
// be null from the start for the failed open.
void free_all(M4RTSP_Context* s)
{
    M4OSA_free(s->frame);
    M4OSA_free(s->sessionName);
    M4OSA_free(s->receptionBase);
    // Goes through the full capacity, since slots that no stream uses have a ring as well.
    for (M4OSA_UInt32 n = 0; n < s->slotCapacity; n++) {
        M4RTSP_StreamSlot& slot = *s->slots[n];
        M4OSA_free(slot.rtpInfoTab);
        M4OSA_free(slot.absoluteUrl);
    }
    M4RTSP_FreeTexts(s);
    // Slots from kInitialSlots upwards were allocated one by one in grow_slots and are freed the
    // same way. The first ones are not heap blocks of their own, so they are left alone, and so is
    // the initial table below.
    for (M4OSA_UInt32 n = M4RTSP_kInitialSlots; n < s->slotCapacity; n++) {
        M4OSA_free(s->slots[n]);
    }
    if (s->slots != s->initialSlotTable) {
        M4OSA_free(s->slots);
    }
    M4OSA_free(s->userAgentProfileText);
    // Requests whose outcome was not collected still own their data.
    for (M4RTSP_CommandHandler& h : s->handlers) {
        M4OSA_free(h.data);
    }
    M4OSA_free(s);
}

} // namespace

// Ends all requests still waiting for an answer with the given error. Entries already answered or
// failed keep their outcome for the caller, and waiting keep-alives are removed.
void M4RTSP_FailPendingRequests(M4RTSP_Context* s, M4OSA_ERR error)
{
    M4RTSP_Lock(s);
    for (M4RTSP_CommandHandler& h : s->handlers) {
        if (h.callback != nullptr && h.result == M4WAR_RTSP_SENT) {
            fail_entry(s, &h, error);
        }
    }
    M4RTSP_Unlock(s);
}

// Creates a session from either an rtsp URL or the text of a session description, told apart by a
// leading "v=0". It contacts no server: M4RTSP_prepareConnect and M4RTSP_connect do that. On
// failure everything made so far is freed and *out is null.
M4OSA_ERR M4RTSP_open(M4RTSP_Context** out, const M4OSA_Char* text, const M4STACK_NetFunctions* net)
{
    if (out == nullptr || text == nullptr) {
        return M4ERR_PARAMETER;
    }
    *out = nullptr;
    auto* s = static_cast<M4RTSP_Context*>(M4OSA_malloc(
        sizeof(M4RTSP_Context), kRtspCore, (const M4OSA_Char*)"M4RTSP_open : p_RTSPcontext"));
    if (s == nullptr) {
        return M4ERR_ALLOC;
    }
    // Has to come before the defaults below, which replace some of the values it sets.
    M4RTSP_InitContext(s, nullptr);
    copy_field(s->userAgentText, kUserAgent);
    s->userAgent = s->userAgentText;
    copy_field(s->wapProfileText, "not set");
    copy_field(s->wapProfileDiffText, "not set");
    s->wapProfile = s->wapProfileText;
    s->wapProfileDiff = s->wapProfileDiffText;
    s->tag = M4RTSP_kTag;
    s->value4096 = 4096;
    s->requestCapacity = M4RTSP_kBufferSize;
    s->receptionCapacity = M4RTSP_kReceptionSize;
    s->receptionFree = M4OSA_TRUE;
    s->defaultRtcpInterval = 5000;
    s->requestTimeoutMs = M4RTSP_kDefaultRequestTimeoutMs;
    // -1 means that no interleaved sink is receiving a frame; otherwise the value is an index into
    // interleavedSinks.
    s->frameSink = -1;
    s->rtpInfoCapacity = 100;
    s->switchEntries = s->switchTable;
    for (M4RTSP_SwitchEntry& e : s->switchTable) {
        e.kind = kSwitchKindNone;
    }
    // Loopback until kOptionLocalAddress gives the real one. The address is used for the local end
    // of the socket and for the client addresses of a SETUP; the option leaves this port alone.
    s->localAddress.address[0] = 127;
    s->localAddress.address[3] = 1;
    s->localAddress.port = M4RTSP_kFirstClientPort;
    s->cseq = 1;
    // The function table is copied, so the caller's own need not outlive this call.
    // M4RTSP_prepareConnect tests the functions it uses for null, which covers a session opened
    // without a table.
    if (net != nullptr) {
        s->netFunctions = *net;
    }
    s->net = &s->netFunctions;

    const char* t = chars(text);
    M4OSA_ERR err = M4NO_ERROR;
    // A description is kept as sdpText, so M4RTSP_describe later returns it without sending a
    // request. The server's URL then comes from the first a=control: line in the text.
    if (std::strncmp(t, "v=0", 3) == 0) {
        s->sdpText = copy_text(t, std::strlen(t), "M4RTSP_open: sdpString");
        const char* control = std::strstr(t, "a=control:");
        if (s->sdpText == nullptr) {
            err = M4ERR_ALLOC;
        } else if (control == nullptr) {
            err = M4ERR_PARAMETER;
        } else {
            control += 10;
            size_t n = std::strcspn(control, "\r\n");
            if (n > 0 && control[n - 1] == '/') {
                n--;
            }
            err = store_url(s, control, n);
        }
    } else {
        err = store_url(s, t, std::strlen(t));
    }
    if (err == M4NO_ERROR) {
        s->receptionBase = static_cast<M4OSA_Char*>(M4OSA_malloc(
            s->receptionCapacity + 1, kRtspCore, (const M4OSA_Char*)"M4RTSP_open : p_buffer"));
        err = s->receptionBase == nullptr ? M4ERR_ALLOC : M4NO_ERROR;
        s->reception = s->receptionBase;
    }
    if (err == M4NO_ERROR) {
        // Done for the verdict and the port; the host is dropped here and read again when
        // M4RTSP_prepareConnect resolves it.
        char host[256];
        M4OSA_UInt16 port = 0;
        err = check_url(s->url, host, &port);
        s->serverNet.port = port;
    }
    for (M4OSA_UInt32 n = 0; n < s->slotCapacity; n++) {
        M4RTSP_StreamSlot& slot = *s->slots[n];
        // After an earlier error the loop allocates nothing more, so the first error is the one
        // returned.
        if (err == M4NO_ERROR) {
            err = alloc_ring(slot, s->rtpInfoCapacity);
        }
    }
    if (err != M4NO_ERROR) {
        free_all(s);
        return err;
    }
    s->connectionState = M4RTSP_kOpened;
    *out = s;
    return M4NO_ERROR;
}

// Ends the session and frees it. The caller must make sure that no other thread still uses it, and
// must not touch the pointer afterwards.
M4OSA_ERR M4RTSP_close(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->tag != M4RTSP_kTag) {
        M4OSA_free(s);
        return M4ERR_BAD_CONTEXT;
    }
    s->connectionState = M4RTSP_kClosed;
    M4OSA_ERR result = M4NO_ERROR;
    // A failing socket close is reported but does not stop the release of the memory.
    if (s->control.socket != 0 && s->netFunctions.socketClose != nullptr) {
        result = s->netFunctions.socketClose(s->control.socket);
    }
    free_all(s);
    return result;
}

// Resolves the server and opens the control socket without connecting it; M4RTSP_connect follows
// and refuses to work without this socket. On the failures of URL, resolving and opening the state
// goes back to opened.
M4OSA_ERR M4RTSP_prepareConnect(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->abortConnect) {
        return M4ERR_RTSP_CONNECT_ABORTED;
    }
    char host[256];
    M4OSA_UInt16 port = 0;
    // An alternative URL decides just where to connect. The session's own URL is left unchanged.
    M4OSA_ERR err
        = check_url(s->alternativeUrl != nullptr ? s->alternativeUrl : s->url, host, &port);
    if (err != M4NO_ERROR) {
        s->connectionState = M4RTSP_kOpened;
        return err;
    }
    if (s->netFunctions.hostResolve == nullptr
        || s->netFunctions.hostResolve(reinterpret_cast<const M4OSA_Char*>(host), &s->serverNet)
            != M4NO_ERROR) {
        s->connectionState = M4RTSP_kOpened;
        return M4ERR_NET_RESOLVE;
    }
    // The port is written after the resolve, because that call is given the whole serverNet
    // structure to fill.
    s->serverNet.port = port;
    s->serverNet.extra = 0;
    std::memcpy(s->serverAddress, s->serverNet.address, sizeof s->serverAddress);
    M4STACK_NetAddress local{};
    std::memcpy(local.address, s->localAddress.address, 4);
    local.port = 5000;
    local.extra = s->localAddress.extra;
    M4STACK_SocketHandle socket = 0;
    err = s->netFunctions.socketOpen == nullptr
        ? M4ERR_NET_CONNECT
        : s->netFunctions.socketOpen(&socket, &s->serverNet, M4STACK_kSocketStream, &local);
    if (err != M4NO_ERROR) {
        s->connectionState = M4RTSP_kOpened;
        return err == M4ERR_ALLOC ? M4ERR_ALLOC : M4ERR_NET_CONNECT;
    }
    // Binds socket, session and read function together. The owner fetches this handler through
    // kOptionSocketHandler in order to have incoming data read.
    s->control = M4STACK_SocketHandler{socket, s, M4RTSP_ReadRTSPmessage};
    return M4NO_ERROR;
}

// Starts the connection and waits until the socket becomes writable, in steps of 200 ms so that an
// abort is noticed between two steps.
M4OSA_ERR M4RTSP_connect(M4RTSP_Context* s, M4OSA_UInt32 timeoutMs)
{
    if (s == nullptr || s->control.socket == 0) {
        return M4ERR_PARAMETER;
    }
    if (s->connectionState == M4RTSP_kOpened && s->netFunctions.socketSetOption != nullptr) {
        (void)s->netFunctions.socketSetOption(s->control.socket, M4STACK_kOptionNonBlocking, 0);
        (void)s->netFunctions.socketSetOption(s->control.socket, M4STACK_kOptionNoDelay, 1);
    }
    if (s->netFunctions.socketConnect(s->control.socket) != M4NO_ERROR) {
        return M4ERR_NET_CONNECT;
    }
    M4OSA_UInt32 elapsed = 0;
    while (!s->abortConnect) {
        M4STACK_SocketHandle socket = s->control.socket;
        M4OSA_UInt32 events = M4STACK_kWaitWritable;
        M4OSA_UInt32 errors = 0;
        const M4OSA_ERR r = s->netFunctions.socketWait(1, &socket, 200, &events, &errors);
        if (r == M4NO_ERROR) {
            // A refused connection is writable too, with its error.
            if ((errors & M4STACK_kWaitError) != 0) {
                return M4ERR_NET_CONNECT;
            }
            // The state is raised only from opened. A session that was already described and
            // connects again keeps its state.
            s->connectionLost = M4OSA_FALSE;
            if (s->connectionState == M4RTSP_kOpened) {
                s->connectionState = M4RTSP_kConnected;
            }
            return M4NO_ERROR;
        }
        if (r == M4WAR_NET_TIME_OUT) {
            // Time is counted in whole steps: with timeoutMs = 500 the sum goes 200, 400, 600 and
            // the call gives up after the third wait. A time-out of 0 still gets one wait.
            elapsed += 200;
            if (elapsed >= timeoutMs) {
                return M4ERR_NET_CONNECT;
            }
            continue;
        }
        return r == M4ERR_RTSP_CONNECT_ABORTED ? r : M4ERR_NET_CONNECT;
    }
    return M4ERR_RTSP_CONNECT_ABORTED;
}

// Takes over the session part of a parsed description: aggregate URL, adaptation support and
// session name. It must run before the SETUPs, whose relative stream URLs are built on the
// aggregate URL.
M4OSA_ERR M4RTSP_setSDPhandlerSession(M4RTSP_Context* s, M4SDP_Handler* h)
{
    if (s == nullptr || h == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The pointer is kept, not a copy, so the handler must stay alive as long as the session uses
    // it.
    s->slots[0]->sdpHandler = h;
    if (s->slotsInUse == 0) {
        s->slotsInUse = 1;
    }
    M4SDP_Record* r = nullptr;
    const M4OSA_ERR found = h->getAttribute(&h->context, M4SDP_kControl, nullptr, 0, &r);
    // Other errors are let through: a description without a session-level control attribute is
    // normal, and the URL then comes from the fallbacks below.
    if (found == M4ERR_PARAMETER) {
        return M4ERR_PARAMETER;
    }
    const char* aggregate = nullptr;
    if (found == M4NO_ERROR && r != nullptr && r->value != nullptr) {
        const char* control
            = static_cast<const char*>(static_cast<M4SDP_AttributeRecord*>(r->value)->value);
        // Only a complete rtsp URL is taken from the attribute. A value such as "*" is passed over
        // and the fallbacks apply.
        if (control != nullptr && std::strlen(control) > 7
            && std::strncmp(control, "rtsp://", 7) == 0) {
            aggregate = control;
        }
    }
    if (aggregate == nullptr) {
        // Order of the fallbacks: Content-Base, then Content-Location, then the URL the session
        // was opened with.
        aggregate = s->contentBase != nullptr ? chars(s->contentBase)
            : s->contentLocation != nullptr   ? chars(s->contentLocation)
                                              : chars(s->url);
    }
    if (aggregate == nullptr) {
        return M4ERR_PARAMETER;
    }
    size_t n = std::strlen(aggregate);
    while (n > 0 && (aggregate[n - 1] == ' ' || aggregate[n - 1] == '\t')) {
        n--;
    }
    // Two copies, because the slot's URL and the session's are freed separately. Both are made
    // before either old text is freed, since aggregate may be s->url itself.
    M4OSA_Char* absolute = copy_text(aggregate, n,
        "M4RTSP_setSDPhandlerSession:p_RTSPcontext->p_SDPhandlerStruct[0].absoluteUrl");
    M4OSA_Char* url = copy_text(aggregate, n, "M4RTSP_setSDPhandlerSession : p_RTSPcontext->url");
    if (absolute == nullptr || url == nullptr) {
        M4OSA_free(absolute);
        M4OSA_free(url);
        return M4ERR_ALLOC;
    }
    M4OSA_free(s->slots[0]->absoluteUrl);
    s->slots[0]->absoluteUrl = absolute;
    M4OSA_free(s->url);
    s->url = url;

    M4SDP_Record* a = nullptr;
    if (s->adaptationEnabled
        && h->getAttribute(&h->context, M4SDP_k3gppAdaptationSupport, nullptr, 0, &a) == M4NO_ERROR
        && a != nullptr) {
        s->adaptationOn = M4OSA_TRUE;
    }

    M4OSA_free(s->sessionName);
    s->sessionName = nullptr;
    M4SDP_Record* name = nullptr;
    const char* text = nullptr;
    size_t length = 0;
    // The s= record holds its text through one pointer.
    const char* named = nullptr;
    if (h->getRecord(&h->context, M4SDP_kSessionName, 0, 0, &name) == M4NO_ERROR && name != nullptr
        && name->value != nullptr) {
        named = *static_cast<const char* const*>(name->value);
    }
    if (named != nullptr && named[0] != '\0') {
        text = named;
        length = std::strlen(text);
    } else {
        const char* u = chars(s->url);
        const char* slash = std::strrchr(u, '/');
        const char* question = std::strrchr(u, '?');
        if (slash != nullptr && slash[1] != '\0' && (question == nullptr || question > slash)) {
            text = slash + 1;
            length = question != nullptr ? static_cast<size_t>(question - text) : std::strlen(text);
        }
    }
    if (text != nullptr && length > 0) {
        s->sessionName = copy_text(text, length, "Session Name");
        if (s->sessionName == nullptr) {
            return M4ERR_ALLOC;
        }
    }
    // From here on M4RTSP_getState reports slot 0's state in place of the connection's.
    s->connectionState = M4RTSP_kDescribed;
    s->slots[0]->state = M4RTSP_kSlotDescribed;
    return M4NO_ERROR;
}

// Meant to be called repeatedly: the first call sends the request and returns M4WAR_RTSP_SENT, and
// later calls return the same until the description or an error is there.
M4OSA_ERR M4RTSP_describe(M4RTSP_Context* s, M4OSA_Char** sdp)
{
    if (s == nullptr || sdp == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_NOT_IMPLEMENTED;
    }
    M4RTSP_Lock(s);
    M4RTSP_CommandHandler* h = find_by_callback(s, describe_cb, nullptr, false);
    // A description is at hand, from an answer or from M4RTSP_open, so no request is needed. The
    // caller gets the session's own text, not a copy, and must not free it.
    if (s->sdpText != nullptr) {
        if (h != nullptr) {
            free_entry(h);
        }
        M4RTSP_Unlock(s);
        *sdp = s->sdpText;
        s->progress = 1;
        return M4NO_ERROR;
    }
    if (still_out(s, h)) {
        M4RTSP_Unlock(s); // no answer yet
        return M4WAR_RTSP_SENT;
    }
    if (h != nullptr) {
        // A DESCRIBE is out: its failure is handed out once, no second request is sent.
        const M4OSA_ERR result = h->result;
        if (result != M4NO_ERROR) {
            free_entry(h);
        }
        M4RTSP_Unlock(s);
        return result != M4NO_ERROR ? result : M4WAR_RTSP_SENT;
    }
    M4RTSP_Unlock(s);
    // No new request is sent when the last message read had a class other than success; 0 stands
    // for no class set yet.
    if (s->messageClass != 0 && s->messageClass != M4RTSP_kClassSuccess) {
        return M4ERR_RTSP_BAD_MESSAGE;
    }
    M4OSA_ERR err = M4RTSP_ComposeDescribeMessage(s);
    if (err != M4NO_ERROR) {
        return err;
    }
    return send_async(s, describe_cb, nullptr, nullptr, false);
}

// Sends the SETUP of one stream, or collects its outcome when called again with the same media
// handler. The handler pointer identifies the request, so the caller must pass the same one until
// it has the result.
M4OSA_ERR M4RTSP_setup(M4RTSP_Context* s, M4SDP_Handler* media, M4RTSP_Transport* t)
{
    if (s == nullptr || media == nullptr || t == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_NOT_IMPLEMENTED;
    }
    M4RTSP_Lock(s);
    M4RTSP_CommandHandler* h = find_by_callback(s, setup_cb, media, true);
    if (still_out(s, h)) {
        M4RTSP_Unlock(s);
        return M4WAR_RTSP_SENT;
    }
    if (h != nullptr) {
        const M4OSA_ERR result = h->result;
        if (result == M4NO_ERROR) {
            // Hands over what the answer reader put into the copy, then sets the client addresses
            // to the session's local address, which may have been changed by an option since the
            // request.
            std::memcpy(t, h->data, sizeof *t);
            std::memcpy(t->clientRtpAddress, s->localAddress.address, 16);
            std::memcpy(t->clientRtcpAddress, s->localAddress.address, 16);
            // The entry is gone once the success is collected. A further call for this media would
            // start a new SETUP.
            free_entry(h);
        } else if (result == M4ERR_RTSP_TIME_OUT || result == M4ERR_NET_SOCKET) {
            free_entry(h); // no answer came: the stream may be set up again
        }
        M4RTSP_Unlock(s);
        return result;
    }
    M4RTSP_Unlock(s);
    // The answer is read on another thread, perhaps long after this call returned, so it is
    // written into a copy owned by the entry and not into the caller's transport.
    auto* copy = static_cast<M4RTSP_Transport*>(M4OSA_malloc(
        sizeof(M4RTSP_Transport), kRtspCore, (const M4OSA_Char*)"M4RTSP_setup : transport"));
    if (copy == nullptr) {
        return M4ERR_ALLOC;
    }
    // Slot 0 is reserved for the session even when no session handler was set, so the first stream
    // gets slot 1.
    if (s->slotsInUse == 0) {
        s->slotsInUse = 1;
    }
    if (s->slotsInUse >= s->slotCapacity && grow_slots(s) != M4NO_ERROR) {
        M4OSA_free(copy);
        return M4ERR_ALLOC;
    }
    M4RTSP_StreamSlot& slot = *s->slots[s->slotsInUse++];
    slot.sdpHandler = media;
    reset_rtp_info(&slot.rtpInfo);
    std::memcpy(t->clientRtpAddress, s->localAddress.address, 16);
    std::memcpy(t->clientRtcpAddress, s->localAddress.address, 16);
    M4OSA_ERR err = get_url_media(s, slot);
    if (err == M4NO_ERROR) {
        err = M4RTSP_ComposeSetupMessage(s, t);
    }
    if (err != M4NO_ERROR) {
        drop_slot(s, media);
        M4OSA_free(copy);
        return err;
    }
    // Copied after the composition, so that the entry also holds whatever the composer changed in
    // t.
    std::memcpy(copy, t, sizeof *t);
    err = send_async(s, setup_cb, media, copy, true);
    // send_async has already freed the copy when it fails; what is left to undo is the slot.
    if (err != M4WAR_RTSP_SENT) {
        drop_slot(s, media);
    }
    return err;
}

// Sends a PLAY or collects the outcome of the one that is out. range is input for the request and
// output for the answer; it is overwritten by an answer only on success. The interval pointer may
// be null.
M4OSA_ERR M4RTSP_play(
    M4RTSP_Context* s, M4OSA_Void*, M4OSA_UInt32 range[2], M4OSA_UInt32* rtcpIntervalMs)
{
    if (s == nullptr || range == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_NOT_IMPLEMENTED;
    }
    M4RTSP_Lock(s);
    M4RTSP_CommandHandler* h = find_by_callback(s, play_cb, nullptr, false);
    if (still_out(s, h)) {
        M4RTSP_Unlock(s);
        return M4WAR_RTSP_SENT;
    }
    if (h != nullptr) {
        const M4OSA_ERR result = h->result;
        if (result == M4NO_ERROR) {
            const auto* d = static_cast<const M4OSA_UInt32*>(h->data);
            range[0] = d[0];
            range[1] = d[1];
            if (rtcpIntervalMs != nullptr) {
                *rtcpIntervalMs = d[2];
            }
            // The staged switch entries belonged to the PLAY just collected, so the table is
            // emptied for the next switch.
            if (s->switchSupported) {
                s->switchCount = 0;
                for (M4RTSP_SwitchEntry& e : s->switchTable) {
                    e = M4RTSP_SwitchEntry{nullptr, nullptr, kSwitchKindNone};
                }
            }
        }
        // Freed after a failure as well, so the next call sends a new PLAY.
        free_entry(h);
        M4RTSP_Unlock(s);
        return result;
    }
    M4RTSP_Unlock(s);
    auto* d = static_cast<M4OSA_UInt32*>(M4OSA_malloc(
        3 * sizeof(M4OSA_UInt32), kRtspCore, (const M4OSA_Char*)"M4RTSP_Play : ASynchPlayOuput"));
    if (d == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_ERR err = M4RTSP_ComposePlayMessage(s, range);
    if (err != M4NO_ERROR) {
        M4OSA_free(d);
        return err;
    }
    // Read after the composition, which is handed range itself and so may adjust it. These values
    // are what the caller gets back if the answer names no range.
    d[0] = range[0];
    d[1] = range[1];
    d[2] = s->defaultRtcpInterval;
    return send_async(s, play_cb, nullptr, d, false);
}

// Sends a PAUSE or collects the outcome of the one that is out. position is the wished position
// for the request and receives the one of the answer.
M4OSA_ERR M4RTSP_pause(M4RTSP_Context* s, M4OSA_Void*, M4OSA_UInt32* position)
{
    if (s == nullptr || position == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->protocol != 1) {
        return M4ERR_NOT_IMPLEMENTED;
    }
    // A PAUSE refers to a session on the server, so without a session identifier there is nothing
    // to pause.
    if (s->slots[0]->sessionID == nullptr) {
        return M4ERR_STATE;
    }
    M4RTSP_Lock(s);
    M4RTSP_CommandHandler* h = find_by_callback(s, pause_cb, nullptr, false);
    if (still_out(s, h)) {
        M4RTSP_Unlock(s); // no answer yet
        return M4WAR_RTSP_SENT;
    }
    if (h != nullptr) {
        const M4OSA_ERR result = h->result;
        if (result != M4NO_ERROR) {
            // The answer reader had set 5. After a failed PAUSE the value goes back to 4, that of
            // a finished PLAY, as the presentation was not paused.
            s->progress = 4;
        } else {
            *position = *static_cast<const M4OSA_UInt32*>(h->data);
        }
        free_entry(h);
        M4RTSP_Unlock(s);
        // A refusal is collected with 0; no answer at all, or a lost connection, is an error.
        return result == M4ERR_RTSP_TIME_OUT || result == M4ERR_NET_SOCKET ? result : M4NO_ERROR;
    }
    M4RTSP_Unlock(s);
    auto* d = static_cast<M4OSA_UInt32*>(M4OSA_malloc(
        sizeof(M4OSA_UInt32), kRtspCore, (const M4OSA_Char*)"M4RTSP_Pause : M4OSA_Time"));
    if (d == nullptr) {
        return M4ERR_ALLOC;
    }
    // The entry's value is preset below with the asked position, so an answer without one returns
    // that.
    M4OSA_ERR err = M4RTSP_ComposePauseMessage(s, *position);
    if (err != M4NO_ERROR) {
        M4OSA_free(d);
        return err;
    }
    *d = *position;
    return send_async(s, pause_cb, nullptr, d, false);
}

// Sends an OPTIONS request to keep the server's session alive, in one of two ways. Until
// optionsAsync is set the call waits for the answer and returns its verdict; afterwards it just
// sends, and options_cb reads the answer on the reception thread.
M4OSA_ERR M4RTSP_optionsKeepAlive(M4RTSP_Context* s, M4OSA_Void*)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR err = M4RTSP_ComposeOptionsKeepAliveMessage(s);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (s->optionsAsync) {
        err = send_async(s, options_cb, nullptr, nullptr, true);
        // For the caller a keep-alive that went out is a success, since there is no later call
        // that would collect an outcome.
        return err == M4WAR_RTSP_SENT ? M4NO_ERROR : err;
    }
    err = M4RTSP_SendAndReceiveRTSPmessage(s);
    M4RTSP_Lock(s);
    M4OSA_ERR r = err;
    if (err == M4NO_ERROR && s->messageClass == M4RTSP_kClassSuccess) {
        r = M4RTSP_DecomposeOptionsKeepAliveResponse(s);
        // One answered keep-alive is enough to go over to the way without waiting.
        s->optionsAsync = M4OSA_TRUE;
    } else if (err == M4NO_ERROR) {
        r = M4ERR_RTSP_BAD_MESSAGE;
    }
    M4RTSP_ReleaseReception(s);
    M4RTSP_Unlock(s);
    return r;
}

// Ends the presentation on the server and returns the session to its described state, so that
// streams can be set up again. It does not wait for the answer, and the socket stays open until
// M4RTSP_close.
M4OSA_ERR M4RTSP_teardown(M4RTSP_Context* s, M4OSA_Void*)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (s->control.socket == 0) {
        return M4ERR_RTSP_NO_SOCKET;
    }
    M4OSA_ERR err = M4RTSP_ComposeTeardownMessage(s, nullptr);
    if (err != M4NO_ERROR) {
        return err;
    }
    // Its answer is consumed unread: the read function stops once TEARDOWN has gone out.
    s->teardownSent = M4OSA_TRUE;
    if (s->netFunctions.socketSetOption != nullptr) {
        (void)s->netFunctions.socketSetOption(s->control.socket, M4STACK_kOptionNonBlocking, 1);
    }
    err = M4RTSP_SendRTSPmessage(s, s->request);
    // When the send fails, slots, state and CSeq stay as they were.
    if (err != M4NO_ERROR) {
        M4RTSP_Lock(s);
        M4RTSP_ReleaseReception(s);
        M4RTSP_Unlock(s);
        return err;
    }
    s->slots[0]->state = M4RTSP_kSlotDescribed;
    // The streams' texts are freed and their slots emptied. The rings stay allocated for the next
    // use, and the SDP handlers are just forgotten, as they belong to the caller.
    for (M4OSA_UInt32 i = 1; i < s->slotsInUse; i++) {
        M4RTSP_StreamSlot& slot = *s->slots[i];
        M4OSA_free(slot.absoluteUrl);
        M4OSA_free(slot.sessionID);
        slot.absoluteUrl = nullptr;
        slot.sessionID = nullptr;
        slot.controlPart = nullptr;
        slot.sdpHandler = nullptr;
    }
    s->slotsInUse = 1;
    // The next PLAY counts as a first one again and starts at 0 when the answer has no range.
    s->firstPlay = M4OSA_TRUE;
    M4RTSP_Lock(s);
    s->cseq++;
    M4RTSP_Unlock(s);
    return M4NO_ERROR;
}

// Asks for the picture and waits for the answer, unlike the requests that are polled. picture and
// size are written only when a success answer arrived; the result tells whether it could also be
// read.
M4OSA_ERR M4RTSP_getParameterPVArt(
    M4RTSP_Context* s, M4OSA_Void*, M4OSA_Void** picture, M4OSA_UInt32* size)
{
    if (s == nullptr || picture == nullptr || size == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_ERR err = M4RTSP_ComposeGetParameterPVArtMessage(s, nullptr);
    if (err != M4NO_ERROR) {
        return err;
    }
    err = M4RTSP_SendAndReceiveRTSPmessage(s);
    M4RTSP_Lock(s);
    M4OSA_ERR r = err;
    if (err == M4NO_ERROR && s->messageClass == M4RTSP_kClassSuccess) {
        M4OSA_UInt8* p = nullptr;
        r = M4RTSP_DecomposeGetParameterPVArtMessage(s, &p, size);
        *picture = p;
    } else if (err == M4NO_ERROR) {
        r = M4ERR_RTSP_BAD_MESSAGE;
    }
    // The reception is released on success and failure alike, after the answer has been read.
    M4RTSP_ReleaseReception(s);
    M4RTSP_Unlock(s);
    return r;
}

// reach-kept: not provided, as described; nothing calls it
M4OSA_ERR M4RTSP_getParameter(M4RTSP_Context*) { return M4ERR_NOT_IMPLEMENTED; }

// reach-kept: not provided, as described; nothing calls it
M4OSA_ERR M4RTSP_setParameter(M4RTSP_Context*) { return M4ERR_NOT_IMPLEMENTED; }

// reach-kept: the RTSP session's operation; nothing in the system calls it
M4OSA_ERR M4RTSP_getState(M4RTSP_Context* s, M4OSA_Void*, M4OSA_UInt32* state)
{
    // Before a description was taken over the answer is the connection state; after that it is the
    // state kept in slot 0: described, ready or playing.
    if (s == nullptr || state == nullptr) {
        return M4ERR_PARAMETER;
    }
    *state = s->connectionState == M4RTSP_kDescribed ? s->slots[0]->state : s->connectionState;
    return M4NO_ERROR;
}

// reach-kept: ends a synchronous wait from another thread; no owner in the system waits synchronously
M4OSA_ERR M4RTSP_abort(M4RTSP_Context* s)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The flag is set before the wake-up, so that the woken thread finds it. Without thread
    // functions there is nobody to wake and the call succeeds.
    s->abortRequested = M4OSA_TRUE;
    return s->threads.post != nullptr ? s->threads.post(s->threads.synchro) : M4NO_ERROR;
}

// Finds the RTP info that applies to a packet. q->info is input and output: its seq is the number
// asked for, and the whole structure is then overwritten with the entry found.
M4OSA_ERR M4RTSP_getRTPInfoForSeqNumber(M4RTSP_Context* s, M4RTSP_RtpInfoQuery* q)
{
    if (s == nullptr || q == nullptr || q->info == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4RTSP_StreamSlot* slot = stream_slot(s, q->key);
    if (slot == nullptr) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_UInt16 asked = q->info->seq;
    const M4NET_RTPinfo* best = nullptr;
    for (M4OSA_UInt32 i = 0; i < slot->rtpInfoCapacity; i++) {
        const M4NET_RTPinfo& r = slot->rtpInfoTab[i];
        // Looks for the entry with the highest sequence number not above the one asked; entries
        // without a flag are unused ring places and are skipped. With 100, 400 and 900 recorded,
        // 500 finds 400, while 50 finds none and gets the slot's current info. On equal numbers
        // the later place in the table wins.
        if ((r.flags & (M4RTSP_kSlotSeqSeen | M4RTSP_kSlotRtpTimeSeen)) != 0 && r.seq <= asked
            && (best == nullptr || r.seq >= best->seq)) {
            best = &r;
        }
    }
    *q->info = best != nullptr ? *best : slot->rtpInfo;
    return M4NO_ERROR;
}

// Reads one value of the session. The expected type of value depends on the id and is not checked.
// Texts and structures are handed out as pointers into the session: they must not be freed, and
// they end with M4RTSP_close or when the session replaces them.
M4OSA_ERR M4RTSP_getOption(M4RTSP_Context* s, M4OSA_UInt32 id, M4OSA_Void* value)
{
    if (s == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (id) {
    case M4RTSP_kOptionSocketHandler:
        *static_cast<M4STACK_SocketHandler**>(value) = &s->control;
        return M4NO_ERROR;
    case M4RTSP_kOptionLastError: {
        auto* e = static_cast<M4RTSP_LastError*>(value);
        e->status = s->errorStatus;
        e->reason = s->reasonPhrase;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionRtpInfo:
    case M4RTSP_kOptionSwitchRtpInfo: {
        auto* q = static_cast<M4RTSP_RtpInfoQuery*>(value);
        M4RTSP_StreamSlot* slot = stream_slot(s, q->key);
        // An unknown stream leaves q->info untouched and still returns M4NO_ERROR, so the caller
        // should set it to null beforehand to tell the cases apart.
        if (slot != nullptr) {
            q->info = id == M4RTSP_kOptionRtpInfo ? &slot->rtpInfo : &slot->switchRtpInfo;
        }
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionServer:
        *static_cast<const M4OSA_Char**>(value) = s->server;
        return M4NO_ERROR;
    case M4RTSP_kOptionRtpInfoAbsent:
        *static_cast<M4OSA_UInt8*>(value) = s->rtpInfoAbsent ? 1 : 0;
        return M4NO_ERROR;
    case M4RTSP_kOptionUrl:
        *static_cast<const M4OSA_Char**>(value) = s->url;
        return M4NO_ERROR;
    case M4RTSP_kOptionProgress:
        // The answer readers write the progress value under the lock on the reception thread,
        // hence the lock for reading it.
        M4RTSP_Lock(s);
        *static_cast<M4OSA_UInt32*>(value) = s->progress;
        M4RTSP_Unlock(s);
        return M4NO_ERROR;
    case M4RTSP_kOptionAggregateUrl:
        *static_cast<const M4OSA_Char**>(value) = s->slots[0]->absoluteUrl;
        return M4NO_ERROR;
    case M4RTSP_kOptionSessionName:
        *static_cast<const M4OSA_Char**>(value) = s->sessionName;
        return M4NO_ERROR;
    case M4RTSP_kOptionProtocol:
        *static_cast<M4OSA_UInt8*>(value) = static_cast<M4OSA_UInt8>(s->protocol);
        return M4NO_ERROR;
    case M4RTSP_kOption4096:
        *static_cast<M4OSA_UInt32*>(value) = s->value4096;
        return M4NO_ERROR;
    case M4RTSP_kOptionRequestCapacity:
        *static_cast<M4OSA_UInt32*>(value) = s->requestCapacity;
        return M4NO_ERROR;
    case M4RTSP_kOptionReceptionCapacity:
        *static_cast<M4OSA_UInt32*>(value) = s->receptionCapacity;
        return M4NO_ERROR;
    case M4RTSP_kOptionUnused9:
        return M4ERR_NOT_IMPLEMENTED;
    case M4RTSP_kOptionClientPort:
        *static_cast<M4OSA_UInt16*>(value) = s->nextClientRtpPort;
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

// Changes one value of the session. As with M4RTSP_getOption, the id decides what value points to,
// and a wrong type goes unnoticed.
M4OSA_ERR M4RTSP_setOption(M4RTSP_Context* s, M4OSA_UInt32 id, M4OSA_Void* value)
{
    if (s == nullptr) {
        return M4ERR_PARAMETER;
    }
    // These four ids do not look at value, so null is accepted for them. For all others it is
    // refused here, and the cases below need no test of their own.
    const bool needsValue = id != M4RTSP_kOptionDescribed && id != M4RTSP_kOptionRebuildUrls
        && id != M4RTSP_kOptionProtocol && id != M4RTSP_kOptionUnused9;
    if (needsValue && value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (id) {
    case M4RTSP_kOptionThreadFunctions:
        s->threads = *static_cast<const M4STACK_RtspThreadFunctions*>(value);
        return M4NO_ERROR;
    case M4RTSP_kOptionGetParameterCallback: {
        const auto* c = static_cast<const M4RTSP_CallbackOption*>(value);
        // The callback arrives as a general pointer and is cast to its real type, so it must have
        // exactly that signature.
        s->getParameterCallback = reinterpret_cast<M4RTSP_GetParameterFct>(c->callback);
        s->getParameterUserData = c->userData;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionRedirectCallback: {
        const auto* c = static_cast<const M4RTSP_CallbackOption*>(value);
        s->redirectCallback = reinterpret_cast<M4RTSP_RedirectFct>(c->callback);
        s->redirectUserData = c->userData;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionSpareCallback: {
        const auto* c = static_cast<const M4RTSP_CallbackOption*>(value);
        s->spareCallback[0] = c->callback;
        s->spareCallback[1] = c->userData;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionLocalAddress: {
        const auto* a = static_cast<const M4STACK_NetAddress*>(value);
        // Address and extra are taken over; the port in the given structure is ignored.
        std::memcpy(s->localAddress.address, a->address, 16);
        s->localAddress.extra = a->extra;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionUserAgent:
        copy_field(s->userAgentText, value);
        s->userAgent = s->userAgentText;
        return M4NO_ERROR;
    case M4RTSP_kOptionTcpInterleaved:
        s->tcpInterleaved = *static_cast<const M4OSA_UInt8*>(value) != 0;
        return M4NO_ERROR;
    case M4RTSP_kOptionBandwidth:
        s->bandwidth = *static_cast<const M4OSA_Int32*>(value);
        return M4NO_ERROR;
    case M4RTSP_kOptionLinkChar: {
        const auto* l = static_cast<const M4RTSP_LinkChar*>(value);
        s->gbw = l->gbw;
        s->mbw = l->mbw;
        s->mtd = l->mtd;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionSetRtpInfo: {
        const auto* q = static_cast<const M4RTSP_RtpInfoQuery*>(value);
        M4RTSP_StreamSlot* slot = stream_slot(s, q->key);
        if (slot == nullptr || q->info == nullptr) {
            return M4ERR_PARAMETER;
        }
        slot->rtpInfo.rtpTime = q->info->rtpTime;
        slot->rtpInfo.npt = q->info->npt;
        slot->rtpInfo.seq = q->info->seq;
        slot->rtpInfo.flags = q->info->flags;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionWapProfile:
        copy_field(s->wapProfileText, value);
        return M4NO_ERROR;
    case M4RTSP_kOptionWapProfileDiff:
        copy_field(s->wapProfileDiffText, value);
        return M4NO_ERROR;
    case M4RTSP_kOptionUserAgentProfile: {
        // The new text is allocated before the old one is freed, so a failure leaves the previous
        // profile in place.
        auto* text = static_cast<M4OSA_Char*>(M4OSA_malloc(
            256, kRtspCore, (const M4OSA_Char*)"Allocation of the User Agent Profile"));
        if (text == nullptr) {
            return M4ERR_ALLOC;
        }
        copy_field(text, value);
        M4OSA_free(s->userAgentProfileText);
        s->userAgentProfileText = text;
        s->userAgentProfile = text;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionAlternativeUrl:
        // Just the pointer is kept, so the caller's text must stay valid for as long as
        // M4RTSP_prepareConnect may be called.
        s->alternativeUrl = static_cast<const M4OSA_Char*>(value);
        return M4NO_ERROR;
    case M4RTSP_kOptionRtpInfoCapacity: {
        // Allowed only before the connection is made: replacing the rings throws away their
        // entries, and the reception thread writes to them once answers arrive.
        if (s->connectionState != M4RTSP_kOpened) {
            return M4ERR_STATE;
        }
        const M4OSA_UInt32 capacity = *static_cast<const M4OSA_UInt32*>(value);
        for (M4OSA_UInt32 n = 0; n < s->slotCapacity; n++) {
            M4RTSP_StreamSlot& slot = *s->slots[n];
            if (alloc_ring(slot, capacity) != M4NO_ERROR) {
                return M4ERR_ALLOC;
            }
        }
        // Remembered for the slots that grow_slots adds later.
        s->rtpInfoCapacity = capacity;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionSwitchEntry: {
        // A fourth entry is refused: the table holds three.
        if (s->switchCount >= M4RTSP_kSwitchEntries) {
            return M4ERR_PARAMETER;
        }
        s->switchTable[s->switchCount++] = *static_cast<const M4RTSP_SwitchEntry*>(value);
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionDescribed:
        s->progress = 1;
        return M4NO_ERROR;
    case M4RTSP_kOptionReplaceStream: {
        const auto* p = static_cast<const M4RTSP_StreamPair*>(value);
        // The stream keeps its slot, URL and RTP info under the new handler; kOptionRebuildUrls
        // derives the URLs anew afterwards. If no slot matches, nothing changes and the call still
        // succeeds.
        for (M4OSA_UInt32 i = 1; i < s->slotsInUse; i++) {
            if (same_handler(s->slots[i]->sdpHandler, p->oldKey)) {
                s->slots[i]->sdpHandler = p->newKey;
                break;
            }
        }
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionRebuildUrls:
        for (M4OSA_UInt32 i = 1; i < s->slotsInUse; i++) {
            // Stops at the first stream whose URL cannot be built; the ones before it already have
            // their new URL.
            const M4OSA_ERR err = get_url_media(s, *s->slots[i]);
            if (err != M4NO_ERROR) {
                return err;
            }
        }
        return M4NO_ERROR;
    case M4RTSP_kOptionAbortConnect:
        // Read by M4RTSP_prepareConnect at its start and by M4RTSP_connect before each wait, so a
        // connection in progress ends after the current wait at the latest. It stays set until the
        // option clears it.
        s->abortConnect = *static_cast<const M4OSA_UInt8*>(value) != 0;
        return M4NO_ERROR;
    case M4RTSP_kOptionRtcpInterval:
        s->defaultRtcpInterval = *static_cast<const M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4RTSP_kOptionAdaptation:
        s->adaptationEnabled = *static_cast<const M4OSA_UInt8*>(value) != 0;
        return M4NO_ERROR;
    case M4RTSP_kOptionInterleavedSink: {
        const auto* sink = static_cast<const M4RTSP_InterleavedSink*>(value);
        M4RTSP_Lock(s);
        M4RTSP_InterleavedSink* slot = nullptr;
        // A sink already registered for the channel is looked for first, so that it is replaced
        // and a channel does not get two.
        for (M4RTSP_InterleavedSink& k : s->interleavedSinks) {
            if (k.deliver != nullptr && k.channel == sink->channel) {
                slot = &k;
            }
        }
        // For a new channel the first free place is taken: once slot is set the condition fails
        // for the rest.
        for (M4RTSP_InterleavedSink& k : s->interleavedSinks) {
            if (slot == nullptr && k.deliver == nullptr && sink->deliver != nullptr) {
                slot = &k;
            }
        }
        // One frame buffer serves all sinks. It is allocated with the first of them and stays
        // until free_all.
        if (sink->deliver != nullptr && s->frame == nullptr) {
            s->frame = static_cast<M4OSA_UInt8*>(
                M4OSA_malloc(0xFFFFu, kRtspCore, (const M4OSA_Char*)"M4RTSP interleaved frame"));
        }
        M4OSA_ERR err = M4NO_ERROR;
        // A sink without a deliver function means removal and fails in no case, even for a channel
        // that has none. A new sink fails if there is no free place or no frame buffer.
        if (sink->deliver != nullptr && (slot == nullptr || s->frame == nullptr)) {
            err = slot == nullptr ? M4ERR_PARAMETER : M4ERR_ALLOC;
        } else if (slot != nullptr) {
            if (s->frameSink == slot - s->interleavedSinks) {
                s->frameSink = -1; // the frame on its way is dropped
            }
            *slot = *sink;
        }
        M4RTSP_Unlock(s);
        return err;
    }
    case M4RTSP_kOptionRequestTimeout: {
        const M4OSA_UInt32 ms = *static_cast<const M4OSA_UInt32*>(value);
        // With 0 the deadline would equal the moment of sending, and a request would be timed out
        // the first time its caller asks. A new value applies to later requests; those already out
        // keep their deadline.
        if (ms == 0) {
            return M4ERR_PARAMETER;
        }
        s->requestTimeoutMs = ms;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionProtocol:
    case M4RTSP_kOptionUnused9:
        return M4ERR_NOT_IMPLEMENTED;
    case M4RTSP_kOption4096:
        s->value4096 = *static_cast<const M4OSA_UInt32*>(value);
        return M4NO_ERROR;
    case M4RTSP_kOptionRequestCapacity: {
        // The writers compose into fixed buffers: a smaller capacity only bounds what is sent.
        const M4OSA_UInt32 capacity = *static_cast<const M4OSA_UInt32*>(value);
        s->requestCapacity = capacity < M4RTSP_kBufferSize ? capacity : M4RTSP_kBufferSize;
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionReceptionCapacity: {
        const M4OSA_UInt32 capacity = *static_cast<const M4OSA_UInt32*>(value);
        if (capacity < 2) {
            return M4ERR_PARAMETER;
        }
        auto* b = static_cast<M4OSA_Char*>(M4OSA_malloc(
            capacity + 1, kRtspCore, (const M4OSA_Char*)"Allocation of the RTSP buffers"));
        if (b == nullptr) {
            return M4ERR_ALLOC;
        }
        // The swap is made under the lock because the reception thread fills this buffer. Bytes
        // already received are dropped with the old one, so the option is best set while no answer
        // is on its way.
        M4RTSP_Lock(s);
        M4OSA_free(s->receptionBase);
        s->receptionBase = b;
        s->reception = b;
        s->receptionCapacity = capacity;
        s->receivedLength = 0;
        s->receptionFree = M4OSA_TRUE;
        M4RTSP_Unlock(s);
        return M4NO_ERROR;
    }
    case M4RTSP_kOptionClientPort:
        s->nextClientRtpPort = *static_cast<const M4OSA_UInt16*>(value);
        return M4NO_ERROR;
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}
