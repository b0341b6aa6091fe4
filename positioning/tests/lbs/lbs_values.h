// LBS1 test values written once for both sides: a node of our value tree and the same value
// as an Erlang term for the reference encoder.
#ifndef TP_TESTS_LBS_VALUES_H
#define TP_TESTS_LBS_VALUES_H

#include <optional>
#include <string>
#include <vector>

namespace lbs_test {

// Here erl holds the complete term, children included, while value covers this node alone.
struct Val {
    std::string name;
    std::string value; // value text ("" for a node without one)
    std::vector<Val> kids;
    std::string erl;
};

// Parents come before children, one line each with the depth in front: a seq "a" holding num "b"
// of 5 gives "1 a", then "2 b = 5".
inline std::string tree_text(const Val& v, int depth = 1)
{
    std::string out = std::to_string(depth) + " " + v.name;
    if (!v.value.empty())
        out += " = " + v.value;
    out += "\n";
    for (const Val& k : v.kids)
        out += tree_text(k, depth + 1);
    return out;
}

inline Val num(const std::string& name, long long v)
{
    return {name, std::to_string(v), {}, std::to_string(v)};
}
inline Val boolean(const std::string& name, bool v)
{
    return {name, v ? "1" : "0", {}, v ? "true" : "false"};
}
inline Val enumerated(const std::string& name, int number, const std::string& atom)
{
    return {name, std::to_string(number), {}, atom};
}
// The quotes make it an atom; a bare NULL would be an Erlang variable.
inline Val null(const std::string& name) { return {name, "", {}, "'NULL'"}; }
// Octets from hex digits.
inline Val octets(const std::string& name, const std::string& hex)
{
    // "0aff" becomes <<16#0a, 16#ff>>. Pass an even number of digits: a last odd one would stay in
    // the value text but not in the term.
    std::string erl = "<<";
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        erl += (i ? ", 16#" : "16#") + hex.substr(i, 2);
    return {name, "[" + hex + "]", {}, erl + ">>"};
}
inline Val octets_repeated(const std::string& name, const std::string& two_digits, int count)
{
    std::string hex;
    for (int i = 0; i < count; ++i)
        hex += two_digits;
    // The term stays short however large count is, while the value text is written out in full.
    return {name, "[" + hex + "]", {},
        "list_to_binary(lists:duplicate(" + std::to_string(count) + ", 16#" + two_digits + "))"};
}
inline Val text(const std::string& name, const std::string& s)
{
    // Nothing is escaped, so a quote or backslash in s would change the Erlang string.
    return {name, "'" + s + "'", {}, "\"" + s + "\""};
}
// A MAC address: 12 hexadecimal digits as a 48-bit string.
inline Val mac(const std::string& name, const std::string& hex12)
{
    // Each digit gives four bits, highest first: "a" becomes 1010. A character that isn't a
    // hexadecimal digit makes stoi throw.
    std::string bits;
    for (char c : hex12) {
        int d = std::stoi(std::string(1, c), nullptr, 16);
        for (int b = 3; b >= 0; --b)
            bits += ((d >> b) & 1) ? '1' : '0';
    }
    return {name, "'" + bits + "'B", {}, "<<16#" + hex12 + ":48>>"};
}
inline Val seq(const std::string& name, const std::string& record,
    const std::vector<std::optional<Val>>& fields)
{
    // Record fields go by position, so an absent one still takes its place as asn1_NOVALUE but
    // adds no child: {num 5, nullopt} in record R gives {'R', 5, asn1_NOVALUE}.
    Val v{name, "", {}, "{'" + record + "'"};
    for (const auto& f : fields) {
        v.erl += ", " + (f ? f->erl : std::string("asn1_NOVALUE"));
        if (f)
            v.kids.push_back(*f);
    }
    v.erl += "}";
    return v;
}
inline Val choice(const std::string& name, const Val& alternative)
{
    // The alternative's name serves as both the child's name and the tag in the Erlang tuple.
    return {name, "", {alternative}, "{" + alternative.name + ", " + alternative.erl + "}"};
}
inline Val list(const std::string& name, std::vector<Val> elements)
{
    Val v{name, "", {}, "["};
    for (size_t i = 0; i < elements.size(); ++i) {
        // Elements lose their own names in the tree; the vector is a copy, so the caller's values
        // keep theirs.
        elements[i].name = "*";
        v.erl += (i ? ", " : "") + elements[i].erl;
        v.kids.push_back(elements[i]);
    }
    v.erl += "]";
    return v;
}

} // namespace lbs_test

#endif
