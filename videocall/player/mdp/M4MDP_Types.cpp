// Media type detection: signature tests over a file's first bytes, the name extension checked
// against them, and whole files read through the file-reading table (an ID3v2 tag at the start
// skipped).
#include "M4MDP_API.h"

#include "M4ID3_Parser.h"
#include "M4OSA_Memory.h"
#include "zjx/base/byte_order.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

namespace {

// Names the media type of a file by weighing its extension against tests of its leading bytes. A
// path enters through a file service, which checks its arguments, opens the file if the caller has
// not, reads up to 8192 bytes, reads again behind an ID3v2 tag if there is one, and hands path and
// bytes to the extension step. That step runs the tests its extension suggests and falls back to
// the content step, which tries ADIF, ADTS, ASF and 3GP in that order. A test reports recognition
// as M4NO_ERROR, and the type steps take other results as a miss.
constexpr M4OSA_UInt32 kDetectBytes = 8192;
constexpr M4OSA_UInt32 kAdtsSearch = 10240;

// Comparing offset first keeps the unsigned subtraction from wrapping: count 12, offset 4 and need
// 8 leave exactly 8 and pass, while offset 13 fails before 12 - 13 could become a huge number.
bool has(M4OSA_UInt32 count, M4OSA_UInt32 offset, M4OSA_UInt32 need)
{
    return offset <= count && count - offset >= need;
}

// need must be at least the length of sig, because need is what is checked against count while
// strlen(sig) bytes are compared.
M4OSA_ERR literal(const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset,
    const char* sig, M4OSA_UInt32 need)
{
    if (bytes == nullptr || !has(count, offset, need)) {
        return M4ERR_ALLOC;
    }
    return std::memcmp(bytes + offset, sig, std::strlen(sig)) == 0 ? M4NO_ERROR
                                                                   : M4WAR_MDP_NOT_RECOGNISED;
}

// The 13-bit frame length spans three bytes: the two low bits of p[3], all of p[4] and the three
// high bits of p[5]. Values 1, 0x10 and 0xE0 give 2048 + 128 + 7 = 2183. The length includes the
// header, so adding it to a header's position gives the next header. The caller must have p[5] in
// range.
M4OSA_UInt32 adtsLength(const M4OSA_UInt8* p)
{
    return M4OSA_UInt32(p[3] & 3u) << 11 | M4OSA_UInt32(p[4]) << 3 | M4OSA_UInt32(p[5]) >> 5;
}

} // namespace

M4OSA_ERR M4MDP_checkValid3GP(const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset)
{
    if (bytes == nullptr || !has(count, offset, 10)) {
        return M4ERR_ALLOC;
    }
    const M4OSA_UInt8* b = bytes + offset;
    // A box starts with a 32-bit size, so its type stands at byte 4: 00 00 00 18 followed by ftyp
    // passes here.
    for (const char* box : {"ftyp", "mdat", "moov"}) {
        if (std::memcmp(b + 4, box, 4) == 0) {
            return M4NO_ERROR;
        }
    }
    return std::memcmp(b, "skip", 4) == 0 ? M4NO_ERROR : M4WAR_MDP_NOT_RECOGNISED;
}

M4OSA_ERR M4MDP_checkValidADIF(const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset)
{
    return literal(bytes, count, offset, "ADIF", 4);
}

// reach-kept: a signature test of the provider's list; no type step runs it
M4OSA_ERR M4MDP_checkValidSMAF(const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset)
{
    return literal(bytes, count, offset, "MMMD", 4);
}

// reach-kept: a signature test of the provider's list; no type step runs it
M4OSA_ERR M4MDP_checkValidXMF(const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset)
{
    return literal(bytes, count, offset, "XMF_", 4);
}

// reach-kept: a signature test of the provider's list; no type step runs it
M4OSA_ERR M4MDP_checkValidImelody(const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset)
{
    if (bytes == nullptr || !has(count, offset, 13)) {
        return M4ERR_ALLOC;
    }
    const M4OSA_UInt8* b = bytes + offset;
    // Only BEGIN is compared without regard to case: begin:IMELODY passes, BEGIN:imelody does not.
    // The 13 bytes required above are these 5 and the 8 below.
    for (int i = 0; i < 5; i++) {
        if (std::toupper(b[i]) != "BEGIN"[i]) {
            return M4WAR_MDP_NOT_RECOGNISED;
        }
    }
    return std::memcmp(b + 5, ":IMELODY", 8) == 0 ? M4NO_ERROR : M4WAR_MDP_NOT_RECOGNISED;
}

M4OSA_ERR M4MDP_checkValidASF(const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32 offset)
{
    static constexpr M4OSA_UInt8 kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    if (bytes == nullptr || !has(count, offset, 16)) {
        return M4ERR_ALLOC;
    }
    return std::memcmp(bytes + offset, kHeaderGuid, 16) == 0 ? M4NO_ERROR
                                                             : M4WAR_MDP_NOT_RECOGNISED;
}

// Seven chained frame headers whose last repeats the first's fixed part.
M4OSA_ERR M4MDP_checkValidADTS(const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4OSA_UInt32)
{
    if (bytes == nullptr) {
        return M4ERR_ALLOC;
    }
    // The offset argument is not used; the search for a first header starts at byte 0 and may pass
    // over leading bytes that are no header.
    M4OSA_UInt32 p = 0;
    bool found = false;
    for (; p + 5 < count && p < kAdtsSearch; p++) {
        const M4OSA_UInt8* b = bytes + p;
        // Twelve sync bits, layer bits of zero, a clear top bit of the channel configuration and a
        // sampling index of at most 12 make a candidate. The first candidate is final: if its
        // chain fails, no later one is tried.
        if (b[0] == 0xFF && (b[1] & 0xF0) == 0xF0 && (b[1] & 0x06) == 0 && (b[2] & 1) == 0
            && (b[2] >> 2 & 0x0F) <= 12) {
            found = true;
            break;
        }
    }
    if (!found) {
        return M4WAR_MDP_NOT_RECOGNISED;
    }
    // The fixed part of an ADTS header is 28 bits, so the shift drops the 4 bits that may differ
    // from frame to frame.
    const M4OSA_UInt32 first = zjx::load_be32(bytes + p) >> 4;
    p += adtsLength(bytes + p);
    M4OSA_UInt32 read = 0;
    M4OSA_UInt32 last = 0;
    // Headers two to six only supply their lengths; the seventh is the one compared. With frames
    // of 371 bytes starting at 0 it lies at 2226, so at least 2232 bytes are needed. A chain cut
    // short by count fails.
    while (read < 6 && p + 5 < count) {
        last = zjx::load_be32(bytes + p) >> 4;
        p += adtsLength(bytes + p);
        read++;
    }
    return read == 6 && last == first ? M4NO_ERROR : M4ERR_ALLOC;
}

#define M4MDP_NEVER(name)                                                                          \
    M4OSA_ERR M4MDP_checkValid##name(const M4OSA_UInt8*, M4OSA_UInt32, M4OSA_UInt32)               \
    {                                                                                              \
        return M4WAR_MDP_NOT_RECOGNISED;                                                           \
    }
M4MDP_NEVER(AMR)  // reach-kept: M4MDP_checkValidAMR() recognises nothing
M4MDP_NEVER(WAVE) // reach-kept: M4MDP_checkValidWAVE() recognises nothing
M4MDP_NEVER(MP3)  // reach-kept: M4MDP_checkValidMP3() recognises nothing
M4MDP_NEVER(MIDI) // reach-kept: M4MDP_checkValidMIDI() recognises nothing
M4MDP_NEVER(Real) // reach-kept: M4MDP_checkValidReal() recognises nothing
M4MDP_NEVER(AVI)  // reach-kept: M4MDP_checkValidAVI() recognises nothing
M4MDP_NEVER(JPG)  // reach-kept: M4MDP_checkValidJPG() recognises nothing
M4MDP_NEVER(GIF)  // reach-kept: M4MDP_checkValidGIF() recognises nothing
#undef M4MDP_NEVER

M4OSA_ERR M4MDP_getMediaTypeFromContent(
    const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4MDP_MediaType* type)
{
    if (type == nullptr) {
        return M4ERR_PARAMETER;
    }
    *type = M4MDP_checkValidADIF(bytes, count, 0) == M4NO_ERROR ? M4MDP_kMediaTypeADIF
        : M4MDP_checkValidADTS(bytes, count, 0) == M4NO_ERROR   ? M4MDP_kMediaTypeADTS
        : M4MDP_checkValidASF(bytes, count, 0) == M4NO_ERROR    ? M4MDP_kMediaTypeASF
        : M4MDP_checkValid3GP(bytes, count, 0) == M4NO_ERROR    ? M4MDP_kMediaType3GP
                                                                : M4MDP_kMediaTypeUnknown;
    // Content that no test recognises is still a success, with the type set to
    // M4MDP_kMediaTypeUnknown, so callers must look at the type as well as the result.
    return M4NO_ERROR;
}

M4OSA_ERR M4MDP_getMediaTypeFromExtensionAndContent(
    const M4OSA_Char* path, const M4OSA_UInt8* bytes, M4OSA_UInt32 count, M4MDP_MediaType* type)
{
    if (path == nullptr || type == nullptr) {
        return M4ERR_PARAMETER;
    }
    const char* dot = std::strrchr(path, '.');
    if (dot == nullptr) {
        return M4MDP_getMediaTypeFromContent(bytes, count, type);
    }
    const char* ext = dot + 1;
    const size_t length = std::strlen(ext);
    char lower[5] = {};
    // Four characters at most, so that lower keeps its terminating zero.
    const bool shortExt = length <= 4;
    for (size_t i = 0; shortExt && i < length; i++) {
        lower[i] = char(std::tolower(static_cast<unsigned char>(ext[i])));
    }
    // The keyword must begin with the extension.
    const auto is = [&](const char* keyword) {
        // An extension of wm matches wma, and aacp does not match aac. An empty one, as in a name
        // ending in a dot, matches the first keyword and so goes through the aac branch.
        return shortExt && std::strncmp(keyword, lower, length) == 0;
    };
    if (is("aac")) {
        if (M4MDP_checkValidADIF(bytes, count, 0) == M4NO_ERROR) {
            *type = M4MDP_kMediaTypeADIF;
            return M4NO_ERROR;
        }
        if (M4MDP_checkValidADTS(bytes, count, 0) == M4NO_ERROR) {
            *type = M4MDP_kMediaTypeADTS;
            return M4NO_ERROR;
        }
        return M4MDP_getMediaTypeFromContent(bytes, count, type);
    }
    if (is("wma") || is("asf") || is("wmv")) {
        if (M4MDP_checkValidASF(bytes, count, 0) == M4NO_ERROR) {
            *type = M4MDP_kMediaTypeASF;
            return M4NO_ERROR;
        }
        return M4MDP_getMediaTypeFromContent(bytes, count, type);
    }
    if (is("3gp") || is("m4a")) {
        if (M4MDP_checkValid3GP(bytes, count, 0) == M4NO_ERROR) {
            *type = M4MDP_kMediaType3GP;
            return M4NO_ERROR;
        }
        return M4MDP_getMediaTypeFromContent(bytes, count, type);
    }
    *type = M4MDP_kMediaType3GP;
    // Other extensions, mp4 among them, give 3GP without a look at the bytes.
    return M4NO_ERROR;
}

namespace {

// Steps shared by the file services on an open file: size, first bytes (past an ID3v2 tag),
// type. The file is left open.
M4OSA_ERR typeOfOpenFile(M4OSA_Context file, const M4OSA_Char* path, const M4OSA_FileReaderOps* ops,
    M4MDP_MediaType* type, M4OSA_UInt32* fileSize, const M4OSA_Char* label)
{
    M4OSA_UInt32 size = 0;
    if (ops->getOption(file, M4OSA_kFileReadGetFileSize, &size) != M4NO_ERROR) {
        return M4ERR_MDP_READER;
    }
    // Stored before detection, so the caller has the size even if a later step fails.
    if (fileSize != nullptr) {
        *fileSize = size;
    }
    // A size of 0 reads with the full 8192 bytes; a size of 3000 needs only 3000.
    M4OSA_UInt32 n = size != 0 && size < kDetectBytes ? size : kDetectBytes;
    auto* bytes = static_cast<M4OSA_UInt8*>(M4OSA_malloc(n, M4MDP_kComponent, label));
    if (bytes == nullptr) {
        return M4ERR_ALLOC;
    }
    M4OSA_Int32 position = 0;
    M4OSA_ERR e = ops->seek(file, M4OSA_kFileSeekBeginning, &position);
    M4OSA_UInt32 got = n;
    if (e == M4NO_ERROR) {
        e = ops->readData(file, bytes, &got);
    }
    M4OSA_UInt32 tag = 0;
    if (e == M4NO_ERROR && M4ID3_getId3v2TagSize(bytes, got, 0, &tag) == M4NO_ERROR && tag > 0
        && tag < size) {
        // n can only shrink here, so the second read fits the buffer already allocated: size 10000
        // and a tag of 4000 bytes give 6000.
        n = n < size - tag ? n : size - tag;
        position = M4OSA_Int32(tag);
        if (ops->seek(file, M4OSA_kFileSeekBeginning, &position) != M4NO_ERROR) {
            e = M4ERR_PARAMETER;
        } else {
            got = n;
            e = ops->readData(file, bytes, &got);
        }
    }
    // An end of file reported by either read becomes a warning, and type is left unset.
    if (e == M4WAR_FILE_EOF) {
        e = M4WAR_MDP_NO_METADATA;
    }
    if (e == M4NO_ERROR) {
        // Only the bytes actually read are looked at.
        e = M4MDP_getMediaTypeFromExtensionAndContent(path, bytes, got < n ? got : n, type);
    }
    M4OSA_free(bytes);
    return e;
}

M4OSA_ERR typeOfFile(const M4OSA_Char* path, const M4OSA_FileReaderOps* ops, M4MDP_MediaType* type,
    M4OSA_UInt32* fileSize, const M4OSA_Char* label)
{
    if (path == nullptr || ops == nullptr || type == nullptr) {
        return M4ERR_PARAMETER;
    }
    M4OSA_Context file = nullptr;
    if (ops->openRead(&file, path, M4OSA_kFileRead) != M4NO_ERROR || file == nullptr) {
        return M4ERR_MDP_OPEN_FAILED;
    }
    const M4OSA_ERR e = typeOfOpenFile(file, path, ops, type, fileSize, label);
    // The file is closed whatever detection returned. A detection error takes precedence over the
    // result of the close, which is returned only after a successful detection.
    const M4OSA_ERR closed = ops->closeRead(file);
    return e != M4NO_ERROR ? e : closed;
}

} // namespace

M4OSA_ERR M4MDP_getMediaTypeFromFile(
    const M4OSA_Char* path, const M4OSA_FileReaderOps* ops, M4MDP_MediaType* type)
{
    return typeOfFile(path, ops, type, nullptr, "M4MDP_getMediaTypeFromFile");
}

// reach-kept: the type of a file its caller holds open; nothing in this system asks it
M4OSA_ERR M4MDP_getMediaTypeFromOpenedFile(M4OSA_Context file, const M4OSA_Char* path,
    const M4OSA_FileReaderOps* ops, M4MDP_MediaType* type)
{
    if (file == nullptr || path == nullptr || ops == nullptr || type == nullptr) {
        return M4ERR_PARAMETER;
    }
    // The caller keeps ownership of the file, which stays open with its read position moved.
    return typeOfOpenFile(file, path, ops, type, nullptr, "M4MDP_getMediaTypeFromFile");
}

// reach-kept: the file type with its size kept in a provider, which nothing here makes
M4OSA_ERR M4MDP_getMediaTypeFromFileExtended(M4OSA_Context context, const M4OSA_Char* path,
    const M4OSA_FileReaderOps* ops, M4MDP_MediaType* type)
{
    auto* c = static_cast<M4MDP_Context*>(context);
    if (c == nullptr) {
        return M4ERR_PARAMETER;
    }
    return typeOfFile(path, ops, type, &c->m_fileSize, "M4MDP_getMediaTypeFromFile12");
}
