// Dump files of the data taps: the application layer names them once per engine start, opens
// and enables the ones its settings select, and disables and closes them at stop. Each holds
// the raw bytes of its tap back to back.
#ifndef KBTVTELS_DUMPS_H
#define KBTVTELS_DUMPS_H

#include "M4OSA_Types.h"

// Dump flags.
#define KBTVTELS_DUMP_CODEC_AUDIO_TX 0x001
#define KBTVTELS_DUMP_CODEC_VIDEO_TX 0x002
#define KBTVTELS_DUMP_MUXED_AUDIO_TX 0x004
#define KBTVTELS_DUMP_MUXED_VIDEO_TX 0x008
#define KBTVTELS_DUMP_NETWORK_TX 0x010
#define KBTVTELS_DUMP_NETWORK_RX 0x020
#define KBTVTELS_DUMP_BMI_AUDIO_RX 0x040
#define KBTVTELS_DUMP_BMI_VIDEO_RX 0x080
#define KBTVTELS_DUMP_CODEC_AUDIO_RX 0x100
#define KBTVTELS_DUMP_CODEC_VIDEO_RX 0x200
#define KBTVTELS_DUMP_DEMUXED_AUDIO_RX 0x400
#define KBTVTELS_DUMP_DEMUXED_VIDEO_RX 0x800

#define KBTVTELS_DUMP_NAME_SIZE 1024
#define KBTVTELS_DUMP_DEFAULT_FOLDER "/sdcard/"

extern M4OSA_Char gAvsAudioTxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gAvsVideoTxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gMuxAudioTxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gMuxVideoTxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gNWTxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gNWRxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gMuxAudioRxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gMuxVideoRxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gAvsAudioRxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gAvsVideoRxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gDeMuxAudioRxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Char gDeMuxVideoRxFileName[KBTVTELS_DUMP_NAME_SIZE];
extern M4OSA_Context gAvsAudioTxFileHandle, gAvsVideoTxFileHandle, gMuxAudioTxFileHandle,
    gMuxVideoTxFileHandle, gNWTxFileHandle, gNWRxFileHandle, gMuxAudioRxFileHandle,
    gMuxVideoRxFileHandle, gAvsAudioRxFileHandle, gAvsVideoRxFileHandle, gDeMuxAudioRxFileHandle,
    gDeMuxVideoRxFileHandle;

// The folder the dump files are named in (ends with "/"; null restores the default), bounded.
[[nodiscard]] M4OSA_ERR KBTVTELS_AppSetDumpFolder(const M4OSA_Char* folder);
// Names the twelve files "<folder><ms>_<part>.bin" with one time value.
[[nodiscard]] M4OSA_ERR KBTVTELS_AppCreateDumpFileNames(void);
[[nodiscard]] M4OSA_ERR KBTVTELS_AppOpenDumpFiles(M4OSA_UInt32 flags);
[[nodiscard]] M4OSA_ERR KBTVTELS_AppEnableDataDumps(M4OSA_UInt32 flags);
[[nodiscard]] M4OSA_ERR KBTVTELS_AppDisableDataDumps(M4OSA_UInt32 flags);
[[nodiscard]] M4OSA_ERR KBTVTELS_AppCloseDumpFiles(M4OSA_UInt32 flags);

#endif
