// The surround and equaliser engine core: parameter model, change handling with deferral
// behind the switching fade, channel configuration, input conversion and upsampling, the
// module chain over the shared delay ring, headroom, and the limited 16-bit output stage.
#include "gruv_engine.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

#include "gruv_coeffs.h"
#include "gruv_spatial.h"
#include "gruv_tone.h"

using namespace gruv;

// Setters record a value and a pending bit; gruv_process applies pending changes once per call,
// then takes each block through input conversion, the modules in this order, the switching fade
// and output conversion. The modules work in place on s->block, usually mid and side in planes 0
// and 1. enabled, delay, mix and saved_enables are indexed by position in this table, but state,
// params and pending bits by feature number. A module that is off still delays the audio, so
// switching it does not move the stream in time. Headroom taken off at the input is given back
// after the limiter.
const GruvModuleFns* const gruv_chain[kGruvModules]
    = {&twoup_fns, &sparkler_fns, &mobileupmixer_fns, &mobilesurround_fns, &stereowrapper_fns,
        &headspace_fns, &latenight_fns, &geq_fns, &volume_fns, &rumbler_fns, &fade_fns};

namespace {

// These hooks are shared by all handles in the process. gruv_close frees through the hook set at
// that moment, so they must not change while a handle is open.
void* (*gruv_malloc)(size_t) = std::malloc;
void (*gruv_free)(void*) = std::free;
void* (*gruv_memcpy)(void*, const void*, size_t) = std::memcpy;
void* (*gruv_memset)(void*, int, size_t) = std::memset;

// Each entry holds minimum, maximum and fallback, indexed by common parameter number. The limits
// also guard table lookups: parameter 1 ends at 8 for the nine-entry rate tables and parameter 2
// at 15 for kInputChannels.
constexpr GruvParamSpec kCommonSpecs[kGruvCommonParams] = {{0, 0, 0}, {0, 8, 0}, {0, 15, 2},
    {0, 3, 0}, {0, 1, 0}, {0, 2, 0}, {0, 1, 0}, {0, 3, 0}, {0, 2, 2}};
// Attack and release by input rate index. The two add while the envelope rises and subtract while
// it falls, so {18, 9} weighs 27 upwards and 9 downwards; release must stay below attack or the
// envelope would not decay.
constexpr int16_t kLimiterRate[9][2]
    = {{18, 9}, {20, 10}, {27, 14}, {36, 18}, {40, 20}, {55, 27}, {73, 36}, {79, 40}, {109, 55}};
// Upsampling factor and internal rate of each input rate index.
constexpr int8_t kUpsample[9] = {1, 1, 1, 1, 2, 2, 2, 4, 4};
// Rate index 4 is doubled and runs as internal rate 1 (44100 Hz), index 8 is multiplied by four
// and runs as internal rate 2 (32000 Hz). The results stay within 0 to 3, the rows of the
// coefficient tables.
constexpr int8_t kInternalRate[9] = {0, 1, 2, 3, 1, 2, 3, 1, 2};
// Added to the fade gain once per block, by internal rate. Step times rate is nearly constant (419
// x 48000 and 839 x 24000 are both about 20.1 million), so a fade lasts equally long at each rate.
constexpr int16_t kFadeStep[4] = {419, 456, 629, 839};
// The gain at which a fade waits for the held changes; apply_changes treats a gain from here up to
// just below full as open for them.
constexpr int32_t kFadeFloor = 262;
constexpr int8_t kInputChannels[16] = {0, 1, 2, 3, 3, 4, 4, 5, 0, 2, 3, 4, 4, 5, 5, 6};
// Stereo matrix rows (Q15) by internal configuration (0 mid/side, 1 left/right) and matrix.
constexpr int32_t kStereoMatrix[2][4][4]
    = {{{16384, 16384, 16384, -16384}, {32768, 0, 0, 0}, {0, 32768, 0, 0}, {16384, 16384, 0, 0}},
        {{32768, 0, 0, 32768}, {32768, 0, 32768, 0}, {0, 32768, 0, 32768},
            {16384, 16384, 16384, 16384}}};
// This is full scale as the envelope sees it: a 16-bit peak of 32768 is 2^27 inside the chain, and
// times the neutral peak scale 4096 and shifted by 16 it gives 2^23.
constexpr int32_t kLimiterThreshold = 8388608;

bool has_surround_channels(int32_t code) { return (code & 7) >= 4; }
// Each state is a whole number of 32-bit words, and of pointer-sized words so that the
// states that hold table pointers stay aligned on 64-bit hosts too.
int32_t round_words(int32_t bytes)
{
    constexpr int32_t kAlign = sizeof(void*) > 4 ? static_cast<int32_t>(sizeof(void*)) : 4;
    // The mask needs kAlign to be a power of two; with 8, a state of 52 bytes takes 56.
    return (bytes + kAlign - 1) & ~(kAlign - 1);
}

bool multiplier_allowed(int32_t multiplier, int32_t rate)
{
    // With a multiplier the rate index itself becomes the internal rate, which has to stay within
    // the four rows of the rate tables. That is why rates above 3 accept no multiplier but 0.
    if (multiplier == 0)
        return true;
    if (multiplier == 1)
        return rate >= 0 && rate <= 3;
    return rate >= 0 && rate <= 2;
}

// m is a position in the chain, while states are stored by feature number. Indexing state[] with m
// directly would reach another module's memory.
void* module_state(GruvState* s, int32_t m) { return s->state[gruv_chain[m]->feature]; }

int32_t ring_capacity_words(int32_t positions) { return positions * kGruvPlanes; }

void layout_ring(GruvState* s)
{
    int32_t sum = 0, largest = 0;
    for (int32_t m = 0; m < kGruvModules; ++m) {
        const int32_t d = gruv_chain[m]->get_delay_length(s->internal_rate);
        sum += d;
        if (d > largest)
            largest = d;
    }
    s->largest_delay = largest;
    // Room for every module's history at this rate (at most the capacity, which is sized
    // for the highest rate), rounded up to a power of two for wrapping by mask.
    int32_t needed = 64 + sum + largest;
    if (needed > s->ring_capacity)
        needed = s->ring_capacity;
    s->ring_length = ring_length_for(needed);
    s->ring_cursor = 0;
    // The whole capacity is cleared, not just the new length, so history from the old rate cannot
    // reappear when a later rate uses more of the ring.
    gruv_memset(s->ring, 0, sizeof(int32_t) * ring_capacity_words(s->ring_capacity));
}

void apply_module_change(GruvState* s, int32_t m)
{
    const GruvModuleFns* f = gruv_chain[m];
    void* st = module_state(s, m);
    // The module must take in its parameters before it is asked whether it is enabled. mix is left
    // alone here, so run_chain sees a target that differs from the current share and glides to it.
    f->handle_changes(s->internal_rate, st);
    s->enabled[m] = f->is_enabled(st);
    s->delay[m] = f->get_delay_length(s->internal_rate);
    s->pending &= ~(1u << f->feature);
}

// Switch a module off from inside the engine (exclusion rules), bypassing the deferral.
void force_enable(GruvState* s, int32_t m, int16_t value)
{
    // The parameter itself is overwritten, so gruv_get reports the forced value and not the one
    // last set.
    s->params[gruv_chain[m]->feature][0] = value;
    apply_module_change(s, m);
}

void set_upsampling(GruvState* s)
{
    int32_t new_internal;
    // A multiplier keeps the extra samples: with 1, half a block of input gives a whole block of
    // output. Without one the upsampling is undone at the output: at rate index 7 both sides carry
    // a quarter block per pass.
    if (s->output_multiplier != 0) {
        s->up_factor = 1 << s->output_multiplier;
        s->dec_factor = 1;
        new_internal = s->rate_index;
    } else {
        s->up_factor = kUpsample[s->rate_index];
        s->dec_factor = s->up_factor;
        new_internal = kInternalRate[s->rate_index];
    }
    s->frames_in = kGruvBlock / s->up_factor;
    s->frames_out = kGruvBlock / s->dec_factor;
    // The filter memories belong to the old factor and would ring into the first block of the new
    // one.
    for (auto& plane : s->upsampler)
        for (auto& stage : plane)
            for (auto& sec : stage.section)
                sec = Biquad{};
    // Delay lengths and coefficients depend on the internal rate, so a new one lays out the ring
    // again, marks all modules pending and makes gruv_process give silence for one call.
    if (new_internal != s->internal_rate) {
        s->internal_rate = new_internal;
        layout_ring(s);
        s->reset = 1;
        for (int32_t m = 0; m < kGruvModules; ++m)
            s->pending |= 1u << gruv_chain[m]->feature;
    }
}

void apply_common(GruvState* s)
{
    // The change flags set below are 1 for the channel configuration, 2 for headroom and 4 for the
    // input matrix; apply_changes acts on them once all modules are up to date.
    int16_t* c = s->common;
    bool rate_or_multiplier = false;
    if (c[1] != s->rate_index) {
        s->rate_index = c[1];
        if (!multiplier_allowed(s->output_multiplier, s->rate_index)) {
            s->output_multiplier = 0;
            c[5] = 0;
        }
        s->limiter_attack = kLimiterRate[s->rate_index][0];
        s->limiter_release = kLimiterRate[s->rate_index][1];
        s->limiter_env = 0;
        rate_or_multiplier = true;
    }
    if (c[3] != s->stereo_matrix) {
        s->stereo_matrix = c[3];
        s->change_flags |= 4;
    }
    if (c[2] != s->input_config) {
        s->input_config = c[2];
        s->change_flags |= 1 | 4;
    }
    s->output_channels = c[8];
    if (c[4] != s->bypass_all) {
        s->bypass_all = c[4];
        // Going into bypass saves each enable and switches off the modules that were on, except
        // the volume. bypass_switched records whether that changed anything, because
        // update_headroom then adds an allowance.
        if (s->bypass_all == 1) {
            s->bypass_switched = 0;
            for (int32_t m = 0; m < kGruvModules; ++m) {
                const int32_t feat = gruv_chain[m]->feature;
                s->saved_enables[m] = s->params[feat][0];
                if (m != kVolume && s->params[feat][0] != 0) {
                    s->params[feat][0] = 0;
                    s->pending |= 1u << feat;
                    s->bypass_switched = 1;
                }
            }
        } else {
            for (int32_t m = 0; m < kGruvModules; ++m) {
                const int32_t feat = gruv_chain[m]->feature;
                // saved_enables may have been altered by gruv_set during the bypass, so leaving it
                // also brings in the enables requested meanwhile. Equal values stay unmarked and
                // cause no work.
                if (s->params[feat][0] != s->saved_enables[m]) {
                    s->params[feat][0] = s->saved_enables[m];
                    s->pending |= 1u << feat;
                }
            }
            s->bypass_switched = 0;
        }
        s->change_flags |= 2;
    }
    if (c[5] != s->output_multiplier) {
        if (multiplier_allowed(c[5], s->rate_index)) {
            s->output_multiplier = c[5];
            s->change_flags |= 2 | 4;
            rate_or_multiplier = true;
        } else {
            // A refused multiplier, such as 2 at rate index 3, is replaced by the one in force, so
            // gruv_get tells the truth and the same request is not tried again on the next pass.
            c[5] = static_cast<int16_t>(s->output_multiplier);
        }
    }
    s->planar = c[6];
    if (c[7] != s->internal_config_param) {
        s->internal_config_param = c[7];
        s->change_flags |= 1 | 4;
    }
    if (rate_or_multiplier)
        set_upsampling(s);
}

void update_input_matrix(GruvState* s)
{
    // In the mid/side set, row 0 makes (l + r) / 2 and (l - r) / 2, rows 1 and 2 keep one input
    // channel, and row 3 mixes both to mono with a silent side.
    const int32_t cfg = s->internal_config == 1 ? 1 : 0;
    const int32_t row = s->stereo_matrix & 3;
    for (int i = 0; i < 4; ++i)
        s->matrix[i] = kStereoMatrix[cfg][row][i];
    s->mono_gain = 11585 * 2;
}

void update_channel_config(GruvState* s)
{
    int32_t last_on = -1;
    for (int32_t m = 0; m < kGruvModules; ++m)
        if (s->enabled[m] == 1)
            last_on = m;
    const int32_t old_channels = s->internal_channels;
    // With no module on, the requested configuration applies on both ends. Otherwise the chain
    // works in mid/side, with rear planes (configuration 2) when the surround is on and the input
    // has surround channels.
    if (last_on < 0) {
        s->internal_config = s->internal_config_param;
        s->output_config = s->internal_config_param;
    } else {
        s->internal_config
            = (s->enabled[kMobileSurround] == 1 && has_surround_channels(s->input_config)) ? 2 : 0;
        s->output_config = last_on == kMobileUpmixer ? 2 : 0;
    }
    s->internal_channels = s->internal_config >= 2 ? 4 : 2;
    if (old_channels == 4 && s->internal_channels == 2)
        for (int p = 2; p < 4; ++p)
            gruv_memset(s->block[p], 0, sizeof(s->block[p]));
    // The creator needs to know whether there is a side signal to keep in proportion.
    const int16_t stereo = (s->input_config == 1 || s->input_config == 9) ? 0 : 1;
    int16_t* twoup = s->params[kFeatTwoup];
    if (twoup[1] != stereo) {
        twoup[1] = stereo;
        // The flag is passed on at once rather than through a pending bit, because this runs after
        // the module loop of apply_changes and would otherwise wait for the next call.
        gruv_chain[kTwoup]->handle_changes(s->internal_rate, module_state(s, kTwoup));
    }
}

void set_input_headroom(GruvState* s, int32_t headroom)
{
    // Unity is exactly 32768 here, whereas headroom_gain_of stops at kGruvFull; with no headroom
    // the samples then pass the multiplication unchanged.
    s->headroom_gain = headroom <= 0 ? 32768 : headroom_gain_of(headroom);
}

void update_output_gains(GruvState* s);

void set_output_headroom(GruvState* s, int32_t headroom)
{
    s->output_headroom = headroom;
    if (headroom <= 0) {
        s->compensation_gain = 8192;
    } else {
        // The compensation is the inverse of the input gain, with 8192 as one: 6144 units give the
        // gain 16329 and a compensation of 16439, about twice. The cap at 32767 limits it to
        // nearly four times, so beyond roughly 12 dB the level is not fully restored.
        uint32_t q = 0;
        unsigned_divide(
            uint32_t{8192} << 15, static_cast<uint32_t>(headroom_gain_of(headroom)), &q);
        s->compensation_gain = q > 32767 ? 32767 : static_cast<int32_t>(q);
    }
    update_output_gains(s);
}

// Value of a headroom glide at position pos (0..kGruvHeadroomRamp).
int32_t ramp_value(int32_t from, int32_t to, int32_t pos)
{
    // The shift divides by 1024: from 0 to 2048, position 512 gives 1024. The difference is
    // widened first because its product with pos can exceed 32 bits.
    return from + static_cast<int32_t>((int64_t{to - from} * pos) >> 10);
}

// Peak and hold scales put the limiter threshold at full scale after compensation; the
// output gains are the compensation with the volume's balance.
void update_output_gains(GruvState* s)
{
    s->peak_scale = s->compensation_gain >> 1;
    s->hold_scale = s->peak_scale;
    // A balance gain of 32767 is full level: taken as exactly one so the path stays bit-exact.
    const int64_t left = s->balance_left >= kGruvFull ? 32768 : s->balance_left;
    const int64_t right = s->balance_right >= kGruvFull ? 32768 : s->balance_right;
    s->out_gain_left = static_cast<int32_t>((s->compensation_gain * left) >> 15);
    s->out_gain_right = static_cast<int32_t>((s->compensation_gain * right) >> 15);
}

void update_headroom(GruvState* s)
{
    int32_t largest = 0, count = 0;
    int64_t sum = 0;
    // Upsampling counts as a source of 2048 units, about 2 dB, and a bypass that switched
    // something off adds as much. Both together enter the sum below as one source.
    int32_t common = s->up_factor > 1 ? 2048 : 0;
    if (s->bypass_all == 1 && s->bypass_switched)
        common += 2048;
    if (common > 0) {
        largest = common;
        sum = common;
        count = 1;
    }
    for (int32_t m = 0; m < kGruvModules; ++m) {
        if (s->enabled[m] != 1)
            continue;
        const int32_t h = gruv_chain[m]->get_headroom_atten(module_state(s, m));
        if (h > largest)
            largest = h;
        sum += h;
        ++count;
    }
    int64_t combined = largest;
    // The largest demand counts in full, the rest at 5 % (1638 / 32768) for each source beyond the
    // first. Demands of 2048, 1024 and 1024 give 2048 + 205 = 2253, far less than their sum of
    // 4096.
    if (count > 1)
        combined += ((sum - largest) * 1638 * (count - 1) + 16384) >> 15;
    const int32_t target = sat16(combined) < 0 ? 0 : sat16(combined);
    // After a reset there is no old audio to protect, so both gains jump to the target and any
    // ramp under way is dropped.
    if (s->reset) {
        set_input_headroom(s, target);
        set_output_headroom(s, target);
        s->ramp_in_pos = s->ramp_out_pos = -1;
        s->ramp_out_waiting = 0;
    } else if (target != s->headroom) {
        // The input glides to the new attenuation from the next block on; the audio already
        // in the chain left with the old one, so the output follows one chain latency later.
        s->ramp_in_from = s->headroom;
        s->ramp_in_to = target;
        s->ramp_in_pos = 0;
        s->ramp_out_from = s->headroom;
        s->ramp_out_to = target;
        s->ramp_out_countdown = chain_latency(s);
        s->ramp_out_waiting = 1;
    }
    s->headroom = target;
    int32_t compensation = 8192;
    if (target > 0) {
        uint32_t q = 0;
        unsigned_divide(uint32_t{8192} << 15, static_cast<uint32_t>(headroom_gain_of(target)), &q);
        compensation = q > 32767 ? 32767 : static_cast<int32_t>(q);
    }
    // The balance falls back to full when the volume is off. It has to be read before
    // update_output_gains runs again, as the call inside set_output_headroom still used the old
    // balance.
    s->balance_left = s->balance_right = kGruvFull;
    void* vol = module_state(s, kVolume);
    if (s->enabled[kVolume] == 1)
        volume_get_balance(vol, &s->balance_left, &s->balance_right);
    update_output_gains(s);
    const int32_t level = volume_get_level(vol);
    rumbler_set_level(module_state(s, kRumbler), level, compensation);
    latenight_set_level(module_state(s, kLatenight), compensation);
}

void apply_changes(GruvState* s)
{
    // The common settings go first, because they can change the rate, request a reset and mark
    // modules pending, all of which the loop below depends on.
    if (s->pending & 1u) {
        s->pending &= ~1u;
        apply_common(s);
    }
    // Changes wait in two phases: before a fade has begun (gain full) and while it is still
    // closing (negative or below the floor). From the floor upwards they may go in.
    const bool hold_back = s->fade_gain == kGruvFull || s->fade_gain < kFadeFloor;
    constexpr uint32_t kSpaceBits = (1u << kFeatStereoWrapper) | (1u << kFeatHeadspace);
    // The expander and the headphone module compete with the surround for one slot, so a change to
    // either sends the surround through the loop as well.
    if (hold_back && (s->pending & kSpaceBits))
        s->pending |= 1u << kFeatSurround;
    bool changed = false, held = false;
    const int32_t upmixer_was = s->enabled[kMobileUpmixer];
    for (int32_t m = 0; m < kGruvModules; ++m) {
        const GruvModuleFns* f = gruv_chain[m];
        if (!(s->pending & (1u << f->feature)))
            continue;
        // A held module keeps its pending bit, so the next gruv_process call comes back here.
        // During a reset nothing waits, since that call outputs silence anyway.
        if (f->deferrable && hold_back && !s->reset) {
            held = true;
            continue;
        }
        apply_module_change(s, m);
        changed = true;
    }
    if (changed) {
        s->change_flags |= 7;
        // Exclusion rules of the surround slot.
        s->enabled[kMobileSurround]
            = mobilesurround_fns.is_enabled(module_state(s, kMobileSurround));
        if (s->enabled[kMobileSurround] == 1) {
            const bool surround_in = has_surround_channels(s->input_config);
            // The surround needs rear material: it forces the upmixer on for inputs without
            // surround channels and off for inputs that bring their own.
            if (s->params[kFeatUpmixer][0] != (surround_in ? 0 : 1))
                force_enable(s, kMobileUpmixer, surround_in ? 0 : 1);
            if (surround_in && s->params[kFeatTwoup][0] != 0)
                force_enable(s, kTwoup, 0);
            if (s->params[kFeatStereoWrapper][0] != 0)
                force_enable(s, kStereoWrapper, 0);
            if (s->params[kFeatHeadspace][0] != 0)
                force_enable(s, kHeadspace, 0);
            // They shared the surround's latency slot: no fading out beside the surround.
            s->mix[kStereoWrapper] = s->mix[kHeadspace] = 0;
        } else if (s->enabled[kStereoWrapper] == 1) {
            if (s->params[kFeatHeadspace][0] != 0)
                force_enable(s, kHeadspace, 0);
            s->mix[kHeadspace] = 0;
            s->enabled[kMobileSurround] = -1;
        } else if (s->enabled[kHeadspace] == 1) {
            s->enabled[kMobileSurround] = -1;
        }
        if (upmixer_was == 1 && s->enabled[kMobileUpmixer] != 1)
            for (int p = 2; p < 4; ++p)
                gruv_memset(s->block[p], 0, sizeof(s->block[p]));
    }
    // With the history gone there is nothing to blend with, so each share jumps to its end value
    // instead of gliding.
    if (s->reset)
        for (int32_t m = 0; m < kGruvModules; ++m)
            s->mix[m] = s->enabled[m] == 1 ? 32768 : 0;
    s->held = held;
    // A fade starts only from rest. The negative sign marks the closing half; run_switching_fade
    // counts it up through zero, so one variable holds both gain and direction.
    if (held && s->fade_gain == kGruvFull) {
        s->fade_gain = -kGruvFull;
        for (auto& v : s->fade_prev)
            v = 0;
    }
    // The order matters: update_headroom reads the enables settled above, and update_input_matrix
    // reads the internal_config that update_channel_config has just set.
    if (s->change_flags & 1)
        update_channel_config(s);
    if (s->change_flags & 2)
        update_headroom(s);
    if (s->change_flags != 0)
        update_input_matrix(s);
    s->change_flags = 0;
}

int32_t read_sample(const int16_t* in, int32_t planar, int32_t channels, int32_t total_frames,
    int32_t frame, int32_t ch)
{
    // Planar channels lie total_frames apart, which is the length of the caller's buffer and not
    // of a block. For 480 stereo frames, frame 10 of channel 1 is at index 490 planar and 21
    // interleaved.
    return planar ? in[static_cast<int64_t>(ch) * total_frames + frame]
                  : in[static_cast<int64_t>(frame) * channels + ch];
}

void convert_input(GruvState* s, const int16_t* in, int32_t total_frames, int32_t first_frame)
{
    const int32_t code = s->input_config;
    const int32_t channels = kInputChannels[code];
    const int32_t up = s->up_factor;
    // The fast path uses one gain for the whole block, so it is closed while an input ramp changes
    // the gain from sample to sample.
    if (code == 2 && up == 1 && !s->planar && s->ramp_in_pos < 0) {
        const int16_t* src = in + static_cast<int64_t>(first_frame) * 2;
        if (!gruv::convert_stereo_input_avx2(s, src))
            gruv::convert_stereo_input_plain(s, src);
        return;
    }
    // Planes 0 and 1 are written at every input sample unless the block is zero-stuffed for
    // the upsampler or there is no input; the rear planes only by a fold-down of four or more
    // channels, and only at the stuffed positions.
    const int32_t first_cleared = (up == 1 && channels != 0) ? 2 : 0;
    for (int p = first_cleared; p < kGruvPlanes; ++p)
        for (int32_t i = 0; i < kGruvBlock; ++i)
            s->block[p][i] = 0;
    for (int32_t k = 0; k < s->frames_in; ++k) {
        const int32_t f = first_frame + k;
        if (s->ramp_in_pos >= 0) {
            // Ramp positions count internal samples, so each input frame moves on by the
            // upsampling factor and the ramp lasts equally long in the chain. At the end the exact
            // target is set, not an interpolated value.
            s->ramp_in_pos += up;
            if (s->ramp_in_pos >= kGruvHeadroomRamp) {
                s->ramp_in_pos = -1;
                set_input_headroom(s, s->ramp_in_to);
            } else {
                set_input_headroom(s, ramp_value(s->ramp_in_from, s->ramp_in_to, s->ramp_in_pos));
            }
        }
        const int64_t hg = s->headroom_gain;
        int32_t mid = 0, side = 0;
        if (channels == 0) {
            // nothing to read
        } else if (code == 2 || (channels == 2 && code != 1)) {
            const int64_t l = int64_t{read_sample(in, s->planar, channels, total_frames, f, 0)}
                << 12;
            const int64_t r = int64_t{read_sample(in, s->planar, channels, total_frames, f, 1)}
                << 12;
            // Samples are raised by 12 bits, then matrix and headroom gain each take off 15. With
            // l = r = 1000, matrix row 0 and no headroom, mid is 4096000 (1000 << 12) and side is
            // 0.
            mid = sat32((((l * s->matrix[0] + r * s->matrix[1]) >> 15) * hg) >> 15);
            side = sat32((((l * s->matrix[2] + r * s->matrix[3]) >> 15) * hg) >> 15);
        } else if (channels == 1) {
            const int64_t x = int64_t{read_sample(in, s->planar, channels, total_frames, f, 0)}
                << 12;
            // mono_gain is 23170, or -3 dB, so a mono sample of 1000 reaches both outputs as about
            // 707.
            mid = sat32((((x * s->mono_gain) >> 15) * hg) >> 15);
        } else {
            // Generic fold-down: front pair through the mid/side matrix, the other channels
            // into the mid at -9 dB each; with four planes the last two feed the rear pair.
            const int64_t l = int64_t{read_sample(in, s->planar, channels, total_frames, f, 0)}
                << 12;
            const int64_t r = int64_t{read_sample(in, s->planar, channels, total_frames, f, 1)}
                << 12;
            int64_t acc = (l + r) * 16384;
            for (int32_t ch = 2; ch < channels; ++ch)
                acc += (int64_t{read_sample(in, s->planar, channels, total_frames, f, ch)} << 12)
                    * 11585;
            mid = sat32(((acc >> 15) * hg) >> 15);
            side = sat32((((l - r) * 16384 >> 15) * hg) >> 15);
            if (s->internal_channels == 4 && channels >= 4) {
                const int64_t sl
                    = int64_t{read_sample(in, s->planar, channels, total_frames, f, channels - 2)}
                    << 12;
                const int64_t sr
                    = int64_t{read_sample(in, s->planar, channels, total_frames, f, channels - 1)}
                    << 12;
                // The rear pair is stored as half sum and half difference like the front, so the
                // output stage can rebuild it by adding and subtracting.
                s->block[2][k * up] = sat32((((sl + sr) >> 1) * hg) >> 15);
                s->block[3][k * up] = sat32((((sl - sr) >> 1) * hg) >> 15);
            }
        }
        s->block[0][k * up] = satbits(mid, 28);
        s->block[1][k * up] = satbits(side, 28);
    }
    if (up == 1)
        return;
    // Interpolate the zero-stuffed planes, one doubling stage at a time.
    const int32_t stages = up == 4 ? 2 : 1;
    for (int32_t p = 0; p < s->internal_channels; ++p) {
        for (int32_t st = 0; st < stages; ++st) {
            // For a factor of four, the first stage works on every second position and fills the
            // gaps between samples four apart; the second stage then fills the odd positions. Each
            // stage keeps its own filter memory.
            const int32_t stride = (stages == 2 && st == 0) ? 2 : 1;
            GruvBiquadChain& chain = s->upsampler[p][st];
            for (int32_t i = 0; i < kGruvBlock; i += stride) {
                // Half the samples entering a stage are zeros, which halves the level; doubling
                // makes up for it.
                int32_t x = sat32(int64_t{s->block[p][i]} * 2);
                for (int sec = 0; sec < 3; ++sec)
                    x = biquad_step(gruv_upsample_sections[sec], chain.section[sec], x);
                s->block[p][i] = x;
            }
        }
    }
}

// Runs module m on the block while its wet share glides toward its target, blending its
// output with its off path. The module writes the ring exactly as the off path does, so the
// off path can be replayed on a copy of the input at the same cursor.
void run_gliding(GruvState* s, int32_t m, int32_t* cursor)
{
    // Modules overwrite the block, so the input has to be saved before process runs.
    int32_t dry[kGruvPlanes][kGruvBlock];
    gruv_memcpy(dry, s->block, sizeof(dry));
    const int32_t before = *cursor;
    gruv_chain[m]->process(module_state(s, m), s->block, cursor, s->ring, s->ring_length);
    const int32_t moved = before - *cursor;
    // The module moved the cursor down by its delay; delaying the saved input by the same amount
    // from the old cursor lines both signals up in time. Without it the blend would comb-filter.
    if (moved > 0)
        ring_delay_block(dry, kGruvPlanes, s->ring, s->ring_length, before, moved);
    const int32_t target = s->enabled[m] == 1 ? 32768 : 0;
    const int32_t step = 32768 / kGruvHeadroomRamp;
    int32_t w = s->mix[m];
    for (int32_t i = 0; i < kGruvBlock; ++i) {
        // The share moves by a fixed step and is clamped at the target, so it ends at exactly 0 or
        // 32768 and run_chain, which compares for equality, leaves the blending path.
        w = w < target ? (w + step > target ? target : w + step)
                       : (w - step < target ? target : w - step);
        for (int32_t p = 0; p < kGruvPlanes; ++p)
            s->block[p][i]
                = sat32(int64_t{dry[p][i]} + (((int64_t{s->block[p][i]} - dry[p][i]) * w) >> 15));
    }
    s->mix[m] = w;
}

void run_chain(GruvState* s)
{
    // The local cursor moves down past each module's stretch of the ring, while s->ring_cursor
    // itself moves up by one block at the end. Each module thereby finds its own history where it
    // left it.
    int32_t cursor = s->ring_cursor;
    // An expander or headphone module still fading out keeps the surround's slot.
    const bool slot_taken = s->enabled[kMobileSurround] == 0
        && (s->mix[kStereoWrapper] > 0 || s->mix[kHeadspace] > 0);
    for (int32_t m = 0; m < kGruvModules; ++m) {
        const int32_t e = s->enabled[m];
        // A negative enable means that another module fills this slot; delaying here as well would
        // add the surround's latency twice.
        if (e < 0 || (m == kMobileSurround && slot_taken && s->mix[m] == 0))
            continue;
        const int32_t target = e == 1 ? 32768 : 0;
        if (s->mix[m] != target) {
            run_gliding(s, m, &cursor);
        } else if (e == 1) {
            gruv_chain[m]->process(module_state(s, m), s->block, &cursor, s->ring, s->ring_length);
        } else if (s->delay[m] > 0) {
            // An idle module is replaced by its plain delay, which keeps both the overall latency
            // and the ring positions of the modules after it.
            ring_delay_block(s->block, kGruvPlanes, s->ring, s->ring_length, cursor, s->delay[m]);
            cursor -= s->delay[m];
        }
    }
    s->ring_cursor = ring_wrap(s->ring_cursor + kGruvBlock, s->ring_length);
}

void run_switching_fade(GruvState* s)
{
    if (s->fade_gain == kGruvFull)
        return;
    const int32_t g = s->fade_gain < 0 ? -s->fade_gain : s->fade_gain;
    for (int32_t p = 0; p < s->internal_channels; ++p) {
        int32_t y = s->fade_prev[p];
        for (int32_t i = 0; i < kGruvBlock; ++i) {
            // The fade is a one-pole smoother and not a volume ramp: near full gain y follows the
            // input, near zero it hardly moves. Its memory carries over between blocks in
            // fade_prev.
            y = sat32(int64_t{y} + ((int64_t{s->block[p][i]} - y) * g >> 15));
            s->block[p][i] = y;
        }
        s->fade_prev[p] = y;
    }
    // At 48000 Hz a fade runs from -32767 in steps of 419, reaches -85 after 78 blocks, and stops
    // at 262 on the next one if changes are held. Once they are applied, 78 more blocks bring it
    // back to full.
    int32_t next = s->fade_gain + kFadeStep[s->internal_rate];
    if (s->held && next > kFadeFloor)
        next = kFadeFloor;
    if (next > kGruvFull)
        next = kGruvFull;
    s->fade_gain = next;
}

inline void write_out(int16_t* out, int32_t planar, int32_t channels, int32_t total_frames,
    int32_t frame, int32_t ch, int16_t v)
{
    if (planar)
        out[static_cast<int64_t>(ch) * total_frames + frame] = v;
    else
        out[static_cast<int64_t>(frame) * channels + ch] = v;
}

// Takes the 12 extra bits off with rounding; halves go upwards, so 6144 (1.5) gives 2 and -6144
// gives -1.
int16_t round16(int32_t x) { return sat16((int64_t{x} + 2048) >> 12); }

void limit_pair(GruvState* s, int32_t left, int32_t right, int16_t* out_l, int16_t* out_r)
{
    // The louder channel drives one gain for both, so limiting does not shift the stereo image.
    const int32_t p = iabs(left) > iabs(right) ? iabs(left) : iabs(right);
    const int64_t d = 2 * (((int64_t{p} * s->peak_scale) >> 16) - s->limiter_env);
    int64_t e = s->limiter_env + ((d * s->limiter_attack) >> 16)
        + (((d < 0 ? -d : d) * s->limiter_release) >> 16);
    const int64_t hold = (int64_t{p} * s->hold_scale) >> 16;
    // The envelope may not fall below the present peak. As hold_scale equals peak_scale, it jumps
    // to a new peak at once, and the slow rates shape the decay.
    if (e < hold)
        e = hold;
    s->limiter_env = sat32(e);
    // One Newton step of the reciprocal: g -> g (2 - c) with c = max(e, T) g in Q19.
    const int64_t env = s->limiter_env > kLimiterThreshold ? s->limiter_env : kLimiterThreshold;
    const int64_t c = (env * s->limiter_gain) >> 16;
    int64_t t = (int64_t{2} << 19) - c;
    // The floor lets one step cut the gain to a quarter at most. For an envelope of twice the
    // threshold, a gain of 4096 goes to 1024, 1536, 1920, 2040 and on towards 2048, the exact
    // half.
    if (t < (int64_t{1} << 17))
        t = int64_t{1} << 17;
    int64_t g = (int64_t{s->limiter_gain} * t) >> 19;
    if (g < 1)
        g = 1;
    if (g > 32767)
        g = 32767;
    s->limiter_gain = static_cast<int32_t>(g);
    *out_l = sat16(((((int64_t{left} * g) >> 16) * s->out_gain_left >> 16) + 16) >> 5);
    *out_r = sat16(((((int64_t{right} * g) >> 16) * s->out_gain_right >> 16) + 16) >> 5);
}

// The stereo output of a block with no headroom ramp under way: the limiter's state stays
// in registers for the block and the frames go straight to interleaved 16-bit pairs.
void convert_output_stereo(GruvState* s, int16_t* out, int32_t first_frame)
{
    const int32_t dec = s->dec_factor;
    const int64_t peak_scale = s->peak_scale, hold_scale = s->hold_scale;
    const int64_t attack = s->limiter_attack, release = s->limiter_release;
    const int64_t gain_l = s->out_gain_left, gain_r = s->out_gain_right;
    int32_t env32 = s->limiter_env;
    int32_t gain = s->limiter_gain;
    int16_t* o = out + static_cast<int64_t>(first_frame) * 2;
    // The arithmetic is that of limit_pair, step for step. A change to one has to be made in the
    // other, or the sound would change whenever a ramp starts or ends.
    for (int32_t k = 0; k < s->frames_out; ++k) {
        const int32_t i = k * dec;
        const int32_t left = satbits(int64_t{s->block[0][i]} + s->block[1][i], 28);
        const int32_t right = satbits(int64_t{s->block[0][i]} - s->block[1][i], 28);
        const int32_t p = iabs(left) > iabs(right) ? iabs(left) : iabs(right);
        const int64_t d = 2 * (((int64_t{p} * peak_scale) >> 16) - env32);
        int64_t e = env32 + ((d * attack) >> 16) + (((d < 0 ? -d : d) * release) >> 16);
        const int64_t hold = (int64_t{p} * hold_scale) >> 16;
        if (e < hold)
            e = hold;
        env32 = sat32(e);
        const int64_t env = env32 > kLimiterThreshold ? env32 : kLimiterThreshold;
        const int64_t c = (env * gain) >> 16;
        int64_t t = (int64_t{2} << 19) - c;
        if (t < (int64_t{1} << 17))
            t = int64_t{1} << 17;
        int64_t g = (int64_t{gain} * t) >> 19;
        if (g < 1)
            g = 1;
        if (g > 32767)
            g = 32767;
        gain = static_cast<int32_t>(g);
        o[2 * k] = sat16(((((int64_t{left} * g) >> 16) * gain_l >> 16) + 16) >> 5);
        o[2 * k + 1] = sat16(((((int64_t{right} * g) >> 16) * gain_r >> 16) + 16) >> 5);
    }
    s->limiter_env = env32;
    s->limiter_gain = gain;
}

void convert_output(GruvState* s, int16_t* out, int32_t total_frames, int32_t first_frame)
{
    const int32_t dec = s->dec_factor;
    const int32_t ch_out = s->output_channels;
    // The fast path reads the output gains once per block, so it has to stay closed both during an
    // output ramp and while one is waiting to start.
    if (s->output_config == 0 && ch_out == 2 && !s->planar && !s->ramp_out_waiting
        && s->ramp_out_pos < 0) {
        convert_output_stereo(s, out, first_frame);
        return;
    }
    for (int32_t k = 0; k < s->frames_out; ++k) {
        const int32_t i = k * dec;
        const int32_t f = first_frame + k;
        // The countdown is in internal samples and drops by dec per output frame. With a latency
        // of 10 and dec 4 it goes 10, 6, 2, -2, and the ramp starts on the fourth frame.
        if (s->ramp_out_waiting) {
            if (s->ramp_out_countdown <= 0) {
                s->ramp_out_waiting = 0;
                s->ramp_out_pos = 0;
            } else {
                s->ramp_out_countdown -= dec;
            }
        }
        if (s->ramp_out_pos >= 0) {
            s->ramp_out_pos += dec;
            if (s->ramp_out_pos >= kGruvHeadroomRamp) {
                s->ramp_out_pos = -1;
                set_output_headroom(s, s->ramp_out_to);
            } else {
                set_output_headroom(
                    s, ramp_value(s->ramp_out_from, s->ramp_out_to, s->ramp_out_pos));
            }
        }
        if (s->output_config == 0) {
            const int32_t l = satbits(int64_t{s->block[0][i]} + s->block[1][i], 28);
            const int32_t r = satbits(int64_t{s->block[0][i]} - s->block[1][i], 28);
            int16_t ol, orr;
            limit_pair(s, l, r, &ol, &orr);
            if (ch_out >= 2) {
                write_out(out, s->planar, ch_out, total_frames, f, 0, ol);
                write_out(out, s->planar, ch_out, total_frames, f, 1, orr);
            } else if (ch_out == 1) {
                write_out(out, s->planar, 1, total_frames, f, 0,
                    static_cast<int16_t>((int32_t{ol} + orr) / 2));
            }
            continue;
        }
        int32_t v[4];
        int32_t n = 2;
        // The limiter and the compensation gain act on configuration 0; the others go out through
        // round16. Configuration 2 rebuilds four channels from two mid/side pairs, and the loop
        // below drops those beyond ch_out.
        if (s->output_config == 1) {
            v[0] = s->block[0][i];
            v[1] = s->block[1][i];
        } else if (s->output_config == 2) {
            v[0] = sat32(int64_t{s->block[0][i]} + s->block[1][i]);
            v[1] = sat32(int64_t{s->block[0][i]} - s->block[1][i]);
            v[2] = sat32(int64_t{s->block[2][i]} + s->block[3][i]);
            v[3] = sat32(int64_t{s->block[2][i]} - s->block[3][i]);
            n = 4;
        } else {
            for (int p = 0; p < 4; ++p)
                v[p] = s->block[p][i];
            n = 4;
        }
        for (int32_t c = 0; c < n && c < ch_out; ++c)
            write_out(out, s->planar, ch_out, total_frames, f, c, round16(v[c]));
    }
}

GRUV_VECTOR_CLONES void process_blocks(GruvState* s, const int16_t* input, int16_t* output,
    int32_t frames, int32_t out_frames, int32_t blocks)
{
    // frames and out_frames are the full buffer lengths, needed to find planar channels; the block
    // number supplies the position inside them.
    for (int32_t b = 0; b < blocks; ++b) {
        convert_input(s, input, frames, b * s->frames_in);
        run_chain(s);
        run_switching_fade(s);
        convert_output(s, output, out_frames, b * s->frames_out);
    }
}

} // namespace

namespace gruv {

// Interleaved stereo at the internal rate with no headroom ramp: one matrix for the whole
// block, straight into mid and side.
void convert_stereo_input_plain(GruvState* s, const int16_t* src)
{
    const int64_t hg = s->headroom_gain;
    const int64_t m0 = s->matrix[0], m1 = s->matrix[1], m2 = s->matrix[2], m3 = s->matrix[3];
    for (int32_t k = 0; k < kGruvBlock; ++k) {
        const int64_t l = int64_t{src[2 * k]} << 12;
        const int64_t r = int64_t{src[2 * k + 1]} << 12;
        s->block[0][k] = satbits(sat32((((l * m0 + r * m1) >> 15) * hg) >> 15), 28);
        s->block[1][k] = satbits(sat32((((l * m2 + r * m3) >> 15) * hg) >> 15), 28);
    }
    for (int p = 2; p < kGruvPlanes; ++p)
        for (int32_t i = 0; i < kGruvBlock; ++i)
            s->block[p][i] = 0;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {
// Four frames at a time: the samples (28 bits after the shift) by the matrix words are exact
// 32 x 32-bit multiplies; where each row's magnitudes sum to at most 2^16 the row's sum
// shifted by 15 fits 32 bits, so the logical shift's low half is it and its product with the
// headroom gain is exact too. The clamp to the values whose shift fits 28 bits comes before
// the last shift.
__attribute__((target("avx2"))) inline __m128i input_row(
    __m256i l, __m256i r, __m256i a, __m256i b, __m256i hg, __m256i hi, __m256i lo, __m256i pack)
{
    // The multiply reads the low signed half of each 64-bit lane. l therefore works with the
    // interleaved pair as loaded, while r had to be shifted down by 32 first.
    const __m256i sum = _mm256_add_epi64(_mm256_mul_epi32(l, a), _mm256_mul_epi32(r, b));
    __m256i w = _mm256_mul_epi32(_mm256_srli_epi64(sum, 15), hg);
    w = _mm256_blendv_epi8(w, hi, _mm256_cmpgt_epi64(w, hi));
    w = _mm256_blendv_epi8(w, lo, _mm256_cmpgt_epi64(lo, w));
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(_mm256_srli_epi64(w, 15), pack));
}
__attribute__((target("avx2"))) void convert_stereo_input_lanes(GruvState* s, const int16_t* src)
{
    const __m256i m0 = _mm256_set1_epi64x(s->matrix[0]), m1 = _mm256_set1_epi64x(s->matrix[1]);
    const __m256i m2 = _mm256_set1_epi64x(s->matrix[2]), m3 = _mm256_set1_epi64x(s->matrix[3]);
    const __m256i hg = _mm256_set1_epi64x(s->headroom_gain);
    // After the final shift by 15 these limits become 2^27 - 1 and -2^27, the same range that
    // satbits(…, 28) gives in the plain version.
    const __m256i hi = _mm256_set1_epi64x((int64_t{1} << 42) - 1);
    const __m256i lo = _mm256_set1_epi64x(-(int64_t{1} << 42));
    const __m256i pack = _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6);
    // Four stereo frames are taken per pass, so kGruvBlock has to be a multiple of four; the
    // unaligned loads and stores put no demand on src.
    for (int32_t k = 0; k < kGruvBlock; k += 4) {
        const __m256i x = _mm256_slli_epi32(
            _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * k))),
            12);
        const __m256i r = _mm256_srli_epi64(x, 32);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(&s->block[0][k]), input_row(x, r, m0, m1, hg, hi, lo, pack));
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(&s->block[1][k]), input_row(x, r, m2, m3, hg, hi, lo, pack));
    }
    for (int p = 2; p < kGruvPlanes; ++p)
        std::memset(s->block[p], 0, sizeof s->block[p]);
}
} // namespace
#endif

bool convert_stereo_input_avx2(GruvState* s, const int16_t* src)
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int64_t mid = int64_t{iabs(s->matrix[0])} + iabs(s->matrix[1]);
    const int64_t side = int64_t{iabs(s->matrix[2])} + iabs(s->matrix[3]);
    // The lanes are exact only while each matrix row adds up to at most 65536 in magnitude.
    // Returning false leaves the block untouched, and the caller then runs the plain version.
    if (!avx2 || mid > 65536 || side > 65536)
        return false;
    convert_stereo_input_lanes(s, src);
    return true;
#else
    (void)s;
    (void)src;
    return false;
#endif
}

int32_t headroom_gain_of(int32_t headroom)
{
    if (headroom <= 0)
        return kGruvFull;
    // Cubic over one 6 dB step (6144 units gives 16329), repeated for each further step.
    int64_t gain = 32768;
    int32_t h = headroom;
    // For 9216 units the loop runs once and leaves a gain of 16329 and h = 3072; the cubic at x =
    // 16384 gives 23207, and the product is 11564, close to -9 dB. Exactly 6144 is left to the
    // cubic, whose end point is the same 16329.
    while (h > 6144) {
        gain = (gain * 16329) >> 15;
        h -= 6144;
    }
    const int64_t x = (int64_t{h} << 15) / 6144;
    int64_t p = -1935;
    p = 8263 + ((x * p) >> 15);
    p = -22766 + ((x * p) >> 15);
    p = 32767 + ((x * p) >> 15);
    const int64_t g = (gain * p) >> 15;
    return static_cast<int32_t>(g > kGruvFull ? kGruvFull : g);
}

int32_t chain_latency(const GruvState* s)
{
    // update_headroom uses this sum to delay the output ramp until audio attenuated with the new
    // gain has come through, so it has to match what run_chain really delays.
    int32_t total = 0;
    for (int32_t m = 0; m < kGruvModules; ++m)
        if (s->enabled[m] >= 0)
            total += s->delay[m];
    // A skipped surround slot is covered by the expander or the headphone module.
    if (s->enabled[kMobileSurround] < 0)
        total += mobilesurround_delay(s->internal_rate);
    return total;
}

} // namespace gruv

extern "C" {

void gruv_mem_utils_init(void* (*malloc_fn)(size_t), void (*free_fn)(void*),
    void* (*memcpy_fn)(void*, const void*, size_t), void* (*memset_fn)(void*, int, size_t))
{
    // A null argument keeps the function already in place, so a caller can replace a single hook.
    if (malloc_fn)
        gruv_malloc = malloc_fn;
    if (free_fn)
        gruv_free = free_fn;
    if (memcpy_fn)
        gruv_memcpy = memcpy_fn;
    if (memset_fn)
        gruv_memset = memset_fn;
}

GruvHandle gruv_open(void)
{
    // The engine state and all module states share one allocation, each part rounded up for
    // alignment; the ring is a second one.
    int32_t total = round_words(sizeof(GruvState));
    int32_t sizes[kGruvModules];
    int32_t ring_positions = 64;
    int32_t largest = 0;
    for (int32_t m = 0; m < kGruvModules; ++m) {
        sizes[m] = round_words(gruv_chain[m]->get_state_size());
        total += sizes[m];
        // Rate 0 is the highest internal rate and so has the longest delays. The capacity found
        // here serves the lower rates too, and layout_ring never has to allocate.
        const int32_t d = gruv_chain[m]->get_delay_length(0);
        ring_positions += d;
        if (d > largest)
            largest = d;
    }
    ring_positions = ring_length_for(ring_positions + largest);
    auto* raw = static_cast<uint8_t*>(gruv_malloc(static_cast<size_t>(total)));
    if (raw == nullptr)
        return nullptr;
    auto* ring
        = static_cast<int32_t*>(gruv_malloc(sizeof(int32_t) * ring_capacity_words(ring_positions)));
    // The first allocation is released by hand, so a failed open leaves nothing behind.
    if (ring == nullptr) {
        gruv_free(raw);
        return nullptr;
    }
    gruv_memset(raw, 0, static_cast<size_t>(total));
    auto* s = reinterpret_cast<GruvState*>(raw);
    s->ring = ring;
    s->ring_capacity = ring_positions;
    s->ring_length = ring_positions;
    gruv_memset(ring, 0, sizeof(int32_t) * ring_capacity_words(ring_positions));
    uint8_t* next = raw + round_words(sizeof(GruvState));
    for (int32_t i = 0; i < kGruvCommonParams; ++i)
        s->common[i] = kCommonSpecs[i].fallback;
    s->state[0] = nullptr;
    s->params[0] = s->common;
    s->params_len[0] = kGruvCommonParams;
    s->specs[0] = kCommonSpecs;
    s->feature_to_module[0] = -1;
    for (int32_t m = 0; m < kGruvModules; ++m) {
        const GruvModuleFns* f = gruv_chain[m];
        // The module has to be opened on its cleared memory before its parameters are asked for,
        // as they may live inside that state.
        s->state[f->feature] = next;
        next += sizes[m];
        f->open(s->state[f->feature]);
        s->params[f->feature] = f->get_params(s->state[f->feature]);
        s->params_len[f->feature] = f->get_params_len();
        s->specs[f->feature] = f->get_params_specs();
        s->feature_to_module[f->feature] = m;
        s->enabled[m] = 0;
        s->delay[m] = f->get_delay_length(0);
    }
    // No valid setting equals -1, so the first gruv_process finds rate and input configuration
    // changed. It then sets the step sizes, lays out the ring and, because of the reset, returns
    // silence for that call.
    s->rate_index = -1;
    s->internal_rate = -1;
    s->input_config = -1;
    s->stereo_matrix = 0;
    s->internal_config_param = 0;
    s->up_factor = s->dec_factor = 1;
    s->frames_in = s->frames_out = kGruvBlock;
    s->internal_channels = 2;
    s->output_channels = 2;
    s->headroom_gain = 32768;
    s->compensation_gain = 8192;
    s->ramp_in_pos = s->ramp_out_pos = -1;
    s->balance_left = s->balance_right = kGruvFull;
    // These are the neutral output values: 4096 for the scales is half the compensation of 8192,
    // and a limiter gain of 4096 holds steady at the threshold. A left signal of 4096000 comes out
    // as 1000 again.
    s->peak_scale = s->hold_scale = 4096;
    s->out_gain_left = s->out_gain_right = 8192;
    s->limiter_gain = 4096;
    s->fade_gain = kGruvFull;
    s->matrix[0] = s->matrix[1] = s->matrix[2] = 16384;
    s->matrix[3] = -16384;
    s->mono_gain = 11585 * 2;
    s->pending = 0xFFFu;
    s->change_flags = 7;
    return s;
}

void gruv_close(GruvHandle s)
{
    if (s == nullptr)
        return;
    // Modules are closed while their memory still exists; their states lie inside the block of s,
    // so the last free covers them all.
    for (int32_t m = 0; m < kGruvModules; ++m)
        gruv_chain[m]->close(module_state(s, m));
    gruv_memset(s->ring, 0, sizeof(int32_t) * ring_capacity_words(s->ring_capacity));
    gruv_free(s->ring);
    gruv_free(s);
}

void gruv_set_ex(GruvHandle s, int32_t feature, int32_t parameter, int32_t value)
{
    if (s == nullptr || feature < 0 || feature >= kGruvFeatures)
        return;
    if (parameter < 0 || parameter >= s->params_len[feature])
        return;
    int16_t* p = s->params[feature];
    // Writing the value already in place sets no pending bit, so a caller may repeat its settings
    // without starting a fade. The range check and the bypass rule belong to gruv_set.
    if (p[parameter] != value) {
        p[parameter] = static_cast<int16_t>(value);
        s->pending |= 1u << feature;
    }
}

void gruv_set(GruvHandle s, int32_t feature, int32_t parameter, int32_t value)
{
    if (s == nullptr || feature < 0 || feature >= kGruvFeatures)
        return;
    if (parameter < 0 || parameter >= s->params_len[feature])
        return;
    const GruvParamSpec& spec = s->specs[feature][parameter];
    if (value < spec.minimum || value > spec.maximum)
        return;
    // During a bypass, a request to switch a module goes to the saved enables and takes effect
    // when the bypass ends. bypass_all is the applied state: an enable set after the bypass
    // request but before the next gruv_process is still written directly and saved there.
    if (feature != 0 && parameter == 0 && s->bypass_all == 1) {
        s->saved_enables[s->feature_to_module[feature]] = static_cast<int16_t>(value);
        return;
    }
    gruv_set_ex(s, feature, parameter, value);
}

int32_t gruv_get(GruvHandle s, int32_t feature, int32_t parameter)
{
    if (s == nullptr || feature < 0 || feature >= kGruvFeatures)
        return 0;
    if (parameter < 0 || parameter >= s->params_len[feature])
        return 0;
    // This is the value in force, so during a bypass a switched-off module reads 0 here whatever
    // was saved for it. The 0 for bad arguments looks the same.
    return s->params[feature][parameter];
}

int32_t gruv_process(GruvHandle s, const int16_t* input, int16_t* output, int32_t frames)
{
    if (s == nullptr || input == nullptr || output == nullptr || frames < 0)
        return -1;
    // This is the one place where settings take effect, so a change made between calls starts with
    // the first block of the next call, however many blocks that call holds.
    if (s->pending)
        apply_changes(s);
    // Only whole blocks are processed. A remainder is neither read nor kept for the next call, and
    // the result is -1 even though the whole blocks before it were written.
    const int32_t blocks = frames / s->frames_in;
    const bool whole = frames % s->frames_in == 0;
    const int32_t out_frames = blocks * s->frames_out;
    if (s->reset) {
        // A new internal rate: the ring and the filters hold nothing valid yet.
        s->reset = 0;
        // The four-channel configurations fill at most four output channels, so the silence is
        // sized the same way.
        int32_t outch = s->output_channels;
        if (s->output_config >= 2 && outch > 4)
            outch = 4;
        gruv_memset(output, 0,
            sizeof(int16_t) * static_cast<size_t>(out_frames) * static_cast<size_t>(outch));
        return whole ? 0 : -1;
    }
    process_blocks(s, input, output, frames, out_frames, blocks);
    return whole ? 0 : -1;
}

} // extern "C"
