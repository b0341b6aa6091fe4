// ASN.1 Packed Encoding Rules (X.691) over value trees, driven by a parsed syntax, in either
// variant: ALIGNED (octet-aligned fields, as H.245 uses) or UNALIGNED (one continuous bit
// string, as the positioning messages use); the caller names the variant every time. The
// encoder turns a node (whose children name the chosen alternatives and present components)
// into a complete encoding; the decoder rebuilds such a node from bytes and refuses what it
// cannot read, adding nothing to the tree then.
//
// How values sit in the tree: INTEGER, BOOLEAN and ENUMERATED (its number) as the node's value
// (ranges above 2^31 as the 32-bit pattern); strings as its bytes; a BIT STRING as its bytes,
// first bit in the top bit, with ValueTree::set_bits; NULL as a bare node; a SEQUENCE's present
// components and a CHOICE's one alternative as children named by their field; list elements as
// children named "*". Lengths of 16384 or more (fragmented lengths) are refused both ways.
#ifndef ZJX_ASN1_PER_CODEC_H
#define ZJX_ASN1_PER_CODEC_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/value_tree.h"

namespace zjx::asn1 {

enum class PerVariant : uint8_t {
    Aligned,
    Unaligned,
};

// Encodes tree's node as type. False (with the reason in error) when the tree does not fit.
[[nodiscard]] bool per_encode(const AsnType& type, const ValueTree& tree, int node,
    PerVariant variant, std::vector<uint8_t>& out, std::string* error = nullptr);

// Decodes one value of type from in into a new node named field under parent (-1: a new
// root). Returns the node, or -1 (nothing added) with the reason in error. used (optional)
// receives the number of octets consumed.
[[nodiscard]] int per_decode(const AsnType& type, std::span<const uint8_t> in, PerVariant variant,
    ValueTree& tree, int parent, int field, std::string* error = nullptr, size_t* used = nullptr);

} // namespace zjx::asn1

#endif
