// Digests through OpenSSL's EVP interface.
#include "zjx/base/digest.h"

#include <openssl/evp.h>

namespace zjx {
namespace {

const EVP_MD* algorithm(DigestKind kind)
{
    switch (kind) {
    case DigestKind::Md5:
        return EVP_md5();
    case DigestKind::Sha1:
        return EVP_sha1();
    case DigestKind::Sha256:
        return EVP_sha256();
    }
    return nullptr;
}

EVP_MD_CTX* context_of(void* p) { return static_cast<EVP_MD_CTX*>(p); }

} // namespace

bool digest(DigestKind kind, std::span<const uint8_t> data, std::span<uint8_t> out)
{
    const EVP_MD* md = algorithm(kind);
    if (md == nullptr || out.size() < digest_size(kind)) {
        return false;
    }
    unsigned int size = 0;
    return EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) == 1
        && size == digest_size(kind);
}

Digest::Digest(DigestKind kind) : kind_(kind)
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const EVP_MD* md = algorithm(kind);
    if (context != nullptr && md != nullptr && EVP_DigestInit_ex(context, md, nullptr) == 1) {
        context_ = context;
    } else {
        EVP_MD_CTX_free(context);
    }
}

Digest::~Digest() { EVP_MD_CTX_free(context_of(context_)); }

void Digest::fail()
{
    EVP_MD_CTX_free(context_of(context_));
    context_ = nullptr;
}

// reach-kept: support-layer interface for tests and tools
bool Digest::update(std::span<const uint8_t> data) { return update(data.data(), data.size()); }

bool Digest::update(const void* data, size_t size)
{
    if (context_ == nullptr) {
        return false;
    }
    if (size != 0 && EVP_DigestUpdate(context_of(context_), data, size) != 1) {
        fail();
        return false;
    }
    return true;
}

bool Digest::finish(std::span<uint8_t> out)
{
    if (context_ == nullptr || out.size() < digest_size(kind_)) {
        return false;
    }
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context_of(context_), out.data(), &size) != 1
        || size != digest_size(kind_)
        || EVP_DigestInit_ex(context_of(context_), algorithm(kind_), nullptr) != 1) {
        fail();
        return false;
    }
    return true;
}

} // namespace zjx
