/*
 * Converts ULP messages between value trees and unaligned PER octets, driven by an ASN.1 module
 * text that is looked up by type name. Encoding and decoding both stop with an error when the
 * lookup gives null. SuplUlpEncodePdu adds the size check and the length field that a complete PDU
 * needs.
 */
#include "SuplUlp.h"

#include <memory>

using zjx::asn1::AsnSyntax;
using zjx::asn1::AsnType;
using zjx::asn1::PerVariant;
using zjx::asn1::ValueTree;

const AsnSyntax* SuplUlpSyntax()
{
    // Parsed on the first call and kept from then on. A failed parse is kept as well, and every
    // later lookup then gives null.
    static const std::unique_ptr<AsnSyntax> syntax = [] {
        std::string error;
        return AsnSyntax::parse(SuplUlpModuleText(), &error);
    }();
    return syntax.get();
}

const AsnType* SuplUlpType(const char* name)
{
    const AsnSyntax* s = SuplUlpSyntax();
    return s && name ? s->type(name) : nullptr;
}

bool SuplUlpEncode(const char* type, const ValueTree& tree, int node, std::vector<uint8_t>& out,
    std::string* error)
{
    out.clear();
    const AsnType* t = SuplUlpType(type);
    if (!t) {
        if (error)
            *error = std::string("no type ") + (type ? type : "(null)");
        return false;
    }
    return zjx::asn1::per_encode(*t, tree, node, PerVariant::Unaligned, out, error);
}

bool SuplUlpEncodePdu(
    const ValueTree& tree, int node, std::vector<uint8_t>& out, std::string* error)
{
    if (!SuplUlpEncode("ULP-PDU", tree, node, out, error))
        return false;
    if (out.size() < 2 || out.size() > 0xFFFF) {
        if (error)
            *error = "PDU of " + std::to_string(out.size()) + " octets";
        out.clear();
        return false;
    }
    // The size is known only after encoding, so the first two octets are overwritten now, high
    // octet first: 300 is 0x012C, stored as 01 2C.
    out[0] = static_cast<uint8_t>(out.size() >> 8);
    out[1] = static_cast<uint8_t>(out.size() & 0xFF);
    return true;
}

int SuplUlpDecode(const char* type, std::span<const uint8_t> in, ValueTree& tree, int parent,
    int field, zjx::asn1::PerDecodeReport* report, std::string* error, size_t* used)
{
    const AsnType* t = SuplUlpType(type);
    if (!t) {
        if (report)
            *report = {zjx::asn1::PerFault::Malformed, 0};
        if (error)
            *error = std::string("no type ") + (type ? type : "(null)");
        return -1;
    }
    zjx::asn1::PerDecodeOptions options;
    options.report = report;
    return zjx::asn1::per_decode(
        *t, in, PerVariant::Unaligned, tree, parent, field, options, error, used);
}
