// Capability exchange and codec negotiation: the local capability set reordered by the
// preferred codecs before the call opens, the remote's H.223 and codec parameters read when the
// call connects, and the choice of the audio and video codec this terminal sends with. The
// master orders the choice by its own capability set and takes what the remote can receive; the
// slave follows the remote's order.
#include <cstring>
#include <string>

#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_dbg.h"

// Walks the H.245 value trees of both terminals to settle which audio and video codec is sent.
// Preferences first rewrite the order of entry numbers in the configured local set; after
// connection the remote's limits are read into the context, and channel setup then depends on them
// for adaptation layer and rate. Selection follows the descriptor order of one set, tests support
// in the other and fills audioDesc and videoDesc, from which the channels are opened. The MPEG-4
// decoder configuration is stored for the local side before an open, read from the remote, and
// searched for the picture size.
#define CC_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_CC, (level), __VA_ARGS__)

namespace {

// The first three double as outcomes of the choice: kNoVideo means that audio was chosen and video
// was not, kNoAudio the reverse, kNoChannel neither. KBTVTELS_cc_createOutgoingLogicalChannels
// decides by them which channels to open.
constexpr M4OSA_ERR kNoAudio = 0x5002001a;
constexpr M4OSA_ERR kNoVideo = 0x5002001b;
constexpr M4OSA_ERR kNoChannel = 0x5002001c;
constexpr M4OSA_ERR kMsdFailed = 0x9002000b;
constexpr M4OSA_ERR kCodecUnsupported = 0x9002000e;
constexpr M4OSA_ERR kNoMuxCapability = 0x90020010;
constexpr M4OSA_ERR kBadAmrRate = 0x80000007;
constexpr M4OSA_ERR kAudioOpenFailed = 0x90020007;
constexpr M4OSA_ERR kVideoOpenFailed = 0x90020008;

HAPP stack(KBTVTELS_CcContext* c) { return c->rvalContext ? c->rvalContext->hStack : nullptr; }
HCALL call(KBTVTELS_CcContext* c) { return c->rvalContext ? c->rvalContext->hCall : nullptr; }

// A negative node gives an invalid node again, so lookups can be nested and one check of the last
// result is enough.
RvPvtNodeId at(HPVT t, RvPvtNodeId node, const char* path)
{
    return node < 0 ? RV_PVT_INVALID_NODEID : pvtGetNodeIdByPath(t, node, path);
}

// Returns otherwise both for an invalid node and for an absent path, so a caller can't tell a
// missing field from one that holds that value: a missing maxBitRate read with 0 counts as a rate
// of 0.
RvInt32 value_at(HPVT t, RvPvtNodeId node, const char* path, RvInt32 otherwise = -1)
{
    RvInt32 v = otherwise;
    if (node < 0 || pvtGetByPath(t, node, path, nullptr, &v, nullptr) < 0)
        return otherwise;
    return v;
}

const char* kind_of(bool video) { return video ? "Video" : "Audio"; }

// The node of a capability of that codec under a table entry, in the given form
// ("receiveAndTransmit", "receive" or "transmit").
RvPvtNodeId form_node(HPVT t, RvPvtNodeId entry, const char* form, bool video, const char* codec)
{
    // With "receive", video and "h263VideoCapability" the path is
    // capability.receiveVideoCapability.h263VideoCapability; a null codec stops at the form,
    // whatever codec lies below it.
    std::string path = std::string("capability.") + form + kind_of(video) + "Capability";
    if (codec)
        path += std::string(".") + codec;
    return at(t, entry, path.c_str());
}

// The text form of a generic capability's identifier ("itu-t recommendation h 245 1 0 0").
std::string identifier_text(HPVT t, RvPvtNodeId generic)
{
    RvPvtNodeId id = at(t, generic, "capabilityIdentifier.standard");
    if (id < 0)
        return {};
    char octets[64] = {};
    RvInt32 n = pvtGetString(t, id, sizeof octets, octets);
    if (n <= 0 || n > static_cast<RvInt32>(sizeof octets))
        return {};
    char text[100] = {};
    int len = utlDecodeOID(n, octets, sizeof text, text);
    return len > 0 ? std::string(text, static_cast<size_t>(len)) : std::string();
}

// The capability table entry with that number.
RvPvtNodeId entry_numbered(HPVT t, RvPvtNodeId table, RvInt32 number)
{
    // Descriptors name entries by capabilityTableEntryNumber, which need not equal the position in
    // the table, so the brothers are searched one by one.
    for (RvPvtNodeId e = pvtChild(t, table); e >= 0; e = pvtBrother(t, e))
        if (value_at(t, e, "capabilityTableEntryNumber") == number)
            return e;
    return RV_PVT_INVALID_NODEID;
}

// The entry numbers of a set's first capability descriptor, alternative sets in order.
M4OSA_ERR first_descriptor_numbers(
    HPVT t, RvPvtNodeId set, RvInt32* numbers, int capacity, int* count)
{
    *count = 0;
    RvPvtNodeId descriptors = at(t, set, "capabilityDescriptors");
    if (descriptors < 0) {
        CC_TRACE(1, "CC: ERROR - cap descs retrieval failed\n");
        return KBTVTELS_CC_ERR_STACK;
    }
    // The first child alone is taken; further descriptors have no say in the order.
    RvPvtNodeId sims = at(t, pvtChild(t, descriptors), "simultaneousCapabilities");
    if (sims < 0) {
        CC_TRACE(1, "CC: ERROR - in locating simultaneousCap \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    if (pvtChild(t, sims) < 0) {
        CC_TRACE(1, "CC: ERROR - no simultaneous capabilities \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    // The alternative sets are flattened: {1, 2} followed by {3} gives 1, 2, 3. Numbers past the
    // capacity are dropped without an error.
    for (RvPvtNodeId alt = pvtChild(t, sims); alt >= 0; alt = pvtBrother(t, alt))
        for (RvPvtNodeId n = pvtChild(t, alt); n >= 0 && *count < capacity; n = pvtBrother(t, n)) {
            RvInt32 v = -1;
            if (pvtGet(t, n, nullptr, nullptr, &v, nullptr) < 0) {
                CC_TRACE(1, "CC: ERROR - in getting cap entry number within cap. desc.\n");
                return KBTVTELS_CC_ERR_STACK;
            }
            numbers[(*count)++] = v;
        }
    return M4NO_ERROR;
}

// Whether the set can receive the codec: a receive or receive-and-transmit capability of it
// (a generic video one with the same identifier). For the slave (status 1) a transmit-only one
// counts too: nothing of that medium will come from the remote.
M4OSA_ERR remote_support(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId set, bool video,
    const char* codec, const std::string* identifier, int status)
{
    if (!t) {
        CC_TRACE(1, "CC: ERROR - Val tree fetch failed \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    RvPvtNodeId table = at(t, set, "capabilityTable");
    if (table < 0) {
        if (status == cmMSMaster)
            return video ? kNoVideo : kNoAudio;
        CC_TRACE(1, "CC: ERROR - cap table fetch failed \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    if (pvtChild(t, table) < 0) {
        CC_TRACE(1, "CC: ERROR - cap table child fetch failed\n");
        return KBTVTELS_CC_ERR_STACK;
    }
    // Without an identifier the codec name alone decides. Generic video capabilities share one
    // name, so there the identifier has to separate one codec from another.
    auto same
        = [&](RvPvtNodeId node) { return !identifier || identifier_text(t, node) == *identifier; };
    for (RvPvtNodeId e = pvtChild(t, table); e >= 0; e = pvtBrother(t, e)) {
        for (const char* form : {"receiveAndTransmit", "receive"}) {
            RvPvtNodeId node = form_node(t, e, form, video, codec);
            if (node >= 0 && same(node))
                return M4NO_ERROR;
        }
        RvPvtNodeId node = form_node(t, e, "transmit", video, codec);
        // This match has a side effect: the receiving side of the medium is marked as connected
        // and settled although no channel has come in.
        if (status == cmMSSlave && node >= 0 && same(node)) {
            if (video)
                c->incomingVideoConnected = c->videoRxSettled = 1;
            else
                c->incomingAudioConnected = c->audioRxSettled = 1;
            return M4NO_ERROR;
        }
    }
    return kCodecUnsupported;
}

// The AMR rate for sending: the preferred one, or the remote's maximum when that is lower.
M4OSA_ERR amr_rate(KBTVTELS_CcContext* c, M4OSA_UInt32* rate)
{
    *rate = c->prefs.txAudioCodec == 1 ? c->prefs.txAudioBitRate : 12200;
    // remoteAmrMaxRate counts in units of 100 bit/s. A preference of 12200 needs at least 122;
    // with a remote maximum of 80 the switch lowers the rate to 7950.
    if (c->remoteAmrMaxRate >= *rate / 100)
        return M4NO_ERROR;
    switch (c->remoteAmrMaxRate) {
    // 4750 is 47.5 units, so both the value rounded down and the one rounded up are accepted; 5150
    // and 7950 have two labels for the same reason.
    case 47:
    case 48:
        *rate = 4750;
        return M4NO_ERROR;
    case 51:
    case 52:
        *rate = 5150;
        return M4NO_ERROR;
    case 59:
        *rate = 5900;
        return M4NO_ERROR;
    case 67:
        *rate = 6700;
        return M4NO_ERROR;
    case 74:
        *rate = 7400;
        return M4NO_ERROR;
    case 79:
    case 80:
        *rate = 7950;
        return M4NO_ERROR;
    case 102:
        *rate = 10200;
        return M4NO_ERROR;
    case 122:
        *rate = 12200;
        return M4NO_ERROR;
    // A lower maximum that matches none of the listed rates, such as 0 or 60, is refused and not
    // rounded down to the next rate.
    default:
        return kBadAmrRate;
    }
}

void set_desc(KBTVTELS_CcChannelDesc* d, const char* codec, M4OSA_UInt32 media, M4OSA_UInt32 sdu,
    M4OSA_UInt32 rate)
{
    // Clearing first and copying one byte less than the field keeps the name terminated. alCode
    // and modeIndex are left alone, so the adaptation layer picked before negotiation survives
    // when the codec is filled in.
    std::memset(d->codecName, 0, sizeof d->codecName);
    std::strncpy(d->codecName, codec, sizeof d->codecName - 1);
    d->media = media;
    d->sduSize = sdu;
    d->bitRate = rate;
}

// The audio codec of one capability (the node under the form); set and chosen when the other
// set can receive it.
M4OSA_ERR try_audio(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId cap, RvPvtNodeId other,
    int checkStatus, bool* chosen)
{
    // A codec that the other set can't receive is no error: chosen stays false and the caller goes
    // on to its next entry.
    if (at(t, cap, "genericAudioCapability") >= 0
        && remote_support(c, t, other, false, "genericAudioCapability", nullptr, checkStatus)
            == M4NO_ERROR) {
        set_desc(&c->audioDesc, "genericAudioCapability", 0, 0,
            c->prefs.txAudioCodec == 1 ? c->prefs.txAudioBitRate : 12200);
        M4OSA_UInt32 rate = 0;
        if (amr_rate(c, &rate) != M4NO_ERROR)
            return kBadAmrRate;
        c->audioDesc.bitRate = rate;
        *chosen = true;
    } else if (at(t, cap, "g7231") >= 0
        && remote_support(c, t, other, false, "g7231", nullptr, checkStatus) == M4NO_ERROR) {
        set_desc(&c->audioDesc, "g7231", 0, 0,
            c->prefs.txAudioCodec == 2 ? c->prefs.txAudioBitRate : 6300);
        *chosen = true;
    }
    return M4NO_ERROR;
}

// The video codec of one capability; mpeg4Rate600 gives the MPEG-4 descriptor the rate the
// channel's bit-rate mapping turns into 400.
M4OSA_ERR try_video(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId cap, RvPvtNodeId other,
    int checkStatus, bool* chosen, bool mpeg4Rate600)
{
    RvPvtNodeId generic = at(t, cap, "genericVideoCapability");
    if (generic >= 0 && at(t, generic, "capabilityIdentifier.standard") >= 0) {
        const std::string id = identifier_text(t, generic);
        if (remote_support(c, t, other, true, "genericVideoCapability", &id, checkStatus)
            != M4NO_ERROR)
            return M4NO_ERROR;
        M4OSA_UInt32 rate = c->prefs.txVideoBitRate;
        // The remote's maximum is in units of 100 bit/s: 480 with a preference of 64000 gives
        // 48000. The stored preference is lowered too, so later uses of it see the limit.
        if (c->remoteMpeg4MaxRate * 100 < rate) {
            rate = c->remoteMpeg4MaxRate * 100;
            c->prefs.txVideoBitRate = rate;
        }
        set_desc(&c->videoDesc, "genericVideoCapability", 1, 512, mpeg4Rate600 ? 600 : rate);
        c->videoDesc.modeIndex = 0;
        // The decoder configuration has to be in the configured channel before that channel is
        // opened by name. If storing it fails, the codec isn't chosen and the error goes up.
        M4OSA_ERR e = KBTVTELS_cc_addMpegDecoderConfigInfo(c);
        if (e == M4NO_ERROR)
            *chosen = true;
        return e;
    }
    if (at(t, cap, "h263VideoCapability") >= 0
        && remote_support(c, t, other, true, "h263VideoCapability", nullptr, checkStatus)
            == M4NO_ERROR) {
        M4OSA_UInt32 rate = c->prefs.txVideoBitRate;
        if (c->remoteH263MaxRate * 100 < rate)
            rate = c->remoteH263MaxRate * 100;
        set_desc(&c->videoDesc, "h263VideoCapability", 1, 512, rate);
        c->videoDesc.modeIndex = 0;
        *chosen = true;
    }
    return M4NO_ERROR;
}

// One capability table entry of the set whose order rules; the other set must support it.
M4OSA_ERR check_entry(KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId entry, RvPvtNodeId other,
    bool* audioChosen, bool* videoChosen, int status)
{
    const bool master = status == cmMSMaster;
    for (bool video : {false, true}) {
        bool& chosen = video ? *videoChosen : *audioChosen;
        // The first usable entry wins: once a medium is chosen, later entries can't overwrite its
        // descriptor or its flags here.
        if (chosen)
            continue;
        M4OSA_Bool& rxtx = video ? c->chosenVideoRxTx : c->chosenAudioRxTx;
        RvPvtNodeId cap = form_node(t, entry, "receiveAndTransmit", video, nullptr);
        if (master)
            rxtx = cap >= 0 ? 1 : 0;
        if (cap < 0)
            cap = form_node(t, entry, "receive", video, nullptr);
        // The master's own set rules, so a transmit-only entry can still name a codec to send. It
        // also means that this terminal takes in nothing of that medium, hence the receiving side
        // is marked as settled.
        if (cap < 0 && master) {
            cap = form_node(t, entry, "transmit", video, nullptr);
            if (cap >= 0) {
                if (video)
                    c->incomingVideoConnected = c->videoRxSettled = 1;
                else
                    c->incomingAudioConnected = c->audioRxSettled = 1;
            }
        }
        if (cap < 0)
            continue;
        M4OSA_ERR e = video ? try_video(c, t, cap, other, status, &chosen, true)
                            : try_audio(c, t, cap, other, status, &chosen);
        if (e != M4NO_ERROR)
            return e;
    }
    return M4NO_ERROR;
}

// The master's choice of a medium in the remote's order (the local entry is receive-only).
M4OSA_ERR follow_remote(
    KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId local, RvPvtNodeId remote, bool video, bool* chosen)
{
    RvPvtNodeId table = at(t, remote, "capabilityTable");
    if (table < 0) {
        CC_TRACE(1, "CC: ERROR - remote cap table fetch failed \n");
        return video ? kNoVideo : kNoAudio;
    }
    RvInt32 numbers[64];
    int count = 0;
    if (M4OSA_ERR e = first_descriptor_numbers(t, remote, numbers, 64, &count))
        return e;
    for (int i = 0; i < count && !*chosen; ++i) {
        RvPvtNodeId entry = entry_numbered(t, table, numbers[i]);
        RvPvtNodeId cap = form_node(t, entry, "receiveAndTransmit", video, nullptr);
        if (cap < 0)
            cap = form_node(t, entry, "receive", video, nullptr);
        if (cap < 0)
            continue;
        // The local set is now the one checked for support. False keeps the limited MPEG-4 rate,
        // so 48000 can reach the channel as 480 instead of 400.
        M4OSA_ERR e = video ? try_video(c, t, cap, local, cmMSMaster, chosen, false)
                            : try_audio(c, t, cap, local, cmMSMaster, chosen);
        // A video error ends the search, while an audio error, such as an unusable AMR maximum,
        // still lets a later entry be tried.
        if (e != M4NO_ERROR && video)
            return kCodecUnsupported;
    }
    return *chosen ? M4NO_ERROR : kCodecUnsupported;
}

bool first_entry_rxtx(HPVT t, RvPvtNodeId set)
{
    RvPvtNodeId table = at(t, set, "capabilityTable");
    if (table < 0) {
        CC_TRACE(1, "CC: ERROR - remote terminal capabilityTable retrieval failed \n");
        return false;
    }
    // The first entry stands in for the whole set: later entries are not looked at, and an empty
    // table gives false.
    RvPvtNodeId first = pvtChild(t, table);
    return form_node(t, first, "receiveAndTransmit", true, nullptr) >= 0
        || form_node(t, first, "receiveAndTransmit", false, nullptr) >= 0;
}

// first is the set whose order rules and second the one checked for support: local and remote for
// the master, the other way round for the slave. The loop stops once both media have a codec. If
// one or both are missing at its end, the return value tells which, and the matching audioToOpen
// or videoToOpen is cleared.
M4OSA_ERR codec_pref(
    KBTVTELS_CcContext* c, HPVT t, RvPvtNodeId first, RvPvtNodeId second, int status)
{
    const bool master = status == cmMSMaster;
    const bool remoteRxTx = first_entry_rxtx(t, master ? second : first);
    if (!master)
        c->remoteFirstRxTx = remoteRxTx;
    RvPvtNodeId table = at(t, first, "capabilityTable");
    if (table < 0) {
        // For the slave, a remote without a table means that there is nothing to send, which is an
        // outcome and not a stack error; the master's own table must exist.
        if (!master) {
            c->audioToOpen = c->videoToOpen = 0;
            return kNoChannel;
        }
        CC_TRACE(1, "CC: ERROR - capabilityTable retrieval failed \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    RvInt32 numbers[64];
    int count = 0;
    if (M4OSA_ERR e = first_descriptor_numbers(t, first, numbers, 64, &count))
        return e;
    bool audio = false, video = false;
    for (int i = 0; i < count && !(audio && video); ++i) {
        RvPvtNodeId entry = entry_numbered(t, table, numbers[i]);
        if (entry < 0)
            continue;
        // When the remote's first entry can't both receive and transmit, a local receive entry
        // under AL2 (code 2 or 3) defers to the remote's order. A failed search isn't an error:
        // the medium stays open for the next local entry.
        if (master && !remoteRxTx) {
            const bool rxVideo = form_node(t, entry, "receive", true, nullptr) >= 0;
            const bool rxAudio = form_node(t, entry, "receive", false, nullptr) >= 0;
            if (!video && rxVideo && (c->videoDesc.alCode == 2 || c->videoDesc.alCode == 3)) {
                (void)follow_remote(c, t, first, second, true, &video);
                continue;
            }
            if (!audio && rxAudio && (c->audioDesc.alCode == 2 || c->audioDesc.alCode == 3)) {
                (void)follow_remote(c, t, first, second, false, &audio);
                continue;
            }
        }
        if (check_entry(c, t, entry, second, &audio, &video, status) != M4NO_ERROR)
            return kCodecUnsupported;
    }
    if (audio && video)
        return M4NO_ERROR;
    if (audio) {
        c->videoToOpen = 0;
        return kNoVideo;
    }
    if (video) {
        c->audioToOpen = 0;
        return kNoAudio;
    }
    c->audioToOpen = c->videoToOpen = 0;
    return kNoChannel;
}

const char* preferred_name(bool video, M4OSA_UInt32 codec)
{
    if (video)
        return codec == 0 ? "genericVideoCapability" : codec == 1 ? "h263VideoCapability" : nullptr;
    return codec == 1 ? "genericAudioCapability" : codec == 2 ? "g7231" : nullptr;
}

// Moves the entry number of the preferred codec to the front of the first alternative set that
// holds it. Tree nodes stay in place and just their values are rewritten; the capability table
// keeps its order.
M4OSA_ERR set_preference(KBTVTELS_CcContext* c, bool video, M4OSA_UInt32 codec)
{
    const char* which = video ? "Video" : "Audio";
    const char* name = preferred_name(video, codec);
    if (!name) {
        CC_TRACE(1, "CC: ERROR - Codec not supported");
        return kCodecUnsupported;
    }
    HPVT t = Rv3G324mGetValTree(stack(c));
    RvPvtNodeId h245 = cmGetH245ConfigurationHandle(stack(c));
    RvPvtNodeId set = at(t, h245, "capabilities.terminalCapabilitySet");
    RvPvtNodeId table = at(t, set, "capabilityTable");
    if (!t || table < 0)
        return KBTVTELS_CC_ERR_STACK;
    RvInt32 preferred = -1;
    for (RvPvtNodeId e = pvtChild(t, table); e >= 0 && preferred < 0; e = pvtBrother(t, e))
        for (const char* form : {"receiveAndTransmit", "receive", "transmit"})
            if (form_node(t, e, form, video, name) >= 0) {
                preferred = value_at(t, e, "capabilityTableEntryNumber");
                break;
            }
    if (preferred < 0) {
        CC_TRACE(1,
            "CC: ERROR - KBTVTELS_cc_set%sPrefParams: Preferred codec not found in "
            "capabilitytable. "
            "Returning M4CC_CODEC_UNSUPPORTED",
            which);
        return kCodecUnsupported;
    }
    RvPvtNodeId descriptors = at(t, set, "capabilityDescriptors");
    for (RvPvtNodeId d = pvtChild(t, descriptors); d >= 0; d = pvtBrother(t, d)) {
        RvPvtNodeId sims = at(t, d, "simultaneousCapabilities");
        for (RvPvtNodeId alt = pvtChild(t, sims); alt >= 0; alt = pvtBrother(t, alt)) {
            RvPvtNodeId nodes[20];
            RvInt32 before[20];
            int j = 0;
            bool found = false;
            // Collects the nodes up to the preferred number. For a set 4, 7, 9 with 9 preferred,
            // before holds 4 and 7, j is 2, and the writes below give 9, 4, 7. If 4 is preferred,
            // j is 0 and the first node gets its own value again.
            for (RvPvtNodeId n = pvtChild(t, alt); n >= 0; n = pvtBrother(t, n)) {
                RvInt32 v = -1;
                (void)pvtGet(t, n, nullptr, nullptr, &v, nullptr);
                if (v == preferred) {
                    nodes[j] = n;
                    found = true;
                    break;
                }
                // nodes[19] is the last slot and is kept for the preferred number, so at most 19
                // others can stand before it.
                if (j == 19)
                    break; // longer sets than the configured ones keep their order
                nodes[j] = n;
                before[j++] = v;
            }
            if (!found)
                continue;
            // Position 0 takes the preferred number, 1 to j the ones that stood before it.
            bool ok = pvtSet(t, nodes[0], -1, preferred, nullptr) >= 0;
            for (int k = 0; k < j && ok; ++k)
                ok = pvtSet(t, nodes[k + 1], -1, before[k], nullptr) >= 0;
            if (!ok) {
                CC_TRACE(1,
                    video ? "CC: ERROR - in SETTING VIDEO PREFERENCE"
                          : "CC: ERROR - in SETTING AUDIO PREFERENCE");
                return KBTVTELS_CC_ERR_STACK;
            }
            CC_TRACE(2, "CC: LEAVE - KBTVTELS_cc_set%sPrefParams(), returning M4NO_ERROR", which);
            return M4NO_ERROR;
        }
    }
    CC_TRACE(
        1, "CC: LEAVE - KBTVTELS_cc_set%sPrefParams(), returning M4CC_CODEC_UNSUPPORTED", which);
    return kCodecUnsupported;
}

// Reads n bits, most significant first; false past the end.
struct BitReader {
    const M4OSA_UInt8* data;
    M4OSA_UInt32 length;
    M4OSA_UInt32 bit;
    bool read(int n, M4OSA_UInt32* out)
    {
        M4OSA_UInt32 v = 0;
        for (int i = 0; i < n; ++i, ++bit) {
            // Checked for each bit, so a field cut off by the end fails; out then keeps its old
            // value, though bit has moved on.
            if (bit / 8 >= length)
                return false;
            v = (v << 1) | ((data[bit / 8] >> (7 - bit % 8)) & 1u);
        }
        *out = v;
        return true;
    }
};

} // namespace

// Keeps a full copy, which negotiation may change later: a lower MPEG-4 limit of the remote
// replaces txVideoBitRate in it. The caller's structure isn't touched by that.
void KBTVTELS_cc_setPrefParams(KBTVTELS_CcContext* c, const KBTVTELS_callParams* p)
{
    c->prefs = *p;
    c->muxLevel = p->muxLevel;
}

M4OSA_ERR KBTVTELS_cc_setVideoPrefParams(KBTVTELS_CcContext* c, const KBTVTELS_callParams* p)
{
    return c && p ? set_preference(c, true, p->txVideoCodec) : M4ERR_PARAMETER;
}

M4OSA_ERR KBTVTELS_cc_setAudioPrefParams(KBTVTELS_CcContext* c, const KBTVTELS_callParams* p)
{
    return c && p ? set_preference(c, false, p->txAudioCodec) : M4ERR_PARAMETER;
}

// Has to run before KBTVTELS_cc_createOutgoingLogicalChannels, which takes the adaptation layer
// and the rate limits from the fields filled here and doesn't read them itself. Absent fields
// become 0 or false; a missing H.223 part ends the reading with an error before the codec table is
// looked at.
M4OSA_ERR KBTVTELS_cc_getRemoteParameters(KBTVTELS_CcContext* c)
{
    RvPvtNodeId set = RV_PVT_INVALID_NODEID;
    if (!call(c) || cmCallGetRemoteCapabilities(call(c), nullptr, 0, nullptr, 0, &set) < 0
        || set < 0) {
        CC_TRACE(1, "CC: Remote capabilities Not Present \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    HPVT t = Rv3G324mGetValTree(stack(c));
    if (!t) {
        CC_TRACE(1, "CC: PVT handle get failed \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    RvPvtNodeId mux = at(t, set, "multiplexCapability");
    if (mux < 0) {
        CC_TRACE(1, "CC: node id fetch for the multiplexCapability member failed\n");
        return kNoMuxCapability;
    }
    RvPvtNodeId h223 = at(t, mux, "h223Capability");
    if (h223 < 0) {
        CC_TRACE(1, "CC: Failed to get h223Capability \n");
        return kNoMuxCapability;
    }
    c->remoteVideoAl3 = value_at(t, h223, "videoWithAL3", 0) == 1;
    c->remoteVideoAl2 = value_at(t, h223, "videoWithAL2", 0) == 1;
    c->remoteAl2SduSize = static_cast<M4OSA_UInt32>(value_at(t, h223, "maximumAl2SDUSize", 0));
    c->remoteAl3SduSize = static_cast<M4OSA_UInt32>(value_at(t, h223, "maximumAl3SDUSize", 0));
    RvPvtNodeId table = at(t, set, "capabilityTable");
    // An entry is matched against four codecs in turn, and continue ends it at the first hit. Two
    // entries of the same codec leave the values of the later one.
    for (RvPvtNodeId e = pvtChild(t, table); e >= 0; e = pvtBrother(t, e)) {
        RvPvtNodeId n = RV_PVT_INVALID_NODEID;
        for (const char* form : {"receiveAndTransmit", "receive", "transmit"})
            if (n < 0)
                n = form_node(t, e, form, true, "genericVideoCapability");
        if (n >= 0) {
            c->remoteMpeg4MaxRate = static_cast<M4OSA_UInt32>(value_at(t, n, "maxBitRate", 0));
            continue;
        }
        for (const char* form : {"receiveAndTransmit", "receive", "transmit"})
            if (n < 0)
                n = form_node(t, e, form, true, "h263VideoCapability");
        if (n >= 0) {
            c->remoteH263MaxRate = static_cast<M4OSA_UInt32>(value_at(t, n, "maxBitRate", 0));
            // A picture format counts as supported when its MPI field is present; the value isn't
            // read.
            c->remoteSqcif = at(t, n, "sqcifMPI") >= 0;
            c->remoteQcif = at(t, n, "qcifMPI") >= 0;
            c->remoteH263Tsto = value_at(t, n, "temporalSpatialTradeOffCapability", 0) == 1;
            continue;
        }
        for (const char* form : {"receiveAndTransmit", "receive", "transmit"})
            if (n < 0)
                n = form_node(t, e, form, false, "genericAudioCapability");
        if (n >= 0) {
            c->remoteAmrMaxRate = static_cast<M4OSA_UInt32>(value_at(t, n, "maxBitRate", 0));
            RvPvtNodeId collapsing = pvtChild(t, at(t, n, "collapsing"));
            c->amrCollapsing = static_cast<M4OSA_UInt32>(
                value_at(t, collapsing, "parameterValue.unsignedMin", 0));
            continue;
        }
        for (const char* form : {"receiveAndTransmit", "receive", "transmit"})
            if (n < 0)
                n = form_node(t, e, form, false, "g7231");
        if (n >= 0) {
            c->g7231SilenceSuppression = value_at(t, n, "silenceSuppression", 0) == 1;
            c->g7231Frames = static_cast<M4OSA_UInt32>(value_at(t, n, "maxAl-sduAudioFrames", 0));
        }
    }
    return M4NO_ERROR;
}

// Fills both descriptors, lets the negotiation choose the codecs, then opens audio before video.
// The return value is the negotiation's outcome, so kNoVideo can come back although the audio
// channel was opened; a failed audio open returns before video is tried.
M4OSA_ERR KBTVTELS_cc_createOutgoingLogicalChannels(KBTVTELS_CcContext* c)
{
    RvPvtNodeId local = RV_PVT_INVALID_NODEID, remote = RV_PVT_INVALID_NODEID;
    if (!call(c) || cmCallGetLocalCapabilities(call(c), nullptr, 0, nullptr, 0, &local) < 0
        || local < 0) {
        CC_TRACE(
            1, "CC: ERROR - Local Caps fetch failed in KBTVTELS_cc_createOutgoingLogicalChannels");
        return KBTVTELS_CC_ERR_STACK;
    }
    // The sizes matter beyond the SDU: KBTVTELS_cc_openLogicalChannel makes a channel
    // bidirectional just when the size is above 0 and the AL code is 4 to 9, so audio with size 0
    // stays one-way.
    set_desc(&c->videoDesc, "nocodec", 1, 512, c->videoDesc.bitRate);
    set_desc(&c->audioDesc, "nocodec", 0, 0, c->audioDesc.bitRate);
    // AL2 wins when the remote takes video over both. Otherwise AL3 gives code 5, one control
    // field octet, and so a bidirectional video channel; a remote with neither gets code 0.
    c->videoDesc.alCode = c->remoteVideoAl2 ? 2 : c->remoteVideoAl3 ? 5 : 0;
    c->audioDesc.alCode = 2;
    CC_TRACE(2, "CC: Outgoing Audio AL is AL2-WithSN\n");
    if (cmCallGetRemoteCapabilities(call(c), nullptr, 0, nullptr, 0, &remote) < 0 || remote < 0) {
        CC_TRACE(1, "CC: ERROR Remote capabilities not present \n");
        return M4NO_ERROR;
    }
    HPVT t = Rv3G324mGetValTree(stack(c));
    const int status = cmCallMasterSlaveStatus(call(c));
    M4OSA_ERR pref;
    if (status == cmMSSlave) {
        pref = codec_pref(c, t, remote, local, status);
    } else if (status == cmMSMaster) {
        pref = codec_pref(c, t, local, remote, status);
    } else {
        CC_TRACE(1, "CC: Error in Master-Slave determination \n");
        return kMsdFailed;
    }
    if (pref != kNoChannel && pref != kNoAudio) {
        if (KBTVTELS_cc_openLogicalChannel(c, &c->audioDesc, 0) != M4NO_ERROR) {
            CC_TRACE(1, "CC: audio channel creation failed \n");
            return kAudioOpenFailed;
        }
        CC_TRACE(1, "CC: audio codec for OG channel is %s \n", c->audioDesc.codecName);
    }
    if (pref != kNoChannel && pref != kNoVideo) {
        if (status == cmMSSlave)
            KBTVTELS_cc_followMastersVideo(c);
        if (KBTVTELS_cc_openLogicalChannel(c, &c->videoDesc, 0) != M4NO_ERROR) {
            CC_TRACE(1, "CC: video channel creation failed in cc_callStateChangedEv\n");
            return kVideoOpenFailed;
        }
        CC_TRACE(1, "CC: video codec for OG channel is %s \n", c->videoDesc.codecName);
    }
    // Sent once after both opens, so that the table can cover the channels just opened.
    if (pref != kNoChannel)
        (void)Rv3G324mCallSendMultiplexEntryTable(call(c));
    return pref;
}

// The index goes to the stack as channel parameter 1006. Indexes 0 to 7 are the AMR rates in
// rising order, 8 and 9 the two G.723.1 rates; 12200 has no label of its own and gets 7 through
// the default, as does an unlisted rate.
void KBTVTELS_cc_setAudioBitRate(KBTVTELS_CcContext*, KBTVTELS_CcChannelDesc* d)
{
    switch (d->bitRate) {
    case 4750:
        d->modeIndex = 0;
        break;
    case 5150:
        d->modeIndex = 1;
        break;
    case 5900:
        d->modeIndex = 2;
        break;
    case 6700:
        d->modeIndex = 3;
        break;
    case 7400:
        d->modeIndex = 4;
        break;
    case 7950:
        d->modeIndex = 5;
        break;
    case 10200:
        d->modeIndex = 6;
        break;
    case 5300:
        d->modeIndex = 8;
        break;
    case 6300:
        d->modeIndex = 9;
        break;
    default:
        d->modeIndex = 7;
        break;
    }
}

// Turns the descriptor's bit/s into units of 100: 48000 becomes 480, whereas 64000 or 600 becomes
// 400. The change is made in place and can't be repeated, since a second call would turn 480 into
// 400.
void KBTVTELS_cc_setVideoBitRate(KBTVTELS_CcContext*, KBTVTELS_CcChannelDesc* d)
{
    switch (d->bitRate) {
    case 20000:
    case 24000:
    case 28000:
    case 48000:
    case 52000:
    case 56000:
        d->bitRate /= 100;
        break;
    default:
        d->bitRate = 400;
        break;
    }
}

// Writes the decoder configuration into the stack's configured channel, not into a live one, so it
// has to come before the open that uses that channel name.
M4OSA_ERR KBTVTELS_cc_putDecoderConfig(HAPP stack, const M4OSA_UInt8* dci, M4OSA_UInt32 length)
{
    HPVT t = Rv3G324mGetValTree(stack);
    RvPvtNodeId h245 = cmGetH245ConfigurationHandle(stack);
    if (h245 < 0)
        return KBTVTELS_CC_ERR_NO_CALL;
    RvPvtNodeId channels = at(t, h245, "channels");
    for (RvPvtNodeId ch = pvtChild(t, channels); ch >= 0; ch = pvtBrother(t, ch)) {
        char name[31] = {};
        RvInt32 n = pvtGetString(t, at(t, ch, "name"), 30, name);
        if (n <= 0
            || std::string(name, static_cast<size_t>(n < 30 ? n : 30)) != "genericVideoCapability")
            continue;
        RvPvtNodeId params = at(t, ch, "dataType.videoData.genericVideoCapability.nonCollapsing");
        RvPvtNodeId third = pvtChild(t, params);
        // Two steps from the first child lead to the third parameter, the one whose octet string
        // takes the configuration. With fewer parameters third turns negative and the function
        // ends in the error.
        for (int i = 0; i < 2 && third >= 0; ++i)
            third = pvtBrother(t, third);
        if (third >= 0
            && pvtSetByPath(t, third, "parameterValue.octetString", static_cast<RvInt32>(length),
                   reinterpret_cast<const char*>(dci))
                >= 0)
            return M4NO_ERROR;
        break;
    }
    return (M4OSA_ERR)0x90020004;
}

M4OSA_ERR KBTVTELS_cc_addMpegDecoderConfigInfo(KBTVTELS_CcContext* c)
{
    if (c->localDciLength == 0 || cmGetH245ConfigurationHandle(stack(c)) < 0) {
        CC_TRACE(1, "CC: Failed to retrieve the local h245 config info \n");
        return KBTVTELS_CC_ERR_NO_CALL;
    }
    const M4OSA_ERR e = KBTVTELS_cc_putDecoderConfig(stack(c), c->localDci, c->localDciLength);
    if (e == M4NO_ERROR) {
        CC_TRACE(2, "CC: The mpeg4 decoder config info added is\n");
        return M4NO_ERROR;
    }
    CC_TRACE(1,
        "CC: Error in adding mpeg4 decoder configurationin routine "
        "KBTVTELS_cc_addMpegDecoderConfigInfo\n");
    return e;
}

// The data type may be given at the video level or one level above, so both paths are tried. The
// first parameter that holds an octet string is taken, wherever it stands in the list. length and
// maxRate are written for KBTVTELS_CC_DCI_READ alone.
KBTVTELS_CcDciRead KBTVTELS_cc_readDecoderConfig(HPVT t, RvPvtNodeId dataType, M4OSA_UInt8* buffer,
    M4OSA_UInt32 size, M4OSA_UInt32* length, M4OSA_UInt32* maxRate)
{
    RvPvtNodeId generic = at(t, dataType, "genericVideoCapability");
    if (generic < 0)
        generic = at(t, dataType, "videoData.genericVideoCapability");
    RvPvtNodeId params = at(t, generic, "nonCollapsing");
    if (params < 0)
        return KBTVTELS_CC_DCI_NO_PARAMETERS;
    for (RvPvtNodeId p = pvtChild(t, params); p >= 0; p = pvtBrother(t, p)) {
        RvPvtNodeId octets = at(t, p, "parameterValue.octetString");
        if (octets < 0)
            continue;
        RvInt32 n
            = pvtGetString(t, octets, static_cast<RvInt32>(size), reinterpret_cast<char*>(buffer));
        // A configuration longer than the buffer is refused rather than cut.
        if (n <= 0 || n > static_cast<RvInt32>(size))
            return KBTVTELS_CC_DCI_UNUSABLE;
        *length = static_cast<M4OSA_UInt32>(n);
        *maxRate = static_cast<M4OSA_UInt32>(value_at(t, generic, "maxBitRate", 0));
        return KBTVTELS_CC_DCI_READ;
    }
    return KBTVTELS_CC_DCI_ABSENT;
}

// Reads straight into the context's buffer, whose size bounds the configuration. remoteDciReceived
// is raised for a successful read alone, and KBTVTELS_cc_getDCI hands the data out on that flag.
KBTVTELS_CcDciRead KBTVTELS_cc_readRemoteDci(KBTVTELS_CcContext* c, RvPvtNodeId dataType)
{
    const KBTVTELS_CcDciRead read = KBTVTELS_cc_readDecoderConfig(Rv3G324mGetValTree(stack(c)),
        dataType, c->remoteDci, KBTVTELS_CC_DCI_SIZE, &c->remoteDciLength, &c->remoteDciMaxRate);
    switch (read) {
    case KBTVTELS_CC_DCI_READ:
        c->remoteDciReceived = 1;
        CC_TRACE(1, "CC: Received mpeg4 decoder information\n");
        break;
    case KBTVTELS_CC_DCI_UNUSABLE:
    case KBTVTELS_CC_DCI_NO_PARAMETERS:
        break;
    default:
        CC_TRACE(1, "CC: No mpeg decoder info in incoming channel\n");
        break;
    }
    return read;
}

M4OSA_Bool KBTVTELS_cc_isH245Identifier(KBTVTELS_CcContext* c, RvPvtNodeId generic)
{
    const std::string text = identifier_text(Rv3G324mGetValTree(stack(c)), generic);
    // In "itu-t recommendation h 245 1 0 0" the digits 245 start at index 23, so the text needs 26
    // characters before compare may look there; a shorter or empty text gives 0.
    return text.size() >= 26 && text.compare(23, 3, "245") == 0 ? 1 : 0;
}

// Gives out a pointer into the context, not a copy: the caller must not free it, and a later
// KBTVTELS_cc_readRemoteDci can overwrite what it points to. Until a configuration has been
// received the pointer is null and the length 0, still with M4NO_ERROR.
M4OSA_ERR KBTVTELS_cc_getDCI(KBTVTELS_CcContext* c, M4OSA_UInt8** dci, M4OSA_UInt32* length)
{
    if (!c || !dci || !length)
        return M4ERR_PARAMETER;
    *dci = c->remoteDciReceived ? c->remoteDci : nullptr;
    *length = c->remoteDciReceived ? c->remoteDciLength : 0;
    return M4NO_ERROR;
}

void KBTVTELS_cc_getVideoSizeFromDCI(
    const M4OSA_UInt8* d, M4OSA_UInt32 length, M4OSA_UInt32* width, M4OSA_UInt32* height)
{
    *width = *height = 0;
    if (!d)
        return;
    // Tries each byte position for a start code; i + 3 < length keeps the four bytes looked at in
    // range and, unlike length - 3, can't wrap for short input.
    for (M4OSA_UInt32 i = 0; i + 3 < length; ++i) {
        if (d[i] != 0 || d[i + 1] != 0)
            continue;
        BitReader r{d, length, 0};
        M4OSA_UInt32 v = 0;
        // The 22-bit start code ends inside the third byte, so the mask ignores the two low bits,
        // which already belong to TR.
        if ((d[i + 2] & 0xFC) == 0x80) { // H.263 picture start code
            static const M4OSA_UInt32 sizes[6][2]
                = {{0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
            // 22 bits of start code, 8 of TR and 5 of PTYPE put the source format at bit 35 from
            // byte i, which is 24 + 11. A value of 2 gives 176 x 144; 0, 6 and 7 leave the size at
            // 0.
            r.bit = (i + 3) * 8 + 11; // the rest of TR and the first five PTYPE bits
            if (r.read(3, &v) && v >= 1 && v <= 5) {
                *width = sizes[v][0];
                *height = sizes[v][1];
            }
            return;
        }
        // Looks for 00 00 01 20 to 00 00 01 2F, the MPEG-4 video object layer start codes. Other
        // headers before it are stepped over by continue.
        if (d[i + 2] != 0x01 || i + 4 >= length || (d[i + 3] & 0xF0) != 0x20)
            continue;
        r.bit = (i + 4) * 8;
        M4OSA_UInt32 flag = 0, resolution = 0;
        // Optional parts of the layer header shift what follows, so fields must be read in order
        // even when their value is dropped. These are the random access flag, the object type and
        // the flag for a 7-bit version and priority.
        if (!r.read(1, &v) || !r.read(8, &v) || !r.read(1, &flag))
            return;
        if (flag && !r.read(7, &v))
            return;
        if (!r.read(4, &v) || (v == 15 && !r.read(16, &v)))
            return;
        if (!r.read(1, &flag))
            return;
        if (flag) {
            M4OSA_UInt32 vbv = 0;
            if (!r.read(3, &v) || !r.read(1, &vbv))
                return;
            // The VBV part is 79 bits with its marker bits, taken as 32 + 32 + 15 because v holds
            // 32 bits.
            if (vbv && (!r.read(32, &v) || !r.read(32, &v) || !r.read(15, &v)))
                return;
        }
        if (!r.read(2, &v) || v != 0) // only rectangular layers have a size
            return;
        if (!r.read(1, &v) || !r.read(16, &resolution) || !r.read(1, &v) || !r.read(1, &flag))
            return;
        if (flag) {
            // The fixed increment takes as many bits as values below resolution need, with at
            // least 1: for 30 the loop stops at 5, as 32 is the first power of two not below 30.
            int bits = 1;
            while (bits < 16 && (1u << bits) < resolution)
                ++bits;
            if (!r.read(bits, &v))
                return;
        }
        M4OSA_UInt32 w = 0, h = 0;
        // Width and height are set together after both were read, so truncated data leaves 0 x 0
        // and not half a size. A marker bit stands before each.
        if (r.read(1, &v) && r.read(13, &w) && r.read(1, &v) && r.read(13, &h)) {
            *width = w;
            *height = h;
        }
        return;
    }
}
