// Fuzz target of the sensor records of the compact log read back for a replay: any bytes as a
// record of type 39. What reads back is written again and must read back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TpExtSensorData.h"
#include "TpUtlSlogCodec.h"
#include "tppe_dr.h"

namespace {

// The lines of a written record, decoded again.
class Lines : public TpUtlSlogOutput {
public:
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        pending_.append(reinterpret_cast<const char*>(bytes), length);
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (TpUtlSlogCodec* r = decoder_.DecodeLine(line.c_str(), ++count_)) {
                record = *r;
                ++records;
            }
        }
    }
    TpUtlSlogCodec record;
    int records = 0;

private:
    std::string pending_;
    TpUtlSlogDecoder decoder_;
    int count_ = 0;
};

} // namespace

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
    Lines lines;
    TpPeDr dr;
    dr.Report(back, &lines);
    if (back.sampleCount < 1)
        return 0;
    TpExtSensorData again;
    if (lines.records != 1 || !TpPeDr::DecodeReport(lines.record, &again)
        || std::memcmp(&back, &again, sizeof back) != 0)
        std::abort();
    return 0;
}
