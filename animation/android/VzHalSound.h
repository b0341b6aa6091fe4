// Sound entries of the host table: PCM played through the Java host object's audio device,
// and the Java decoders of the sound formats the runtime does not decode itself.
#pragma once

#include <cstdint>

#include "YLSoundDecoder.h"
#include "vzHAL.h"

void* vzHALSoundCreateDecoder(void* user, int32_t format, const HNWaveInfo* wave);
void vzHALSoundDestroyDecoder(void* user, void* decoder);
void vzHALSoundSetupDecoder(void* user, void* decoder, const HNSoundDecoderInfo* data);
int32_t vzHALSoundDecodeSound(void* user, void* decoder, void* destination, int32_t length);
int32_t vzHALSoundOpenDevice(void* user, const void* wave);
void vzHALSoundCloseDevice(void* user);
void vzHALSoundPlayBuffer(void* user, const void* data, int32_t length);
void vzHALSoundPlaySound(void* user, int32_t id, const HNSoundEvent* event);
void vzHALSoundStopSound(void* user, int32_t id, int32_t audioType);
