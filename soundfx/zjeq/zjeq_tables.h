// Coefficient tables of the equaliser: preset cascades designed for 44100 Hz and the
// acoustic compensation cascades of the speaker and headset per sample rate.
#pragma once

#include <cstdint>

// One biquad section: three 32-bit words of six Q14 values. `unity` is a constant 16383
// the filter does not read; a1/a2 are stored with the feedback sign folded in.
struct EqSection {
    int16_t b1;
    int16_t b0;
    int16_t unity;
    int16_t b2;
    int16_t a2;
    int16_t a1;
};
static_assert(sizeof(EqSection) == 12, "a section is three 32-bit words");

extern const EqSection OAEP_ACOUSTIC_Coeff_44100[3];
extern const EqSection OAEP_BASSBOOSTER_Coeff_44100[1];
extern const EqSection OAEP_BASSREDUCER_Coeff_44100[1];
extern const EqSection OAEP_CLASSICAL_Coeff_44100[3];
extern const EqSection OAEP_DANCE_Coeff_44100[3];
extern const EqSection OAEP_DEEP_Coeff_44100[3];
extern const EqSection OAEP_ELECTRONIC_Coeff_44100[3];
extern const EqSection OAEP_HIPHOP_Coeff_44100[3];
extern const EqSection OAEP_JAZZ_Coeff_44100[3];
extern const EqSection OAEP_LATIN_Coeff_44100[2];
extern const EqSection OAEP_LOUDNESS_Coeff_44100[4];
extern const EqSection OAEP_LOUNGE_Coeff_44100[3];
extern const EqSection OAEP_PIANO_Coeff_44100[4];
extern const EqSection OAEP_POP_Coeff_44100[3];
extern const EqSection OAEP_RNB_Coeff_44100[3];
extern const EqSection OAEP_ROCK_Coeff_44100[3];
extern const EqSection OAEP_SMALLSPEAKERS_Coeff_44100[2];
extern const EqSection OAEP_SPOKENWORD_Coeff_44100[3];
extern const EqSection OAEP_TREBLEBOOSTER_Coeff_44100[3];
extern const EqSection OAEP_TREBLEREDUCER_Coeff_44100[2];
extern const EqSection OAEP_VOCALBOOSTER_Coeff_44100[3];

extern const EqSection Eq_Section_Filter_SP_8000[6];
extern const EqSection Eq_Section_Filter_SP_11025[6];
extern const EqSection Eq_Section_Filter_SP_12000[6];
extern const EqSection Eq_Section_Filter_SP_16000[7];
extern const EqSection Eq_Section_Filter_SP_22050[7];
extern const EqSection Eq_Section_Filter_SP_24000[7];
extern const EqSection Eq_Section_Filter_SP_32000[8];
extern const EqSection Eq_Section_Filter_SP_44100[8];
extern const EqSection Eq_Section_Filter_SP_48000[8];
extern const EqSection Eq_Section_Filter_HS_8000[6];
extern const EqSection Eq_Section_Filter_HS_11025[6];
extern const EqSection Eq_Section_Filter_HS_12000[6];
extern const EqSection Eq_Section_Filter_HS_16000[7];
extern const EqSection Eq_Section_Filter_HS_22050[7];
extern const EqSection Eq_Section_Filter_HS_24000[7];
extern const EqSection Eq_Section_Filter_HS_32000[8];
extern const EqSection Eq_Section_Filter_HS_44100[8];
extern const EqSection Eq_Section_Filter_HS_48000[8];
