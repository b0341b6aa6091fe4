// Media set-up of the player: the built-in readers and decoder shells, the reset of the
// per-medium settings, the opening of a source through its reader with the settings the
// embedder gave, and the set-up of the one video and the one audio stream with their decoders,
// the decoded-audio buffer and the audio presenter.
#include "M4VPS_internal.h"

#include "M4MDP_API.h"
#include "M4READER_AAC.h"
#include "M4READER_AMR.h"
#include "M4READER_HTTP.h"
#include "M4READER_Net.h"
#include "M4STACK_Stack.h"

#include <cstddef>
#include <cstring>

namespace {

// The stream type's decoder slot and streams-type bit.
struct DecoderRoute {
    // Compared with the stream handler's m_streamType after a cast to a signed integer.
    M4OSA_Int32 streamType;
    // Index given to the set-current-decoder call. For video it also picks the entry of
    // videoDecoderUserData passed to the decoder's create.
    M4OSA_UInt32 slot;
    // Merged into the context's streamsTypes during the stream's set-up. Types that share a slot
    // can still differ here: audio types 8 and 21 both use slot 5, with 0x40 and 0x800000.
    M4OSA_UInt32 bit;
};
// Stream types 0 and 27 to 30 share slot 0 and one bit, while type 1 shares the slot but has its
// own bit. A type without a row makes M4VPS_parseVideo answer M4WAR_VPS_NO_READER.
const DecoderRoute kVideoRoutes[]
    = {{0, 0, 0x2000}, {27, 0, 0x2000}, {28, 0, 0x2000}, {29, 0, 0x2000}, {30, 0, 0x2000},
        {1, 0, 0x4000}, {6, 1, 0x8000}, {9, 2, 0x10000}, {13, 3, 0x40000}, {15, 4, 0x80000}};
// Types 4, 10 and 11 lead to slot 2, the slot for which M4VPS_parseAudio runs its extra mode
// query. No row uses bit 0x1, because M4VPS_parseAudio adds that one itself for whichever route it
// finds.
const DecoderRoute kAudioRoutes[] = {{2, 0, 0x4}, {3, 1, 0x8}, {4, 2, 0x2}, {10, 2, 0x2},
    {11, 2, 0x2}, {5, 3, 0x10}, {7, 8, 0x20}, {26, 8, 0x20}, {8, 5, 0x40}, {12, 6, 0x80},
    {14, 7, 0x100}, {21, 5, 0x800000}, {22, 5, 0x100000}, {23, 5, 0x400000}, {24, 5, 0x200000}};

// Scans the table from the front and returns the first match, or null for an unknown type. The
// pointer refers to a static table, so callers may keep using it through their whole set-up.
template <size_t N> const DecoderRoute* findRoute(const DecoderRoute (&routes)[N], M4OSA_Int32 type)
{
    for (const DecoderRoute& r : routes) {
        if (r.streamType == type) {
            return &r;
        }
    }
    return nullptr;
}

// Audio kind codes for the presenter's open.
M4OSA_UInt32 audioKindCode(M4OSA_Int32 type)
{
    // Types that share a decoder slot do not always share a code: 4, 10 and 11 all give 257, but 7
    // and 26 give 400 and 393. An unlisted type gets 256 and is not refused here.
    switch (type) {
    case 2:
        return 259;
    case 3:
        return 260;
    case 4:
    case 10:
    case 11:
        return 257;
    case 5:
        return 261;
    case 7:
        return 400;
    case 8:
        return 262;
    case 12:
        return 263;
    case 14:
        return 264;
    case 21:
        return 391;
    case 22:
        return 389;
    case 23:
        return 390;
    case 24:
        return 388;
    case 25:
        return 392;
    case 26:
        return 393;
    default:
        return 256;
    }
}

// The built-in components, in registration order (readers 3GP, AMR, network, the three
// download kinds, AAC, ASF; video shells MPEG-4, H.264, Windows Media; audio shells AMR-NB,
// AAC). Only the components this system builds are listed.
constexpr M4READER_getInterfaces_fct kReaders[]
    = {M4READER_3GP_getInterfaces, M4READER_AMR_getInterfaces, M4READER_NET_getInterfaces,
        M4READER_3GPHTTP_getInterfaces, M4READER_PVHTTP_getInterfaces,
        M4READER_3GP_EXTHTTP_getInterfaces, M4READER_AAC_getInterfaces, M4READER_ASF_getInterfaces};
constexpr M4DECODER_getInterface_fct kVideoDecoders[]
    = {M4DECODER_MPEG4_getInterface, M4DECODER_AVC_getInterface, M4DECODER_WMV_getInterface};
constexpr M4AD_getInterface_fct kAudioDecoders[]
    = {M4AD_DHV_AMRNB_getInterface, M4AD_DHV_AAC_getInterface, M4AD_WMA_getInterface};

// A reader without a set-option function answers as if it did not know the option. Callers that
// tolerate M4ERR_BAD_OPTION_ID then carry on, and the others stop. Both readerGlobal and reader
// must be set before the call.
M4OSA_ERR readerSet(M4VPS_Context* c, M4OSA_OptionID id, M4OSA_DataOption value)
{
    if (c->readerGlobal->m_pFctSetOption == nullptr) {
        return M4ERR_BAD_OPTION_ID;
    }
    return c->readerGlobal->m_pFctSetOption(c->reader, id, value);
}

// The download readers' wait timer runs on the engine's system clock.
double downloadClock(M4OSA_Context player)
{
    // The cast is unchecked, so the pointer registered with the reader must be the player's
    // context itself.
    return M4VPS_systemClock(static_cast<M4VPS_Context*>(player));
}

// The network reader's redirection record calls the engine's redirect.
M4OSA_ERR redirectFromReader(M4OSA_Context player, const M4OSA_Char* url, M4OSA_UInt32*)
{
    // M4VPS_redirect stores its own copy of the address, so the reader's string need not outlive
    // this call. The third argument is ignored.
    return M4VPS_redirect(player, url);
}

} // namespace

// Hands the embedder's settings to a network reader that has been created but not yet opened.
// Optional pointers are sent only when they are set, so an unset one never reaches the reader as
// null.
M4OSA_ERR M4VPS_setNetworkReaderOptions(M4VPS_Context* c)
{
    // The first two are advisory; from the third on a refusal ends the open.
    (void)readerSet(c, 0x81040043, &c->opt.netJ);
    (void)readerSet(c, 0x81040042, &c->opt.bufferingTarget);
    M4OSA_ERR err = M4NO_ERROR;
    // The first refusal sticks: once err holds an error, later calls do nothing, and that error
    // becomes the function's answer. This lets the options below be listed without a check after
    // each one.
    auto set = [&](M4OSA_OptionID id, M4OSA_DataOption value) {
        if (err == M4NO_ERROR) {
            err = readerSet(c, id, value);
        }
    };
    if (c->opt.netPtrG != nullptr) {
        set(0xC1040033, c->opt.netPtrG);
    }
    if (c->opt.netPtrH != nullptr) {
        set(0xC1040034, c->opt.netPtrH);
    }
    set(M4READER_kOptionID_PlatformOps2, c->opt.networkFcts);
    set(0x81040029, &c->streamingMode);
    // Only streaming modes 1 and 3 receive the redirect record, the buffering timeout and netA. In
    // other modes the reader is never told about the redirect function.
    if (c->streamingMode == 1 || c->streamingMode == 3) {
        // The record is a function and context pair. It is kept in the player's context and not on
        // the stack, so its address stays valid after this function returns.
        c->readerRedirect[0] = reinterpret_cast<M4OSA_Void*>(&redirectFromReader);
        c->readerRedirect[1] = c;
        set(0x81040020, c->readerRedirect);
        set(0x81040021, &c->opt.bufferingTimeout);
        set(0x81040023, &c->opt.netA);
    }
    // The client port: the fixed one, else an even port from the base to base + 99.
    if (c->opt.rtpPortFixed != 0) {
        // A fixed port is used as given, without the rounding to an even number applied below.
        c->readerClientPort = c->opt.rtpPortFixed;
    } else {
        const auto now = static_cast<M4OSA_UInt32>(M4VPS_systemClock(c));
        // The clock spreads the choice over 100 values and the mask clears the lowest bit. With
        // base 25000 and a clock of 123457, 57 + 25000 = 25057 becomes 25056. By RTP convention
        // the media port is even and RTCP takes the next odd one.
        c->readerClientPort = (now % 100 + c->opt.rtpPortBase) & ~1u;
    }
    set(0x81040025, &c->readerClientPort);
    set(0x81040024, &c->opt.netB);
    set(0x81040030, &c->opt.netD);
    set(0x81040038, &c->opt.netE);
    set(0x81040039, c->opt.netRecord);
    set(0x81040001, &c->opt.bufferingTarget);
    set(0x8104002C, &c->opt.fractionHigh);
    set(0x8104002B, &c->opt.fractionLow);
    if (c->opt.netPtrF != nullptr) {
        set(0x8104002F, c->opt.netPtrF);
    }
    if (c->opt.netPtrC != nullptr) {
        set(0xC104002D, c->opt.netPtrC);
    }
    if (c->opt.proxyUrl != nullptr) {
        set(0x8104003A, c->opt.proxyUrl);
    }
    // The value -1 means not set, and the reader then keeps its own behaviour for this option.
    if (c->opt.netI != -1) {
        set(0x41040036, &c->opt.netI);
    }
    return err;
}

// Sends the options common to all download readers first, then splits by slot. The pure external
// download takes a short list and returns, while the other kinds also get the write and network
// functions and their own limits.
M4OSA_ERR M4VPS_setDownloadReaderOptions(M4VPS_Context* c)
{
    M4OSA_ERR err = M4NO_ERROR;
    auto set = [&](M4OSA_OptionID id, M4OSA_DataOption value) {
        if (err == M4NO_ERROR) {
            // As in the network set-up, the first error blocks all later options and is what the
            // caller receives.
            err = readerSet(c, id, value);
        }
    };
    set(M4READER_kOptionID_FileReaderOps, c->opt.fileReadFcts);
    set(0x81050000, c);
    set(0x81050001, reinterpret_cast<M4OSA_DataOption>(&downloadClock));
    set(0x81050004, &c->opt.downloadC);
    if (c->readerSlot == M4VPS_kSlotExtDownload) {
        set(0x8105000A, &c->sdpFileSize);
        if (c->opt.extDownloadCb != nullptr) {
            // The record is given only when the embedder supplied a callback, because
            // M4VPS_startPureExtDownloadCallback passes that pointer on without checking it.
            c->readerLateMoov[0]
                = reinterpret_cast<M4OSA_Void*>(&M4VPS_startPureExtDownloadCallback);
            c->readerLateMoov[1] = c;
            set(0x81050006, c->readerLateMoov);
        }
        return err;
    }
    if (c->opt.pureDownloadCb != nullptr) {
        // Uses the same two-word record as the external download. This cannot clash, because one
        // call takes only one of the two branches.
        c->readerLateMoov[0] = reinterpret_cast<M4OSA_Void*>(&M4VPS_startPureDownloadCallback);
        c->readerLateMoov[1] = c;
        set(0x81050006, c->readerLateMoov);
    }
    set(M4READER_kOptionID_PlatformOps1, c->opt.fileWriteFcts);
    set(M4READER_kOptionID_PlatformOps2, c->opt.networkFcts);
    set(0x81050002, c->opt.downloadA);
    set(0x81050003, &c->opt.downloadB);
    set(0x81050005, &c->opt.downloadD);
    if (c->opt.downloadE != nullptr) {
        set(0x81050007, c->opt.downloadE);
    }
    if (c->opt.downloadF != nullptr) {
        set(0x81050009, c->opt.downloadF);
    }
    if (c->opt.netI != -1) {
        set(0x8105000B, &c->opt.netI);
    }
    // This option goes to the 3GP download slot alone, even when downloadG is set for another
    // download kind.
    if (c->readerSlot == M4VPS_kSlot3GPDownload && c->opt.downloadG != nullptr) {
        set(0x8105000D, c->opt.downloadG);
    }
    return err;
}

// Asks each built-in component for its type and function tables and registers them with the
// context. The first failure ends the loop and is returned; components registered before it are
// not withdrawn.
M4OSA_ERR M4VPS_subscribeReaderAndCodec(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    for (M4READER_getInterfaces_fct get : kReaders) {
        if (get == nullptr) {
            continue;
        }
        M4READER_MediaType type{};
        M4READER_GlobalInterface* global = nullptr;
        M4READER_DataInterface* data = nullptr;
        M4OSA_ERR err = get(&type, &global, &data);
        if (err == M4NO_ERROR) {
            err = M4VPS_registerReader(c, type, global, data);
            if (err != M4NO_ERROR) {
                // A refused registration leaves the tables with this function, so they are freed
                // here. After a successful one they must not be freed, since the context now uses
                // them.
                M4OSA_free(global);
                M4OSA_free(data);
            }
        }
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    for (M4DECODER_getInterface_fct get : kVideoDecoders) {
        if (get == nullptr) {
            continue;
        }
        M4DECODER_VideoType type{};
        M4DECODER_VideoInterface* table = nullptr;
        M4OSA_ERR err = get(&type, &table);
        if (err == M4NO_ERROR) {
            err = M4VPS_internalRegisterVideoDecoder(c, static_cast<M4OSA_UInt32>(type), table);
            if (err != M4NO_ERROR) {
                // Same ownership rule as for the readers: the table is released only when
                // registration refused it.
                M4OSA_free(table);
            }
        }
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    for (M4AD_getInterface_fct get : kAudioDecoders) {
        if (get == nullptr) {
            continue;
        }
        M4AD_Type type{};
        M4AD_Interface* table = nullptr;
        M4OSA_ERR err = get(&type, &table);
        if (err == M4NO_ERROR) {
            err = M4VPS_internalRegisterAudioDecoder(c, static_cast<M4OSA_UInt32>(type), table);
            if (err != M4NO_ERROR) {
                M4OSA_free(table);
            }
        }
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    return M4NO_ERROR;
}

// Gives the listed options their starting values. It is not a full reset of the options:
// rtpPortFixed, netI, proxyUrl and others not named here keep what the embedder set. M4VPS_reset
// calls it only when no redirection is pending.
void M4VPS_restoreDefaults(M4VPS_Context* c)
{
    M4VPS_Options& o = c->opt;
    o.downloadA = nullptr;
    o.downloadB = 30000;
    o.downloadC = 120000;
    o.downloadD = 4096;
    o.pureDownloadCb = nullptr;
    o.netA = 15000;
    o.bufferingTimeout = 20000;
    o.bufferingTarget = 8000;
    o.netB = 500000;
    o.rtpPortBase = 25000;
    o.downloadE = nullptr;
    o.downloadF = nullptr;
    o.extDownloadCb = nullptr;
    o.netPtrC = nullptr;
    o.netPtrF = nullptr;
    o.fractionHigh = 0.95;
    o.fractionLow = 0.8;
    c->downloadedSize = 0;
    c->extHttpWord = nullptr;
}

// Returns the context to the state before a medium is opened. It releases only the redirect
// address and the metadata; other resources must have been released beforehand.
M4OSA_ERR M4VPS_reset(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    c->audioSuspendedBySpeed = 0;
    (void)M4VPS_resetTime(c);
    c->freshTimes = 1;
    c->audioPrefetch = 800.0;
    c->opt.jumpMargin = 2000.0;
    c->aacPreroll = 1000.0;
    // The decoders and the reader are forgotten here, not destroyed. M4VPS_cleanVideo and
    // M4VPS_cleanAudio therefore have to run before the reset, because afterwards they find null
    // and do nothing.
    c->audioDecoder = nullptr;
    c->videoDecoder = nullptr;
    c->reader = nullptr;
    // Address and size of both access units are cleared as pairs, so no size is left describing
    // data of the previous medium.
    c->videoAU.m_dataAddress = nullptr;
    c->audioAU.m_dataAddress = nullptr;
    c->videoAU.m_size = 0;
    c->audioAU.m_size = 0;
    c->videoStream = nullptr;
    c->audioStream = nullptr;
    c->hasAudio = c->hasVideo = 0;
    c->audioFinished = c->videoEnded = c->audioEnded = 0;
    c->videoJumpPending = c->audioJumpPending = 0;
    c->pauseAfterStart = c->stepDone = c->switchInProgress = c->emergencyStop = 0;
    c->clockSwitchPending = c->endReached = 0;
    c->audioSwitchPointKnown = c->videoSwitchPointKnown = 0;
    c->startPending = 0;
    c->pauseStopPending = 0;
    // A non-null address doubles as the sign that a redirection is pending. Whoever reopens the
    // medium must have taken the address before this call, as it is freed here.
    if (c->redirectAddress != nullptr) {
        // The medium is about to be reopened at the new address with every setting kept.
        M4OSA_free(c->redirectAddress);
        // Clearing the pointer makes the redirection count once: the next reset finds null and
        // restores the defaults.
        c->redirectAddress = nullptr;
    } else {
        M4VPS_restoreDefaults(c);
    }
    c->opt.ignoreAudio = 0;
    c->opt.ignoreVideo = 0;
    c->opt.postFilter = 0;
    c->audioMuted = 0;
    c->aacHeldBack = 0;
    c->aacReopen = 0;
    c->aacMode = 0;
    c->consumedBytes = 0;
    M4VPS_freeMetadata(c);
    c->downloadBufferingTime = 0.0;
    c->downloadedAheadAudio = c->downloadedAheadVideo = 0.0;
    c->downloadedSize = 0;
    // The parse functions build this mask up again bit by bit, so it has to start empty for the
    // new medium.
    c->streamsTypes = 0;
    c->opt.netPtrG = nullptr;
    c->opt.netPtrH = nullptr;
    c->opt.downloadG = nullptr;
    c->videoDecoderTable = nullptr;
    c->audioDecoderTable = nullptr;
    return M4NO_ERROR;
}

// Creates and configures the reader if there is none yet, then opens the source through it. When
// c->reader already exists, creation and the options are skipped and only the steps from the local
// 3GP flag onwards run.
M4OSA_ERR M4VPS_fileOpen(M4OSA_Context context, M4OSA_Void* descriptor, M4VPS_MediaType mediaType)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    M4OSA_ERR err = M4NO_ERROR;
    if (c->reader == nullptr) {
        err = M4VPS_setCurrentReader(c, mediaType);
        if (err != M4NO_ERROR) {
            return err;
        }
        err = c->readerGlobal->m_pFctCreate(&c->reader);
        if (err != M4NO_ERROR) {
            return err;
        }
        if (c->reader == nullptr) {
            return M4NO_ERROR;
        }
        // The stop flag is tested again right after creation, before options or the open can start
        // longer work. The new reader is destroyed at once and the pointer cleared, so a later
        // open creates a fresh one.
        if (c->emergencyStop) {
            (void)c->readerGlobal->m_pFctDestroy(c->reader);
            c->reader = nullptr;
            return M4ERR_VPS_OPEN_FAILED;
        }
        if (c->readerSlot != M4VPS_kSlotNoFileOps) {
            err = readerSet(c, 0x81000011, &c->opt.commonWord);
            // This setting is optional: a reader that does not know it or rejects its value is
            // still used. Any other error ends the open.
            if (err != M4NO_ERROR && err != M4ERR_BAD_OPTION_ID && err != M4ERR_PARAMETER) {
                return err;
            }
        }
        // The data interface carries its own copy of the reader handle. M4VPS_parseVideo passes
        // this interface to the video decoder, so the handle must be in place before a decoder is
        // created.
        c->readerData->m_readerContext = c->reader;
        // Local readers get the file-read functions here, whereas download readers receive them
        // among their own options. Unlike the setting above, M4ERR_PARAMETER is not tolerated.
        if (!M4VPS_isNetwork(c) && !M4VPS_isDownload(c)) {
            err = readerSet(c, M4READER_kOptionID_FileReaderOps, c->opt.fileReadFcts);
            if (err != M4NO_ERROR && err != M4ERR_BAD_OPTION_ID) {
                return err;
            }
        }
        if (M4VPS_isNetwork(c)) {
            err = M4VPS_setNetworkReaderOptions(c);
            if (err != M4NO_ERROR) {
                return err;
            }
        } else if (M4VPS_isDownload(c)) {
            err = M4VPS_setDownloadReaderOptions(c);
            if (err != M4NO_ERROR) {
                return err;
            }
        }
    }
    if (c->readerSlot == M4VPS_kSlot3GP && c->local3GP) {
        (void)readerSet(c, 0x81030003, &c->local3GP);
    }
    // A reader without an open function is treated as open already. All reader options above are
    // set before this point.
    if (c->readerGlobal->m_pFctOpen != nullptr) {
        err = c->readerGlobal->m_pFctOpen(c->reader, descriptor);
        // This one reader code is translated into the player's own open failure; every other error
        // reaches the caller unchanged.
        if (err == 0x80130008) {
            return M4ERR_VPS_OPEN_FAILED;
        }
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    if (M4VPS_isDownload(c)) {
        // The download's pace is measured from here, against the bytes present now.
        c->openTime = M4VPS_systemClock(c);
        // Zeroed first so that the count is defined even if the reader does not write it.
        c->downloadedSize = 0;
        err = c->readerGlobal->m_pFctGetOption(c->reader, 0x8105000A, &c->downloadedSize);
    }
    c->state = M4VPS_kStateOpened;
    return err;
}

// Prepares the chosen video stream: reset of the stream in the reader, a fresh access unit, the
// frame step, then the decoder. Needs videoStream and a reader in place. hasVideo is set only once
// the decoder exists.
M4OSA_ERR M4VPS_parseVideo(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    M4_StreamHandler* h = &c->videoStream->m_basicProperties;
    M4OSA_ERR err = M4NO_ERROR;
    // During a switch the stream is not reset in the reader; only its access unit is filled again.
    if (!c->switchInProgress) {
        err = c->readerGlobal->m_pFctReset(c->reader, h);
        if (err != M4NO_ERROR) {
            return err;
        }
    }
    err = c->readerGlobal->m_pFctFillAuStruct(c->reader, h, &c->videoAU);
    if (err != M4NO_ERROR) {
        return err;
    }
    // The step is derived from the stream only when none was configured and the streaming mode is
    // not 1, 2 or 3. At 25 frames per second it is 40 ms. A rate of 0 counts as 15 and gives about
    // 66.7 ms. At 5 the result of 200 ms is capped to 100, while frameRate stays 5.
    if (c->timeIncrementSetting == 0.0 && c->streamingMode != 1 && c->streamingMode != 2
        && c->streamingMode != 3) {
        float rate = c->videoStream->m_averageFrameRate;
        c->frameRate = rate == 0.0f ? 15.0f : rate;
        double increment = 1000.0 / static_cast<double>(c->frameRate);
        c->timeIncrement = increment > 100.0 ? 100.0 : increment;
    }
    const DecoderRoute* route = findRoute(kVideoRoutes, static_cast<M4OSA_Int32>(h->m_streamType));
    if (route == nullptr) {
        return M4WAR_VPS_NO_READER;
    }
    c->streamsTypes |= route->bit;
    err = M4VPS_setCurrentVideoDecoder(c, route->slot);
    if (err != M4NO_ERROR) {
        return err;
    }
    // The decoder gets the addresses of the context's own access unit and data interface, so both
    // must stay in place as long as the decoder lives.
    err = c->videoDecoderTable->m_pFctCreate(
        &c->videoDecoder, h, c->readerData, &c->videoAU, c->videoDecoderUserData[route->slot]);
    if (err == M4NO_ERROR) {
        c->streamsTypes |= 0x1000;
        c->hasVideo = 1;
        return M4NO_ERROR;
    }
    M4OSA_ERR mapped = err;
    // The codes listed here lead to the destroy call below, three of them translated into player
    // warnings and 0x81270002 passed on as it is. Any other code drops the decoder pointer and
    // returns without a destroy.
    switch (err) {
    case 0x81220001:
        mapped = M4WAR_VPS_UNSUPPORTED_CONFIG;
        break;
    case 0x81220002:
        mapped = M4WAR_VPS_UNSUPPORTED_SIZE;
        break;
    case 0x81240001:
        mapped = M4WAR_VPS_MISSING_AVC_CONFIG;
        break;
    case 0x81270002:
        break;
    default:
        c->videoDecoder = nullptr;
        return err;
    }
    (void)c->videoDecoderTable->m_pFctDestroy(c->videoDecoder);
    c->videoDecoder = nullptr;
    // Takes back the route's bit so that streamsTypes does not announce a stream that cannot be
    // decoded. Bit 0x1000 needs no undoing, as it is set only on success.
    c->streamsTypes &= ~route->bit;
    return mapped;
}

// Sizes the decoded-audio buffer for one frame of 16-bit samples and works out how long that
// buffer plays. The audio stream must be set, and M4VPS_setUpAudioStream later passes the
// resulting pcmSize to the presenter.
M4OSA_ERR M4VPS_allocatePcm(M4VPS_Context* c)
{
    const M4_AudioStreamHandler* a = c->audioStream;
    // A stream that reports no channels counts as mono, which keeps both the size and the divisor
    // below from becoming zero.
    M4OSA_UInt32 channels = a->m_nbChannels != 0 ? a->m_nbChannels : 1;
    M4OSA_UInt32 size = a->m_byteFrameLength * 2 * channels;
    // Mono Windows Media audio gets twice the room: a frame length of 2048 gives 8192 bytes, not
    // 4096. The duration below is computed from the doubled size and so doubles too.
    if (channels == 1 && a->m_basicProperties.m_streamType == M4DA_StreamTypeAudioWma) {
        size *= 2;
    }
    // The previous buffer is released first, so calling this again for a new stream does not leak.
    // If the allocation then fails, pointer and size are both cleared and agree.
    M4OSA_free(c->pcmBuffer);
    c->pcmBuffer
        = static_cast<M4OSA_UInt8*>(M4OSA_malloc(size, M4VPS_CORE_ID, "m_decodedPCMBuffer"));
    if (c->pcmBuffer == nullptr) {
        c->pcmSize = 0;
        return M4ERR_ALLOC;
    }
    c->pcmSize = size;
    // An unknown sampling rate is taken as 8000 Hz, which also avoids a division by zero.
    double hz = a->m_samplingFrequency != 0 ? static_cast<double>(a->m_samplingFrequency) : 8000.0;
    // Half the byte count is the number of 16-bit samples, and dividing by rate times channels
    // gives seconds. A mono frame length of 160 at 8000 Hz gives 320 bytes, 160 samples and 20 ms.
    c->pcmDuration = static_cast<double>(size) * 0.5 / (hz * channels) * 1000.0;
    return M4NO_ERROR;
}

// Prepares the chosen audio stream: route, reader reset, access unit, decoder, then the
// decoded-audio buffer. Each failure after the route is found removes the bits set at the start,
// and hasAudio is set only when everything has succeeded.
M4OSA_ERR M4VPS_parseAudio(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    M4_StreamHandler* h = &c->audioStream->m_basicProperties;
    const DecoderRoute* route = findRoute(kAudioRoutes, static_cast<M4OSA_Int32>(h->m_streamType));
    if (route == nullptr) {
        return M4ERR_PARAMETER;
    }
    // Bit 0x1 marks audio in general and the route's bit names the kind. They are set and cleared
    // together.
    c->streamsTypes |= route->bit | 0x1;
    M4OSA_ERR err = c->readerGlobal->m_pFctReset(c->reader, h);
    if (err == M4NO_ERROR) {
        err = c->readerGlobal->m_pFctFillAuStruct(c->reader, h, &c->audioAU);
    }
    if (err == M4NO_ERROR) {
        err = M4VPS_setCurrentAudioDecoder(c, route->slot);
    }
    if (err != M4NO_ERROR) {
        c->streamsTypes &= ~(route->bit | 0x1);
        return err;
    }
    err = c->audioDecoderTable->m_pFctCreateAudioDec(
        &c->audioDecoder, c->audioStream, c->audioDecoderUserData);
    // After a failed create the pointer is only cleared. From here on the decoder exists, so later
    // failures go through the common destroy further down.
    if (err != M4NO_ERROR) {
        c->audioDecoder = nullptr;
        c->streamsTypes &= ~(route->bit | 0x1);
        return err;
    }
    if (c->audioDecoderTable->m_pFctStartAudioDec != nullptr) {
        err = c->audioDecoderTable->m_pFctStartAudioDec(c->audioDecoder);
    }
    // Only slot 2 is asked for its mode. A decoder that does not know the option is accepted, and
    // aacMode then keeps its earlier value, which is 0 after a reset.
    if (err == M4NO_ERROR && route->slot == 2) {
        if (c->audioDecoderTable->m_pFctGetOptionAudioDec != nullptr) {
            M4OSA_ERR mode = c->audioDecoderTable->m_pFctGetOptionAudioDec(
                c->audioDecoder, 0x41230010, &c->aacMode);
            if (mode != M4NO_ERROR && mode != M4ERR_BAD_OPTION_ID) {
                err = mode;
            }
        }
        // On a network source any mode other than 3 raises both flags, including the 0 left when
        // the decoder gave no answer. Local and download sources never raise them here.
        if (err == M4NO_ERROR && M4VPS_isNetwork(c) && c->aacMode != 3) {
            c->aacHeldBack = 1;
            c->aacReopen = 1;
        }
    }
    if (err == M4NO_ERROR) {
        err = M4VPS_allocatePcm(c);
    }
    // Collects failures of the start, of the mode query and of the buffer allocation, each of
    // which leaves a created decoder to destroy.
    if (err != M4NO_ERROR) {
        (void)c->audioDecoderTable->m_pFctDestroyAudioDec(c->audioDecoder);
        c->audioDecoder = nullptr;
        c->streamsTypes &= ~(route->bit | 0x1);
        return err;
    }
    c->hasAudio = 1;
    return M4NO_ERROR;
}

// Describes the decoded audio to the presenter and opens it. Must follow M4VPS_parseAudio, which
// determines pcmSize. The format is set before the open, and the first refusal skips the remaining
// steps.
M4OSA_ERR M4VPS_setUpAudioStream(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    // A player without an audio presenter is valid, so there is nothing to set up and the call
    // succeeds.
    if (c->apInterface == nullptr) {
        return M4NO_ERROR;
    }
    const M4AP_Interface* ap = c->apInterface;
    M4OSA_ERR err = ap->setOutputBufferSize(c->audioPresenter, c->pcmSize);
    if (err == M4NO_ERROR) {
        err = ap->setSampleFrequency(c->audioPresenter, c->audioStream->m_samplingFrequency);
    }
    if (err == M4NO_ERROR) {
        // The stream's raw channel count is passed, without the replacement of 0 by 1 that
        // M4VPS_allocatePcm makes for its own sums.
        err = ap->setNumberOfChannels(c->audioPresenter, c->audioStream->m_nbChannels);
    }
    if (err == M4NO_ERROR) {
        err = ap->open(c->audioPresenter,
            audioKindCode(static_cast<M4OSA_Int32>(c->audioStream->m_basicProperties.m_streamType)),
            0); // the presenter's second word cannot carry a 64-bit context; no presenter reads it
    }
    return err;
}

// Destroys the video decoder if there is one. The pointer is cleared whatever destroy answers, so
// a second call does nothing and succeeds. hasVideo and streamsTypes are left as they are.
M4OSA_ERR M4VPS_cleanVideo(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c->videoDecoder == nullptr || c->videoDecoderTable == nullptr) {
        return M4NO_ERROR;
    }
    M4OSA_ERR err = c->videoDecoderTable->m_pFctDestroy(c->videoDecoder);
    c->videoDecoder = nullptr;
    return err;
}

// Audio counterpart of M4VPS_cleanVideo. The decoded-audio buffer is not freed here;
// M4VPS_allocatePcm replaces it at the next set-up.
M4OSA_ERR M4VPS_cleanAudio(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c->audioDecoder == nullptr || c->audioDecoderTable == nullptr) {
        return M4NO_ERROR;
    }
    M4OSA_ERR err = c->audioDecoderTable->m_pFctDestroyAudioDec(c->audioDecoder);
    c->audioDecoder = nullptr;
    return err;
}

// ---- One coded picture, redirection and the download callbacks ----

namespace {

// The picture handed to the decoder by M4VPS_decodeOneFrame: its bytes and size.
struct OnePicture {
    // Borrowed from the caller of M4VPS_decodeOneFrame and never freed here.
    M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    // Set once the picture has been delivered, which turns the source into a stream of exactly one
    // access unit.
    bool handed;
};

} // namespace

// Stands in for a reader's next-unit function while a single picture is decoded. The context is
// therefore a OnePicture and not the player's context.
M4OSA_ERR M4VPS_getFrameToDecode(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    auto* picture = static_cast<OnePicture*>(context);
    if (picture == nullptr || handler == nullptr || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (picture->handed) {
        return M4WAR_NO_MORE_AU;
    }
    // The size field is signed, so a negative value is treated as zero and not turned into a huge
    // unsigned length.
    auto limit = static_cast<M4OSA_UInt32>(
        handler->m_decoderSpecificInfoSize > 0 ? handler->m_decoderSpecificInfoSize : 0);
    // The search never goes past the picture's own bytes, even if the handler states a larger
    // size.
    if (limit > picture->size) {
        limit = picture->size;
    }
    // The picture starts at its start code: 00 00 01 then a VOP (B6) or visual object (B5).
    for (M4OSA_UInt32 i = 0; i + 3 < limit; ++i) {
        // The loop bound keeps the fourth byte inside the window: with a limit of 10, i stops at 6
        // and p[3] is byte 9. A limit below 4 gives no pass at all.
        const M4OSA_UInt8* p = picture->data + i;
        if (p[0] == 0 && p[1] == 0 && p[2] == 1 && (p[3] == 0xB6 || p[3] == 0xB5)) {
            unit->m_dataAddress = picture->data + i;
            // The unit runs from the start code to the end of the whole picture, not just to the
            // search limit. For 100 bytes with the code at offset 20 it is 80 bytes long.
            unit->m_size = picture->size - i;
            unit->m_CTS = 0.0;
            unit->m_DTS = 0.0;
            unit->m_attribute = 0x30;
            picture->handed = true;
            return M4NO_ERROR;
        }
    }
    // No start code was found. The caller sees the same answer as after the picture was delivered,
    // but handed stays false.
    return M4WAR_NO_MORE_AU;
}

// Decodes one coded picture with a temporary decoder from the given slot, leaving the player's
// current decoder alone. planes must have room for three entries and be zeroed by the caller,
// since some paths leave them untouched. Allocated planes pass to the caller, who frees them.
M4OSA_ERR M4VPS_decodeOneFrame(M4OSA_Context context, M4OSA_UInt32 slot, M4OSA_UInt8* data,
    M4OSA_UInt32 size, M4VIFI_ImagePlane* planes)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || data == nullptr || planes == nullptr || slot >= M4VPS_VIDEO_SLOTS
        || c->videoDecoders[slot] == nullptr) {
        return M4ERR_PARAMETER;
    }
    const M4DECODER_VideoInterface* d = c->videoDecoders[slot];
    M4_VideoStreamHandler handler{};
    // The picture is described as MPEG-4 video whichever slot is used, so the slot has to hold a
    // decoder that accepts that type.
    handler.m_basicProperties.m_streamType = M4DA_StreamTypeVideoMpeg4;
    handler.m_basicProperties.m_pDecoderSpecificInfo = data;
    handler.m_basicProperties.m_decoderSpecificInfoSize = static_cast<M4OSA_Int32>(size);
    handler.m_basicProperties.m_maxAUSize = size;
    handler.m_structSize = 56;
    // The picture, the source and the unit live on this stack frame, and the decoder receives
    // pointers to them. It must therefore be destroyed before the function returns.
    OnePicture picture{data, size, false};
    M4READER_DataInterface source{M4VPS_getFrameToDecode, &picture};
    M4_AccessUnit unit{};
    unit.m_structSize = 48;
    M4OSA_Context decoder = nullptr;
    M4OSA_ERR err = d->m_pFctCreate(
        &decoder, &handler.m_basicProperties, &source, &unit, c->videoDecoderUserData[slot]);
    if (err != M4NO_ERROR) {
        return err;
    }
    if (decoder == nullptr) {
        return M4NO_ERROR;
    }
    M4DECODER_VideoSize videoSize{};
    err = d->m_pFctGetOption(decoder, M4DECODER_kOptionID_VideoSize, &videoSize);
    if (err == M4NO_ERROR) {
        M4OSA_UInt32 w = videoSize.m_uiWidth, h = videoSize.m_uiHeight;
        // One full-size plane and two at half width and height, as in YUV 4:2:0. For 176 by 144
        // that is 25344 bytes plus twice 6336. An odd dimension is rounded down when halved.
        const M4OSA_UInt32 widths[3] = {w, w / 2, w / 2};
        const M4OSA_UInt32 heights[3] = {h, h / 2, h / 2};
        for (int i = 0; i < 3; ++i) {
            // The fourth field repeats the width, so rows follow each other without padding and
            // width times height bytes hold the plane.
            planes[i] = {widths[i], heights[i], 0, widths[i], nullptr};
            planes[i].pac_data = static_cast<M4OSA_UInt8*>(
                M4OSA_malloc(widths[i] * heights[i], M4VPS_CORE_ID, "M4VPS_decodeOneFrame: plane"));
            if (planes[i].pac_data == nullptr) {
                for (int k = 0; k < i; ++k) {
                    M4OSA_free(planes[k].pac_data);
                    // Clearing the freed pointers matters because attachCover frees all three
                    // planes after an error and would otherwise free these twice.
                    planes[k].pac_data = nullptr;
                }
                (void)d->m_pFctDestroy(decoder);
                return M4ERR_ALLOC;
            }
        }
        double t = 0.0;
        err = d->m_pFctDecode(decoder, &t, 0);
        if (err == M4NO_ERROR) {
            // Rendering writes the decoded picture into the planes just allocated, and is tried
            // only after a successful decode.
            err = d->m_pFctRender(decoder, &t, planes, 0);
        }
    }
    M4OSA_ERR destroyed = d->m_pFctDestroy(decoder);
    (void)err; // the answer of destroy is the call's
    return destroyed;
}

// Remembers a new address for the medium. It does not reopen anything itself; the stored address
// makes the next M4VPS_reset keep the settings. A null context or address is ignored and reported
// as success.
M4OSA_ERR M4VPS_redirect(M4OSA_Context context, const M4OSA_Char* address)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr || address == nullptr) {
        return M4NO_ERROR;
    }
    auto n = static_cast<M4OSA_UInt32>(std::strlen(address) + 1);
    auto* copy
        = static_cast<M4OSA_Char*>(M4OSA_malloc(n, M4VPS_CORE_ID, "M4VPS_redirect: URI string"));
    if (copy == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memcpy(copy, address, n);
    // The old address is released only after the new copy is complete, so a failed allocation
    // keeps the earlier redirection, and passing in the stored string itself also works.
    M4OSA_free(c->redirectAddress);
    c->redirectAddress = copy;
    return M4NO_ERROR;
}

// Called by a download reader through the readerLateMoov record, whose second word arrives here as
// the context. The embedder's callback is run with the reader's code, and its answer goes back to
// the reader.
M4OSA_ERR M4VPS_startPureDownloadCallback(M4OSA_ERR code, M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    return M4CB_executeCallback(static_cast<M4CB_CallBackContext*>(c->opt.pureDownloadCb), code);
}

M4OSA_ERR M4VPS_startPureExtDownloadCallback(M4OSA_ERR code, M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    return M4CB_executeCallback(static_cast<M4CB_CallBackContext*>(c->opt.extDownloadCb), code);
}

// ---- Metadata ----

namespace {

// What a reader answers to its metadata option, by its kind.
union ReaderMetadata {
    M4MDP_MetaDataFields fields; // the 3GP reader's asset record (its texts stay the reader's)
    M4READER_Id3Tags tags;       // the AAC reader's raw tags (ours to free)
    M4MDP_AsfObjects asf;        // the ASF reader's description objects (ours to free)
    M4READER_NET_Metadata net;   // the network reader's asset instances and picture
};

void freeEntry(M4VPS_MetaDataEntry& e)
{
    // Kind 6 marks a picture made by attachCover, where m_pPicture is an array of three planes
    // with separately allocated pixels. The pixels are freed first, while the array can still be
    // read.
    if (e.fields.m_pictureKind == 6 && e.fields.m_pPicture != nullptr) {
        auto* planes = reinterpret_cast<M4VIFI_ImagePlane*>(e.fields.m_pPicture);
        for (int i = 0; i < 3; ++i) {
            M4OSA_free(planes[i].pac_data);
        }
    }
    M4MDP_FreeMetaDataFields(&e.fields);
}

// Frees the contents of each record and then the array. A null array is accepted whatever the
// count says.
void freeRecords(M4MDP_MetaDataFields* records, M4OSA_UInt32 count)
{
    for (M4OSA_UInt32 i = 0; records != nullptr && i < count; ++i) {
        M4MDP_FreeMetaDataFields(&records[i]);
    }
    M4OSA_free(records);
}

// Decodes the reader's coded cover picture into three planes attached to the record.
M4OSA_ERR attachCover(
    M4VPS_Context* c, M4MDP_MetaDataFields* record, M4OSA_UInt8* data, M4OSA_UInt32 size)
{
    auto* planes = static_cast<M4VIFI_ImagePlane*>(M4OSA_malloc(
        3 * sizeof(M4VIFI_ImagePlane), M4VPS_CORE_ID, "M4VPS_privGetMetadata: picture"));
    if (planes == nullptr) {
        return M4ERR_ALLOC;
    }
    // The zeros matter: M4VPS_decodeOneFrame can return without touching the planes, and the check
    // and the frees below rely on null pointers in that case.
    std::memset(planes, 0, 3 * sizeof(M4VIFI_ImagePlane));
    M4OSA_ERR err = M4VPS_decodeOneFrame(c, 0, data, size, planes);
    // Success alone is not enough, because M4VPS_decodeOneFrame answers with the result of
    // destroying its decoder. A null first plane shows that no picture memory was produced, which
    // is then reported as M4ERR_ALLOC.
    if (err != M4NO_ERROR || planes[0].pac_data == nullptr) {
        for (int i = 0; i < 3; ++i) {
            M4OSA_free(planes[i].pac_data);
        }
        M4OSA_free(planes);
        return err != M4NO_ERROR ? err : M4ERR_ALLOC;
    }
    // The record's earlier picture is replaced only after the new one is ready, so a failure
    // leaves the record unchanged.
    M4OSA_free(record->m_pPicture);
    record->m_pPicture = reinterpret_cast<M4OSA_UInt8*>(planes);
    record->m_pictureKind = 6;
    // This is the size of the plane array, not of the pixels it points to.
    record->m_pictureSize = 3 * sizeof(M4VIFI_ImagePlane);
    return M4NO_ERROR;
}

} // namespace

// Releases the stored metadata and clears the pointer, so it can be called repeatedly or when
// nothing was stored.
void M4VPS_freeMetadata(M4VPS_Context* c)
{
    if (c->metadata == nullptr) {
        return;
    }
    for (M4OSA_UInt32 i = 0; i < c->metadata->count; ++i) {
        freeEntry(c->metadata->entries[i]);
    }
    M4OSA_free(c->metadata->entries);
    M4OSA_free(c->metadata);
    c->metadata = nullptr;
}

// Asks the reader for its metadata, has the provider turn it into records, adds a network cover
// picture and stores the result in the context. The stored metadata is replaced only at the very
// end, so on any error the previous set stays.
M4OSA_ERR M4VPS_privGetMetadata(M4OSA_Context context)
{
    M4VPS_Context* c = M4VPS_ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (c->readerGlobal == nullptr || c->reader == nullptr
        || c->readerGlobal->m_pFctGetOption == nullptr) {
        return M4ERR_STATE;
    }
    // The provider's kind of metadata follows the reader.
    M4MDP_MediaType index = -1;
    if (M4VPS_isNetwork(c)) {
        // A network reader is asked only while the player is in the opened state; the other
        // readers have no such condition.
        if (c->state != M4VPS_kStateOpened) {
            return M4ERR_STATE;
        }
        index = M4MDP_kMediaTypeNet;
    } else if (c->readerSlot == 3) {
        index = M4MDP_kMediaTypeId3v1v2;
    } else if (c->readerSlot == M4VPS_kSlotAAC) {
        index = M4MDP_kMediaTypeAAC;
    } else if (c->readerSlot == M4VPS_kSlotASF) {
        index = M4MDP_kMediaTypeASF;
    } else if (c->readerSlot == M4VPS_kSlot3GP) {
        index = M4MDP_kMediaType3GP;
    }
    if (index == -1) {
        return M4WAR_VPS_NO_METADATA; // no metadata of a kind the provider reads
    }
    ReaderMetadata local;
    // The clean-up below frees pointers from this union even when the reader reports an error, so
    // they must start as null.
    std::memset(&local, 0, sizeof(local));
    M4OSA_ERR err
        = c->readerGlobal->m_pFctGetOption(c->reader, M4READER_kOptionID_Metadata, &local);
    bool noEntries = false;
    // For a network reader this code together with a picture is not a failure. The call goes on
    // with zero instances so that the picture still gets a record.
    if (index == M4MDP_kMediaTypeNet && err == 0x41000001 && local.net.picture != nullptr) {
        noEntries = true; // a picture without asset instances
        err = M4NO_ERROR;
    }
    M4MDP_MetaDataFields* records = nullptr;
    M4OSA_UInt32 count = 0;
    if (err == M4NO_ERROR) {
        if (index == M4MDP_kMediaTypeNet) {
            M4OSA_UInt32 n = noEntries ? 0 : local.net.count;
            M4MDP_SdpEntries sdp{n, nullptr};
            if (n > 0) {
                sdp.m_pEntries = static_cast<M4MDP_SdpEntry*>(M4OSA_malloc(
                    n * sizeof(M4MDP_SdpEntry), M4VPS_CORE_ID, "M4VPS_privGetMetadata: entries"));
                if (sdp.m_pEntries == nullptr) {
                    err = M4ERR_ALLOC;
                }
                for (M4OSA_UInt32 i = 0; sdp.m_pEntries != nullptr && i < n; ++i) {
                    const M4STACK_AssetEntry& a = local.net.instances[i];
                    // Only the pointers to the texts are copied into the provider's table. Freeing
                    // the table afterwards therefore leaves the reader's texts alone.
                    sdp.m_pEntries[i]
                        = {static_cast<M4OSA_UInt32>(a.scope), static_cast<M4OSA_UInt32>(a.kind),
                            a.count, const_cast<M4OSA_Char**>(a.texts)};
                }
            }
            if (err == M4NO_ERROR) {
                // With no instances the provider is not called, so records stays null and count 0,
                // which leads to the single picture record below.
                err = n == 0 ? M4NO_ERROR
                             : M4MDP_getMetaDataFromBuffer(&sdp, index, &records, &count);
            }
            M4OSA_free(sdp.m_pEntries);
            if (err == M4NO_ERROR && count == 0 && local.net.picture != nullptr) {
                // One entry for the picture alone.
                records = static_cast<M4MDP_MetaDataFields*>(M4OSA_malloc(
                    sizeof(M4MDP_MetaDataFields), M4VPS_CORE_ID, "M4VPS_privGetMetadata: record"));
                if (records == nullptr) {
                    err = M4ERR_ALLOC;
                } else {
                    M4MDP_InitMetaDataFields(records);
                    count = 1;
                }
            }
        } else {
            err = M4MDP_getMetaDataFromBuffer(&local, index, &records, &count);
        }
    }
    // A coded cover picture of the network reader (kind 7) is decoded into the first record.
    if (err == M4NO_ERROR && index == M4MDP_kMediaTypeNet && local.net.picture != nullptr
        && local.net.seven == 7 && count > 0) {
        // A cover that cannot be decoded fails the whole call, and the text records are discarded
        // along with it.
        err = attachCover(
            c, &records[0], static_cast<M4OSA_UInt8*>(local.net.picture), local.net.pictureSize);
    }
    // The reader's buffers: the network reader's instance lists, the other readers' copies.
    switch (index) {
    case M4MDP_kMediaTypeNet:
        // Runs on success and on error alike, before err is examined. Only the lists of text
        // pointers and the instance array are freed, not the strings themselves.
        for (M4OSA_UInt32 i = 0; local.net.instances != nullptr && i < local.net.count; ++i) {
            M4OSA_free(const_cast<M4OSA_Char**>(local.net.instances[i].texts));
        }
        M4OSA_free(local.net.instances);
        break;
    case M4MDP_kMediaTypeId3v1v2:
    case M4MDP_kMediaTypeAAC:
        M4OSA_free(local.tags.m_pId3v1);
        M4OSA_free(local.tags.m_pId3v2);
        break;
    case M4MDP_kMediaTypeASF:
        M4OSA_free(local.asf.m_pContentDescription);
        M4OSA_free(local.asf.m_pExtendedContentDescription);
        break;
    default:
        break;
    }
    if (err != M4NO_ERROR) {
        freeRecords(records, count);
        return err;
    }
    auto* md = static_cast<M4VPS_MetaData*>(
        M4OSA_malloc(sizeof(M4VPS_MetaData), M4VPS_CORE_ID, "pVpsMetaDataFields"));
    // No records is a valid result: entries stays null and an empty set is stored. The check below
    // therefore treats a null array as a failure only when count is above zero.
    auto* entries = count == 0
        ? nullptr
        : static_cast<M4VPS_MetaDataEntry*>(
            M4OSA_malloc(count * sizeof(M4VPS_MetaDataEntry), M4VPS_CORE_ID, "pVpsMetaDataFields"));
    if (md == nullptr || (count > 0 && entries == nullptr)) {
        M4OSA_free(md);
        M4OSA_free(entries);
        freeRecords(records, count);
        return M4ERR_ALLOC;
    }
    // The entries take the records' texts and pictures over; the records go.
    for (M4OSA_UInt32 i = 0; i < count; ++i) {
        M4VPS_MetaDataEntry& e = entries[i];
        e.videoStreamType = records[i].m_videoStreamType;
        e.audioStreamType = records[i].m_audioStreamType;
        M4MDP_InitMetaDataFields(&e.fields);
        // Copies the fields that lie before m_sdpValue1, pointers included. Fields from there on
        // keep their initial values in the entry and stay with the record.
        std::memcpy(&e.fields, &records[i], offsetof(M4MDP_MetaDataFields, m_sdpValue1));
        // Wiping the copied range leaves each moved text and picture with one owner. Without it
        // freeRecords would free what the entries now point to.
        std::memset(&records[i], 0, offsetof(M4MDP_MetaDataFields, m_sdpValue1));
    }
    freeRecords(records, count);
    // Everything that can fail is behind this point, so the old metadata can be dropped and the
    // new set put in its place.
    M4VPS_freeMetadata(c);
    md->count = count;
    md->entries = entries;
    c->metadata = md;
    return M4NO_ERROR;
}
