// The position engine's tests run against the inert chip stand-in (the measurement engine has
// tests of its own): installed before any test builds an engine.
#include "InertChip.h"

namespace {
const bool installed = (InstallInertChip(), true);
}
