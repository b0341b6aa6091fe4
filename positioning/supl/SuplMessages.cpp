// The SUPL client's messages: the user-plane location module (ulp.asn) and the RRLP module its
// SUPL POS carries (rrlp.asn), each read once by the platform's PER codec, and their coders in
// unaligned PER.
#include "SuplMessages.h"

#include <memory>

using zjx::asn1::AsnSyntax;
using zjx::asn1::AsnType;
using zjx::asn1::PerVariant;
using zjx::asn1::ValueTree;

namespace {

// The ULP module with one type of our own: the first three components of a ULP-PDU, which a
// PDU's encoding starts with (the PDU has neither optional components nor extensions), so that
// the session id of a PDU that fails to decode further on can still be read.
std::string ulp_text_with_head()
{
    std::string text = SuplModuleText(SuplModule::Ulp);
    size_t end = text.rfind("END");
    return text.substr(0, end)
        + "ULP-PDU-head ::= SEQUENCE { length INTEGER (0..65535), version Version,\n"
          "  sessionID SessionID }\nEND\n";
}

} // namespace

const AsnSyntax* SuplSyntax(SuplModule module)
{
    static const std::unique_ptr<AsnSyntax> syntaxes[] = {
        AsnSyntax::parse(ulp_text_with_head(), nullptr),
        AsnSyntax::parse(SuplModuleText(SuplModule::Rrlp), nullptr),
    };
    return syntaxes[module == SuplModule::Rrlp ? 1 : 0].get();
}

const AsnType* SuplType(SuplModule module, const char* name)
{
    const AsnSyntax* s = SuplSyntax(module);
    return s && name ? s->type(name) : nullptr;
}

bool SuplEncode(SuplModule module, const char* type, const ValueTree& tree, int node,
    std::vector<uint8_t>& out, std::string* error)
{
    out.clear();
    const AsnType* t = SuplType(module, type);
    if (!t) {
        if (error)
            *error = std::string("no type ") + (type ? type : "(null)");
        return false;
    }
    return zjx::asn1::per_encode(*t, tree, node, PerVariant::Unaligned, out, error);
}

bool SuplEncodeUlpPdu(
    const ValueTree& tree, int node, std::vector<uint8_t>& out, std::string* error)
{
    if (!SuplEncode(SuplModule::Ulp, "ULP-PDU", tree, node, out, error))
        return false;
    // The length field is the first 16 bits whatever its value, so filling it in afterwards
    // changes no other bit; a PDU longer than it can say is impossible under the size limits
    // of the module's types but refused all the same.
    if (out.size() < 2 || out.size() > 0xFFFF) {
        if (error)
            *error = "PDU of " + std::to_string(out.size()) + " octets";
        out.clear();
        return false;
    }
    out[0] = static_cast<uint8_t>(out.size() >> 8);
    out[1] = static_cast<uint8_t>(out.size() & 0xFF);
    return true;
}

int SuplDecode(SuplModule module, const char* type, std::span<const uint8_t> in, ValueTree& tree,
    int parent, int field, zjx::asn1::PerDecodeReport* report, std::string* error, size_t* used)
{
    const AsnType* t = SuplType(module, type);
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
