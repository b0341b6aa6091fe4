// The EXIF info record and its functions, which the camera-algorithm library also fills: they
// are published with the engines' interfaces (pixmora/exif_info.h).
#pragma once
#include "pixmora/exif_info.h"
