// Text-input entries of the host table: the Java input method edits the field under input.
#pragma once

#include <cstdint>

#include "HNInput.h"

int32_t vzHALInputTextBegin(void* user, int32_t version, const HNTextInfo* info);
void vzHALInputTextEnd(void* user, int32_t flag);
int32_t vzHALInputTextSetSelection(void* user, int32_t start, int32_t end);
