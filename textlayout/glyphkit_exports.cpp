// libglyphkit: the shared library the host renderer loads. All code lives in
// textlayout_core; this unit only gives the deliverable its own object.
#include "glyphkit.h"
