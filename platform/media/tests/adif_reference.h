// Reading an ADIF AAC file for tests, apart from the code that writes one: the header's fields
// as a decoder reads them, and the PCM that FFmpeg's AAC decoder makes of the raw blocks after
// it. FFmpeg reads no ADIF file itself (its probe and its decoder know only ADTS framing), so
// its decoder is handed the header's own program (an AudioSpecificConfig with channel
// configuration 0 and the program config element copied bit for bit from the header) and the
// blocks as one run, which it decodes one block after another.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zjx::testing {

struct AdifHeader {
    bool ok = false;
    std::string error; // why ok is false
    bool copyright = false;
    bool original = false;
    bool home = false;
    int bitstreamType = -1; // 0 constant rate
    uint32_t bitRate = 0;
    int programs = 0;
    uint32_t bufferFullness = 0;
    int profile = -1; // the program's object_type (1 LC)
    int samplingIndex = -1;
    int frontElements = 0, sideElements = 0, backElements = 0, lfeElements = 0;
    bool frontIsPair = false;
    int frontTag = -1;
    size_t programBit = 0;  // where the program config element starts
    size_t programBits = 0; // its length, comment and alignment included
    size_t length = 0;      // header bytes, where the first block starts
};

AdifHeader read_adif_header(const std::string& file);

struct AdifDecoded {
    bool ok = false;
    std::string error;
    int sampleRate = 0;
    int channels = 0;
    std::vector<int16_t> pcm; // interleaved
};

// The blocks after the header decoded with FFmpeg's decoder, set up from the header's program.
AdifDecoded decode_adif(const std::string& file);

// The PCM FFmpeg's decoder makes of an ADTS file (its own framing), for comparison.
AdifDecoded decode_adts(const std::string& file);

} // namespace zjx::testing
