// Bounded cursors over byte buffers: a reader over std::span<const uint8_t> and a writer over a
// fixed std::span<uint8_t> or a growing std::vector<uint8_t>. A read or write past the end
// fails, leaves the cursor where it was and makes ok() false for good, so a decoder can read a
// whole record and check once: ok() is the status to check. Each read or write also returns
// whether it succeeded, for a caller that tests as it goes; those results may be dropped.
#ifndef ZJX_BASE_BYTE_CURSOR_H
#define ZJX_BASE_BYTE_CURSOR_H

#include "zjx/base/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace zjx {

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) { }
    ByteReader(const void* data, size_t size) : bytes_(static_cast<const uint8_t*>(data), size) { }

    [[nodiscard]] bool ok() const { return ok_; }
    size_t position() const { return pos_; }
    size_t size() const { return bytes_.size(); }
    size_t remaining() const { return bytes_.size() - pos_; }
    bool at_end() const { return pos_ == bytes_.size(); }
    // The bytes not read yet.
    std::span<const uint8_t> rest() const { return bytes_.subspan(pos_); }

    bool u8(uint8_t& v)
    {
        return take(1, [&](const uint8_t* p) { v = p[0]; });
    }
    bool u16le(uint16_t& v)
    {
        return take(2, [&](const uint8_t* p) { v = load_le16(p); });
    }
    bool u32le(uint32_t& v)
    {
        return take(4, [&](const uint8_t* p) { v = load_le32(p); });
    }
    bool u64le(uint64_t& v)
    {
        return take(8, [&](const uint8_t* p) { v = load_le64(p); });
    }
    bool u16be(uint16_t& v)
    {
        return take(2, [&](const uint8_t* p) { v = load_be16(p); });
    }
    bool u32be(uint32_t& v)
    {
        return take(4, [&](const uint8_t* p) { v = load_be32(p); });
    }
    bool u64be(uint64_t& v)
    {
        return take(8, [&](const uint8_t* p) { v = load_be64(p); });
    }
    bool i32le(int32_t& v)
    {
        uint32_t u = 0;
        if (!u32le(u)) {
            return false;
        }
        v = static_cast<int32_t>(u);
        return true;
    }
    // Copies out.size() bytes.
    bool bytes(std::span<uint8_t> out)
    {
        return take(out.size(), [&](const uint8_t* p) {
            if (!out.empty()) {
                std::memcpy(out.data(), p, out.size());
            }
        });
    }
    bool bytes(void* out, size_t n)
    {
        return bytes(std::span<uint8_t>(static_cast<uint8_t*>(out), n));
    }
    // A view of the next n bytes, without copying.
    bool view(size_t n, std::span<const uint8_t>& out)
    {
        return take(n, [&](const uint8_t* p) { out = std::span<const uint8_t>(p, n); });
    }
    bool skip(size_t n)
    {
        return take(n, [](const uint8_t*) {});
    }
    // Moves to an absolute offset within the buffer.
    bool seek(size_t offset)
    {
        if (!ok_ || offset > bytes_.size()) {
            ok_ = false;
            return false;
        }
        pos_ = offset;
        return true;
    }

private:
    template <typename F> bool take(size_t n, F&& f)
    {
        if (!ok_ || n > bytes_.size() - pos_) {
            ok_ = false;
            return false;
        }
        f(bytes_.data() + pos_);
        pos_ += n;
        return true;
    }

    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Writes into a fixed buffer, or appends to a vector when built over one.
class ByteWriter {
public:
    explicit ByteWriter(std::span<uint8_t> out) : fixed_(out) { }
    ByteWriter(void* data, size_t size) : fixed_(static_cast<uint8_t*>(data), size) { }
    explicit ByteWriter(std::vector<uint8_t>& grow) : grow_(&grow), pos_(grow.size()) { }

    [[nodiscard]] bool ok() const { return ok_; }
    size_t position() const { return pos_; }

    bool u8(uint8_t v)
    {
        return put(1, [&](uint8_t* p) { p[0] = v; });
    }
    bool u16le(uint16_t v)
    {
        return put(2, [&](uint8_t* p) { store_le16(p, v); });
    }
    bool u32le(uint32_t v)
    {
        return put(4, [&](uint8_t* p) { store_le32(p, v); });
    }
    bool u64le(uint64_t v)
    {
        return put(8, [&](uint8_t* p) { store_le64(p, v); });
    }
    bool u16be(uint16_t v)
    {
        return put(2, [&](uint8_t* p) { store_be16(p, v); });
    }
    bool u32be(uint32_t v)
    {
        return put(4, [&](uint8_t* p) { store_be32(p, v); });
    }
    bool u64be(uint64_t v)
    {
        return put(8, [&](uint8_t* p) { store_be64(p, v); });
    }
    bool i32le(int32_t v) { return u32le(static_cast<uint32_t>(v)); }
    bool bytes(std::span<const uint8_t> in)
    {
        return put(in.size(), [&](uint8_t* p) {
            if (!in.empty()) {
                std::memcpy(p, in.data(), in.size());
            }
        });
    }
    bool bytes(const void* in, size_t n)
    {
        return bytes(std::span<const uint8_t>(static_cast<const uint8_t*>(in), n));
    }
    // n zero bytes (padding, reserved fields).
    bool zeros(size_t n)
    {
        return put(n, [&](uint8_t* p) {
            if (n != 0) {
                std::memset(p, 0, n);
            }
        });
    }

private:
    template <typename F> bool put(size_t n, F&& f)
    {
        if (!ok_) {
            return false;
        }
        if (grow_ != nullptr) {
            grow_->resize(pos_ + n);
            f(grow_->data() + pos_);
        } else {
            if (n > fixed_.size() - pos_) {
                ok_ = false;
                return false;
            }
            f(fixed_.data() + pos_);
        }
        pos_ += n;
        return true;
    }

    std::span<uint8_t> fixed_;
    std::vector<uint8_t>* grow_ = nullptr;
    size_t pos_ = 0;
    bool ok_ = true;
};

} // namespace zjx

#endif
