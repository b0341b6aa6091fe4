// Fuzz target of the sensor records of the compact log read back for a replay: any bytes as a
// record of type 39. What reads back is written again and must read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "TpExtSensorData.h"
#include "TpUtlSlogCodec.h"
#include "nv_lines.h"
#include "tppe_dr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1024)
        return 0;
    TpUtlSlogCodec record;
    record.StartRecord(39, 1);
    for (size_t i = 0; i < size; ++i)
        record.PutU8(data[i]);
    TpExtSensorData back;
    if (!TpPeDr::DecodeReport(record, &back))
        return 0;
    asst_test::NvLines lines;
    TpPeDr dr;
    dr.Report(back, &lines);
    if (back.sampleCount < 1)
        return 0;
    TpExtSensorData again;
    if (lines.records.size() != 1 || !TpPeDr::DecodeReport(lines.records[0], &again)
        || std::memcmp(&back, &again, sizeof back) != 0)
        std::abort();
    return 0;
}
