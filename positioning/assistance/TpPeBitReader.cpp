// Bit fields from 32-bit words, most significant bit first.
#include "TpPeBitReader.h"

#include <cstring>

#include "TpLog.h"

void TpPeBitReader::Init(const void* data, uint32_t mode)
{
    mode_ = mode;
    ptr_ = static_cast<const uint8_t*>(data);
    word_ = 0;
    left_ = 0;
    bounded_ = false;
    avail_ = 0;
    overrun_ = false;
}

void TpPeBitReader::Init(const void* data, uint32_t mode, uint32_t size)
{
    Init(data, mode);
    bounded_ = true;
    avail_ = size;
}

uint32_t TpPeBitReader::Load()
{
    uint32_t w = 0;
    if (bounded_ && avail_ < 4) {
        // The last, partial word of a bounded input: its missing bytes are 0; past it, all.
        uint8_t b[4] = {};
        if (avail_ == 0)
            overrun_ = true;
        else
            std::memcpy(b, ptr_, avail_);
        ptr_ += avail_;
        avail_ = 0;
        if (mode_ == kBigEndianBytes)
            w = static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16
                | static_cast<uint32_t>(b[2]) << 8 | static_cast<uint32_t>(b[3]);
        else if (mode_ == kNativeWords)
            std::memcpy(&w, b, sizeof w);
        else if (mode_ == kLittleEndianBytes)
            w = static_cast<uint32_t>(b[3]) << 24 | static_cast<uint32_t>(b[2]) << 16
                | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[0]);
        else
            TpLog::AssertFailed("tppe_bitreader", __LINE__);
        return w;
    }
    if (bounded_)
        avail_ -= 4;
    if (mode_ == kBigEndianBytes) {
        w = static_cast<uint32_t>(ptr_[0]) << 24 | static_cast<uint32_t>(ptr_[1]) << 16
            | static_cast<uint32_t>(ptr_[2]) << 8 | static_cast<uint32_t>(ptr_[3]);
    } else if (mode_ == kNativeWords) {
        std::memcpy(&w, ptr_, sizeof w);
    } else if (mode_ == kLittleEndianBytes) {
        w = static_cast<uint32_t>(ptr_[3]) << 24 | static_cast<uint32_t>(ptr_[2]) << 16
            | static_cast<uint32_t>(ptr_[1]) << 8 | static_cast<uint32_t>(ptr_[0]);
    } else {
        TpLog::AssertFailed("tppe_bitreader", __LINE__);
        return 0;
    }
    ptr_ += 4;
    return w;
}

uint32_t TpPeBitReader::Read(uint32_t n)
{
    if (n > 32) {
        TpLog::AssertFailed("tppe_bitreader", __LINE__);
        return 0;
    }
    if (n == 0)
        return 0;
    if (left_ == 0) {
        word_ = Load();
        left_ = 32;
    }
    if (n <= left_) {
        // Shifts of 32 are spelt out: they give 0 here, as on the target.
        const uint32_t v = n == 32 ? word_ : (word_ >> (left_ - n)) & ((1u << n) - 1u);
        left_ -= n;
        return v;
    }
    // The rest of the cached word, then the high bits of the next one.
    const uint32_t first = left_;
    const uint32_t high = word_ & ((1u << first) - 1u);
    const uint32_t more = n - first;
    word_ = Load();
    left_ = 32 - more;
    return high << more | word_ >> left_;
}

int32_t TpPeBitReader::ReadSigned(uint32_t n)
{
    const uint32_t v = Read(n);
    if (n == 0 || n >= 32)
        return static_cast<int32_t>(v);
    const uint32_t sign = 1u << (n - 1);
    return static_cast<int32_t>((v ^ sign) - sign);
}

void TpPeBitReader::Align()
{
    if (left_ != 32)
        left_ = 0;
}

// reach-kept: the bit reader's skip; the parsers read every field they pass
void TpPeBitReader::Skip(uint32_t n)
{
    if (left_ != 0 && left_ != 32) {
        TpLog::AssertFailed("tppe_bitreader", __LINE__);
        return;
    }
    if (left_ == 32) {
        // The cached word is still unread: it counts as the first skipped word.
        if (n < 32) {
            left_ -= n;
            return;
        }
        n -= 32;
        left_ = 0;
    }
    uint32_t bytes = (n / 32) * 4;
    if (bounded_) {
        if (bytes > avail_) {
            bytes = avail_;
            overrun_ = true;
        }
        avail_ -= bytes;
    }
    ptr_ += bytes;
    if (n % 32 != 0) {
        word_ = Load();
        left_ = 32 - n % 32;
    }
}
