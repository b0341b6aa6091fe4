// The ASF reader shell (component 265, media type 11): the parser's Windows Media Audio and
// Video streams as stream handlers, each payload one access unit.
#include "M4ASFR_Parser.h"

#include "M4OSA_Memory.h"

#include <cstring>

namespace {

// Hands out the compressed audio and video of an ASF file through the reader interface, leaving
// the parsing to M4ASFR. A caller creates a context, may set a file reader table, opens, asks for
// stream handlers one by one, prepares an access unit and then pulls units until an error code
// ends the stream. Each of the two streams has its own packet cursor and output buffer, so they
// move through the file separately. A handler is recognised by its address, which ties the calls
// after getNextStream to the handlers this context made. Close frees the buffers, while the
// handlers live until destroy.
constexpr M4OSA_CoreID kComponent = 265;

// What is remembered of the last unit of one stream. Two fields steer the code: cts decides
// whether the next payload is stamped 0 or with its own time, and delivered switches on the state
// test in getNextAu.
struct AuState {
    M4OSA_UInt8* data;
    M4OSA_UInt32 size;
    M4OSA_Int32 cts; // -1: no payload since fillAuStruct
    M4OSA_Int32 dts;
    M4OSA_UInt8 attribute;
    M4OSA_UInt8 delivered;
};

// Owns the parser, both output buffers, both packet buffers inside the cursors and both handlers.
// A stream the file does not have keeps its pointers null, and the other functions test for that.
struct M4READER_ASF_Context {
    M4ASFR_ParserContext* parser;
    M4OSA_UInt8* audioOut;
    M4OSA_UInt8* videoOut;
    M4ASFR_PacketCursor audio;
    M4ASFR_PacketCursor video;
    M4OSA_UInt32 state;
    M4_AudioStreamHandler* audioHandler;
    M4_VideoStreamHandler* videoHandler;
    AuState audioAu;
    AuState videoAu;
};

M4READER_ASF_Context* ctx(M4OSA_Context c) { return static_cast<M4READER_ASF_Context*>(c); }

// 1 audio, 2 video, 0 foreign.
int kindOf(const M4READER_ASF_Context* c, const M4_StreamHandler* h)
{
    // A null context counts as foreign too, so fillAuStruct, getNextAu and reset need no null test
    // of their own: 0 covers it.
    if (c == nullptr || h == nullptr) {
        return 0;
    }
    // The address decides, not the stream number, so a handler made by another context is refused
    // even when its m_streamId is the same.
    if (c->audioHandler != nullptr && h == &c->audioHandler->m_basicProperties) {
        return 1;
    }
    if (c->videoHandler != nullptr && h == &c->videoHandler->m_basicProperties) {
        return 2;
    }
    return 0;
}

// The decoder configuration goes first, since its pointer is stored inside the block that is freed
// next.
void freeHandler(M4_StreamHandler* h)
{
    if (h != nullptr) {
        M4OSA_free(h->m_pDecoderSpecificInfo);
        M4OSA_free(h);
    }
}

void freeBuffers(M4READER_ASF_Context* c)
{
    M4OSA_free(c->audioOut);
    M4OSA_free(c->videoOut);
    M4OSA_free(c->audio.m_buffer);
    M4OSA_free(c->video.m_buffer);
    // With the pointers cleared, a destroy after a close does not free the blocks again, and
    // getNextAu finds null and answers M4ERR_STATE.
    c->audioOut = c->videoOut = c->audio.m_buffer = c->video.m_buffer = nullptr;
}

// The second half of both open functions, run once the parser has started. It sets up buffers and
// cursor for video and then audio, and on a failure closes the file and frees what was allocated,
// so that the caller need not close.
M4OSA_ERR openSteps(M4READER_ASF_Context* c)
{
    M4OSA_UInt32 packetSize = 0;
    M4OSA_ERR e = M4ASFR_parser_getConfig(c->parser, 9, &packetSize);
    M4OSA_UInt8 present = 0, number = 0;
    for (int kind = 0; e == M4NO_ERROR && kind < 2; ++kind) {
        e = kind == 0 ? M4ASFR_hasVideo(c->parser, &present, &number)
                      : M4ASFR_hasAudio(c->parser, &present, &number);
        // An absent stream is skipped with its buffers left null. After an error, continue reaches
        // the loop condition, which ends the loop because e is set.
        if (e != M4NO_ERROR || !present) {
            continue;
        }
        M4ASFR_PacketCursor& cur = kind == 0 ? c->video : c->audio;
        M4OSA_UInt8*& out = kind == 0 ? c->videoOut : c->audioOut;
        cur.m_buffer = static_cast<M4OSA_UInt8*>(M4OSA_malloc(packetSize, kComponent,
            kind == 0 ? "Video ASF Packet Buffer Allocation"
                      : "Audio ASF Packet Buffer Allocation"));
        // One packet's length is reserved for the output, so a payload can be no longer than the
        // packet it came from.
        out = static_cast<M4OSA_UInt8*>(
            M4OSA_malloc(packetSize, kComponent, "Output Frame Buffer Allocation"));
        if (cur.m_buffer == nullptr || out == nullptr) {
            e = M4ERR_ALLOC;
            break;
        }
        cur.m_packetSize = packetSize;
        // A new cursor counts as used up. With packets of 3200 bytes m_consumed starts at 3200, so
        // the test in getNextAu fetches a packet before it looks for a payload.
        cur.m_consumed = packetSize;
        cur.m_streamNumber = number;
    }
    if (e != M4NO_ERROR) {
        (void)M4ASFR_parser_closeFile(c->parser);
        freeBuffers(c);
        return e;
    }
    // 0x100 stands until a handler or an access unit has been given out, which raises the state to
    // 0x200.
    c->state = 0x100;
    return M4NO_ERROR;
}

} // namespace

// The context pointer is stored only after the parser has been set up; on a failed allocation or
// parser start the caller finds null there.
M4OSA_ERR M4READER_ASF_create(M4OSA_Context* context)
{
    if (context == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4READER_ASF_Context* c = static_cast<M4READER_ASF_Context*>(
        M4OSA_malloc(sizeof(M4READER_ASF_Context), kComponent, "M4READER_ASF_Context Allocation"));
    *context = nullptr;
    if (c == nullptr) {
        return M4ERR_ALLOC;
    }
    // The zeroed block gives null pointers and a cts of 0. The mark -1 therefore appears only
    // after fillAuStruct.
    std::memset(c, 0, sizeof(*c));
    const M4OSA_ERR e = M4ASFR_init(&c->parser);
    if (e != M4NO_ERROR) {
        M4OSA_free(c);
        return e;
    }
    *context = c;
    return M4NO_ERROR;
}

// Returns the parser's result, but frees the context whatever that result is, so the pointer must
// not be used again even after an error.
M4OSA_ERR M4READER_ASF_destroy(M4OSA_Context context)
{
    M4READER_ASF_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The cast relies on m_basicProperties being at the start of the audio and video handlers: the
    // address passed on must be the one M4OSA_malloc returned.
    freeHandler(reinterpret_cast<M4_StreamHandler*>(c->audioHandler));
    freeHandler(reinterpret_cast<M4_StreamHandler*>(c->videoHandler));
    freeBuffers(c);
    const M4OSA_ERR e = M4ASFR_parser_freeCtxt(c->parser);
    M4OSA_free(c);
    return e;
}

// The file reader table has to be set before this call through setOption, because the parser
// starts on the descriptor here.
M4OSA_ERR M4READER_ASF_open(M4OSA_Context context, M4OSA_Void* descriptor)
{
    M4READER_ASF_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    (void)M4ASFR_parser_setFilename(c->parser, descriptor);
    const M4OSA_ERR e = M4ASFR_parser_start(c->parser, 0);
    return e != M4NO_ERROR ? e : openSteps(c);
}

// Differs from open in the second argument of the parser's start, 1 instead of 0, which goes with
// a file that is already open. The steps after it are the same.
M4OSA_ERR M4READER_ASF_openFromOpened(M4OSA_Context context, M4OSA_Context file)
{
    M4READER_ASF_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    (void)M4ASFR_parser_setFilename(c->parser, file);
    const M4OSA_ERR e = M4ASFR_parser_start(c->parser, 1);
    return e != M4NO_ERROR ? e : openSteps(c);
}

// The handlers survive a close, so duration and bit rate can still be asked for; the buffers do
// not, so no more units can be read until the next open.
M4OSA_ERR M4READER_ASF_close(M4OSA_Context context)
{
    M4READER_ASF_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    const M4OSA_ERR e = M4ASFR_parser_closeFile(c->parser);
    freeBuffers(c);
    return e;
}

M4OSA_ERR M4READER_ASF_getOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4READER_ASF_Context* c = ctx(context);
    if (c == nullptr || value == nullptr) {
        return M4ERR_PARAMETER;
    }
    switch (option) {
    // The audio handler's duration wins and the video's is used only without audio. Before
    // getNextStream has made a handler the answer is M4ERR_PARAMETER.
    case M4READER_kOptionID_Duration: {
        const M4_StreamHandler* h = c->audioHandler != nullptr
            ? &c->audioHandler->m_basicProperties
            : (c->videoHandler != nullptr ? &c->videoHandler->m_basicProperties : nullptr);
        if (h == nullptr) {
            return M4ERR_PARAMETER;
        }
        *static_cast<M4OSA_Int32*>(value) = h->m_duration;
        return M4NO_ERROR;
    }
    case M4READER_kOptionID_Version: {
        M4_VersionInfo* v = static_cast<M4_VersionInfo*>(value);
        v->m_major = 3;
        v->m_minor = 4;
        v->m_revision = 0;
        v->m_structSize = 16;
        return M4NO_ERROR;
    }
    case M4READER_kOptionID_Copyright:
        return M4OSA_ERR(0x8000000A);
    // Adds the handlers made so far. With video at 300000 and audio at 64000 the sum is 364000;
    // before any getNextStream it is 0, with no error.
    case M4READER_kOptionID_Bitrate: {
        M4OSA_UInt32 sum = 0;
        if (c->videoHandler != nullptr) {
            sum += M4OSA_UInt32(c->videoHandler->m_basicProperties.m_averageBitRate);
        }
        if (c->audioHandler != nullptr) {
            sum += M4OSA_UInt32(c->audioHandler->m_basicProperties.m_averageBitRate);
        }
        *static_cast<M4OSA_UInt32*>(value) = sum;
        return M4NO_ERROR;
    }
    case 0x4100000E:
        return M4ASFR_parser_getContentDescriptionObject(
            c->parser, static_cast<M4ASFR_CodecData*>(value));
    case 0x4100000F:
        return M4ASFR_parser_getExtendedContentDescriptionObject(
            c->parser, static_cast<M4ASFR_CodecData*>(value));
    // Fetches both description objects in one call. The buffers found pass to the caller, as
    // nothing here keeps their addresses.
    case 0x41000012: {
        M4ASFR_CodecData plain{nullptr, 0}, extended{nullptr, 0};
        M4OSA_ERR e = M4ASFR_parser_getContentDescriptionObject(c->parser, &plain);
        if (e == M4NO_ERROR) {
            e = M4ASFR_parser_getExtendedContentDescriptionObject(c->parser, &extended);
        }
        // If the second request fails, the first buffer has no owner yet, so it is freed here.
        if (e != M4NO_ERROR) {
            M4OSA_free(plain.m_data);
            return e;
        }
        // Two empty objects are answered with a code of their own, and value stays unwritten.
        if (plain.m_size == 0 && extended.m_size == 0) {
            return M4OSA_ERR(0x41000001);
        }
        // Four words on the phone: the two buffers travel as pointers here.
        struct Out {
            M4OSA_UInt8* plain;
            M4OSA_UInt32 plainSize;
            M4OSA_UInt8* extended;
            M4OSA_UInt32 extendedSize;
        };
        Out* o = static_cast<Out*>(value);
        o->plain = plain.m_size != 0 ? plain.m_data : nullptr;
        o->plainSize = plain.m_size;
        o->extended = extended.m_size != 0 ? extended.m_data : nullptr;
        o->extendedSize = extended.m_size;
        return M4NO_ERROR;
    }
    // One byte is written whatever the result; it starts at 0, so value never receives an
    // uninitialised flag.
    case 0x41000019: {
        M4OSA_UInt8 present = 0, number = 0;
        const M4OSA_ERR e = M4ASFR_hasVideo(c->parser, &present, &number);
        *static_cast<M4OSA_UInt8*>(value) = present;
        return e;
    }
    default:
        return M4ERR_BAD_OPTION_ID;
    }
}

// Takes one option. The table goes straight to the parser and no copy of the pointer stays in this
// context.
M4OSA_ERR M4READER_ASF_setOption(
    M4OSA_Context context, M4OSA_OptionID option, M4OSA_DataOption value)
{
    M4READER_ASF_Context* c = ctx(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    if (option == M4READER_kOptionID_FileReaderOps) {
        return M4ASFR_parser_setFilereadFcts(
            c->parser, static_cast<const M4OSA_FileReaderOps*>(value));
    }
    return M4ERR_BAD_OPTION_ID;
}

// Asks the parser for its next stream, builds the handler for it and gives that out. The handler
// stays owned by the context. A second stream of the same kind replaces the first, whose pointer
// is then no longer valid.
M4OSA_ERR M4READER_ASF_getNextStream(
    M4OSA_Context context, M4OSA_UInt32* mediaFamily, M4_StreamHandler** handler)
{
    M4READER_ASF_Context* c = ctx(context);
    if (c == nullptr || mediaFamily == nullptr || handler == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_UInt32 type = 0, size = 0, number = 0;
    M4OSA_UInt8* config = nullptr;
    M4OSA_ERR e = M4ASFR_getNextStreamHandler(c->parser, &type, &config, &size, &number);
    if (e == M4ERR_ASFR_NO_DECODER_CONFIG) {
        return M4OSA_ERR(0x81000001);
    }
    if (e != M4NO_ERROR) {
        return e;
    }
    const bool video = type == 5;
    // Type 5 is taken as video and 0x160 to 0x162 as audio. For any other type the configuration
    // is freed, because no handler will own it, and the code is the same as for a stream without
    // one.
    if (!video && !(type >= 0x160 && type <= 0x162)) {
        M4OSA_free(config);
        return M4OSA_ERR(0x81000001);
    }
    M4_StreamHandler* h = nullptr;
    M4OSA_UInt32 duration = 0;
    if (video) {
        // The handler of an earlier call is released before its pointer is overwritten, as the
        // context has just one place for each kind.
        freeHandler(reinterpret_cast<M4_StreamHandler*>(c->videoHandler));
        c->videoHandler = static_cast<M4_VideoStreamHandler*>(
            M4OSA_malloc(sizeof(M4_VideoStreamHandler), kComponent, "M4_VideoStreamHandler"));
        if (c->videoHandler == nullptr) {
            M4OSA_free(config);
            return M4ERR_ALLOC;
        }
        M4_VideoStreamHandler* v = c->videoHandler;
        std::memset(v, 0, sizeof(*v));
        M4OSA_UInt32 rate = 0;
        // The queries form a chain: each runs only if those before it succeeded, and e keeps the
        // first error until the common part below has filled in the handler.
        e = M4ASFR_getVideoFrameSize(c->parser, &v->m_videoWidth, &v->m_videoHeight);
        if (e == M4NO_ERROR) {
            e = M4ASFR_getVideoFrameRate(c->parser, &v->m_averageFrameRate);
        }
        if (e == M4NO_ERROR) {
            e = M4ASFR_getVideoAvgBitRate(c->parser, &rate);
        }
        v->m_basicProperties.m_averageBitRate = M4OSA_Int32(rate);
        v->m_basicProperties.m_streamType = M4DA_StreamTypeVideoWmv;
        v->m_structSize = 56;
        *mediaFamily = M4READER_kMediaFamilyVideo;
        h = &v->m_basicProperties;
    } else {
        freeHandler(reinterpret_cast<M4_StreamHandler*>(c->audioHandler));
        c->audioHandler = static_cast<M4_AudioStreamHandler*>(
            M4OSA_malloc(sizeof(M4_AudioStreamHandler), kComponent, "M4_AudioStreamHandler"));
        if (c->audioHandler == nullptr) {
            M4OSA_free(config);
            return M4ERR_ALLOC;
        }
        M4_AudioStreamHandler* a = c->audioHandler;
        std::memset(a, 0, sizeof(*a));
        M4OSA_UInt32 rate = 0, bits = 0, channels = 0, bytesPerSec = 0;
        e = M4ASFR_parser_getConfig(c->parser, 1, &rate);
        if (e == M4NO_ERROR) {
            e = M4ASFR_parser_getConfig(c->parser, 4, &bits);
        }
        if (e == M4NO_ERROR) {
            e = M4ASFR_parser_getConfig(c->parser, 2, &channels);
        }
        if (e == M4NO_ERROR) {
            e = M4ASFR_parser_getConfig(c->parser, 7, &bytesPerSec);
        }
        a->m_samplingFrequency = rate;
        // Below 8 bits a sample counts one byte, so that the frame size stays defined.
        a->m_byteSampleSize = bits / 8 != 0 ? bits / 8 : 1;
        // Whole division: 16 bits give 2 bytes and 2048 samples, 24 bits give 3 bytes and 1365
        // samples. The sample size is at least 1 here, so the divisor is never 0.
        a->m_byteFrameLength = 4096 / a->m_byteSampleSize;
        a->m_nbChannels = channels;
        // The parser reports bytes per second: 8000 becomes 64000 bits per second.
        a->m_basicProperties.m_averageBitRate = M4OSA_Int32(bytesPerSec * 8);
        // For 16-bit stereo this is 2048 * 2 * 2 = 8192 bytes. fillAuStruct copies the value into
        // m_maxsize.
        a->m_basicProperties.m_maxAUSize
            = a->m_byteFrameLength * a->m_byteSampleSize * a->m_nbChannels;
        a->m_basicProperties.m_streamType = M4DA_StreamTypeAudioWma;
        a->m_structSize = 60;
        *mediaFamily = M4READER_kMediaFamilyAudio;
        h = &a->m_basicProperties;
    }
    if (e == M4NO_ERROR) {
        e = M4ASFR_getStreamDuration(c->parser, &duration);
    }
    h->m_streamId = number;
    h->m_duration = M4OSA_Int32(duration);
    // From here the handler owns the configuration, and freeHandler releases it.
    h->m_pDecoderSpecificInfo = config;
    h->m_decoderSpecificInfoSize = M4OSA_Int32(size);
    h->m_pUserData = nullptr;
    h->m_structSize = 40;
    // The handler already hangs on the context, so its pointer is cleared together with the free;
    // otherwise freeHandler would release the configuration a second time.
    if (e != M4NO_ERROR) {
        M4OSA_free(config);
        h->m_pDecoderSpecificInfo = nullptr;
        h->m_decoderSpecificInfoSize = 0;
        return e;
    }
    c->state = 0x200;
    *handler = h;
    return M4NO_ERROR;
}

// Prepares a unit and restarts the stream's record. It also clears delivered, so the first
// getNextAu after it skips the state test.
M4OSA_ERR M4READER_ASF_fillAuStruct(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M4READER_ASF_Context* c = ctx(context);
    const int kind = kindOf(c, handler);
    if (kind == 0 || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    AuState& s = kind == 1 ? c->audioAu : c->videoAu;
    // The third value, -1, makes getNextAu stamp the next payload 0 whatever time the parser
    // reports for it.
    s = AuState{nullptr, 0, -1, 0, 0, 0};
    unit->m_streamID = handler->m_streamId;
    unit->m_dataAddress = nullptr;
    unit->m_size = 0;
    unit->m_CTS = -1.0;
    unit->m_DTS = 0.0;
    unit->m_attribute = 0;
    unit->m_maxsize = handler->m_maxAUSize;
    unit->m_structSize = 48;
    return M4NO_ERROR;
}

// Gives the next payload of one stream. The unit points into the stream's output buffer, which the
// next call for the same stream overwrites and close frees, so the data must be used or copied
// before then.
M4OSA_ERR M4READER_ASF_getNextAu(
    M4OSA_Context context, M4_StreamHandler* handler, M4_AccessUnit* unit)
{
    M4READER_ASF_Context* c = ctx(context);
    const int kind = kindOf(c, handler);
    if (kind == 0 || unit == nullptr) {
        return M4ERR_PARAMETER;
    }
    AuState& s = kind == 1 ? c->audioAu : c->videoAu;
    M4ASFR_PacketCursor& cur = kind == 1 ? c->audio : c->video;
    M4OSA_UInt8* out = kind == 1 ? c->audioOut : c->videoOut;
    // Null for a stream the file does not have, and for both streams after a close.
    if (cur.m_buffer == nullptr || out == nullptr) {
        return M4ERR_STATE;
    }
    // A stream that has delivered may go on only in state 0x200. After a close and a new open the
    // state is 0x100, so the call fails until getNextStream or fillAuStruct has run again.
    if (s.delivered) {
        if (c->state != 0x200) {
            return M4ERR_STATE;
        }
        c->audioAu.data = nullptr;
        c->videoAu.data = nullptr;
    }
    M4OSA_UInt32 size = 0, frameSize = 0;
    while (size == 0) {
        M4OSA_ERR e = M4NO_ERROR;
        // A packet may hold several payloads. As long as m_consumed is below m_packetSize the loop
        // goes on in the same packet and fetches nothing.
        if (cur.m_consumed >= cur.m_packetSize) {
            e = M4ASFR_parser_getNextPacket(c->parser, &cur);
            if (e != M4NO_ERROR) {
                return e;
            }
        }
        if (kind == 1) {
            e = M4ASFR_parser_getNextAudioPayload(c->parser, &cur, out, &size);
            if (e != M4NO_ERROR) {
                return e;
            }
        } else {
            (void)M4ASFR_parser_getNextVideoPayload(c->parser, &cur, out, &size);
            (void)M4ASFR_parser_getFrameSize(c->parser, &frameSize);
        }
        // The call gave no payload, so the loop goes round again, with a new packet if this one is
        // used up. The time is left alone, so an empty turn cannot use up the -1 mark.
        if (size == 0) {
            continue;
        }
        M4OSA_UInt32 time = 0;
        (void)M4ASFR_parser_getFrameCTS(c->parser, &time);
        // After fillAuStruct, payloads at 120 and 160 come out as 0 and 160: only the first is
        // forced to 0.
        s.cts = s.cts == -1 ? 0 : M4OSA_Int32(time);
    }
    c->state = 0x200;
    s.delivered = 1;
    s.data = out;
    s.size = size;
    s.dts = s.cts;
    s.attribute = 0;
    unit->m_dataAddress = out;
    unit->m_size = size;
    unit->m_CTS = M4OSA_Double(s.cts);
    unit->m_DTS = M4OSA_Double(s.dts);
    unit->m_attribute = 0;
    // For video m_maxsize is replaced by the size the parser reports for the frame; for audio the
    // value from fillAuStruct stays.
    if (kind == 2) {
        unit->m_maxsize = frameSize;
    }
    return M4NO_ERROR;
}

// Moves one stream to a time. The parser gets the packet buffer and the consumed count of that
// stream's cursor, so the other stream keeps its place.
M4OSA_ERR M4READER_ASF_jump(M4OSA_Context context, M4_StreamHandler* handler, M4OSA_Int32* time)
{
    M4READER_ASF_Context* c = ctx(context);
    const int kind = kindOf(c, handler);
    if (c == nullptr || time == nullptr) {
        return M4ERR_PARAMETER;
    }
    // A handler that is not one of this context's is answered with success, and time keeps the
    // caller's value. Only a null context or time is an error.
    if (kind == 0) {
        return M4NO_ERROR;
    }
    M4ASFR_PacketCursor& cur = kind == 1 ? c->audio : c->video;
    const M4OSA_ERR e
        = M4ASFR_parser_jump(c->parser, cur.m_buffer, &cur.m_consumed, cur.m_streamNumber, time);
    return e == M4ERR_ASFR_TIME_RANGE ? M4OSA_ERR(0x40000003) : e;
}

// A jump to time 0 for one stream. Unlike jump it refuses a foreign handler.
M4OSA_ERR M4READER_ASF_reset(M4OSA_Context context, M4_StreamHandler* handler)
{
    M4READER_ASF_Context* c = ctx(context);
    const int kind = kindOf(c, handler);
    if (kind == 0) {
        return M4ERR_PARAMETER;
    }
    AuState& s = kind == 1 ? c->audioAu : c->videoAu;
    // Set to 0 and not to -1, so the first unit after a reset carries the time the parser reports.
    s.cts = 0;
    s.dts = 0;
    M4ASFR_PacketCursor& cur = kind == 1 ? c->audio : c->video;
    M4OSA_Int32 time = 0;
    const M4OSA_ERR e
        = M4ASFR_parser_jump(c->parser, cur.m_buffer, &cur.m_consumed, cur.m_streamNumber, &time);
    return e == M4ERR_ASFR_TIME_RANGE ? M4OSA_ERR(0x40000003) : e;
}

// Allocates both tables and passes them to the caller. Start, stop and getPrevRapTime are null in
// the first, and so is the second entry of the data table, so a caller has to test these before
// calling them.
M4OSA_ERR M4READER_ASF_getInterfaces(
    M4READER_MediaType* mediaType, M4READER_GlobalInterface** global, M4READER_DataInterface** data)
{
    if (mediaType == nullptr || global == nullptr || data == nullptr) {
        return M4ERR_PARAMETER;
    }
    *global = static_cast<M4READER_GlobalInterface*>(
        M4OSA_malloc(sizeof(M4READER_GlobalInterface), kComponent, "M4READER_ASF GlobalInterface"));
    if (*global == nullptr) {
        *data = nullptr;
        return M4ERR_ALLOC;
    }
    *data = static_cast<M4READER_DataInterface*>(
        M4OSA_malloc(sizeof(M4READER_DataInterface), kComponent, "M4READER_ASF DataInterface"));
    // Either both tables are given out or neither: the first is freed and its pointer cleared when
    // the second cannot be had.
    if (*data == nullptr) {
        M4OSA_free(*global);
        *global = nullptr;
        return M4ERR_ALLOC;
    }
    *mediaType = M4READER_kMediaTypeASF;
    **global = M4READER_GlobalInterface{.m_pFctCreate = M4READER_ASF_create,
        .m_pFctDestroy = M4READER_ASF_destroy,
        .m_pFctOpen = M4READER_ASF_open,
        .m_pFctOpenFromOpened = M4READER_ASF_openFromOpened,
        .m_pFctClose = M4READER_ASF_close,
        .m_pFctGetOption = M4READER_ASF_getOption,
        .m_pFctSetOption = M4READER_ASF_setOption,
        .m_pFctGetNextStreamHandler = M4READER_ASF_getNextStream,
        .m_pFctFillAuStruct = M4READER_ASF_fillAuStruct,
        .m_pFctStart = nullptr,
        .m_pFctStop = nullptr,
        .m_pFctJump = M4READER_ASF_jump,
        .m_pFctReset = M4READER_ASF_reset,
        .m_pFctGetPrevRapTime = nullptr};
    **data = M4READER_DataInterface{M4READER_ASF_getNextAu, nullptr};
    return M4NO_ERROR;
}
