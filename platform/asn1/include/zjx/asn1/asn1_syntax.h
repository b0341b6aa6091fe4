// ASN.1 syntax as the PER codec walks it: a parsed module of named types (one node a type,
// fields by interned names) read from the module's own text. The subset is what the phone's
// control and positioning messages are written in; modules are read as AUTOMATIC TAGS.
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
    Enumerated,
    BitString,
    OctetString,
    ObjectId,
    GeneralString,
    IA5String,
    VisibleString,
    PrintableString,
    NumericString,
    Unsupported, // a placeholder: kept as the raw octets of its open type
    Reference,
};

struct AsnType;

// What the PER codec reads of a type for every value, worked out once when the module is read
// (AsnSyntax::parse), so that the walk follows no references and recomputes no widths.
// A SEQUENCE's root component as the decoder walks it.
struct PerField {
    const AsnType* target = nullptr; // the component's defining type
    const AsnType* type = nullptr;   // ... as written
    int name = 0;
    bool optional = false;
};

struct PerLayout {
    const AsnType* target = nullptr; // the defining type (references followed)
    // The constrained whole number the type's own field is (an INTEGER with both bounds: the
    // value; a string or list bounded below 64K: the size; CHOICE and ENUMERATED: the root
    // index): how many values it has and the bits of its unaligned form.
    uint64_t range = 0;
    int range_bits = 0;
    // An INTEGER with both bounds and no extension: lb plus that constrained number.
    bool plain_integer = false;
    int64_t lb = 0;
    bool size_bounded = false;    // size bounded below 64K: the length is a constrained number
    bool size_fixed = false;      // ... with lb == ub: no length field
    int optional_count = 0;       // SEQUENCE: the root components that carry a presence bit
    std::vector<PerField> fields; // SEQUENCE: the root components
    // Known-multiplier character strings: the alphabet in use (the permitted one or the type's
    // whole set), each octet's index in it (-1: not permitted), and the width of a character
    // and whether characters travel as their index, [0] aligned and [1] unaligned.
    std::string char_alphabet;
    std::vector<int16_t> char_index;
    uint8_t char_width[2] = {8, 8};
    bool char_by_index[2] = {false, false};
};

struct AsnField {
    int name = 0; // interned field id
    AsnType* type = nullptr;
    bool optional = false; // OPTIONAL, or DEFAULT (absent means the default)
    // An extension addition group ([[ ... ]]): type is a SEQUENCE of the group's components,
    // which sit in the value tree beside the other components (name is unused).
    bool group = false;
};

struct AsnType {
    AsnKind kind = AsnKind::Null;
    PerLayout per;    // filled when the module has been read (beside kind: what the walk reads)
    std::string name; // assignment name, or the referenced name for AsnKind::Reference
    bool extensible = false; // "..." among the components, alternatives or enumeration items
    // The value range (INTEGER) or the size (strings, lists); a bound is absent when not has_*.
    bool has_lb = false, has_ub = false;
    int64_t lb = 0, ub = 0;
    bool constraint_extensible = false; // "(lb..ub, ...)" or "(SIZE (lb..ub, ...))"
    std::vector<AsnField> root;
    std::vector<AsnField> additions;
    AsnType* element = nullptr; // the element of a list, the target of a reference
    // ENUMERATED: the numbers of the root items in ascending order (their PER indexes) and of
    // the additions in the order written.
    std::vector<int64_t> enum_root, enum_additions;
    // Character strings: the permitted alphabet (FROM), ascending and without repeats; empty
    // means the string type's whole character set.
    std::string alphabet;

    // Follows references to the defining type.
    const AsnType* resolved() const { return per.target ? per.target : follow(); }

private:
    const AsnType* follow() const;
};

// A parsed module: named types, named integer values and the anonymous types they contain.
class AsnSyntax {
public:
    // Parses text (a bare list of assignments, or a whole module between DEFINITIONS ... BEGIN
    // and END); on failure returns null and says why in error.
    [[nodiscard]] static std::unique_ptr<AsnSyntax> parse(
        std::string_view text, std::string* error);
    const AsnType* type(std::string_view name) const;

private:
    std::map<std::string, AsnType*, std::less<>> named_;
    std::map<std::string, int64_t, std::less<>> values_;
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
// The id of a CHOICE alternative this syntax does not know ("..."): a decoded value keeps the
// alternative's extension index as its value and its open type's octets as its bytes, and
// encodes back as it came.
int unknown_alternative_field();

// An ENUMERATED value received outside the extension root items this syntax knows.
constexpr int32_t kUnknownEnumerated = INT32_MAX;

} // namespace zjx::asn1

#endif
