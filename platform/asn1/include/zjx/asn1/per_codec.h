// ASN.1 aligned PER (X.691 ALIGNED variant) over value trees, driven by a parsed syntax. The
// encoder turns a node (whose children name the chosen alternatives and present components)
// into bytes; the decoder rebuilds such a node from bytes and refuses what it cannot read.
#ifndef ZJX_ASN1_PER_CODEC_H
#define ZJX_ASN1_PER_CODEC_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/value_tree.h"

namespace zjx::asn1 {

// Encodes tree's node as type. False (with the reason in error) when the tree does not fit.
[[nodiscard]] bool per_encode(const AsnType& type, const ValueTree& tree, int node,
    std::vector<uint8_t>& out, std::string* error = nullptr);

// Decodes one value of type from in into a new node named field under parent (-1: a new
// root). Returns the node, or -1 (nothing added) with the reason in error. used (optional)
// receives the number of octets consumed.
[[nodiscard]] int per_decode(const AsnType& type, std::span<const uint8_t> in, ValueTree& tree,
    int parent, int field, std::string* error = nullptr, size_t* used = nullptr);

} // namespace zjx::asn1

#endif
