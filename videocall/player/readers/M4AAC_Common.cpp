// What both AAC parsers share: the sampling-frequency and frame-length tables, the standard
// program configurations, file access, the ID3 tag detection and copies, the description.
#include "M4AAC_internal.h"
#include "M4ID3_Parser.h"

#include "M4OSA_Memory.h"

#include "zjx/base/byte_order.h"

#include <cstring>

const M4OSA_UInt32 MP4AUDIO_SampleRate[16] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
    22050, 16000, 12000, 11025, 8000, 7350, 0, 0, 0};

namespace {

struct Layout {
    M4OSA_UInt8 front;
    M4OSA_UInt8 back;
    M4OSA_UInt8 lfe;
    M4OSA_UInt8 listed;
    M4AAC_Element elements[5];
};

constexpr M4AAC_Element single(M4OSA_UInt8 tag, M4OSA_UInt32 kind) { return {tag, kind, 0}; }
constexpr M4AAC_Element pair(M4OSA_UInt8 tag, M4OSA_UInt32 kind) { return {tag, kind, 1}; }
constexpr M4AAC_Element lfe() { return {0, M4AAC_kElementLfe, 2}; }

// Channel configurations 1 to 7.
const Layout kLayouts[7] = {
    {1, 0, 0, 1, {single(0, M4AAC_kElementFront)}},
    {1, 0, 0, 1, {pair(0, M4AAC_kElementFront)}},
    {2, 0, 0, 2, {single(0, M4AAC_kElementFront), pair(0, M4AAC_kElementFront)}},
    {2, 1, 0, 3,
        {single(0, M4AAC_kElementFront), pair(0, M4AAC_kElementFront),
            single(0, M4AAC_kElementBack)}},
    {2, 1, 0, 3,
        {single(0, M4AAC_kElementFront), pair(0, M4AAC_kElementFront),
            pair(0, M4AAC_kElementBack)}},
    {2, 1, 1, 4,
        {single(0, M4AAC_kElementFront), pair(0, M4AAC_kElementFront), pair(0, M4AAC_kElementBack),
            lfe()}},
    {3, 1, 1, 5,
        {single(0, M4AAC_kElementFront), pair(0, M4AAC_kElementFront), pair(1, M4AAC_kElementFront),
            pair(0, M4AAC_kElementBack), lfe()}},
};

} // namespace

M4OSA_ERR M4AAC_samplesPerFrame(M4OSA_UInt32 index, M4OSA_UInt32* samples)
{
    static const M4OSA_UInt32 kSamples[4] = {1024, 960, 512, 480};
    if (index > 3) {
        *samples = 0;
        return M4ERR_PARAMETER;
    }
    *samples = kSamples[index];
    return M4NO_ERROR;
}

void AudioConfig2PCE(M4OSA_UInt32 channelConfiguration, M4AAC_ProgramConfig* out)
{
    std::memset(out, 0, sizeof(*out));
    if (channelConfiguration < 1 || channelConfiguration > 7) {
        return;
    }
    const Layout& l = kLayouts[channelConfiguration - 1];
    out->m_nbFront = l.front;
    out->m_nbBack = l.back;
    out->m_nbLfe = l.lfe;
    out->m_nbListed = l.listed;
    for (M4OSA_UInt32 i = 0; i < l.listed; i++) {
        out->m_elements[i] = l.elements[i];
    }
    out->m_monoMixdownAbsent = 1;
    out->m_stereoMixdownAbsent = 1;
    out->m_matrixMixdownAbsent = 1;
    out->m_pseudoSurroundOff = 1;
}

M4OSA_UInt32 PCE2AudioConfig(const M4AAC_ProgramConfig* c)
{
    for (M4OSA_UInt32 k = 0; k < 7; k++) {
        const Layout& l = kLayouts[k];
        if (c->m_nbFront != l.front || c->m_nbSide != 0 || c->m_nbBack != l.back
            || c->m_nbLfe != l.lfe || c->m_nbListed != l.listed) {
            continue;
        }
        bool same = true;
        for (M4OSA_UInt32 i = 0; i < l.listed && same; i++) {
            same = c->m_elements[i].m_tag == l.elements[i].m_tag
                && c->m_elements[i].m_kind == l.elements[i].m_kind
                && c->m_elements[i].m_pair == l.elements[i].m_pair;
        }
        if (same) {
            return k + 1;
        }
    }
    return 0;
}

M4OSA_ERR M4AAC_File::read(M4OSA_UInt8* buffer, M4OSA_UInt32 n, M4OSA_UInt32* got) const
{
    *got = n;
    M4OSA_ERR e = ops->readData(file, buffer, got);
    if (M4OSA_ERR_IS_ERROR(e) || *got > n) {
        *got = 0;
    }
    return e;
}

M4OSA_ERR M4AAC_File::seek(M4OSA_FileSeekAccessMode mode, M4OSA_Int32 offset) const
{
    M4OSA_Int32 at = offset;
    return ops->seek(file, mode, &at);
}

M4OSA_ERR M4AAC_File::size(M4OSA_UInt32* bytes) const
{
    *bytes = 0;
    return ops->getOption(file, M4OSA_kFileReadGetFileSize, bytes);
}

M4OSA_ERR M4AAC_File::position(M4OSA_UInt32* at) const
{
    *at = 0;
    return ops->getOption(file, M4OSA_kFileReadGetFilePosition, at);
}

M4OSA_ERR M4AAC_findTags(const M4AAC_File& io, M4AAC_Id3* id3, M4OSA_UInt32* tagSize)
{
    *tagSize = 0;
    M4OSA_UInt32 fileSize = 0;
    M4OSA_ERR e = io.size(&fileSize);
    if (e != M4NO_ERROR) {
        return e;
    }
    M4OSA_UInt8 head[10] = {};
    M4OSA_UInt32 got = 0;
    // A file shorter than a tag has none (the end seek would go before the start).
    if (fileSize >= 128) {
        e = io.seek(M4OSA_kFileSeekEnd, -128);
        if (e != M4NO_ERROR) {
            return e;
        }
        e = io.read(head, 4, &got);
        if (M4OSA_ERR_IS_ERROR(e)) {
            return e;
        }
        id3->v1Present = got >= 3 && std::memcmp(head, "TAG", 3) == 0;
    }
    e = io.seek(M4OSA_kFileSeekBeginning, 0);
    if (e != M4NO_ERROR) {
        return e;
    }
    std::memset(head, 0, sizeof(head));
    e = io.read(head, 10, &got);
    if (M4OSA_ERR_IS_ERROR(e)) {
        return e;
    }
    M4OSA_UInt32 size = 0;
    (void)M4ID3_getId3v2TagSize(head, sizeof(head), 0, &size); // ten bytes: it cannot fail
    if (size == 0) {
        return io.seek(M4OSA_kFileSeekBeginning, 0);
    }
    id3->v2Present = 1;
    id3->v2Length = size - 10;
    *tagSize = size;
    return io.seek(M4OSA_kFileSeekBeginning, M4OSA_Int32(size));
}

M4OSA_ERR M4AAC_copyTag(
    const M4AAC_File& io, const M4AAC_Id3& id3, bool v2, const char* label, M4AAC_TagCopy* out)
{
    out->m_size = 0;
    out->m_pBuffer = nullptr;
    if (!(v2 ? id3.v2Present : id3.v1Present)) {
        return M4NO_ERROR;
    }
    M4OSA_UInt32 back = 0;
    M4OSA_ERR e = io.position(&back);
    if (e != M4NO_ERROR) {
        return e;
    }
    M4OSA_UInt8* buffer = nullptr;
    M4OSA_UInt32 size = 0;
    M4OSA_UInt32 got = 0;
    if (!v2) {
        e = io.seek(M4OSA_kFileSeekEnd, -128);
        if (e != M4NO_ERROR) {
            return e;
        }
        buffer = static_cast<M4OSA_UInt8*>(M4OSA_malloc(128, 0x14F, label));
        if (buffer == nullptr) {
            return M4ERR_ALLOC;
        }
        std::memset(buffer, 0, 128);
        e = io.read(buffer, 128, &got);
        if (M4OSA_ERR_IS_ERROR(e)) {
            M4OSA_free(buffer);
            return e;
        }
        size = 128;
    } else {
        e = io.seek(M4OSA_kFileSeekBeginning, 0);
        if (e != M4NO_ERROR) {
            return e;
        }
        M4OSA_UInt8 header[10];
        e = io.read(header, 10, &got);
        if (got < 10) {
            return M4OSA_ERR_IS_ERROR(e) ? e : M4WAR_NO_MORE_AU;
        }
        M4OSA_UInt32 tagSize = 0;
        (void)M4ID3_getId3v2TagSize(header, 10, 0, &tagSize); // ten bytes: it cannot fail
        const M4OSA_UInt32 frames = tagSize >= 10 ? tagSize - 10 : 0;
        size = id3.v2Length + 10;
        buffer = static_cast<M4OSA_UInt8*>(M4OSA_malloc(size, 0x14F, label));
        if (buffer == nullptr) {
            return M4ERR_ALLOC;
        }
        std::memset(buffer, 0, size);
        std::memcpy(buffer, header, 10);
        // The frames never run past the copy (its size counts the tag's own).
        const M4OSA_UInt32 capacity = size;
        if (frames <= 46080) {
            const M4OSA_UInt32 n = frames < capacity - 10 ? frames : capacity - 10;
            e = io.read(buffer + 10, n, &got);
            if (M4OSA_ERR_IS_ERROR(e)) {
                M4OSA_free(buffer);
                return e;
            }
        } else {
            const M4OSA_UInt8 version = header[3];
            const M4OSA_UInt32 frameHeader = version == 2 ? 6 : 10;
            M4OSA_Int32 room = 46080;
            M4OSA_UInt32 consumed = 0;
            M4OSA_UInt32 filled = 10;
            while (room > 10 && consumed < frames) {
                M4OSA_UInt8 h[10] = {};
                e = io.read(h, frameHeader, &got);
                if (got < frameHeader) {
                    M4OSA_free(buffer);
                    return M4OSA_ERR_IS_ERROR(e) ? e : M4WAR_NO_MORE_AU;
                }
                M4OSA_UInt32 s = 0;
                if (version == 2) {
                    s = zjx::load_be24(h + 3);
                } else if (version == 4) {
                    s = M4OSA_UInt32(h[4] & 0x7F) << 21 | M4OSA_UInt32(h[5] & 0x7F) << 14
                        | M4OSA_UInt32(h[6] & 0x7F) << 7 | (h[7] & 0x7Fu);
                } else {
                    s = zjx::load_be32(h + 4);
                }
                if (s == 0) {
                    break;
                }
                if (uint64_t(s) > uint64_t(room) || uint64_t(filled) + frameHeader + s > capacity) {
                    e = io.seek(
                        M4OSA_kFileSeekCurrent, M4OSA_Int32(s > 0x7FFFFFFF ? 0x7FFFFFFF : s));
                    if (e != M4NO_ERROR) {
                        M4OSA_free(buffer);
                        return e;
                    }
                } else {
                    std::memcpy(buffer + filled, h, frameHeader);
                    e = io.read(buffer + filled + frameHeader, s, &got);
                    if (got < s) {
                        M4OSA_free(buffer);
                        return M4OSA_ERR_IS_ERROR(e) ? e : M4WAR_NO_MORE_AU;
                    }
                    filled += frameHeader + s;
                    room -= M4OSA_Int32(frameHeader + s);
                }
                consumed += frameHeader + s;
            }
        }
    }
    e = io.seek(M4OSA_kFileSeekBeginning, M4OSA_Int32(back));
    if (e != M4NO_ERROR) {
        M4OSA_free(buffer);
        return e;
    }
    out->m_size = size;
    out->m_pBuffer = buffer;
    return M4NO_ERROR;
}

M4OSA_ERR M4AAC_describe(const M4AAC_BitstreamParams& params, M4_StreamDescription* out,
    M4_StreamDescription** copy, M4OSA_CoreID component)
{
    *out = M4_StreamDescription{};
    out->streamID = 1;
    out->streamType = M4AAC_kStreamTypeAac;
    out->profileLevel = 0xFF;
    out->timeScale = params.m_samplingFrequency;
    out->decoderSpecificInfoSize = sizeof(M4AAC_BitstreamParams);
    out->decoderSpecificInfo = M4OSA_malloc(sizeof(params), component, "decoderSpecificInfo");
    if (out->decoderSpecificInfo == nullptr) {
        return M4ERR_ALLOC;
    }
    std::memcpy(out->decoderSpecificInfo, &params, sizeof(params));
    M4_StreamDescription* c = static_cast<M4_StreamDescription*>(
        M4OSA_malloc(sizeof(M4_StreamDescription), component, "m_pStreamHandler"));
    void* config = M4OSA_malloc(
        sizeof(params), component, "pStreamContext->m_pStreamHandler->decoderSpecificInfo");
    if (c == nullptr || config == nullptr) {
        M4OSA_free(c);
        M4OSA_free(config);
        M4OSA_free(out->decoderSpecificInfo);
        out->decoderSpecificInfo = nullptr;
        return M4ERR_ALLOC;
    }
    *c = *out;
    std::memcpy(config, &params, sizeof(params));
    c->decoderSpecificInfo = config;
    *copy = c;
    return M4NO_ERROR;
}

void M4AAC_freeDescription(M4_StreamDescription* description)
{
    if (description != nullptr) {
        M4OSA_free(description->decoderSpecificInfo);
        M4OSA_free(description);
    }
}

M4OSA_ERR M4AAC_startBuffer(
    M4OSA_UInt32 maxAuSize, M4OSA_UInt8** buffer, M4OSA_UInt32* capacity, M4OSA_CoreID component)
{
    if (*buffer != nullptr) {
        return M4NO_ERROR;
    }
    const M4OSA_UInt32 size = maxAuSize - maxAuSize % 4 + 4;
    *buffer = static_cast<M4OSA_UInt8*>(
        M4OSA_malloc(size, component, "pStreamContext->m_pDataAddress"));
    if (*buffer == nullptr) {
        *capacity = 0;
        return maxAuSize != 0 ? M4ERR_ALLOC : M4NO_ERROR;
    }
    *capacity = size;
    return M4NO_ERROR;
}
