// Spatial modules of the surround and equaliser engine. They work on the Q27 mid/side
// planes; the creator and the three surround-slot modules keep their dry path in the shared
// ring so that each one's latency is the same whether it is on or off.
#include "gruv_spatial.h"

#include "gruv_coeffs.h"

using namespace gruv;

namespace {

template <typename T> T* as(void* p) { return static_cast<T*>(p); }

// Q27 audio fills 28 signed bits, so full scale is -2^27 to 2^27 - 1 and the top four bits of a
// word stay free for sums.
int32_t sat28(int64_t v) { return satbits(v, 28); }

// Samples per internal rate index, about 55 to 58 ms. The mobile surround, the expander and the
// headphone module all delay by this table, so changing an entry moves all three together.
constexpr int32_t kSurroundDelay[4] = {2648, 2445, 1817, 1402};

// ---------------------------------------------------------------- mono to stereo creator
constexpr int16_t kTwoupTaps[4][3] = {{384, 115, 38}, {353, 106, 35}, {256, 77, 26}, {192, 58, 19}};
// The same count at each rate, so 8 ms at 48 kHz and 16 ms at 24 kHz. No tap in the table is
// longer than this, so the synthetic side does not lag behind the dry signal.
constexpr int32_t kTwoupDelay = 384;
constexpr GruvParamSpec kTwoupSpecs[2] = {{0, 1, 0}, {0, 1, 1}};
// Tap weights into the synthetic side (Q15): alternating signs keep it decorrelated from mid.
constexpr int32_t kTwoupTapWeight[3] = {9000, -8000, 7000};
// Envelope smoothing (Q15) of mid and side magnitudes.
constexpr int32_t kTwoupEnvelope = 328;
// Added or taken once per sample: going from the starting gain of 16384 to 32767 takes 2048
// samples, about 43 ms at 48 kHz.
constexpr int32_t kTwoupGainStep = 8;

struct TwoupState {
    int16_t params[2];
    int16_t applied_enable;
    int32_t rate;
    // Five Q26 coefficients for each of the three tap filters, then three Q15 ones for the mid
    // filter.
    const int32_t* coeffs;
    Biquad taps[3];
    int32_t env_mid, env_side;
    int32_t side_gain;
    int32_t mid_x1, mid_y1;
    int32_t onset;  // Q15 weight of the synthetic side, rising from 0 after switching on
    int32_t primed; // the mid filter's history has been set from the first sample
};

void twoup_open(void* s)
{
    auto* st = as<TwoupState>(s);
    *st = TwoupState{};
    st->params[1] = 1;
    // -1 is no valid table index, so handle_changes has to run before the first process call.
    st->rate = -1;
    st->side_gain = 16384;
}
void twoup_close(void*) { }
void twoup_handle_changes(int32_t rate, void* s)
{
    auto* st = as<TwoupState>(s);
    // Only a change from off to on clears the histories and restarts the fade-in. A new rate or
    // mode while running keeps them, and applied_enable must be updated after this test or the
    // change would go unseen.
    if (st->params[0] == 1 && st->applied_enable != 1) {
        for (auto& t : st->taps)
            t = Biquad{};
        st->env_mid = st->env_side = 0;
        st->mid_x1 = st->mid_y1 = 0;
        st->side_gain = 16384;
        st->onset = 0;
        st->primed = 0;
    }
    st->applied_enable = st->params[0];
    st->rate = rate;
    st->coeffs = gruv_twoup_coeffs[rate];
}
int32_t twoup_delay(int32_t) { return kTwoupDelay; }
int32_t twoup_size() { return sizeof(TwoupState); }
// In 1/1024 dB, so 3 dB; the value does not depend on the parameters.
int32_t twoup_headroom(void*) { return 3072; }
void twoup_process(void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    auto* st = as<TwoupState>(s);
    const int32_t c = *cursor;
    const int16_t* taps = kTwoupTaps[st->rate];
    // All four planes go through the ring (the rear pair just as a delay), in the same form
    // as the engine's own delay line.
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        // The write has to come before the tap reads: the shortest taps, 26 and 19 samples, are
        // shorter than a block, so the later samples of the loop read positions written in this
        // same call.
        int32_t* w = ring_slot(base, length, c + i);
        for (int p = 0; p < kGruvPlanes; ++p)
            w[p] = block[p][i];
    }
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        // Planes 2 and 3 come back 384 samples late, in step with the dry mid and side read in the
        // main loop.
        const int32_t* r = ring_slot(base, length, c - kTwoupDelay + i);
        block[2][i] = r[2];
        block[3][i] = r[3];
    }
    const int32_t* mf = st->coeffs + 15;
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        const int32_t* dry = ring_slot(base, length, c - kTwoupDelay + i);
        int64_t synthetic = 0;
        for (int k = 0; k < 3; ++k) {
            // Plane 0 of the ring, so the synthetic side is built from the mid alone.
            const int32_t x = ring_slot(base, length, c - taps[k] + i)[0];
            synthetic
                += int64_t{biquad_step(st->coeffs + 5 * k, st->taps[k], x)} * kTwoupTapWeight[k];
        }
        // The synthetic side fades in after switching on instead of appearing at once.
        if (st->onset < 32767)
            st->onset = st->onset + 8 > 32767 ? 32767 : st->onset + 8;
        // The onset gains 8 per sample and so needs 4096 samples to reach 32767, about 85 ms at 48
        // kHz.
        const int32_t syn = sat32(((synthetic >> 15) * st->onset) >> 15);
        if (!st->primed) {
            // Start the mid filter settled on the first sample, not from silence.
            st->mid_x1 = st->mid_y1 = dry[0];
            st->primed = 1;
        }
        int32_t side;
        if (st->params[1] == 1) {
            // Keep the synthetic part in proportion to the side the recording already has.
            const int32_t am = iabs(dry[0]), as_ = iabs(dry[1]);
            // 328 / 32768 is about 0.01, so both envelopes follow the magnitudes with a time
            // constant near 100 samples.
            st->env_mid += static_cast<int32_t>((int64_t{am} - st->env_mid) * kTwoupEnvelope >> 15);
            st->env_side
                += static_cast<int32_t>((int64_t{as_} - st->env_side) * kTwoupEnvelope >> 15);
            // While the recorded side is below half the mid, the synthetic share creeps up,
            // otherwise it creeps down. The small step keeps the gain from jumping when the
            // comparison flips between samples.
            if (st->env_side < st->env_mid / 2) {
                st->side_gain += kTwoupGainStep;
                if (st->side_gain > 32767)
                    st->side_gain = 32767;
            } else {
                st->side_gain -= kTwoupGainStep;
                if (st->side_gain < 0)
                    st->side_gain = 0;
            }
            side = sat28(int64_t{dry[1]} + ((int64_t{syn} * st->side_gain >> 15) * 4 >> 2));
        } else {
            // In this mode the recorded side is dropped and the synthetic part, at its full onset
            // weight, takes its place.
            side = sat28(syn);
        }
        // First-order filter in Q15: mf[0] weights the current sample, mf[1] the previous one and
        // mf[2] the previous output.
        const int32_t y = sat32(
            (int64_t{mf[1]} * st->mid_x1 + int64_t{mf[0]} * dry[0] - int64_t{mf[2]} * st->mid_y1)
            >> 15);
        st->mid_x1 = dry[0];
        // The history keeps the value before the 28-bit limit, so clipping at the output does not
        // feed back into the filter.
        st->mid_y1 = y;
        block[0][i] = sat28(y);
        block[1][i] = side;
    }
    *cursor = c - kTwoupDelay;
}
int16_t* twoup_params(void* s) { return as<TwoupState>(s)->params; }
int32_t twoup_params_len() { return 2; }
const GruvParamSpec* twoup_specs() { return kTwoupSpecs; }
// Tells what has been requested; what handle_changes last took over is in applied_enable.
int32_t twoup_enabled(void* s) { return as<TwoupState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- mobile surround upmixer
constexpr GruvParamSpec kOneEnableSpec[1] = {{0, 1, 0}};
constexpr int32_t kSteerFlipLevel = 6711296; // 0.05 in Q27
// Q15 share of the gap to full front weight that is recovered per sample. The values grow as the
// rate falls, which keeps the time constant near 17 ms: 32768 / 40 is 819 samples at 48 kHz, 32768
// / 80 is 410 at 24 kHz.
constexpr int32_t kUpmixDecay[4] = {40, 44, 60, 80};

struct UpmixerState {
    int16_t params[1];
    int16_t applied_enable;
    int32_t rate;
    // Either 0 or plus or minus 1036 * 8 = 8288, about a quarter in Q15. It stays 0 after a reset
    // until the side first changes sign.
    int32_t steering;  // Q15 steering gain applied to the side
    int32_t direction; // sign of the steering term
    int32_t envelope;  // balance envelope between t and r
    int32_t prev_side;
    int32_t front; // adaptive front weight, Q15
    int32_t k_front, k_rear, k_steer;
};

void mobileupmixer_open(void* s)
{
    auto* st = as<UpmixerState>(s);
    *st = UpmixerState{};
    st->rate = -1;
    st->k_front = 604;
    st->k_rear = 861;
    st->k_steer = 1036;
    st->direction = 1;
    st->front = 32767;
}
void mobileupmixer_handle_changes(int32_t rate, void* s)
{
    auto* st = as<UpmixerState>(s);
    // The steering starts again from zero when the module is switched on. The direction and the
    // three constants set at open carry over.
    if (st->params[0] == 1 && st->applied_enable != 1) {
        st->steering = 0;
        st->envelope = 0;
        st->prev_side = 0;
        st->front = 32767;
    }
    st->applied_enable = st->params[0];
    st->rate = rate;
}
int32_t zero_delay(int32_t) { return 0; }
int32_t mobileupmixer_size() { return sizeof(UpmixerState); }
int32_t mobileupmixer_headroom(void*) { return 1622; }
// The cursor and ring arguments are left unnamed because this module adds no delay, which is what
// zero_delay reports for it.
void mobileupmixer_process(void* s, GruvPlanes block, int32_t*, int32_t*, int32_t)
{
    auto* st = as<UpmixerState>(s);
    const int32_t decay = kUpmixDecay[st->rate];
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        const int32_t m = block[0][i], sd = block[1][i];
        // The steering gain only changes at zero crossings of the side, so it never steps.
        if ((sd ^ st->prev_side) < 0)
            st->steering = st->direction * st->k_steer * 8;
        // Must follow the sign test above, which compares this sample with the one before.
        st->prev_side = sd;
        // At most about a quarter of the side, with the sign chosen at the last zero crossing.
        const int32_t steered = sat28((int64_t{sd} * st->steering) >> 15);
        if (steered > kSteerFlipLevel || steered < -kSteerFlipLevel)
            st->direction = -st->direction;
        // Left and right with the steering term added to both, so it acts as extra mid. A flip of
        // direction just above does not touch this sample; it takes effect at the next zero
        // crossing.
        const int32_t t = sat28(int64_t{m} + sd + steered);
        const int32_t r = sat28(int64_t{m} - sd + steered);
        // Adaptive front weight: drifts back to full, pulled down while the side dominates.
        st->front += static_cast<int32_t>((int64_t{32767} - st->front) * decay >> 15);
        // The margin of 2^17 is 1/1024 of full scale and keeps near-silence from counting as
        // side-heavy. Each such sample takes off 861, so the weight falls from full to its floor
        // of 16384 in 20 samples, far faster than it recovers.
        if (iabs(sd) > iabs(m) + (1 << 17))
            st->front -= st->k_rear;
        if (st->front < 16384)
            st->front = 16384;
        // Whatever the front gives up goes to the rear, on top of a base of 604: the rear weight
        // runs from 604 (about 0.02) to 16987 (about 0.52).
        const int32_t rear = 32767 - st->front + st->k_front;
        st->envelope += (iabs(t) > iabs(r)) ? 8192 : -8192;
        if (st->envelope > (1 << 24))
            st->envelope = 1 << 24;
        if (st->envelope < -(1 << 24))
            st->envelope = -(1 << 24);
        // Half the sum of t and r is the mid plus the steering term, and half their difference is
        // the original side, as long as neither was clipped. Both are then scaled by the front
        // weight.
        block[0][i] = sat28((int64_t{(t >> 1) + (r >> 1)} * st->front) >> 15);
        block[1][i] = sat28((int64_t{(t >> 1) - (r >> 1)} * st->front) >> 15);
        // The rear pair is made from the side signal alone: its mid is the steered part and its
        // side the plain one, so a source with no side leaves the rear silent.
        block[2][i] = sat28((int64_t{steered} * rear) >> 15);
        block[3][i] = sat28((int64_t{sd} * rear) >> 15);
    }
}
int16_t* mobileupmixer_params(void* s) { return as<UpmixerState>(s)->params; }
int32_t one_param_len() { return 1; }
const GruvParamSpec* one_enable_specs() { return kOneEnableSpec; }
int32_t mobileupmixer_enabled(void* s) { return as<UpmixerState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- mobile surround
struct SurroundState {
    int16_t params[1];
    int16_t applied_enable;
    int32_t rate;
    const int32_t* coeffs;
    Biquad front_hist[2];
    // Indexed by plane (rear mid, rear side), then by stage, so that the two signals do not share
    // a history.
    Biquad rear_hist[2][2];
    Biquad extra[2];
};

void mobilesurround_open(void* s)
{
    auto* st = as<SurroundState>(s);
    *st = SurroundState{};
    st->rate = -1;
}
void mobilesurround_handle_changes(int32_t rate, void* s)
{
    auto* st = as<SurroundState>(s);
    // Stale history would be heard as a burst of old sound when the module comes back on, so it is
    // cleared here.
    if (st->params[0] == 1 && st->applied_enable != 1) {
        for (auto& h : st->front_hist)
            h = Biquad{};
        for (auto& p : st->rear_hist)
            p[0] = p[1] = Biquad{};
    }
    st->applied_enable = st->params[0];
    st->rate = rate;
    st->coeffs = gruv_mobilesurround_coeffs[rate];
}
// The only one of the three modules sharing this slot that reports its length; the expander and
// the headphone module use zero_delay.
int32_t mobilesurround_delay_fn(int32_t rate) { return kSurroundDelay[rate]; }
int32_t mobilesurround_size() { return sizeof(SurroundState); }
int32_t mobilesurround_headroom(void*) { return 4096; }
void mobilesurround_process(
    void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    auto* st = as<SurroundState>(s);
    const int32_t d = kSurroundDelay[st->rate];
    // The block is delayed first and filtered afterwards, so the ring holds unprocessed samples
    // and the filters run on the delayed ones.
    ring_delay_block(block, 4, base, length, *cursor, d);
    *cursor -= d;
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        // Front pair: presence lift on the side; surround pair: shelved and low-passed, then
        // folded into the front mid/side so it is heard from behind and beside.
        const int32_t fs = biquad_step(st->coeffs, st->front_hist[1], block[1][i]);
        int32_t rm = biquad_step(st->coeffs + 5, st->rear_hist[0][0], block[2][i]);
        rm = biquad_step(st->coeffs + 10, st->rear_hist[0][1], rm);
        int32_t rs = biquad_step(st->coeffs + 5, st->rear_hist[1][0], block[3][i]);
        rs = biquad_step(st->coeffs + 10, st->rear_hist[1][1], rs);
        // The rear mid is added at one half and, on the next line, the rear side at 23170 / 32768,
        // about 0.71. The filtered rear pair also stays in planes 2 and 3 for the modules that
        // follow.
        block[0][i] = sat28(int64_t{block[0][i]} + (int64_t{rm} * 16384 >> 15));
        block[1][i] = sat28(int64_t{fs} + (int64_t{rs} * 23170 >> 15));
        block[2][i] = rm;
        block[3][i] = rs;
    }
}
int16_t* mobilesurround_params(void* s) { return as<SurroundState>(s)->params; }
int32_t mobilesurround_enabled(void* s) { return as<SurroundState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- sound space expander
constexpr GruvParamSpec kWrapperSpecs[3] = {{0, 1, 0}, {0, 1, 1}, {0, 2, 0}};
// Q15 gain of the mid in the wide path, by setting and rate. Setting 0 lowers the mid to 0.81 at
// 48 kHz, setting 1 leaves it practically unchanged.
constexpr int16_t kWideFirstGain[2][4]
    = {{26542, 26741, 27445, 28016}, {32767, 32767, 32767, 32767}};
// Applied with a shift of 14, not 15, so the entries stand for side gains of 1.8 and 1.6.
constexpr int16_t kWideSecondGain[2] = {29491, 26214};
// For each setting, the Q15 gain of the decorrelated high band, then the side gain, again used
// with a shift of 14 (1.62 and 1.35).
constexpr int16_t kMiniGain[2][2] = {{25095, 26572}, {25078, 22046}};
constexpr int32_t kDecorrFeedback = 19661; // 0.6 in Q15

struct WrapperState {
    int16_t params[3];
    int16_t applied_enable;
    int32_t rate;
    const int32_t* coeffs;
    int32_t first_gain, second_gain;
    Biquad crossover[2][2];
    // Used by both paths, so its history carries on when the mode changes while the module is
    // running.
    Biquad side_filter;
    int32_t decorr_x[2], decorr_y[2];
};

void stereowrapper_open(void* s)
{
    auto* st = as<WrapperState>(s);
    *st = WrapperState{};
    // The same value as the default in the parameter table above; the two have to agree.
    st->params[1] = 1;
    st->rate = -1;
}
void stereowrapper_handle_changes(int32_t rate, void* s)
{
    auto* st = as<WrapperState>(s);
    if (st->params[0] == 1 && st->applied_enable != 1) {
        for (auto& p : st->crossover)
            p[0] = p[1] = Biquad{};
        st->side_filter = Biquad{};
        st->decorr_x[0] = st->decorr_x[1] = st->decorr_y[0] = st->decorr_y[1] = 0;
    }
    st->applied_enable = st->params[0];
    st->rate = rate;
    st->coeffs = gruv_stereowrapper_coeffs[rate];
    // Indexes the gain tables directly, so it must stay within 0 to 1, as the parameter range
    // says.
    const int32_t p1 = st->params[1];
    // The gains are chosen here but the path is chosen in process from the same parameter. This
    // has to run between a change of mode and the next block, or one path would use the gains of
    // the other.
    if (st->params[2] == 0) {
        st->first_gain = kWideFirstGain[p1][rate];
        st->second_gain = kWideSecondGain[p1];
    } else {
        st->first_gain = kMiniGain[p1][0];
        st->second_gain = kMiniGain[p1][1];
    }
}
int32_t stereowrapper_size() { return sizeof(WrapperState); }
int32_t stereowrapper_headroom(void*) { return 9216; }
void stereowrapper_process(
    void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    auto* st = as<WrapperState>(s);
    // The expander borrows the mobile surround's latency slot, so it delays by that much.
    const int32_t d = kSurroundDelay[st->rate];
    ring_delay_block(block, kGruvPlanes, base, length, *cursor, d);
    *cursor -= d;
    // Mode 0 is the wide path; modes 1 and 2 both take the path that splits off the high band.
    if (st->params[2] == 0) {
        for (int32_t i = 0; i < kGruvBlock; i += 4) {
            stereowrapper_process_sum_4samples(&block[0][i], st->first_gain);
            // The second coefficient set shapes the side. Its history continues from one group of
            // four to the next, so the groups must be handled in order.
            stereowrapper_process_diff_4samples(&block[1][i], st->coeffs + 5, st, st->second_gain);
        }
    } else {
        int32_t high_mid[kGruvBlock], high_side[kGruvBlock];
        // The order matters: the split leaves the low band in the planes, the decorrelator adds
        // the treated high band back, and only then is the complete side shaped and raised.
        miniwrapper_process_biquads(block[0], high_mid, st->coeffs, st, 0);
        miniwrapper_process_biquads(block[1], high_side, st->coeffs, st, 1);
        miniwrapper_process_decorrs(block[0], block[1], high_mid, high_side, st, st->first_gain);
        miniwrapper_process_firs(block[1], st->coeffs + 5, st);
    }
}
int16_t* stereowrapper_params(void* s) { return as<WrapperState>(s)->params; }
int32_t stereowrapper_params_len() { return 3; }
const GruvParamSpec* stereowrapper_specs() { return kWrapperSpecs; }
int32_t stereowrapper_enabled(void* s) { return as<WrapperState>(s)->params[0] == 1; }

// ---------------------------------------------------------------- sound space for headphones
constexpr GruvParamSpec kHeadspaceSpecs[2] = {{0, 1, 0}, {0, 6, 0}};
// Wet level per strength, multiplied by 4 in process: strength 0 gives 9772 / 32768, about 0.3,
// and strength 6 about 0.92.
constexpr int16_t kHeadspaceGain[7] = {2443, 3748, 4842, 4654, 5932, 6423, 7570};
// Q15 share of the wet signal that goes to the mid; the next table holds the side's. From strength
// 0 to 6 the pair moves from 0.81 and 0.36 to 0.5 and 1.0, so the effect gets wider.
constexpr int16_t kHeadspaceA[7] = {26444, 24330, 21627, 19661, 17662, 16384, 16384};
constexpr int16_t kHeadspaceB[7] = {11758, 14456, 18697, 18312, 27177, 26021, 32767};
// Which of the three output filter sets a strength uses.
constexpr int16_t kHeadspaceSet[7] = {0, 0, 0, 1, 1, 2, 2};
// One row per rate; entries 1 to 4 are the lengths of the four feedback lines in samples.
constexpr int16_t kHeadspaceTaps[4][5] = {{1575, 551, 388, 327, 216}, {1358, 471, 331, 279, 184},
    {1080, 367, 258, 218, 144}, {835, 276, 194, 164, 108}};
// The longest line in the table (48 kHz). A longer entry needs this raised too, since it sizes the
// buffers.
constexpr int32_t kHeadspaceLineMax = 551;
constexpr int32_t kHeadspaceFeedback = 26214; // 0.8: the network rings out, never up

struct HeadspaceState {
    int16_t params[2];
    int16_t applied_enable;
    int32_t rate;
    const int32_t* coeffs;
    Biquad prefilter;
    int32_t damp_x1[4], damp_y1[4];
    Biquad out_filter[2];
    int32_t line_pos[4];
    // The network keeps its own history here, apart from the shared ring, which carries only the
    // delayed planes.
    int32_t lines[4][kHeadspaceLineMax];
};

void headspace_clear(HeadspaceState* st)
{
    st->prefilter = Biquad{};
    st->out_filter[0] = st->out_filter[1] = Biquad{};
    for (int k = 0; k < 4; ++k) {
        st->damp_x1[k] = st->damp_y1[k] = 0;
        st->line_pos[k] = 0;
        for (auto& v : st->lines[k])
            v = 0;
    }
}
void headspace_open(void* s)
{
    auto* st = as<HeadspaceState>(s);
    st->params[0] = st->params[1] = 0;
    st->applied_enable = 0;
    st->rate = -1;
    st->coeffs = nullptr;
    headspace_clear(st);
}
void headspace_handle_changes(int32_t rate, void* s)
{
    auto* st = as<HeadspaceState>(s);
    // A new rate also clears the network: the lines hold samples taken at the old rate and their
    // lengths change with it.
    if ((st->params[0] == 1 && st->applied_enable != 1) || rate != st->rate)
        headspace_clear(st);
    st->applied_enable = st->params[0];
    st->rate = rate;
    st->coeffs = gruv_headspace_coeffs[rate];
}
int32_t headspace_size() { return sizeof(HeadspaceState); }
int32_t headspace_headroom(void*) { return 8192; }
void headspace_process(void* s, GruvPlanes block, int32_t* cursor, int32_t* base, int32_t length)
{
    auto* st = as<HeadspaceState>(s);
    const int32_t d = kSurroundDelay[st->rate];
    ring_delay_block(block, kGruvPlanes, base, length, *cursor, d);
    *cursor -= d;
    // Read anew for each block, so a new strength acts without clearing the filters. It indexes
    // tables of seven entries and has to stay within 0 to 6.
    const int32_t strength = st->params[1];
    const int32_t gain = kHeadspaceGain[strength] * 4;
    const int32_t a = kHeadspaceA[strength], b = kHeadspaceB[strength];
    // The coefficients are laid out as five for the prefilter, three for the damping filter and
    // then sets of five for the output filters, hence the offset of 8.
    const int32_t* set = st->coeffs + 8 + 5 * kHeadspaceSet[strength];
    const int32_t* damp = st->coeffs + 5;
    const int16_t* taps = kHeadspaceTaps[st->rate];
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        // Only the mid feeds the network, after the delay.
        const int32_t work = biquad_step(st->coeffs, st->prefilter, block[0][i]);
        int32_t out[4];
        for (int k = 0; k < 4; ++k) {
            // The slot about to be overwritten holds the oldest sample, so each line delays by
            // exactly its length.
            const int32_t x = st->lines[k][st->line_pos[k]];
            const int32_t y = sat32((int64_t{damp[0]} * x + int64_t{damp[1]} * st->damp_x1[k]
                                        - int64_t{damp[2]} * st->damp_y1[k])
                >> 15);
            st->damp_x1[k] = x;
            st->damp_y1[k] = y;
            out[k] = y;
        }
        // Subtracting half the total from each output keeps the energy unchanged: outputs 8, 0, 0,
        // 0 return as 4, -4, -4, -4, and both sets have squares summing to 64. The loss then comes
        // from the factor 0.8 and the damping filters. All four outputs must be known before any
        // line is written.
        const int64_t total = int64_t{out[0]} + out[1] + out[2] + out[3];
        for (int k = 0; k < 4; ++k) {
            // Householder feedback: each line gets its own output minus the others (halved).
            const int64_t fb = (2 * int64_t{out[k]} - total) / 2;
            // Each line takes in a quarter of the prefiltered mid.
            st->lines[k][st->line_pos[k]]
                = sat28(((fb * kHeadspaceFeedback) >> 15) + (int64_t{work} >> 2));
            if (++st->line_pos[k] >= taps[1 + k])
                st->line_pos[k] = 0;
        }
        const int32_t left = biquad_step(set, st->out_filter[0], sat28(int64_t{out[0]} + out[2]));
        const int32_t right = biquad_step(set, st->out_filter[1], sat28(int64_t{out[1]} + out[3]));
        const int64_t wet_mid = ((int64_t{left} + right) * a >> 15) * gain >> 15;
        const int64_t wet_side = ((int64_t{left} - right) * b >> 15) * gain >> 15;
        // The wet signal is added to the dry planes, which already carry the delay of the shared
        // slot.
        block[0][i] = sat28(int64_t{block[0][i]} + wet_mid);
        block[1][i] = sat28(int64_t{block[1][i]} + wet_side);
    }
}
int16_t* headspace_params(void* s) { return as<HeadspaceState>(s)->params; }
int32_t headspace_params_len() { return 2; }
const GruvParamSpec* headspace_specs() { return kHeadspaceSpecs; }
int32_t headspace_enabled(void* s) { return as<HeadspaceState>(s)->params[0] == 1; }
void nothing_to_close(void*) { }

} // namespace

namespace gruv {
int32_t mobilesurround_delay(int32_t rate) { return kSurroundDelay[rate]; }
} // namespace gruv

// reach-kept: test hook, the tap table per rate
const int16_t* twoup_taps(int32_t rate) { return kTwoupTaps[rate]; }

// The gains in the tables do not exceed 32767, so the mid can only shrink and needs no 28-bit
// limit.
void stereowrapper_process_sum_4samples(int32_t* mid, int32_t gain)
{
    for (int i = 0; i < 4; ++i)
        mid[i] = mulq15(mid[i], gain);
}
void stereowrapper_process_diff_4samples(
    int32_t* side, const int32_t* coeffs, void* state, int32_t gain)
{
    auto* st = as<WrapperState>(state);
    for (int i = 0; i < 4; ++i) {
        // Wide path: the side is lifted (x2) and its top end tamed so the widening stays smooth.
        const int32_t shaped = biquad_step(coeffs, st->side_filter, side[i]);
        side[i] = sat28((int64_t{shaped} * gain) >> 14);
    }
}
// Runs the plane twice through the same section for a steeper slope. The index picks the history:
// 0 for the mid, 1 for the side.
void miniwrapper_process_biquads(
    int32_t* plane, int32_t* high, const int32_t* coeffs, void* state, int32_t index)
{
    auto* st = as<WrapperState>(state);
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        const int32_t h = biquad_step(coeffs, st->crossover[index][1],
            biquad_step(coeffs, st->crossover[index][0], plane[i]));
        high[i] = h;
        // The low band is what remains after taking off the high one, so the two add up to the
        // input again unless the limit cuts in.
        plane[i] = sat28(int64_t{plane[i]} - h);
    }
}
void miniwrapper_process_decorrs(int32_t* mid, int32_t* side, const int32_t* high_mid,
    const int32_t* high_side, void* state, int32_t gain)
{
    auto* st = as<WrapperState>(state);
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        // Left and right of the high band at a quarter of their level, which leaves room for the
        // all-pass peaks; the factor 4 further down restores it.
        const int32_t in[2] = {static_cast<int32_t>((int64_t{high_mid[i]} + high_side[i]) / 4),
            static_cast<int32_t>((int64_t{high_mid[i]} - high_side[i]) / 4)};
        int32_t out[2];
        for (int ch = 0; ch < 2; ++ch) {
            // First-order all-pass with opposite signs on the two sides decorrelates them.
            const int32_t k = ch == 0 ? kDecorrFeedback : -kDecorrFeedback;
            // Gives all frequencies the same level but shifts their phase. An impulse of 1000
            // comes out as about -600 then 640 on the left, and 600 then 640 on the right.
            const int32_t y = sat28(((int64_t{-k} * in[ch]) >> 15) + st->decorr_x[ch]
                + ((int64_t{k} * st->decorr_y[ch]) >> 15));
            st->decorr_x[ch] = in[ch];
            st->decorr_y[ch] = y;
            out[ch] = y;
        }
        const int64_t l = (int64_t{out[0]} * 4 * gain) >> 15,
                      r = (int64_t{out[1]} * 4 * gain) >> 15;
        // Back from left and right to mid and side, added to the low band still in the planes.
        mid[i] = sat28(int64_t{mid[i]} + (l + r) / 2);
        side[i] = sat28(int64_t{side[i]} + (l - r) / 2);
    }
}
// Shapes and raises the whole block's side with the filter history the wide path uses, taking the
// gain from the state.
void miniwrapper_process_firs(int32_t* side, const int32_t* coeffs, void* state)
{
    auto* st = as<WrapperState>(state);
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        const int32_t shaped = biquad_step(coeffs, st->side_filter, side[i]);
        side[i] = sat28((int64_t{shaped} * st->second_gain) >> 14);
    }
}

// The entries are positional and must follow the field order of GruvModuleFns. The first number is
// the module's feature from the engine's list, not its place in the chain.
const GruvModuleFns twoup_fns
    = {1, 1, twoup_open, twoup_close, twoup_handle_changes, twoup_delay, twoup_size, twoup_headroom,
        twoup_process, twoup_params, twoup_params_len, twoup_specs, twoup_enabled};
const GruvModuleFns mobileupmixer_fns
    = {8, 1, mobileupmixer_open, nothing_to_close, mobileupmixer_handle_changes, zero_delay,
        mobileupmixer_size, mobileupmixer_headroom, mobileupmixer_process, mobileupmixer_params,
        one_param_len, one_enable_specs, mobileupmixer_enabled};
const GruvModuleFns mobilesurround_fns = {9, 1, mobilesurround_open, nothing_to_close,
    mobilesurround_handle_changes, mobilesurround_delay_fn, mobilesurround_size,
    mobilesurround_headroom, mobilesurround_process, mobilesurround_params, one_param_len,
    one_enable_specs, mobilesurround_enabled};
// Reports no delay although process moves the cursor back: the slot is already counted under the
// mobile surround, and a second entry would inflate the summed chain latency. Running two of the
// sharing modules on one block would delay it twice.
const GruvModuleFns stereowrapper_fns
    = {2, 1, stereowrapper_open, nothing_to_close, stereowrapper_handle_changes, zero_delay,
        stereowrapper_size, stereowrapper_headroom, stereowrapper_process, stereowrapper_params,
        stereowrapper_params_len, stereowrapper_specs, stereowrapper_enabled};
// Shares the surround slot in the same way as the expander, hence zero_delay here too.
const GruvModuleFns headspace_fns = {3, 1, headspace_open, nothing_to_close,
    headspace_handle_changes, zero_delay, headspace_size, headspace_headroom, headspace_process,
    headspace_params, headspace_params_len, headspace_specs, headspace_enabled};
