// The user-plane location messages: the ULP module's own ASN.1 text (ulp.asn) read once by the
// platform's PER codec, and the coder of one ULP-PDU in unaligned PER with its length field
// (the first 16 bits of every PDU: the whole encoding's length in octets, most significant
// first).
#ifndef TP_SUPL_ULP_H
#define TP_SUPL_ULP_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/per_codec.h"
#include "zjx/asn1/value_tree.h"

// The module text, as ulp.asn holds it.
const char* SuplUlpModuleText();
// The parsed module (null only if the text does not parse, which the tests rule out) and one
// of its types by name.
const zjx::asn1::AsnSyntax* SuplUlpSyntax();
const zjx::asn1::AsnType* SuplUlpType(const char* name);

// Encodes node as the named type into out (cleared first). False, with the reason in error,
// when the value does not fit the type.
[[nodiscard]] bool SuplUlpEncode(const char* type, const zjx::asn1::ValueTree& tree, int node,
    std::vector<uint8_t>& out, std::string* error = nullptr);

// Encodes a ULP-PDU node and writes the encoding's length into its first two octets, whatever
// the node's length field holds. False when the value does not fit or the encoding is longer
// than the length field can say.
[[nodiscard]] bool SuplUlpEncodePdu(const zjx::asn1::ValueTree& tree, int node,
    std::vector<uint8_t>& out, std::string* error = nullptr);

// Decodes one value of the named type into a new node named field under parent (-1: a root).
// Returns the node, or -1 (nothing added) with the fault in report and the reason in error.
[[nodiscard]] int SuplUlpDecode(const char* type, std::span<const uint8_t> in,
    zjx::asn1::ValueTree& tree, int parent, int field, zjx::asn1::PerDecodeReport* report,
    std::string* error = nullptr, size_t* used = nullptr);

#endif
