// The glyph recogniser's working record and internal steps, for its tests.
#ifndef QXR_GLYPH_INTERNAL_H
#define QXR_GLYPH_INTERNAL_H

#include "qxr_glyph.h"

struct GlyphData {
    double strokeX[512];
    double strokeY[512];
    uint16_t count;
    int16_t features[32]; // direction, radius, X position, Y position (8 each)
    int16_t ids[256];
    int16_t pieces[256];
    int16_t library[256][32];
    uint16_t entries;
    double scores[256][4];
    uint16_t best_entry;
    uint8_t recording;
    uint16_t speed_thresh;
    double best_score;
    double prob_thresh;
};
static_assert(sizeof(GlyphData) == 33888, "the working record keeps its size");
extern GlyphData qxGlyphData;
extern uint8_t qxMinProbSet;

qxerror_t QXUpdateGlyph(void);
qxerror_t QXCreateGlyph(const double* P, const double* Q, int m);
int QXEvalFeatures(int n);
qxerror_t QXEvalGlyph(const int16_t observed[8], const int16_t templ[8], double* score);

#endif
