// Stand-in for the phone's system property service. Properties live as one file per key in
// the directory named by ZJX_PROPERTY_DIR, so tests and the demo set them from outside; the
// functions are the ones libcutils offers (declared in <cutils/properties.h>).
#ifndef ZJX_PLATFORM_PROPERTIES_H
#define ZJX_PLATFORM_PROPERTIES_H

#include <cutils/properties.h>

// Name of the environment variable that holds the property directory.
#define ZJX_PROPERTY_DIR_VARIABLE "ZJX_PROPERTY_DIR"

#endif
