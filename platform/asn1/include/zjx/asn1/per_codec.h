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

// Gives the elements of a list while it is encoded: a long list need not be held whole in the
// tree. The encoder asks it about every list it meets; a list it gives is written from its
// elements, each built in a scratch tree just before it is encoded and dropped after.
class PerListGiver {
public:
    // How many elements the list at node gives (list is the list's own type, resolved), or -1
    // when it is not given (its children in the tree are encoded).
    virtual int count(const AsnType& list, const ValueTree& tree, int node) const = 0;
    // Element index (0, 1, ... in turn) as a new root of scratch; its node, or -1 to end the
    // encoding as failed.
    virtual int give(const AsnType& list, int index, ValueTree& scratch) const = 0;

protected:
    ~PerListGiver() = default;
};

struct PerEncodeOptions {
    const PerListGiver* giver = nullptr;
};

[[nodiscard]] bool per_encode(const AsnType& type, const ValueTree& tree, int node,
    PerVariant variant, std::vector<uint8_t>& out, const PerEncodeOptions& options,
    std::string* error = nullptr);

// Decodes one value of type from in into a new node named field under parent (-1: a new
// root). Returns the node, or -1 (nothing added) with the reason in error. used (optional)
// receives the number of octets consumed.
[[nodiscard]] int per_decode(const AsnType& type, std::span<const uint8_t> in, PerVariant variant,
    ValueTree& tree, int parent, int field, std::string* error = nullptr, size_t* used = nullptr);

// Why a decoding failed, for callers that report statuses of their own: the input ended, a
// number, index or length was read beyond what its type allows, the encoding was otherwise
// unreadable, a list taker refused an element, or the value tree had no room left.
enum class PerFault : uint8_t {
    None,
    Truncated,
    OutOfRange,
    Malformed,
    Refused,
    TreeFull,
};

struct PerDecodeReport {
    PerFault fault = PerFault::None;
    size_t bit_offset = 0; // where the outermost reader stood when the decoding ended
};

// What a list taker does with an element just decoded.
enum class PerTake : uint8_t {
    Keep,   // leave it in the tree
    Taken,  // the taker has what it needs: the element is removed from the tree
    Refuse, // the decoding fails here (PerFault::Refused)
};

// Receives every element of every list as soon as it is decoded, before the next one is read:
// a long list can be stored element by element instead of being held whole in the tree.
class PerListTaker {
public:
    // list is the list's own type (resolved: a named list type carries its name).
    virtual PerTake take(const AsnType& list, ValueTree& tree, int element) const = 0;

protected:
    ~PerListTaker() = default;
};

struct PerDecodeOptions {
    const PerListTaker* taker = nullptr;
    PerDecodeReport* report = nullptr;
};

[[nodiscard]] int per_decode(const AsnType& type, std::span<const uint8_t> in, PerVariant variant,
    ValueTree& tree, int parent, int field, const PerDecodeOptions& options,
    std::string* error = nullptr, size_t* used = nullptr);

} // namespace zjx::asn1

#endif
