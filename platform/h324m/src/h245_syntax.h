// The ASN.1 text of the H.245 message subset and the parsed syntax that the aligned PER codec
// walks: one node a type, fields by their interned names.
#ifndef H324M_H245_SYNTAX_H
#define H324M_H245_SYNTAX_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace h324m {

const char* h245_asn1_text();

enum class AsnKind : uint8_t {
    Sequence,
    Choice,
    SequenceOf,
    Integer,
    Boolean,
    Null,
    OctetString,
    ObjectId,
    GeneralString,
    IA5String,
    Unsupported,
    Reference,
};

struct AsnType;

struct AsnField {
    int name = 0; // interned field id
    AsnType* type = nullptr;
    bool optional = false;
};

struct AsnType {
    AsnKind kind = AsnKind::Null;
    std::string name; // assignment name, or the referenced name for AsnKind::Reference
    bool extensible = false;
    bool has_lb = false, has_ub = false; // value range (INTEGER) or size (strings, lists)
    int64_t lb = 0, ub = 0;
    std::vector<AsnField> root;
    std::vector<AsnField> additions;
    AsnType* element = nullptr;

    // Follows references to the defining type.
    const AsnType* resolved() const;
};

// A parsed module: named types and the anonymous ones they contain.
class AsnSyntax {
public:
    // Parses text; on failure returns null and says why in error.
    static std::unique_ptr<AsnSyntax> parse(std::string_view text, std::string* error);
    const AsnType* type(std::string_view name) const;

private:
    std::map<std::string, AsnType*, std::less<>> named_;
    std::vector<std::unique_ptr<AsnType>> owned_;
    friend class AsnParser;
};

// The H.245 syntax, parsed once for the process (it never changes afterwards).
const AsnSyntax& h245_syntax();

// Field names: one id a name, shared by the syntax, the value trees and the configuration.
int field_id(std::string_view name);
// -1 when name was never seen.
int find_field_id(std::string_view name);
std::string field_name(int id);
// The same name as text that lives as long as the process (null for an unknown id).
const char* field_name_c(int id);
// The id of an unnamed list element ("*").
int list_element_field();

} // namespace h324m

#endif
