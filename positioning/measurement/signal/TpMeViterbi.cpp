// The SBAS Viterbi decoder: add-compare-select over 64 states with 8-bit metrics and
// subtractive renormalisation, traceback over the 35-step window, and the symbol error count
// from re-encoding the decoded bits.
#include "TpMeViterbi.h"

#include <cstring>

#include "TpLog.h"

namespace {

// Decodes a rate 1/2 convolutional code and counts how many received symbols disagree with the
// result. DecodeBits unpacks the hard bits to +1 and -1, Decode finds the best path, and the
// decoded bits are encoded again for comparison. Because bits come out one traceback window late,
// TpMeViterbiMem carries the metrics, decisions, recent symbols and encoder register between
// calls. The calls must therefore follow the symbol stream in order, with reset set when a new
// stream starts.
const char kModule[] = "tpmarloctrl/dsp/DSPTrack/tpme_viterbi";

// Reduces modulo 256 into the signed 8-bit range: 130 becomes -126.
int8_t Wrap(int v) { return static_cast<int8_t>(static_cast<uint8_t>(v & 0xFF)); }

} // namespace

uint32_t Parity32(uint32_t x)
{
    x ^= x >> 16;
    x ^= x >> 8;
    x ^= x >> 4;
    x ^= x >> 2;
    x ^= x >> 1;
    return x & 1;
}

// reach-kept: its Part lists it among the object's operations; no part of this system calls it
void TpMeViterbi::Reset(TpMeViterbiMem* mem) { std::memset(mem, 0, sizeof *mem); }

// metrics holds 64 entries and window kWindow rows; both are read and then updated for the next
// call. bits[k] belongs to the step kWindow before the k-th one passed in.
void TpMeViterbi::Decode(
    int n, const int8_t* symbols, uint8_t* bits, int8_t* metrics, uint8_t (*window)[8])
{
    if (n > kMaxSteps) {
        TpLog::AssertFailed(kModule, 78);
        n = kMaxSteps;
    }
    if (n <= 0)
        return;
    uint8_t code[32];
    for (uint32_t r = 0; r < 32; ++r)
        code[r] = static_cast<uint8_t>(Parity32(r & 0x27) | (Parity32(r & 0x36) << 1));
    uint8_t decisions[kWindow + kMaxSteps][8];
    std::memcpy(decisions, window, sizeof(uint8_t) * kWindow * 8);
    int8_t local[64];
    int8_t* oldM = metrics;
    int8_t* newM = local;
    int t = 0;
    for (int i = 0; i < n; ++i) {
        const int c0 = symbols[2 * i];
        const int c1 = symbols[2 * i + 1];
        // Correlation of the received pair with each expected pair: symbols 1 and 1 score 2 for
        // code 0 and -2 for code 3.
        const int8_t m[4] = {Wrap(c0 + c1), Wrap(c1 - c0), Wrap(c0 - c1), Wrap(-c0 - c1)};
        uint8_t* d = decisions[kWindow + i];
        std::memset(d, 0, 8);
        int8_t best = -128;
        for (int r = 0; r < 32; ++r) {
            // States r and r + 32 both lead to 2r and 2r + 1. Both generators tap the newest and
            // the oldest bit, so changing either one flips both symbols and negates the metric;
            // one table entry thus serves four branches. A tie keeps the path from r.
            const int8_t a = oldM[r];
            const int8_t b = oldM[r + 32];
            const int8_t v = m[code[r]];
            int8_t x = Wrap(b - v), y = Wrap(a + v);
            uint8_t dec0 = 0;
            int8_t n0 = y;
            if (x > y)
                n0 = x, dec0 = 1;
            x = Wrap(b + v);
            y = Wrap(a - v);
            uint8_t dec1 = 0;
            int8_t n1 = y;
            if (x > y)
                n1 = x, dec1 = 1;
            newM[2 * r] = Wrap(n0 - t);
            newM[2 * r + 1] = Wrap(n1 - t);
            // Two decisions per r: r = 5 fills bits 2 and 3 of byte 1, which are states 10 and 11.
            d[r / 4] = static_cast<uint8_t>(d[r / 4] | ((dec0 | (dec1 << 1)) << (2 * (r % 4))));
            if (newM[2 * r] > best)
                best = newM[2 * r];
            if (newM[2 * r + 1] > best)
                best = newM[2 * r + 1];
        }
        // Subtracted from all the states in the next step, so their differences are kept: a best
        // of 110 gives 3.
        t = best >= 108 ? best - 107 : 0;
        int8_t* swap = oldM;
        oldM = newM;
        newM = swap;
    }
    // After an odd number of steps the newest metrics are in the local buffer.
    if (oldM != metrics)
        std::memcpy(metrics, oldM, 64);
    // Best end state; ties keep the higher state.
    int state = 0;
    int8_t best = -128;
    for (int s = 63; s >= 0; --s)
        if (metrics[s] > best) {
            best = metrics[s];
            state = s;
        }
    auto decision = [&](int step, int s) { return (decisions[step][s / 8] >> (s % 8)) & 1; };
    int step = kWindow + n - 1;
    // Walks back through the newest kWindow steps without output, giving the paths time to merge.
    // State 10 with decision 1 came from 5 + 32 = 37.
    for (int k = 0; k < kWindow; ++k, --step)
        state = (state >> 1) | (decision(step, state) << 5);
    for (int k = n - 1; k >= 0; --k, --step) {
        bits[k] = static_cast<uint8_t>(state & 1);
        state = (state >> 1) | (decision(step, state) << 5);
    }
    std::memcpy(window, decisions[n], sizeof(uint8_t) * kWindow * 8);
}

// words is both input and output: it holds the packed symbols, first one in the top bit, and
// returns the decoded bits in the same order. It must have room for 8 words, since that many are
// cleared.
uint16_t TpMeViterbi::DecodeBits(uint16_t a, uint32_t* words, bool reset, TpMeViterbiMem* mem)
{
    const int n = a / 2;
    if (n > kMaxSteps)
        TpLog::AssertFailed(kModule, 78);
    const int steps = n > kMaxSteps ? kMaxSteps : n;
    int skip = 0;
    if (reset) {
        std::memset(mem->metrics, 0, sizeof mem->metrics);
        std::memset(mem->window, 0, sizeof mem->window);
        std::memset(mem->history, 0, sizeof mem->history);
        mem->encoder = 0;
        // The first 70 symbols would be compared with the cleared history, so the first 84, or 42
        // bits, are left out of the count.
        skip = 84;
    }
    int8_t symbols[2 * kMaxSteps + 1];
    const int count = a < 2 * kMaxSteps ? a : 2 * kMaxSteps;
    for (int j = 0; j < count; ++j)
        symbols[j] = ((words[j / 32] >> (31 - j % 32)) & 1) != 0 ? -1 : 1;
    uint8_t bits[kMaxSteps] = {};
    Decode(steps, symbols, bits, mem->metrics, mem->window);
    uint16_t errors = 0;
    uint8_t state = mem->encoder;
    for (int k = 0; k < steps; ++k) {
        state = static_cast<uint8_t>((state << 1) | bits[k]);
        const int8_t g[2] = {static_cast<int8_t>(Parity32(state & 0x4F) != 0 ? -1 : 1),
            static_cast<int8_t>(Parity32(state & 0x6D) != 0 ? -1 : 1)};
        for (int h = 0; h < 2; ++h) {
            const int j = 2 * k + h;
            if (j < skip)
                continue;
            // Decoded bits lag by 35 steps, so they are checked against symbols 70 places earlier:
            // j = 70 uses symbols[0], and smaller j use the history.
            const int8_t received = j >= kHistory ? symbols[j - kHistory] : mem->history[j];
            if ((received < 0) != (g[h] < 0))
                ++errors;
        }
    }
    mem->encoder = state;
    // The last 70 received symbols (of this call, the older ones from the history).
    const int used = 2 * steps;
    int8_t last[kHistory];
    for (int i = 0; i < kHistory; ++i) {
        const int j = used - kHistory + i;
        // With 20 steps, entries 40 to 69 of the old history move to the front and the 40 new
        // symbols follow. The separate buffer keeps old entries from being overwritten before they
        // are read.
        last[i] = j >= 0 ? symbols[j] : mem->history[kHistory + j];
    }
    std::memcpy(mem->history, last, kHistory);
    for (int w = 0; w < 8; ++w)
        words[w] = 0;
    for (int k = 0; k < steps; ++k)
        if (bits[k] != 0)
            words[k / 32] |= 1u << (31 - k % 32);
    return errors;
}
