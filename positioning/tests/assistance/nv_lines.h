// The NV lines a manager writes, decoded back into records as the NV image reader sees them.
#pragma once

#include <string>
#include <vector>

#include "TpUtlSlogCodec.h"

namespace asst_test {

class NvLines : public TpUtlSlogOutput {
public:
    void WriteNv(uint8_t, const uint8_t* bytes, uint32_t length) override
    {
        pending_.append(reinterpret_cast<const char*>(bytes), length);
        size_t end;
        while ((end = pending_.find('\n')) != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (TpUtlSlogCodec* r = decoder_.DecodeLine(line.c_str(), ++count_))
                records.push_back(*r);
        }
    }
    std::vector<TpUtlSlogCodec> records;

private:
    std::string pending_;
    TpUtlSlogDecoder decoder_;
    int count_ = 0;
};

} // namespace asst_test
