// Opening the outgoing logical channels that codec negotiation chose: the channel record, the
// stack channel with the descriptor's bit rate and adaptation layer, and the openLogicalChannel.
#include <cstring>

#include "KBTVTELS_cc_api.h"
#include "KBTVTELS_dbg.h"

// Turns a codec descriptor into an open stack channel: a record is made first and handed to the
// stack as its application handle, the descriptor's rate is mapped, parameters are set on the new
// handle, and the open comes last. The context keeps the outcome as one-way or bidirectional
// flags, the first channel number per medium and a channel count. A second path settles a clash
// over bidirectional MPEG-4 video: it refuses the incoming channel and, when profile and rate
// allow, tries to open an own one whose reverse parameters are copied from the refused channel.
#define CC_TRACE(level, ...) KBTVTELS_TRACE(KBTVTELS_MODULE_CC, (level), __VA_ARGS__)

namespace {

HCALL call(KBTVTELS_CcContext* c) { return c->rvalContext ? c->rvalContext->hCall : nullptr; }

// The H.263 picture format of the configured data type, from the preference and what the
// remote can take.
void choose_resolution(KBTVTELS_CcContext* c)
{
    const M4OSA_UInt32 preferred = c->prefs.txVideoFrameSize;
    M4OSA_UInt32 chosen = preferred;
    // Size 0 needs remoteQcif and size 2 needs remoteSqcif. With preference 2 and a remote that
    // has just QCIF, 0 is set. When the remote's single size already fits the preference, the last
    // branch leaves the configured resolution as it is.
    if (c->remoteQcif && c->remoteSqcif)
        chosen = preferred;
    else if (preferred == 2 && !c->remoteSqcif)
        chosen = 0;
    else if (preferred == 0 && !c->remoteQcif)
        chosen = 2;
    else
        return;
    (void)KBTVTELS_rval_setVideoResolution(c->rvalContext, chosen);
}

// Channel parameters of an adaptation-layer code.
bool set_al(KBTVTELS_CcContext* c, KBTVTELS_CcChannelContext* ch, HCHAN h,
    const KBTVTELS_CcChannelDesc* d, M4OSA_Bool nullReverse)
{
    switch (d->alCode) {
    case 0:
    case 1:
        (void)cmChannelSetParam(h, 1000, 1, nullptr);
        (void)cmChannelSetParam(h, 1002, d->alCode == 0 ? 1 : 0, nullptr);
        return true;
    case 2:
    case 3:
        (void)cmChannelSetParam(h, 1000, 2, nullptr);
        (void)cmChannelSetParam(h, 1003, d->alCode == 2 ? 1 : 0, nullptr);
        return true;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: {
        // Codes 4 to 6 and 7 to 9 are the same three control field sizes, the second group with a
        // null reverse. Code 8 gives (8 - 4) % 3 = 1 octet and sets parameter 1009; code 5 gives
        // the same octet count but needs nullReverse for 1009.
        const bool withNull = d->alCode >= 7 || nullReverse;
        (void)cmChannelSetParam(h, 1000, 3, nullptr);
        (void)cmChannelSetParam(h, 1004, (d->alCode - 4) % 3, nullptr);
        (void)cmChannelSetParam(h, 1005, static_cast<RvInt32>(d->sduSize), nullptr);
        if (withNull)
            (void)cmChannelSetParam(h, 1009, 1, nullptr);
        c->reverseNull = withNull ? 1 : 0;
        ch->alCode = d->alCode;
        return true;
    }
    default:
        CC_TRACE(1, "CC: Unknown AL type \n");
        return false;
    }
}

} // namespace

M4OSA_ERR KBTVTELS_cc_openLogicalChannel(
    KBTVTELS_CcContext* c, KBTVTELS_CcChannelDesc* d, M4OSA_Bool nullReverse)
{
    if (!c || !d)
        return M4ERR_PARAMETER;
    if (d->media == 1)
        choose_resolution(c);
    KBTVTELS_CcChannelContext* ch = nullptr;
    // The record has to exist before cmChannelNew, which takes its pointer as the application
    // handle. If that call then fails, the record is freed again.
    if (KBTVTELS_cc_createLogicalChannel(c, nullptr, 1, &ch) != M4NO_ERROR) {
        CC_TRACE(1, "CC: Memory allocation failed in KBTVTELS_cc_openLogicalChannel \n");
        if (c->callbacks && c->callbacks->error)
            (void)c->callbacks->error(c->ctrlContext, M4ERR_ALLOC);
        return M4ERR_ALLOC;
    }
    // The mapping rewrites the descriptor itself, so it must run before the record copies bitRate
    // and before modeIndex or bitRate go to the stack. A video rate of 48000 is 480 from here on.
    if (d->media == 0)
        KBTVTELS_cc_setAudioBitRate(c, d);
    else
        KBTVTELS_cc_setVideoBitRate(c, d);
    HCHAN h = nullptr;
    if (cmChannelNew(call(c), reinterpret_cast<HAPPCHAN>(ch), &h) != RV_OK || !h) {
        CC_TRACE(1,
            "CC: RV function failed to create new channel inthe routine "
            "KBTVTELS_cc_openLogicalChannel \n");
        (void)KBTVTELS_cc_freeLogicalChannel(c, ch);
        return KBTVTELS_CC_ERR_STACK;
    }
    ch->hsChan = h;
    ch->media = d->media <= 2 ? static_cast<M4OSA_Int32>(d->media) : -1;
    ch->bitRate = d->bitRate;
    ch->alCode = d->alCode;
    ch->sduSize = d->sduSize;
    KBTVTELS_cc_setCodecName(ch->codecName, d->codecName);
    if (d->media == 0) {
        (void)cmChannelSetParam(h, 1001, 0, nullptr);
        (void)cmChannelSetParam(h, 1006, static_cast<RvInt32>(d->modeIndex), nullptr);
    } else if (d->media == 1) {
        (void)cmChannelSetParam(h, 1001, 1, nullptr);
        (void)cmChannelSetParam(h, 1007, static_cast<RvInt32>(d->bitRate), nullptr);
        (void)cmChannelSetParam(h, 1008, 0, nullptr);
    }
    (void)set_al(c, ch, h, d, nullReverse);
    // Two conditions make a channel bidirectional: an AL3 code and a non-zero SDU size. Negotiated
    // video with code 5 and size 512 qualifies, while negotiated audio, with code 2 and size 0,
    // stays one-way.
    const bool duplex = d->alCode >= 4 && d->alCode <= 9 && d->sduSize > 0;
    if (duplex) {
        if (cmChannelDuplex(h) != RV_OK)
            CC_TRACE(1, "CC: Error in creating bidirectional channel \n");
        else
            CC_TRACE(2, "CC: This is bidirectional logical channel \n");
        ch->bidirectional = 1;
        if (d->media == 1) {
            c->outVideoBidirectional = 1;
            c->outVideoOneWay = 0;
        } else if (c->callbacks && c->callbacks->error) {
            (void)c->callbacks->error(c->ctrlContext, (M4OSA_ERR)0x90020018);
        }
    } else if (d->media == 1) {
        c->outVideoOneWay = 1;
        c->outVideoBidirectional = 0;
    } else {
        c->outAudioOneWay = 1;
    }
    ch->remoteTstoSupport = 0;
    if (cmChannelOpen(h, d->codecName, nullptr, nullptr) != RV_OK) {
        c->outVideoOneWay = c->outVideoBidirectional = 0;
        CC_TRACE(1, "CC: Failed to create %s\n", d->codecName);
        return KBTVTELS_CC_ERR_STACK;
    }
    // The channel number is read after the open has succeeded. The first channel of a medium also
    // leaves it in the context, and clearing the marker keeps later channels from replacing it.
    ch->lcn = static_cast<M4OSA_UInt32>(cmChannelGetNumber(h));
    if (d->media == 0 && c->firstAudioMarker) {
        c->firstAudioMarker = 0;
        c->firstAudioLcn = ch->lcn;
    } else if (d->media == 1 && c->firstVideoMarker) {
        c->firstVideoMarker = 0;
        c->firstVideoLcn = ch->lcn;
    }
    ++c->channelsToConnect;
    return M4NO_ERROR;
}

// Stores 0 to 2 control field octets as AL codes 4 to 6, so 2 octets become code 6. Another value
// sets the code to -1 and sends nothing to the stack; the caller recognises the failure by the
// negative code.
void KBTVTELS_cc_setAlType(KBTVTELS_CcChannelContext* ch, M4OSA_Int32 controlFieldOctets)
{
    if (!ch)
        return;
    if (controlFieldOctets < 0 || controlFieldOctets > 2) {
        CC_TRACE(1, "CC: Invalid CFO type for setting \n");
        ch->alCode = -1;
        return;
    }
    static const char* const kTrace[] = {"CC: AL TYPE is AL3 CFO 0 \n",
        "CC: AL TYPE IS AL3 CFO 1 \n", "CC: AL TYPE IS AL3 CFO 2 \n"};
    CC_TRACE(2, "%s", kTrace[controlFieldOctets]);
    ch->alCode = 4 + controlFieldOctets;
    (void)cmChannelSetParam(ch->hsChan, 1000, 3, nullptr);
    (void)cmChannelSetParam(ch->hsChan, 1004, controlFieldOctets, nullptr);
}

// Opens the caller's channel with the given node as its reverse parameters. The node stays the
// caller's: parameter 1 refers to it during the open and is put back to -1 before the return,
// because the caller deletes the node next.
M4OSA_ERR KBTVTELS_cc_openMpegBothWays(HCALL call, HCHAN own, RvPvtNodeId reverse, RvInt32 sduSize)
{
    (void)cmChannelSetParam(own, 1001, 1, nullptr);
    (void)cmChannelSetParam(own, 1007, 400, nullptr);
    (void)cmChannelSetParam(own, 1008, 0, nullptr);
    if (sduSize >= 0)
        (void)cmChannelSetParam(own, 1005, sduSize, nullptr);
    (void)cmChannelSetParam(own, 1, reverse, nullptr);
    const bool opened = cmChannelOpen(own, "genericVideoCapability", nullptr, nullptr) == RV_OK;
    // The new channel needs its entry in the multiplex table.
    if (opened)
        (void)Rv3G324mCallSendMultiplexEntryTable(call);
    (void)cmChannelSetParam(own, 1, -1, nullptr); // the copy goes now
    return opened ? M4NO_ERROR : KBTVTELS_CC_ERR_STACK;
}

// M4NO_ERROR covers two outcomes: the incoming channel was refused and nothing opened, because
// profile or rate doesn't fit, or it was refused and an own channel was attempted. Both parameters
// are read before a reject is sent.
M4OSA_ERR KBTVTELS_cc_resolveMpegVideoConflict(
    KBTVTELS_CcContext* c, KBTVTELS_CcChannelContext* incoming, HCHAN h)
{
    if (!c || !incoming || !h)
        return M4ERR_PARAMETER;
    RvInt32 forward = -1, cfo = -1;
    if (cmChannelGetParam(h, 0, &forward, nullptr) != RV_OK || forward < 0) {
        CC_TRACE(1, "CC: Failed to get the incoming forward params \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    if (cmChannelGetParam(h, 1004, &cfo, nullptr) != RV_OK) {
        CC_TRACE(1, "CC: Failed to get the CFO type \n");
        return KBTVTELS_CC_ERR_STACK;
    }
    if (!c->mpeg4ProfileOk) {
        CC_TRACE(1, "CC: Reject reason = Requested profile and level is not supported");
        if (cmChannelRejectReason(h, 0) != RV_OK) {
            CC_TRACE(1, "CC: Incoming video channel reject failed inunspecified scenario\n");
            return KBTVTELS_CC_ERR_STACK;
        }
        return M4NO_ERROR;
    }
    if (c->remoteMpeg4Above64k) {
        CC_TRACE(1, "CC: Reject reason = Bitrate exceeds the specified capability");
        if (cmChannelRejectReason(h, 7) != RV_OK) {
            CC_TRACE(
                1, "CC: Incoming video channel reject failed inInsufficientBandwidth scenario\n");
            return KBTVTELS_CC_ERR_STACK;
        }
        return M4NO_ERROR;
    }
    // The remote's MPEG-4 both ways is refused as to its reverse parameters; this terminal opens
    // its own bidirectional MPEG-4 channel whose reverse is what the remote sends.
    if (cmChannelRejectReason(h, 1) != RV_OK) {
        CC_TRACE(1, "CC: Failed to reject the incoming mpeg4 channel\n");
        return KBTVTELS_CC_ERR_STACK;
    }
    HPVT t = Rv3G324mGetValTree(c->rvalContext->hStack);
    // The copy hangs under no parent (-1) and belongs to this function. Once it exists, the paths
    // below must run on to the single pvtDelete at the end, so don't return early from them.
    const RvPvtNodeId reverse = t ? pvtAddTree(t, -1, t, forward) : -1;
    if (reverse < 0)
        return KBTVTELS_CC_ERR_STACK;
    M4OSA_ERR result = M4NO_ERROR;
    KBTVTELS_CcChannelContext* ch = nullptr;
    HCHAN own = nullptr;
    if (KBTVTELS_cc_createLogicalChannel(c, nullptr, 1, &ch) != M4NO_ERROR) {
        CC_TRACE(1, "CC: Channel creation failed in KBTVTELS_cc_createLogicalChannel \n");
        result = M4ERR_ALLOC;
    } else if (cmChannelNew(call(c), reinterpret_cast<HAPPCHAN>(ch), &own) != RV_OK || !own) {
        CC_TRACE(1, "CC: RV failed to create new channel obj\n");
        (void)KBTVTELS_cc_freeLogicalChannel(c, ch);
        result = KBTVTELS_CC_ERR_STACK;
    } else {
        // KBTVTELS_cc_setAlType below sends its parameters through hsChan, so the handle must be
        // in the record first.
        ch->hsChan = own;
        ch->bidirectional = 1;
        c->reverseNull = 0;
        if (cmChannelDuplex(own) != RV_OK)
            CC_TRACE(1, "CC: Error in creating new channel \n");
        ch->media = 1;
        std::strncpy(ch->codecName, "genericVideoCapability", sizeof ch->codecName - 1);
        // Has to match the 400 that KBTVTELS_cc_openMpegBothWays gives the stack as parameter
        // 1007.
        ch->bitRate = 400;
        ch->sduSize = c->videoDesc.sduSize;
        KBTVTELS_cc_setAlType(ch, cfo);
        if (ch->alCode < 0)
            CC_TRACE(1, "CC: Invalid AL type inKBTVTELS_cc_resolveMpegVideoConflict() \n");
        // A failed open is only traced: the remote's channel is refused already.
        if (KBTVTELS_cc_openMpegBothWays(
                call(c), own, reverse, static_cast<RvInt32>(c->videoDesc.sduSize))
            != M4NO_ERROR) {
            CC_TRACE(1, "CC: Failed to Open the MPEG4 DYNAMIC CHANNEL\n");
        } else {
            ch->lcn = static_cast<M4OSA_UInt32>(cmChannelGetNumber(own));
            ++c->channelsToConnect;
            c->outVideoBidirectional = 1;
            c->outVideoOneWay = 0;
        }
    }
    // A failed delete outweighs an otherwise good result, and the caller gets the stack error.
    return pvtDelete(t, reverse) == RV_OK ? result : KBTVTELS_CC_ERR_STACK;
}
