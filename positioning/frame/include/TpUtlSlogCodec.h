// Compact log records: typed byte strings of at most 2048 bytes that engine modules build with
// typed appends and read back with typed gets, and their text-line form ("@^@", a two-letter
// tag, a small header and base64) for the engine log and the non-volatile image.
#pragma once

#include <cstdint>

class TpUtlSet;

// Where a record's lines go when they are not written to the log: the engine's callback
// holder implements this with its NV write (phase 1 = data; the text ends in a newline and
// length counts it).
class TpUtlSlogOutput {
public:
    virtual ~TpUtlSlogOutput() = default;
    virtual void WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length) = 0;
};

class TpUtlSlogCodec {
public:
    static constexpr uint16_t kMaxData = 2048;
    static constexpr uint32_t kChunkBytes = 54;

    TpUtlSlogCodec() { Clear(); }

    // True with an output object, or when facility 2 is enabled at priority 7, 6 or 5.
    [[nodiscard]] static bool IsWanted(const TpUtlSlogOutput* output);
    // Tag of a record type ("??" when absent) and the type of a tag (0 when absent).
    static const char* TagOf(uint32_t type);
    static uint32_t TypeOfTag(char c0, char c1);

    void StartRecord(uint32_t type, uint32_t subType);
    void Clear();

    void PutU8(uint8_t v);
    void PutS8(int8_t v) { PutU8(static_cast<uint8_t>(v)); }
    void PutU16(uint16_t v);
    void PutS16(int16_t v) { PutU16(static_cast<uint16_t>(v)); }
    void PutU32(uint32_t v);
    void PutS32(int32_t v) { PutU32(static_cast<uint32_t>(v)); }
    void PutWord(uint32_t v) { PutU32(v); }
    void PutU64(uint64_t v);
    void PutDouble(double v);
    void PutBytes(const void* bytes, uint16_t count);
    void PutSet(const TpUtlSet& set);

    // Writes the record as text lines to the output object, or to the engine log (facility 2,
    // priority 6) when there is none.
    void WriteRecord(TpUtlSlogOutput* output) const;

    uint8_t GetU8();
    int8_t GetS8() { return static_cast<int8_t>(GetU8()); }
    uint16_t GetU16();
    int16_t GetS16() { return static_cast<int16_t>(GetU16()); }
    uint32_t GetU32();
    int32_t GetS32() { return static_cast<int32_t>(GetU32()); }
    uint32_t GetWord() { return GetU32(); }
    uint64_t GetU64();
    double GetDouble();
    // Stored length into buffer; 0 when it does not fit the buffer or the record.
    uint16_t GetBytes(void* buffer, uint16_t bufferSize);
    // Bitset with its size byte; false (assertion failure) on a bad size or lost words.
    [[nodiscard]] bool GetSet(TpUtlSet& set);
    // Two or three words without size byte into a three-word set.
    [[nodiscard]] bool GetSet2(TpUtlSet& set);
    [[nodiscard]] bool GetSet3(TpUtlSet& set);
    // True when everything was read and every get found its bytes; otherwise logs
    // "SysLogEntry ..." and reports.
    [[nodiscard]] bool CheckEnd(int sourceLine);

    uint32_t Type() const { return m_type; }
    uint32_t SubType() const { return m_subType; }
    [[nodiscard]] int32_t SourceLine() const { return m_sourceLine; }
    uint16_t ReadPosition() const { return m_readPos; }
    uint16_t Length() const { return m_length; }
    const uint8_t* Data() const { return m_data; }

private:
    friend class TpUtlSlogDecoder;
    [[nodiscard]] bool Room(uint32_t n);
    [[nodiscard]] bool Avail(uint32_t n);
    [[nodiscard]] bool GetWords(TpUtlSet& set, uint32_t words);

    uint32_t m_type;
    uint32_t m_subType;
    int32_t m_sourceLine;
    uint16_t m_readPos;
    uint16_t m_length;
    // A get found the record too short: what it returned was not stored, so the record was
    // not read whole even when the read position stands at its end.
    bool m_shortRead;
    uint8_t m_data[kMaxData];
};

class TpUtlSlogDecoder {
public:
    static constexpr int kErrorTextSize = 256;

    TpUtlSlogDecoder();
    // The completed record, or null (line ignored, record incomplete or damaged).
    TpUtlSlogCodec* DecodeLine(const char* line, int sourceLine);

    [[nodiscard]] bool HasError() const { return m_error != 0; }
    void ClearError()
    {
        m_error = 0;
        m_errorText[0] = 0;
    }
    const char* ErrorText() const { return m_errorText; }

private:
    void Fail(int sourceLine, const char* message);
    void ResetLines();

    uint8_t m_linesExpected;
    uint8_t m_nextLine;
    uint8_t m_skip;
    uint8_t m_error;
    char m_errorText[kErrorTextSize];
    TpUtlSlogCodec m_record;
};
