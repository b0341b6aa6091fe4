// Aligned PER: bit fields for small constrained numbers, octet alignment for everything of a
// byte or more, length determinants, extension bits with open types for additions.
#include "zjx/asn1/per_codec.h"

namespace zjx::asn1 {

namespace {

constexpr int kMaxDepth = 64;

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
    void align() { bit_ = 0; }
    void octets(const uint8_t* p, size_t n)
    {
        align();
        out_.insert(out_.end(), p, p + n);
    }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    std::vector<uint8_t> out_;
    int bit_ = 0;
};

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> in) : in_(in) { }
    bool get(int bits, uint64_t& v)
    {
        v = 0;
        if (bits > 64 || pos_ + static_cast<size_t>(bits) > in_.size() * 8)
            return false;
        for (int i = 0; i < bits; ++i, ++pos_)
            v = (v << 1) | ((in_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
        return true;
    }
    void align() { pos_ = (pos_ + 7) & ~size_t{7}; }
    bool octets(size_t n, std::string& out)
    {
        align();
        if (n > in_.size() || pos_ / 8 > in_.size() - n)
            return false;
        out.assign(reinterpret_cast<const char*>(in_.data() + pos_ / 8), n);
        pos_ += n * 8;
        return true;
    }
    size_t octets_used() const { return (pos_ + 7) / 8; }

private:
    std::span<const uint8_t> in_;
    size_t pos_ = 0;
};

// X.691 constrained whole number, ALIGNED variant.
void put_constrained(BitWriter& w, uint64_t offset, uint64_t range)
{
    if (range == 1)
        return;
    if (range <= 255) {
        w.put(offset, bits_for(range));
    } else if (range == 256) {
        w.align();
        w.put(offset, 8);
    } else if (range <= 65536) {
        w.align();
        w.put(offset, 16);
    } else {
        int max_octets = octets_for(range - 1);
        int n = octets_for(offset);
        w.put(static_cast<uint64_t>(n - 1), bits_for(static_cast<uint64_t>(max_octets)));
        w.align();
        w.put(offset, 8 * n);
    }
}

bool get_constrained(BitReader& r, uint64_t range, uint64_t& offset)
{
    offset = 0;
    if (range == 1)
        return true;
    if (range <= 255)
        return r.get(bits_for(range), offset);
    if (range == 256) {
        r.align();
        return r.get(8, offset);
    }
    if (range <= 65536) {
        r.align();
        return r.get(16, offset);
    }
    int max_octets = octets_for(range - 1);
    uint64_t n;
    if (!r.get(bits_for(static_cast<uint64_t>(max_octets)), n))
        return false;
    r.align();
    return r.get(8 * static_cast<int>(n + 1), offset);
}

bool put_length(BitWriter& w, size_t n)
{
    w.align();
    if (n < 128) {
        w.put(n, 8);
        return true;
    }
    if (n < 16384) {
        w.put(0x8000 | n, 16);
        return true;
    }
    return false; // fragmented lengths are not needed for these messages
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

void put_small(BitWriter& w, uint64_t n)
{
    // Normally small non-negative whole number (n < 64 in every use here).
    w.put(0, 1);
    w.put(n, 6);
}

bool get_small(BitReader& r, uint64_t& n)
{
    uint64_t big;
    if (!r.get(1, big) || big)
        return false;
    return r.get(6, n);
}

// Length of a sized list or string: constrained when both bounds are known and the upper is
// below 64K, else a general length determinant.
bool put_size(BitWriter& w, const AsnType& t, size_t n)
{
    if (t.has_lb && t.has_ub && t.ub < 65536) {
        if (static_cast<int64_t>(n) < t.lb || static_cast<int64_t>(n) > t.ub)
            return false;
        put_constrained(w, n - static_cast<size_t>(t.lb), static_cast<uint64_t>(t.ub - t.lb + 1));
        return true;
    }
    return put_length(w, n);
}

bool get_size(BitReader& r, const AsnType& t, size_t& n)
{
    if (t.has_lb && t.has_ub && t.ub < 65536) {
        uint64_t off;
        if (!get_constrained(r, static_cast<uint64_t>(t.ub - t.lb + 1), off))
            return false;
        n = static_cast<size_t>(off + static_cast<uint64_t>(t.lb));
        return true;
    }
    if (!get_length(r, n))
        return false;
    return !(t.has_lb && static_cast<int64_t>(n) < t.lb)
        && !(t.has_ub && static_cast<int64_t>(n) > t.ub);
}

class Encoder {
public:
    Encoder(const ValueTree& tree, std::string* error) : tree_(tree), error_(error) { }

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
        case AsnKind::OctetString:
            return octet_string(t, n.bytes, w, node);
        case AsnKind::ObjectId:
        case AsnKind::GeneralString:
            if (!put_length(w, n.bytes.size()))
                return fail("string too long");
            w.octets(reinterpret_cast<const uint8_t*>(n.bytes.data()), n.bytes.size());
            return true;
        case AsnKind::IA5String:
            return octet_string(t, n.bytes, w, node);
        case AsnKind::Sequence:
            return sequence(t, node, w, depth);
        case AsnKind::Choice:
            return choice(t, node, w, depth);
        case AsnKind::SequenceOf: {
            size_t count = static_cast<size_t>(tree_.child_count(node));
            if (!put_size(w, t, count))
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

    // An open type: the complete encoding of the value, as a length and octets. A value kept
    // as raw octets (an addition this syntax does not detail) is written back as it came.
    bool open_type(const AsnType& type, int node, BitWriter& w, int depth)
    {
        std::vector<uint8_t> inner;
        const AsnType& t = *type.resolved();
        if (t.kind == AsnKind::Unsupported
            || (tree_.at(node).is_string && t.kind != AsnKind::OctetString
                && t.kind != AsnKind::ObjectId && t.kind != AsnKind::GeneralString
                && t.kind != AsnKind::IA5String)) {
            const std::string& raw = tree_.at(node).bytes;
            inner.assign(raw.begin(), raw.end());
        } else {
            BitWriter sub;
            if (!encode(t, node, sub, depth + 1))
                return false;
            inner = std::move(sub.bytes());
        }
        if (inner.empty())
            inner.push_back(0);
        if (!put_length(w, inner.size()))
            return fail("open type too long");
        w.octets(inner.data(), inner.size());
        return true;
    }

private:
    bool fail(const std::string& why)
    {
        if (error_ && error_->empty())
            *error_ = why;
        return false;
    }

    bool integer(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        int64_t v = n.value;
        if (t.has_lb && t.lb >= 0 && t.has_ub && t.ub > INT32_MAX)
            v = static_cast<uint32_t>(n.value);
        if (t.has_lb && t.has_ub) {
            if (v < t.lb || v > t.ub)
                return fail(
                    "value " + std::to_string(v) + " out of range for " + field_name(n.field));
            put_constrained(
                w, static_cast<uint64_t>(v - t.lb), static_cast<uint64_t>(t.ub - t.lb) + 1);
            return true;
        }
        uint8_t buf[8];
        int len;
        if (t.has_lb) {
            if (v < t.lb)
                return fail("value below range");
            uint64_t off = static_cast<uint64_t>(v - t.lb);
            len = octets_for(off);
            for (int i = 0; i < len; ++i)
                buf[i] = static_cast<uint8_t>(off >> (8 * (len - 1 - i)));
        } else {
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

    bool octet_string(const AsnType& t, const std::string& bytes, BitWriter& w, int node)
    {
        size_t n = bytes.size();
        const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
        if (t.has_lb && t.has_ub && t.lb == t.ub && t.ub < 65536) {
            if (static_cast<int64_t>(n) != t.lb)
                return fail(
                    "fixed-size string of the wrong size at " + field_name(tree_.at(node).field));
            if (n > 2)
                w.align();
            for (size_t i = 0; i < n; ++i)
                w.put(p[i], 8);
            return true;
        }
        if (!put_size(w, t, n))
            return fail("string size out of range at " + field_name(tree_.at(node).field));
        if (n)
            w.octets(p, n);
        return true;
    }

    bool sequence(const AsnType& t, int node, BitWriter& w, int depth)
    {
        std::vector<int> additions(t.additions.size(), -1);
        bool any_addition = false;
        for (size_t i = 0; i < t.additions.size(); ++i) {
            additions[i] = tree_.child(node, t.additions[i].name);
            any_addition |= additions[i] >= 0;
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
        if (any_addition) {
            put_small(w, t.additions.size() - 1);
            for (int a : additions)
                w.put(a >= 0 ? 1 : 0, 1);
            for (size_t i = 0; i < t.additions.size(); ++i)
                if (additions[i] >= 0 && !open_type(*t.additions[i].type, additions[i], w, depth))
                    return false;
        }
        return true;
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
        return fail("unknown alternative " + field_name(field));
    }

    const ValueTree& tree_;
    std::string* error_;
};

class Decoder {
public:
    Decoder(ValueTree& tree, std::string* error) : tree_(tree), error_(error) { }

    // Decodes into a new node (field) under parent; returns the node or -1.
    int decode(const AsnType& type, BitReader& r, int parent, int field, int depth)
    {
        const AsnType& t = *type.resolved();
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        int node = parent < 0 ? tree_.add_root(field) : tree_.add(parent, field);
        if (node < 0)
            return fail("value tree full");
        if (!decode_into(t, r, node, depth)) {
            tree_.remove(node);
            return -1;
        }
        return node;
    }

    // Reads an open type's octets and decodes them as type (kept raw when the syntax does not
    // detail it).
    int open_type(const AsnType& type, BitReader& r, int parent, int field, int depth)
    {
        size_t n;
        std::string raw;
        // A complete encoding is at least one octet.
        if (!get_length(r, n) || n == 0 || !r.octets(n, raw))
            return fail("truncated open type");
        const AsnType& t = *type.resolved();
        if (t.kind == AsnKind::Unsupported) {
            int node = tree_.add(parent, field);
            if (node < 0)
                return fail("value tree full");
            tree_.set_string(node, raw);
            return node;
        }
        BitReader sub(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(raw.data()), raw.size()));
        return decode(t, sub, parent, field, depth + 1);
    }

private:
    int fail(const std::string& why)
    {
        if (error_ && error_->empty())
            *error_ = why;
        return -1;
    }

    bool decode_into(const AsnType& t, BitReader& r, int node, int depth)
    {
        uint64_t v;
        switch (t.kind) {
        case AsnKind::Null:
            return true;
        case AsnKind::Boolean:
            if (!r.get(1, v))
                return fail("truncated"), false;
            tree_.set_value(node, v ? 1 : 0);
            return true;
        case AsnKind::Integer:
            return integer(t, r, node);
        case AsnKind::OctetString:
        case AsnKind::IA5String:
            return octet_string(t, r, node);
        case AsnKind::ObjectId:
        case AsnKind::GeneralString: {
            size_t n;
            std::string s;
            if (!get_length(r, n) || !r.octets(n, s))
                return fail("truncated string"), false;
            tree_.set_string(node, s);
            return true;
        }
        case AsnKind::Sequence:
            return sequence(t, r, node, depth);
        case AsnKind::Choice:
            return choice(t, r, node, depth);
        case AsnKind::SequenceOf: {
            size_t count;
            if (!get_size(r, t, count))
                return fail("bad list length"), false;
            for (size_t i = 0; i < count; ++i)
                if (decode(*t.element, r, node, list_element_field(), depth + 1) < 0)
                    return false;
            return true;
        }
        case AsnKind::Unsupported:
        case AsnKind::Reference:
            break;
        }
        return fail("unsupported element " + field_name(tree_.at(node).field)), false;
    }

    bool integer(const AsnType& t, BitReader& r, int node)
    {
        if (t.has_lb && t.has_ub) {
            uint64_t off;
            if (!get_constrained(r, static_cast<uint64_t>(t.ub - t.lb) + 1, off))
                return fail("truncated integer"), false;
            int64_t v = t.lb + static_cast<int64_t>(off);
            if (v > t.ub)
                return fail("integer out of range"), false;
            tree_.set_value(node, static_cast<int32_t>(static_cast<uint32_t>(v)));
            return true;
        }
        size_t n;
        std::string s;
        if (!get_length(r, n) || n == 0 || n > 4 || !r.octets(n, s))
            return fail("bad integer"), false;
        uint64_t u = 0;
        for (unsigned char c : s)
            u = (u << 8) | c;
        int64_t v;
        if (t.has_lb) {
            v = t.lb + static_cast<int64_t>(u);
        } else {
            v = static_cast<int64_t>(u);
            if (static_cast<unsigned char>(s[0]) & 0x80)
                v -= int64_t{1} << (8 * n);
        }
        tree_.set_value(node, static_cast<int32_t>(v));
        return true;
    }

    bool octet_string(const AsnType& t, BitReader& r, int node)
    {
        std::string s;
        size_t n;
        if (t.has_lb && t.has_ub && t.lb == t.ub && t.ub < 65536) {
            n = static_cast<size_t>(t.lb);
            if (n > 2)
                r.align();
            for (size_t i = 0; i < n; ++i) {
                uint64_t c;
                if (!r.get(8, c))
                    return fail("truncated string"), false;
                s.push_back(static_cast<char>(c));
            }
        } else {
            if (!get_size(r, t, n))
                return fail("bad string length"), false;
            if (n && !r.octets(n, s))
                return fail("truncated string"), false;
        }
        tree_.set_string(node, s);
        return true;
    }

    bool sequence(const AsnType& t, BitReader& r, int node, int depth)
    {
        uint64_t ext = 0;
        if (t.extensible && !r.get(1, ext))
            return fail("truncated"), false;
        std::vector<bool> present(t.root.size(), true);
        for (size_t i = 0; i < t.root.size(); ++i) {
            if (!t.root[i].optional)
                continue;
            uint64_t bit;
            if (!r.get(1, bit))
                return fail("truncated"), false;
            present[i] = bit != 0;
        }
        for (size_t i = 0; i < t.root.size(); ++i)
            if (present[i] && decode(*t.root[i].type, r, node, t.root[i].name, depth + 1) < 0)
                return false;
        if (!ext)
            return true;
        uint64_t count;
        if (!get_small(r, count))
            return fail("bad extension count"), false;
        ++count;
        std::vector<bool> added(count);
        for (size_t i = 0; i < count; ++i) {
            uint64_t bit;
            if (!r.get(1, bit))
                return fail("truncated"), false;
            added[i] = bit != 0;
        }
        for (size_t i = 0; i < count; ++i) {
            if (!added[i])
                continue;
            if (i < t.additions.size()) {
                if (open_type(*t.additions[i].type, r, node, t.additions[i].name, depth) < 0)
                    return false;
            } else {
                size_t n;
                std::string skip;
                if (!get_length(r, n) || !r.octets(n, skip))
                    return fail("truncated extension"), false;
            }
        }
        return true;
    }

    bool choice(const AsnType& t, BitReader& r, int node, int depth)
    {
        uint64_t ext = 0;
        if (t.extensible && !r.get(1, ext))
            return fail("truncated"), false;
        uint64_t index;
        if (!ext) {
            if (t.root.empty() || !get_constrained(r, t.root.size(), index)
                || index >= t.root.size())
                return fail("bad choice index"), false;
            return decode(*t.root[index].type, r, node, t.root[index].name, depth + 1) >= 0;
        }
        if (!get_small(r, index))
            return fail("bad choice extension"), false;
        if (index >= t.additions.size())
            return fail("unknown extension alternative"), false;
        return open_type(*t.additions[index].type, r, node, t.additions[index].name, depth) >= 0;
    }

    ValueTree& tree_;
    std::string* error_;
};

} // namespace

bool per_encode(const AsnType& type, const ValueTree& tree, int node, std::vector<uint8_t>& out,
    std::string* error)
{
    if (error)
        error->clear();
    BitWriter w;
    Encoder e(tree, error);
    if (!e.encode(type, node, w, 0))
        return false;
    out = std::move(w.bytes());
    if (out.empty())
        out.push_back(0);
    return true;
}

int per_decode(const AsnType& type, std::span<const uint8_t> in, ValueTree& tree, int parent,
    int field, std::string* error, size_t* used)
{
    if (error)
        error->clear();
    BitReader r(in);
    Decoder d(tree, error);
    int node = d.decode(type, r, parent, field, 0);
    if (used)
        *used = node >= 0 ? r.octets_used() : 0;
    return node;
}

} // namespace zjx::asn1
