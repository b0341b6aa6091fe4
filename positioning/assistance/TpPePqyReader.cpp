// The extended-ephemeris (PQY) file reader: a state machine over a bounded input buffer. Every
// step names the bytes it needs; a step that needs more than are buffered waits for the next
// chunk, and one that needs more than the buffer holds stalls the reader (the rest of the file
// is then only digested). Packed data is read through a bounded bit reader, so no record is
// ever read past the bytes its block declares.
#include "TpPePqyReader.h"

#include <cstring>

#include "TpGpsTime.h"
#include "TpLog.h"
#include "TpPeBitReader.h"
#include "TpPeClkCalMgr.h"
#include "TpPeGlnTimeMgr.h"
#include "zjx/base/byte_order.h"

namespace {

// Turns a PQY file fed in chunks into ephemerides, almanacs, time parameters and satellite records
// for TpPePqyMgr. Feed digests the bytes after the header, buffers them and runs Step until it
// lacks input; state_ keeps the place between calls. Each section head selects a chain of states
// whose decoders fill member arrays. Where a section holds several dated blocks, its index is read
// first and the block nearest to now_ is decoded, on top of block 0 if the layout uses deltas.
// Apply, run by the destructor, checks the digest and hands the arrays on.
uint32_t AbsDiff(uint32_t a, uint32_t b) { return a >= b ? a - b : b - a; }

// A packed field: width in bits, signed or not.
struct Field {
    uint8_t bits;
    bool isSigned;
};

// The ephemeris record: the first 35 fields are the words of a TpAsstEph, the last is dropped.
constexpr Field kEphFieldTable[TpPePqyReader::kEphFields] = {{6, false}, {1, false}, {2, false},
    {2, false}, {4, false}, {6, false}, {10, false}, {1, false}, {23, false}, {24, false},
    {24, false}, {16, false}, {8, true}, {16, false}, {8, true}, {16, true}, {22, true}, {16, true},
    {16, true}, {32, true}, {16, true}, {32, false}, {16, true}, {32, false}, {16, false},
    {1, false}, {5, false}, {16, true}, {32, true}, {16, true}, {32, true}, {16, true}, {32, true},
    {24, true}, {14, true}, {10, false}};

// The SBAS GEO record: id, the 16-bit field, then the 32-bit words of TpPeSbasGeoRecord.
constexpr Field kSbasFieldTable[TpPePqyReader::kSbasFields] = {{6, false}, {10, false}, {16, false},
    {4, false}, {30, true}, {30, true}, {25, true}, {17, true}, {17, true}, {18, true}, {10, true},
    {10, true}, {10, true}, {12, true}, {8, true}};

// Signed values come back sign-extended in an unsigned word, so the delta code can add them with
// plain wrap-around.
uint32_t ReadField(TpPeBitReader& bits, uint32_t width, bool isSigned)
{
    return isSigned ? static_cast<uint32_t>(bits.ReadSigned(width)) : bits.Read(width);
}

// Field f (1..14) of a GEO record as a 32-bit value.
int32_t* GeoWord(TpPeSbasGeoRecord& r, int f)
{
    // The array starts at field 2, since field 0 is the id and field 1 the 16-bit week, which
    // GetGeoField and SetGeoField treat apart. Field 2 is t0 and field 14 is agf1.
    int32_t* words[] = {&r.t0, &r.ura, &r.x, &r.y, &r.z, &r.vx, &r.vy, &r.vz, &r.ax, &r.ay, &r.az,
        &r.agf0, &r.agf1};
    return words[f - 2];
}

uint32_t GetGeoField(TpPeSbasGeoRecord& r, int f)
{
    return f == 1 ? r.week : static_cast<uint32_t>(*GeoWord(r, f));
}

void SetGeoField(TpPeSbasGeoRecord& r, int f, uint32_t v)
{
    if (f == 1)
        r.week = static_cast<uint16_t>(v);
    else
        *GeoWord(r, f) = static_cast<int32_t>(v);
}

// A descriptor: present (bit 7), additive (bit 6), signed (bit 5), width minus 1 (bits 0-4).
bool Present(uint8_t d) { return (d & 0x80u) != 0; }
bool Additive(uint8_t d) { return (d & 0x40u) != 0; }
bool SignedField(uint8_t d) { return (d & 0x20u) != 0; }
// 0xCF is a present, additive, unsigned field of 15 + 1 = 16 bits, and 0xE3 a present, additive,
// signed one of 4 bits. An absent field takes no bits from the record.
uint32_t Width(uint8_t d) { return Present(d) ? (d & 0x1Fu) + 1u : 0u; }

} // namespace

TpPePqyReader::TpPePqyReader(TpPePqyMgr* pqy, uint32_t nowS, TpPeClkCalMgr* clkCal)
    : pqy_(pqy), clkCal_(clkCal), now_(nowS)
{
    // 255 marks an empty slot. Apply skips such slots, and EphBlock refuses to apply a delta to
    // them.
    for (TpAsstEph& e : gps_)
        e.words[0] = 255;
    for (TpAsstEph& e : glns_)
        e.words[0] = 255;
    for (TpAsstAlm& a : alm_)
        a.satellite = 255;
    // Without a manager the reader starts out stopped, so neither Step nor Apply runs far enough
    // to use pqy_.
    if (pqy_ == nullptr) {
        TP_LOG(TP_LOG_INFO, "PQY error in initialization\n");
        state_ = kStopped;
    }
}

// Handing over happens as the reader is destroyed, so the manager and the clock calibration passed
// in must still exist then.
TpPePqyReader::~TpPePqyReader() { Apply(); }

void TpPePqyReader::Feed(const uint8_t* bytes, uint32_t count)
{
    if (bytes == nullptr) {
        TpLog::AssertFailed("tppe_pqymgr", __LINE__);
        return;
    }
    // Everything after the header counts for the digest, parsed or not.
    if (seen_ + count > kHeaderBytes) {
        // A chunk may straddle the end of the header. With seen_ at 10, the first kHeaderBytes -
        // 10 bytes of it stay out of the digest and the rest go in.
        const uint32_t skip = seen_ < kHeaderBytes ? kHeaderBytes - seen_ : 0;
        (void)md5_.update(bytes + skip, count - skip);
    }
    seen_ = seen_ + count < seen_ ? 0xFFFFFFFFu : seen_ + count;
    while (count > 0 && state_ != kStopped) {
        const uint32_t room = kBufferBytes - held_;
        const uint32_t n = count < room ? count : room;
        // Parse has already run on a full buffer and freed nothing, so the current step needs more
        // than the buffer can hold and copying stops.
        if (n == 0)
            break;
        std::memcpy(buffer_ + held_, bytes, n);
        held_ += n;
        Parse();
        // Counts the bytes taken into the buffer; Apply uses it to tell an empty input from one
        // that failed the digest.
        total_ += n;
        bytes += n;
        count -= n;
    }
}

void TpPePqyReader::Parse()
{
    // Step works through pointers into buffer_, so the bytes may be moved only after the loop has
    // ended.
    while (state_ != kStopped && Step()) { }
    Compact();
}

void TpPePqyReader::Compact()
{
    if (pos_ == 0)
        return;
    // The unread tail can overlap its destination, hence memmove.
    std::memmove(buffer_, buffer_ + pos_, held_ - pos_);
    held_ -= pos_;
    pos_ = 0;
}

// Logs the failing state with the code, so it has to be called before state_ changes. Choosing the
// next state is left to the caller.
void TpPePqyReader::Error(int code)
{
    TP_LOG(TP_LOG_INFO, "PQY error code %d.%d\n", static_cast<int>(state_), code);
    success_ = 0;
}

// Advances the buffer and section positions together. The file header and section heads move pos_
// alone, because sectionPos_ counts from the start of the section body.
void TpPePqyReader::Consume(uint32_t n)
{
    pos_ += n;
    sectionPos_ += n;
}

void TpPePqyReader::EndSection()
{
    // A body longer than its parts is passed over to its end.
    state_ = sectionPos_ < sectionLength_ ? 22 : 1;
}

// Ephemeris sections run through states 5, 7 and 9, the SBAS table through 10 and 11, SBAS
// ephemerides through 12, 13 and 14, and satellite records through 20 and 21. The others take one
// state. An unknown code goes to 22, which skips the body by its declared length.
void TpPePqyReader::Dispatch(uint32_t code)
{
    switch (code) {
    case kGpsEph:
        constellation_ = 0;
        state_ = 5;
        break;
    case kGlnsEph:
        constellation_ = 2;
        state_ = 5;
        break;
    case kRefTime:
        state_ = 4;
        break;
    case kSbasTable:
        state_ = 10;
        break;
    case kSbasEph:
        state_ = 12;
        break;
    case kGpsAlm:
        state_ = 3;
        break;
    case kGlnsTime:
        state_ = 18;
        break;
    case kGpsUtc:
        state_ = 19;
        break;
    case kSatRecords:
        constellation_ = 0;
        state_ = 20;
        break;
    default:
        state_ = 22;
        break;
    }
}

// Performs one step and returns true if another may follow, or false if more bytes are needed. On
// false nothing of the step has been consumed, so the same state can start again once input
// arrives. State 22 differs in that it consumes whatever is there.
bool TpPePqyReader::Step()
{
    const uint32_t avail = held_ - pos_;
    const uint8_t* p = buffer_ + pos_;
    switch (state_) {
    case 0: {
        if (avail < kHeaderBytes)
            return false;
        // The digest is calculated over what follows the header, so magic and version are tested
        // here on their own. A mismatch stops the reader for good.
        if (zjx::load_le32(p) != kMagic || zjx::load_le32(p + 8) != kVersion) {
            Error(630);
            state_ = kStopped;
            return true;
        }
        headerWord_ = zjx::load_le32(p + 4);
        std::memcpy(headerDigest_, p + 12, sizeof headerDigest_);
        pos_ += kHeaderBytes;
        state_ = 1;
        return true;
    }
    case 1: {
        if (avail < 8)
            return false;
        const uint32_t code = zjx::load_le32(p);
        sectionLength_ = zjx::load_le32(p + 4);
        sectionPos_ = 0;
        pos_ += 8;
        Dispatch(code);
        return true;
    }
    case 3: {
        if (avail < 4)
            return false;
        // The sum is made in 64 bits because a length near 2^32 would wrap to a small need and
        // pass the test below. This length is big-endian, unlike the section heads.
        const uint64_t need = static_cast<uint64_t>(zjx::load_be32(p)) + 4u;
        if (need > avail)
            return false;
        DecodeAlmanac(p, static_cast<uint32_t>(need));
        Consume(static_cast<uint32_t>(need));
        EndSection();
        return true;
    }
    case 4:
        if (avail < 4)
            return false;
        refTime_ = zjx::load_le32(p);
        // The distance from now_ in either direction; Apply uses it to admit almanacs when the
        // file has no fresh ephemeris.
        refAge_ = AbsDiff(refTime_, now_);
        Consume(4);
        EndSection();
        return true;
    case 5:
        if (avail < 16)
            return false;
        // Starts a fresh index for the section, so ages and offsets from an earlier ephemeris
        // section do not count.
        eph_ = Table{};
        eph_.layout = zjx::load_le32(p);
        eph_.blocks = zjx::load_le32(p + 12);
        ageLogged_ = false;
        Consume(16);
        state_ = 7;
        return true;
    case 7:
        // Takes one 8-byte index entry per step, so a long index need not fit the buffer at once.
        if (eph_.index < eph_.blocks) {
            if (avail < 8)
                return false;
            TableEntry(eph_, constellation_, true);
            Consume(8);
            ++eph_.index;
            return true;
        }
        // The same counter is used again in state 9, now to number the blocks.
        eph_.index = 0;
        // If even the nearest block is too far from now_, the section is skipped and none of its
        // blocks is decoded.
        if (eph_.smallestAge > kMaxEphAgeS) {
            Error(923);
            state_ = 22;
        } else {
            state_ = 9;
        }
        return true;
    case 9:
    case 14: {
        Table& t = state_ == 9 ? eph_ : sbas_;
        if (t.index >= t.blocks) {
            EndSection();
            return true;
        }
        if (avail < 4)
            return false;
        const uint32_t length = zjx::load_le32(p);
        if (static_cast<uint64_t>(length) + 4u > avail)
            return false;
        // Index offsets are counted from the start of the section body and point at a block's
        // length word, which is where sectionPos_ stands now.
        const bool chosen = sectionPos_ == t.chosenOffset;
        bool ok = true;
        // In layout 2 block 0 holds the base values and descriptors that the later blocks depend
        // on, so it is decoded even if another block is chosen. The remaining blocks are passed
        // over undecoded.
        if (chosen || (t.layout == 2 && t.index == 0))
            ok = state_ == 9 ? EphBlock(p + 4, length, chosen) : SbasBlock(p + 4, length, chosen);
        // Moves on by the declared length whatever the decoder made of the block, so the next
        // length word is found even after an error.
        Consume(4 + length);
        ++t.index;
        if (!ok)
            state_ = 22;
        return true;
    }
    case 10: {
        if (avail < 4)
            return false;
        const uint32_t w = zjx::load_le32(p);
        sbasTableCount_ = w >> 16;
        sbasTableWord_ = w & 0xFFFFu;
        Consume(4);
        state_ = 11;
        return true;
    }
    case 11: {
        const uint64_t need = static_cast<uint64_t>(sbasTableCount_) * 4u;
        if (need > avail)
            return false;
        // Words beyond the array are not stored, but the Consume below still covers them to keep
        // the position right.
        for (uint32_t i = 0; i < sbasTableCount_ && i < static_cast<uint32_t>(kSbasSlots); ++i)
            sbasTable_[i] = zjx::load_le32(p + 4 * i);
        Consume(static_cast<uint32_t>(need));
        EndSection();
        return true;
    }
    case 12:
        if (avail < 8)
            return false;
        sbas_ = Table{};
        sbas_.layout = zjx::load_le32(p);
        sbas_.blocks = zjx::load_le32(p + 4);
        Consume(8);
        state_ = 13;
        return true;
    case 13:
        if (sbas_.index < sbas_.blocks) {
            if (avail < 8)
                return false;
            TableEntry(sbas_, 1, false);
            Consume(8);
            ++sbas_.index;
            return true;
        }
        sbas_.index = 0;
        // The same test as for ephemerides, with a separate age limit for SBAS.
        if (sbas_.smallestAge > kMaxSbasAgeS) {
            Error(1214);
            state_ = 22;
        } else {
            state_ = 14;
        }
        return true;
    case 18:
        // The decoder picks its form by the section's length, so the whole body has to be buffered
        // first.
        if (sectionLength_ > avail)
            return false;
        DecodeGlnsTime(p, sectionLength_);
        Consume(sectionLength_);
        EndSection();
        return true;
    case 19:
        // The eight UTC fields take 24 + 32 + 6 * 8 = 104 bits, which is 13 bytes.
        if (avail < 13)
            return false;
        DecodeUtc(p);
        Consume(13);
        EndSection();
        return true;
    case 20:
        if (avail < 12)
            return false;
        // The second word is kept for Apply to pass to the manager, and the third is the byte
        // length of the records that follow.
        for (int i = 0; i < 3; ++i)
            satHeader_[i] = zjx::load_le32(p + 4 * i);
        Consume(12);
        state_ = 21;
        return true;
    case 21: {
        const uint32_t length = satHeader_[2];
        if (length > avail)
            return false;
        const bool ok = DecodeSatRecords(p, length);
        Consume(length);
        if (ok)
            EndSection();
        else
            state_ = 22;
        return true;
    }
    case 22: {
        const uint32_t rest = sectionLength_ - sectionPos_;
        // Tested before rest is used, since the subtraction wraps when the position is already
        // past the end.
        if (sectionPos_ >= sectionLength_ || rest == 0) {
            state_ = 1;
            return true;
        }
        // A skip may stretch over many chunks: with 800 bytes to go and 300 buffered it drops the
        // 300 and stays in this state for the other 500.
        const uint32_t n = avail < rest ? avail : rest;
        if (n == 0)
            return false;
        Consume(n);
        if (n == rest)
            state_ = 1;
        return true;
    }
    default:
        // An unknown state cannot arise; stop rather than guess.
        state_ = kStopped;
        return false;
    }
}

void TpPePqyReader::TableEntry(Table& t, int constellation, bool ephemeris)
{
    const uint8_t* p = buffer_ + pos_;
    const uint32_t time = zjx::load_le32(p);
    const uint32_t offset = zjx::load_le32(p + 4);
    const uint32_t age = AbsDiff(time, now_);
    if (ephemeris && !ageLogged_) {
        // Adding 4320 s, a twentieth of a day, rounds the age to the nearest tenth. 100000 s
        // becomes 104320, which prints as 1.2d.
        const uint32_t rounded = age + 4320u;
        TP_LOG(TP_LOG_INFO, "%s PQY age %d.%dd (%lus)\n", constellation == 2 ? "GLNS" : "GPS",
            static_cast<int>(rounded / 86400u), static_cast<int>((rounded / 8640u) % 10u),
            static_cast<unsigned long>(age));
        ageLogged_ = true;
    }
    const TpPePqyConstRecord* rec = pqy_->Record(constellation);
    // The end of the period is moved forward by later entries and not back, so the index need not
    // be sorted for it.
    const uint32_t end = rec != nullptr && rec->endS > time ? rec->endS : time;
    // The first entry of the section sets the start of the period; the later ones keep that start
    // and touch the end.
    if (!t.recorded) {
        pqy_->SetValidity(constellation, time, end);
        t.recorded = true;
    } else if (rec != nullptr) {
        pqy_->SetValidity(constellation, rec->startS, end);
    }
    // The strict comparison keeps the earlier entry when two are equally near to now_.
    if (age < t.smallestAge) {
        t.smallestAge = age;
        t.chosenOffset = offset;
    }
}

// Descriptors are whole bytes on a byte boundary, while the packed records before them can end in
// mid-byte.
void TpPePqyReader::ReadDescriptors(TpPeBitReader& bits, uint8_t* desc, int fields)
{
    bits.Align();
    for (int f = 0; f < fields; ++f)
        desc[f] = static_cast<uint8_t>(bits.Read(8));
}

// Decodes one ephemeris block into the slots that EphSlots returns. A full or base block fills
// them, and a delta block changes what the base put there. False makes Step skip the rest of the
// section.
bool TpPePqyReader::EphBlock(const uint8_t* p, uint32_t n, bool chosen)
{
    TpAsstEph* slots = EphSlots();
    const uint32_t count = static_cast<uint32_t>(EphSlotCount());
    const bool deltas = eph_.layout == 2;
    TpPeBitReader bits;
    bits.Init(p, TpPeBitReader::kLittleEndianBytes, n);
    // Five bits holding the count minus 1 give 1 to 32 records.
    const uint32_t records = bits.Read(5) + 1u;
    bits.Align();
    uint32_t v[kEphFields] = {};
    bool invalid = false;
    if (!deltas || eph_.index == 0) {
        for (uint32_t r = 0; r < records; ++r) {
            for (int f = 0; f < kEphFields; ++f)
                v[f] = ReadField(bits, kEphFieldTable[f].bits, kEphFieldTable[f].isSigned);
            // Records of a full block start on byte boundaries, while those of a layout 2 base
            // follow one another bit by bit.
            if (!deltas)
                bits.Align();
            // A block that ends early is not an error: the record cut short is dropped and those
            // before it are kept.
            if (bits.Overrun())
                break;
            // A record with a bad slot number is still read in full, so the ones after it stay
            // aligned; the error is reported once at the end.
            if (v[0] >= count) {
                invalid = true;
                continue;
            }
            for (int f = 0; f < TpAsstEph::kWords; ++f)
                slots[v[0]].words[f] = static_cast<int32_t>(v[f]);
        }
        // The descriptors follow the base records and are needed just when a later block is the
        // chosen one.
        if (deltas && !chosen)
            ReadDescriptors(bits, ephDesc_, kEphFields);
        if (invalid) {
            Error(1040);
            return false;
        }
        return true;
    }
    // A delta block over the base block's records.
    bool updated[kGpsSlots] = {};
    if (!Present(ephDesc_[0])) {
        invalid = true; // no record can name its slot
    } else {
        for (uint32_t r = 0; r < records; ++r) {
            for (int f = 0; f < kEphFields; ++f)
                v[f] = Present(ephDesc_[f])
                    ? ReadField(bits, Width(ephDesc_[f]), SignedField(ephDesc_[f]))
                    : 0u;
            if (bits.Overrun())
                break;
            if (v[0] >= count) {
                invalid = true;
                continue;
            }
            TpAsstEph& e = slots[v[0]];
            // A delta has no meaning without base values, so a slot the base left empty stays
            // empty.
            if (e.words[0] == 255)
                continue;
            for (int f = 1; f < TpAsstEph::kWords; ++f) {
                if (!Present(ephDesc_[f]))
                    continue;
                const uint32_t old = static_cast<uint32_t>(e.words[f]);
                // Additive fields are added to the base value and others replace it. The unsigned
                // sum wraps without overflow: 100 plus a signed -3, held as 0xFFFFFFFD, gives 97.
                // Absent fields keep the base value.
                e.words[f] = static_cast<int32_t>(Additive(ephDesc_[f]) ? old + v[f] : v[f]);
            }
            updated[v[0]] = true;
        }
    }
    // A slot without a delta still holds values for the base block's time, not the chosen one, so
    // it is emptied. When the descriptors name no slot field this empties all of them.
    for (uint32_t s = 0; s < count; ++s)
        if (!updated[s])
            slots[s].words[0] = 255;
    if (invalid) {
        Error(1031);
        return false;
    }
    return true;
}

// Follows the same scheme as EphBlock for the GEO records, but an id outside the range ends the
// block at once instead of being passed over.
bool TpPePqyReader::SbasBlock(const uint8_t* p, uint32_t n, bool chosen)
{
    const bool deltas = sbas_.layout == 2;
    TpPeBitReader bits;
    bits.Init(p, TpPeBitReader::kLittleEndianBytes, n);
    const uint32_t records = bits.Read(5) + 1u;
    bits.Align();
    uint32_t v[kSbasFields] = {};
    auto inRange = [](uint32_t id) { return id >= kFirstSbasId && id < kFirstSbasId + kSbasSlots; };
    if (!deltas || sbas_.index == 0) {
        for (uint32_t r = 0; r < records; ++r) {
            for (int f = 0; f < kSbasFields; ++f)
                v[f] = ReadField(bits, kSbasFieldTable[f].bits, kSbasFieldTable[f].isSigned);
            if (!deltas)
                bits.Align();
            if (bits.Overrun())
                break;
            if (!inRange(v[0])) {
                Error(1282);
                return false;
            }
            TpPeSbasGeoRecord& g = geo_[v[0] - kFirstSbasId];
            // Starts from an empty record, so nothing from an earlier section shows through.
            g = TpPeSbasGeoRecord{};
            g.id = static_cast<uint8_t>(v[0]);
            for (int f = 1; f < kSbasFields; ++f)
                SetGeoField(g, f, v[f]);
        }
        if (deltas && !chosen)
            ReadDescriptors(bits, sbasDesc_, kSbasFields);
        return true;
    }
    bool updated[kSbasSlots] = {};
    bool ok = Present(sbasDesc_[0]);
    for (uint32_t r = 0; ok && r < records; ++r) {
        for (int f = 0; f < kSbasFields; ++f)
            v[f] = Present(sbasDesc_[f])
                ? ReadField(bits, Width(sbasDesc_[f]), SignedField(sbasDesc_[f]))
                : 0u;
        if (bits.Overrun())
            break;
        if (!inRange(v[0])) {
            ok = false;
            break;
        }
        TpPeSbasGeoRecord& g = geo_[v[0] - kFirstSbasId];
        // A zero id is the empty mark here, as 255 is for ephemerides.
        if (g.id == 0)
            continue;
        for (int f = 1; f < kSbasFields; ++f) {
            if (Present(sbasDesc_[f]))
                SetGeoField(g, f, Additive(sbasDesc_[f]) ? GetGeoField(g, f) + v[f] : v[f]);
        }
        updated[v[0] - kFirstSbasId] = true;
    }
    // Satellites for which the chosen block had no delta are emptied, as their base values belong
    // to another time.
    for (int s = 0; s < kSbasSlots; ++s)
        if (!updated[s])
            geo_[s] = TpPeSbasGeoRecord{};
    if (!ok) {
        Error(1273);
        return false;
    }
    return true;
}

void TpPePqyReader::DecodeAlmanac(const uint8_t* p, uint32_t n)
{
    TpPeBitReader bits;
    // The reader starts at the length word, which state 3 has already used, so the first 32 bits
    // are read and dropped.
    bits.Init(p, TpPeBitReader::kBigEndianBytes, n);
    (void)bits.Read(32);
    const uint32_t format = bits.Read(16);
    bits.Align();
    const uint32_t week = bits.Read(8);
    const uint32_t count = bits.Read(6) + 1u;
    bits.Align();
    // An almanac of another format or with too many records is ignored without an error, and the
    // file goes on.
    if (format != 4 || count > static_cast<uint32_t>(kGpsSlots) || bits.Overrun())
        return;
    // The fields add up to 188 bits, so with the alignment at the end a record takes 24 bytes.
    for (uint32_t r = 0; r < count; ++r) {
        TpAsstAlm a;
        a.satellite = static_cast<uint8_t>(bits.Read(6));
        a.e = static_cast<uint16_t>(bits.Read(16));
        a.toa = static_cast<uint8_t>(bits.Read(8));
        a.deltaI = static_cast<int16_t>(bits.ReadSigned(16));
        a.omegaDot = static_cast<int16_t>(bits.ReadSigned(16));
        a.health = static_cast<uint16_t>(bits.Read(8));
        a.sqrtA = bits.Read(24);
        a.omega0 = bits.ReadSigned(24);
        a.omega = bits.ReadSigned(24);
        a.m0 = bits.ReadSigned(24);
        a.af0 = static_cast<int16_t>(bits.ReadSigned(11));
        a.af1 = static_cast<int16_t>(bits.ReadSigned(11));
        // The week appears once, ahead of the records, and is copied into each of them.
        a.week = static_cast<uint16_t>(week);
        bits.Align();
        // A truncated record or a bad number ends the decoding, and the satellites stored before
        // it are kept.
        if (bits.Overrun() || a.satellite >= kGpsSlots)
            return;
        alm_[a.satellite] = a;
    }
}

void TpPePqyReader::DecodeGlnsTime(const uint8_t* p, uint32_t n)
{
    // The first four fields fill 5 + 11 + 22 + 2 = 40 bits, so fewer than 5 bytes cannot hold
    // them.
    if (n < 5)
        return;
    TpPeBitReader bits;
    bits.Init(p, TpPeBitReader::kBigEndianBytes, n);
    glnsTime_.n4 = bits.Read(5);
    glnsTime_.nt = bits.Read(11);
    glnsTime_.tauGps = bits.ReadSigned(22);
    glnsTime_.kp = bits.ReadSigned(2);
    // The 5-byte form has no tauC, and zero is used in its place.
    glnsTime_.tauC = n > 5 ? bits.ReadSigned(32) : 0;
    hasGlnsTime_ = true;
}

void TpPePqyReader::DecodeUtc(const uint8_t* p)
{
    TpPeBitReader bits;
    bits.Init(p, TpPeBitReader::kBigEndianBytes, 13);
    utc_.a1 = bits.ReadSigned(24);
    utc_.a0 = bits.ReadSigned(32);
    utc_.dtls = static_cast<int8_t>(bits.ReadSigned(8));
    utc_.tot = static_cast<uint8_t>(bits.Read(8));
    utc_.wnt = static_cast<uint8_t>(bits.Read(8));
    utc_.wnlsf = static_cast<uint8_t>(bits.Read(8));
    utc_.dn = static_cast<uint8_t>(bits.ReadSigned(8));
    utc_.dtlsf = static_cast<int8_t>(bits.ReadSigned(8));
    hasUtc_ = true;
}

bool TpPePqyReader::DecodeSatRecords(const uint8_t* p, uint32_t n)
{
    TpPeBitReader bits;
    bits.Init(p, TpPeBitReader::kLittleEndianBytes, n);
    const uint32_t records = bits.Read(5) + 1u;
    bits.Align();
    // A record has 7 + 12 + 3 * 20 = 79 bits and is padded to 10 bytes. If a number occurs twice,
    // the later record replaces the earlier.
    for (uint32_t r = 0; r < records; ++r) {
        TpPePqySatRecord s;
        const uint32_t number = bits.Read(7);
        s.terms[0] = bits.ReadSigned(12);
        s.terms[1] = bits.ReadSigned(20);
        s.terms[2] = bits.ReadSigned(20);
        s.terms[3] = bits.ReadSigned(20);
        bits.Align();
        if (bits.Overrun())
            return true;
        // Tested after the overrun check, so a number read past the end of the block is not
        // reported as an error.
        if (number < 1 || number > 32) {
            Error(1688);
            return false;
        }
        s.number = static_cast<uint8_t>(number);
        sats_[number - 1] = s;
    }
    return true;
}

// Decoded records wait in the member arrays until this point, because the digest can be compared
// only once the last byte has been fed.
void TpPePqyReader::Apply()
{
    if (state_ == kStopped)
        return;
    uint8_t digest[16] = {};
    const bool finished = md5_.finish(digest);
    if (!finished || std::memcmp(digest, headerDigest_, sizeof digest) != 0) {
        if (total_ == 0)
            TP_LOG(TP_LOG_INFO, "PQY not read (no data)\n");
        else
            TP_LOG(TP_LOG_INFO, "PQY ignored (integrity)\n");
        return;
    }
    // Must come before SetFileId, which replaces the identifier and clears the bad sets when the
    // digest is new; this saves them first.
    pqy_->SerializeBadSets(nullptr);
    pqy_->SetFileId(digest);
    if (hasUtc_) {
        TpGpsTime gps;
        // Splits seconds into week and time of week: 1300000000 s is week 2149 and 284800 s. At
        // most 604799 * 1000 ms results, which fits 32 bits.
        gps.week = static_cast<uint16_t>(refTime_ / 604800u);
        gps.towMs = (refTime_ % 604800u) * 1000u;
        pqy_->SetAsstUtc(utc_, gps);
    }
    // Almanacs are passed on when the file has a near enough ephemeris block or a near enough
    // reference time.
    const bool almanacGate = eph_.smallestAge <= kMaxEphAgeS || refAge_ < kMaxRefAgeS;
    const TpPePqyConstRecord* gpsRec = pqy_->Record(0);
    const uint32_t start = gpsRec != nullptr ? gpsRec->startS : 0;
    bool satsRead = false;
    for (int s = 0; s < kGpsSlots; ++s) {
        if (gps_[s].words[0] != 255) {
            // The calibration gets a pointer to the entry and so runs before SetAsstEph, letting
            // the manager receive the entry as the calibration leaves it.
            if (clkCal_ != nullptr)
                (void)clkCal_->ApplyCalibration(0, &gps_[s], now_, now_ - start);
            (void)pqy_->SetAsstEph(0, gps_[s]);
        }
        if (alm_[s].satellite != 255 && almanacGate)
            (void)pqy_->SetAsstAlm(alm_[s]);
        if (sats_[s].number != 0) {
            // The section word is handed over once, ahead of the first satellite record, and not
            // at all when the file has none.
            if (!satsRead)
                pqy_->SetSectionWord(satHeader_[1]);
            satsRead = true;
            pqy_->SetSatRecord(0, &sats_[s]);
        }
    }
    int glonass = 0;
    for (TpAsstEph& e : glns_) {
        if (e.words[0] != 255) {
            (void)pqy_->SetAsstEph(2, e);
            ++glonass;
        }
    }
    // The GLONASS time parameters go with GLONASS predictions only, in their broadcast words.
    if (glonass != 0 && hasGlnsTime_) {
        TpPeGlnsTimeParams t;
        t.n4 = static_cast<uint8_t>(glnsTime_.n4);
        t.dayNumber = static_cast<uint16_t>(glnsTime_.nt);
        t.tauC = static_cast<uint32_t>(glnsTime_.tauC);
        t.tauGps = static_cast<uint32_t>(glnsTime_.tauGps);
        t.leap = static_cast<int16_t>(glnsTime_.kp);
        pqy_->SetGlnsTimeParams(t);
    }
    // A zero count means that no SBAS table was read, and the manager keeps the one it has.
    if (sbasTableCount_ != 0)
        pqy_->SetSbasSatTable(sbasTable_, sbasTableCount_);
    for (const TpPeSbasGeoRecord& g : geo_)
        if (g.id != 0)
            (void)pqy_->SetSbasGeoEph(&g);
}
