// Fuzzes the auto-focus library's four tuning-section parsers with whatever a tuning file may
// hold: the input is loaded as the camera's DTP file, the sections are looked up as the
// library does, and then every record found is handed to each of the four parsers, so records
// of any size and byte order reach them. Nothing may be read beyond a record, no table may be
// sized past its record, and every table is released once.
#include <cstdint>
#include <vector>

#include "affw_dtp.h"
#include "ts_dtp.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(fwdtpsrv);
ZQT_DBG_EXTERN(fwfocdtp);

namespace {

void release(affw_dtp* d)
{
    affw_zqt2_dtp_affw_deinit(d);
    affw_zqt2_dtp_hllc_deinit(d);
    affw_zqt2_dtp_af_deinit(d);
    affw_zqt2_dtp_caf_deinit(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fwdtpsrv_level = 0;
    fwfocdtp_level = 0;
    // A copy of exactly the given length, so a read past the end is caught.
    std::vector<uint8_t> image(data, data + size);
    ts_dtp* list = nullptr;
    if (ts_dtp_create(&list, image.empty() ? nullptr : image.data(), uint32_t(image.size())) != 0)
        return 0;
    affw_dtp d{};
    (void)affw_zqt2_parse_dtp_content(&d, list);
    release(&d);
    const dtp_parse_fn parsers[] = {
        affw_dtp_afsupp3_apply, affw_dtp_cafsupp3_apply, affw_dtp_affw_apply, affw_dtp_hllc_apply};
    for (ts_dtp_record* r = list->records; r; r = r->next)
        for (int i = 0; i < 4; ++i) {
            affw_dtp section{};
            void* targets[] = {&section.af, &section.caf, &section.affw, &section.hllc};
            (void)ts_dtp_process(list, r->algorithm, r->id, uint8_t(r->mode | 1), r->key1, r->key2,
                parsers[i], targets[i]);
            release(&section);
        }
    (void)ts_dtp_free(list);
    return 0;
}
