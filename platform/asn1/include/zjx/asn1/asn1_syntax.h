// ASN.1 syntax as the PER codec walks it: a parsed module of named types (one node a type,
// fields by interned names) read from the module's own text. The subset is what the phone's
// control messages are written in; modules are read as AUTOMATIC TAGS.
#ifndef ZJX_ASN1_ASN1_SYNTAX_H
#define ZJX_ASN1_ASN1_SYNTAX_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zjx::asn1 {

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
    Unsupported, // a placeholder: kept as the raw octets of its open type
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
    std::string name;        // assignment name, or the referenced name for AsnKind::Reference
    bool extensible = false; // "..." among the components or alternatives
    // The value range (INTEGER) or the size (strings, lists); a bound is absent when not has_*.
    bool has_lb = false, has_ub = false;
    int64_t lb = 0, ub = 0;
    std::vector<AsnField> root;
    std::vector<AsnField> additions;
    AsnType* element = nullptr; // the element of a list, the target of a reference

    // Follows references to the defining type.
    const AsnType* resolved() const;
};

// A parsed module: named types and the anonymous ones they contain.
class AsnSyntax {
public:
    // Parses text (a list of type assignments); on failure returns null and says why in error.
    static std::unique_ptr<AsnSyntax> parse(std::string_view text, std::string* error);
    const AsnType* type(std::string_view name) const;

private:
    std::map<std::string, AsnType*, std::less<>> named_;
    std::vector<std::unique_ptr<AsnType>> owned_;
    friend class AsnParser;
};

// Field names: one id a name, shared by every syntax, value tree and configuration of the
// process.
int field_id(std::string_view name);
// -1 when name was never seen.
int find_field_id(std::string_view name);
std::string field_name(int id);
// The same name as text that lives as long as the process (null for an unknown id).
const char* field_name_c(int id);
// The id of an unnamed list element ("*").
int list_element_field();
} // namespace zjx::asn1

#endif
