// Dump files: one table ties each dump flag to its tap, its name part, its name buffer and its
// file handle.
#include "KBTVTELS_dumps.h"

#include <cstdio>
#include <cstring>

#include "KBTVTELS_dbg.h"
#include "M4OSA_Clock.h"
#include "M4OSA_FileCommon.h"

M4OSA_Char gAvsAudioTxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gAvsVideoTxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gMuxAudioTxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gMuxVideoTxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gNWTxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gNWRxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gMuxAudioRxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gMuxVideoRxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gAvsAudioRxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gAvsVideoRxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gDeMuxAudioRxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Char gDeMuxVideoRxFileName[KBTVTELS_DUMP_NAME_SIZE];
M4OSA_Context gAvsAudioTxFileHandle, gAvsVideoTxFileHandle, gMuxAudioTxFileHandle,
    gMuxVideoTxFileHandle, gNWTxFileHandle, gNWRxFileHandle, gMuxAudioRxFileHandle,
    gMuxVideoRxFileHandle, gAvsAudioRxFileHandle, gAvsVideoRxFileHandle, gDeMuxAudioRxFileHandle,
    gDeMuxVideoRxFileHandle;

namespace {

char g_folder[512] = KBTVTELS_DUMP_DEFAULT_FOLDER;

struct Dump {
    M4OSA_UInt32 flag;
    M4OSA_UInt32 tap;
    const char* part;
    M4OSA_Char* name;
    M4OSA_Context* handle;
};

const Dump kDumps[] = {
    {KBTVTELS_DUMP_CODEC_AUDIO_TX, 2, "CodecAudioTx", gAvsAudioTxFileName, &gAvsAudioTxFileHandle},
    {KBTVTELS_DUMP_CODEC_VIDEO_TX, 3, "CodecVideoTx", gAvsVideoTxFileName, &gAvsVideoTxFileHandle},
    {KBTVTELS_DUMP_MUXED_AUDIO_TX, 4, "MuxedAudioTx", gMuxAudioTxFileName, &gMuxAudioTxFileHandle},
    {KBTVTELS_DUMP_MUXED_VIDEO_TX, 5, "MuxedVideoTx", gMuxVideoTxFileName, &gMuxVideoTxFileHandle},
    {KBTVTELS_DUMP_NETWORK_TX, 6, "NetworkTx", gNWTxFileName, &gNWTxFileHandle},
    {KBTVTELS_DUMP_NETWORK_RX, 7, "NetworkRx", gNWRxFileName, &gNWRxFileHandle},
    {KBTVTELS_DUMP_DEMUXED_AUDIO_RX, 8, "DemuxedAudioRx", gDeMuxAudioRxFileName,
        &gDeMuxAudioRxFileHandle},
    {KBTVTELS_DUMP_DEMUXED_VIDEO_RX, 9, "DemuxedVideoRx", gDeMuxVideoRxFileName,
        &gDeMuxVideoRxFileHandle},
    {KBTVTELS_DUMP_BMI_AUDIO_RX, 10, "BMIAudioRx", gMuxAudioRxFileName, &gMuxAudioRxFileHandle},
    {KBTVTELS_DUMP_BMI_VIDEO_RX, 11, "BMIVideoRx", gMuxVideoRxFileName, &gMuxVideoRxFileHandle},
    {KBTVTELS_DUMP_CODEC_AUDIO_RX, 12, "CodecAudioRx", gAvsAudioRxFileName, &gAvsAudioRxFileHandle},
    {KBTVTELS_DUMP_CODEC_VIDEO_RX, 13, "CodecVideoRx", gAvsVideoRxFileName, &gAvsVideoRxFileHandle},
};

} // namespace

// reach-kept: the dump folder for tests and debugging (the default is the phone's card)
M4OSA_ERR KBTVTELS_AppSetDumpFolder(const M4OSA_Char* folder)
{
    const char* f = folder ? folder : KBTVTELS_DUMP_DEFAULT_FOLDER;
    if (std::strlen(f) >= sizeof g_folder)
        return M4ERR_PARAMETER;
    std::strcpy(g_folder, f);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_AppCreateDumpFileNames(void)
{
    M4OSA_Int32 now = 0;
    (void)M4OSA_clockGetTime(&now, 1000);
    for (const Dump& d : kDumps)
        std::snprintf(d.name, KBTVTELS_DUMP_NAME_SIZE, "%s%u_%s.bin", g_folder,
            static_cast<unsigned>(now), d.part);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_AppOpenDumpFiles(M4OSA_UInt32 flags)
{
    for (const Dump& d : kDumps)
        if (flags & d.flag) {
            M4OSA_Context h = nullptr;
            if (M4OSA_fileWriteOpen(&h, d.name, M4OSA_kFileWrite | M4OSA_kFileCreate) != M4NO_ERROR)
                h = nullptr;
            *d.handle = h;
        }
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_AppEnableDataDumps(M4OSA_UInt32 flags)
{
    for (const Dump& d : kDumps)
        if (flags & d.flag)
            (void)KBTVTELS_dbg_setDataTap(*d.handle, d.tap, 1);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_AppDisableDataDumps(M4OSA_UInt32 flags)
{
    for (const Dump& d : kDumps)
        if (flags & d.flag)
            (void)KBTVTELS_dbg_setDataTap(*d.handle, d.tap, 0);
    return M4NO_ERROR;
}

M4OSA_ERR KBTVTELS_AppCloseDumpFiles(M4OSA_UInt32 flags)
{
    for (const Dump& d : kDumps)
        if ((flags & d.flag) && *d.handle) {
            (void)M4OSA_fileWriteClose(*d.handle);
            *d.handle = nullptr;
        }
    return M4NO_ERROR;
}
