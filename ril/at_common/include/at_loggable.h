// Which part of an AT command text may be written to a log: commands that carry a PIN, PUK or
// password are logged only up to their "=", never with their parameters, and answer lines that
// carry authentication material only up to their prefix. Shared by the radio
// interface layer's channels and the AT client library.
#ifndef ZJX_RIL_AT_LOGGABLE_H
#define ZJX_RIL_AT_LOGGABLE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// The number of leading characters of command that may be logged (0 for a null command).
size_t at_loggable_length(const char* command);

#ifdef __cplusplus
}
#endif

#endif
