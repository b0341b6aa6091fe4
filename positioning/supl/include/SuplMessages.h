// The SUPL client's messages: the user-plane location module (ulp.asn) and the RRLP module its
// SUPL POS carries (rrlp.asn), each read once by the platform's PER codec, and their coders in
// unaligned PER. A ULP-PDU starts with its length field: the whole encoding's length in octets,
// 16 bits, most significant first.
#ifndef TP_SUPL_MESSAGES_H
#define TP_SUPL_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/per_codec.h"
#include "zjx/asn1/value_tree.h"

enum class SuplModule : uint8_t {
    Ulp,
    Rrlp,
};

// The module's text, as its .asn file holds it.
const char* SuplModuleText(SuplModule module);
// The parsed module (null only if the text does not parse, which the tests rule out) and one
// of its types by name (null when there is none).
const zjx::asn1::AsnSyntax* SuplSyntax(SuplModule module);
const zjx::asn1::AsnType* SuplType(SuplModule module, const char* name);

// Encodes node as the named type into out (cleared first), padded with zero bits to whole
// octets. False, with the reason in error, when the value does not fit the type.
[[nodiscard]] bool SuplEncode(SuplModule module, const char* type, const zjx::asn1::ValueTree& tree,
    int node, std::vector<uint8_t>& out, std::string* error = nullptr);

// Encodes a ULP-PDU node and writes the encoding's length into its first two octets, whatever
// the node's length field holds. False when the value does not fit.
[[nodiscard]] bool SuplEncodeUlpPdu(const zjx::asn1::ValueTree& tree, int node,
    std::vector<uint8_t>& out, std::string* error = nullptr);

// Decodes one value of the named type into a new node named field under parent (-1: a root).
// Returns the node, or -1 (nothing added) with the fault in report and the reason in error.
[[nodiscard]] int SuplDecode(SuplModule module, const char* type, std::span<const uint8_t> in,
    zjx::asn1::ValueTree& tree, int parent, int field, zjx::asn1::PerDecodeReport* report,
    std::string* error = nullptr, size_t* used = nullptr);

#endif
