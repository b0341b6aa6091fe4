// The engine's own bounded printf-style formatter, used for every log line, assertion text,
// compact-log line and NMEA sentence. Its output differs from the C library's on purpose
// (signed padding, three-digit exponents, "%g" precision, texts for non-finite values).
#pragma once

#include <cstdarg>
#include <cstdint>

// Number of characters stored (no terminator counted). A null buffer or format, or size 0,
// store nothing and give 0. The text is cut after `size` characters; a terminator is stored
// only when fewer than `size` were stored. Integer arguments are 32-bit, as on the phone:
// "%ld"/"%lx" read a long and keep its low 32 bits; "ll" is unsupported.
int TpUtlStrVFormat(char* buffer, uint32_t size, const char* format, va_list args);
int TpUtlStrFormat(char* buffer, uint32_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// Same with a size of 65535.
int TpUtlStrPrintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
