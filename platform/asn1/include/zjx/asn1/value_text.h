// The stack's value-tree text format (configuration files and test fixtures): one node a line,
// "[depth marker] name [= value]", with "#" comments. The depth marker is an absolute depth
// (1 at the top), "+" (one deeper than the line before), "-" (one shallower) or nothing (the
// same depth). Values: decimal integers, 'text' and [hex] octet strings, '0101'B bit strings,
// "text" BMP strings, <a.b.c.d[:port]> addresses and {...} object identifiers.
#ifndef ZJX_ASN1_VALUE_TEXT_H
#define ZJX_ASN1_VALUE_TEXT_H

#include <string>
#include <string_view>
#include <vector>

#include "zjx/asn1/value_tree.h"

namespace zjx::asn1 {

class ValueTextParser {
public:
    // Lines at depth 1 become children of parent.
    ValueTextParser(ValueTree& tree, int parent) : tree_(tree), stack_{parent} { }
    // Takes one line (without its line end). False on a malformed line; the error names it.
    [[nodiscard]] bool line(std::string_view text);
    const std::string& error() const { return error_; }
    int lines() const { return count_; }

private:
    ValueTree& tree_;
    std::vector<int> stack_; // stack_[d] is the last node at depth d (0: the parent)
    int depth_ = 1;
    int count_ = 0;
    std::string error_;
};

// Parses a whole text (CR LF or LF lines) under parent. False with the error on a bad line.
[[nodiscard]] bool parse_value_text(
    ValueTree& tree, int parent, std::string_view text, std::string* error);

// An object identifier's components ("0 0 8 245 1 0 0", names with numbers in parentheses
// allowed) as content octets, and back to dotted numbers.
[[nodiscard]] bool encode_oid(std::string_view components, std::string& octets);
[[nodiscard]] bool decode_oid(std::string_view octets, std::vector<uint32_t>& arcs);

} // namespace zjx::asn1

#endif
