// NMEA sentence generation for the engine's fix bursts: standard sentences GGA, GSV, GSA and
// RMC and the proprietary $PTPOR sentences. Every sentence is formatted with the engine's
// bounded formatter, cut to fit its buffer, and closed with its checksum and line end.
#include "TpPeNmeaGen.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "TpLog.h"
#include "TpRequest.h"
#include "TpSettings.h"
#include "TpUtlStrFormat.h"
#include "zjx/base/hex.h"

// Written by FormatUtcTime and read by the GGA, RMC, STA, SVU and LSQ sentences, so the time has
// to be formatted before any of them is built. All generators share this one text.
char g_TpPeNmeaTimeText[32] = "000000.00";

namespace {

// Log level of the NMEA facility at error priority: code 11.
constexpr int kLogNmea = TpLogLevel(TP_LOG_FAC_NMEA, TP_LOG_ERR);

// Collects a sentence body piece by piece, then writes it cut to the caller's buffer with its
// checksum and line end.
class Sentence {
public:
    // The format is argument 2 in the attribute because the hidden this pointer is argument 1.
    void Add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        va_list args;
        va_start(args, format);
        const uint32_t room = kCapacity - 1 - length_;
        const int n = TpUtlStrVFormat(body_ + length_, room, format, args);
        va_end(args);
        // A result longer than the room left is clamped, so length_ stays at 1023 or below and the
        // terminator has its place.
        length_ += static_cast<uint32_t>(n) > room ? room : static_cast<uint32_t>(n);
        body_[length_] = '\0';
    }

    // Characters of the body so far.
    uint32_t Length() const { return length_; }

    // Six bytes are kept back for what AppendChecksum adds: the star, two digits, carriage return,
    // line feed and terminator. A 128-byte buffer thus takes 122 characters of body. A longer body
    // is cut and asserts, so builders are expected to fit.
    void Finish(char* buffer, uint32_t size) const
    {
        if (buffer == nullptr || size == 0) {
            TP_ASSERT(false);
            return;
        }
        if (size < 7) { // no room for "$", the checksum and the line end
            TP_ASSERT(false);
            buffer[0] = '\0';
            return;
        }
        uint32_t n = length_;
        if (n > size - 6) {
            TP_ASSERT(false);
            n = size - 6;
        }
        // Copied out instead of closed in place, so the collected body stays unchanged and the
        // checksum covers exactly the characters that were kept.
        memcpy(buffer, body_, n);
        buffer[n] = '\0';
        TpPeNmeaGen::AppendChecksum(buffer);
    }

private:
    static constexpr uint32_t kCapacity = 1024;
    char body_[kCapacity] = {};
    uint32_t length_ = 0;
};

struct DegreesMinutes {
    long degrees;
    long minutes;
    long micro; // millionths of a minute, truncated
};

// Drops the sign, which the callers put into the letter: 12.375 and -12.375 both give 12 degrees,
// 22 minutes and 500000 millionths. Every step truncates; rounding could print 60 minutes.
DegreesMinutes SplitDegrees(double value)
{
    const double a = std::fabs(value);
    DegreesMinutes d;
    d.degrees = static_cast<long>(a);
    const double minutes = (a - static_cast<double>(d.degrees)) * 60.0;
    d.minutes = static_cast<long>(minutes);
    d.micro = static_cast<long>((minutes - static_cast<double>(d.minutes)) * 1000000.0);
    return d;
}

char LatitudeLetter(double v) { return v >= 0.0 ? 'N' : 'S'; }
char LongitudeLetter(double v) { return v >= 0.0 ? 'E' : 'W'; }

// Two digits for degrees: -12.375 becomes "1222.500000,S,". The trailing comma belongs to the
// piece, so the next field follows directly.
void AddLatitude(Sentence& s, double latitude)
{
    const DegreesMinutes d = SplitDegrees(latitude);
    s.Add("%02ld%02ld.%06ld,%c,", d.degrees, d.minutes, d.micro, LatitudeLetter(latitude));
}

// Longitude needs three digits for degrees: -12.375 becomes "01222.500000,W,".
void AddLongitude(Sentence& s, double longitude)
{
    const DegreesMinutes d = SplitDegrees(longitude);
    s.Add("%03ld%02ld.%06ld,%c,", d.degrees, d.minutes, d.micro, LongitudeLetter(longitude));
}

// A position can be valid and still be withheld: the no-report flag makes GGA and RMC send their
// empty form.
bool IsValidFix(const TpPe_FixStatus& fix)
{
    return fix.positionValid != 0 && (fix.fixFlags & TP_FIX_FLAG_NO_REPORT) == 0;
}

// Fix types 4 and 7 give quality 7 in GGA and mode M in RMC, whatever the number of satellites
// used.
bool IsEstimated(const TpPe_FixStatus& fix) { return fix.fixType == 4 || fix.fixType == 7; }

int UsedForGga(const TpPe_FixStatus& fix) { return fix.usedSvCount > 12 ? 12 : fix.usedSvCount; }

// Keeps the loops of GSV and SAT inside fix.sv even if svCount is negative or too large. STA
// prints svCount as it stands.
int EntryCount(const TpPe_FixStatus& fix)
{
    int n = fix.svCount;
    if (n < 0)
        n = 0;
    return n > TP_PE_FIX_MAX_SV ? TP_PE_FIX_MAX_SV : n;
}

// Integer part and one truncated decimal.
void SplitTenths(double v, long* whole, long* tenth)
{
    *whole = static_cast<long>(v);
    *tenth = static_cast<long>((v - static_cast<double>(*whole)) * 10.0);
}

// 0 gives a dash, 1 gives P and 2 gives F; larger values also give a dash, so the string is not
// read past its end.
char TestLetter(uint8_t result) { return result <= 2 ? "-PF"[result] : '-'; }

// The mask keeps the index within the four letters for any kind.
char ConstellationLetter(uint8_t kind) { return "GSRQ"[kind & 3]; }

// GSA groups: talker and the ids whose presence in the settings' set makes the group in use.
struct GsaGroup {
    const char* talker;
    uint8_t kinds[2];
    uint8_t kindCount;
    uint16_t ids[2]; // 0 = always
};
// BuildGsa sends the first row without asking the settings; each later row goes out only if one of
// its two ids is in the settings' set. With ids 1 and 52 set, a pass sends GPGSA, GNGSA for GPS
// and SBAS, and GNGSA for GLONASS.
constexpr GsaGroup kGsaGroups[4] = {
    {"GP", {TP_GNSS_GPS, TP_GNSS_SBAS}, 2, {0, 0}},
    {"GN", {TP_GNSS_GPS, TP_GNSS_SBAS}, 2, {1, 33}},
    {"GN", {TP_GNSS_GLONASS, 0}, 1, {52, 52}},
    {"QZ", {TP_GNSS_QZSS, 0}, 1, {66, 66}},
};

// The number of mask bits BuildGsa looks at for each constellation, in the order of the
// constellation values; it must stay in step with usedMask.
constexpr int kBitRange[4] = {32, 19, 24, 5};

struct GsvGroup {
    const char* talker;
    uint16_t ids[2];
};
// The row order is shared with GsvGroupOfKind and with the inView array in BuildGsv, so a new row
// has to be added in all three.
constexpr GsvGroup kGsvGroups[3] = {{"GP", {1, 33}}, {"GL", {52, 52}}, {"QZ", {66, 66}}};

// GPS and SBAS share one group and are counted and listed together. -1 matches no group, so
// entries of other kinds are passed over.
int GsvGroupOfKind(uint8_t kind)
{
    switch (kind) {
    case TP_GNSS_GPS:
    case TP_GNSS_SBAS:
        return 0;
    case TP_GNSS_GLONASS:
        return 1;
    case TP_GNSS_QZSS:
        return 2;
    default:
        return -1;
    }
}

} // namespace

// The settings are only pointed to and must outlive the generator. Without settings no satellite
// counts as in use, which leaves a single GSA sentence and no GSV text.
TpPeNmeaGen::TpPeNmeaGen(const TpSettings* settings) : settings_(settings) { Reset(); }

// Goes back to the start of a pass. selector_ holds one bit, the sentence type due next; the two
// indexes remember how far GSV and GSA have come between calls.
void TpPeNmeaGen::Reset()
{
    selector_ = TP_NMEA_GGA;
    gsvIndex_ = 0;
    gsaGroup_ = 0;
    passFinished_ = false;
}

bool TpPeNmeaGen::IsInUse(uint16_t svId) const
{
    return settings_ != nullptr && settings_->GetSatSet().IsSet(svId);
}

// Rounds milliseconds to hundredths and carries upwards: 09:59:59.997 becomes 100000.00, while 994
// ms still gives 99 hundredths.
void TpPeNmeaGen::FormatUtcTime(const TpPe_FixStatus& fix)
{
    int hour = fix.utc.hour;
    int minute = fix.utc.minute;
    int second = fix.utc.second;
    int hundredths = (fix.utc.millisecond + 5) / 10;
    if (hundredths >= 100) {
        hundredths = 0;
        if (++second >= 60) {
            second = 0;
            if (++minute >= 60) {
                minute = 0;
                ++hour;
            }
        }
    }
    // The carry does not reach the date. Just before midnight, 23:59:59.996 would become hour 24,
    // so the text stops at 235959.99 and still fits the date sent in RMC.
    if (hour >= 24) {
        TpUtlStrFormat(g_TpPeNmeaTimeText, sizeof g_TpPeNmeaTimeText, "235959.99");
        return;
    }
    TpUtlStrFormat(g_TpPeNmeaTimeText, sizeof g_TpPeNmeaTimeText, "%02hd%02hd%02hd.%02hd",
        static_cast<short>(hour), static_cast<short>(minute), static_cast<short>(second),
        static_cast<short>(hundredths));
}

// The sentence must begin with its "$", which the sum leaves out, and the buffer needs room for
// five more characters and the terminator. "$AB" becomes "$AB*03" and the line end, since 0x41 ^
// 0x42 is 0x03. Returns the number of characters added.
int TpPeNmeaGen::AppendChecksum(char* sentence)
{
    uint8_t sum = 0;
    size_t i = 1;
    for (; sentence[i] != '\0'; ++i)
        sum ^= static_cast<uint8_t>(sentence[i]);
    sentence[i++] = '*';
    sentence[i++] = zjx::hex_digit(sum >> 4);
    sentence[i++] = zjx::hex_digit(sum);
    sentence[i++] = '\r';
    sentence[i++] = '\n';
    sentence[i] = '\0';
    return 5;
}

// Moves each constellation into its own number range: SBAS 1 becomes 33 and GLONASS 1 becomes 65,
// while GPS and QZSS numbers pass unchanged. BuildGsv takes a result of 0 as a sign to skip the
// satellite.
int TpPeNmeaGen::NmeaSvNumber(int kind, int number)
{
    switch (kind) {
    case TP_GNSS_GPS:
    case TP_GNSS_QZSS:
        return number;
    case TP_GNSS_SBAS:
        return number + 32;
    case TP_GNSS_GLONASS:
        return number + 64;
    default:
        TP_ASSERT(false);
        return 0;
    }
}

void TpPeNmeaGen::BuildGga(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    Sentence s;
    const int used = UsedForGga(fix);
    const double hdop = fix.estAccuracy / 10.0;
    if (IsValidFix(fix)) {
        // The fix type is looked at first: 7 for types 4 and 7, then 1 with at least one satellite
        // used, else 6. RMC makes the same three-way choice with its letters M, A and E.
        const int quality = IsEstimated(fix) ? 7 : (fix.usedSvCount >= 1 ? 1 : 6);
        s.Add("$GPGGA,%s,", g_TpPeNmeaTimeText);
        AddLatitude(s, fix.latitude);
        AddLongitude(s, fix.longitude);
        s.Add("%d,%02d,", quality, used);
        s.Add("%.1f,%.1f,M,%.1f,M,,", hdop, fix.altitude, static_cast<double>(fix.geoidSeparation));
    } else {
        s.Add("$GPGGA,%s,", g_TpPeNmeaTimeText);
        // The empty fields stand for both coordinates and their letters, so quality, count and the
        // fields after them keep the places they have in a valid sentence.
        s.Add(",,,,%d,%02d,%.1f,,M,,M,,", 0, used, hdop);
    }
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildRmc(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    Sentence s;
    const int day = fix.utc.day;
    const int month = fix.utc.month;
    const int year = fix.utc.year % 100;
    s.Add("$GPRMC,%s,", g_TpPeNmeaTimeText);
    if (IsValidFix(fix)) {
        s.Add("A,");
        AddLatitude(s, fix.latitude);
        AddLongitude(s, fix.longitude);
        long sw = 0, st = 0, cw = 0, ct = 0;
        // Cuts instead of rounding: 12.37 knots gives 12 and 3, printed as 012.3.
        SplitTenths(fix.speedKnots, &sw, &st);
        SplitTenths(fix.courseDeg, &cw, &ct);
        const bool speed = fix.speedValid == 1;
        const bool course = fix.courseValid == 1;
        // Speed and course are valid independently. Each branch writes exactly two fields, empty
        // where there is no value, so the date keeps its place.
        if (speed && course) {
            s.Add("%03ld.%01ld,%03ld.%01ld,", sw, st, cw, ct);
        } else if (speed) {
            s.Add("%03ld.%01ld,,", sw, st);
        } else if (course) {
            s.Add(",%03ld.%01ld,", cw, ct);
        } else {
            s.Add(",,");
        }
        const char mode = IsEstimated(fix) ? 'M' : (fix.usedSvCount >= 1 ? 'A' : 'E');
        s.Add("%02d%02d%02d,,,%c", day, month, year, mode);
    } else {
        const char mode = IsEstimated(fix) ? 'M' : 'N';
        // The six empty fields after V stand for the coordinates with their letters, speed and
        // course, which keeps the date in the ninth field.
        s.Add("V,,,,,,,%02d%02d%02d,,,%c", day, month, year, mode);
    }
    s.Finish(buffer, size);
}

// Writes one group per call and returns true once the pass over the groups is complete. gsaGroup_
// carries the place between calls, so the caller must come back with the same fix until then.
bool TpPeNmeaGen::BuildGsa(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    if (gsaGroup_ > 3) {
        TP_ASSERT(false);
        gsaGroup_ = 0;
    }
    const GsaGroup& group = kGsaGroups[gsaGroup_];
    Sentence s;
    // The fix mode depends on positionValid alone; the no-report flag that empties GGA and RMC is
    // not looked at here.
    s.Add("$%sGSA,A,%d", group.talker, fix.positionValid != 0 ? 3 : 1);
    int listed = 0;
    for (uint8_t k = 0; k < group.kindCount; ++k) {
        const uint8_t kind = group.kinds[k];
        for (int number = 1; number <= kBitRange[kind]; ++number) {
            // Bit 0 stands for number 1, so number 5 is tested with a shift of 4.
            if ((fix.usedMask[kind] >> (number - 1)) & 1u) {
                s.Add(",%02d", NmeaSvNumber(kind, number));
                ++listed;
            }
        }
    }
    // Empty fields fill the list up to twelve places, so the three dilution values come at a fixed
    // position: seven satellites are followed by five empty fields.
    for (; listed < 12; ++listed)
        s.Add(",");
    const double hdop = fix.dop[0];
    const double vdop = fix.dop[1];
    // Combined from the horizontal and vertical parts: 1.2 and 1.6 give 2.0.
    const double pdop = std::sqrt(hdop * hdop + vdop * vdop);
    s.Add(",%02.1lf,%02.1lf,%02.1lf", pdop, hdop, vdop);
    s.Finish(buffer, size);

    ++gsaGroup_;
    // Looks ahead for the next group in use, so the return value already tells whether another
    // sentence will follow; groups not in use are passed over without an empty sentence.
    while (gsaGroup_ <= 3) {
        const GsaGroup& next = kGsaGroups[gsaGroup_];
        if (IsInUse(next.ids[0]) || IsInUse(next.ids[1]))
            return false;
        ++gsaGroup_;
    }
    gsaGroup_ = 0;
    return true;
}

// Writes one message per call, up to four satellites each, and returns true with the last one.
// gsvIndex_ counts the messages across all groups.
bool TpPeNmeaGen::BuildGsv(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    const int entries = EntryCount(fix);
    // Satellites are counted only at the first message and kept in members, so totals and message
    // numbers agree through the pass. The fix must stay the same until it ends.
    if (gsvIndex_ == 0) {
        gpsInView_ = glonassInView_ = qzssInView_ = 0;
        for (int i = 0; i < entries; ++i) {
            const TpPeFixSv& sv = fix.sv[i];
            if (NmeaSvNumber(sv.constellation, sv.number) == 0)
                continue;
            switch (GsvGroupOfKind(sv.constellation)) {
            case 0:
                ++gpsInView_;
                break;
            case 1:
                ++glonassInView_;
                break;
            case 2:
                ++qzssInView_;
                break;
            default:
                break;
            }
        }
    }
    const uint32_t inView[3] = {gpsInView_, glonassInView_, qzssInView_};
    int messages[3];
    int total = 0;
    for (int g = 0; g < 3; ++g) {
        const bool used = IsInUse(kGsvGroups[g].ids[0]) || IsInUse(kGsvGroups[g].ids[1]);
        // Rounds up to whole messages of four: eight satellites take two messages, nine take
        // three. A group the settings do not use gets none, even with satellites in view.
        messages[g] = used ? static_cast<int>((inView[g] + 3) / 4) : 0;
        total += messages[g];
    }
    // With nothing to report, the text is empty and the pass counts as complete, so the selector
    // still moves on.
    if (gsvIndex_ >= total) {
        gsvIndex_ = 0;
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return true;
    }
    int group = 0;
    int first = 0;
    // Finds the group that holds message gsvIndex_. With 3, 2 and 0 messages, index 3 falls in
    // group 1 with first at 3, and becomes its message 1. The test against total above makes the
    // loop end inside the array.
    while (gsvIndex_ >= first + messages[group]) {
        first += messages[group];
        ++group;
    }
    const int number = gsvIndex_ - first + 1;

    Sentence s;
    s.Add("$%sGSV,%01d,%01d,%02d", kGsvGroups[group].talker, messages[group], number,
        static_cast<int>(inView[group]));
    int seen = 0;
    int written = 0;
    for (int i = 0; i < entries && written < 4; ++i) {
        const TpPeFixSv& sv = fix.sv[i];
        if (GsvGroupOfKind(sv.constellation) != group)
            continue;
        const int nmea = NmeaSvNumber(sv.constellation, sv.number);
        if (nmea == 0)
            continue;
        // Passes over the satellites that earlier messages of this group have listed: message 3
        // skips eight. The count takes in only satellites of this group with a number, as the
        // in-view count does.
        if (seen++ < 4 * (number - 1))
            continue;
        s.Add(",%02d", nmea);
        // A satellite without a position record has no place in the sky to report: its
        // placeholder (elevation 1, azimuth 0) would read as a real one.
        if ((sv.elevation == 0 && sv.azimuth == 0) || sv.noPosition != 0) {
            s.Add(",,");
        } else {
            s.Add(",%02d,%03d", sv.elevation, sv.azimuth);
        }
        // A satellite in view but without a signal keeps its field empty, which a reader can tell
        // from a measured level of zero.
        if (sv.signalPresent != 0) {
            s.Add(",%02d", sv.cn0);
        } else {
            s.Add(",");
        }
        ++written;
    }
    s.Finish(buffer, size);
    if (++gsvIndex_ >= total) {
        gsvIndex_ = 0;
        return true;
    }
    return false;
}

// Builds the sentence selector_ points at and returns its type, or 0 with an empty text when the
// pass is over. Only one bit is set at a time, so the bit values decide the sequence and not the
// order of these tests.
uint32_t TpPeNmeaGen::NextStandardSentence(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    uint32_t type = 0;
    bool complete = true;
    if (selector_ & TP_NMEA_GGA) {
        type = TP_NMEA_GGA;
        BuildGga(fix, buffer, size);
    } else if (selector_ & TP_NMEA_RMC) {
        type = TP_NMEA_RMC;
        BuildRmc(fix, buffer, size);
    } else if (selector_ & TP_NMEA_GSA) {
        type = TP_NMEA_GSA;
        complete = BuildGsa(fix, buffer, size);
    } else if (selector_ & TP_NMEA_GSV) {
        type = TP_NMEA_GSV;
        complete = BuildGsv(fix, buffer, size);
    } else {
        complete = false;
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
    }
    // GSA and GSV may need several calls; the bit moves on only after their last sentence.
    if (type != 0 && complete)
        selector_ <<= 1;
    // Once the bit has left the low four places, no standard sentence is left.
    passFinished_ = (selector_ & 0xFu) == 0;
    return type;
}

// ---- proprietary sentences ----

void TpPeNmeaGen::BuildSta(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    // States 0, 1 and 2 pick D, F and S; the range test keeps other values, which print as a dash,
    // from indexing the string.
    const char source
        = (fix.aidingState >= 0 && fix.aidingState <= 2) ? "DFS"[fix.aidingState] : '-';
    Sentence s;
    s.Add("$PTPOR,%d,STA,%s,%4.3f,%4.3f,%hd,%hu,%ld,%d,P,%c,L,%lu,C,%1d,S,%04X,%ld,%hd", 1,
        g_TpPeNmeaTimeText, fix.filterValue1 * 0.001, fix.filterValue2 * 0.000001,
        static_cast<short>(fix.fixType), fix.usedSvCount, static_cast<long>(fix.estAccuracy),
        static_cast<int>(fix.fixFlags & TP_FIX_FLAG_MODE_MASK), source,
        static_cast<unsigned long>((fix.fixFlags >> 2) & 1u), fix.confidence, fix.positionSource,
        static_cast<long>(fix.distanceTravelled), fix.svCount);
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildSat(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    Sentence s;
    s.Add("$PTPOR,%d,SAT", 1);
    const int entries = EntryCount(fix);
    for (int i = 0; i < entries; ++i) {
        const TpPeFixSv& sv = fix.sv[i];
        if (sv.constellation > TP_GNSS_QZSS)
            continue;
        // Adds 174 to the power, the thermal noise floor being about -174 dBm per hertz: -130
        // gives 44. Entries that come out at zero or below are left out.
        const int cn0 = sv.power + 174;
        if (cn0 <= 0)
            continue;
        uint32_t flags = 0;
        // The masks have one bit for each number from 1 to 32. A shift by any other amount would
        // be undefined, so such satellites keep these four flags clear.
        if (sv.number >= 1 && sv.number <= 32) {
            const uint32_t bit = 1u << (sv.number - 1);
            const int k = sv.constellation;
            if (fix.trackedMask[k] & bit)
                flags |= 1;
            if (fix.fineMask[k] & bit)
                flags |= 2;
            if (fix.filterMask1[k] & bit)
                flags |= 4;
            if (fix.filterMask2[k] & bit)
                flags |= 8;
        }
        if (sv.svId >= 1 && sv.svId <= TP_PE_MAX_SV_ID) {
            // The two status bits sit above the four mask flags. A tracked satellite that is also
            // in filterMask1, with status 2, gives 1 + 4 + 32, printed as 25 in hexadecimal.
            flags |= static_cast<uint32_t>(fix.svDataStatus[sv.svId - 1] & 3) << 4;
        }
        // A full list (28 entries of up to 11 characters) does not fit the burst's buffer: the
        // sentence ends with the last entry that fits whole. A cut there would be reported as a
        // broken rule, which stops the engine, on every fix of a sky with that many entries.
        char entry[24];
        const int n = TpUtlStrFormat(entry, sizeof entry - 1, ",%c%02d,%03d,%X",
            ConstellationLetter(sv.constellation), sv.number, cn0, flags);
        entry[n] = '\0';
        if (n <= 0 || size < 6 || s.Length() + static_cast<uint32_t>(n) > size - 6)
            break;
        s.Add("%s", entry);
    }
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildSio(const TpPeChipStatus& chip, char* buffer, uint32_t size)
{
    Sentence s;
    s.Add("$PTPOR,%d,SIO,TxERR,%d,RxERR,%d,TxCNT,%lu,RxCNT,%lu,DTMS,%lu,DTIN,%lu,%lu,DTOUT,%lu,"
          "%lu,HATMD,%ld",
        1, chip.txErrors, chip.rxErrors, static_cast<unsigned long>(chip.txCount),
        static_cast<unsigned long>(chip.rxCount), static_cast<unsigned long>(chip.dtms),
        static_cast<unsigned long>(chip.dtin[0]), static_cast<unsigned long>(chip.dtin[1]),
        static_cast<unsigned long>(chip.dtout[0]), static_cast<unsigned long>(chip.dtout[1]),
        static_cast<long>(chip.hatmd));
    s.Finish(buffer, size);
}

// Every label is written whether or not its value is present; a clear bit in presentMask leaves
// the value empty, so the fields keep their number and order.
void TpPeNmeaGen::BuildSvu(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    const TpPeAidSrcBlock& b = fix.aidSource;
    auto has = [&b](int bit) { return ((b.presentMask >> bit) & 1u) != 0; };
    // The null character means no known source. H, S and Sx then leave both value and letter
    // empty, even if their presence bit is set.
    auto source = [](int32_t k) { return (k >= 0 && k <= 2) ? "DIV"[k] : '\0'; };
    Sentence s;
    s.Add("$PTPOR,%d,SVU,%s,", 0, g_TpPeNmeaTimeText);
    if (has(2)) {
        if (b.alValid != 0) {
            s.Add("L,%1d,Al,%d,", b.l, b.al);
        } else {
            s.Add("L,%1d,Al,,", b.l);
        }
    } else {
        s.Add("L,,Al,,");
    }
    if (has(4))
        s.Add("A,%d,", b.a);
    else
        s.Add("A,,");
    if (has(5) && source(b.hSource) != '\0') {
        s.Add("H,%d,%c,", b.h, source(b.hSource));
    } else {
        s.Add("H,,,");
    }
    if (has(6))
        s.Add("M,%1d,", b.m);
    else
        s.Add("M,,");
    if (has(7))
        s.Add("Ac,%1d,", b.ac);
    else
        s.Add("Ac,,");
    if (has(8))
        s.Add("Gr,%1d,", b.gr);
    else
        s.Add("Gr,,");
    if (has(9) && source(b.sSource) != '\0') {
        s.Add("S,%.1f,%c,", static_cast<double>(b.s), source(b.sSource));
    } else {
        s.Add("S,,,");
    }
    if (has(10) && source(b.sxSource) != '\0') {
        s.Add("Sx,%.1f,%c,", static_cast<double>(b.sx), source(b.sxSource));
    } else {
        s.Add("Sx,,,");
    }
    if (has(12))
        s.Add("T,%1d,", b.t);
    else
        s.Add("T,,");
    if (has(13))
        s.Add("Tr,%d,", b.tr);
    else
        s.Add("Tr,,");
    // The last pair carries no trailing comma, because the checksum follows directly.
    if (has(14))
        s.Add("Mn,%1d", b.mn);
    else
        s.Add("Mn,");
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildLsq(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    const TpPeLsqBlock& l = fix.lsq;
    // A negative state means no sentence at all; RunBurst recognises the empty text and does not
    // hand it over.
    if (l.state < 0) {
        if (buffer != nullptr && size > 0)
            buffer[0] = '\0';
        return;
    }
    Sentence s;
    s.Add("$PTPOR,%d,LSQ,%s,", 0, g_TpPeNmeaTimeText);
    if (l.state == 0) {
        // Nine empty fields match the other branch: four for the coordinates and their letters,
        // two single values and three more.
        s.Add(",,,,,,,,,");
    } else {
        AddLatitude(s, l.latitude);
        AddLongitude(s, l.longitude);
        s.Add("%.1f,%.1f,", static_cast<double>(l.value1), static_cast<double>(l.value2));
        if (l.state2 >= 0) {
            s.Add("%.1f,%.1f,%.1f,", static_cast<double>(l.values[0]),
                static_cast<double>(l.values[1]), static_cast<double>(l.values[2]));
        } else {
            s.Add(",,,");
        }
    }
    // The pairs go out in the order 1, 2, 0, not as they are stored, so a change here moves fields
    // in the sentence.
    static constexpr int kPairOrder[3] = {1, 2, 0};
    for (int i : kPairOrder) {
        const TpPeLsqPair& p = l.pairs[i];
        if (p.flag != 0) {
            s.Add("%.1f,%.1f,", static_cast<double>(p.first), static_cast<double>(p.second));
        } else {
            s.Add(",,");
        }
    }
    s.Add("%02d", l.value16);
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildPfm(const TpPeChipStatus& chip, char* buffer, uint32_t size)
{
    Sentence s;
    s.Add("$PTPOR,%d,PFM,HAL,%c,%d,%d,%d,%d,RF,%c,%d,%.1f,%.0f,RTC,%.1f,%c,STO,%c,PQY,%c,SW,%c", 1,
        TestLetter(chip.halResult), chip.halValues[0], chip.halValues[1], chip.halValues[2],
        chip.halValues[3], TestLetter(chip.rfResult), chip.rfValue,
        static_cast<double>(chip.rfLevel1), static_cast<double>(chip.rfLevel2),
        chip.rtcValue * 1000000.0, TestLetter(chip.rtcResult), TestLetter(chip.stoResult),
        TestLetter(chip.pqyResult), TestLetter(chip.swResult));
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildSvd(const TpPeSvDetailTable& table, char* buffer, uint32_t size)
{
    int count = table.count;
    // A count outside the table asserts and is then clamped, which keeps the loop below within the
    // entries.
    if (count < 0 || count > TpPeSvDetailTable::kMaxEntries) {
        TP_ASSERT(false);
        count = count < 0 ? 0 : TpPeSvDetailTable::kMaxEntries;
    }
    Sentence s;
    s.Add("$PTPOR,%d,SVD,%d", 0, count);
    for (int i = 0; i < count; ++i) {
        const uint16_t id = table.entries[i].svId;
        // Engine ids are turned into satellite PRNs: 33 to 51 become 120 to 138, and 66 to 70
        // become 193 to 197. Ids outside the three ranges, such as 52 to 65, are sent as 255.
        int prn = 255;
        if (id >= 1 && id <= 32)
            prn = id;
        else if (id >= 33 && id <= 51)
            prn = id + 87;
        else if (id >= 66 && id <= 70)
            prn = id + 127;
        s.Add(",%02d,%d", prn, table.entries[i].value);
    }
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildPps(const TpPe_FixStatus& fix, char* buffer, uint32_t size)
{
    const TpPeUtcTime& u = fix.utc;
    Sentence s;
    s.Add("$PTPOR,%d,PPS,%02d%02d%02d,%02d%02d%02d.%03d,", 0, u.day, u.month, u.year % 100, u.hour,
        u.minute, u.second, u.millisecond);
    const TpPeDateTime& d = fix.secondDateTime;
    // A year of zero marks the second date as absent, and its two fields are then left out.
    if (d.year != 0) {
        s.Add("%02d%02d%02d,%02d%02d%02d.%03d,", d.day, d.month, d.year % 100, d.hour, d.minute,
            d.second, d.millisecond);
    }
    s.Add(",,,,");
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildRid(char* buffer, uint32_t size)
{
    Sentence s;
    s.Add("$PTPOR,%d,RID,KVQ,%d,%d,%d,%d", 0, 2, 18, 9, 109034);
    s.Finish(buffer, size);
}

// Describes a request as name and value pairs, the first one naming the kind and carrying the
// request id. scan matters for factory tests alone; other kinds ignore it.
void TpPeNmeaGen::BuildNew(const TpRequest& request, uint16_t requestId, const TpPeFreqScan* scan,
    char* buffer, uint32_t size)
{
    Sentence s;
    s.Add("$PTPOR,%d,NEW", 0);
    // Values are widened to long so that one format fits every pair.
    auto pair = [&s](const char* name, long value) { s.Add(",%s,%ld", name, value); };
    const long id = requestId;
    switch (request.GetType()) {
    case TP_REQ_PERIODIC:
        pair("PERFIX", id);
        pair("PER", static_cast<long>(request.GetPeriod()));
        pair("QOP", request.GetAccuracy());
        break;
    case TP_REQ_SINGLE_SHOT:
        pair("SSFIX", id);
        pair("TO", request.GetTimeout());
        pair("QOP", request.GetAccuracy());
        break;
    case TP_REQ_MEAS_SINGLE_SHOT:
        pair("SSMEAS", id);
        pair("TO", request.GetTimeout());
        break;
    case TP_REQ_MEAS_PERIODIC:
        pair("PERMEAS", id);
        pair("PER", static_cast<long>(request.GetPeriod()));
        break;
    case TP_REQ_COLLECT_EPH:
        pair("CEPH", id);
        break;
    case TP_REQ_QUERY_CNTIN:
        pair("QCNTIN", id);
        break;
    case TP_REQ_QUERY_SYNCIN:
        pair("QSYNC", id);
        pair("TO", request.GetTimeout());
        break;
    case TP_REQ_TIMER:
        pair("TIMER", id);
        // For a timer, the TO field carries the period; the other kinds that send TO take it from
        // the timeout.
        pair("TO", static_cast<long>(request.GetPeriod()));
        pair("NUM", static_cast<long>(request.GetTimerCount()));
        break;
    case TP_REQ_FACTORY_TEST:
        // The same request type covers two jobs, and the presence of a scan decides which one is
        // reported.
        if (scan == nullptr) {
            pair("FACTORY", id);
            pair("PER", request.GetAveragingInterval());
            pair("FTS", request.GetTestItems());
            pair("MODE", request.GetTestMode());
        } else {
            pair("FRQSCAN", id);
            pair("FI", scan->first);
            pair("FE", scan->last);
            pair("STEP", scan->step);
            pair("US", scan->dwellUs);
            pair("BAND", scan->band);
            pair("MODE", request.GetTestMode());
        }
        break;
    case TP_REQ_QUERY_RQD_ASST_DATA:
        pair("QRQASST", id);
        break;
    case TP_REQ_QUERY_GPS_DATA:
        pair("QGPS", id);
        pair("MASK", static_cast<long>(request.GetDataMask()));
        break;
    // An unknown type is still reported, with its id and raw number, so no request goes without a
    // sentence.
    default:
        pair("UNKNOWN", id);
        pair("TYPE", request.GetType());
        break;
    }
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildFin(int32_t completion, uint16_t requestId, uint32_t attempts,
    uint32_t successes, char* buffer, uint32_t size)
{
    Sentence s;
    // Without attempts there is no ratio to form, so both fields stay empty and the division by
    // zero is avoided.
    if (attempts == 0) {
        s.Add("$PTPOR,%d,FIN,%d,%hu,,", 2, completion, requestId);
    } else {
        const float ratio = 100.0f * static_cast<float>(successes) / static_cast<float>(attempts);
        // Adding 0.5 before the cut rounds to the nearest percent: 2 of 3 gives 66.67 and is sent
        // as 67.
        const uint16_t percent = static_cast<uint16_t>(static_cast<int32_t>(ratio + 0.5f));
        s.Add("$PTPOR,%d,FIN,%d,%hu,%lu,%hu", 2, completion, requestId,
            static_cast<unsigned long>(attempts), percent);
    }
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildFix(uint32_t timeMs, char* buffer, uint32_t size)
{
    Sentence s;
    // Whole seconds and one truncated decimal, in integer arithmetic: 12345 ms is sent as 12.3.
    s.Add("$PTPOR,%d,FIX,%ld.%ld", 0, static_cast<long>(timeMs / 1000),
        static_cast<long>((timeMs % 1000) / 100));
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildSpa(const TpPeSpaReport& report, char* buffer, uint32_t size)
{
    const bool glonass = report.svId >= 52 && report.svId <= 65;
    // GLONASS satellites send on separate channels 562.5 kHz apart, numbered here as svId - 59: id
    // 52 is channel -7 at 1598.0625 MHz, id 59 is channel 0 at 1602 MHz. Every other id uses the
    // 1575.42 MHz carrier.
    const double carrier = glonass ? 1602000000.0 + (report.svId - 59) * 562500.0 : 1575420000.0;
    Sentence s;
    s.Add("$PTPOR,%d,SPA,", 0);
    s.Add("%c,", glonass ? 'R' : 'G');
    s.Add("%.3f,dBm,", report.powerDbm);
    // freqOffset is a fraction of the carrier: one millionth at 1575.42 MHz prints as 1575 Hz.
    s.Add("%.0f,Hz", report.freqOffset * carrier);
    s.Finish(buffer, size);
}

void TpPeNmeaGen::BuildFts(const TpPeFtsReport& r, char* buffer, uint32_t size)
{
    // G is also the letter for any id outside the three ranges below.
    char letter = 'G';
    if (r.svId >= 33 && r.svId <= 51)
        letter = 'S';
    else if (r.svId >= 52 && r.svId <= 65)
        letter = 'R';
    else if (r.svId >= 66 && r.svId <= 70)
        letter = 'Q';
    Sentence s;
    s.Add("$PTPOR,%d,FTS,", 2);
    // A continuous-wave test has its own short form and ends here; the satellite fields below are
    // not written for it.
    if (r.kind == TpPeFtsReport::kContinuousWave) {
        if (r.validCount != 0) {
            s.Add("CW,%.1lf,dBm,%.0lf,%.1lf,ppb,%c", r.power + 0.05,
                r.freqOffset * 1000000000.0 + 0.5, r.freqOffsetRate * 1000000000.0 + 0.05, letter);
        } else {
            s.Add("CW,,dBm,,,ppb,%c", letter);
        }
        s.Finish(buffer, size);
        return;
    }
    // GLONASS is reported by its channel, so ids 52 to 65 appear as -7 to 6.
    const int number = (r.svId >= 52 && r.svId <= 65) ? r.svId - 59 : r.svId;
    s.Add("%d,", number);
    const bool usable = (r.selector1 == 0 && r.selector2 == 1) || r.usableCount != 0;
    if (r.hasSignal && usable) {
        // All three forms of this part have eight fields, empty where a value is missing, so the
        // Doppler fields start at the same place. Each signal-to-noise value appears twice, first
        // raised by level and then as it is.
        if (r.twoValues) {
            s.Add("%.1lf,%.1lf,dBm,%.1lf,%.1lf,%.1lf,%.1lf,dBHz,", r.level + r.power1,
                r.level + r.power2, r.cn0First + r.level, r.cn0Second + r.level, r.cn0First,
                r.cn0Second);
        } else {
            s.Add("%.1lf,,dBm,%.1lf,,%.1lf,,dBHz,", r.level + r.power1, r.cn0First + r.level,
                r.cn0First);
        }
    } else {
        s.Add(",,dBm,,,,,dBHz,");
    }
    if (r.hasDoppler) {
        s.Add("%.1lf,%.1lf,", r.doppler1 * 1000000000.0, r.doppler2 * 1000000000.0);
    } else {
        s.Add(",,");
    }
    if (r.hasOffset)
        s.Add("%.1lf,", r.offset * 1000000.0);
    else
        s.Add(",");
    static const char* const kStatus[5] = {"NU", "OK", "NI", "UD", "UC"};
    // The range test guards the table; a code outside it leaves the field empty.
    if (r.statusCode >= 0 && r.statusCode <= 4)
        s.Add("%s,", kStatus[r.statusCode]);
    else
        s.Add(",");
    if (r.hasDrift)
        s.Add("%.1lf,", r.drift * 1000000000.0);
    else
        s.Add(",");
    // Nonzero bitCount also protects the division. The last value is the share of correct bits: 5
    // errors in 200 bits give 97.50.
    if (r.bitCount != 0 && r.hasSignal) {
        s.Add("%ld,%ld,%.2lf,", static_cast<long>(r.errorCount), static_cast<long>(r.bitCount),
            100.0 - 100.0 * r.errorCount / r.bitCount);
    } else {
        s.Add(",,,");
    }
    // The whole and fractional parts are added and a negative sum is sent as 0.0; value8 is also
    // sent on its own further on.
    double level = r.value8 + static_cast<double>(r.valueF);
    if (level < 0.0)
        level = 0.0;
    s.Add("%.1f,%lu,%u,%c", level, static_cast<unsigned long>(r.count32), r.value8, letter);
    s.Finish(buffer, size);
}

// ---- the burst ----

int TpPeNmeaGen::RunBurst(const TpPe_FixStatus& fix, const TpPeBurstInput& input, int requestId,
    TpPeNmeaOutput output, void* context)
{
    // Every sentence overwrites this one buffer, so output has to use or copy the text before it
    // returns.
    char buffer[kBurstBufferSize];
    int handed = 0;
    // Counts each sentence offered, even when there is no output or it declines. Only sentences
    // that were taken and are not empty are logged.
    auto hand = [&](uint32_t type) {
        const uint16_t length = static_cast<uint16_t>(strlen(buffer));
        ++handed;
        const bool taken = output != nullptr && output(context, type, buffer, length);
        if (taken && length > 0)
            TP_LOG(kLogNmea, "TP_NMEA[%d][%s", requestId, buffer);
    };

    // Both steps come before any sentence: Reset starts a new pass and clears passFinished_, and
    // FormatUtcTime fills the time text the builders share.
    Reset();
    FormatUtcTime(fix);
    // The first standard sentence, GGA after the reset, leads the burst; the remaining ones follow
    // the proprietary sentences at the end.
    if (!passFinished_)
        hand(NextStandardSentence(fix, buffer, sizeof buffer));

    BuildSta(fix, buffer, sizeof buffer);
    hand(TP_NMEA_PROPRIETARY);
    BuildSat(fix, buffer, sizeof buffer);
    hand(TP_NMEA_PROPRIETARY);
    if (input.chipStatus != nullptr) {
        BuildSio(*input.chipStatus, buffer, sizeof buffer);
        hand(TP_NMEA_PROPRIETARY);
    }
    BuildSvu(fix, buffer, sizeof buffer);
    hand(TP_NMEA_PROPRIETARY);
    BuildLsq(fix, buffer, sizeof buffer);
    if (buffer[0] != '\0')
        hand(TP_NMEA_PROPRIETARY);
    // A software test result other than passed sends PFM even when it was not asked for.
    if (input.chipStatus != nullptr
        && (input.wantPfm || input.chipStatus->swResult != TP_TEST_PASSED)) {
        BuildPfm(*input.chipStatus, buffer, sizeof buffer);
        hand(TP_NMEA_PROPRIETARY);
    }
    if (input.svdEnabled && input.chipStatus != nullptr && input.chipStatus->svDetails != nullptr) {
        BuildSvd(*input.chipStatus->svDetails, buffer, sizeof buffer);
        hand(TP_NMEA_PROPRIETARY);
    }
    BuildPps(fix, buffer, sizeof buffer);
    hand(TP_NMEA_PROPRIETARY);

    // Every call either advances within GSA or GSV or moves the selector on, so the loop comes to
    // an end. An empty GSV pass is still handed over, with length 0, and counted.
    while (!passFinished_)
        hand(NextStandardSentence(fix, buffer, sizeof buffer));
    return handed;
}
