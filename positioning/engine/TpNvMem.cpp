// NV memory image: line assembly from the stored bytes, skip rules and read dispatch, the MD5
// and unit-id checks at the digest record, the finishing step (integrity error: discard and
// rewrite), and the writing of every record in table order followed by the digest record.
#include "TpNvMem.h"

#include <cstring>

#include "TpLog.h"
#include "TpPeMsmtMgr.h"
#include "TpPeTimeManager.h"
#include "TpPeTimeState.h"
#include "TpSettings.h"

namespace {
constexpr int kInfo = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_INFO);
constexpr int kDebug = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_DEBUG);
constexpr int kWarning = TpLogLevel(TP_LOG_FAC_TPLAPI, TP_LOG_WARNING);
constexpr int kTimeLevel = TpLogLevel(16, TP_LOG_DEBUG);

bool Bit(uint32_t flags, int bit) { return (flags & (1u << bit)) != 0; }

// Passes an image's lines on and digests each without its line end, so the digest record can
// close the image it was computed over.
class DigestingOutput : public TpUtlSlogOutput {
public:
    explicit DigestingOutput(TpUtlSlogOutput* out) : out_(out) { md5_.Init(); }
    void WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length) override
    {
        if (phase == 1 && bytes != nullptr && length > 1)
            md5_.Update(bytes, length - 1);
        if (out_ != nullptr)
            out_->WriteNv(phase, bytes, length);
    }
    const uint8_t* Finish()
    {
        md5_.Final(nullptr, 0);
        return md5_.digest;
    }

private:
    TpUtlSlogOutput* out_;
    TpMd5 md5_{};
};
} // namespace

TpNvMem::TpNvMem(const TpNvMemParts& parts) : parts_(parts)
{
    if (parts_.owners == nullptr)
        parts_.owners = &defaultOwners_;
    md5_.Init();
}

void TpNvMem::LogFlags() const
{
    if (!TpUtlSlogCodec::IsWanted(nullptr))
        return;
    TpUtlSlogCodec record;
    record.StartRecord(23, 1);
    record.PutU32(flags_);
    record.WriteRecord(nullptr);
}

void TpNvMem::SetDataToIgnore(uint32_t mask, bool clear)
{
    const uint32_t previous = flags_;
    flags_ = clear ? (flags_ & ~mask) : (flags_ | mask);
    LogFlags();
    TP_LOG(kInfo, "NVRAM SetDataToIgnore(0x%x[0x%x])\n", flags_, previous);
}

void TpNvMem::SetRtcError(int32_t ms)
{
    if (parts_.time != nullptr)
        parts_.time->SetRtcError(ms);
}

void TpNvMem::AlterOscValues(int32_t offset, int32_t secondValue)
{
    TP_LOG(kDebug, "TpNvMem::AlterOscValues(%d,%d)\n", static_cast<int>(offset),
        static_cast<int>(secondValue));
    forcedOscOffset_ = offset;
    forcedOscSecond_ = secondValue;
}

void TpNvMem::Reset()
{
    fill_ = 0;
    bytesFed_ = 0;
    md5_.Init();
    closed_ = 0;
    digestMatched_ = 0;
    unitIdMatched_ = 0;
    decoder_.ClearError();
    LogFlags();
}

bool TpNvMem::Read()
{
    Reset();
    if (parts_.source != nullptr)
        parts_.source->ReadNv(this);
    Finish();
    return digestMatched_ != 0;
}

void TpNvMem::FeedBytes(const uint8_t* bytes, uint32_t count)
{
    if (bytes == nullptr)
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const char c = static_cast<char>(bytes[i]);
        ++bytesFed_;
        if (c == '\r' || c == '\n') {
            line_[fill_] = 0;
            ProcessLine();
            fill_ = 0;
            continue;
        }
        // A line longer than the buffer starts over: its pieces then fail to decode.
        if (fill_ >= kMaxLine)
            fill_ = 0;
        line_[fill_++] = c;
    }
}

bool TpNvMem::SkipsRead(uint32_t type, const char** text) const
{
    *text = nullptr;
    const bool writing = writing_ != 0;
    const bool timeUnknown = parts_.time == nullptr || !parts_.time->IsTimeKnown();
    switch (type) {
    case TP_NV_REC_EPH:
    case TP_NV_REC_GLNS_EPH:
    case TP_NV_REC_SBAS_EPH:
        *text = " Skip reading eph\n";
        return Bit(flags_, 1) || (timeUnknown && !writing);
    case TP_NV_REC_REF_POS:
        *text = " Skip reading ref pos\n";
        return Bit(flags_, 0) || (timeUnknown && !writing);
    case TP_NV_REC_OSC:
        *text = " Skip reading oscillator\n";
        return Bit(flags_, 4) || writing;
    case TP_NV_REC_ALM:
        *text = " Skip reading alm\n";
        return Bit(flags_, 3);
    case TP_NV_REC_PQY_BAD:
        *text = " Skip reading pqy\n";
        return Bit(flags_, 5);
    case TP_NV_REC_IONO:
        *text = " Skip reading iono\n";
        return Bit(flags_, 7) || (timeUnknown && !writing);
    case TP_NV_REC_UTC:
        *text = " Skip reading utc\n";
        return Bit(flags_, 8) || (timeUnknown && !writing);
    case TP_NV_REC_EE_IMAGE:
        *text = " Skip reading eeim\n";
        return Bit(flags_, 10) || writing;
    case TP_NV_REC_SV_HEALTH:
        *text = " Skip reading sv health\n";
        return Bit(flags_, 13) || writing;
    case TP_NV_REC_CLOCK_CAL:
        *text = " Skip reading clock calibration params\n";
        return Bit(flags_, 12) || writing;
    case TP_NV_REC_DOPPLERS:
        if (writing)
            return true;
        return timeUnknown ? false : Bit(flags_, 4);
    case TP_NV_REC_SIGNAL_ENV:
    case TP_NV_REC_ALT_ASST: // the running filter's store is newer than the stored one
        return writing;
    default:
        return false;
    }
}

void TpNvMem::ProcessLine()
{
    const uint16_t length = static_cast<uint16_t>(std::strlen(line_));
    if (closed_ != 0) {
        if (length != 0)
            TP_LOG(kInfo, "NVRAM err %s\n", line_);
        md5_.Update(reinterpret_cast<const uint8_t*>(line_), length);
        return;
    }
    if (length != 0) {
        TpUtlSlogCodec* record = decoder_.DecodeLine(line_, 0);
        if (record != nullptr) {
            const char* text = nullptr;
            if (SkipsRead(record->Type(), &text)) {
                if (text != nullptr)
                    TP_LOG(kInfo, "%s", text);
            } else {
                Route(*record);
            }
        }
    }
    md5_.Update(reinterpret_cast<const uint8_t*>(line_), length);
}

void TpNvMem::Route(TpUtlSlogCodec& record)
{
    switch (record.Type()) {
    case TP_NV_REC_DIGEST:
        CheckDigest(record);
        return;
    case TP_NV_REC_TIME: {
        TpPeTimeState state;
        if (!state.Decode(record))
            return;
        TP_LOG(kTimeLevel, "Read NVRAM Time(%s,%s,%s,%hd)\n", state.gpsSet ? "T" : "F",
            state.glnsSet ? "T" : "F", state.utcOffsetSet ? "T" : "F",
            static_cast<short>(state.gpsWeek));
        if (parts_.time != nullptr)
            parts_.time->RecoverFromSleep(state);
        return;
    }
    case TP_NV_REC_DOPPLERS:
        if (parts_.msmt != nullptr)
            parts_.msmt->ReadInitialDopplers(record);
        return;
    case TP_NV_REC_SIGNAL_ENV:
        if (parts_.msmt != nullptr)
            parts_.msmt->ReadSignalEnv(record);
        return;
    case TP_NV_REC_OSC:
        ReadOsc(record);
        return;
    case TP_NV_REC_REF_POS: {
        double lat = 0.0, lon = 0.0, alt = 0.0;
        if (parts_.owners->ReadRefPos(record, posReadFlag_, posReadValue_, &lat, &lon, &alt)) {
            TP_LOG(kInfo, "Read NVRAM REFPOS: (%3.6f, %3.6f, %3.6f)\n", lat, lon, alt);
        }
        return;
    }
    default:
        parts_.owners->Read(record, writing_ != 0);
        return;
    }
}

void TpNvMem::ReadOsc(TpUtlSlogCodec& record)
{
    TpNvMemOwners& owners = *parts_.owners;
    if (forcedOscOffset_ != 0 || forcedOscSecond_ != 0) {
        TP_LOG(kInfo, " Force reading oscillator\n");
        owners.ApplyOsc(record, forcedOscOffset_, forcedOscSecond_);
        forcedOscOffset_ = forcedOscSecond_ = 0;
    } else {
        const double settingsPpb
            = parts_.settings != nullptr ? parts_.settings->GetOscTolerance() * 1e9 : 2000.0;
        if (owners.GetOscUncertaintyPpb() > settingsPpb - 1.0)
            owners.ApplyOsc(record, 0, 0);
    }
    if (forcedOscUnc_ != 0) {
        TP_LOG(kInfo, "Force uncertainity to %u\n", forcedOscUnc_);
        owners.ForceOscUncertainty(forcedOscUnc_);
        forcedOscUnc_ = 0;
    }
}

void TpNvMem::CheckDigest(TpUtlSlogCodec& record)
{
    uint8_t stored[16] = {};
    // The record holds its sub-type byte and the 16 digest bytes.
    const bool whole = record.Length() == 1 + sizeof stored && record.ReadPosition() == 1;
    for (uint8_t& b : stored)
        b = whole ? record.GetU8() : 0;
    // The image's digest ends here: lines after it are not part of it.
    md5_.Final(nullptr, 0);
    closed_ = 1;
    const uint8_t unit = md5_.digest[0];
    const uint8_t held = parts_.time != nullptr ? parts_.time->GetUnitId() : 0;
    if (held == unit) {
        TP_LOG(kInfo, "NVRAM UnitId %u\n", static_cast<unsigned>(unit));
        unitIdMatched_ = 1;
    } else {
        TP_LOG(kWarning, "NVRAM UnitId mismatch detected (%u != %u)\n", static_cast<unsigned>(held),
            static_cast<unsigned>(unit));
    }
    if (whole && std::memcmp(stored, md5_.digest, 16) == 0)
        digestMatched_ = 1;
    if (parts_.time != nullptr)
        parts_.time->SetUnitId(unit);
}

bool TpNvMem::TimeHasOnlySourceOne() const
{
    if (parts_.time == nullptr)
        return false;
    // A time the image gave (source 1) and nothing else confirmed; a time from assistance
    // alone carries no source bit and is not the image's to discard.
    TpUtlSet others(parts_.time->GetSources());
    if (others.IsClear(TpPeTimeManager::kSrcGpsInit))
        return false;
    others.Reset(TpPeTimeManager::kSrcGpsInit);
    return others.IsEmpty();
}

void TpNvMem::ResetTimeKeepUnit()
{
    if (parts_.time == nullptr)
        return;
    const uint8_t unit = parts_.time->GetUnitId();
    parts_.time->Reset();
    parts_.time->SetUnitId(unit);
}

void TpNvMem::Finish()
{
    const bool writing = writing_ != 0;
    if (unitIdMatched_ == 0 && !writing) {
        if (Bit(flags_, 9) && !Bit(flags_, 4)) {
            TP_LOG(kInfo, " OSC cleared \n");
            parts_.owners->ResetOsc();
        }
        if (TimeHasOnlySourceOne())
            ResetTimeKeepUnit();
    }
    if (digestMatched_ == 0 && !writing && bytesFed_ > 0) {
        TP_LOG(kInfo, " NVRAM integrity error detected\n");
        parts_.owners->ClearAfterIntegrityError();
        if (TimeHasOnlySourceOne())
            ResetTimeKeepUnit();
        // The fresh image must not read the damaged one back in: what it held was just discarded.
        WriteImage(false);
    }
    if (!Bit(flags_, 6))
        parts_.owners->FillMissingAlmanacs();
    if (Bit(flags_, 2) && !writing && TimeHasOnlySourceOne())
        ResetTimeKeepUnit();
}

void TpNvMem::WriteRecords(TpUtlSlogOutput* out)
{
    TpNvMemOwners& owners = *parts_.owners;
    auto item = [&](uint32_t type, int skipBit) {
        if (skipBit >= 0 && Bit(flags_, skipBit))
            return;
        owners.Write(type, out);
    };
    if (!Bit(flags_, 18) && parts_.time != nullptr)
        parts_.time->WriteNvTime(out);
    item(TP_NV_REC_PQY_SATS, -1);
    item(TP_NV_REC_EPH, 17);
    item(TP_NV_REC_REF_POS, 16);
    item(TP_NV_REC_OSC, 20);
    item(TP_NV_REC_ALM, 19);
    item(TP_NV_REC_PQY_BAD, 21);
    item(TP_NV_REC_IONO, 23);
    item(TP_NV_REC_UTC, 24);
    item(TP_NV_REC_EE_IMAGE, 26);
    item(TP_NV_REC_SV_HEALTH, 29);
    if (parts_.msmt != nullptr) {
        parts_.msmt->WriteInitialDopplers(out);
        parts_.msmt->WriteSignalEnv(out);
    }
    item(TP_NV_REC_GLNS_ICB, -1);
    item(TP_NV_REC_GLNS_TIME, -1);
    item(TP_NV_REC_CLOCK_CAL, 28);
    item(TP_NV_REC_ALT_ASST, -1);
}

void TpNvMem::Write() { WriteImage(true); }

void TpNvMem::WriteImage(bool readStored)
{
    writing_ = 1;
    TP_LOG(kInfo, " Start writing to NVRAM ...\n");
    Reset();
    if (readStored && parts_.source != nullptr)
        parts_.source->ReadNv(this);
    Finish();

    TpUtlSlogOutput* out = parts_.output;
    DigestingOutput digesting(out);
    digesting.WriteNv(0, nullptr, 0);
    WriteRecords(&digesting);
    std::memcpy(writtenDigest_, digesting.Finish(), sizeof writtenDigest_);
    // The digest record closes the image; it is not part of what it digests.
    TpUtlSlogCodec record;
    record.StartRecord(TP_NV_REC_DIGEST, 1);
    for (uint8_t b : writtenDigest_)
        record.PutU8(b);
    if (out != nullptr) {
        record.WriteRecord(out);
        out->WriteNv(2, nullptr, 0);
    }
    if (parts_.time != nullptr)
        parts_.time->SetUnitIdAndNotify(writtenDigest_[0], true);
    TP_LOG(kInfo, " NVRAM write complete (Clear 0x%x)\n", flags_ & 0xFFFF0000u);
    writing_ = 0;
}
