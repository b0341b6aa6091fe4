// The far end's bytes as the call recorder takes them: a recording of frames cut from the input
// (each: a kind byte, 1 audio or 2 video, a stream-type byte, 0 MPEG-4 else H.263, a 16-bit
// length, the frame), some before the recording starts, written through the 3GP writer into a
// scratch file and closed.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "KBTEVTELS_managers.h"
#include "M4OSA_FileCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 18))
        return 0;
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp ? tmp : "/tmp") + "/evtels_fuzz_" + std::to_string(::getpid())
            + ".3gp";
    }();
    KBTEVTELS_filerecordmgr_Context* r = nullptr;
    if (KBTEVTELS_filerecordmgr_init(&r, &M4OSA_kFileWriterOps, &M4OSA_kFileReaderOps)
        != M4NO_ERROR)
        return 0;
    KBTEVTELS_FileRecordInterface table{};
    (void)KBTEVTELS_filerecordmgr_getFileRecordInterface(&table);
    auto write = reinterpret_cast<KBTVTELS_RecWriteFct>(table.writeFrame);
    auto setInfo = reinterpret_cast<KBTVTELS_RecSetInfoFct>(table.setAVInfo);
    // A described call: QCIF video with the configuration the input starts with, AMR audio.
    const M4OSA_UInt32 dciSize = size ? data[0] % 64 : 0;
    std::vector<M4OSA_UInt8> dci(data + (size ? 1 : 0),
        data + (size ? 1 : 0) + std::min<size_t>(dciSize, size ? size - 1 : 0));
    KBTVTELS_RecVideoInfo v{144, 176, 10.0, dci.data(), static_cast<M4OSA_UInt32>(dci.size())};
    KBTVTELS_RecAudioInfo a{8000, 16, 1, nullptr, 0};
    KBTVTELS_RecStreamInfo info{&a, &v, 0, {1, 1, 1, 0, 1}};
    (void)setInfo(r, &info);
    const bool opened = KBTEVTELS_filerecordmgr_open(r, path.c_str(), 20000) == M4NO_ERROR;
    size_t at = 1 + dci.size();
    M4OSA_UInt32 time = 0;
    for (int n = 0; at + 4 <= size; ++n) {
        const M4OSA_UInt8 kind = data[at], type = data[at + 1];
        const size_t length = std::min<size_t>(size - at - 4, data[at + 2] | data[at + 3] << 8);
        // The frame is handed over in a buffer of its own, with the byte the recorder may use.
        std::vector<M4OSA_UInt8> frame(data + at + 4, data + at + 4 + length);
        frame.push_back(0);
        at += 4 + length;
        KBTVTELS_RecStreamDescription stream{
            kind % 3u, type ? 514u : 513u, 255, 1000, 0, 0, 0, nullptr};
        KBTVTELS_RecAccessUnit unit{
            &stream, frame.data(), static_cast<M4OSA_UInt32>(length), time, time, 4};
        M4OSA_UInt32 status = 0;
        (void)write(r, &stream, &unit, 0, &status);
        time += 40;
        if (n == 2 && opened)
            (void)KBTEVTELS_filerecordmgr_start(r);
        if (n % 3 == 0)
            (void)KBTEVTELS_filerecordmgr_process(r);
    }
    (void)KBTEVTELS_filerecordmgr_stop(r);
    (void)KBTEVTELS_filerecordmgr_process(r);
    (void)KBTEVTELS_filerecordmgr_getError(r);
    if (opened)
        (void)KBTEVTELS_filerecordmgr_close(r);
    (void)KBTEVTELS_filerecordmgr_cleanUp(&r);
    ::unlink(path.c_str());
    return 0;
}
