// Message digests (MD5, SHA-1, SHA-256) over OpenSSL's EVP interface: in one call, or fed in
// pieces.
#ifndef ZJX_BASE_DIGEST_H
#define ZJX_BASE_DIGEST_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace zjx {

enum class DigestKind : uint8_t { Md5, Sha1, Sha256 };

// Bytes of a digest of that kind: 16, 20 or 32.
constexpr size_t digest_size(DigestKind kind)
{
    return kind == DigestKind::Md5 ? 16 : kind == DigestKind::Sha1 ? 20 : 32;
}
constexpr size_t kMaxDigestSize = 32;

// The digest of data into out (at least digest_size(kind) bytes). False when out is too small
// or the library fails.
[[nodiscard]] bool digest(DigestKind kind, std::span<const uint8_t> data, std::span<uint8_t> out);

// A digest fed in pieces. A failure (no memory, the library refusing) sticks: every later call
// fails, and finish() writes nothing.
class Digest {
public:
    explicit Digest(DigestKind kind);
    ~Digest();
    Digest(const Digest&) = delete;
    Digest& operator=(const Digest&) = delete;

    DigestKind kind() const { return kind_; }
    [[nodiscard]] bool ok() const { return context_ != nullptr; }
    [[nodiscard]] bool update(std::span<const uint8_t> data);
    [[nodiscard]] bool update(const void* data, size_t size);
    // Writes the digest to out (at least digest_size(kind()) bytes) and starts again.
    [[nodiscard]] bool finish(std::span<uint8_t> out);

private:
    void fail();

    DigestKind kind_;
    void* context_ = nullptr; // the library's digest context
};

} // namespace zjx

#endif
