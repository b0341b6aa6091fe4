// The network-request status record (one per daemon, reactor thread only) and the NET
// sentence built from it. Times are milliseconds of the platform clock; 0 means "not yet".
#include "GpsHalNr.h"

#include <cstdio>
#include <cstring>

#include "GpsHalPlatform.h"
#include "zjx/base/hex.h"

namespace {

constexpr uint32_t kResultBits = GPSHAL_NR_SUCCESS | GPSHAL_NR_FAILURE;
constexpr uint32_t kAssistanceBits = 0x1f100;
constexpr uint32_t kFixEndBits = GPSHAL_NR_VALID_FIX | GPSHAL_NR_FIX_FAILED;
constexpr uint32_t kSessionBits = 0xC000076; // a protocol or a fix start
constexpr uint32_t kProtocolBits = 0xC000070;

struct NrStatus {
    uint32_t flags;
    uint32_t sessionStart;
    uint32_t resultTime;
    uint32_t asstTime;
    uint32_t suplEndTime;
    uint32_t firstFixTime;
    uint32_t fixStartTime;
    int32_t aidSource;
    uint32_t fixOrigin;
    bool failed;
    int32_t errorCode;
    GpsHalNrOutput output;
    GpsHalConfig* platform;
};

NrStatus g_nr = {GPSHAL_NR_RESET, 0, 0, 0, 0, 0, 0, 0, 0, false, 0, nullptr, nullptr};

void Stamp(uint32_t bits)
{
    const uint32_t now = GpsHalGetMs();
    if (g_nr.sessionStart == 0)
        g_nr.sessionStart = now;
    if ((bits | g_nr.flags) & kResultBits)
        g_nr.resultTime = now;
    if (bits & kAssistanceBits)
        g_nr.asstTime = now;
    if (bits & GPSHAL_NR_SUPL_END_POSITION)
        g_nr.suplEndTime = now;
}

// ",s.t" of (later - earlier + 50 ms), or "," when either time is missing.
int AppendSpan(char* out, size_t room, uint32_t later, uint32_t earlier)
{
    if (later == 0 || earlier == 0)
        return snprintf(out, room, ",");
    const uint32_t span = later - earlier + 50;
    return snprintf(out, room, ",%lu.%1lu", static_cast<unsigned long>(span / 1000),
        static_cast<unsigned long>((span % 1000) / 100));
}

int BuildSentence(char* buffer, int size)
{
    const uint32_t f = g_nr.flags;
    int n = snprintf(buffer, size, "$PTPOR,NET");
    auto room = [&]() { return static_cast<size_t>(n < size ? size - n : 0); };
    auto add = [&](int written) {
        if (written > 0)
            n = n + written < size ? n + written : size - 1;
    };
    add(AppendSpan(
        buffer + n, room(), (f & GPSHAL_NR_FIX_FAILED) ? 0 : g_nr.firstFixTime, g_nr.fixStartTime));
    add(AppendSpan(buffer + n, room(), g_nr.firstFixTime, g_nr.asstTime));
    add(AppendSpan(buffer + n, room(), g_nr.firstFixTime, g_nr.sessionStart));
    add(AppendSpan(buffer + n, room(), g_nr.suplEndTime, g_nr.fixStartTime));
    add(AppendSpan(buffer + n, room(), g_nr.resultTime, g_nr.sessionStart));

    const char* protocol = ",U";
    if (f & GPSHAL_NR_SUPL)
        protocol = ",S";
    if (f & GPSHAL_NR_CP_PROTOCOL1)
        protocol = ",2";
    if (f & GPSHAL_NR_CP_PROTOCOL2)
        protocol = ",3";
    if (f & GPSHAL_NR_CP_PROTOCOL3)
        protocol = ",4";
    if ((f & GPSHAL_NR_CP_PROTOCOL1) && (f & GPSHAL_NR_CP_PROTOCOL2))
        protocol = ",C";
    if (f & GPSHAL_NR_LOCATION_SERVER)
        protocol = ",L";
    add(snprintf(buffer + n, room(), "%s", protocol));

    static const char kOrigin[] = "USNWA";
    add(snprintf(buffer + n, room(), "%c", g_nr.fixOrigin <= 4 ? kOrigin[g_nr.fixOrigin] : 'U'));

    char outcome = 'C';
    int32_t code = g_nr.errorCode;
    if (g_nr.failed) {
        outcome = 'F';
    } else if ((f & (GPSHAL_NR_SINGLE_FIX | GPSHAL_NR_PERIODIC_FIX)) == 0) {
        outcome = 'F';
        code = 4;
    } else if ((f & kProtocolBits) == 0) {
        outcome = 'A';
    } else if ((f & GPSHAL_NR_SUCCESS) == 0) {
        outcome = 'U';
    } else if ((f & kAssistanceBits) == 0) {
        outcome = 'D';
    }
    add(snprintf(buffer + n, room(), "%c,", outcome));

    static const struct {
        uint32_t bit;
        char letter;
    } kLetters[] = {{GPSHAL_NR_REF_LOCATION, 'L'}, {GPSHAL_NR_REF_TIME, 'T'},
        {GPSHAL_NR_NAV_MODEL, 'E'}, {GPSHAL_NR_ACQ_ASST, 'A'}, {GPSHAL_NR_ASST_OTHER1, 'F'},
        {GPSHAL_NR_ALM_IONO_UTC, 'O'}, {GPSHAL_NR_ASST_OTHER2, 'C'}};
    for (const auto& l : kLetters) {
        if (f & l.bit)
            add(snprintf(buffer + n, room(), "%c", l.letter));
    }
    static const char kSource[] = "USBACLE";
    const char source
        = (g_nr.aidSource >= 1 && g_nr.aidSource <= 6) ? kSource[g_nr.aidSource] : 'U';
    add(snprintf(
        buffer + n, room(), ",%c,%d", source, outcome == 'F' ? static_cast<int>(code) : 0));
    if (n > size - 6) { // keep room for the checksum and line end
        n = size - 6;
        buffer[n] = '\0';
    }
    GpsHalNrChecksum(buffer, size);
    return static_cast<int>(strlen(buffer));
}

} // namespace

void GpsHalNrInit(GpsHalConfig* platform, GpsHalNrOutput output, int clear)
{
    g_nr.platform = platform;
    g_nr.output = output;
    if (clear != 0) {
        g_nr.aidSource = 0;
        g_nr.fixOrigin = 0;
    }
    GpsHalNrReset();
}

void GpsHalNrReset()
{
    g_nr.flags = GPSHAL_NR_RESET;
    g_nr.sessionStart = 0;
    g_nr.resultTime = 0;
    g_nr.asstTime = 0;
    g_nr.suplEndTime = 0;
    g_nr.firstFixTime = 0;
    g_nr.fixStartTime = 0;
    g_nr.aidSource = 0;
    g_nr.fixOrigin = 0;
    g_nr.failed = false;
    g_nr.errorCode = 0;
}

void GpsHalNrStart(int clear)
{
    if (g_nr.sessionStart != 0)
        return;
    if (clear != 0)
        GpsHalNrReset();
    g_nr.sessionStart = GpsHalGetMs();
}

void GpsHalNrProtocol(uint32_t bits, int32_t code)
{
    if ((bits & GPSHAL_NR_SUCCESS) && (bits & GPSHAL_NR_FAILURE))
        fflush(nullptr);
    if (bits & kResultBits) {
        g_nr.failed = (bits & GPSHAL_NR_FAILURE) != 0;
        if (g_nr.failed)
            g_nr.errorCode = code;
    }
    Stamp(bits);
    g_nr.flags |= bits;
    bool due = (bits & GPSHAL_NR_SESSION_END) != 0
        || ((bits & kResultBits) != 0 && (g_nr.flags & kFixEndBits) != 0);
    due = due && (g_nr.flags & kSessionBits) != 0;
    if (!due)
        return;
    char sentence[GPSHAL_NR_SENTENCE_SIZE];
    const int length = BuildSentence(sentence, sizeof sentence);
    if (g_nr.output != nullptr)
        g_nr.output(g_nr.platform, sentence, length);
    GpsHalNrReset();
}

void GpsHalNrEndSession(uint32_t bitsToClear, int32_t code)
{
    if (g_nr.sessionStart == 0)
        return;
    Stamp(bitsToClear);
    GpsHalNrProtocol(GPSHAL_NR_SESSION_END, code);
    g_nr.flags &= ~bitsToClear;
}

void GpsHalNrFixStart(uint32_t bits)
{
    if (g_nr.firstFixTime != 0)
        GpsHalNrProtocol(GPSHAL_NR_SESSION_END, 0);
    if (g_nr.fixStartTime == 0)
        g_nr.fixStartTime = GpsHalGetMs();
    GpsHalNrProtocol(bits, 0);
}

void GpsHalNrFixEnd(uint32_t bits)
{
    if (g_nr.fixStartTime == 0)
        return;
    if (bits & GPSHAL_NR_VALID_FIX) {
        if (g_nr.firstFixTime == 0)
            g_nr.firstFixTime = GpsHalGetMs();
    } else {
        bits |= GPSHAL_NR_FIX_FAILED;
    }
    if (g_nr.flags & GPSHAL_NR_PERIODIC_FIX)
        bits &= ~GPSHAL_NR_FIX_FAILED;
    g_nr.flags |= bits;
    if ((g_nr.flags & kFixEndBits) != 0 && (g_nr.flags & kResultBits) == 0) {
        GpsHalNrProtocol(GPSHAL_NR_SESSION_END, 0);
    }
}

void GpsHalNrSetAidSource(int32_t kind)
{
    if ((kind == 2 && g_nr.aidSource == 1) || (kind == 1 && g_nr.aidSource == 2)) {
        g_nr.aidSource = 6;
    } else {
        g_nr.aidSource = kind;
    }
}

int32_t GpsHalNrGetAidSource() { return g_nr.aidSource; }

void GpsHalNrSetFixOrigin(uint32_t origin) { g_nr.fixOrigin = origin; }

uint32_t GpsHalNrGetFixOrigin() { return g_nr.fixOrigin; }

// reach-kept: test hook: the tests read the network-request event bits
uint32_t GpsHalNrGetFlags() { return g_nr.flags; }

int GpsHalNrChecksum(char* buffer, int length)
{
    if (buffer == nullptr || length <= 4)
        return 0;
    uint8_t sum = 0;
    int i = 1;
    for (; i < length && buffer[i] != '\0'; ++i)
        sum ^= static_cast<uint8_t>(buffer[i]);
    if (length - i <= 5)
        return 0;
    buffer[i++] = '*';
    buffer[i++] = zjx::hex_digit(sum >> 4);
    buffer[i++] = zjx::hex_digit(sum);
    buffer[i++] = '\r';
    buffer[i++] = '\n';
    buffer[i] = '\0';
    return 5;
}
