// Text the string functions parse may come from settings and files: any bytes go through the
// number parsers, the word splitter and the searches without harm.
#include <cstddef>
#include <cstdint>
#include <string>

#include "M4OSA_CharStar.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const M4OSA_chrNumBase base = data[0] % 5;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const char* t = text.c_str();
    M4OSA_Char* end = nullptr;
    M4OSA_Int8 i8;
    M4OSA_Int16 i16;
    M4OSA_Int32 i32;
    M4OSA_UInt8 u8;
    M4OSA_UInt16 u16;
    M4OSA_UInt32 u32;
    double d;
    (void)M4OSA_chrGetInt8(t, &i8, &end, base);
    (void)M4OSA_chrGetInt16(t, &i16, &end, base);
    (void)M4OSA_chrGetInt32(t, &i32, &end, base);
    (void)M4OSA_chrGetUInt8(t, &u8, &end, base);
    (void)M4OSA_chrGetUInt16(t, &u16, &end, base);
    (void)M4OSA_chrGetUInt32(t, &u32, &end, base);
    (void)M4OSA_chrGetDouble(t, &d, &end);
    char word[16];
    M4OSA_UInt32 wsize = sizeof word - 1;
    (void)M4OSA_chrGetWord(t, " \t=", ";\n", word, &wsize, &end);
    M4OSA_UInt32 n;
    (void)M4OSA_chrSpanComplement(t, "=;", &n);
    (void)M4OSA_chrFindPattern(t, "==", &end);
    char out[8];
    (void)M4OSA_chrSPrintf(out, sizeof out - 1, "%s", t);
    return 0;
}
