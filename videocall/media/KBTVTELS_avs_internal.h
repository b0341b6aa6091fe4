// The audio/video subsystem's own steps over the H.223 writer and reader, shared by its source
// files.
#ifndef KBTVTELS_AVS_INTERNAL_H
#define KBTVTELS_AVS_INTERNAL_H

#include "KBTVTELS_avs_api.h"
#include "M4VT_Glue.h"

// The state a call leaves behind: FIFOs flushed, statuses cleared, modes 17, sync delays
// 700/700, state 0.
void KBTVTELS_avs_internalSetDefaults(KBTVTELS_AvsContext* c);
// The writer's and reader's tables, taken at creation; freed at clean-up (0x90110005 at the
// first one missing).
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_subscribeReaderAndWriter(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_unsubscribeReaderAndWriter(KBTVTELS_AvsContext* c);
// Opened while a call's media is prepared, closed when it stops or is reset.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalOpenWriter(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalOpenReader(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalCloseReader(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalCloseWriter(KBTVTELS_AvsContext* c);
// The reader's stream of a decoder: its type set, its handler taken.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_readerAudioStream(KBTVTELS_AvsContext* c, M4OSA_UInt32 format);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_readerVideoStream(KBTVTELS_AvsContext* c);
// The reader's next stream handler, of the family asked for (0x80000006 for another).
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_readerNextStream(
    KBTVTELS_AvsContext* c, M4OSA_UInt32 family, M4_StreamHandler** out);
// The reader told to work on the subsystem's configuration buffer with that size, at the
// decoder's picture size.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_readerConfiguration(KBTVTELS_AvsContext* c, M4OSA_UInt32 size);

// The audio path (protocol thread): drivers made and freed with the subsystem; the encoder
// started and the microphone opened when the encoders are prepared, the decoder and
// loudspeaker when the audio decoder starts; the encoder and decoder processing of a tick; the
// drivers and loudspeaker stopped (all of them, or only what is active: the first failure is
// the result); the microphone stopped and closed at once at clean-up.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_audioInit(KBTVTELS_AvsContext* c);
void KBTVTELS_avs_audioCleanUp(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalStartAudioEncoder(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalOpenAG(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalStartAudioDecoder(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalAudioEncoderProcess(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalAudioDecoderProcess(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalStopAudio(KBTVTELS_AvsContext* c, bool onlyActive);
void KBTVTELS_avs_closeAudioGrabberNow(KBTVTELS_AvsContext* c);
[[nodiscard]] const M4AG_Interface* KBTVTELS_avs_audioGrabber(const KBTVTELS_AvsContext* c);
// The call recorder handed to the audio decoder driver (a decoder reset forgets it).
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_giveRecorder(KBTVTELS_AvsContext* c);
// The sync delays handed to the audio decoder: 700 ms, plus the remote's skew once it is known.
void KBTVTELS_avs_applySyncDelay(KBTVTELS_AvsContext* c);

// The video path: drivers made and freed with the subsystem; the encoder started when the
// video encoder is prepared, the decoder when the video decoder starts; one media tick; the
// drivers stopped at the end of the media.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_videoInit(KBTVTELS_AvsContext* c);
void KBTVTELS_avs_videoCleanUp(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalStartVideoEncoder(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalStartVideoDecoder(KBTVTELS_AvsContext* c);
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalVideoTick(KBTVTELS_AvsContext* c);
// The video drivers stopped: the first failure is the result.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_internalStopVideo(KBTVTELS_AvsContext* c);
// The MPEG-4 decoder configuration the video encoder will send, into buffer.
[[nodiscard]] M4OSA_ERR KBTVTELS_avs_encoderDSI(KBTVTELS_AvsContext* c, M4OSA_UInt8* buffer,
    M4OSA_UInt32* size, M4OSA_UInt32 frameSize, M4OSA_UInt32 bitRate, M4OSA_UInt32 frameRate);

#endif
