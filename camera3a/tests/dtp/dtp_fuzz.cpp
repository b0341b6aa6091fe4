// Fuzzes the DTP loader with whatever a tuning file may hold: the input is split in two images
// (16-bit little-endian length of the first, then both), loaded as the camera's first and
// second file; every record found is then handed to the AE tuning, scene (and the scene
// table built from it), faces and white-balance parsers, so records of any size and byte order reach them. Nothing may be read beyond an image or a record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "awb_dtp.h"
#include "faces.h"
#include "scenes.h"
#include "ts_dtp.h"
#include "zqt_ae.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(fwdtpsrv);
ZQT_DBG_EXTERN(fwaezqtdtp);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fwdtpsrv_level = 0;
    fwaezqtdtp_level = 0;
    if (size < 2)
        return 0;
    size_t first = size_t(data[0]) | size_t(data[1]) << 8;
    data += 2;
    size -= 2;
    if (first > size)
        first = size;
    // Copies of exactly the given length, so a read past the end is caught.
    std::vector<uint8_t> a(data, data + first), b(data + first, data + size);
    ts_dtp* list = nullptr;
    if (ts_dtp_create(&list, a.empty() ? nullptr : a.data(), uint32_t(a.size())) != 0)
        return 0;
    if (!b.empty())
        (void)ts_upload_dtp_file(list, b.data(), uint32_t(b.size()));
    auto* tuning = static_cast<ae_dtp_data*>(calloc(1, sizeof(ae_dtp_data)));
    for (ts_dtp_record* r = list->records; r; r = r->next)
        (void)ts_dtp_process(list, r->algorithm, r->id, uint8_t(r->mode | 1), r->key1, r->key2,
            ae_zqt_2_parse_dtp, tuning);
    (void)ae_dtp_lookup(tuning, list);
    free(tuning);
    for (ts_dtp_record* r = list->records; r; r = r->next) {
        scene_dtp_data scenes{};
        if (ts_dtp_process(list, r->algorithm, r->id, uint8_t(r->mode | 1), r->key1, r->key2,
                scene_parse_dtp, &scenes)
            == 0) {
            scene_table table{};
            (void)scene_table_build(&scenes, &table);
            scene_table_free(&table);
        }
        scene_dtp_free(&scenes);
        faces_dtp_prms prms{};
        (void)ts_dtp_process(list, r->algorithm, r->id, uint8_t(r->mode | 1), r->key1, r->key2,
            faces_parse_dtp, &prms);
        auto* awb = new awb_dtp_data{};
        if (ts_dtp_process(list, r->algorithm, r->id, uint8_t(r->mode | 1), r->key1, r->key2,
                awb_parse_dtp, awb)
                == 0
            && !awb_dtp_usable(*awb))
            abort(); // a parsed record must be one the estimation can index with
        delete awb;
    }
    ts_dtp_free(list);
    return 0;
}
