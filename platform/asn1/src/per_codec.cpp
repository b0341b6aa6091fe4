// PER: bit fields for small constrained numbers, length determinants, extension bits with open
// types for additions. The two variants differ only in alignment and in how wide a few fields
// are; both go through the same walk, with the differences kept in the bit writer and reader
// and in the field helpers below.
#include "zjx/asn1/per_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "per_layout.h"

namespace zjx::asn1 {

namespace {

// Bounds the recursion in both directions: encode and decode refuse a deeper level, so a
// self-referring type cannot run the stack out on nested input.
constexpr int kMaxDepth = 64;
// The first length that the two-octet form cannot hold: that form has 14 bits for the number, so
// it ends at 16383.
constexpr size_t k16K = 16384;
// A size whose upper bound reaches this value is not treated as bounded, and its length is written
// in the general form instead.
constexpr int64_t k64K = 65536;

// Gives the width of a field that must tell range different values apart. A range of 1 needs 0
// bits, 5 needs 3 and 256 needs 8. A range of 0 also gives 0.
int bits_for(uint64_t range)
{
    // Smallest n with 2^n >= range.
    int n = 0;
    // The test on n comes first because shifting a 64-bit value by 64 is undefined; a range above
    // 2^63 therefore ends at 64.
    while (n < 64 && (uint64_t{1} << n) < range)
        ++n;
    return n;
}

// Gives the fewest octets that hold v as an unsigned number, and never 0: v = 0 takes one octet,
// 255 one, 256 two. Callers rely on that minimum when they write the length less one.
int octets_for(uint64_t v)
{
    int n = 1;
    while (n < 8 && (v >> (8 * n)) != 0)
        ++n;
    return n;
}

// Appends bit fields to an octet vector, most significant bit first. Each new octet starts as zero
// and bits are only ORed in, so padding needs no writing of its own: whatever is left of an octet
// is already zero.
class BitWriter {
public:
    explicit BitWriter(PerVariant variant) : aligned_(variant == PerVariant::Aligned) { }
    // Writes into storage (emptied first), whose capacity is reused.
    BitWriter(PerVariant variant, std::vector<uint8_t>&& storage)
        : out_(std::move(storage)), aligned_(variant == PerVariant::Aligned)
    {
        // The storage arrives with the previous message in it. Clearing drops the contents but
        // keeps the capacity, and it has to match bit_ starting at 0.
        out_.clear();
    }

    bool aligned() const { return aligned_; }
    // The low bits of value, most significant first.
    void put(uint64_t value, int bits)
    {
        // Fills the current octet from the top, then goes on in a new one. With bit_ = 6, put(5,
        // 3) has room for two bits: it ORs in 10, opens an octet and puts the remaining 1 in its
        // top bit, which leaves bit_ = 1.
        while (bits > 0) {
            if (bit_ == 0)
                out_.push_back(0);
            int room = 8 - bit_;
            int take = bits < room ? bits : room;
            bits -= take;
            // bits has already been lowered by take, so this shift leaves the next take bits at
            // the bottom, and the mask drops higher bits that were written before or lie above the
            // field.
            unsigned chunk = static_cast<unsigned>(value >> bits) & ((1u << take) - 1);
            out_.back() = static_cast<uint8_t>(out_.back() | (chunk << (room - take)));
            bit_ = (bit_ + take) & 7;
        }
    }
    // Pads to the next octet in the aligned variant; nothing in the unaligned one.
    void align()
    {
        // Setting bit_ to 0 makes the next put open a new octet; the unused bits of the last one
        // stay zero. When the writer already stands on a boundary this changes nothing.
        if (aligned_)
            bit_ = 0;
    }
    // Aligns first, unlike bits(). Fields that may have to stay unaligned in the aligned variant
    // must therefore go through bits(), with the caller deciding about align().
    void octets(const uint8_t* p, size_t n)
    {
        align();
        whole(p, n);
    }
    // The first bits of p (first bit in the top bit of p[0]).
    void bits(const uint8_t* p, size_t n)
    {
        // Whole octets go first, then the leftover top bits of the next one. For n = 11 that is
        // one octet and the upper three bits of p[1], so stray low bits in the last octet are
        // never sent.
        whole(p, n / 8);
        if (n % 8)
            put(static_cast<uint64_t>(p[n / 8] >> (8 - n % 8)), static_cast<int>(n % 8));
    }
    // Hands out the vector itself, so that callers can move the finished encoding away or pad an
    // empty one in place.
    std::vector<uint8_t>& bytes() { return out_; }

private:
    // n octets from where the writer stands.
    void whole(const uint8_t* p, size_t n)
    {
        // On a boundary the octets are appended in one go. Otherwise each one is split over two
        // octets by put, as happens in the unaligned variant.
        if (bit_ == 0) {
            out_.insert(out_.end(), p, p + n);
            return;
        }
        for (size_t i = 0; i < n; ++i)
            put(p[i], 8);
    }

    std::vector<uint8_t> out_;
    // Bits already used in the last octet of out_, 0 to 7. 0 means that the last octet is full or
    // closed, or that there is none yet.
    int bit_ = 0;
    bool aligned_;
};

// Reads fields back in the order BitWriter puts them. It only looks at the input and does not own
// it, so the octets must outlive the reader. pos_ never passes the end of the input, which keeps
// remaining() from wrapping.
class BitReader {
public:
    BitReader(std::span<const uint8_t> in, PerVariant variant, PerFault* fault = nullptr)
        : in_(in), aligned_(variant == PerVariant::Aligned), fault_(fault)
    { }

    [[gnu::always_inline]] bool get(int bits, uint64_t& v)
    {
        // 56 is the widest field the fast path can take: the first bit may lie up to 7 bits into
        // the octet, and 7 + 56 still fits in one 64-bit word. A width of 0 must not get here,
        // because the final shift would then be by 64.
        if (bits > 0 && bits <= 56 && static_cast<size_t>(bits) <= remaining()) {
            // Up to eight octets from the current one, as one big-endian word (zeros past the
            // input's end, which the field does not reach).
            size_t at = pos_ >> 3;
            uint64_t word = 0;
            if (at + 8 <= in_.size()) {
                std::memcpy(&word, in_.data() + at, 8);
                if constexpr (std::endian::native == std::endian::little)
                    word = __builtin_bswap64(word);
            } else {
                for (size_t i = 0; i < 8; ++i)
                    word = (word << 8) | (at + i < in_.size() ? in_[at + i] : 0u);
            }
            // The left shift throws away the bits already read in this octet and the right shift
            // brings the field down. At pos_ = 3 with bits = 4, the word moves up by 3 and then
            // down by 60, which leaves bits 3 to 6 of the input.
            v = (word << (pos_ & 7)) >> (64 - bits);
            pos_ += static_cast<size_t>(bits);
            return true;
        }
        return get_slow(bits, v);
    }
    // Near the input's end, wide fields and refusals: a byte at a time.
    [[gnu::noinline]] bool get_slow(int bits, uint64_t& v)
    {
        // The result is cleared even for a refusal, so v holds 0 after a failed read. A width of 0
        // also ends here and succeeds with 0 without moving the reader.
        v = 0;
        if (bits > 64 || static_cast<size_t>(bits) > remaining())
            return note(PerFault::Truncated);
        while (bits > 0) {
            unsigned byte = in_[pos_ >> 3];
            int room = 8 - static_cast<int>(pos_ & 7);
            int take = bits < room ? bits : room;
            // Adds the next take bits below those already gathered. take is at most 8 and the
            // width at most 64, so nothing is shifted out at the top.
            v = (v << take) | ((byte >> (room - take)) & ((1u << take) - 1));
            pos_ += static_cast<size_t>(take);
            bits -= take;
        }
        return true;
    }
    // A run of single bits that the input ends in: the reader stands at the end, as after
    // reading them one by one.
    bool run_out()
    {
        pos_ = in_.size() * 8;
        return note(PerFault::Truncated);
    }
    void align()
    {
        // Rounds up to a multiple of 8. The input's length in bits is such a multiple too, so this
        // cannot step past the end.
        if (aligned_)
            pos_ = (pos_ + 7) & ~size_t{7};
    }
    bool octets(size_t n, std::string& out)
    {
        align();
        // Compares in octets: multiplying n by 8 could overflow for a huge n, dividing what
        // remains cannot. Because of this check the reads in the loop below cannot fail, and their
        // results are not tested.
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
    // n bits into out, first bit in the top bit of out[0], the last octet's unused bits zero.
    bool bits(size_t n, std::string& out)
    {
        // Once this has passed, none of the reads below can fail. Unlike octets(), nothing is
        // aligned here; the caller does that first where the type asks for it.
        if (n > remaining())
            return note(PerFault::Truncated);
        size_t whole = n / 8, rest = n % 8;
        out.resize(whole + (rest ? 1 : 0));
        if ((pos_ & 7) == 0) {
            if (whole)
                std::memcpy(out.data(), in_.data() + pos_ / 8, whole);
            pos_ += whole * 8;
        } else {
            for (size_t i = 0; i < whole; ++i) {
                uint64_t c;
                get(8, c);
                out[i] = static_cast<char>(c);
            }
        }
        if (rest) {
            uint64_t c;
            get(static_cast<int>(rest), c);
            // Moves the leftover bits to the top of the last octet. With n = 11 and last bits 101,
            // c is 5 and the octet becomes 0xA0, the layout that BitWriter::bits takes.
            out[whole] = static_cast<char>(c << (8 - rest));
        }
        return true;
    }
    size_t remaining() const { return in_.size() * 8 - pos_; }
    // Counts an octet that was begun as used: 9 bits read give 2.
    size_t octets_used() const { return (pos_ + 7) / 8; }
    size_t bit_position() const { return pos_; }
    PerFault* fault_sink() const { return fault_; }
    // Records why a read failed (the first reason wins) and fails.
    bool note(PerFault why)
    {
        // Later failures on the way out do not replace the first one, which lies closest to the
        // cause. The false result lets callers return note(...) directly.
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
void put_constrained(BitWriter& w, uint64_t offset, uint64_t range, int range_bits)
{
    // One possible value needs no bits at all. A reader knows it from the range, and
    // get_constrained mirrors this.
    if (range == 1)
        return;
    // A plain bit field of the width worked out beforehand. The unaligned variant uses it for
    // every range, the aligned one up to 255; from 256 on the aligned variant works in whole
    // octets.
    if (!w.aligned() || range <= 255) {
        w.put(offset, range_bits);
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
        // For a range of 100000 the largest offset needs 3 octets, so the length less one takes 2
        // bits. An offset of 300 needs 2 octets: the bits 01 are written, then padding, then 0x01
        // 0x2C.
        w.put(static_cast<uint64_t>(n - 1), bits_for(static_cast<uint64_t>(max_octets)));
        w.align();
        w.put(offset, 8 * n);
    }
}

// The aligned variant's forms of ranges above 255.
bool get_constrained_octets(BitReader& r, uint64_t range, uint64_t& offset)
{
    // The branches must keep the same limits as put_constrained, or reader and writer would
    // disagree about where the next field starts.
    if (range == 256) {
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
        // The length field can spell more than the range allows: with at most 3 octets it is 2
        // bits wide and could say 4. This also keeps the read below within 64 bits.
        if (n + 1 > static_cast<uint64_t>(max_octets))
            return r.note(PerFault::Malformed);
        r.align();
        if (!r.get(8 * static_cast<int>(n + 1), offset))
            return false;
    }
    // Two octets can hold 65535 even when the range is 1000, so the offset is checked after the
    // read. Callers add it to a bound or use it as an index without a check of their own.
    return offset < range || r.note(PerFault::OutOfRange);
}

[[gnu::always_inline]] inline bool get_constrained(
    BitReader& r, uint64_t range, int range_bits, bool aligned, uint64_t& offset)
{
    // Gives 0 for a range of 1, where nothing is read.
    offset = 0;
    if (range == 1)
        return true;
    if (aligned && range > 255)
        return get_constrained_octets(r, range, offset);
    if (!r.get(range_bits, offset))
        return false;
    // A range of 5 is read from 3 bits, which can also say 5, 6 or 7; those are refused here.
    // enumerated and choice index their tables with the result, so this is their bounds check. A
    // range of 0 fails here for any offset.
    return offset < range || r.note(PerFault::OutOfRange);
}

// General length determinant (no upper bound below 64K): one octet below 128, two below 16K.
bool put_length(BitWriter& w, size_t n)
{
    // The determinant starts on an octet in the aligned variant. Both of its forms are whole
    // octets, so octets that follow it directly are aligned as well.
    w.align();
    if (n < 128) {
        w.put(n, 8);
        return true;
    }
    if (n < k16K) {
        // The top bits 10 mark the two-octet form. A length of 300 becomes 0x81 0x2C.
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
    // The leading bits 10 announce 14 bits of length, the lower 6 of this octet on top of the next
    // one. 0x81 0x2C gives 256 + 44 = 300. A first octet starting with 11 is not taken and falls
    // to the refusal below.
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
    // Up to 63 the number costs 7 bits in all: a 0 and six bits, so 5 is written as 0 000101. From
    // 64 on a 1 comes first, then a length and the fewest octets that hold the number.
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
    // An empty number is refused, and four octets is the most accepted, so n stays below 2^32.
    if (!get_length(r, len) || len == 0 || len > 4)
        return false;
    r.align();
    return r.get(8 * static_cast<int>(len), n);
}

// Normally small length (the extension additions' bitmap).
bool put_small_length(BitWriter& w, size_t n)
{
    // Length 0 has no short form, so the six bits carry n - 1 and cover 1 to 64. sequence gets
    // here with at least one addition in the type.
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
    // A zero count is refused in the long form; the short form cannot express it, since it adds 1.
    // Either way a bitmap that is announced has at least one bit.
    if (big)
        return get_length(r, n) && n > 0;
    if (!r.get(6, v))
        return false;
    n = static_cast<size_t>(v + 1);
    return true;
}

// A size without a lower bound starts at 0. prepare_per_layout, put_size and get_size must all use
// the same base, because the length is sent as an offset from it.
size_t size_lb(const AsnType& t) { return t.has_lb ? static_cast<size_t>(t.lb) : 0; }

// A bound that is absent does not limit, so a type without bounds accepts every length.
bool within(const AsnType& t, size_t n)
{
    return !(t.has_lb && static_cast<int64_t>(n) < t.lb)
        && !(t.has_ub && static_cast<int64_t>(n) > t.ub);
}

// The length of a string or list, with the extension bit of an extensible size. Returns
// whether the length lies in the root (so fixed and bounded forms apply).
bool put_size(BitWriter& w, const AsnType& t, size_t n, bool& in_root)
{
    // Set before any return, as callers use it afterwards to decide whether the contents are
    // aligned.
    in_root = within(t, n);
    if (t.constraint_extensible)
        w.put(in_root ? 0 : 1, 1);
    else if (!in_root)
        return false;
    // The offset from the smallest size is written. For sizes 4 to 20 a length of 7 becomes 3 in 5
    // bits, as the range is 17. A fixed size has a range of 1 and costs nothing. In the general
    // form below the length itself is written, not the offset.
    if (in_root && t.per.size_bounded) {
        put_constrained(w, n - size_lb(t), t.per.range, t.per.range_bits);
        return true;
    }
    return put_length(w, n);
}

bool get_size(BitReader& r, const AsnType& t, bool aligned, size_t& n, bool& in_root)
{
    uint64_t ext = 0;
    if (t.constraint_extensible && !r.get(1, ext))
        return false;
    // Here the root is known from the extension bit alone, not from the length, which has not been
    // read yet.
    in_root = !ext;
    if (in_root && t.per.size_bounded) {
        uint64_t off;
        if (!get_constrained(r, t.per.range, t.per.range_bits, aligned, off))
            return false;
        n = static_cast<size_t>(off) + size_lb(t);
        return true;
    }
    if (!get_length(r, n))
        return false;
    // The general form can carry any length, so a root size with just a lower bound, or a very
    // large upper one, still has to be checked. A length announced as outside the root is taken as
    // it is.
    return !in_root || within(t, n) || r.note(PerFault::OutOfRange);
}

// These are the kinds that have an alphabet and a character width in their layout.
// prepare_per_layout fills those fields for them alone.
bool is_char_string(AsnKind k)
{
    return k == AsnKind::IA5String || k == AsnKind::VisibleString || k == AsnKind::PrintableString
        || k == AsnKind::NumericString;
}

// A known-multiplier character string type's alphabet: the permitted one (ascending, without
// repeats) or the type's whole character set.
std::string char_alphabet(const AsnType& t)
{
    if (!t.alphabet.empty())
        return t.alphabet;
    std::string a;
    // The loop counts in int: with a signed char counter, 127 could never be exceeded and the loop
    // for the full set would not end.
    auto range = [&](int lo, int hi) {
        for (int ch = lo; ch <= hi; ++ch)
            a.push_back(static_cast<char>(ch));
    };
    // Each set is built in ascending order. A character's place in it is the index that gets
    // encoded, and prepare_per_layout takes the last one as the highest, so a reordering would
    // change the wire form.
    switch (t.kind) {
    case AsnKind::IA5String:
        range(0, 127);
        break;
    case AsnKind::VisibleString:
        range(32, 126);
        break;
    case AsnKind::NumericString:
        a = " 0123456789";
        break;
    default: // PrintableString
        a = " '()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        break;
    }
    return a;
}

// Whether the characters start on an octet (aligned variant): when the longest string the root
// allows takes two octets or more, or the string lies outside the root; an empty string too.
bool char_aligned(const AsnType& t, int width, bool in_root)
{
    return !in_root || !t.per.size_bounded
        || static_cast<size_t>(t.ub) * static_cast<size_t>(width) >= 16;
}

// One flag a component: on the stack up to 128 of them.
class Flags {
public:
    // words_ points either into the object itself or into heap_, which is why copying is deleted:
    // a copy would keep pointing at the other object's local_. All flags start cleared.
    explicit Flags(size_t n) : words_(local_)
    {
        if (n > kLocal) {
            // Rounds up to whole words: 130 flags take 3 words.
            heap_.assign((n + 63) / 64, 0);
            words_ = heap_.data();
        }
    }
    Flags(const Flags&) = delete;
    Flags& operator=(const Flags&) = delete;
    void set(size_t i, bool on)
    {
        uint64_t bit = uint64_t{1} << (i % 64);
        words_[i / 64] = on ? (words_[i / 64] | bit) : (words_[i / 64] & ~bit);
    }
    bool get(size_t i) const { return ((words_[i / 64] >> (i % 64)) & 1) != 0; }

private:
    static constexpr size_t kLocal = 128;
    uint64_t local_[kLocal / 64] = {};
    std::vector<uint64_t> heap_;
    uint64_t* words_;
};

// Node ids of the components found: on the stack up to 64 of them.
class NodeIds {
public:
    // The stack array is not initialised, so an entry must be written before it is read.
    // Encoder::sequence does this by filling present[i] for every root component before its second
    // loop.
    explicit NodeIds(size_t n) : ids_(local_)
    {
        if (n > kLocal) {
            heap_.resize(n);
            ids_ = heap_.data();
        }
    }
    NodeIds(const NodeIds&) = delete;
    NodeIds& operator=(const NodeIds&) = delete;
    int& operator[](size_t i) { return ids_[i]; }

private:
    static constexpr size_t kLocal = 64;
    int local_[kLocal];
    std::vector<int> heap_;
    int* ids_;
};

// Walks a type and a value tree side by side and writes each value as it is met. Failure leaves a
// partial encoding in the writer, which the caller has to throw away. One Encoder is bound to one
// tree; given_list makes another for its scratch tree.
class Encoder {
public:
    Encoder(const ValueTree& tree, PerVariant variant, std::string* error,
        const PerListGiver* giver = nullptr)
        : tree_(tree), variant_(variant), error_(error), giver_(giver)
    { }

    bool encode(const AsnType& type, int node, BitWriter& w, int depth)
    {
        // The resolved type is what the walk works on. A reference that leads nowhere keeps its
        // kind and ends in the refusal at the bottom.
        const AsnType& t = *type.resolved();
        if (depth > kMaxDepth)
            return fail("nesting too deep");
        if (!tree_.valid(node))
            return fail("missing node");
        const ValueTree::Node& n = tree_.at(node);
        switch (t.kind) {
        case AsnKind::Null:
            // Takes no bits. When it is the whole message or the whole of an open type, the single
            // zero octet is added by per_encode or put_open.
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
            // A negative count, or no giver, means that the list's elements are the node's own
            // children. A count of 0 or more replaces them, and the children are then not looked
            // at.
            if (const int given = giver_ ? giver_->count(t, tree_, node) : -1; given >= 0)
                return given_list(t, node, static_cast<size_t>(given), w, depth);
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
        // Keeps the first message, which comes from the innermost failure. This relies on
        // per_encode having cleared the string beforehand.
        if (error_ && error_->empty())
            *error_ = why;
        return false;
    }

    // A list the giver gives: its size, then each element built, encoded and dropped.
    bool given_list(const AsnType& t, int node, size_t count, BitWriter& w, int depth)
    {
        bool in_root;
        if (!put_size(w, t, count, in_root))
            return fail("list size out of range at " + field_name(tree_.at(node).field));
        // One scratch tree serves the whole list. Each element is removed before the next is
        // built, so it needs room for one element at a time, however long the list is.
        ValueTree scratch(tree_.capacity());
        for (size_t i = 0; i < count; ++i) {
            const int element = giver_->give(t, static_cast<int>(i), scratch);
            if (element < 0)
                return fail("list element not given at " + field_name(tree_.at(node).field));
            // The walk is tied to its tree, so the element gets an Encoder of its own. It shares
            // the giver, which can then supply lists inside the element too, and the error string.
            Encoder inner(scratch, variant_, error_, giver_);
            const bool ok = inner.encode(*t.element, element, w, depth + 1);
            // Done before the result is tested, so the element is dropped on both paths.
            scratch.remove(element);
            if (!ok)
                return false;
        }
        return true;
    }

    // An open type: the complete encoding of the value, as a length and octets. A value kept
    // as raw octets (an addition this syntax does not detail) is written back as it came.
    bool open_type(const AsnType& type, int node, BitWriter& w, int depth)
    {
        std::vector<uint8_t> inner;
        const AsnType& t = *type.resolved();
        const ValueTree::Node& n = tree_.at(node);
        // Apart from undetailed types, a node holding a string under a type that is not a string
        // kind can only be carrying raw octets. For string kinds a string is the normal value, so
        // those are encoded properly.
        if (t.kind == AsnKind::Unsupported
            || (n.is_string && t.kind != AsnKind::OctetString && t.kind != AsnKind::BitString
                && t.kind != AsnKind::ObjectId && t.kind != AsnKind::GeneralString
                && !is_char_string(t.kind))) {
            inner.assign(n.bytes.begin(), n.bytes.end());
        } else {
            // The inner value needs its own writer, because its length comes first and is not
            // known until it is done. Its alignment also counts from its own first octet, not from
            // where the outer writer stands.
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
        // For a value that took no bits, such as a NULL, the octet just added makes this 0x01
        // followed by 0x00.
        if (!put_length(w, inner.size()))
            return fail("open type too long");
        w.octets(inner.data(), inner.size());
        return true;
    }

    bool integer(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        int64_t v = n.value;
        // Node values are 32 bits and signed. When the type runs from 0 or above to beyond
        // INT32_MAX, the same bits are read as unsigned, so a stored -1 stands for 4294967295.
        // Decoder::integer stores such values the same way.
        if (t.has_lb && t.lb >= 0 && t.has_ub && t.ub > INT32_MAX)
            v = static_cast<uint32_t>(n.value);
        bool in_root = !(t.has_lb && v < t.lb) && !(t.has_ub && v > t.ub);
        if (t.constraint_extensible)
            w.put(in_root ? 0 : 1, 1);
        else if (!in_root)
            return fail("value " + std::to_string(v) + " out of range for " + field_name(n.field));
        // With both bounds known no length is needed, just the offset from the lower one. A value
        // outside an extensible range goes on to the two's complement form below, even though the
        // bounds exist.
        if (in_root && t.has_lb && t.has_ub) {
            put_constrained(w, static_cast<uint64_t>(v - t.lb), t.per.range, t.per.range_bits);
            return true;
        }
        uint8_t buf[8];
        int len;
        if (in_root && t.has_lb) {
            // Semi-constrained: the offset from the lower bound, unsigned.
            uint64_t off = static_cast<uint64_t>(v - t.lb);
            // With a lower bound of 0 the value 300 takes two octets, 0x01 0x2C, most significant
            // first.
            len = octets_for(off);
            for (int i = 0; i < len; ++i)
                buf[i] = static_cast<uint8_t>(off >> (8 * (len - 1 - i)));
        } else {
            // Unconstrained (or outside an extensible range): two's complement, shortest form.
            len = 1;
            // Looks for the shortest length whose signed range holds v: -128 fits in one octet
            // (0x80), 128 needs two (0x00 0x80). Testing len < 8 first keeps the shift at 55 or
            // less.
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
        // The position in enum_root is what goes on the wire, not the value: with items 0, 5 and
        // 9, the value 5 is sent as index 1 in 2 bits. The order of enum_root is therefore part of
        // the format.
        auto root = std::find(t.enum_root.begin(), t.enum_root.end(), n.value);
        if (root != t.enum_root.end()) {
            if (t.extensible)
                w.put(0, 1);
            put_constrained(w, static_cast<uint64_t>(root - t.enum_root.begin()), t.per.range,
                t.per.range_bits);
            return true;
        }
        auto add = std::find(t.enum_additions.begin(), t.enum_additions.end(), n.value);
        if (add == t.enum_additions.end())
            return fail(
                "value " + std::to_string(n.value) + " is not an item of " + field_name(n.field));
        // An addition is marked by a 1 and numbered from 0 within enum_additions, separately from
        // the root.
        w.put(1, 1);
        return put_small(w, static_cast<uint64_t>(add - t.enum_additions.begin()))
            || fail("enumeration index too large");
    }

    bool bit_string(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        // A negative bit count means that all bits of the stored octets belong to the value: 3
        // octets give 24. The check that follows keeps w.bits from reading beyond those octets.
        size_t count = n.bits >= 0 ? static_cast<size_t>(n.bits) : n.bytes.size() * 8;
        if (count > n.bytes.size() * 8)
            return fail("bit string shorter than its count at " + field_name(n.field));
        bool in_root;
        if (!put_size(w, t, count, in_root))
            return fail("bit string size out of range at " + field_name(n.field));
        // A fixed size of up to two octets stays unaligned; every other size is aligned, even
        // an empty one.
        if (!(in_root && t.per.size_fixed) || count > 16)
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
        if (!(in_root && t.per.size_fixed) || count > 2)
            w.align();
        // Written as bits on purpose: octets() would align in every case, and short fixed strings
        // must stay where they are.
        w.bits(p, count * 8);
        return true;
    }

    bool char_string(const AsnType& t, const ValueTree::Node& n, BitWriter& w)
    {
        // Slot 0 of the layout's width and index tables belongs to the aligned variant, slot 1 to
        // the unaligned one.
        int v = w.aligned() ? 0 : 1;
        int width = t.per.char_width[v];
        const int16_t* index = t.per.char_index.data();
        // All characters are checked before the size is written, so the loops below can use the
        // index table without meeting -1. The cast to unsigned char matters: a negative char would
        // index in front of the table.
        for (char ch : n.bytes)
            if (index[static_cast<unsigned char>(ch)] < 0)
                return fail("character outside the permitted alphabet at " + field_name(n.field));
        size_t count = n.bytes.size();
        bool in_root;
        if (!put_size(w, t, count, in_root))
            return fail("string size out of range at " + field_name(n.field));
        if (char_aligned(t, width, in_root))
            w.align();
        // When the highest character does not fit in the width, its place in the alphabet is sent.
        // In a digits-and-space alphabet the character 5 stands at place 6 and is written as 0110.
        // Otherwise the character code itself is sent.
        if (t.per.char_by_index[v]) {
            for (char ch : n.bytes)
                w.put(static_cast<uint64_t>(index[static_cast<unsigned char>(ch)]), width);
        } else if (width == 8) {
            w.bits(reinterpret_cast<const uint8_t*>(n.bytes.data()), count * 8);
        } else {
            for (char ch : n.bytes)
                w.put(static_cast<unsigned char>(ch), width);
        }
        return true;
    }

    bool sequence(const AsnType& t, int node, BitWriter& w, int depth)
    {
        // The additions are looked up before anything is written, because the extension bit comes
        // first in the encoding and depends on whether any of them is there.
        Flags additions(t.additions.size());
        bool any_addition = false;
        for (size_t i = 0; i < t.additions.size(); ++i) {
            bool here = addition_present(t.additions[i], node);
            additions.set(i, here);
            any_addition = any_addition || here;
        }
        if (t.extensible)
            w.put(any_addition ? 1 : 0, 1);
        // The components, found in the order the syntax has them (as trees are built), else
        // searched for.
        NodeIds present(t.root.size());
        int next = tree_.first_child(node);
        // Writes the presence bits and remembers the nodes. All these bits precede the first
        // component, so the components have to wait for the second loop. An absent component
        // leaves next where it is, ready to match a later one.
        for (size_t i = 0; i < t.root.size(); ++i) {
            if (next >= 0 && tree_.at(next).field == t.root[i].name) {
                present[i] = next;
                next = tree_.at(next).next;
            } else {
                present[i] = tree_.child(node, t.root[i].name);
            }
            // Only optional components have a presence bit. A mandatory one is announced by
            // nothing, so its absence has to be an error, or the receiver would read the next
            // field in its place.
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
        // The bitmap has one bit for every addition the type knows, present or not. The open types
        // follow in the same order, one for each bit that is set.
        put_small_length(w, t.additions.size());
        for (size_t i = 0; i < t.additions.size(); ++i)
            w.put(additions.get(i) ? 1 : 0, 1);
        for (size_t i = 0; i < t.additions.size(); ++i) {
            if (!additions.get(i))
                continue;
            const AsnField& f = t.additions[i];
            // A group has no node of its own: its components are children of the sequence's node.
            // The same node is therefore passed on with the group's type, and the group travels as
            // one open type.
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
        // A group counts as present as soon as one of its root components is. If a mandatory one
        // is then missing, encoding the group fails.
        if (!f.group)
            return tree_.child(node, f.name) >= 0;
        for (const AsnField& g : f.type->root)
            if (tree_.child(node, g.name) >= 0)
                return true;
        return false;
    }

    bool choice(const AsnType& t, int node, BitWriter& w, int depth)
    {
        // The first child is the chosen alternative; later children, if there are any, are not
        // looked at.
        int chosen = tree_.first_child(node);
        if (chosen < 0)
            return fail("no alternative chosen in " + field_name(tree_.at(node).field));
        int field = tree_.at(chosen).field;
        for (size_t i = 0; i < t.root.size(); ++i) {
            if (t.root[i].name != field)
                continue;
            if (t.extensible)
                w.put(0, 1);
            // The index is the alternative's place in the root list, so the order of that list is
            // part of the format.
            put_constrained(w, i, t.per.range, t.per.range_bits);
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
            // For this kind of node, value holds the alternative's index as Decoder::choice stored
            // it. An index cannot be negative.
            if (n.value < 0)
                return fail("bad unknown alternative");
            w.put(1, 1);
            // Copied because put_open may append a zero octet to what it is given, and the tree is
            // const.
            std::vector<uint8_t> raw(n.bytes.begin(), n.bytes.end());
            return put_small(w, static_cast<uint64_t>(n.value)) && put_open(raw, w);
        }
        return fail("unknown alternative " + field_name(field));
    }

    const ValueTree& tree_;
    PerVariant variant_;
    std::string* error_;
    const PerListGiver* giver_;
};

// Builds the value tree from the reader, mirroring Encoder field by field. fault_ must not be
// null, because failures look through it unchecked; per_decode passes the address of a local.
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
        // The room in the tree and the caller's parent are checked before a bit is read. The
        // parent is tested at depth 0 alone, since deeper ones are nodes made during this decode.
        if (t.kind == AsnKind::Integer || t.kind == AsnKind::Enumerated
            || t.kind == AsnKind::Boolean) {
            // A scalar: read before its node is made, which then cannot fail.
            if (tree_.size() >= tree_.capacity()
                || (depth == 0 && parent >= 0 && !tree_.valid(parent)))
                return full();
            int32_t value = 0;
            if (!scalar(t, r, value))
                return -1;
            return parent < 0 ? tree_.add_root(field, value) : tree_.add(parent, field, value);
        }
        int node = parent < 0 ? tree_.add_root(field) : tree_.add(parent, field);
        if (node < 0)
            return full();
        if (!decode_into(t, r, node, depth)) {
            // Removes the node with whatever was already decoded below it, so a failed decode does
            // not leave a half-built value in the tree.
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
        // Malformed is the fallback. A reader that has already noted Truncated or OutOfRange keeps
        // its more exact reason.
        if (*fault_ == PerFault::None)
            *fault_ = PerFault::Malformed;
        return -1;
    }

    // The same as fail for callers that return bool: fail gives -1, so this is false each time.
    bool failed(const std::string& why) { return fail(why) >= 0; }

    int full()
    {
        // The reason has to be set before fail is called, which would otherwise record Malformed.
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
        // The reader looks straight into raw, so raw must stay alive and unchanged while it is in
        // use. It shares fault_, and a failure inside the open type is reported like one outside.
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
        // The octets are stored as a string under this field. Encoder::open_type recognises the
        // undetailed type and writes them back unchanged.
        if (t.kind == AsnKind::Unsupported) {
            int node = tree_.add(parent, field);
            if (node < 0)
                return full();
            tree_.set_string(node, raw);
            return node;
        }
        BitReader sub = sub_reader(raw);
        // The outer reader is already past the open type. Octets that the inner value leaves
        // unread are passed over without an error.
        return decode(t, sub, parent, field, depth + 1);
    }

    bool decode_into(const AsnType& t, BitReader& r, int node, int depth)
    {
        switch (t.kind) {
        case AsnKind::Null:
            return true;
        case AsnKind::Boolean:
        case AsnKind::Integer:
        case AsnKind::Enumerated:
            return scalar(t, r, tree_.at(node).value);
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
            if (!get_length(r, n) || !r.octets(n, string_of(node)))
                return failed("truncated string");
            string_done(node);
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
                // Elements are children of the list's node, all under the same field id, in the
                // order received.
                int element = decode(*t.element, r, node, list_element_field(), depth + 1);
                if (element < 0)
                    return false;
                // Offered as soon as it is decoded. A taker that takes elements keeps the tree
                // small, because each one is gone before the next is read.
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

    // BOOLEAN, INTEGER and ENUMERATED: the node's value.
    bool scalar(const AsnType& t, BitReader& r, int32_t& value)
    {
        if (t.kind == AsnKind::Integer)
            return integer(t, r, value);
        if (t.kind == AsnKind::Enumerated)
            return enumerated(t, r, value);
        uint64_t v;
        if (!r.get(1, v))
            return failed("truncated");
        value = v ? 1 : 0;
        return true;
    }

    bool integer(const AsnType& t, BitReader& r, int32_t& value)
    {
        uint64_t ext = 0;
        if (t.constraint_extensible && !r.get(1, ext))
            return failed("truncated integer");
        if (!ext && t.has_lb && t.has_ub) {
            uint64_t off;
            if (!get_constrained(r, t.per.range, t.per.range_bits, aligned_, off))
                return failed("bad constrained integer");
            int64_t v = t.lb + static_cast<int64_t>(off);
            // Cut to 32 bits by way of unsigned: 4294967295 is stored as -1, which
            // Encoder::integer reads back as unsigned for types with such an upper bound.
            value = static_cast<int32_t>(static_cast<uint32_t>(v));
            return true;
        }
        size_t n;
        uint64_t u = 0;
        // Four octets is the most a node's 32-bit value can take. It also keeps the shifts by 8 *
        // n below within an int64_t.
        if (!get_length(r, n) || n == 0 || n > 4)
            return failed("bad integer");
        r.align();
        if (!r.get(static_cast<int>(8 * n), u))
            return failed("bad integer");
        int64_t v;
        if (!ext && t.has_lb) {
            v = t.lb + static_cast<int64_t>(u);
        } else {
            v = static_cast<int64_t>(u);
            // Extends the sign by hand. One octet 0xFF gives 255, its top bit is set, and 255 -
            // 256 = -1.
            if ((u >> (8 * n - 1)) & 1)
                v -= int64_t{1} << (8 * n);
        }
        // Both signed and unsigned 32-bit values are let through, as the node stores the bits of
        // either. A lower bound plus a four-octet offset can still go beyond that and is refused.
        if (v < INT32_MIN || v > int64_t{UINT32_MAX})
            return failed("integer too large");
        value = static_cast<int32_t>(static_cast<uint32_t>(v));
        return true;
    }

    bool enumerated(const AsnType& t, BitReader& r, int32_t& value)
    {
        uint64_t ext = 0, index;
        if (t.extensible && !r.get(1, ext))
            return failed("truncated enumeration");
        if (!ext) {
            if (!get_constrained(r, t.per.range, t.per.range_bits, aligned_, index))
                return failed("bad enumeration index");
            // get_constrained has made sure that index is below the range, which is the size of
            // enum_root.
            value = static_cast<int32_t>(t.enum_root[index]);
            return true;
        }
        if (!get_small(r, index))
            return failed("bad enumeration extension");
        // An item added by a newer version is no error: the node gets kUnknownEnumerated and the
        // rest of the message is still decoded.
        value = index < t.enum_additions.size() ? static_cast<int32_t>(t.enum_additions[index])
                                                : kUnknownEnumerated;
        return true;
    }

    bool bit_string(const AsnType& t, BitReader& r, int node)
    {
        size_t n;
        bool in_root;
        if (!get_size(r, t, aligned_, n, in_root))
            return failed("bad bit string length");
        // The same condition as in Encoder::bit_string. The two must change together, or the
        // contents would be read from the wrong bit.
        if (!(in_root && t.per.size_fixed) || n > 16)
            r.align();
        if (!r.bits(n, string_of(node)))
            return failed("truncated bit string");
        string_done(node);
        // Has to come after string_done, which sets bits to -1.
        tree_.at(node).bits = static_cast<int32_t>(n);
        return true;
    }

    bool octet_string(const AsnType& t, BitReader& r, int node)
    {
        size_t n;
        bool in_root;
        if (!get_size(r, t, aligned_, n, in_root))
            return failed("bad string length");
        if (!(in_root && t.per.size_fixed) || n > 2)
            r.align();
        if (!r.bits(n * 8, string_of(node)))
            return failed("truncated string");
        string_done(node);
        return true;
    }

    // The byte string of a node just added, filled in place; string_done marks it a string
    // as ValueTree::set_string would.
    std::string& string_of(int node) { return tree_.at(node).bytes; }
    void string_done(int node)
    {
        ValueTree::Node& n = tree_.at(node);
        n.is_string = true;
        // Marks the string as having no bit count of its own, so all bits of its octets count.
        // value gets the length in octets.
        n.bits = -1;
        n.value = static_cast<int32_t>(n.bytes.size());
    }

    bool char_string(const AsnType& t, BitReader& r, int node)
    {
        int v = aligned_ ? 0 : 1;
        int width = t.per.char_width[v];
        size_t n;
        bool in_root;
        if (!get_size(r, t, aligned_, n, in_root))
            return failed("bad string length");
        if (char_aligned(t, width, in_root))
            r.align();
        // Refuses a length the input cannot hold before memory is set aside for it. Dividing
        // avoids an overflow, and the width is tested first because an alphabet of one character
        // has width 0.
        if (width > 0 && n > r.remaining() / static_cast<size_t>(width)) {
            r.note(PerFault::Truncated);
            return failed("truncated string");
        }
        std::string& out = string_of(node);
        const std::string& alphabet = t.per.char_alphabet;
        const int16_t* index = t.per.char_index.data();
        out.resize(n);
        for (size_t i = 0; i < n; ++i) {
            uint64_t c;
            if (!r.get(width, c))
                return failed("truncated string");
            if (t.per.char_by_index[v]) {
                // The width can spell more than the alphabet has: 11 characters are sent in 4
                // bits, so 11 to 15 must be refused before the lookup.
                if (c >= alphabet.size())
                    return failed("character index outside the alphabet");
                out[i] = alphabet[c];
            } else {
                if (c > 255 || index[c] < 0)
                    return failed("character outside the permitted alphabet");
                out[i] = static_cast<char>(c);
            }
        }
        string_done(node);
        return true;
    }

    bool sequence(const AsnType& t, BitReader& r, int node, int depth)
    {
        uint64_t ext = 0;
        if (t.extensible && !r.get(1, ext))
            return failed("truncated");
        // The presence bits, first component first.
        int optional = t.per.optional_count;
        // Checked once for all presence bits, so that neither branch below has to test its reads.
        // run_out moves the reader to the end, which makes the reported position the same as after
        // reading bit by bit.
        if (static_cast<size_t>(optional) > r.remaining())
            return r.run_out() || failed("truncated");
        // 56 is the widest field BitReader::get takes from a single word. Types with more optional
        // components use the flag array instead.
        if (optional <= 56) {
            // All the presence bits at once, the first one on top, then the components.
            uint64_t bits = 0;
            r.get(optional, bits);
            int left = optional;
            for (const PerField& f : t.per.fields) {
                // left counts down from the top bit: with three optional components and bits 101,
                // the first is read, the second skipped and the third read. The optional test must
                // come first, as a mandatory component has no bit to use up.
                if (f.optional && ((bits >> --left) & 1) == 0)
                    continue;
                // The layout read here belongs to the resolved type, so that type must have been
                // prepared as well. At the depth limit the component goes through decode, which
                // reports the nesting.
                if (f.target->per.plain_integer && depth + 1 <= kMaxDepth) {
                    // The commonest component, read in place.
                    if (tree_.size() >= tree_.capacity())
                        return full() >= 0;
                    const PerLayout& p = f.target->per;
                    uint64_t off;
                    if (!get_constrained(r, p.range, p.range_bits, aligned_, off))
                        return failed("bad constrained integer");
                    int64_t v = p.lb + static_cast<int64_t>(off);
                    tree_.add(node, f.name, static_cast<int32_t>(static_cast<uint32_t>(v)));
                    continue;
                }
                if (decode(*f.type, r, node, f.name, depth + 1) < 0)
                    return false;
            }
        } else {
            Flags present(t.root.size());
            for (size_t i = 0; i < t.root.size(); ++i) {
                // Stays 1 for a mandatory component, which is present without a bit of its own.
                uint64_t bit = 1;
                if (t.root[i].optional)
                    r.get(1, bit);
                present.set(i, bit != 0);
            }
            for (size_t i = 0; i < t.root.size(); ++i)
                if (present.get(i)
                    && decode(*t.root[i].type, r, node, t.root[i].name, depth + 1) < 0)
                    return false;
        }
        if (!ext)
            return true;
        size_t count;
        // The count comes from the input. Comparing it with what remains limits the flag array and
        // means that the bitmap reads below cannot fail.
        if (!get_small_length(r, count) || count > r.remaining())
            return failed("bad extension count");
        Flags added(count);
        for (size_t i = 0; i < count; ++i) {
            uint64_t bit;
            r.get(1, bit);
            added.set(i, bit != 0);
        }
        for (size_t i = 0; i < count; ++i) {
            if (!added.get(i))
                continue;
            // The sender may know more additions than this type: with 3 known and 5 announced, the
            // last two are read past by their length. If it announces fewer, the others are simply
            // absent.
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
                // Decodes the group's components straight into the sequence's node, where
                // Encoder::addition_present and the encoder's group branch look for them.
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
            if (t.root.empty()
                || !get_constrained(r, t.per.range, t.per.range_bits, aligned_, index))
                return failed("bad choice index");
            // get_constrained has checked index against the number of root alternatives. The
            // alternative becomes the first child of the choice's node, where Encoder::choice
            // looks for it.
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
        // Stored after set_string, which uses value for the string's length. In the other order
        // the index would be lost, and Encoder::choice needs it to send the alternative on.
        tree_.at(alt).value = static_cast<int32_t>(index);
        return true;
    }

    bool take(const AsnType& list, int element)
    {
        // The taker sees the complete element in the tree. Keep leaves it there, Taken removes it
        // at once, and Refuse ends the whole decode.
        switch (taker_->take(list, tree_, element)) {
        case PerTake::Keep:
            return true;
        case PerTake::Taken:
            tree_.remove(element);
            return true;
        case PerTake::Refuse:
            break;
        }
        // Set before failed runs, which would otherwise record Malformed for a refusal.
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
    return per_encode(type, tree, node, variant, out, PerEncodeOptions{}, error);
}

bool per_encode(const AsnType& type, const ValueTree& tree, int node, PerVariant variant,
    std::vector<uint8_t>& out, const PerEncodeOptions& options, std::string* error)
{
    if (error)
        error->clear();
    // The encoding is written into a buffer that stays with the thread (no growth on every
    // message) and copied out when complete, so a refused value leaves out as it was.
    thread_local std::vector<uint8_t> buffer;
    // The buffer is moved out while in use, so a giver that encodes another message on this thread
    // works with a different one.
    BitWriter w(variant, std::move(buffer));
    Encoder e(tree, variant, error, options.giver);
    bool ok = e.encode(type, node, w, 0);
    if (ok) {
        out.assign(w.bytes().begin(), w.bytes().end());
        // A value that took no bits, such as a lone NULL, still becomes one zero octet.
        if (out.empty())
            out.push_back(0);
    }
    // Given back on failure too, so that the capacity is kept for the next message.
    buffer = std::move(w.bytes());
    return ok;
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
    // Counts whole octets, the last one even if it was read in part. A failed decode reports 0,
    // not how far it got.
    if (used)
        *used = node >= 0 ? r.octets_used() : 0;
    if (options.report) {
        options.report->fault = node >= 0 ? PerFault::None : fault;
        // This is the outer reader's position. For a failure inside an open type it is the bit
        // after that open type, not the place within it.
        options.report->bit_offset = r.bit_position();
    }
    return node;
}

// Works out once what the encoder and decoder read from type.per for every value, so it has to run
// before either uses the type. It adds to optional_count and fields, so a second run on the same
// type would count its components twice. Resolved types are kept as pointers and must stay where
// they are.
void prepare_per_layout(AsnType& type)
{
    PerLayout& p = type.per;
    p.target = type.resolved();
    switch (type.kind) {
    case AsnKind::Integer:
        if (type.has_lb && type.has_ub) {
            // Bounds of 1 and 100 give a range of 100 and, below, 7 bits. Without both bounds the
            // range is left alone, as such integers are sent with a length.
            p.range = static_cast<uint64_t>(type.ub - type.lb) + 1;
            // An extensible range has a bit in front of the value, which the in-place read in
            // Decoder::sequence does not expect.
            p.plain_integer = !type.constraint_extensible;
            p.lb = type.lb;
        }
        break;
    case AsnKind::Choice:
        p.range = type.root.size();
        break;
    case AsnKind::Enumerated:
        p.range = type.enum_root.size();
        break;
    case AsnKind::Sequence:
        for (const AsnField& f : type.root) {
            p.optional_count += f.optional ? 1 : 0;
            // Keeps the resolved type beside the declared one, so that Decoder::sequence need not
            // resolve it for every message. The fields stay in root order, which is also the order
            // of the presence bits.
            p.fields.push_back(PerField{f.type->resolved(), f.type, f.name, f.optional});
        }
        break;
    default:
        if (type.has_ub && type.ub < k64K) {
            p.size_bounded = true;
            // The number of possible sizes: 2 to 5 gives 4, sent in 2 bits. Equal bounds give 1,
            // so a fixed size is not sent at all.
            p.range = static_cast<uint64_t>(type.ub) - size_lb(type) + 1;
            p.size_fixed = size_lb(type) == static_cast<size_t>(type.ub);
        }
        break;
    }
    p.range_bits = bits_for(p.range);
    if (!is_char_string(type.kind))
        return;
    p.char_alphabet = char_alphabet(type);
    // One entry for each value of an unsigned char, so the lookups need no bounds check; -1 marks
    // a character that is not permitted.
    p.char_index.assign(256, -1);
    for (size_t i = 0; i < p.char_alphabet.size(); ++i)
        p.char_index[static_cast<unsigned char>(p.char_alphabet[i])] = static_cast<int16_t>(i);
    int b = bits_for(p.char_alphabet.size());
    // The aligned variant rounds the width up to a power of two.
    int rounded = 1;
    while (rounded < b)
        rounded *= 2;
    // The 11 characters of a NumericString need 4 bits in both variants. 74 characters need 7,
    // which the aligned variant widens to 8. An alphabet of one character takes no bits, hence the
    // special case for 0.
    p.char_width[0] = static_cast<uint8_t>(b == 0 ? 0 : rounded);
    p.char_width[1] = static_cast<uint8_t>(b);
    auto top = static_cast<unsigned char>(p.char_alphabet.back());
    // The character code can be sent as it is if even the highest one fits in the width. For 7
    // bits and a highest character of 122 it does; for 4 bits and the digit 9, code 57, it does
    // not, so indexes are used. At 8 bits every code fits.
    for (int v = 0; v < 2; ++v)
        p.char_by_index[v] = p.char_width[v] < 8 && top >= (1u << p.char_width[v]);
}

} // namespace zjx::asn1
