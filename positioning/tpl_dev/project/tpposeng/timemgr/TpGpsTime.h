// The engine's GPS time record: full week, millisecond of the week with its microsecond and
// nanosecond parts, and the uncertainty. The same layout carries GLONASS time.
#pragma once

#include <cstdint>

struct TpGpsTime {
  uint16_t week = 0;
  uint32_t towMs = 0;
  uint16_t us = 0;
  uint16_t ns = 0;
  uint32_t uncertaintyUs = 0xFFFFFFFFu;  // 0xFFFFFFFF = no time known
};
