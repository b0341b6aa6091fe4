// Fuzz target of the extended-ephemeris file reader: any bytes, fed in chunks whose size the
// first byte chooses, to a reader over a container whose GPS time is known; the reader is then
// destroyed, which applies the file. With bit 7 of the first byte the header's digest is made
// to match the bytes after it, so the decoded sections also reach the managers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "TpPeAsstMgr.h"
#include "TpPePqyReader.h"
#include "TpPeTimeManager.h"
#include "zjx/base/digest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TpPeTimeManager time(nullptr, 0);
    static bool once = [] {
        time.InitializeWithGpsTime(1000000, 2400, 347400000, 10);
        (void)time.updateUtcOffsetMs(18000, TpPeTimeManager::kUtcSrcModel);
        return true;
    }();
    (void)once;
    static TpPeAsstMgr asst(&time);
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    std::vector<uint8_t> file(data + 1, data + size);
    if ((mode & 0x80) != 0 && file.size() >= TpPePqyReader::kHeaderBytes) {
        uint8_t md5[16] = {};
        const std::span<const uint8_t> body(
            file.data() + TpPePqyReader::kHeaderBytes, file.size() - TpPePqyReader::kHeaderBytes);
        if (zjx::digest(zjx::DigestKind::Md5, body, md5))
            std::memcpy(file.data() + 12, md5, sizeof md5);
    }
    static const size_t kChunks[8] = {1, 3, 7, 64, 2316, 2317, 8192, 100000};
    const size_t chunk = kChunks[mode & 7];
    TpPePqyReader reader(&asst.Pqy(), 2400u * 604800u + 347400u, &asst.ClkCal());
    for (size_t at = 0; at < file.size(); at += chunk) {
        const size_t n = file.size() - at < chunk ? file.size() - at : chunk;
        // Each piece in a buffer of its own, so a read past it is caught.
        std::vector<uint8_t> piece(
            file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + n));
        reader.Feed(piece.data(), static_cast<uint32_t>(n));
    }
    return 0;
}
