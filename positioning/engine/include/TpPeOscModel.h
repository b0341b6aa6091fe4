// The reference oscillator model as the engine's measurement and fix records read it: the
// oscillator offset and its uncertainty (fractions of the nominal frequency) and its drift.
#pragma once

struct TpPeOscModel {
    double offset = 0.0;
    double offsetUnc = 0.0;
    double drift = 0.0;
};
