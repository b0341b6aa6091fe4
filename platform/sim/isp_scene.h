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

// Fills an AEWB statistics buffer from a 10-bit GRBG raw frame (little-endian 16-bit words,
// low 10 bits, `pitch` bytes a line) in the same layout: paxel (column i, row j) covers the
// window at (start_x + i x win_width, start_y + j x win_height); its sample points are the
// 2 x 2 quads at every hor_inc-th column and ver_inc-th row of the window, each giving Gr, R,
// B and Gb. A point counts as unsaturated when all four values are below the saturation limit
// (1023 when 0). Sums saturate at 0xFFFF. Points outside the frame are not summed. Returns the
// bytes written (0 when the grid is not configured or the buffer is too small for it).
size_t isp_scene_sum_aewb_grbg10(uint8_t* buffer, size_t size, const isp_aewb_grid& grid,
    uint32_t start_x, uint32_t start_y, const uint8_t* raw, uint32_t width, uint32_t height,
    uint32_t pitch);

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

// ---- Focus model ----------------------------------------------------------------------------
// The focus lens moves between lens positions (the focus control's unit). A subject at
// distance_cm is sharp at the lens position
//   focus(d) = infinity + (macro - infinity) x 10 / d      (d clamped to 10 cm and more)
// so infinity focuses at `infinity` and 10 cm at `macro`. The sharpness of a frame taken with
// the lens at position p is 1 / (1 + ((p - focus) / depth)^2): 1 at the focus, falling off on
// both sides without a second peak. The AF engine's paxels (48 bytes each: green sum, focus
// value 1, focus value 2, then 36 bytes left 0) carry green = 64 x luminance and the focus
// values green x 8 x texture x sharpness, texture running from 0.75 to 1.25 over the paxels;
// focus value 2 uses half the depth (a higher-frequency filter).
struct isp_focus_lens {
    int32_t infinity; // lens position that focuses infinity
    int32_t macro;    // lens position that focuses 10 cm
};

constexpr double ISP_SCENE_FOCUS_DEPTH = 40.0;
constexpr size_t ISP_SCENE_AF_PAXEL_BYTES = 48;

double isp_scene_focus_position(const isp_focus_lens& lens, double distance_cm);
double isp_scene_sharpness(double lens_position, double focus_position, double depth);

// Fills `paxels` AF paxels (as many as fit) for a frame whose exposure saw the lens at the
// given positions (samples over the exposure: a moving lens blurs the frame). Returns the bytes
// written.
size_t isp_scene_fill_af(uint8_t* buffer, size_t size, uint32_t paxels, double luminance,
    const double* lens_positions, size_t samples, double focus_position);

// ---- Module EEPROM ---------------------------------------------------------------------------
// The IMX072 module's calibration image: 2190 bytes of little-endian 16-bit values: white
// balance R, Gr, Gb, B (0); lens infinity and macro (8, 10); 64 lens-shading cells of R, Gr,
// Gb, B (12); black levels of gain steps 0 to 7 as four tables R, Gr, Gb, B (524); white
// blemish count (588) and up to 400 entries x, y (590).
constexpr size_t ISP_SCENE_IMX072_EEPROM_SIZE = 2190;

struct isp_eeprom_imx072 {
    uint16_t wb[4]; // R, Gr, Gb, B
    uint16_t infinity, macro;
    uint16_t shading[64][4]; // R, Gr, Gb, B of each cell of the 8 x 8 grid
    uint16_t black[4][8];    // R, Gr, Gb, B tables, gain steps 0 to 7
    uint16_t blemish_count;
    uint16_t blemish[400][2];
};

// The module the simulated camera carries: white balance 550, 603, 603, 493 (the golden module of
// the built-in white-balance tuning, whose colours the light model shows), the given lens
// stops, a shading grid rising from 256 at the centre towards the corners, black levels 64 + 2 x
// step (+1 on Gr and Gb), no blemish.
void isp_scene_eeprom_default(isp_eeprom_imx072* image, uint16_t infinity, uint16_t macro);
// Serialises the image: always ISP_SCENE_IMX072_EEPROM_SIZE bytes.
void isp_scene_eeprom_bytes(const isp_eeprom_imx072& image, uint8_t* out);

// ---- Memory-to-memory resizer -----------------------------------------------------------
// Bilinear resize of a packed 4:2:2 image (UYVY or YUYV, 2 bytes a pixel): the window
// (left, top, width, height) of the input is scaled to out_width x out_height. Luma and each
// chroma plane (half width) are sampled at pixel centres: source = (d + 0.5) x in / out - 0.5,
// clamped to the window, rounded to the nearest value. `uyvy` chooses the byte order.
void isp_scene_resize_422(const uint8_t* in, uint32_t in_pitch, uint32_t left, uint32_t top,
    uint32_t width, uint32_t height, uint8_t* out, uint32_t out_pitch, uint32_t out_width,
    uint32_t out_height, bool uyvy);

// The previewer stage of the previewer-resizer: 10-bit GRBG raw (little-endian 16-bit words,
// low 10 bits; G R on even rows, B G on odd rows) to packed 4:2:2 of the same size. Each 2 x 2
// quad gives one colour, R, (G1 + G2) / 2, B, on the 8-bit scale (value / 4), converted with
// the BT.601 full-range matrix (Y = 0.299 R + 0.587 G + 0.114 B, Cb = 128 - 0.168736 R -
// 0.331264 G + 0.5 B, Cr = 128 + 0.5 R - 0.418688 G - 0.081312 B), rounded and clamped; all
// four pixels of the quad take its Y, Cb and Cr. Width and height are even.
void isp_scene_preview_grbg10(const uint8_t* in, uint32_t in_pitch, uint32_t width, uint32_t height,
    uint8_t* out, uint32_t out_pitch, bool uyvy);

// ---- Test scene of captured frames ----------------------------------------------------------
// The picture a streaming camera node writes into each buffer: eight colour bars (white,
// yellow, cyan, green, magenta, red, blue, black; 8-bit values 255 or 0) over the top half and
// a grey ramp (255 x x / (width - 1)) over the bottom half. Colours are constant over each
// 2 x 2 quad: the quad's top-left pixel decides, so a developed raw frame and a 4:2:2 frame of
// the same size carry the same picture.
void isp_scene_test_pattern(
    uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint8_t rgb[3]);

// The light a picture is taken in: the scene's luminance and colour temperature, the sensor's
// exposure and gain, and the previewer's white-balance gains {Gr, R, B, Gb} and digital gain
// (1.0 = unity) that develop it. The test scene is a chart seen through the light model: a
// colour value v of the chart (0 to 255) reads on the sensor's 10-bit scale as
//   raw(c) = v x 4 x level x colour(c, kelvin) / ISP_SCENE_CHART_LEVEL, clipped at 1023,
// where level = luminance x exposure_us x 2^(gain/10) / 40000 is the light model's level of a
// surface of reflectance 1.0 (its paxels' mean): at the level an exposure aims at, a neutral
// chart shows its own values. A developed picture is raw(c) / 4 x gain(c) x digital gain,
// clipped at 255: the previewer's gains undo the light's colour, as white balance sets them.
constexpr double ISP_SCENE_CHART_LEVEL = 160.0;

struct isp_picture_light {
    double luminance;
    uint32_t kelvin;
    uint32_t exposure_us;
    int32_t gain_tenths;
    double wb[4];
    double digital_gain;
};

// The chart's colour at (x, y) as the sensor reads it (10-bit R, G, B) and as the previewer
// develops it (8-bit R, G, B, not rounded) in the given light.
void isp_scene_lit_pattern(uint32_t x, uint32_t y, uint32_t width, uint32_t height,
    const isp_picture_light& light, double raw[3], double developed[3]);

// Writes the test scene in the node's format: 'BA10' (10-bit GRBG in little-endian 16-bit
// words), 'UYVY' or 'YUYV' (BT.601 full range as the previewer stage develops it), with the
// given pitch, as far as `size` bytes hold whole lines. 'BA10' frames and frames without a
// light carry the chart's own values (each colour value x 4 in 'BA10'); developed frames with
// a light show the chart in that light. Returns the bytes written (0 for another format).
size_t isp_scene_fill_frame(uint32_t fourcc, uint32_t width, uint32_t height, uint32_t pitch,
    uint8_t* buffer, size_t size, const isp_picture_light* light = nullptr);

#endif
