// GLONASS broadcast ephemerides: stitching of strings 1..4, validation, verification by a
// second reception, decoding and NV record 29.
#include "TpPeGlnsEphMgr.h"

#include <cfloat>
#include <cmath>

#include "AlmMgr.h"
#include "TpGpsCalendar.h"
#include "TpGpsTime.h"
#include "TpLog.h"
#include "TpPeGlnsSvStatusMgr.h"
#include "TpPeTimeManager.h"
#include "TpUtlBitBuffer.h"
#include "TpUtlSlogCodec.h"

namespace {

constexpr const char* kModule = "tppe_glnephmgr";

// Spans of the strings' fields in the packed record: record bit, string bit, length.
struct Span {
    int rec;
    int str;
    int len;
};
// The spans of the four strings tile record bits 0 to 262 without gap or overlap, so a field's
// record bit follows from its span: string 4 bit 70 lies 11 bits into the span that begins at
// string bit 59, so it lands on 245 + 11 = 256, which is kSlot. Moving a span would also move the
// record fields, the difference groups and the NV layout.
constexpr Span kSpans1[] = {{0, 7, 70}};
constexpr Span kSpans2[] = {{70, 5, 11}, {81, 21, 56}};
constexpr Span kSpans3[] = {{137, 5, 12}, {149, 18, 59}};
constexpr Span kSpans4[] = {{208, 5, 32}, {240, 51, 5}, {245, 59, 18}};
struct SpanList {
    const Span* spans;
    int count;
};
constexpr SpanList kStringSpans[4] = {{kSpans1, 1}, {kSpans2, 2}, {kSpans3, 2}, {kSpans4, 3}};

// Record fields.
enum : int {
    // The values are first bits within the packed record; the width of each field is given where
    // it is read.
    kTk = 2,
    kBn = 70,
    kTb = 74,
    kLn = 151,
    // From here on the bits do not come from strings 1 to 4. Accept resets the period and stores
    // the receipt time, and Decode fills in the period later. The last one is bit 269 + 31 = 300,
    // which no longer fits the nine words of a version 1 record.
    kN4Known = 263,
    kN4 = 264,
    kRecLms = 269,
    kSlot = 256,
    kM = 261,
    kNt = 245,
    kFt = 241,
};

// Indexed by the 4-bit kFt field, so all sixteen raw values have an entry. Index 15 gives FLT_MAX,
// which ranks such a set behind those with a stated accuracy.
constexpr float kFtMetres[16] = {1.0f, 2.0f, 2.5f, 4.0f, 5.0f, 7.0f, 10.0f, 12.0f, 14.0f, 16.0f,
    32.0f, 64.0f, 128.0f, 256.0f, 512.0f, FLT_MAX};

// The top bit is the sign and the rest is the magnitude, which differs from two's complement: with
// width 5, raw 19 (binary 10011) gives -3 * lsb. Raw 16 gives a negative zero, which still
// compares equal to 0. The shifts need a width of 1 to 32.
double SignMagnitude(const uint32_t* rec, int first, int width, double lsb)
{
    const uint32_t v = TpPeGlnsEphMgr::GetBits(rec, first, width);
    const double mag = static_cast<double>(v & ((1u << (width - 1)) - 1u)) * lsb;
    return (v >> (width - 1)) != 0 ? -mag : mag;
}

char Tf(bool b) { return b ? 'T' : 'F'; }

// Ids 52 to 65 stand for frequency channels -7 to 6. An array index is therefore id - 52 and a
// channel is id - 59, and both offsets recur throughout.
bool ValidIndex(uint16_t svId) { return svId >= 52 && svId <= 65; }

// Field groups of the difference mask (health, tk and P1 left out): 0..2 the position axes,
// 3 the velocities, 4 tb with P2, 5 the clock terms, 6 the rest.
struct Group {
    int group;
    int first;
    int width;
};
// The time tk moves on with each frame, so including it would make repeated sets look different. A
// step to a new tb normally changes the three axes, the velocities and tb together, which is five
// groups, while a bit error touches few. OnCompleteSet therefore draws its line between four and
// five of the seven groups.
constexpr Group kGroups[] = {{0, 43, 27}, {1, 110, 27}, {2, 181, 27}, {3, 14, 24}, {3, 81, 24},
    {3, 152, 24}, {4, 73, 8}, {5, 138, 11}, {5, 208, 27}, {6, 38, 5}, {6, 105, 5}, {6, 176, 5},
    {6, 137, 1}, {6, 149, 2}, {6, 235, 28}};

} // namespace

// A missing links object is replaced by the member noLinks_, so links_ can be called without a
// test. The time, status and almanac pointers may stay null, and the methods here test them before
// use.
TpPeGlnsEphMgr::TpPeGlnsEphMgr(
    TpPeTimeManager* time, TpPeGlnsSvStatusMgr* status, AlmMgr* alm, TpPeGlnsEphLinks* links)
    : time_(time),
      status_(status),
      alm_(alm),
      links_(links != nullptr ? links : &noLinks_),
      kepler_(2, time, nullptr)
{
    Clear();
}

// Drops the broadcast sets, the half-built ones and the flags. Sets held by kepler_ are left as
// they are.
void TpPeGlnsEphMgr::Clear()
{
    for (int i = 0; i < kChannels; ++i) {
        for (uint32_t& w : main_[i])
            w = 0;
        InitStitcher(i);
    }
    valid_.ClearAll();
    verReq_.ClearAll();
    verified_.ClearAll();
    for (int32_t& k : slotKind_)
        k = 0;
    suspectedBadDecode_ = 0;
    dropped_ = false;
}

void TpPeGlnsEphMgr::InitStitcher(int index) { stitch_[index] = Stitcher(); }

// Each string is compared with the channel's candidate record and copied into it if it differs.
// Once all four strings are counted, the candidate goes to OnCompleteSet. A bad string number or
// channel is refused before it can index an array.
void TpPeGlnsEphMgr::SetString(const TpPeGlnsString& s, uint32_t lms)
{
    const uint32_t number = GetBits(s.words, 1, 4);
    if (number < 1 || number > 4 || s.fcn < -7 || s.fcn > 6) {
        TpLog::AssertFailed(kModule, __LINE__);
        return;
    }
    const int index = s.fcn + 7;
    Stitcher& st = stitch_[index];
    // Strings of one set arrive within its 20 s; string n of a set that began at t0 comes at
    // t0 + 2000 n.
    const uint32_t setStart = lms - 2000u * number;
    // The signed difference keeps the test right when the millisecond counter wraps. On expiry the
    // counts are cleared but the candidate's bits stay, so a repetition in the next frame can
    // still be recognised as the same data.
    if (!st.expirySet || static_cast<int32_t>(lms - st.expiryLms) > 0) {
        for (uint8_t& c : st.count)
            c = 0;
    }
    // The limit follows from the string's own number: string 3 at 106000 puts the start at 100000
    // and the limit at 120000. String 1 of the next frame, 30 s after the last one, is past that
    // limit, so strings of two frames are not counted together.
    st.expiryLms = setStart + 20000u;
    st.expirySet = true;
    const SpanList& list = kStringSpans[number - 1];
    bool same = true;
    for (int i = 0; i < list.count; ++i) {
        const Span& sp = list.spans[i];
        // The bits are moved in pieces of at most 32, as a piece has to fit one uint32_t; the 70
        // bits of string 1 go as 32, 32 and 6.
        for (int off = 0; off < sp.len; off += 32) {
            const int w = sp.len - off < 32 ? sp.len - off : 32;
            if (GetBits(st.candidate, sp.rec + off, w) != GetBits(s.words, sp.str + off, w))
                same = false;
        }
    }
    if (!same) {
        // New content in one string puts the strings counted before it in doubt, since they may
        // belong to the previous set, so all counts are cleared. If strings 2, 3 and 4 all change,
        // that frame ends with string 4 alone counted, and the set completes when the next frame
        // repeats it. String 1 differs in each frame through tk, which costs nothing because it
        // comes first.
        for (uint8_t& c : st.count)
            c = 0;
        for (int i = 0; i < list.count; ++i) {
            const Span& sp = list.spans[i];
            for (int off = 0; off < sp.len; off += 32) {
                const int w = sp.len - off < 32 ? sp.len - off : 32;
                PutBits(st.candidate, sp.rec + off, w, GetBits(s.words, sp.str + off, w));
            }
        }
    }
    st.count[number - 1] = 1;
    if (st.count[0] == 1 && st.count[1] == 1 && st.count[2] == 1 && st.count[3] == 1) {
        // Clearing before the hand-over means that the next completion needs four newly received
        // strings. OnCompleteSet may also reset this stitcher, so st is not used after the call.
        for (uint8_t& c : st.count)
            c = 0;
        const uint16_t id = static_cast<uint16_t>(index + 52);
        TP_LOG(111,
            "GlnsEph(%d)[%lu]: stitcher has ephemeris data. Cur flags:  Valid:%c  VerReq:%c  "
            "Verified:%c\n",
            static_cast<int>(id), static_cast<unsigned long>(lms), Tf(valid_.IsSet(id)),
            Tf(verReq_.IsSet(id)), Tf(verified_.IsSet(id)));
        OnCompleteSet(index, lms);
    }
}

// Bit g of the result is set when some field of group g differs. Health is reported apart, through
// a pointer that must not be null, because a change of health counts as a new set however few
// other fields moved.
uint32_t TpPeGlnsEphMgr::DiffGroups(const uint32_t* a, const uint32_t* b, bool* health)
{
    *health = GetBits(a, kBn, 3) != GetBits(b, kBn, 3) || GetBits(a, kLn, 1) != GetBits(b, kLn, 1);
    uint32_t mask = 0;
    for (const Group& g : kGroups)
        if (GetBits(a, g.first, g.width) != GetBits(b, g.first, g.width))
            mask |= 1u << g.group;
    return mask;
}

// Decides what a completed candidate does to the channel's stored set. Until the stored set is
// verified, one equal reception verifies it and a clearly different one may replace it at once.
// After that, a replacement has to be received twice in a row.
void TpPeGlnsEphMgr::OnCompleteSet(int index, uint32_t lms)
{
    const uint16_t id = static_cast<uint16_t>(index + 52);
    Stitcher& st = stitch_[index];
    const unsigned long at = lms;
    if (!verified_.IsSet(id)) {
        if (valid_.IsSet(id)) {
            bool health = false;
            const uint32_t diff = DiffGroups(st.candidate, main_[index], &health);
            // This second reception agrees in all compared fields. The stored record stays as it
            // is, including its receipt time and tk, and just gains the verified flag.
            if (diff == 0 && !health) {
                TP_LOG(111, "GlnsEph(%d)[%lu]: All eph field match.  Eph verified.\n",
                    static_cast<int>(id), at);
                OnVerified(index, lms);
            } else if (!health && __builtin_popcount(diff) <= 4) {
                if (verReq_.IsSet(id)) {
                    TP_LOG(5,
                        "GlnsEph(%d)[%lu]: Possible Glonass bad decode in published ephemeris "
                        "detected! Trigger bad decode.\n",
                        static_cast<int>(id), at);
                    MarkSuspectedBadDecode(id);
                } else if (!Validate(index, st.candidate, lms)) {
                    TP_LOG(111,
                        "GlnsEph(%d)[%lu]: Possible Glonass bad decode in ephemeris detected "
                        "(verification had been required--reset)\n",
                        static_cast<int>(id), at);
                    valid_.Reset(id);
                    verReq_.Reset(id);
                } else {
                    TP_LOG(111,
                        "GlnsEph(%d)[%lu]: Possible Glonass bad decode in ephemeris detected "
                        "(verification had been required--reverify)\n",
                        static_cast<int>(id), at);
                    Accept(index, st.candidate, lms);
                }
            } else {
                TP_LOG(111, "GlnsEph(%d)[%lu]: Different eph set detected.\n", static_cast<int>(id),
                    at);
                // Five or more groups changed, or the health did, so this is taken as a new set
                // and not as a bit error. If it fails validation, the stored set remains.
                if (Validate(index, st.candidate, lms))
                    Accept(index, st.candidate, lms);
            }
        } else if (Validate(index, st.candidate, lms)) {
            Accept(index, st.candidate, lms);
        }
        return;
    }
    // Verified: a different set must come twice before it replaces the one in use.
    if (st.haveSecond) {
        bool health = false;
        // The candidate is held against the previous complete set, not against the one in use. A
        // new set thus fails here the first time, is remembered below, and gets through when it
        // comes again.
        if (DiffGroups(st.candidate, st.second, &health) == 0 && !health) {
            bool diffHealth = false;
            const uint32_t diff = DiffGroups(st.candidate, main_[index], &diffHealth);
            // In the steady state the candidate equals both records and ends in the other branch.
            // A difference of one to four groups without a health change also leaves the set in
            // use untouched, even when received twice.
            if (diffHealth || __builtin_popcount(diff) > 4) {
                TP_LOG(111,
                    "GlnsEph(%d)[%lu]: Different eph set detected and verified. Switching to it. "
                    "DiffHealth:%c DiffBits:0x%02x\n",
                    static_cast<int>(id), at, Tf(diffHealth), static_cast<unsigned>(diff));
                // The new set has already been seen twice, so it is marked verified right after it
                // is accepted. If validation fails, the old one stays in use.
                if (Validate(index, st.candidate, lms)) {
                    Accept(index, st.candidate, lms);
                    OnVerified(index, lms);
                }
            } else {
                TP_LOG(111,
                    "GlnsEph(%d)[%lu]: Different eph set not detected. DiffHealth:%c "
                    "DiffBits:0x%02x\n",
                    static_cast<int>(id), at, Tf(diffHealth), static_cast<unsigned>(diff));
            }
        } else {
            TP_LOG(111, "GlnsEph(%d)[%lu]: Different eph set did not match. Continue verifying.\n",
                static_cast<int>(id), at);
        }
    }
    // Stored on each pass through the verified branch, so the comparison above is between two
    // consecutive complete sets.
    for (int w = 0; w < kRecordWords; ++w)
        st.second[w] = st.candidate[w];
    st.haveSecond = true;
}

// Returns whether the record may be stored, and sets verReq_ when its slot is not backed by the
// almanac. It does not clear an earlier request. The range tests all run before the result is
// returned, so the log shows each field that failed.
bool TpPeGlnsEphMgr::Validate(int index, const uint32_t* rec, uint32_t lms)
{
    const int id = index + 52;
    const unsigned long at = lms;
    const uint32_t bn = GetBits(rec, kBn, 3);
    const uint32_t ln = GetBits(rec, kLn, 1);
    const uint32_t slot = GetBits(rec, kSlot, 5);
    // An unhealthy set, or one with a slot outside 1 to 24, passes without range tests. It has to
    // be stored, because Accept then reports the bad health through UpdateHealth.
    if ((bn & 4u) != 0 || ln != 0 || slot < 1 || slot > 24) {
        TP_LOG(5, "GlnsEph(%d)[%lu]: Validated unhealthy Bn:%d Ln:%d OSN:%d\n", id, at,
            static_cast<int>(bn), static_cast<int>(ln), static_cast<int>(slot));
        return true;
    }
    bool ok = true;
    const uint32_t hour = GetBits(rec, kTk, 5);
    const uint32_t minute = GetBits(rec, kTk + 5, 6);
    // The fields can hold more than a clock shows, up to hour 31 and minute 63.
    if (hour > 23 || minute > 59) {
        TP_LOG(5, "GlnsEph(%d)[%lu]: Validation error: Tk: Hour:%d  Min:%d\n", id, at,
            static_cast<int>(hour), static_cast<int>(minute));
        ok = false;
    }
    // In units of 2^-11 km, the 26 magnitude bits reach almost 32768 km, so values beyond the
    // limits below can occur in damaged data.
    const double x = SignMagnitude(rec, 43, 27, std::ldexp(1.0, -11));
    const double y = SignMagnitude(rec, 110, 27, std::ldexp(1.0, -11));
    const double z = SignMagnitude(rec, 181, 27, std::ldexp(1.0, -11));
    if (std::fabs(x) > 27000.0 || std::fabs(y) > 27000.0 || std::fabs(z) > 24000.0) {
        TP_LOG(5, "GlnsEph(%d)[%lu]: Validation error: XYZ: X:%.3f  Y:%.3f  Z:%.3f\n", id, at, x, y,
            z);
        ok = false;
    }
    // In units of 2^-20 km/s, the 23 magnitude bits reach almost 8 km/s, well above the limit of
    // 4.3.
    const double vx = SignMagnitude(rec, 14, 24, std::ldexp(1.0, -20));
    const double vy = SignMagnitude(rec, 81, 24, std::ldexp(1.0, -20));
    const double vz = SignMagnitude(rec, 152, 24, std::ldexp(1.0, -20));
    if (std::fabs(vx) > 4.3 || std::fabs(vy) > 4.3 || std::fabs(vz) > 4.3) {
        TP_LOG(5, "GlnsEph(%d)[%lu]: Validation error: XYZ': X:%.6f  Y:%.6f  Z:%.6f\n", id, at, vx,
            vy, vz);
        ok = false;
    }
    const double ax = SignMagnitude(rec, 38, 5, std::ldexp(1.0, -30));
    const double ay = SignMagnitude(rec, 105, 5, std::ldexp(1.0, -30));
    const double az = SignMagnitude(rec, 176, 5, std::ldexp(1.0, -30));
    // One unit is 2^-30, about 9.31e-10. On X and Y a magnitude of 7 units (6.52e-9) passes and 8
    // (7.45e-9) fails; on Z the last that passes is 6 units (5.59e-9).
    if (std::fabs(ax) > 7e-9 || std::fabs(ay) > 7e-9 || std::fabs(az) > 6.2e-9) {
        TP_LOG(5, "GlnsEph(%d)[%lu]: Validation error: XYZ'': X:%.9f  Y:%.9f  Z:%.9f\n", id, at, ax,
            ay, az);
        ok = false;
    }
    const uint32_t tb = GetBits(rec, kTb, 7);
    // tb counts quarter hours of the day, so 95 (1425 minutes, 23:45) is the last that passes,
    // though the 7 bits could hold 127.
    if (15 * tb > 1425) {
        TP_LOG(5, "GlnsEph(%d)[%lu]: Validation error: Tb:%d\n", id, at, static_cast<int>(tb));
        ok = false;
    }
    const double dTau = SignMagnitude(rec, 230, 5, std::ldexp(1.0, -30));
    if (std::fabs(dTau) > 1.397e-8) {
        TP_LOG(5, "GlnsEph(%d)[%lu]: Validation error: deltaTauN:%.6f\n", id, at, dTau);
        ok = false;
    }
    if (!ok)
        return false;
    // The slot must be one the almanac expects on this channel, or wait for a second look.
    int count = 0;
    // At most two slots are read, since two satellites can share a channel. Without an almanac the
    // count stays 0 and the slot counts as unexpected.
    uint8_t slots[2] = {};
    if (alm_ != nullptr)
        alm_->GetGlonassSlotsForFcn(index - 7, &count, slots);
    bool expected = false;
    for (int j = 0; j < count && j < 2; ++j)
        expected = expected || slots[j] == slot;
    if (!expected) {
        // An unexpected slot does not fail the set. It is stored, but HasEph does not count it
        // until a second reception has verified it.
        verReq_.Set(static_cast<uint32_t>(id));
        if (count > 0)
            TP_LOG(111,
                "GlnsEph(%d)[%lu]: Validation requires verification: OSN:%d  Exp: (%d,%d)\n", id,
                at, static_cast<int>(slot), static_cast<int>(slots[0]),
                static_cast<int>(count > 1 ? slots[1] : 0));
        else
            TP_LOG(111,
                "GlnsEph(%d)[%lu]: Validation requires verification: OSN:%d  <No FCN matches "
                "found>\n",
                id, at, static_cast<int>(slot));
    }
    TP_LOG(5, "GlnsEph(%d)[%lu]: Validation passed.\n", id, at);
    return true;
}

// Makes the record the channel's stored set. The verified flag is left alone, so a caller that has
// already seen the set twice must call OnVerified afterwards.
void TpPeGlnsEphMgr::Accept(int index, const uint32_t* rec, uint32_t lms)
{
    const uint16_t id = static_cast<uint16_t>(index + 52);
    valid_.Set(id);
    for (int w = 0; w < kRecordWords; ++w)
        main_[index][w] = rec[w];
    // The period is not part of strings 1 to 4, so it is marked unknown. Decode works it out from
    // the receipt time stored here.
    PutBits(main_[index], kN4Known, 1, 0);
    PutBits(main_[index], kN4, 5, 0);
    PutBits(main_[index], kRecLms, 32, lms);
    // Must follow the copy, because UpdateHealth reads the slot and health bits from main_.
    UpdateHealth(id);
    TP_LOG(111, "GlnsEph(%d)[%lu]: Valid ephemeris received %s\n", static_cast<int>(id),
        static_cast<unsigned long>(lms),
        verReq_.IsSet(id) ? "but verification required" : "and made live");
}

// Marks the stored set verified and estimates when the satellite will change to its next one.
// Accept must have run first, as tb is read from main_.
void TpPeGlnsEphMgr::OnVerified(int index, uint32_t lms)
{
    const uint16_t id = static_cast<uint16_t>(index + 52);
    verified_.Set(id);
    if (verReq_.IsSet(id))
        SerializeSv(id, nullptr);
    const uint32_t* rec = main_[index];
    int32_t tkS = 0;
    TpGlnsTime g;
    // The receiver's GLONASS time at receipt is preferred. Without it the broadcast tk is used,
    // which has a step of 30 s.
    if (time_ != nullptr && time_->State().glnsSet
        && time_->LmsToGlnsTime(lms, &g, true) != TpPeTimeManager::kUnknown)
        tkS = static_cast<int32_t>(g.msOfDay / 1000u);
    else
        tkS = static_cast<int32_t>(GetBits(rec, kTk, 5) * 3600u + GetBits(rec, kTk + 5, 6) * 60u
            + GetBits(rec, kTk + 11, 1) * 30u);
    const int32_t tb = static_cast<int32_t>(GetBits(rec, kTb, 7));
    int32_t since = tkS - tb * 900;
    // Brings the distance from tb into half a day either way, so midnight does no harm: time 86000
    // with tb 0 gives 86000, then -400, and the next set is due in 900 + 400 = 1300 s.
    while (since > 43200)
        since -= 86400;
    while (since < -43200)
        since += 86400;
    // The next set is expected 900 s after tb. With tb 40 (36000 s) and time 35500, since is -500
    // and the wait is 1400 s. If the time is more than 900 s away from tb on either side, the
    // estimate means nothing and the wait becomes 0.
    int32_t next = 900 - since;
    if (next < 0 || next > 1800)
        next = 0;
    stitch_[index].nextSetLms = lms + static_cast<uint32_t>(next) * 1000u;
    TP_LOG(111, "GlnsEph(%d)[%lu]: verified ephemeris received.  Tk:%d  Tb:%d  NextEphSetLms:%lu\n",
        static_cast<int>(id), static_cast<unsigned long>(lms), static_cast<int>(tkS),
        static_cast<int>(tb), static_cast<unsigned long>(stitch_[index].nextSetLms));
}

// reach-kept: when the next GLONASS set is due; no scheduler here asks it
uint32_t TpPeGlnsEphMgr::NextEphSetLms(uint16_t svId) const
{
    return ValidIndex(svId) ? stitch_[svId - 52].nextSetLms : 0;
}

// A set whose slot the almanac did not confirm counts only after verification; other sets count as
// soon as they are stored.
bool TpPeGlnsEphMgr::HasEph(uint16_t svId) const
{
    return ValidIndex(svId) && valid_.IsSet(svId)
        && (!verReq_.IsSet(svId) || verified_.IsSet(svId));
}

// Judges the stored bits without looking at valid_. A zeroed record has slot 0 and so reads as
// unhealthy.
bool TpPeGlnsEphMgr::IsUnhealthy(uint16_t svId) const
{
    if (!ValidIndex(svId)) {
        TpLog::AssertFailed(kModule, __LINE__);
        return true;
    }
    const uint32_t* rec = main_[svId - 52];
    const uint32_t slot = GetBits(rec, kSlot, 5);
    if (slot < 1 || slot > 24)
        return true;
    const bool bn = (GetBits(rec, kBn, 3) & 4u) != 0;
    // The kLn bit counts only when the kM field is 1; for other values the top bit of the three
    // kBn bits decides alone.
    if (GetBits(rec, kM, 2) == 1)
        return bn || GetBits(rec, kLn, 1) != 0;
    return bn;
}

void TpPeGlnsEphMgr::UpdateHealth(uint16_t svId)
{
    if (!ValidIndex(svId))
        return;
    const bool good = !IsUnhealthy(svId);
    const uint32_t slot = GetBits(main_[svId - 52], kSlot, 5);
    if (slot >= 1 && slot <= 24) {
        links_->ReportSlotHealth(static_cast<uint8_t>(slot), good);
        return;
    }
    // Without a usable slot, IsUnhealthy has already returned true, so good is false here. The bad
    // health goes to each slot the almanac places on the channel, at most two; with none there,
    // nothing is reported.
    int count = 0;
    uint8_t slots[2] = {};
    if (alm_ != nullptr)
        alm_->GetGlonassSlotsForFcn(static_cast<int32_t>(svId) - 59, &count, slots);
    for (int j = 0; j < count && j < 2; ++j)
        links_->ReportSlotHealth(slots[j], good);
}

// Turns the packed record into physical units and the reference time into GPS time. It can write
// to main_, because a period worked out here is kept there. On failure the caller's output is
// untouched.
bool TpPeGlnsEphMgr::Decode(int index, TpPeGlnsEph* out)
{
    const uint32_t* rec = main_[index];
    TpPeGlnsEph e;
    const double km = std::ldexp(1.0, -11), kms = std::ldexp(1.0, -20), kms2 = std::ldexp(1.0, -30);
    const int posAt[3] = {43, 110, 181}, velAt[3] = {14, 81, 152}, accAt[3] = {38, 105, 176};
    for (int i = 0; i < 3; ++i) {
        e.pos[i] = SignMagnitude(rec, posAt[i], 27, km);
        e.vel[i] = SignMagnitude(rec, velAt[i], 24, kms);
        e.acc[i] = SignMagnitude(rec, accAt[i], 5, kms2);
    }
    e.p1 = static_cast<uint8_t>(GetBits(rec, 0, 2));
    e.bn = static_cast<uint8_t>(GetBits(rec, kBn, 3));
    e.p2 = static_cast<uint8_t>(GetBits(rec, 73, 1));
    e.tb = static_cast<uint8_t>(GetBits(rec, kTb, 7));
    e.p3 = static_cast<uint8_t>(GetBits(rec, 137, 1));
    e.gamma = SignMagnitude(rec, 138, 11, std::ldexp(1.0, -40));
    e.p = static_cast<uint8_t>(GetBits(rec, 149, 2));
    e.ln = static_cast<uint8_t>(GetBits(rec, kLn, 1));
    e.tauN = SignMagnitude(rec, 208, 22, std::ldexp(1.0, -30));
    e.dTauN = SignMagnitude(rec, 230, 5, std::ldexp(1.0, -30));
    e.en = static_cast<uint8_t>(GetBits(rec, 235, 5));
    e.p4 = static_cast<uint8_t>(GetBits(rec, 240, 1));
    e.accuracyM = kFtMetres[GetBits(rec, kFt, 4)];
    e.slot = static_cast<uint8_t>(GetBits(rec, kSlot, 5));
    e.m = static_cast<uint8_t>(GetBits(rec, kM, 2));
    // The stored receipt time is used and not the present one, so a set decoded after a change of
    // period still gets the one it was sent in. If GLONASS time is not known yet, the flag stays 0
    // and a later call tries again.
    if (GetBits(rec, kN4Known, 1) == 0) {
        // The four-year period of the time the set came in.
        TpGlnsTime g;
        if (time_ == nullptr || !time_->State().glnsSet
            || time_->LmsToGlnsTime(GetBits(rec, kRecLms, 32), &g, true)
                == TpPeTimeManager::kUnknown
            || g.period == 0xFFFF)
            return false;
        PutBits(main_[index], kN4, 5, g.period);
        PutBits(main_[index], kN4Known, 1, 1);
    }
    const uint32_t n4 = GetBits(rec, kN4, 5);
    const uint32_t nt = GetBits(rec, kNt, 11);
    // A four-year period has 4 * 365 + 1 = 1461 days, counted from 1, so day 0 cannot be
    // converted.
    if (time_ == nullptr || nt < 1 || nt > 1461)
        return false;
    // Period 8 with day 1 is 1 January 1992 + 32 = 2024, and tb 40 gives 36000000 ms, which is
    // 10:00 of that GLONASS day.
    time_->GlnsToGpsTime(
        1992u + 4u * n4, nt, static_cast<uint32_t>(e.tb) * 900000u, &e.tbWeek, &e.tbTowMs);
    *out = e;
    return true;
}

// Gives the decoded set if its tb lies within maxAgeS of the asked time, before or after. The
// lookup changes state: a set outside that span is dropped for later callers too, so maxAgeS and
// lms must be chosen with that in mind.
bool TpPeGlnsEphMgr::GetEphAt(
    uint16_t svId, TpPeGlnsEph* out, uint32_t lms, uint32_t maxAgeS, int32_t* dtMs)
{
    if (!ValidIndex(svId) || out == nullptr)
        return false;
    const int index = svId - 52;
    if (!valid_.IsSet(svId) || time_ == nullptr || !time_->IsTimeKnown() || IsUnhealthy(svId))
        return false;
    TpPeGlnsEph e;
    if (!Decode(index, &e))
        return false;
    TpGpsTime now;
    if (time_->LmsToGpsTime(lms, &now, true) == TpPeTimeManager::kUnknown)
        return false;
    // Positive when the asked time is later than tb. It is formed in 64 bits because four weeks in
    // milliseconds already exceed a signed 32-bit value.
    const int64_t diff = (static_cast<int64_t>(now.week) - e.tbWeek) * 604800000LL
        + static_cast<int64_t>(now.towMs) - static_cast<int64_t>(e.tbTowMs);
    // A set from another calendar quarter (a leap second may have come between) empties every
    // channel's sets whenever a decode fails.
    auto quarterChanged = [&] {
        TpGpsTime ref;
        ref.week = e.tbWeek;
        ref.towMs = e.tbTowMs;
        TpUtcCalendarRec a, b;
        TpGpsTimeToCalendar(ref, &a);
        TpGpsTimeToCalendar(now, &b);
        // Months 1 to 3 give 0 and 4 to 6 give 1, so March to April counts as a change. The year
        // is compared as well, because the same quarter of another year gives the same number.
        if (a.year == b.year && (a.month - 1) / 3 == (b.month - 1) / 3)
            return;
        valid_.ClearAll();
        verReq_.ClearAll();
        verified_.ClearAll();
    };
    // A distance of exactly maxAgeS still passes. Dropping clears the flags; the record's bits
    // stay in main_ unused.
    if (diff > static_cast<int64_t>(maxAgeS) * 1000
        || diff < -static_cast<int64_t>(maxAgeS) * 1000) {
        valid_.Reset(svId);
        verReq_.Reset(svId);
        verified_.Reset(svId);
        quarterChanged();
        return false;
    }
    // Without the time correction the set cannot be used now, but it is kept for a later call
    // unless the quarter has changed.
    if (time_->State().correctionSet == 0) {
        TP_LOG(135, "GLNS eph(%d) invalid: bWithinInterval:%c  IsTauGpsSet:%c\n",
            static_cast<int>(svId), 'T', 'F');
        quarterChanged();
        return false;
    }
    // Kind 1 marks a slot last served from a broadcast set; GetKeplerEph writes 3.
    if (e.slot >= 1 && e.slot <= 24)
        slotKind_[e.slot] = 1;
    // Fits 32 bits as long as maxAgeS is below about 2.1 million seconds.
    if (dtMs != nullptr)
        *dtMs = static_cast<int32_t>(diff);
    *out = e;
    return true;
}

// Broadcast sets come first. An unhealthy one ends the search even if kepler_ holds a set for the
// slot, while one that is too old lets the search go on and end at kepler_.
int TpPeGlnsEphMgr::CheckEph(uint8_t slot, uint32_t lms, double* refTimeS, int32_t* flag)
{
    if (slot < 1 || slot > 32)
        return TpPeEphMgr::kBadSv;
    if (time_ == nullptr || !time_->IsTimeKnown())
        return TpPeEphMgr::kNoTime;
    for (int i = 0; i < kChannels; ++i) {
        const uint16_t id = static_cast<uint16_t>(i + 52);
        if (!valid_.IsSet(id) || GetBits(main_[i], kSlot, 5) != slot)
            continue;
        if (IsUnhealthy(id))
            return TpPeEphMgr::kUnhealthy;
        TpPeGlnsEph e;
        if (GetEph(id, &e, lms)) {
            if (refTimeS != nullptr)
                *refTimeS = e.tbWeek * 604800.0 + e.tbTowMs / 1000.0;
            if (flag != nullptr)
                *flag = 1;
            return TpPeEphMgr::kUsable;
        }
    }
    // The Kepler set is checked for a time 300 s ahead of the asked one.
    return kepler_.CheckEph(slot, lms + 300000u, refTimeS, flag);
}

// Falls back from the broadcast set to the Kepler set of the slot on that channel. The output is
// written only when true is returned.
bool TpPeGlnsEphMgr::GetAccuracy(uint16_t svId, uint32_t lms, float* metres)
{
    TpPeGlnsEph e;
    if (GetEph(svId, &e, lms)) {
        *metres = e.accuracyM;
        return true;
    }
    const uint8_t slot = GetSlotOfSvId(svId, lms);
    TpPeEphRecord r;
    if (slot != 0 && GetKeplerEph(slot, &r)) {
        *metres = TpUraToMeters(r.ura);
        return true;
    }
    return false;
}

// A successful lookup also records kind 3 for the slot, replacing a kind 1 left by GetEphAt.
bool TpPeGlnsEphMgr::GetKeplerEph(uint8_t slot, TpPeEphRecord* out)
{
    if (slot < 1 || slot > 24 || kepler_.GetEph(slot, out, false) == 0)
        return false;
    slotKind_[slot] = 3;
    return true;
}

// reach-kept: the kind of a slot's ephemeris; the users ask CheckEph per id
int32_t TpPeGlnsEphMgr::GetSlotEphKind(uint8_t slot) const
{
    if (slot < 1 || slot > 24) {
        TpLog::AssertFailed(kModule, __LINE__);
        return 0;
    }
    return slotKind_[slot];
}

uint8_t TpPeGlnsEphMgr::GetSlotOfSvId(uint16_t svId, uint32_t lms) const
{
    return status_ != nullptr && ValidIndex(svId) ? status_->GetSlotOfSvId(svId, lms) : 0;
}

// The outputs are indexed by channel id, while kepler_ works by slot, so its sets are mapped
// through the slot's present channel. Each output pointer may be null; the result is the union of
// the three sets.
TpUtlSet TpPeGlnsEphMgr::GetEphSetsBySource(TpUtlSet* bcast, TpUtlSet* asst, TpUtlSet* pqy)
{
    TpUtlSet b, a, p;
    const uint32_t now = time_ != nullptr ? time_->GetCurrentLms() : 0;
    for (uint16_t id = 52; id <= 65; ++id) {
        TpPeGlnsEph e;
        // GetEph also drops sets that have become too old, so this query can change what is
        // stored.
        if (GetEph(id, &e, now))
            b.Set(id);
    }
    TpUtlSet kb, ka, kp;
    (void)kepler_.GetEphSetsBySource(&kb, &ka, &kp);
    auto map = [&](const TpUtlSet& slots, TpUtlSet* into) {
        for (uint8_t slot = 1; slot <= 24; ++slot) {
            if (!slots.IsSet(slot) || status_ == nullptr)
                continue;
            const int32_t k = status_->GetChannelOfSlot(slot, now);
            // A slot without a known channel comes back as -8 and is left out. A channel with a
            // broadcast set is not listed under the other sources, which is why b must be complete
            // before the mapping.
            if (k >= -7 && k <= 6 && !b.IsSet(static_cast<uint32_t>(59 + k)))
                into->Set(static_cast<uint32_t>(59 + k));
        }
    };
    map(ka, &a);
    map(kp, &p);
    if (bcast != nullptr)
        *bcast = b;
    if (asst != nullptr)
        *asst = a;
    if (pqy != nullptr)
        *pqy = p;
    TpUtlSet all = b;
    for (uint16_t id = 52; id <= 65; ++id)
        if (a.IsSet(id) || p.IsSet(id))
            all.Set(id);
    return all;
}

void TpPeGlnsEphMgr::ClearChannel(int index)
{
    const uint16_t id = static_cast<uint16_t>(index + 52);
    valid_.Reset(id);
    verReq_.Reset(id);
    verified_.Reset(id);
}

// Discards the channel's set and its half-built successor, so that collection starts from nothing.
// If the stored slot is unusable, nothing is dropped.
void TpPeGlnsEphMgr::MarkSuspectedBadDecode(uint16_t svId)
{
    if (!ValidIndex(svId))
        return;
    const int index = svId - 52;
    const uint32_t slot = GetBits(main_[index], kSlot, 5);
    if (slot < 1 || slot > 24) {
        TP_LOG(4,
            "GlnsEph(%d)[%lu]: SvId marked as suspected bad decode but could not resolve its "
            "OSN.\n",
            static_cast<int>(svId),
            static_cast<unsigned long>(time_ != nullptr ? time_->GetCurrentLms() : 0));
        return;
    }
    // The slot was read before this, as the record is zeroed further down. The flags go before
    // RefreshSvAid, so a receiver that asks back finds no set here.
    ClearChannel(index);
    // A slot last served by a Kepler set keeps its kind, since that set is not affected.
    if (slotKind_[slot] == 1)
        slotKind_[slot] = 0;
    links_->RefreshSvAid(svId);
    suspectedBadDecode_ = 1;
    for (uint32_t& w : main_[index])
        w = 0;
    // Without this the suspect bits would remain as candidate and as second set, and later strings
    // would be compared with them.
    InitStitcher(index);
    dropped_ = true;
}

// Reading clears the flag, so one bad decode is reported once.
bool TpPeGlnsEphMgr::TakeSuspectedBadDecode()
{
    const bool was = suspectedBadDecode_ != 0;
    suspectedBadDecode_ = 0;
    if (was)
        TP_LOG(5, "GlnsEph()[%lu]: ClearSuspectedBadDecode (called by KF) returning true\n",
            static_cast<unsigned long>(time_ != nullptr ? time_->GetCurrentLms() : 0));
    return was;
}

// Writes each valid set, including those that still wait for verification.
void TpPeGlnsEphMgr::Serialize(TpUtlSlogOutput* sink)
{
    for (uint16_t id = 52; id <= 65; ++id)
        if (valid_.IsSet(id))
            SerializeSv(id, sink);
}

void TpPeGlnsEphMgr::SerializeSv(uint16_t svId, TpUtlSlogOutput* sink)
{
    if (!ValidIndex(svId) || !TpUtlSlogCodec::IsWanted(sink))
        return;
    const int index = svId - 52;
    TpUtlSlogCodec rec;
    rec.StartRecord(kNvType, kNvVersion);
    rec.PutS8(static_cast<int8_t>(index - 7));
    // The whole record is written, so the period and receipt time are kept along with the
    // broadcast bits.
    for (uint32_t w : main_[index])
        rec.PutU32(w);
    rec.WriteRecord(sink);
    if (sink != nullptr)
        TP_LOG(6, "Write NVRAM Ephemeris(GLONASS,%d)\n",
            static_cast<int>(GetBits(main_[index], kSlot, 5)));
}

// Restores one channel from either record version. Unless forced, a set that HasEph already counts
// is kept, and the restored one must pass the same age and health tests as a received one.
bool TpPeGlnsEphMgr::Deserialize(TpUtlSlogCodec& record, bool force)
{
    const uint32_t version = record.SubType();
    if (record.Type() != kNvType || (version != 1 && version != 2))
        return false;
    const int k = record.GetS8();
    Record rec = {};
    // Version 1 ends at bit 267, which fits nine words (288 bits); the receipt time takes the
    // later version beyond that.
    const int words = version == 1 ? 9 : kRecordWords;
    for (int w = 0; w < words; ++w)
        rec[w] = record.GetU32();
    if (!record.CheckEnd(__LINE__))
        return false;
    if (k < -7 || k > 6) {
        TpLog::AssertFailed(kModule, __LINE__);
        return false;
    }
    if (version == 1) {
        // The older record ends with the period N4 right after the satellite type, known.
        const uint32_t n4 = GetBits(rec, kN4Known, 5);
        // The old period starts on the bit that now holds the flag, so it has to be read before
        // this write. With the flag set, Decode does not need the receipt time, and 0 is enough.
        PutBits(rec, kN4Known, 1, 1);
        PutBits(rec, kN4, 5, n4);
        PutBits(rec, kRecLms, 32, 0);
    }
    const int index = k + 7;
    const uint16_t id = static_cast<uint16_t>(index + 52);
    if (!force && HasEph(id))
        return false;
    // GetEph works on main_, so the record must be in place and valid before it can be tested. If
    // it is refused, valid_ is cleared again and the bits stay behind.
    for (int w = 0; w < kRecordWords; ++w)
        main_[index][w] = rec[w];
    valid_.Set(id);
    verReq_.Reset(id);
    // A restored set starts unverified; an equal set received later verifies it through
    // OnCompleteSet.
    verified_.Reset(id);
    const int slot = static_cast<int>(GetBits(rec, kSlot, 5));
    if (!force) {
        TpPeGlnsEph e;
        if (time_ == nullptr || !GetEph(id, &e, time_->GetCurrentLms())) {
            valid_.Reset(id);
            TP_LOG(6,
                "Read NVRAM Ephemeris(GLONASS,%d) but NOT accepted due to expired or unhealthy\n",
                slot);
            return false;
        }
    }
    TP_LOG(6, "Read NVRAM Ephemeris(GLONASS,%d)\n", slot);
    return true;
}
