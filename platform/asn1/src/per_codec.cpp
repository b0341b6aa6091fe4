// PER: bit fields for small constrained numbers, length determinants, extension bits with open
// types for additions. The two variants differ only in alignment and in how wide a few fields
// are; both go through the same walk, with the differences kept in the bit writer and reader
// and in the field helpers below.
#include "zjx/asn1/per_codec.h"

#include <algorithm>

namespace zjx::asn1 {

namespace {

constexpr int kMaxDepth = 64;
constexpr size_t k16K = 16384;
constexpr int64_t k64K = 65536;

int bits_for(uint64_t range)
{
    // Smallest n with 2^n >= range.
    int n = 0;
    while (n < 64 && (uint64_t{1} << n) < range)
        ++n;
    return n;
}

int octets_for(uint64_t v)
{
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0)
        ++n;
    return n;
}

class BitWriter {
public:
    explicit BitWriter(PerVariant variant) : aligned_(variant == PerVariant::Aligned) { }

    bool aligned() const { return aligned_; }
    void put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (bit_ == 0)
                out_.push_back(0);
            if ((value >> i) & 1)
                out_.back() |= static_cast<uint8_t>(0x80 >> bit_);
            bit_ = (bit_ + 1) & 7;
        }
    }
    // Pads to the next octet in the aligned variant; nothing in the unaligned one.
    void align()
    {
        if (aligned_)
            bit_ = 0;
    }
    void octets(const uint8_t* p, size_t n)
    {
        align();
        if (bit_ == 0) {
            out_.insert(out_.end(), p, p + n);
            return;
        }
        for (size_t i = 0; i < n; ++i)
            put(p[i], 8);
    }
    // The first bits of p (first bit in the top bit of p[0]).
    void bits(const uint8_t* p, size_t n)
    {
        for (size_t i = 0; i < n; ++i)
            put((p[i / 8] >> (7 - i % 8)) & 1, 1);
    }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    std::vector<uint8_t> out_;
    int bit_ = 0;
    bool aligned_;
};

class BitReader {
public:
    BitReader(std::span<const uint8_t> in, PerVariant variant, PerFault* fault = nullptr)
        : in_(in), aligned_(variant == PerVariant::Aligned), fault_(fault)
    { }

    bool get(int bits, uint64_t& v)
    {
        v = 0;
        if (bits > 64 || static_cast<size_t>(bits) > remaining())
            return note(PerFault::Truncated);
        for (int i = 0; i < bits; ++i, ++pos_)
            v = (v << 1) | ((in_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
        return true;
    }
    void align()
    {
        if (aligned_)
            pos_ = (pos_ + 7) & ~size_t{7};
    }
    bool octets(size_t n, std::string& out)
    {
        align();
        if (n > remaining() / 8)
            return note(PerFault::Truncated);
        out.resize(n);
        if ((pos_ & 7) == 0) {
            out.assign(reinterpret_cast<const char*>(in_.data() + pos_ / 8), n);
            pos_ += n * 8;
            return true;
        }
        for (size_t i = 0; i < n; ++i) {
            uint64_t c;
            get(8, c);
            out[i] = static_cast<char>(c);
        }
        return true;
    }
    bool bits(size_t n, std::string& out)
    {
        if (n > remaining())
            return note(PerFault::Truncated);
        out.assign((n + 7) / 8, '\0');
        for (size_t i = 0; i < n; ++i) {
            uint64_t b;
            get(1, b);
            if (b)
                out[i / 8] = static_cast<char>(out[i / 8] | (0x80 >> (i % 8)));
        }
        return true;
    }
    size_t remaining() const { return in_.size() * 8 - pos_; }
    size_t octets_used() const { return (pos_ + 7) / 8; }
    size_t bit_position() const { return pos_; }
    PerFault* fault_sink() const { return fault_; }
    // Records why a read failed (the first reason wins) and fails.
    bool note(PerFault why)
    {
        if (fault_ && *fault_ == PerFault::None)
            *fault_ = why;
        return false;
    }

private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    bool aligned_;
    PerFault* fault_;
};

// X.691 constrained whole number: offset in 0..range-1.
void put_constrained(BitWriter& w, uint64_t offset, uint64_t range)
{
    if (range == 1)
        return;
    if (!w.aligned() || range <= 255) {
        w.put(offset, bits_for(range));
    } else if (range == 256) {
        w.align();
        w.put(offset, 8);
    } else if (range <= 65536) {
        w.align();
        w.put(offset, 16);
    } else {
        // The octets the offset needs, as a constrained length, then the octets.
        int max_octets = octets_for(range - 1);
        int n = octets_for(offset);
        w.put(static_cast<uint64_t>(n - 1), bits_for(static_cast<uint64_t>(max_octets)));
        w.align();
        w.put(offset, 8 * n);
    }
}

bool get_constrained(BitReader& r, uint64_t range, bool aligned, uint64_t& offset)
{
    offset = 0;
    if (range == 1)
        return true;
    if (!aligned || range <= 255) {
        if (!r.get(bits_for(range), offset))
            return false;
    } else if (range == 256) {
        r.align();
        if (!r.get(8, offset))
            return false;
    } else if (range <= 65536) {
        r.align();
        if (!r.get(16, offset))
            return false;
    } else {
        int max_octets = octets_for(range - 1);
        uint64_t n;
        if (!r.get(bits_for(static_cast<uint64_t>(max_octets)), n))
            return false;
        if (n + 1 > static_cast<uint64_t>(max_octets))
            return r.note(PerFault::Malformed);
        r.align();
        if (!r.get(8 * static_cast<int>(n + 1), offset))
            return false;
    }
    return offset < range || r.note(PerFault::OutOfRange);
}

// General length determinant (no upper bound below 64K): one octet below 128, two below 16K.
bool put_length(BitWriter& w, size_t n)
{
    w.align();
    if (n < 128) {
        w.put(n, 8);
        return true;
    }
    if (n < k16K) {
        w.put(0x8000 | n, 16);
        return true;
    }
    return false; // fragmented lengths: nothing these messages carry comes near
}

bool get_length(BitReader& r, size_t& n)
{
    r.align();
    uint64_t v;
    if (!r.get(8, v))
        return false;
    if ((v & 0x80) == 0) {
        n = v;
        return true;
    }
    if ((v & 0xc0) == 0x80) {
        uint64_t low;
        if (!r.get(8, low))
            return false;
        n = ((v & 0x3f) << 8) | low;
        return true;
    }
    return false;
}

// Normally small non-negative whole number (choice and enumeration extension indexes).
bool put_small(BitWriter& w, uint64_t n)
{
    if (n < 64) {
        w.put(0, 1);
        w.put(n, 6);
        return true;
    }
    w.put(1, 1);
    int len = octets_for(n);
    if (!put_length(w, static_cast<size_t>(len)))
        return false;
    w.align();
    w.put(n, 8 * len);
    return true;
}

bool get_small(BitReader& r, uint64_t& n)
{
    uint64_t big;
    if (!r.get(1, big))
        return false;
    if (!big)
        return r.get(6, n);
    size_t len;
    if (!get_length(r, len) || len == 0 || len > 4)
        return false;
    r.align();
    return r.get(8 * static_cast<int>(len), n);
}

// Normally small length (the extension additions' bitmap).
bool put_small_length(BitWriter& w, size_t n)
{
    if (n >= 1 && n <= 64) {
        w.put(0, 1);
        w.put(n - 1, 6);
        return true;
    }
    w.put(1, 1);
    return put_length(w, n);
}

bool get_small_length(BitReader& r, size_t& n)
{
    uint64_t big, v;
    if (!r.get(1, big))
        return false;
    if (big)
        return get_length(r, n) && n > 0;
    if (!r.get(6, v))
        return false;
    n = static_cast<size_t>(v + 1);
    return true;
}

// The effective size constraint of a string or list, as PER sees it.
struct Size {
    bool fixed = false;    // lb == ub below 64K: no length field
    bool bounded = false;  // ub below 64K: the length is a constrained number
    size_t lb = 0, ub = 0; // valid when bounded
    bool extensible = false;
};

Size size_of(const AsnType& t)
{
    Size s;
    s.extensible = t.constraint_extensible;
    if (t.has_ub && t.ub < k64K) {
        s.bounded = true;
        s.lb = t.has_lb ? static_cast<size_t>(t.lb) : 0;
        s.ub = static_cast<size_t>(t.ub);
        s.fixed = s.lb == s.ub;
    }
    return s;
}

bool within(const AsnType& t, size_t n)
{
    return !(t.has_lb && static_cast<int64_t>(n) < t.lb)
        && !(t.has_ub && static_cast<int64_t>(n) > t.ub);
}

// The length of a string or list, with the extension bit of an extensible size. Returns
// whether the length lies in the root (so fixed and bounded forms apply).
bool put_size(BitWriter& w, const AsnType& t, size_t n, bool& in_root)
{
    Size s = size_of(t);
    in_root = within(t, n);
    if (s.extensible)
        w.put(in_root ? 0 : 1, 1);
    else if (!in_root)
        return false;
    if (in_root && s.bounded) {
        put_constrained(w, n - s.lb, s.ub - s.lb + 1);
        return true;
    }
    return put_length(w, n);
}

bool get_size(BitReader& r, const AsnType& t, bool aligned, size_t& n, bool& in_root)
{
    Size s = size_of(t);
    uint64_t ext = 0;
    if (s.extensible && !r.get(1, ext))
        return false;
    in_root = !ext;
    if (in_root && s.bounded) {
        uint64_t off;
        if (!get_constrained(r, s.ub - s.lb + 1, aligned, off))
            return false;
        n = static_cast<size_t>(off) + s.lb;
        return true;
    }
    if (!get_length(r, n))
        return false;
    return !in_root || within(t, n) || r.note(PerFault::OutOfRange);
}

// A known-multiplier character string type: its whole character set, the permitted alphabet
// and the width of one character in each variant.
struct CharSet {
    std::string alphabet;  // ascending
    int width = 8;         // bits a character
    bool by_index = false; // characters travel as their index in the alphabet
};

bool is_char_string(AsnKind k)
{
    return k == AsnKind::IA5String || k == AsnKind::VisibleString || k == AsnKind::PrintableString
        || k == AsnKind::NumericString;
}

CharSet char_set(const AsnType& t, bool aligned)
{
    CharSet c;
    if (!t.alphabet.empty()) {
        c.alphabet = t.alphabet;
    } else {
        auto range = [&](int lo, int hi) {
            for (int ch = lo; ch <= hi; ++ch)
                c.alphabet.push_back(static_cast<char>(ch));
        };
        switch (t.kind) {
        case AsnKind::IA5String:
            range(0, 127);
            break;
        case AsnKind::VisibleString:
            range(32, 126);
            break;
        case AsnKind::NumericString:
            c.alphabet = " 0123456789";
            break;
        default: // PrintableString
            c.alphabet
                = " '()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
            break;
        }
    }
    int b = bits_for(c.alphabet.size());
    if (aligned) {
        // The aligned variant rounds the width up to a power of two.
        int rounded = 1;
        while (rounded < b)
            rounded *= 2;
        b = b == 0 ? 0 : rounded;
    }
    c.width = b;
    auto top = static_cast<unsigned char>(c.alphabet.back());
    c.by_index = b < 8 && top >= (1u << b);
    return c;
}

// Whether the characters start on an octet (aligned variant): when the longest string the root
// allows takes two octets or more, or the string lies outside the root; an empty string too.
bool char_aligned(const AsnType& t, const CharSet& cs, bool in_root)
{
    Size s = size_of(t);
    return !in_root || !s.bounded || s.ub * static_cast<size_t>(cs.width) >= 16;
}

class Encoder {
public:
    Encoder(const ValueTree& tree, PerVariant variant, std::string* error)
        : tree_(tree), variant_(variant), error_(error)
    { }

    bool encode(const AsnType& type, int node, BitWriter& w, int depth)
    {
        const AsnType& t = *type.resolved();
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        if (!tree_.valid(node))
            return fail("missing node");
        const ValueTree::Node& n = tree_.at(node);
        switch (t.kind) {
        case AsnKind::Null:
            return true;
        case AsnKind::Boolean:
            w.put(n.value ? 1 : 0, 1);
            return true;
        case AsnKind::Integer:
            return integer(t, n, w);
        case AsnKind::Enumerated:
            return enumerated(t, n, w);
        case AsnKind::BitString:
            return bit_string(t, n, w);
        case AsnKind::OctetString:
            return octet_string(t, n, w);
        case AsnKind::IA5String:
        case AsnKind::VisibleString:
        case AsnKind::PrintableString:
        case AsnKind::NumericString:
            return char_string(t, n, w);
        case AsnKind::ObjectId:
        case AsnKind::GeneralString:
            if (!put_length(w, n.bytes.size()))
                return fail("string too long at " + field_name(n.field));
            w.octets(reinterpret_cast<const uint8_t*>(n.bytes.data()), n.bytes.size());
            return true;
        case AsnKind::Sequence:
            return sequence(t, node, w, depth);
        case AsnKind::Choice:
            return choice(t, node, w, depth);
        case AsnKind::SequenceOf: {
            size_t count = static_cast<size_t>(tree_.child_count(node));
            bool in_root;
            if (!put_size(w, t, count, in_root))
                return fail("list size out of range at " + field_name(n.field));
            for (int c = tree_.first_child(node); c >= 0; c = tree_.next_sibling(c))
                if (!encode(*t.element, c, w, depth + 1))
                    return false;
            return true;
        }
        case AsnKind::Unsupported:
        case AsnKind::Reference:
            break;
        }
        return fail("cannot encode " + field_name(n.field));
    }

private:
    bool fail(const std::string& why)
    {
        if (error_ && error_->empty())
            *error_ = why;
        return false;
    }

    // An open type: the complete encoding of the value, as a length and octets. A value kept
    // as raw octets (an addition this syntax does not detail) is written back as it came.
    bool open_type(const AsnType& type, int node, BitWriter& w, int depth)
    {
        std::vector<uint8_t> inner;
        const AsnType& t = *type.resolved();
        const ValueTree::Node& n = tree_.at(node);
        if (t.kind == AsnKind::Unsupported
            || (n.is_string && t.kind != AsnKind::OctetString && t.kind != AsnKind::BitString
                && t.kind != AsnKind::ObjectId && t.kind != AsnKind::GeneralString
                && !is_char_string(t.kind))) {
            inner.assign(n.bytes.begin(), n.bytes.end());
        } else {
            BitWriter sub(variant_);
            if (!encode(t, node, sub, depth + 1))
                return false;
            inner = std::move(sub.bytes());
        }
        return put_open(inner, w);
    }

    bool put_open(std::vector<uint8_t>& inner, BitWriter& w)
    {
        // A complete encoding is at least one octet.
        if (inner.empty())
            inner.push_back(0);
        if (!put_length(w, inner.size()))
            return fail("open type too long");
        w.octets(inner.data(), inner.size());
        return true;
    }

    bool integer(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        int64_t v = n.value;
        if (t.has_lb && t.lb >= 0 && t.has_ub && t.ub > INT32_MAX)
            v = static_cast<uint32_t>(n.value);
        bool in_root = !(t.has_lb && v < t.lb) && !(t.has_ub && v > t.ub);
        if (t.constraint_extensible)
            w.put(in_root ? 0 : 1, 1);
        else if (!in_root)
            return fail("value " + std::to_string(v) + " out of range for " + field_name(n.field));
        if (in_root && t.has_lb && t.has_ub) {
            put_constrained(
                w, static_cast<uint64_t>(v - t.lb), static_cast<uint64_t>(t.ub - t.lb) + 1);
            return true;
        }
        uint8_t buf[8];
        int len;
        if (in_root && t.has_lb) {
            // Semi-constrained: the offset from the lower bound, unsigned.
            uint64_t off = static_cast<uint64_t>(v - t.lb);
            len = octets_for(off);
            for (int i = 0; i < len; ++i)
                buf[i] = static_cast<uint8_t>(off >> (8 * (len - 1 - i)));
        } else {
            // Unconstrained (or outside an extensible range): two's complement, shortest form.
            len = 1;
            while (len < 8
                && !(v >= -(int64_t{1} << (8 * len - 1)) && v < (int64_t{1} << (8 * len - 1))))
                ++len;
            for (int i = 0; i < len; ++i)
                buf[i] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * (len - 1 - i)));
        }
        put_length(w, static_cast<size_t>(len));
        w.octets(buf, static_cast<size_t>(len));
        return true;
    }

    bool enumerated(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        auto root = std::find(t.enum_root.begin(), t.enum_root.end(), n.value);
        if (root != t.enum_root.end()) {
            if (t.extensible)
                w.put(0, 1);
            put_constrained(
                w, static_cast<uint64_t>(root - t.enum_root.begin()), t.enum_root.size());
            return true;
        }
        auto add = std::find(t.enum_additions.begin(), t.enum_additions.end(), n.value);
        if (add == t.enum_additions.end())
            return fail(
                "value " + std::to_string(n.value) + " is not an item of " + field_name(n.field));
        w.put(1, 1);
        return put_small(w, static_cast<uint64_t>(add - t.enum_additions.begin()))
            || fail("enumeration index too large");
    }

    bool bit_string(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        size_t count = n.bits >= 0 ? static_cast<size_t>(n.bits) : n.bytes.size() * 8;
        if (count > n.bytes.size() * 8)
            return fail("bit string shorter than its count at " + field_name(n.field));
        bool in_root;
        if (!put_size(w, t, count, in_root))
            return fail("bit string size out of range at " + field_name(n.field));
        // A fixed size of up to two octets stays unaligned; every other size is aligned, even
        // an empty one.
        if (!(in_root && size_of(t).fixed) || count > 16)
            w.align();
        w.bits(reinterpret_cast<const uint8_t*>(n.bytes.data()), count);
        return true;
    }

    bool octet_string(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        size_t count = n.bytes.size();
        const auto* p = reinterpret_cast<const uint8_t*>(n.bytes.data());
        bool in_root;
        if (!put_size(w, t, count, in_root))
            return fail("string size out of range at " + field_name(n.field));
        // A fixed size of up to two octets stays unaligned; every other size is aligned, even
        // an empty one.
        if (!(in_root && size_of(t).fixed) || count > 2)
            w.align();
        for (size_t i = 0; i < count; ++i)
            w.put(p[i], 8);
        return true;
    }

    bool char_string(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        CharSet cs = char_set(t, w.aligned());
        std::vector<uint64_t> codes;
        for (char ch : n.bytes) {
            size_t at = cs.alphabet.find(ch);
            if (at == std::string::npos)
                return fail("character outside the permitted alphabet at " + field_name(n.field));
            codes.push_back(cs.by_index ? at : static_cast<unsigned char>(ch));
        }
        size_t count = codes.size();
        bool in_root;
        if (!put_size(w, t, count, in_root))
            return fail("string size out of range at " + field_name(n.field));
        if (char_aligned(t, cs, in_root))
            w.align();
        for (uint64_t c : codes)
            w.put(c, cs.width);
        return true;
    }

    bool sequence(const AsnType& t, int node, BitWriter& w, int depth)
    {
        std::vector<bool> additions(t.additions.size(), false);
        bool any_addition = false;
        for (size_t i = 0; i < t.additions.size(); ++i) {
            additions[i] = addition_present(t.additions[i], node);
            any_addition = any_addition || additions[i];
        }
        if (t.extensible)
            w.put(any_addition ? 1 : 0, 1);
        std::vector<int> present(t.root.size(), -1);
        for (size_t i = 0; i < t.root.size(); ++i) {
            present[i] = tree_.child(node, t.root[i].name);
            if (t.root[i].optional)
                w.put(present[i] >= 0 ? 1 : 0, 1);
            else if (present[i] < 0)
                return fail("missing " + field_name(t.root[i].name) + " in "
                    + field_name(tree_.at(node).field));
        }
        for (size_t i = 0; i < t.root.size(); ++i)
            if (present[i] >= 0 && !encode(*t.root[i].type, present[i], w, depth + 1))
                return false;
        if (!any_addition)
            return true;
        put_small_length(w, t.additions.size());
        for (bool a : additions)
            w.put(a ? 1 : 0, 1);
        for (size_t i = 0; i < t.additions.size(); ++i) {
            if (!additions[i])
                continue;
            const AsnField& f = t.additions[i];
            if (f.group) {
                // The group's components, as a sequence of their own, over the same node.
                BitWriter sub(variant_);
                if (!sequence(*f.type, node, sub, depth + 1) || !put_open(sub.bytes(), w))
                    return false;
            } else if (!open_type(*f.type, tree_.child(node, f.name), w, depth)) {
                return false;
            }
        }
        return true;
    }

    bool addition_present(const AsnField& f, int node) const
    {
        if (!f.group)
            return tree_.child(node, f.name) >= 0;
        for (const AsnField& g : f.type->root)
            if (tree_.child(node, g.name) >= 0)
                return true;
        return false;
    }

    bool choice(const AsnType& t, int node, BitWriter& w, int depth)
    {
        int chosen = tree_.first_child(node);
        if (chosen < 0)
            return fail("no alternative chosen in " + field_name(tree_.at(node).field));
        int field = tree_.at(chosen).field;
        for (size_t i = 0; i < t.root.size(); ++i) {
            if (t.root[i].name != field)
                continue;
            if (t.extensible)
                w.put(0, 1);
            put_constrained(w, i, t.root.size());
            return encode(*t.root[i].type, chosen, w, depth + 1);
        }
        for (size_t i = 0; i < t.additions.size(); ++i) {
            if (t.additions[i].name != field)
                continue;
            w.put(1, 1);
            put_small(w, i);
            return open_type(*t.additions[i].type, chosen, w, depth);
        }
        if (field == unknown_alternative_field() && t.extensible) {
            // Received from a newer peer: sent on as it came.
            const ValueTree::Node& n = tree_.at(chosen);
            if (n.value < 0)
                return fail("bad unknown alternative");
            w.put(1, 1);
            std::vector<uint8_t> raw(n.bytes.begin(), n.bytes.end());
            return put_small(w, static_cast<uint64_t>(n.value)) && put_open(raw, w);
        }
        return fail("unknown alternative " + field_name(field));
    }

    const ValueTree& tree_;
    PerVariant variant_;
    std::string* error_;
};

class Decoder {
public:
    Decoder(ValueTree& tree, PerVariant variant, std::string* error, const PerListTaker* taker,
        PerFault* fault)
        : tree_(tree),
          variant_(variant),
          aligned_(variant == PerVariant::Aligned),
          error_(error),
          taker_(taker),
          fault_(fault)
    { }

    // Decodes into a new node (field) under parent; returns the node or -1.
    int decode(const AsnType& type, BitReader& r, int parent, int field, int depth)
    {
        const AsnType& t = *type.resolved();
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        int node = parent < 0 ? tree_.add_root(field) : tree_.add(parent, field);
        if (node < 0)
            return full();
        if (!decode_into(t, r, node, depth)) {
            tree_.remove(node);
            return -1;
        }
        return node;
    }

private:
    int fail(const std::string& why)
    {
        if (error_ && error_->empty())
            *error_ = why;
        if (*fault_ == PerFault::None)
            *fault_ = PerFault::Malformed;
        return -1;
    }

    bool failed(const std::string& why) { return fail(why) >= 0; }

    int full()
    {
        if (*fault_ == PerFault::None)
            *fault_ = PerFault::TreeFull;
        return fail("value tree full");
    }

    bool get_open(BitReader& r, std::string& raw)
    {
        size_t n;
        // A complete encoding is at least one octet.
        return get_length(r, n) && n > 0 && r.octets(n, raw);
    }

    BitReader sub_reader(const std::string& raw) const
    {
        return BitReader(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()),
            variant_, fault_);
    }

    // Reads an open type's octets and decodes them as type (kept raw when the syntax does not
    // detail it).
    int open_type(const AsnType& type, BitReader& r, int parent, int field, int depth)
    {
        std::string raw;
        if (!get_open(r, raw))
            return fail("truncated open type");
        const AsnType& t = *type.resolved();
        if (t.kind == AsnKind::Unsupported) {
            int node = tree_.add(parent, field);
            if (node < 0)
                return full();
            tree_.set_string(node, raw);
            return node;
        }
        BitReader sub = sub_reader(raw);
        return decode(t, sub, parent, field, depth + 1);
    }

    bool decode_into(const AsnType& t, BitReader& r, int node, int depth)
    {
        uint64_t v;
        switch (t.kind) {
        case AsnKind::Null:
            return true;
        case AsnKind::Boolean:
            if (!r.get(1, v))
                return failed("truncated");
            tree_.set_value(node, v ? 1 : 0);
            return true;
        case AsnKind::Integer:
            return integer(t, r, node);
        case AsnKind::Enumerated:
            return enumerated(t, r, node);
        case AsnKind::BitString:
            return bit_string(t, r, node);
        case AsnKind::OctetString:
            return octet_string(t, r, node);
        case AsnKind::IA5String:
        case AsnKind::VisibleString:
        case AsnKind::PrintableString:
        case AsnKind::NumericString:
            return char_string(t, r, node);
        case AsnKind::ObjectId:
        case AsnKind::GeneralString: {
            size_t n;
            std::string s;
            if (!get_length(r, n) || !r.octets(n, s))
                return failed("truncated string");
            tree_.set_string(node, s);
            return true;
        }
        case AsnKind::Sequence:
            return sequence(t, r, node, depth);
        case AsnKind::Choice:
            return choice(t, r, node, depth);
        case AsnKind::SequenceOf: {
            size_t count;
            bool in_root;
            if (!get_size(r, t, aligned_, count, in_root))
                return failed("bad list length");
            for (size_t i = 0; i < count; ++i) {
                int element = decode(*t.element, r, node, list_element_field(), depth + 1);
                if (element < 0)
                    return false;
                if (taker_ && !take(t, element))
                    return false;
            }
            return true;
        }
        case AsnKind::Unsupported:
        case AsnKind::Reference:
            break;
        }
        return failed("unsupported element " + field_name(tree_.at(node).field));
    }

    bool integer(const AsnType& t, BitReader& r, int node)
    {
        uint64_t ext = 0;
        if (t.constraint_extensible && !r.get(1, ext))
            return failed("truncated integer");
        if (!ext && t.has_lb && t.has_ub) {
            uint64_t off;
            if (!get_constrained(r, static_cast<uint64_t>(t.ub - t.lb) + 1, aligned_, off))
                return failed("bad constrained integer");
            int64_t v = t.lb + static_cast<int64_t>(off);
            tree_.set_value(node, static_cast<int32_t>(static_cast<uint32_t>(v)));
            return true;
        }
        size_t n;
        std::string s;
        if (!get_length(r, n) || n == 0 || n > 4 || !r.octets(n, s))
            return failed("bad integer");
        uint64_t u = 0;
        for (unsigned char c : s)
            u = (u << 8) | c;
        int64_t v;
        if (!ext && t.has_lb) {
            v = t.lb + static_cast<int64_t>(u);
        } else {
            v = static_cast<int64_t>(u);
            if (static_cast<unsigned char>(s[0]) & 0x80)
                v -= int64_t{1} << (8 * n);
        }
        if (v < INT32_MIN || v > int64_t{UINT32_MAX})
            return failed("integer too large");
        tree_.set_value(node, static_cast<int32_t>(static_cast<uint32_t>(v)));
        return true;
    }

    bool enumerated(const AsnType& t, BitReader& r, int node)
    {
        uint64_t ext = 0, index;
        if (t.extensible && !r.get(1, ext))
            return failed("truncated enumeration");
        if (!ext) {
            if (!get_constrained(r, t.enum_root.size(), aligned_, index))
                return failed("bad enumeration index");
            tree_.set_value(node, static_cast<int32_t>(t.enum_root[index]));
            return true;
        }
        if (!get_small(r, index))
            return failed("bad enumeration extension");
        tree_.set_value(node,
            index < t.enum_additions.size() ? static_cast<int32_t>(t.enum_additions[index])
                                            : kUnknownEnumerated);
        return true;
    }

    bool bit_string(const AsnType& t, BitReader& r, int node)
    {
        std::string bits;
        size_t n;
        bool in_root;
        if (!get_size(r, t, aligned_, n, in_root))
            return failed("bad bit string length");
        if (!(in_root && size_of(t).fixed) || n > 16)
            r.align();
        if (!r.bits(n, bits))
            return failed("truncated bit string");
        tree_.set_bits(node, bits, static_cast<int32_t>(n));
        return true;
    }

    bool octet_string(const AsnType& t, BitReader& r, int node)
    {
        std::string out;
        size_t n;
        bool in_root;
        if (!get_size(r, t, aligned_, n, in_root))
            return failed("bad string length");
        if (!(in_root && size_of(t).fixed) || n > 2)
            r.align();
        if (!r.bits(n * 8, out))
            return failed("truncated string");
        tree_.set_string(node, out);
        return true;
    }

    bool char_string(const AsnType& t, BitReader& r, int node)
    {
        CharSet cs = char_set(t, aligned_);
        size_t n;
        bool in_root;
        if (!get_size(r, t, aligned_, n, in_root))
            return failed("bad string length");
        if (char_aligned(t, cs, in_root))
            r.align();
        if (cs.width > 0 && n > r.remaining() / static_cast<size_t>(cs.width)) {
            r.note(PerFault::Truncated);
            return failed("truncated string");
        }
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            uint64_t c;
            if (!r.get(cs.width, c))
                return failed("truncated string");
            if (cs.by_index) {
                if (c >= cs.alphabet.size())
                    return failed("character index outside the alphabet");
                out.push_back(cs.alphabet[c]);
            } else {
                if (cs.alphabet.find(static_cast<char>(c)) == std::string::npos || c > 255)
                    return failed("character outside the permitted alphabet");
                out.push_back(static_cast<char>(c));
            }
        }
        tree_.set_string(node, out);
        return true;
    }

    bool sequence(const AsnType& t, BitReader& r, int node, int depth)
    {
        uint64_t ext = 0;
        if (t.extensible && !r.get(1, ext))
            return failed("truncated");
        std::vector<bool> present(t.root.size(), true);
        for (size_t i = 0; i < t.root.size(); ++i) {
            if (!t.root[i].optional)
                continue;
            uint64_t bit;
            if (!r.get(1, bit))
                return failed("truncated");
            present[i] = bit != 0;
        }
        for (size_t i = 0; i < t.root.size(); ++i)
            if (present[i] && decode(*t.root[i].type, r, node, t.root[i].name, depth + 1) < 0)
                return false;
        if (!ext)
            return true;
        size_t count;
        if (!get_small_length(r, count) || count > r.remaining())
            return failed("bad extension count");
        std::vector<bool> added(count);
        for (size_t i = 0; i < count; ++i) {
            uint64_t bit;
            if (!r.get(1, bit))
                return failed("truncated");
            added[i] = bit != 0;
        }
        for (size_t i = 0; i < count; ++i) {
            if (!added[i])
                continue;
            if (i >= t.additions.size()) {
                // An addition of a newer version: skipped.
                std::string skip;
                if (!get_open(r, skip))
                    return failed("truncated extension");
                continue;
            }
            const AsnField& f = t.additions[i];
            if (f.group) {
                std::string raw;
                if (!get_open(r, raw))
                    return failed("truncated extension");
                BitReader sub = sub_reader(raw);
                if (!sequence(*f.type, sub, node, depth + 1))
                    return false;
            } else if (open_type(*f.type, r, node, f.name, depth) < 0) {
                return false;
            }
        }
        return true;
    }

    bool choice(const AsnType& t, BitReader& r, int node, int depth)
    {
        uint64_t ext = 0;
        if (t.extensible && !r.get(1, ext))
            return failed("truncated");
        uint64_t index;
        if (!ext) {
            if (t.root.empty() || !get_constrained(r, t.root.size(), aligned_, index))
                return failed("bad choice index");
            return decode(*t.root[index].type, r, node, t.root[index].name, depth + 1) >= 0;
        }
        if (!get_small(r, index))
            return failed("bad choice extension");
        if (index < t.additions.size())
            return open_type(*t.additions[index].type, r, node, t.additions[index].name, depth)
                >= 0;
        // An alternative of a newer version: kept whole, with its index.
        std::string raw;
        if (!get_open(r, raw))
            return failed("truncated extension alternative");
        int alt = tree_.add(node, unknown_alternative_field());
        if (alt < 0)
            return full() >= 0;
        tree_.set_string(alt, raw);
        tree_.at(alt).value = static_cast<int32_t>(index);
        return true;
    }

    bool take(const AsnType& list, int element)
    {
        switch (taker_->take(list, tree_, element)) {
        case PerTake::Keep:
            return true;
        case PerTake::Taken:
            tree_.remove(element);
            return true;
        case PerTake::Refuse:
            break;
        }
        if (*fault_ == PerFault::None)
            *fault_ = PerFault::Refused;
        return failed("list element refused");
    }

    ValueTree& tree_;
    PerVariant variant_;
    bool aligned_;
    std::string* error_;
    const PerListTaker* taker_;
    PerFault* fault_;
};

} // namespace

bool per_encode(const AsnType& type, const ValueTree& tree, int node, PerVariant variant,
    std::vector<uint8_t>& out, std::string* error)
{
    if (error)
        error->clear();
    BitWriter w(variant);
    Encoder e(tree, variant, error);
    if (!e.encode(type, node, w, 0))
        return false;
    out = std::move(w.bytes());
    if (out.empty())
        out.push_back(0);
    return true;
}

int per_decode(const AsnType& type, std::span<const uint8_t> in, PerVariant variant,
    ValueTree& tree, int parent, int field, std::string* error, size_t* used)
{
    return per_decode(type, in, variant, tree, parent, field, PerDecodeOptions{}, error, used);
}

int per_decode(const AsnType& type, std::span<const uint8_t> in, PerVariant variant,
    ValueTree& tree, int parent, int field, const PerDecodeOptions& options, std::string* error,
    size_t* used)
{
    if (error)
        error->clear();
    PerFault fault = PerFault::None;
    BitReader r(in, variant, &fault);
    Decoder d(tree, variant, error, options.taker, &fault);
    int node = d.decode(type, r, parent, field, 0);
    if (used)
        *used = node >= 0 ? r.octets_used() : 0;
    if (options.report) {
        options.report->fault = node >= 0 ? PerFault::None : fault;
        options.report->bit_offset = r.bit_position();
    }
    return node;
}

} // namespace zjx::asn1
