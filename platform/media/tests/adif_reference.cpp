/*
 * Turns ADIF and ADTS files into header fields and PCM that tests can compare. The header reader
 * walks the file bit by bit and records where the program element and the first block lie; the
 * ADIF decoder depends on those positions to build its codec configuration and to find the audio.
 * ADTS input skips that step, and both paths end in the same FFmpeg decode loop. Failures come
 * back as ok false with a text in error.
 */
#include "adif_reference.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include <cstring>

namespace zjx::testing {

namespace {

// Reads big-endian bit fields in file order. Running out of data sets a flag that stays set, so a
// caller can read a whole header and check once at the end. It refers to the caller's string,
// which must outlive it.
class Bits {
public:
    explicit Bits(const std::string& data) : data_(data) { }
    uint32_t get(int count)
    {
        uint32_t v = 0;
        // Counts above 32 are fine for skipping: the older bits shift out of v and the position
        // still advances.
        for (int i = 0; i < count; ++i) {
            if (at_ >= data_.size() * 8) {
                short_ = true;
                return 0;
            }
            // At bit 10 this takes byte 1 shifted right by 5, the third bit from the top.
            v = (v << 1) | ((static_cast<uint8_t>(data_[at_ / 8]) >> (7 - at_ % 8)) & 1u);
            ++at_;
        }
        return v;
    }
    // Rounds up to a byte counted from the start of the data: 83 becomes 88, and 88 stays.
    void align() { at_ = (at_ + 7) / 8 * 8; }
    size_t at() const { return at_; }
    bool isShort() const { return short_; }

private:
    const std::string& data_;
    size_t at_ = 0;
    bool short_ = false;
};

void put_bits(std::vector<uint8_t>& out, size_t& bit, uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        // Bytes are appended as zeros when the position enters them, so only one bits need
        // writing.
        if (bit / 8 >= out.size()) {
            out.push_back(0);
        }
        if (((value >> i) & 1u) != 0) {
            out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (0x80u >> (bit % 8)));
        }
        ++bit;
    }
}

// Decodes one run of bytes (the decoder takes what each call leaves), interleaving its
// planar float or 16-bit output as 16-bit PCM.
AdifDecoded run_decoder(AVCodecContext* ctx, const uint8_t* data, size_t size)
{
    AdifDecoded d;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // FFmpeg's bit readers may read past the end of the input, so the copy carries zeroed padding.
    // The packet only points at this vector, which must live until the packet is sent.
    std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    memcpy(padded.data(), data, size);
    packet->data = padded.data();
    packet->size = static_cast<int>(size);
    if (avcodec_send_packet(ctx, packet) < 0) {
        d.error = "the decoder refused the blocks";
    }
    bool flushed = false;
    while (d.error.empty()) {
        const int r = avcodec_receive_frame(ctx, frame);
        // EAGAIN means the input is used up. The null packet then starts draining, which yields
        // any delayed frames before the end-of-file code leaves the loop.
        if (r == AVERROR(EAGAIN) && !flushed) {
            flushed = true;
            (void)avcodec_send_packet(ctx, nullptr);
            continue;
        }
        if (r == AVERROR_INVALIDDATA) {
            d.error = "a block did not decode";
        }
        if (r < 0) {
            break;
        }
        d.sampleRate = frame->sample_rate;
        d.channels = frame->ch_layout.nb_channels;
        for (int i = 0; i < frame->nb_samples; ++i) {
            for (int c = 0; c < d.channels; ++c) {
                float v = 0;
                if (frame->format == AV_SAMPLE_FMT_FLTP) {
                    v = reinterpret_cast<const float*>(frame->extended_data[c])[i];
                } else if (frame->format == AV_SAMPLE_FMT_S16P) {
                    v = reinterpret_cast<const int16_t*>(frame->extended_data[c])[i] / 32768.0f;
                }
                const float s = v * 32768.0f;
                // Full-scale 1.0 becomes 32768, which does not fit, so it is clipped to 32767.
                // Fractions are cut toward zero.
                d.pcm.push_back(static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s));
            }
        }
    }
    d.ok = d.error.empty() && !d.pcm.empty();
    if (d.error.empty() && d.pcm.empty()) {
        d.error = "nothing decoded";
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    return d;
}

// A file that cannot be opened gives an empty string, which the header reader reports as a missing
// id.
std::string read_all(const std::string& file)
{
    std::string s;
    FILE* f = fopen(file.c_str(), "rb");
    if (f == nullptr) {
        return s;
    }
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        s.append(chunk, n);
    }
    fclose(f);
    return s;
}

} // namespace

AdifHeader read_adif_header(const std::string& file)
{
    AdifHeader h;
    const std::string data = read_all(file);
    Bits b(data);
    if (data.compare(0, 4, "ADIF") != 0) {
        h.error = "no ADIF id";
        return h;
    }
    b.get(32);
    h.copyright = b.get(1) != 0;
    if (h.copyright) {
        b.get(32), b.get(32), b.get(8); // copyright_id, 72 bits
    }
    h.original = b.get(1) != 0;
    h.home = b.get(1) != 0;
    h.bitstreamType = static_cast<int>(b.get(1));
    h.bitRate = b.get(23);
    // The field holds the count less one, so 0 means one program.
    h.programs = static_cast<int>(b.get(4)) + 1;
    if (h.programs != 1) {
        h.error = "more than one program";
        return h;
    }
    // The fullness field exists only at constant rate; reading it otherwise would shift all later
    // fields.
    if (h.bitstreamType == 0) {
        h.bufferFullness = b.get(20);
    }
    h.programBit = b.at();
    b.get(4); // element_instance_tag
    h.profile = static_cast<int>(b.get(2));
    h.samplingIndex = static_cast<int>(b.get(4));
    h.frontElements = static_cast<int>(b.get(4));
    h.sideElements = static_cast<int>(b.get(4));
    h.backElements = static_cast<int>(b.get(4));
    h.lfeElements = static_cast<int>(b.get(2));
    const int assoc = static_cast<int>(b.get(3));
    const int cc = static_cast<int>(b.get(4));
    for (int i = 0; i < 3; ++i) { // mono, stereo and matrix mixdowns
        if (b.get(1) != 0) {
            b.get(i == 2 ? 3 : 4);
        }
    }
    for (int i = 0; i < h.frontElements + h.sideElements + h.backElements; ++i) {
        const bool pair = b.get(1) != 0;
        const int tag = static_cast<int>(b.get(4));
        if (i == 0) {
            h.frontIsPair = pair;
            h.frontTag = tag;
        }
    }
    // These tags are skipped for their width alone: 4 bits for each LFE or data element, 5 for
    // each coupling element.
    b.get(4 * (h.lfeElements + assoc));
    b.get(5 * cc);
    b.align();
    b.get(8 * static_cast<int>(b.get(8))); // comment
    // With one front element, no mixdowns and no comment, a program at bit 83 runs 39 bits to 122,
    // aligns to 128 and ends after the comment length at 136: 53 bits, and a header of 17 bytes.
    h.programBits = b.at() - h.programBit;
    b.align(); // the blocks start on a byte
    h.length = b.at() / 8;
    if (b.isShort()) {
        h.error = "header cut short";
        return h;
    }
    h.ok = true;
    return h;
}

AdifDecoded decode_adif(const std::string& file)
{
    AdifDecoded d;
    const AdifHeader h = read_adif_header(file);
    if (!h.ok) {
        d.error = h.error;
        return d;
    }
    const std::string data = read_all(file);
    // AudioSpecificConfig: object type, sampling index, channel configuration 0, the GA
    // specific config's three flags off, then the header's program bit for bit.
    std::vector<uint8_t> asc;
    size_t bit = 0;
    // The header's profile is one below the audio object type, so LC goes from 1 to 2.
    put_bits(asc, bit, static_cast<uint32_t>(h.profile + 1), 5);
    put_bits(asc, bit, static_cast<uint32_t>(h.samplingIndex), 4);
    put_bits(asc, bit, 0, 4);
    put_bits(asc, bit, 0, 3);
    Bits program(data);
    program.get(static_cast<int>(h.programBit));
    // Copied singly because a program can exceed the 32 bits one read returns.
    for (size_t i = 0; i < h.programBits; ++i) {
        put_bits(asc, bit, program.get(1), 1);
    }
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (ctx == nullptr) {
        d.error = "no AAC decoder";
        return d;
    }
    // Must come from FFmpeg's allocator, since freeing the context frees it too, and must be set
    // before the codec is opened.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(asc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(ctx->extradata, asc.data(), asc.size());
    ctx->extradata_size = static_cast<int>(asc.size());
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        d.error = "the decoder refused the header's program";
    } else {
        d = run_decoder(
            ctx, reinterpret_cast<const uint8_t*>(data.data()) + h.length, data.size() - h.length);
    }
    avcodec_free_context(&ctx);
    return d;
}

AdifDecoded decode_adts(const std::string& file)
{
    AdifDecoded d;
    const std::string data = read_all(file);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    AVCodecContext* ctx = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    // No extradata here: the decoder takes its settings from the ADTS frame headers.
    if (ctx == nullptr || avcodec_open2(ctx, codec, nullptr) < 0) {
        d.error = "no AAC decoder";
    } else {
        d = run_decoder(ctx, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    avcodec_free_context(&ctx);
    return d;
}

} // namespace zjx::testing
