// What ffmpeg and ffprobe say of a file, for the tests of the parser and the readers: test
// files written by ffmpeg (and AMR-NB storage files from Debian's encoder), every packet of
// every stream (decoding time, duration, position, size, sync flag, MD5 of the bytes), the
// streams' time bases and durations, picture sizes and decoder configurations.
#ifndef VIDEOCALL_TESTS_MP4PARSER_FFPROBE_TRUTH_H
#define VIDEOCALL_TESTS_MP4PARSER_FFPROBE_TRUTH_H

#include "zjx/base/digest.h"

#include <gtest/gtest.h>
#include <opencore-amrnb/interf_enc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace mp4test {

// Runs the command through the shell and returns what it writes to standard output; standard error
// is not captured. Callers put the quotes round paths themselves. A nonzero exit status marks the
// test as failed but does not stop it: the output collected so far still goes back to the caller.
inline std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) {
        return out;
    }
    char buf[4096];
    size_t n = 0;
    // Reads to the end of the output before pclose, so the command can finish writing and its
    // status is its own.
    while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) {
        out.append(buf, n);
    }
    int status = ::pclose(p);
    if (status != 0) {
        ADD_FAILURE() << command << " ended with " << status;
    }
    return out;
}

inline std::vector<uint8_t> readFile(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
    // vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// 2 s of a 1 kHz tone as an AMR-NB storage file, from Debian's AMR-NB encoder.
inline void writeAmr(const std::string& path)
{
    void* enc = Encoder_Interface_init(0);
    std::ofstream out(path, std::ios::binary);
    // The storage format is this magic line followed directly by the encoded frames.
    out << "#!AMR\n";
    short pcm[160];
    unsigned char frame[64];
    // A frame is 160 samples, 20 ms at 8000 Hz, so 100 frames make the 2 s. n runs on across
    // frames, which keeps the tone continuous.
    for (int f = 0, n = 0; f < 100; f++) {
        for (short& s : pcm) {
            s = short(8000 * std::sin(2 * M_PI * 1000 * n++ / 8000.0));
        }
        // The encoder returns the number of bytes it put in the frame, and just those are written.
        int size = Encoder_Interface_Encode(enc, MR122, pcm, frame, 0);
        out.write(reinterpret_cast<char*>(frame), size);
    }
    Encoder_Interface_exit(enc);
}

// Times are in units of the stream's time base, not milliseconds; pos is the byte offset of the
// packet in the file.
struct Packet {
    int64_t dts = 0;
    int64_t duration = 0;
    int64_t pos = 0;
    uint32_t size = 0;
    bool key = false;
    std::string md5;
};

struct StreamTruth {
    uint32_t timeScale = 0;
    int64_t durationTs = 0; // the stream's duration as ffprobe gives it, edit list applied
    std::vector<Packet> packets;
};

// Splits one line of ffprobe's compact output: "index=0|duration_ts=30720" gives index -> 0 and
// duration_ts -> 30720. Pieces without '=' are dropped, and a repeated key keeps its last value.
inline std::map<std::string, std::string> fields(const std::string& line)
{
    std::map<std::string, std::string> out;
    std::stringstream ss(line);
    std::string kv;
    while (std::getline(ss, kv, '|')) {
        size_t eq = kv.find('=');
        if (eq != std::string::npos) {
            out[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    return out;
}

// Asks ffprobe twice: the first run makes one entry per stream, the second files each packet under
// its stream_index. This relies on streams being listed in index order, since the index is used as
// the position in the vector.
inline std::vector<StreamTruth> probe(const std::string& ffprobe, const std::string& path)
{
    std::vector<StreamTruth> streams;
    std::stringstream info(
        run(ffprobe + " -v error -show_entries stream=index,time_base,duration_ts -of compact=p=0 '"
            + path + "'"));
    for (std::string line; std::getline(info, line);) {
        auto f = fields(line);
        StreamTruth s;
        // A time base of "1/15360" gives 15360, the units per second; the numerator is not looked
        // at.
        s.timeScale = uint32_t(std::stoul(f["time_base"].substr(f["time_base"].find('/') + 1)));
        s.durationTs = std::stoll(f["duration_ts"]);
        streams.push_back(s);
    }
    // Key=value lines, one [PACKET] section per packet (side data sections inside are ignored).
    std::stringstream pk(run(ffprobe
        + " -v error -show_entries packet=stream_index,dts,duration,pos,size,flags,data_hash "
          "-show_data_hash MD5 -of default '"
        + path + "'"));
    std::map<std::string, std::string> f;
    for (std::string line; std::getline(pk, line);) {
        if (line == "[PACKET]") {
            // Empties the map so that no value carries over from the packet before.
            f.clear();
            continue;
        }
        if (line != "[/PACKET]") {
            size_t eq = line.find('=');
            if (eq != std::string::npos) {
                f[line.substr(0, eq)] = line.substr(eq + 1);
            }
            continue;
        }
        size_t index = std::stoul(f["stream_index"]);
        // The hash reads "MD5:" and then the hex digits; those four characters are cut off below.
        // A missing hash shows up here as an empty string.
        if (index >= streams.size() || f["data_hash"].size() < 4) {
            ADD_FAILURE() << "packet without stream or hash";
            continue;
        }
        Packet p;
        p.dts = std::stoll(f["dts"]);
        p.duration = std::stoll(f["duration"]);
        p.pos = std::stoll(f["pos"]);
        p.size = uint32_t(std::stoul(f["size"]));
        p.key = f["flags"].find('K') != std::string::npos;
        p.md5 = f["data_hash"].substr(4);
        streams[index].packets.push_back(p);
    }
    return streams;
}

// Gives lower-case hex, to compare directly with ffprobe's hash, or an empty string if the digest
// fails.
inline std::string md5(const uint8_t* data, size_t size)
{
    uint8_t out[16];
    if (!zjx::digest(zjx::DigestKind::Md5, std::span<const uint8_t>(data, size), out)) {
        return "";
    }
    // 32 digits and a terminator: each snprintf writes two digits and a zero that the next one
    // overwrites.
    char hex[33];
    for (int i = 0; i < 16; i++) {
        std::snprintf(hex + 2 * i, 3, "%02x", out[i]);
    }
    return hex;
}

// The picture size and decoder configuration (ffprobe's extradata) of each stream.
struct StreamInfo {
    std::string codec;
    // Both stay 0 for a stream without these lines, such as audio.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> extradata;
};

inline std::vector<StreamInfo> probeInfo(const std::string& ffprobe, const std::string& path)
{
    std::vector<StreamInfo> out;
    std::stringstream in(run(ffprobe
        + " -v error -show_entries stream=codec_name,width,height,extradata -show_data -of "
          "default '"
        + path + "'"));
    // True from the "extradata=" line until a line that is not a row of the dump.
    bool dump = false;
    for (std::string line; std::getline(in, line);) {
        if (line == "[STREAM]") {
            out.emplace_back();
            dump = false;
            continue;
        }
        if (out.empty()) {
            continue;
        }
        StreamInfo& s = out.back();
        if (line.rfind("codec_name=", 0) == 0) {
            s.codec = line.substr(11);
        } else if (line.rfind("width=", 0) == 0) {
            s.width = uint32_t(std::stoul(line.substr(6)));
        } else if (line.rfind("height=", 0) == 0) {
            s.height = uint32_t(std::stoul(line.substr(7)));
        } else if (line == "extradata=") {
            dump = true;
        } else if (dump && line.size() > 10 && line[8] == ':') {
            // "00000010: 0001 2000 c48d ...  text": hex groups up to the double space.
            const std::string hex = line.substr(10, line.find("  ", 10) - 10);
            // Removing the spaces turns "0001 2000" into "00012000", read below in pairs as the
            // bytes 00 01 20 00.
            std::string digits;
            for (char ch : hex) {
                digits += ch == ' ' ? "" : std::string(1, ch);
            }
            for (size_t i = 0; i + 1 < digits.size(); i += 2) {
                s.extradata.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
            }
        } else {
            dump = false;
        }
    }
    return out;
}

} // namespace mp4test

#endif
