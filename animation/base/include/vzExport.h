// The runtime's exported C interface: every entry a host reaches through libvzjni carries one
// of these on its declaration, which gives it its plain C name and makes it visible from the
// library (the deliverable's export list names each one). VZ_STATUS_API marks the entries whose
// answer is a result code the caller must look at.
#pragma once

#include "zjx/base/export.h"

#define VZ_API extern "C" ZJX_EXPORT
#define VZ_STATUS_API extern "C" [[nodiscard]] ZJX_EXPORT
