// The non-volatile memory image: what the engine learnt (time, ephemerides, almanacs, models,
// positions, oscillator, Dopplers ...) kept between runs as text lines of compact log records,
// closed by a record with the MD5 digest of every line before it. TpNvMem owns the format,
// the order of writing, the read dispatch, the integrity and unit-id checks and the
// data-to-ignore flags; each record's contents belong to the manager that reads and writes it.
#pragma once

#include <cstdint>

#include "TpMd5.h"
#include "TpUtlSlogCodec.h"

class TpNvMem;
class TpPeMsmtMgr;
class TpPeTimeManager;
class TpSettings;

// Record types of the image, in writing order.
enum : uint32_t {
    TP_NV_REC_TIME = 25,
    TP_NV_REC_PQY_SATS = 52,
    TP_NV_REC_EPH = 27,
    TP_NV_REC_GLNS_EPH = 29,
    TP_NV_REC_SBAS_EPH = 30,
    TP_NV_REC_REF_POS = 37,
    TP_NV_REC_POSITIONS = 68,
    TP_NV_REC_OSC = 57,
    TP_NV_REC_ALM = 32,
    TP_NV_REC_PQY_BAD = 36,
    TP_NV_REC_IONO = 33,
    TP_NV_REC_UTC = 35,
    TP_NV_REC_EE_IMAGE = 43,
    TP_NV_REC_SV_HEALTH = 53,
    TP_NV_REC_DOPPLERS = 44,
    TP_NV_REC_SIGNAL_ENV = 48,
    TP_NV_REC_GLNS_ICB = 31,
    TP_NV_REC_GLNS_TIME = 26,
    TP_NV_REC_CLOCK_CAL = 49,
    TP_NV_REC_ALT_ASST = 70, // the altitude assistance's stored altitude
    TP_NV_REC_DIGEST = 41,
};

// The assistance, navigation and oscillator managers whose records the image carries. The
// engine instance implements it over its managers; the defaults keep nothing.
class TpNvMemOwners {
public:
    virtual ~TpNvMemOwners() = default;
    // Writes the records of one item (a record type of the table) as compact log lines.
    virtual void Write(uint32_t /*type*/, TpUtlSlogOutput* /*output*/) { }
    // One decoded record of a type the owners read (not 25, 41, 44, 48).
    virtual void Read(TpUtlSlogCodec& /*record*/, bool /*writing*/) { }
    // The reference position record with the two position-reading settings; answers the
    // position for the log.
    [[nodiscard]] virtual bool ReadRefPos(TpUtlSlogCodec& /*record*/, uint8_t /*flag*/,
        int32_t /*value*/, double* /*lat*/, double* /*lon*/, double* /*alt*/)
    {
        return false;
    }
    // Oscillator model: its uncertainty (ppb), applying a stored record (with forced values,
    // 0 = none), forcing an uncertainty, resetting it.
    virtual double GetOscUncertaintyPpb() { return 2000.0; }
    virtual void ApplyOsc(
        TpUtlSlogCodec& /*record*/, int32_t /*forcedOffset*/, int32_t /*forcedSecond*/)
    { }
    virtual void ForceOscUncertainty(uint32_t /*ppb*/) { }
    virtual void ResetOsc() { }
    // After an integrity error: ephemerides, assisted position, almanacs, PQY bad sets,
    // oscillator, ionosphere and UTC models are cleared.
    virtual void ClearAfterIntegrityError() { }
    // The almanac manager fills missing almanacs from its built-in defaults.
    virtual void FillMissingAlmanacs() { }
};

// Where the stored image comes from: the platform's NV read, which feeds it back through
// TpNvMem::FeedBytes before returning.
class TpNvMemSource {
public:
    virtual ~TpNvMemSource() = default;
    virtual void ReadNv(TpNvMem* image) = 0;
};

struct TpNvMemParts {
    TpPeTimeManager* time = nullptr;
    TpPeMsmtMgr* msmt = nullptr;
    TpNvMemOwners* owners = nullptr;   // null = the silent defaults
    TpNvMemSource* source = nullptr;   // null = no stored image
    TpUtlSlogOutput* output = nullptr; // null = the engine log
    const TpSettings* settings = nullptr;
};

class TpNvMem {
public:
    static constexpr int kLineSize = 350;
    static constexpr int kMaxLine = 349;

    explicit TpNvMem(const TpNvMemParts& parts);
    virtual ~TpNvMem() = default;
    TpNvMem(const TpNvMem&) = delete;
    TpNvMem& operator=(const TpNvMem&) = delete;

    // Operations in slot order after the destructors.
    // With clear, the mask bits leave the flags, otherwise they join them.
    virtual void SetDataToIgnore(uint32_t mask, bool clear);
    virtual void SetRtcError(int32_t ms);
    virtual void AlterOscValues(int32_t offset, int32_t secondValue);
    virtual void ForceOscUncertainty(uint32_t value) { forcedOscUnc_ = value; }
    virtual void SetPosReadFlag(uint8_t flag) { posReadFlag_ = flag; }
    virtual void SetPosReadValue(int32_t value) { posReadValue_ = value; }
    // Consecutive pieces of the stored image, any sizes.
    virtual void FeedBytes(const uint8_t* bytes, uint32_t count);

    // Reads the whole image (once at engine start); answers whether it was valid (digest
    // matched).
    [[nodiscard]] bool Read();
    // Writes the whole image.
    void Write();

    uint32_t GetDataToIgnore() const { return flags_; }
    [[nodiscard]] bool IsClosed() const { return closed_ != 0; }
    [[nodiscard]] bool IsDigestMatched() const { return digestMatched_ != 0; }
    [[nodiscard]] bool IsUnitIdMatched() const { return unitIdMatched_ != 0; }
    [[nodiscard]] bool IsWriting() const { return writing_ != 0; }
    uint32_t GetBytesFed() const { return bytesFed_; }
    // Digest of the last image written.
    const uint8_t* GetWrittenDigest() const { return writtenDigest_; }

private:
    void Reset();
    void LogFlags() const;
    void ProcessLine();
    [[nodiscard]] bool SkipsRead(uint32_t type, const char** text) const;
    void Route(TpUtlSlogCodec& record);
    void CheckDigest(TpUtlSlogCodec& record);
    void ReadOsc(TpUtlSlogCodec& record);
    void Finish();
    [[nodiscard]] bool TimeHasOnlySourceOne() const;
    void ResetTimeKeepUnit();
    void WriteRecords(TpUtlSlogOutput* out);
    // readStored: first read the stored image with the writing skip rules.
    void WriteImage(bool readStored);

    uint32_t flags_ = 0;
    uint8_t writing_ = 0;
    TpNvMemParts parts_;
    TpNvMemOwners defaultOwners_;
    int16_t fill_ = 0;
    uint32_t bytesFed_ = 0;
    char line_[kLineSize] = {};
    TpUtlSlogDecoder decoder_;
    TpMd5 md5_{};
    uint8_t closed_ = 0;
    uint8_t digestMatched_ = 0;
    uint8_t unitIdMatched_ = 0;
    uint8_t posReadFlag_ = 0;
    int32_t posReadValue_ = 0;
    int32_t forcedOscOffset_ = 0;
    int32_t forcedOscSecond_ = 0;
    uint32_t forcedOscUnc_ = 0;
    uint8_t writtenDigest_[16] = {};
};
