// Fuzzes the IMX072 EEPROM parser with any image: images of the module's length are decoded
// (blemish counts of any size included) into a calibration record whose arrays the store's
// release frees; every other length is refused without touching the record.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hal_eeprom.h"
#include "hal_ent_eeprom_imx072.h"
#include "zqt_dbg.h"

ZQT_DBG_EXTERN(haleepimx072);
ZQT_DBG_EXTERN(hal_eeprom);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    haleepimx072_level = 0x7F; // every decoder line and raw dump
    hal_eeprom_level = 0x3F;
    auto* ctx = static_cast<hatp_eeprom_ctx*>(calloc(1, sizeof(hatp_eeprom_ctx)));
    if (!ctx)
        return 0;
    hat_eeprom_image image = {};
    image.data = static_cast<uint8_t*>(malloc(size ? size : 1));
    if (size)
        memcpy(image.data, data, size);
    image.allocated = image.length = int32_t(size);
    int result = haip_eeprom_imx072_parser(&haes_eeprom_imx072_ops.head, ctx, &image);
    if (result != 0 && ctx->flags != 0)
        abort(); // a refused image must leave the record alone
    if (result == 0)
        haip_eeprom_info_print(ctx, 0x20);
    (void)haips_eeprom_release_info(ctx);
    free(image.data);
    free(ctx);
    return 0;
}
