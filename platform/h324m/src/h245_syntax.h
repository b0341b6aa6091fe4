// The ASN.1 text of the H.245 message subset, its parsed syntax and the message codec (aligned
// PER over value trees, from the shared codec library). The terminal speaks the codec's
// vocabulary, so its names are taken into this namespace.
#ifndef H324M_H245_SYNTAX_H
#define H324M_H245_SYNTAX_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zjx/asn1/asn1_syntax.h"
#include "zjx/asn1/per_codec.h"
#include "zjx/asn1/value_text.h"
#include "zjx/asn1/value_tree.h"

namespace h324m {

using zjx::asn1::AsnField;
using zjx::asn1::AsnKind;
using zjx::asn1::AsnSyntax;
using zjx::asn1::AsnType;
using zjx::asn1::decode_oid;
using zjx::asn1::encode_oid;
using zjx::asn1::field_id;
using zjx::asn1::field_name;
using zjx::asn1::field_name_c;
using zjx::asn1::find_field_id;
using zjx::asn1::list_element_field;
using zjx::asn1::parse_value_text;
using zjx::asn1::per_decode;
using zjx::asn1::per_encode;
using zjx::asn1::PerVariant;
using zjx::asn1::ValueTextParser;
using zjx::asn1::ValueTree;

const char* h245_asn1_text();

// The H.245 syntax, parsed once for the process (it never changes afterwards).
const AsnSyntax& h245_syntax();

// MultimediaSystemControlMessage in aligned PER.
[[nodiscard]] bool h245_encode(
    const ValueTree& tree, int node, std::vector<uint8_t>& out, std::string* error = nullptr);
[[nodiscard]] int h245_decode(std::span<const uint8_t> in, ValueTree& tree,
    std::string* error = nullptr, size_t* used = nullptr);

} // namespace h324m

#endif
