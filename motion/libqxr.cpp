// The motion processing library as the motion daemon loads it: the exported operations live in
// the area libraries (gesture, glyph, orientation, pedometers, stabilisation, fusion); this
// file only anchors the deliverable.
#include "qxr_gesture.h"
#include "qxr_glyph.h"
#include "qxr_orient.h"
#include "qxr_ped.h"
#include "qxr_eis.h"
#include "qxr_fusion.h"
