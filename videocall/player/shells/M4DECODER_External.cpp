// The outside-decoder shell: the player's video decoder table over a decoder the application
// plugs in (M4VD_Interface). Its decode and render may complete on the outside decoder's own
// thread; the shell waits on a semaphore that the completion functions post, and reads the
// results they stored only after its wait. Also the MPEG-4 decoder configuration parser that
// tells the shell the picture size.
#include "M4DECODER_Shells.h"
#include "M4OSA_Memory.h"
#include "M4OSA_Semaphore.h"

#include <atomic>
#include <new>

namespace {

// Forwards the player's create, decode, render and option calls to a plugged-in decoder and turns
// its asynchronous completions into blocking calls. A decode call pulls units from the reader and
// submits them one at a time, waiting after each, until the decoded time reaches the requested
// one. Render draws the picture at that time, then submits one unit ahead, which the next decode
// collects. Both sides meet in one context holding the last times, the results and a single
// semaphore, so each operation that starts successfully must be matched by exactly one wait. The
// configuration parser uses none of this state and can be called alone.
constexpr M4OSA_CoreID kComponent = 0x12C;

// State of one shell, reached from the player as its context and from the outside decoder as the
// context in the signaling table. Reader, unit, handler and outside function table are borrowed
// from the caller of create and must outlive it; info, semaphore and outsideContext are released
// by destroy.
struct External {
    M4READER_DataInterface* reader = nullptr;
    M4_AccessUnit* unit = nullptr;
    M4OSA_Bool jump = 0;
    M4OSA_Double lastFetched = -1.0; // composition time of the last unit fetched
    M4OSA_Double target = 0.0;
    // -1 means nothing decoded since creation or the last jump; it lies below any real time, so a
    // request for time 0 still decodes.
    M4OSA_Double lastDecoded = -1.0;
    M4OSA_Double decoding = 0.0;
    // Counts decode completions since the current decode call began fetching; atomic because the
    // outside decoder's thread may increment it.
    std::atomic<M4OSA_UInt32> completions{0};
    M4OSA_ERR decodeResult = 0;
    M4OSA_Bool decodePending = 0; // a decode started by render, not yet waited for
    M4OSA_Double renderTarget = 0.0;
    M4OSA_Double lastRendered = -1.0;
    M4OSA_ERR renderResult = 0;
    M4OSA_Bool force = 0;
    M4_VideoStreamHandler* handler = nullptr;
    M4VD_StreamInfo* info = nullptr;
    M4DECODER_VideoSize size{};
    M4DECODER_MPEG4_DecoderConfigInfo summary{};
    M4VIFI_ImagePlane* plane = nullptr;
    M4VD_Interface* outside = nullptr;
    M4VD_SignalingInterface signaling{};
    M4OSA_Context outsideContext = nullptr;
    // Opened at count 0 and posted by both completion functions, so a wait blocks until an
    // operation has ended.
    M4OSA_Context semaphore = nullptr;
};

External* ext(M4OSA_Context c) { return static_cast<External*>(c); }

// Called by the outside decoder when a submitted unit is finished. The result and time are stored
// before the post because the waiting thread reads them as soon as it wakes.
M4OSA_ERR decodeDone(M4OSA_Context shell, M4OSA_UInt32, M4OSA_Double time, M4OSA_ERR error)
{
    External* e = ext(shell);
    e->decodeResult = error;
    e->lastDecoded = time;
    e->completions++;
    return M4OSA_semaphorePost(e->semaphore);
}

// Counterpart of decodeDone for drawing: same order, store first and post last, but it leaves the
// completion count alone.
M4OSA_ERR renderDone(M4OSA_Context shell, M4OSA_UInt32, M4OSA_Double time, M4OSA_ERR error)
{
    External* e = ext(shell);
    e->renderResult = error;
    e->lastRendered = time;
    return M4OSA_semaphorePost(e->semaphore);
}

// Call only after an operation was started successfully; there is no timeout, so without a
// matching post it never returns.
M4OSA_ERR wait(External* e) { return M4OSA_semaphoreWait(e->semaphore, M4OSA_WAIT_FOREVER); }

// The next unit from the reader; its time becomes the last fetched time (0 after a failure).
M4OSA_ERR fetch(External* e)
{
    const M4OSA_ERR r = e->reader->m_pFctGetNextAu(
        e->reader->m_readerContext, &e->handler->m_basicProperties, e->unit);
    // The two warnings still leave the unit's time in use. After a real failure the 0 keeps
    // decode's early return from applying to any time of 0 or later.
    const bool kept = r == M4NO_ERROR || r == M4WAR_NO_DATA_YET || r == M4WAR_NO_MORE_AU;
    e->lastFetched = kept ? e->unit->m_CTS : 0.0;
    return r;
}

// Hands over the current unit without waiting. The descriptor is a local, so the outside decoder
// has to take the address and size from it before its decode returns; the bytes themselves stay in
// the shared unit, which the next fetch refills.
M4OSA_ERR submit(External* e)
{
    M4VD_AccessUnit unit{e->unit->m_dataAddress, e->unit->m_size};
    e->decoding = e->unit->m_CTS;
    return e->outside->decode(e->outsideContext, &unit, e->unit->m_CTS);
}

// Reads MPEG-4 video bits most significant first, one byte at a time, never past the size.
struct Bits {
    const M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    M4OSA_UInt32 bit = 0;
    bool over = false;

    M4OSA_UInt32 get(M4OSA_UInt32 n)
    {
        M4OSA_UInt32 v = 0;
        for (M4OSA_UInt32 i = 0; i < n; i++, bit++) {
            // The position stops moving here, so after the end every further read gives 0 and the
            // parser runs out without checking each field.
            if (bit / 8 >= size) {
                over = true;
                return v;
            }
            v = v << 1 | (data[bit / 8] >> (7 - bit % 8) & 1u);
        }
        return v;
    }
    void skip(M4OSA_UInt32 n)
    {
        // Long runs go in steps of 16 and stop early once the data has ended: 79 bits are read as
        // four times 16 and then 15.
        for (; n >= 16 && !over; n -= 16) {
            (void)get(16);
        }
        (void)get(n);
    }
};

} // namespace

// Fills either output, each of which may be null, from the configuration bytes. It answers
// M4NO_ERROR even for null, cut-off or foreign data, so callers must look at the values: a width
// or time scale of 0 means it was not found.
M4OSA_ERR M4DECODER_EXTERNAL_ParseVideoDSI(const M4OSA_UInt8* dsi, M4OSA_UInt32 dsiSize,
    M4DECODER_MPEG4_DecoderConfigInfo* info, M4DECODER_VideoSize* size)
{
    M4DECODER_MPEG4_DecoderConfigInfo summary{};
    M4DECODER_VideoSize picture{};
    if (info != nullptr) {
        *info = summary;
    }
    if (size != nullptr) {
        *size = picture;
    }
    if (dsi == nullptr) {
        return M4NO_ERROR;
    }
    Bits b{dsi, dsiSize};
    M4OSA_UInt32 version = 1, profile = 0;
    bool layer = false;
    // The start codes before the video object layer.
    while (!b.over && !layer) {
        // Every path through this loop consumes whole bytes, which keeps the reader on the byte
        // boundaries where start codes lie.
        if (b.get(8) != 0 || b.get(8) != 0) {
            continue;
        }
        const M4OSA_UInt32 third = b.get(8);
        if (third >= 0x80 && third <= 0x83) {
            break; // a short-header picture
        }
        if (third != 1) {
            continue;
        }
        const M4OSA_UInt32 code = b.get(8);
        if (code >= 0x20 && code <= 0x2F) {
            layer = true;
        } else if (code == 0xB0) {
            profile = b.get(8);
        } else if (code == 0xB5) {
            // Both branches use up one byte, 1 + 4 + 3 bits or 1 + 7, and the version found
            // decides later which layer fields exist.
            if (b.get(1) != 0) {
                version = b.get(4);
                b.skip(3);
            } else {
                b.skip(7);
                version = 1;
            }
        }
    }
    if (layer && !b.over) {
        // The summary is given only with a video object layer.
        summary.uiProfile = profile;
        // Runs once; the loop form only lets a break leave the layer early while keeping what was
        // read so far.
        do {
            b.skip(1 + 8); // random_accessible_vol, video_object_type_indication
            if (b.get(1) != 0) {
                // The layer's own version replaces the one from the visual object.
                version = b.get(4);
                b.skip(3);
            }
            if (b.get(4) == 15) {
                b.skip(16); // extended pixel aspect ratio
            }
            if (b.get(1) != 0) { // vol_control_parameters
                b.skip(3);
                if (b.get(1) != 0) {
                    b.skip(79);
                }
            }
            // The size comes later in the layer, so for other shapes it stays 0 by 0 while the
            // profile is still reported.
            if (b.get(2) != 0) {
                break; // only rectangular layers
            }
            b.skip(1);
            const M4OSA_UInt32 resolution = b.get(16);
            summary.uiTimeScale = resolution;
            M4OSA_UInt32 bits = 1;
            // Finds the width of the time increment field, the bits needed for resolution - 1: for
            // 30, 29 >> 4 is 1 and 29 >> 5 is 0, giving 5. The test for more than 1 keeps a
            // resolution of 0 from wrapping around.
            while (resolution > 1 && ((resolution - 1) >> bits) != 0) {
                bits++;
            }
            b.skip(1);
            if (b.get(1) != 0) {
                b.skip(bits); // fixed_vop_time_increment
            }
            b.skip(1);
            picture.m_uiWidth = b.get(13);
            b.skip(1);
            picture.m_uiHeight = b.get(13);
            b.skip(1);
            b.skip(2); // interlaced, obmc_disable
            // Version 1 has a one-bit sprite field and later versions two bits; reading the wrong
            // width would shift every field after it.
            const M4OSA_UInt32 sprite = b.get(version == 1 ? 1 : 2);
            if (sprite == 1 || sprite == 2) {
                if (sprite == 1) {
                    b.skip(4 * 14);
                }
                b.skip(6 + 2 + 1);
                if (sprite == 1) {
                    b.skip(1);
                }
            }
            if (b.get(1) != 0) { // not_8_bit
                b.skip(8);
            }
            if (b.get(1) != 0) { // quant_type: the matrices end at a zero byte
                for (int matrix = 0; matrix < 2; matrix++) {
                    if (b.get(1) != 0) {
                        // A matrix holds at most 64 values and a zero ends it sooner: 8, 16, 0
                        // takes three bytes.
                        for (int k = 0; k < 64 && !b.over && b.get(8) != 0; k++) { }
                    }
                }
            }
            if (version != 1) {
                b.skip(1); // quarter_sample
            }
            b.skip(1); // complexity_estimation_disable
            // The stream carries a disable flag, so it is inverted here.
            summary.bResyncMarkerEnabled = M4OSA_UInt8(1 - b.get(1));
            summary.bDataPartitioned = M4OSA_UInt8(b.get(1));
            if (summary.bDataPartitioned != 0) {
                summary.bReversibleVLC = M4OSA_UInt8(b.get(1));
            }
            if (version != 1) {
                b.skip(2); // newpred_enable, reduced_resolution_vop_enable
            }
            if (b.get(1) != 0) {
                b.skip(27);
            }
        } while (false);
    }
    if (info != nullptr) {
        *info = summary;
    }
    if (size != nullptr) {
        *size = picture;
    }
    return M4NO_ERROR;
}

// Allocates a new table at each call and leaves it to the caller to free; on failed allocation the
// caller's pointer is null.
M4OSA_ERR M4DECODER_EXTERNAL_getInterface(M4DECODER_VideoInterface** table)
{
    if (table == nullptr) {
        return M4ERR_PARAMETER;
    }
    *table = static_cast<M4DECODER_VideoInterface*>(
        M4OSA_malloc(sizeof(M4DECODER_VideoInterface), kComponent, "M4DECODER_VideoInterface"));
    if (*table == nullptr) {
        return M4ERR_ALLOC;
    }
    **table = M4DECODER_VideoInterface{M4DECODER_EXTERNAL_create, M4DECODER_EXTERNAL_destroy,
        M4DECODER_EXTERNAL_getOption, M4DECODER_EXTERNAL_setOption, M4DECODER_EXTERNAL_decode,
        M4DECODER_EXTERNAL_render};
    return M4NO_ERROR;
}

// Builds the context and opens the outside decoder. The caller's pointer is set to null first and
// receives the context only once everything has succeeded.
M4OSA_ERR M4DECODER_EXTERNAL_create(M4OSA_Context* context, M4_StreamHandler* handler,
    M4READER_DataInterface* reader, M4_AccessUnit* unit, M4OSA_Void* userData)
{
    const auto* user = static_cast<const M4DECODER_EXTERNAL_UserDataType*>(userData);
    if (context == nullptr || handler == nullptr || reader == nullptr || unit == nullptr
        || user == nullptr || user->externalFuncs == nullptr) {
        return M4ERR_PARAMETER;
    }
    *context = nullptr;
    auto* e = static_cast<External*>(
        M4OSA_malloc(sizeof(External), kComponent, "M4VS_VideoDecoder_Context"));
    if (e == nullptr) {
        return M4ERR_ALLOC;
    }
    // The allocation is raw memory, so the object is constructed in place; every release therefore
    // runs the destructor before M4OSA_free.
    new (e) External{};
    // Opened before anything else is set up, since destroy, used for cleanup by the later
    // failures, closes it.
    if (M4OSA_ERR r = M4OSA_semaphoreOpen(&e->semaphore, 0); r != M4NO_ERROR) {
        e->~External();
        M4OSA_free(e);
        return r;
    }
    e->reader = reader;
    e->unit = unit;
    unit->m_streamID = 0;
    unit->m_size = 0;
    unit->m_CTS = unit->m_DTS = 0.0;
    unit->m_attribute = 0;
    e->handler = reinterpret_cast<M4_VideoStreamHandler*>(handler);
    e->outside = user->externalFuncs;
    // Must be filled before init, which receives its address; the context given back to the
    // completion functions is this shell.
    e->signaling = M4VD_SignalingInterface{e, decodeDone, renderDone};
    e->info = static_cast<M4VD_StreamInfo*>(
        M4OSA_malloc(sizeof(M4VD_StreamInfo), kComponent, "M4VD_StreamInfo"));
    if (e->info == nullptr) {
        (void)M4DECODER_EXTERNAL_destroy(e);
        return M4ERR_ALLOC;
    }
    *e->info = M4VD_StreamInfo{e->handler->m_videoWidth, e->handler->m_videoHeight,
        handler->m_pDecoderSpecificInfo, M4OSA_UInt32(handler->m_decoderSpecificInfoSize)};
    M4OSA_ERR r = e->outside->init(&e->outsideContext, &e->signaling);
    if (r == M4NO_ERROR) {
        M4OSA_Void* ignored = nullptr;
        r = e->outside->open(e->outsideContext, handler->m_streamType == M4DA_StreamTypeVideoH263,
            e->info, &ignored, user->externalUserData);
    }
    if (r != M4NO_ERROR) {
        (void)M4DECODER_EXTERNAL_destroy(e);
        return r;
    }
    (void)M4DECODER_EXTERNAL_ParseVideoDSI(handler->m_pDecoderSpecificInfo,
        M4OSA_UInt32(handler->m_decoderSpecificInfoSize), &e->summary, &e->size);
    *context = e;
    return M4NO_ERROR;
}

M4OSA_ERR M4DECODER_EXTERNAL_destroy(M4OSA_Context context)
{
    External* e = ext(context);
    if (e == nullptr) {
        return M4NO_ERROR;
    }
    // Null when init gave no context. The outside decoder is stopped and cleaned up before the
    // semaphore and context go, because its completion functions use both.
    if (e->outsideContext != nullptr) {
        (void)e->outside->stop(e->outsideContext);
        (void)e->outside->cleanUp(e->outsideContext);
    }
    M4OSA_free(e->info);
    (void)M4OSA_semaphoreClose(e->semaphore);
    e->~External();
    M4OSA_free(e);
    return M4NO_ERROR;
}

M4OSA_ERR M4DECODER_EXTERNAL_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    External* e = ext(context);
    if (e == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    // Answered from the configuration parsed in create, not from decoded pictures, so it is
    // available before the first decode.
    case M4DECODER_kOptionID_VideoSize:
        *static_cast<M4DECODER_VideoSize*>(value) = e->size;
        return M4NO_ERROR;
    case M4DECODER_MPEG4_kOptionID_DecoderConfigInfo:
        *static_cast<M4DECODER_MPEG4_DecoderConfigInfo*>(value) = e->summary;
        return M4NO_ERROR;
    default:
        return e->outside->getOption(e->outsideContext, option, value);
    }
}

M4OSA_ERR M4DECODER_EXTERNAL_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    External* e = ext(context);
    if (e == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    case M4DECODER_kOptionID_OutputFilter: {
        const auto* f = static_cast<const M4DECODER_OutputFilter*>(value);
        if (f == nullptr) {
            return M4ERR_PARAMETER;
        }
        // The filter goes straight to the outside decoder, which does the drawing; the shell keeps
        // no copy.
        return e->outside->setOutputFilter(e->outsideContext,
            reinterpret_cast<M4VIFI_OutputFilterFct>(f->m_pFilterFunction), f->m_pFilterUserData);
    }
    // Accepted without effect, and the value is not read.
    case M4DECODER_kOptionID_DeblockingFilter:
        return M4NO_ERROR;
    default:
        return e->outside->setOption(e->outsideContext, option, value);
    }
}

// Decodes until the last decoded time reaches the requested one, then writes that time back, which
// may be later than asked. With 66 decoded and the next unit at 133, a request for 100 gives 133,
// and a following request for 120 returns at once.
M4OSA_ERR M4DECODER_EXTERNAL_decode(M4OSA_Context context, M4OSA_Double* time, M4OSA_Bool jump)
{
    External* e = ext(context);
    if (e == nullptr || time == nullptr) {
        return M4ERR_PARAMETER;
    }
    e->target = *time;
    e->jump = jump;
    if (jump) {
        e->lastDecoded = e->lastRendered = -1.0;
    }
    // The request lies before both the drawn picture and the fetched unit, so there is nothing new
    // to show; a pending decode stays pending.
    if (e->target < e->lastFetched && e->target < e->lastRendered) {
        return M4WAR_VIDEORENDERER_NO_NEW_FRAME;
    }
    // Collects the unit render submitted ahead, before any fetch refills the shared unit. If
    // render drew 40 and submitted 80, a request for 70 waits here, finds 80 decoded and returns
    // without fetching.
    if (e->decodePending) {
        e->decodePending = 0;
        if (M4OSA_ERR w = wait(e); w != M4NO_ERROR) {
            return w;
        }
    }
    if (e->target <= e->lastDecoded) {
        *time = e->lastDecoded;
        return M4NO_ERROR;
    }
    // Reset only after the pending decode was collected, so that one is not counted for this call.
    e->completions = 0;
    M4OSA_ERR result = M4NO_ERROR;
    for (;;) {
        if (M4OSA_ERR r = fetch(e); r != M4NO_ERROR) {
            result = r;
            break;
        }
        if (e->unit->m_size == 0) {
            result = e->completions > 0 ? M4WAR_DECODER_EXTERNAL_DECODED
                                        : M4WAR_VIDEORENDERER_NO_NEW_FRAME;
            break;
        }
        M4OSA_ERR r = submit(e);
        // Waits only if the submission was accepted, and reads the stored result only after the
        // wait.
        if (r == M4NO_ERROR) {
            r = wait(e);
        }
        if (r == M4NO_ERROR) {
            r = e->decodeResult;
        }
        if (r != M4NO_ERROR) {
            result = r;
            break;
        }
        if (e->target <= e->lastDecoded) {
            result = e->completions > 0 ? M4WAR_DECODER_EXTERNAL_DECODED
                                        : M4WAR_VIDEORENDERER_NO_NEW_FRAME;
            break;
        }
    }
    *time = e->lastDecoded;
    // These two codes only mark how the loop ended and become success; the reader's warnings, such
    // as M4WAR_NO_MORE_AU, and real errors reach the caller.
    return result == M4WAR_DECODER_EXTERNAL_DECODED || result == M4WAR_VIDEORENDERER_NO_NEW_FRAME
        ? M4NO_ERROR
        : result;
}

// Asks for the picture at the last decoded time, whatever time the caller passes in, and writes
// back the time the outside decoder reported, even when drawing failed.
M4OSA_ERR M4DECODER_EXTERNAL_render(
    M4OSA_Context context, M4OSA_Double* time, M4VIFI_ImagePlane* out, M4OSA_Bool force)
{
    External* e = ext(context);
    if (e == nullptr || time == nullptr) {
        return M4ERR_PARAMETER;
    }
    e->plane = out;
    e->force = force;
    e->renderTarget = *time;
    M4OSA_ERR r = e->outside->render(e->outsideContext, out, e->lastDecoded);
    if (r == M4NO_ERROR) {
        r = wait(e);
    }
    if (r == M4NO_ERROR) {
        r = e->renderResult;
    }
    *time = e->lastRendered;
    if (r != M4NO_ERROR) {
        return r;
    }
    // The next unit goes to the outside decoder at once; the next decode waits for it.
    if (fetch(e) == M4NO_ERROR && e->unit->m_size != 0 && submit(e) == M4NO_ERROR) {
        e->decodePending = 1;
    }
    // The picture has been drawn, so a failed fetch or submission ahead is not reported; without a
    // pending decode the next decode call simply fetches for itself.
    return M4NO_ERROR;
}
