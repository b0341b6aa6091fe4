// Any octets as the clear content of a learned-cell database file (enciphered here the way the
// client writes its files), loaded by the cell manager, which then learns, looks up, prepares
// an upload and saves: a damaged file is refused, repaired or emptied, never read beyond. Every third
// input is also the WLAN tiles' master file (clear) and, enciphered, each tile it names; the
// next one of three is also the learned WLAN file, which the WLAN manager loads, learns into,
// uploads from and saves.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "LbsCipher.h"
#include "LbsPlatform.h"
#include "LbsRilMgr.h"
#include "LbsWlanMgr.h"
#include "LbsWlanTiles.h"

namespace {

struct MemoryFile {
    std::vector<uint8_t> bytes; // enciphered
    std::vector<uint8_t> plain;
    size_t at = 0;
    bool clear = false;
};

MemoryFile g_file;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LbsKey key;
    static LbsOsCallbacks os;
    static const bool ready = [] {
        static_cast<void>(LbsParseKey("0f1e2d3c4b5a69788796a5b4c3d2e1f0", key));
        TpLbsSetKeys(&key, &key);
        os.cbLbsOsNvsFileOpen = [](void*, int file, int index, int) {
            g_file.at = 0;
            g_file.clear = file == kLbsWnmrMasterFile && index == 0;
            return file == kLbsDbLearnedCells || file == kLbsDbDownloadedWlans
                    || file == kLbsDbLearnedWlans
                ? 1
                : 0;
        };
        os.cbLbsOsNvsFileRead = [](void*, int, int, uint8_t* b, int n) {
            const std::vector<uint8_t>& from = g_file.clear ? g_file.plain : g_file.bytes;
            size_t take = std::min(static_cast<size_t>(n), from.size() - g_file.at);
            std::copy_n(from.begin() + static_cast<long>(g_file.at), take, b);
            g_file.at += take;
            return static_cast<int>(take);
        };
        os.cbLbsOsNvsFileWrite = [](void*, int, int, const uint8_t*, int n) { return n; };
        os.cbLbsOsNvsFileClose = [](void*, int, int) {};
        LbsSetOsCallbacks(&os);
        return true;
    }();
    static_cast<void>(ready);
    if (size > 4096)
        return 0;
    g_file.bytes.assign(data, data + size);
    g_file.plain = g_file.bytes;
    static_cast<void>(LbsDbEncipher(g_file.bytes.data(), static_cast<int>(size)));
    std::vector<uint8_t> learned(36 * 40 + 16), downloaded(32 * 4 + 12);
    LbsRilMgr mgr;
    mgr.Init(
        nullptr, nullptr, downloaded.data(), downloaded.size(), learned.data(), learned.size());
    LbsRilCell cell;
    cell.kind = size % 2 ? kLbsCellGsm : kLbsCellWcdma;
    cell.mcc = static_cast<uint16_t>(size % 3 ? 262 : 0);
    cell.ci = static_cast<uint16_t>(size);
    static_cast<void>(mgr.AddCell(cell));
    static_cast<void>(mgr.QueryLearnedCell(cell, nullptr));
    static_cast<void>(mgr.CountWaiting());
    mgr.PrepareUpload();
    mgr.Destroy();
    if (size % 3 == 0) {
        std::vector<uint8_t> wlans(20 * 32 + 12);
        LbsWlanDownloadedDb db;
        db.SetBuffer(wlans.data(), wlans.size());
        LbsWnmrMaster master;
        master.Init();
        master.SetClock([] { return 1000000000u; });
        static_cast<void>(master.LoadMaster(&db));
        LbsWlanScanEntry scan[2] = {{{1, 2, 3, 4, 5, 6}, -40}, {{0, 0, 0, 0, 0, 0}, -90}};
        static_cast<void>(master.loadTileByMeas(scan, 2));
        static_cast<void>(master.LoadTileForPosition(1.0, 2.0));
        static_cast<void>(master.SaveMaster());
    }
    if (size % 3 == 1) {
        static LbsWlanMgr wlan_mgr; // (large: kept out of the stack)
        std::vector<uint8_t> learned_wlans(28 * 8 + 20);
        wlan_mgr.Reset();
        wlan_mgr.Init(nullptr, nullptr, 0, learned_wlans.data(), learned_wlans.size());
        LbsWlanApInfo info;
        info.mac[5] = static_cast<uint8_t>(size);
        info.position.flags = kLbsPosAccuracy;
        info.position.accuracy = static_cast<uint16_t>(size);
        static_cast<void>(wlan_mgr.UpdateWlan(info));
        uint8_t probe[kLbsMacSize] = {};
        std::copy_n(data, std::min(size, kLbsMacSize), probe);
        static_cast<void>(wlan_mgr.FindAp(probe, info));
        wlan_mgr.PrepareUpload(static_cast<int>(size % 5) - 1);
        Lbs1Context ctx(200);
        for (int i = 0, n = wlan_mgr.PreparedCount(); i < n; ++i) {
            const int site = wlan_mgr.UploadElement(i, ctx.tree(), -1);
            if (site >= 0)
                ctx.Release(site);
        }
        wlan_mgr.FinishUpload(size % 2 == 0);
        wlan_mgr.Destroy();
    }
    return 0;
}
