// The call recording manager as the feature engine holds it today: recordings are not written
// yet, so an open answers that it is not supported (the recording is then opened without a
// file, and its start, stop and close do nothing).
#include "KBTEVTELS_managers.h"
#include "M4OSA_Memory.h"

struct KBTEVTELS_filerecordmgr_Context {
    M4OSA_FileWriterOps writer;
    M4OSA_FileReaderOps reader;
};

M4OSA_ERR KBTEVTELS_filerecordmgr_init(KBTEVTELS_filerecordmgr_Context** context,
    const M4OSA_FileWriterOps* writer, const M4OSA_FileReaderOps* reader)
{
    if (!context || !writer || !reader)
        return M4ERR_PARAMETER;
    auto* r = static_cast<KBTEVTELS_filerecordmgr_Context*>(M4OSA_malloc(
        sizeof(KBTEVTELS_filerecordmgr_Context), KBTEVTELS_FILERECORD_ID, "apContext"));
    if (!r)
        return M4ERR_ALLOC;
    r->writer = *writer;
    r->reader = *reader;
    *context = r;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_filerecordmgr_cleanUp(KBTEVTELS_filerecordmgr_Context** context)
{
    if (!context || !*context)
        return M4ERR_PARAMETER;
    M4OSA_free(*context);
    *context = nullptr;
    return M4NO_ERROR;
}

M4OSA_ERR KBTEVTELS_filerecordmgr_reset(KBTEVTELS_filerecordmgr_Context*) { return M4NO_ERROR; }
M4OSA_ERR KBTEVTELS_filerecordmgr_open(
    KBTEVTELS_filerecordmgr_Context*, const M4OSA_Char*, M4OSA_UInt32)
{
    return KBTEVTELS_FILERECORD_ERR_NOT_SUPPORTED;
}
M4OSA_ERR KBTEVTELS_filerecordmgr_start(KBTEVTELS_filerecordmgr_Context*) { return M4NO_ERROR; }
M4OSA_ERR KBTEVTELS_filerecordmgr_stop(KBTEVTELS_filerecordmgr_Context*) { return M4NO_ERROR; }
M4OSA_ERR KBTEVTELS_filerecordmgr_close(KBTEVTELS_filerecordmgr_Context*) { return M4NO_ERROR; }
M4OSA_ERR KBTEVTELS_filerecordmgr_getError(KBTEVTELS_filerecordmgr_Context*) { return M4NO_ERROR; }
M4OSA_ERR KBTEVTELS_filerecordmgr_process(KBTEVTELS_filerecordmgr_Context*) { return M4NO_ERROR; }
M4OSA_ERR KBTEVTELS_filerecordmgr_getFileRecordInterface(KBTEVTELS_FileRecordInterface* table)
{
    if (!table)
        return M4ERR_PARAMETER;
    table->reserved = nullptr;
    return M4NO_ERROR;
}
