// Extended-ephemeris files for tests (see tppqy_file.h).
#include "tppqy_file.h"

#include <cmath>

#include "zjx/base/digest.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

uint32_t Scaled(double value, int exponent)
{
    return static_cast<uint32_t>(static_cast<int64_t>(std::llround(std::ldexp(value, exponent))));
}

uint32_t Semicircles(double radians) { return Scaled(std::remainder(radians, 2 * kPi) / kPi, 31); }

void Append(TpPqyBytes& out, const TpPqyBytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

TpPqyBytes TimedBody(
    uint32_t layout, const std::vector<TpPqyTimedBlock>& blocks, const TpPqyBytes& subHeader)
{
    (void)layout;
    TpPqyBytes body = subHeader;
    uint32_t offset = static_cast<uint32_t>(subHeader.size() + 8 * blocks.size());
    for (const TpPqyTimedBlock& b : blocks) {
        Append(body, TpPqyLe32(b.timeS));
        Append(body, TpPqyLe32(offset));
        offset += static_cast<uint32_t>(4 + b.data.size());
    }
    for (const TpPqyTimedBlock& b : blocks) {
        Append(body, TpPqyLe32(static_cast<uint32_t>(b.data.size())));
        Append(body, b.data);
    }
    return body;
}

} // namespace

const std::array<uint8_t, 36> kTpPqyEphWidths = {6, 1, 2, 2, 4, 6, 10, 1, 23, 24, 24, 16, 8, 16, 8,
    16, 22, 16, 16, 32, 16, 32, 16, 32, 16, 1, 5, 16, 32, 16, 32, 16, 32, 24, 14, 10};
const std::array<uint8_t, 15> kTpPqySbasWidths
    = {6, 10, 16, 4, 30, 30, 25, 17, 17, 18, 10, 10, 10, 12, 8};

void TpPqyBits::Put(uint32_t value, unsigned bits)
{
    for (unsigned i = bits; i-- > 0;) {
        if (used_ == 32) {
            words_.push_back(0);
            used_ = 0;
        }
        words_.back() |= ((value >> i) & 1u) << (31 - used_);
        ++used_;
    }
}

void TpPqyBits::Align() { used_ = 32; }

TpPqyBytes TpPqyBits::Bytes(bool bigEndian) const
{
    TpPqyBytes out;
    for (uint32_t w : words_)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (bigEndian ? 24 - 8 * i : 8 * i)));
    return out;
}

uint8_t TpPqyDescriptor(bool present, bool additive, bool isSigned, unsigned width)
{
    return static_cast<uint8_t>((present ? 0x80 : 0) | (additive ? 0x40 : 0) | (isSigned ? 0x20 : 0)
        | (width > 0 ? (width - 1) & 0x1F : 0));
}

template <size_t N>
TpPqyBytes TpPqyFullBlock(const std::vector<std::array<uint32_t, N>>& records,
    const std::array<uint8_t, N>& widths, bool aligned, const std::vector<uint8_t>& descriptors)
{
    TpPqyBits bits;
    bits.Put(static_cast<uint32_t>(records.size() - 1), 5);
    bits.Align();
    for (const auto& r : records) {
        for (size_t f = 0; f < N; ++f)
            bits.Put(r[f], widths[f]);
        if (aligned)
            bits.Align();
    }
    if (!descriptors.empty()) {
        bits.Align();
        for (uint8_t d : descriptors)
            bits.Put(d, 8);
    }
    return bits.Bytes(false);
}

template <size_t N>
TpPqyBytes TpPqyDeltaBlock(
    const std::vector<std::array<uint32_t, N>>& deltas, const std::vector<uint8_t>& descriptors)
{
    TpPqyBits bits;
    bits.Put(static_cast<uint32_t>(deltas.size() - 1), 5);
    bits.Align();
    for (const auto& r : deltas)
        for (size_t f = 0; f < N && f < descriptors.size(); ++f)
            if ((descriptors[f] & 0x80) != 0)
                bits.Put(r[f], (descriptors[f] & 0x1Fu) + 1u);
    return bits.Bytes(false);
}

template TpPqyBytes TpPqyFullBlock<36>(const std::vector<TpPqyEphRecord>&,
    const std::array<uint8_t, 36>&, bool, const std::vector<uint8_t>&);
template TpPqyBytes TpPqyFullBlock<15>(const std::vector<TpPqySbasRecord>&,
    const std::array<uint8_t, 15>&, bool, const std::vector<uint8_t>&);
template TpPqyBytes TpPqyDeltaBlock<36>(
    const std::vector<TpPqyEphRecord>&, const std::vector<uint8_t>&);
template TpPqyBytes TpPqyDeltaBlock<15>(
    const std::vector<TpPqySbasRecord>&, const std::vector<uint8_t>&);

TpPqyBytes TpPqyLe32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
        static_cast<uint8_t>(v >> 24)};
}

TpPqyBytes TpPqyEphBody(uint32_t layout, const std::vector<TpPqyTimedBlock>& blocks)
{
    TpPqyBytes sub;
    for (uint32_t w : {layout, 0u, 0u, static_cast<uint32_t>(blocks.size())})
        Append(sub, TpPqyLe32(w));
    return TimedBody(layout, blocks, sub);
}

TpPqyBytes TpPqySbasBody(uint32_t layout, const std::vector<TpPqyTimedBlock>& blocks)
{
    TpPqyBytes sub = TpPqyLe32(layout);
    Append(sub, TpPqyLe32(static_cast<uint32_t>(blocks.size())));
    return TimedBody(layout, blocks, sub);
}

TpPqyBytes TpPqySection(uint32_t code, const TpPqyBytes& body)
{
    TpPqyBytes out = TpPqyLe32(code);
    Append(out, TpPqyLe32(static_cast<uint32_t>(body.size())));
    Append(out, body);
    return out;
}

TpPqyBytes TpPqyFile(const TpPqyBytes& sections, uint32_t word)
{
    TpPqyBytes out = TpPqyLe32(0x00DECAFFu);
    Append(out, TpPqyLe32(word));
    Append(out, TpPqyLe32(1));
    uint8_t md5[16] = {};
    (void)zjx::digest(zjx::DigestKind::Md5, sections, md5);
    out.insert(out.end(), md5, md5 + 16);
    Append(out, sections);
    return out;
}

TpPqyEphRecord TpPqyRecordOf(const TpChipLnavOrbit& o)
{
    TpPqyEphRecord r{};
    const uint32_t toe = static_cast<uint32_t>(std::llround(o.toeS / 16.0));
    r[0] = static_cast<uint32_t>(o.prn - 1);
    r[1] = 1; // derived from a prediction
    r[3] = 1; // C/A code on L2
    r[6] = o.iodc;
    r[13] = toe; // toc
    r[19] = Semicircles(o.m0Rad);
    r[21] = Scaled(o.e, 33);
    r[23] = Scaled(o.sqrtA, 19);
    r[24] = toe;
    r[28] = Semicircles(o.omega0Rad);
    r[30] = Semicircles(o.inclinationRad);
    r[32] = Semicircles(o.omegaRad);
    r[33] = Scaled(o.omegaDotRadS / kPi, 43);
    return r;
}

TpPqyBytes TpPqyGpsSection(const TpChipModel& model, const TpChipScenario& scenario,
    const std::vector<int>& prns, uint32_t firstS, uint32_t stepS, int blocks)
{
    const double weekStart = static_cast<double>(scenario.gpsWeek) * 604800.0;
    std::vector<TpPqyTimedBlock> timed;
    for (int b = 0; b < blocks; ++b) {
        TpPqyTimedBlock t;
        t.timeS = firstS + static_cast<uint32_t>(b) * stepS;
        std::vector<TpPqyEphRecord> records;
        for (int prn : prns) {
            // The data set sent in the two hours before the block's time has it as its toe.
            const TpChipLnavOrbit o = model.LnavOrbit(prn, t.timeS - weekStart - 3600.0);
            records.push_back(TpPqyRecordOf(o));
        }
        t.data = TpPqyFullBlock(records, kTpPqyEphWidths, true, {});
        timed.push_back(std::move(t));
    }
    return TpPqySection(0x00BBCC00u, TpPqyEphBody(1, timed));
}
