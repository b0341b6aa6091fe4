// Compact log records: little-endian typed appends and gets over a 2048-byte area, the writer
// of "@^@<tag><len><lines><n><base64>" text lines and the line decoder that rebuilds records
// and reports damaged ones without stopping its caller.
#include "TpUtlSlogCodec.h"

#include <cstring>

#include "TpLog.h"
#include "TpUtlSet.h"
#include "TpUtlStrFormat.h"
#include "zjx/base/base64.h"
#include "zjx/base/hex.h"
#include "zjx/base/byte_order.h"

namespace {

struct TagEntry {
    uint32_t type;
    const char* tag;
};

// Searched in order; two entries are empty, and type 67 has no tag.
constexpr TagEntry kTags[69] = {
    {1, "dm"},
    {2, "cv"},
    {3, "db"},
    {4, "iq"},
    {5, "rd"},
    {6, "td"},
    {7, "hb"},
    {8, "si"},
    {9, "gp"},
    {10, "ds"},
    {11, "df"},
    {12, "dw"},
    {13, "me"},
    {14, "ma"},
    {15, "sf"},
    {16, "bm"},
    {17, "wm"},
    {18, "gd"},
    {19, "sa"},
    {20, "ra"},
    {21, "cp"},
    {22, "st"},
    {23, "nv"},
    {24, "rp"},
    {25, "tr"},
    {26, "gt"},
    {27, "ef"},
    {28, "eb"},
    {29, "ge"},
    {30, "se"},
    {31, "gi"},
    {32, "am"},
    {33, "io"},
    {34, "sm"},
    {35, "ut"},
    {36, "pq"},
    {37, "ps"},
    {38, "rb"},
    {39, "es"},
    {40, "ms"},
    {41, "md"},
    {42, "ee"},
    {43, "ei"},
    {44, "do"},
    {45, "ff"},
    {46, "mc"},
    {47, "rh"},
    {48, "sp"},
    {49, "cc"},
    {50, "ik"},
    {51, "rt"},
    {52, "su"},
    {53, "hm"},
    {54, "in"},
    {55, "rs"},
    {56, "cm"},
    {57, "oo"},
    {58, "aw"},
    {59, "ac"},
    {60, "ha"},
    {61, "ah"},
    {62, "hs"},
    {63, "sh"},
    {64, "sr"},
    {65, "ep"},
    {66, "as"},
    {68, "pa"},
    {70, "av"},
    {0, ""},
};

// The tag of each record type below 71 as the search in order finds it (null: none): every
// chip message is such a record while the raw-data log is on.
struct TagIndex {
    const char* byType[71];
};
constexpr TagIndex MakeTagIndex()
{
    TagIndex index{};
    for (const char*& tag : index.byType)
        tag = nullptr;
    for (const TagEntry& e : kTags) {
        if (e.type < 71 && e.tag[0] != 0 && index.byType[e.type] == nullptr)
            index.byType[e.type] = e.tag;
    }
    return index;
}
constexpr TagIndex kTagIndex = MakeTagIndex();

const char kMarker[] = "@^@";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Upper-case digits only, as the header writes them: a lower-case length is a damaged line.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Standard base64 with padding, no line breaks; returns the character count. out needs
// 4 * ((n + 2) / 3) + 1 bytes: a terminator follows the characters.
uint32_t EncodeBase64(const uint8_t* in, uint32_t n, char* out)
{
    zjx::base64_encode(std::span<const uint8_t>(in, n), out);
    const size_t count = zjx::base64_encoded_size(n);
    out[count] = '\0';
    return static_cast<uint32_t>(count);
}

// Decodes into out (room bytes); CR and LF are skipped, padding ends the data. Returns the
// byte count or -1 for a character outside the alphabet, bad padding or too little room.
int DecodeBase64(const char* in, uint32_t n, uint8_t* out, uint32_t room)
{
    uint32_t accumulator = 0;
    int bits = 0;
    uint32_t produced = 0;
    bool padding = false;
    for (uint32_t i = 0; i < n; i++) {
        char c = in[i];
        if (c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        int v = zjx::base64_value(c);
        if (v < 0 || padding)
            return -1;
        accumulator = (accumulator << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (produced >= room)
                return -1;
            out[produced++] = static_cast<uint8_t>((accumulator >> bits) & 0xFFu);
        }
    }
    return static_cast<int>(produced);
}

constexpr int kRawLevel = TpLogLevel(TP_LOG_FAC_RAWDATA, TP_LOG_INFO);
constexpr int kErrorLevel = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_ERR);

} // namespace

// ---- record ----

bool TpUtlSlogCodec::IsWanted(const TpUtlSlogOutput* output)
{
    return output != nullptr || TpLog::IsEnabled(TpLogLevel(TP_LOG_FAC_RAWDATA, TP_LOG_DEBUG))
        || TpLog::IsEnabled(TpLogLevel(TP_LOG_FAC_RAWDATA, TP_LOG_INFO))
        || TpLog::IsEnabled(TpLogLevel(TP_LOG_FAC_RAWDATA, TP_LOG_NOTICE));
}

const char* TpUtlSlogCodec::TagOf(uint32_t type)
{
    const char* tag = type < 71 ? kTagIndex.byType[type] : nullptr;
    return tag != nullptr ? tag : "??";
}

uint32_t TpUtlSlogCodec::TypeOfTag(char c0, char c1)
{
    for (const TagEntry& e : kTags) {
        if (e.tag[0] != 0 && e.tag[0] == c0 && e.tag[1] == c1)
            return e.type;
    }
    return 0;
}

void TpUtlSlogCodec::Clear()
{
    m_type = 0;
    m_subType = 0;
    m_sourceLine = 0;
    m_readPos = 0;
    m_length = 0;
    m_shortRead = false;
    memset(m_data, 0, sizeof m_data);
}

void TpUtlSlogCodec::StartRecord(uint32_t type, uint32_t subType)
{
    m_type = type;
    m_subType = subType;
    m_sourceLine = 0;
    m_data[0] = static_cast<uint8_t>(subType & 0xFFu);
    m_length = 1;
    m_readPos = 1;
    m_shortRead = false;
}

bool TpUtlSlogCodec::Room(uint32_t n)
{
    if (static_cast<uint32_t>(m_length) + n > kMaxData) {
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return false;
    }
    return true;
}

void TpUtlSlogCodec::PutU8(uint8_t v)
{
    if (!Room(1))
        return;
    m_data[m_length++] = v;
}

void TpUtlSlogCodec::PutU16(uint16_t v)
{
    if (!Room(2))
        return;
    zjx::store_le16(m_data + m_length, v);
    m_length += 2;
}

void TpUtlSlogCodec::PutU32(uint32_t v)
{
    if (!Room(4))
        return;
    zjx::store_le32(m_data + m_length, v);
    m_length += 4;
}

void TpUtlSlogCodec::PutU64(uint64_t v)
{
    if (!Room(8))
        return;
    zjx::store_le64(m_data + m_length, v);
    m_length += 8;
}

void TpUtlSlogCodec::PutDouble(double v)
{
    static_assert(sizeof(double) == sizeof(uint64_t), "IEEE 754 double");
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    PutU64(bits);
}

void TpUtlSlogCodec::PutBytes(const void* bytes, uint16_t count)
{
    if (!Room(2u + count))
        return;
    PutU16(count);
    if (count != 0)
        memcpy(m_data + m_length, bytes, count);
    m_length = static_cast<uint16_t>(m_length + count);
}

void TpUtlSlogCodec::PutSet(const TpUtlSet& set)
{
    uint32_t size = set.SizeBytes();
    if (size > 255) {
        TP_ASSERT(size <= 255);
        return;
    }
    if (!Room(1u + size))
        return;
    PutU8(static_cast<uint8_t>(size));
    for (uint32_t i = 0; i < set.WordCount(); i++)
        PutU32(set.GetWord(i));
}

void TpUtlSlogCodec::WriteRecord(TpUtlSlogOutput* output) const
{
    const char* tag = TagOf(m_type);
    uint32_t lines = m_length / kChunkBytes + ((m_length % kChunkBytes) ? 1u : 0u);
    uint32_t offset = 0;
    for (uint32_t n = 1; n <= lines; n++) {
        uint32_t chunk = m_length - offset;
        if (chunk > kChunkBytes)
            chunk = kChunkBytes;
        char base64[80];
        uint32_t encoded = EncodeBase64(m_data + offset, chunk, base64);
        offset += chunk;
        char line[9 + 80 + 2];
        // "%s%s%02X%c%c" (marker, tag, the text's length, line count and number), written out:
        // with the raw-data facility on, every chip message gets such a line.
        const size_t tagLength = strnlen(tag, 2);
        int header = 0;
        memcpy(line, kMarker, sizeof kMarker - 1);
        header += static_cast<int>(sizeof kMarker - 1);
        memcpy(line + header, tag, tagLength);
        header += static_cast<int>(tagLength);
        line[header++] = zjx::hex_digit(encoded >> 4);
        line[header++] = zjx::hex_digit(encoded);
        line[header++] = kBase64[lines & 63];
        line[header++] = kBase64[n & 63];
        memcpy(line + header, base64, encoded);
        uint32_t length = static_cast<uint32_t>(header) + encoded;
        line[length] = 0;
        if (output != nullptr) {
            line[length++] = '\n';
            line[length] = 0;
            output->WriteNv(1, reinterpret_cast<const uint8_t*>(line), length);
        } else if (TpLog::IsEnabled(kRawLevel)) {
            TpLog::PutLine(kRawLevel, line, length);
        }
    }
}

bool TpUtlSlogCodec::Avail(uint32_t n)
{
    if (static_cast<uint32_t>(m_readPos) + n > m_length) {
        m_shortRead = true;
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return false;
    }
    return true;
}

uint8_t TpUtlSlogCodec::GetU8()
{
    if (!Avail(1))
        return 0;
    return m_data[m_readPos++];
}

uint16_t TpUtlSlogCodec::GetU16()
{
    if (!Avail(2))
        return 0;
    const uint16_t v = zjx::load_le16(m_data + m_readPos);
    m_readPos = static_cast<uint16_t>(m_readPos + 2);
    return v;
}

uint32_t TpUtlSlogCodec::GetU32()
{
    if (!Avail(4))
        return 0;
    const uint32_t v = zjx::load_le32(m_data + m_readPos);
    m_readPos = static_cast<uint16_t>(m_readPos + 4);
    return v;
}

uint64_t TpUtlSlogCodec::GetU64()
{
    if (!Avail(8))
        return 0;
    const uint64_t v = zjx::load_le64(m_data + m_readPos);
    m_readPos = static_cast<uint16_t>(m_readPos + 8);
    return v;
}

double TpUtlSlogCodec::GetDouble()
{
    uint64_t bits = GetU64();
    double v;
    memcpy(&v, &bits, sizeof v);
    return v;
}

uint16_t TpUtlSlogCodec::GetBytes(void* buffer, uint16_t bufferSize)
{
    uint16_t length = GetU16();
    if (length > bufferSize || static_cast<uint32_t>(m_readPos) + length > m_length) {
        m_shortRead = true;
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return 0;
    }
    if (length != 0)
        memcpy(buffer, m_data + m_readPos, length);
    m_readPos = static_cast<uint16_t>(m_readPos + length);
    return length;
}

bool TpUtlSlogCodec::GetWords(TpUtlSet& set, uint32_t words)
{
    if (!Avail(4u * words))
        return false;
    bool ok = true;
    for (uint32_t i = 0; i < words; i++) {
        uint32_t w = GetU32();
        if (i < set.WordCount())
            set.SetWord(i, w);
        else if (w != 0)
            ok = false; // a stored bit the set cannot hold
    }
    for (uint32_t i = words; i < set.WordCount(); i++)
        set.SetWord(i, 0);
    if (!ok)
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
    return ok;
}

bool TpUtlSlogCodec::GetSet(TpUtlSet& set)
{
    uint8_t size = GetU8();
    if (size == 0 || size % 4 != 0 || set.SizeBytes() == 0) {
        TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
        return false;
    }
    return GetWords(set, size / 4u);
}

bool TpUtlSlogCodec::GetSet2(TpUtlSet& set) { return GetWords(set, 2); }

bool TpUtlSlogCodec::GetSet3(TpUtlSet& set) { return GetWords(set, 3); }

bool TpUtlSlogCodec::CheckEnd(int sourceLine)
{
    if (m_readPos == m_length && !m_shortRead)
        return true;
    if (TpLog::IsEnabled(kErrorLevel)) {
        TpLog::Printf(
            kErrorLevel, "SysLogEntry %hu != %hu from %d\n", m_length, m_readPos, sourceLine);
    }
    TpLog::AssertFailed(TpLogModuleName(__FILE__), __LINE__);
    return false;
}

// ---- decoder ----

TpUtlSlogDecoder::TpUtlSlogDecoder() : m_linesExpected(0), m_nextLine(0), m_skip(0), m_error(0)
{
    m_errorText[0] = 0;
}

void TpUtlSlogDecoder::ResetLines()
{
    m_linesExpected = 0;
    m_nextLine = 0;
    m_skip = 0;
}

void TpUtlSlogDecoder::Fail(int sourceLine, const char* message)
{
    char corrupt[64];
    TpUtlStrFormat(corrupt, sizeof corrupt, "SLOG entry corrupt on Line Number:%d", sourceLine);
    TpUtlStrFormat(m_errorText, sizeof m_errorText - 1, "%s  Error:%s", corrupt, message);
    m_errorText[sizeof m_errorText - 1] = 0;
    if (TpLog::IsEnabled(kErrorLevel)) {
        TpLog::Printf(kErrorLevel, "%s\n", corrupt);
        TpLog::Printf(kErrorLevel, "%s\n", message);
    }
    m_error = 1;
}

TpUtlSlogCodec* TpUtlSlogDecoder::DecodeLine(const char* line, int sourceLine)
{
    if (line == nullptr)
        return nullptr;
    const char* marker = strstr(line, kMarker);
    if (marker == nullptr)
        return nullptr;
    const char* rest = marker + 3;
    uint32_t restLength = static_cast<uint32_t>(strlen(rest));
    while (restLength > 0 && (rest[restLength - 1] == '\r' || rest[restLength - 1] == '\n'))
        restLength--;

    char message[160];
    if (restLength < 2) {
        Fail(sourceLine, "Error decoding SLOG entry. Line missing entry tag and body.");
        return nullptr;
    }
    if (rest[0] == 'a' && rest[1] == 'l')
        return nullptr;
    uint32_t type = TpUtlSlogCodec::TypeOfTag(rest[0], rest[1]);
    if (type == 0) {
        TpUtlStrFormat(message, sizeof message,
            "Error decoding SLOG entry. Unrecognized tag \"%c%c\".", rest[0], rest[1]);
        Fail(sourceLine, message);
        return nullptr;
    }
    const char* header = rest + 2;
    uint32_t headerRoom = restLength - 2;
    int sizeHigh = headerRoom >= 4 ? HexValue(header[0]) : -1;
    int sizeLow = headerRoom >= 4 ? HexValue(header[1]) : -1;
    int lines = headerRoom >= 4 ? zjx::base64_value(header[2]) : -1;
    int number = headerRoom >= 4 ? zjx::base64_value(header[3]) : -1;
    if (sizeHigh < 0 || sizeLow < 0 || lines < 0 || number < 0) {
        ResetLines();
        m_record.m_length = 0;
        Fail(sourceLine, "Error decoding SLOG entry. Line missing header.");
        return nullptr;
    }
    uint32_t size = static_cast<uint32_t>(sizeHigh * 16 + sizeLow);
    const char* body = header + 4;
    uint32_t found = headerRoom - 4;
    bool bodyMissing = found < size;
    if (bodyMissing) {
        TpUtlStrFormat(message, sizeof message,
            "Line missing bytes. Expected %d bytes but only %d were found.", static_cast<int>(size),
            static_cast<int>(found));
        Fail(sourceLine, message);
    }

    if (number != 1) {
        if (m_linesExpected == 0) {
            m_skip = 1;
            m_linesExpected = static_cast<uint8_t>(lines);
            TpUtlStrFormat(message, sizeof message,
                "Error decoding SLOG entry. Missing line 1 of %d lines.", lines);
            Fail(sourceLine, message);
        } else if (number != m_nextLine) {
            m_skip = 1;
            TpUtlStrFormat(message, sizeof message,
                "Error decoding SLOG entry. Expected line %d but found line %d of %d lines.",
                static_cast<int>(m_nextLine), number, lines);
            Fail(sourceLine, message);
        }
        // The data of a line that lost bytes cannot be used: the record is damaged.
        if (bodyMissing)
            m_skip = 1;
    } else {
        if (m_linesExpected != 0) {
            TpUtlStrFormat(message, sizeof message,
                "Error decoding SLOG entry. Missing line %d of %d lines", m_linesExpected - 1,
                static_cast<int>(m_linesExpected));
            Fail(sourceLine, message);
        }
        m_record.m_length = 0;
        m_linesExpected = static_cast<uint8_t>(lines);
        m_skip = bodyMissing ? 1 : 0;
    }
    m_nextLine = static_cast<uint8_t>(number + 1);

    // Padding characters carry no data: a full 2048-byte record, whose last chunk is padded,
    // must still fit.
    uint32_t decodedSize = size * 3u / 4u;
    for (uint32_t i = size; !bodyMissing && i > 0 && body[i - 1] == '=' && decodedSize > 0; i--)
        decodedSize--;
    if (m_record.m_length + decodedSize > TpUtlSlogCodec::kMaxData) {
        m_skip = 1;
        TpUtlStrFormat(message, sizeof message,
            "Error decoding SLOG entry. Entry size is %d.  Max supported size is %lu.",
            static_cast<int>(m_record.m_length + decodedSize),
            static_cast<unsigned long>(TpUtlSlogCodec::kMaxData));
        Fail(sourceLine, message);
    } else if (!m_skip) {
        int n = DecodeBase64(body, size, m_record.m_data + m_record.m_length,
            TpUtlSlogCodec::kMaxData - m_record.m_length);
        if (n < 0) {
            m_skip = 1;
            Fail(sourceLine, "Error decoding SLOG entry. Error in b64 decode.");
        } else {
            m_record.m_length = static_cast<uint16_t>(m_record.m_length + n);
        }
    }

    if (number != lines)
        return nullptr;
    bool deliver = !m_skip;
    ResetLines();
    if (!deliver)
        return nullptr;
    m_record.m_type = type;
    m_record.m_subType = m_record.m_length > 0 ? m_record.m_data[0] : 0;
    m_record.m_readPos = 1;
    m_record.m_shortRead = false;
    m_record.m_sourceLine = sourceLine;
    return &m_record;
}
