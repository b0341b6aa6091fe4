// The light model behind the simulated OMAP3 ISP camera: a scene of a given luminance and
// colour temperature, seen by the sensor through its exposure time and analogue gain, summed
// by the H3A engine into AEWB paxels. The same functions give the tests the truth: the light
// (exposure time x gain factor) at which the scene reaches a given mean level.
//
// Pixel model, per colour c of paxel (column i, row j) of a grid of C x R paxels:
//   level = luminance x reflectance(i, j) x colour(c, kelvin) x exposure_us x 2^(gain/10) / 40000
// on the sensor's 10-bit scale, clipped at 1023. reflectance runs linearly from 0.5 (top left)
// to 1.5 (bottom right), mean 1.0; colour(c, kelvin) sets red against blue and
// keeps the luma (77 R + 150 G + 29 B) / 256 at the scene's luminance: red and blue are the
// inverses of the sensor's neutral gains at that temperature (isp_scene_neutral_gains). The gain control value
// is in tenths of a stop (10 doubles the light).
#ifndef ZJX_PLATFORM_ISP_SCENE_H
#define ZJX_PLATFORM_ISP_SCENE_H

#include <cstddef>
#include <cstdint>

// The AEWB engine's window set-up, as the ISP's AEWB configuration request gives it.
struct isp_aewb_grid {
    uint16_t saturation_limit;
    uint16_t win_height, win_width;
    uint16_t ver_count, hor_count;
    uint16_t ver_inc, hor_inc;
};

// Sample points summed into one paxel: window area over the subsampling step, as the ISP
// counts them (0 when the grid is not configured).
uint32_t isp_scene_points(const isp_aewb_grid& grid);

// Mains flicker of the scene's light: the light pulses at twice `mains_hz` with the given
// depth (0.1 = +-10 %); paxel row j of a frame is read out at frame_start_us + j x paxel_row_us.
// With `over_exposure` each row sums the light over its exposure time ending at its readout, as
// a rolling shutter does: exposures of whole flicker periods see no bands; otherwise a row
// sees the light of its readout instant.
struct isp_flicker {
    uint32_t mains_hz; // 0: steady light
    double depth;
    double frame_start_us;
    uint32_t paxel_row_us;
    bool over_exposure = false;
};

// Fills an AEWB statistics buffer for one frame (with `flicker`, banded rows): groups of eight paxels of eight 16-bit words
// ({Gr, R, B, Gb} sums, then the same sums over unsaturated points only) and eight 16-bit
// unsaturated-point counts, 144 bytes a group, the last group partial. Returns the bytes
// written (0 when the grid is not configured or the buffer is too small for it).
size_t isp_scene_fill_aewb(uint8_t* buffer, size_t size, const isp_aewb_grid& grid,
    double luminance, uint32_t kelvin, uint32_t exposure_us, int32_t gain_tenths,
    const isp_flicker* flicker = nullptr);

// The light factor of an exposure: exposure_us x 2^(gain_tenths / 10).
double isp_scene_light(uint32_t exposure_us, int32_t gain_tenths);

// Mean luma of all paxels (10-bit scale, clipping included) at a given light; with `gains`
// ({Gr, R, B, Gb}, 1.0 = unity) the channels are weighted as a white balance would.
double isp_scene_mean_level(const isp_aewb_grid& grid, double luminance, uint32_t kelvin,
    double light, const double* gains = nullptr);

// The light at which the mean luma is `level` (10-bit scale); found by bisection, so clipping
// is accounted for. Returns a negative value when the level cannot be reached.
double isp_scene_light_for_level(const isp_aewb_grid& grid, double luminance, uint32_t kelvin,
    double level, const double* gains = nullptr);

// The red and blue gains (1.0 = green's) that make a gray surface neutral under light of the
// given temperature: the simulated sensor's white-balance truth.
void isp_scene_neutral_gains(uint32_t kelvin, double* red, double* blue);

#endif
