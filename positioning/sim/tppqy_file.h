// Extended-ephemeris (PQY) files for tests: the bit packing, blocks and sections of the format
// and whole files with their MD5 header, and predictions made from the simulated chip's
// scenario orbits (the broadcast data sets its satellites would send at each prediction time).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tpchip_model.h"

using TpPqyBytes = std::vector<uint8_t>;

// Fields packed from the most significant bit of 32-bit words down, into little-endian or
// big-endian words.
class TpPqyBits {
public:
    void Put(uint32_t value, unsigned bits);
    void Align();
    TpPqyBytes Bytes(bool bigEndian) const;

private:
    std::vector<uint32_t> words_;
    unsigned used_ = 32; // bits used of the last word
};

// One GPS/GLONASS ephemeris record: 36 field values, field 0 the slot.
using TpPqyEphRecord = std::array<uint32_t, 36>;
// One SBAS GEO record: 15 field values, field 0 the engine id (33..51).
using TpPqySbasRecord = std::array<uint32_t, 15>;
extern const std::array<uint8_t, 36> kTpPqyEphWidths;
extern const std::array<uint8_t, 15> kTpPqySbasWidths;

// A descriptor byte of the base-and-deltas layout (width 1..32; 0 = not present).
uint8_t TpPqyDescriptor(bool present, bool additive, bool isSigned, unsigned width);

// A full block's packed data: count, then the records (aligned after each unless in the
// base-and-deltas layout); descriptors (when not empty) follow after an alignment.
template <size_t N>
TpPqyBytes TpPqyFullBlock(const std::vector<std::array<uint32_t, N>>& records,
    const std::array<uint8_t, N>& widths, bool aligned, const std::vector<uint8_t>& descriptors);
// A delta block: count, then for each record the fields its descriptor marks present.
template <size_t N>
TpPqyBytes TpPqyDeltaBlock(
    const std::vector<std::array<uint32_t, N>>& deltas, const std::vector<uint8_t>& descriptors);

struct TpPqyTimedBlock {
    uint32_t timeS = 0;
    TpPqyBytes data; // packed data of the block (its length is added)
};
// An ephemeris section body (GPS or GLONASS): sub-header, time table with the blocks' offsets,
// blocks.
TpPqyBytes TpPqyEphBody(uint32_t layout, const std::vector<TpPqyTimedBlock>& blocks);
// An SBAS section body: two-word sub-header, time table, blocks.
TpPqyBytes TpPqySbasBody(uint32_t layout, const std::vector<TpPqyTimedBlock>& blocks);
// A section: code, body length, body.
TpPqyBytes TpPqySection(uint32_t code, const TpPqyBytes& body);
TpPqyBytes TpPqyLe32(uint32_t v);
// The whole file: header (magic, word, version 1, MD5 of the sections) and sections.
TpPqyBytes TpPqyFile(const TpPqyBytes& sections, uint32_t word = 0);

// The record of a broadcast orbit (field 1, the derived-from-prediction flag, set).
TpPqyEphRecord TpPqyRecordOf(const TpChipLnavOrbit& orbit);
// The GPS predictions of the scenario's satellites: one block every stepS seconds from firstS
// (GPS seconds, multiples of 7200), each the data set whose reference time is the block's time.
TpPqyBytes TpPqyGpsSection(const TpChipModel& model, const TpChipScenario& scenario,
    const std::vector<int>& prns, uint32_t firstS, uint32_t stepS, int blocks);

// The Kepler-form GLONASS orbit of the sky's satellite on frequency number k with its reference
// time at GPS second tS: the broadcast-form elements (harmonic terms, rates) fitted by least
// squares to the satellite's trajectory over the three hours either side of tS, in the
// broadcast scaling; field 0 its orbital slot index (slot - 1), field 1 set (a prediction),
// URA index 0 (2.4 m). maxErrorM (optional) receives the largest distance over the fit span
// between the quantised record's orbit and the trajectory.
TpPqyEphRecord TpPqyGlonassRecord(
    const TpChipGlonassSky& sky, int k, uint32_t tS, double* maxErrorM = nullptr);
// The GLONASS predictions of the sky's satellites: one block every stepS seconds from firstS,
// each block's records fitted around its time.
TpPqyBytes TpPqyGlonassSection(
    const TpChipGlonassSky& sky, uint32_t firstS, uint32_t stepS, int blocks);
// The GLONASS time parameters: N4, NT, tau_GPS (2^-30 s), KP and, unless withTauC is clear,
// tau_c (2^-31 s), packed into big-endian words.
struct TpPqyGlonassTime {
    uint32_t n4 = 0;
    uint32_t nt = 0;
    int32_t tauGps = 0;
    int32_t kp = 0;
    int32_t tauC = 0;
    bool withTauC = true;
};
TpPqyBytes TpPqyGlonassTimeSection(const TpPqyGlonassTime& t);
