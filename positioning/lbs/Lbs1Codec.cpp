// The LBS1 coders over the platform's PER codec. Encoding first checks the value against the
// module the way the client reports failures (range texts, enumeration and choice statuses),
// then hands it to the codec; decoding maps the codec's faults onto the client's statuses and
// streams received sites into the site sink.
#include "Lbs1Codec.h"

#include <algorithm>
#include <memory>

#include "zjx/asn1/per_codec.h"

using zjx::asn1::AsnKind;
using zjx::asn1::AsnSyntax;
using zjx::asn1::AsnType;
using zjx::asn1::PerVariant;
using zjx::asn1::ValueTree;

namespace {

// Bounds the recursion of Lbs1Context::check. Encode starts at depth 0, so a node at depth 48 is
// still checked and one at depth 49 fails with kLbs1BadValue.
constexpr int kMaxDepth = 48;

// The client's texts name components as the record fields they were: "uarfcn-DL" is
// "uarfcn_DL".
std::string component_text(int field)
{
    std::string name = zjx::asn1::field_name(field);
    std::replace(name.begin(), name.end(), '-', '_');
    return "'pvalue->" + name + "'";
}

// Both bounds are inclusive, and a bound the type does not have never rejects: with lb 1 and no
// ub, 0 fails and every larger count passes.
bool size_within(const AsnType& t, int64_t n)
{
    return !(t.has_lb && n < t.lb) && !(t.has_ub && n > t.ub);
}

} // namespace

const char* Lbs1StatusName(int32_t status)
{
    static const char* const names[] = {"unspecified", "systemFailure", "unexpectedMessage",
        "protocolError", "dataMissing", "unexpectedDataValue"};
    if (status < 0 || status > 5)
        return "_UNKNOWN_";
    return names[status];
}

const AsnSyntax* Lbs1Syntax()
{
    // Parsed once, on first use, and kept for the life of the process. A null result is kept too:
    // Lbs1Type then returns null for every name, and Encode and Decode fail with kLbs1BadValue.
    static const std::unique_ptr<AsnSyntax> syntax = [] {
        std::string error;
        return AsnSyntax::parse(Lbs1ModuleText(), &error);
    }();
    return syntax.get();
}

// The pointers come from the one parsed syntax, so a type can be recognised by its address. The
// site taker and source_of compare lists in that way; a second parse would break those
// comparisons.
const AsnType* Lbs1Type(const char* name)
{
    const AsnSyntax* s = Lbs1Syntax();
    return s && name ? s->type(name) : nullptr;
}

// Takes the elements of the two site lists out of a message as they are decoded.
class Lbs1SiteTaker final : public zjx::asn1::PerListTaker {
public:
    explicit Lbs1SiteTaker(Lbs1Context& ctx)
        : ctx_(ctx), cells_(Lbs1Type("Lbs1CellSiteList")), wlans_(Lbs1Type("Lbs1WlanSiteList"))
    { }

    zjx::asn1::PerTake take(const AsnType& list, ValueTree& tree, int element) const override
    {
        // Every list other than the two site lists stays in the tree as an ordinary decoded value.
        if (&list != cells_ && &list != wlans_)
            return zjx::asn1::PerTake::Keep;
        const Lbs1SiteSink* sink = ctx_.sink_;
        auto op = sink ? (&list == cells_ ? sink->cell_site : sink->wlan_site) : nullptr;
        int status = op ? op(sink->owner, tree, element) : kLbs1NoManager;
        // The callback's negative status is kept because the codec only learns that the element
        // was refused. Decode reads it back through status() and returns it to its caller. It is
        // mutable since take is const.
        if (status < 0) {
            status_ = status;
            return zjx::asn1::PerTake::Refuse;
        }
        return zjx::asn1::PerTake::Taken;
    }

    int status() const { return status_; }

private:
    Lbs1Context& ctx_;
    const AsnType* cells_;
    const AsnType* wlans_;
    mutable int status_ = kLbs1Ok;
};

// Gives the upload lists of a request to the encoder from their sources, one element at a time.
class Lbs1UploadGiver final : public zjx::asn1::PerListGiver {
public:
    explicit Lbs1UploadGiver(const Lbs1Context& ctx) : ctx_(ctx) { }

    int count(const AsnType& list, const ValueTree& tree, int node) const override
    {
        // A count of -1 means that no source supplies this list, which is different from a source
        // that reports 0 elements.
        const Lbs1ListSource* source = ctx_.given(list, tree, node);
        return source ? source->count(source->owner) : -1;
    }
    // Asked only for a list whose count came from a source: its type names the source.
    int give(const AsnType& list, int index, ValueTree& scratch) const override
    {
        const Lbs1ListSource* source = ctx_.source_of(list);
        return source ? source->element(source->owner, index, scratch, -1) : -1;
    }

private:
    const Lbs1Context& ctx_;
};

Lbs1Context::Lbs1Context(size_t max_nodes) : tree_(max_nodes) { }

const Lbs1ListSource* Lbs1Context::source_of(const AsnType& list) const
{
    static const AsnType* cells = Lbs1Type("Lbs1LearnedCellList");
    static const AsnType* wlans = Lbs1Type("Lbs1WlanSiteList");
    const Lbs1ListSource* source = !uploads_ ? nullptr
        : &list == cells                     ? &uploads_->cells
        : &list == wlans                     ? &uploads_->wlans
                                             : nullptr;
    // A source counts only when both of its callbacks are set, so the callers can use count and
    // element without testing them again.
    return source && source->count && source->element ? source : nullptr;
}

const Lbs1ListSource* Lbs1Context::given(const AsnType& list, const ValueTree& tree, int node) const
{
    // A source stands in only for a list that is empty in the tree. A list that already has a
    // child keeps its own elements.
    if (!tree.valid(node) || tree.first_child(node) >= 0)
        return nullptr;
    const int field = tree.at(node).field;
    // The type alone is not enough to tell an upload list: Lbs1WlanSiteList is also the type of a
    // list the site taker handles on decoding. The component name settles it.
    if (field != zjx::asn1::field_id("cellArray") && field != zjx::asn1::field_id("wlanArray"))
        return nullptr;
    return source_of(list);
}

// Clears the values and the recorded error but leaves the sink and the upload sources as they are.
// Call it between messages: fail records nothing while an earlier error is still held.
void Lbs1Context::Reset()
{
    tree_.clear();
    error_ = Lbs1ErrorInfo{};
}

void Lbs1Context::Release(int node)
{
    if (tree_.valid(node))
        tree_.remove(node);
}

int Lbs1Context::fail(int status, std::string text, int64_t value, bool has_value)
{
    // Only the first failure is recorded, so the details describe the original cause. The returned
    // status is still that of the current call and can differ from the recorded one.
    if (error_.status == kLbs1Ok) {
        error_.status = status;
        error_.text = std::move(text);
        error_.value = value;
        error_.has_value = has_value;
    }
    return status;
}

// The checks every encoder makes before it writes a field, in the client's statuses. named:
// the value is of a named type of the module (its failures read "'value'").
int Lbs1Context::check(const AsnType& declared, int node, bool named, int depth)
{
    // References are followed first, so the switch below works on the kind of the underlying
    // definition while the caller has already noted whether the type was named.
    const AsnType& t = *declared.resolved();
    if (depth > kMaxDepth || !tree_.valid(node))
        return fail(kLbs1BadValue, "", 0, false);
    const ValueTree::Node& n = tree_.at(node);
    auto range_text = [&] { return named ? std::string("'value'") : component_text(n.field); };
    switch (t.kind) {
    case AsnKind::Integer: {
        int64_t v = n.value;
        // Values of a non-negative range that reaches past INT32_MAX are compared as unsigned
        // 32-bit numbers. For a range 0..4294967295 a stored -1 is checked as 4294967295 and
        // passes; taken as signed it would fail the lower bound.
        if (t.has_lb && t.lb >= 0 && t.has_ub && t.ub > INT32_MAX)
            v = static_cast<uint32_t>(n.value);
        if ((t.has_lb && v < t.lb) || (t.has_ub && v > t.ub))
            return fail(kLbs1ConstraintViolation, range_text(), v, true);
        return kLbs1Ok;
    }
    case AsnKind::Enumerated:
        // Only root enumerators are accepted; a value known only as an extension fails here.
        if (std::find(t.enum_root.begin(), t.enum_root.end(), n.value) == t.enum_root.end())
            return fail(kLbs1InvalidEnumerated, "", n.value, true);
        return kLbs1Ok;
    case AsnKind::BitString: {
        // A negative bit count means that all the bytes are used: 3 bytes count as 24 bits. An
        // explicit count may not exceed the bytes held, so 17 bits over 2 bytes is a violation
        // whatever the type's size range.
        int64_t count = n.bits >= 0 ? n.bits : static_cast<int64_t>(n.bytes.size()) * 8;
        if (count > static_cast<int64_t>(n.bytes.size()) * 8 || !size_within(t, count))
            return fail(kLbs1ConstraintViolation, "'value'", count, true);
        return kLbs1Ok;
    }
    case AsnKind::OctetString:
        if (!size_within(t, static_cast<int64_t>(n.bytes.size())))
            return fail(
                kLbs1ConstraintViolation, "'value'", static_cast<int64_t>(n.bytes.size()), true);
        return kLbs1Ok;
    case AsnKind::IA5String: {
        // An empty alphabet means that the type does not restrict its characters.
        bool alphabet_ok = t.alphabet.empty()
            || std::all_of(n.bytes.begin(), n.bytes.end(),
                [&](char c) { return t.alphabet.find(c) != std::string::npos; });
        if (!alphabet_ok || !size_within(t, static_cast<int64_t>(n.bytes.size())))
            return fail(
                kLbs1ConstraintViolation, "'value'", static_cast<int64_t>(n.bytes.size()), true);
        return kLbs1Ok;
    }
    case AsnKind::Sequence:
        for (const zjx::asn1::AsnField& f : t.root) {
            // Components are looked up by name, so their order in the tree does not matter here. A
            // missing optional one is skipped; a missing mandatory one fails with its component
            // text.
            int c = tree_.child(node, f.name);
            if (c < 0) {
                if (!f.optional)
                    return fail(kLbs1BadValue, component_text(f.name), 0, false);
                continue;
            }
            int status = check(*f.type, c, f.type->kind == AsnKind::Reference, depth + 1);
            if (status != kLbs1Ok)
                return status;
        }
        return kLbs1Ok;
    case AsnKind::Choice: {
        // Only root alternatives are ever sent; a tag of 0 (none chosen) or one that marks a
        // received extension alternative is a bad value at the index.
        int chosen = tree_.first_child(node);
        // An empty choice gets field -1, matches no root alternative and ends in the failure below
        // the loop.
        int field = chosen >= 0 ? tree_.at(chosen).field : -1;
        for (const zjx::asn1::AsnField& f : t.root)
            if (f.name == field)
                return check(*f.type, chosen, f.type->kind == AsnKind::Reference, depth + 1);
        return fail(kLbs1BadValue, "", 0, false);
    }
    case AsnKind::SequenceOf: {
        if (const Lbs1ListSource* source = given(t, tree_, node)) {
            // Its elements are checked by the encoder as they are given.
            const int64_t count = source->count(source->owner);
            if (!size_within(t, count))
                return fail(kLbs1ConstraintViolation, "'value'", count, true);
            return kLbs1Ok;
        }
        int64_t count = tree_.child_count(node);
        if (!size_within(t, count))
            return fail(kLbs1ConstraintViolation, "'value'", count, true);
        bool element_named = t.element->kind == AsnKind::Reference;
        // The elements are checked in list order and the first failure ends the walk. Whether the
        // element type is a reference decides how its range failures are worded.
        for (int c = tree_.first_child(node); c >= 0; c = tree_.next_sibling(c)) {
            int status = check(*t.element, c, element_named, depth + 1);
            if (status != kLbs1Ok)
                return status;
        }
        return kLbs1Ok;
    }
    default:
        return kLbs1Ok;
    }
}

// The whole value is checked before the codec runs, so constraint failures carry the client's
// statuses. What the codec itself rejects afterwards, including elements supplied by a source,
// comes back as kLbs1BadValue with the codec's text.
int Lbs1Context::Encode(const char* type, int node, std::vector<uint8_t>& out)
{
    const AsnType* t = Lbs1Type(type);
    if (!t)
        return fail(kLbs1BadValue, "", 0, false);
    int status = check(*t, node, true, 0);
    if (status != kLbs1Ok)
        return status;
    std::string why;
    Lbs1UploadGiver giver(*this);
    zjx::asn1::PerEncodeOptions options;
    options.giver = &giver;
    if (!zjx::asn1::per_encode(*t, tree_, node, PerVariant::Unaligned, out, options, &why))
        return fail(kLbs1BadValue, why, 0, false);
    return kLbs1Ok;
}

// On success node is the decoded value's index in the tree; on every failure it is negative. It is
// set to -1 before the type lookup so that an unknown type name cannot leave an old index in it.
int Lbs1Context::Decode(
    const char* type, std::span<const uint8_t> in, int parent, int field, int& node, size_t* used)
{
    node = -1;
    const AsnType* t = Lbs1Type(type);
    if (!t)
        return fail(kLbs1BadValue, "", 0, false);
    Lbs1SiteTaker taker(*this);
    zjx::asn1::PerDecodeReport report;
    zjx::asn1::PerDecodeOptions options;
    options.taker = &taker;
    options.report = &report;
    std::string why;
    node = zjx::asn1::per_decode(
        *t, in, PerVariant::Unaligned, tree_, parent, field, options, &why, used);
    // Stored for successful decodes as well, and replaced by each call, unlike the status and
    // text, which keep the first failure.
    error_.bit_offset = report.bit_offset;
    if (node >= 0)
        return kLbs1Ok;
    switch (report.fault) {
    case zjx::asn1::PerFault::Truncated:
        return fail(kLbs1EndOfInput, why, 0, false);
    case zjx::asn1::PerFault::OutOfRange:
        return fail(kLbs1ConstraintViolation, why, 0, false);
    case zjx::asn1::PerFault::Refused:
        // The sink's own status is passed on, or kLbs1NoManager when there was no callback to take
        // the site.
        return fail(taker.status(), why, 0, false);
    case zjx::asn1::PerFault::TreeFull:
        return fail(kLbs1OutOfMemory, why, 0, false);
    default:
        return fail(kLbs1BadEncoding, why, 0, false);
    }
}

// Tags count from 1: root alternatives first, then the known additions. With 3 root alternatives
// and 2 additions, the second root alternative gives 2 and the first addition gives 4. 0 means
// nothing chosen, an unknown type or a type that is no choice.
int Lbs1ChoiceTag(const char* choice_type, const ValueTree& tree, int node)
{
    const AsnType* t = Lbs1Type(choice_type);
    int chosen = tree.first_child(node);
    if (!t || t->kind != AsnKind::Choice || chosen < 0)
        return 0;
    int field = tree.at(chosen).field;
    for (size_t i = 0; i < t->root.size(); ++i)
        if (t->root[i].name == field)
            return static_cast<int>(i) + 1;
    for (size_t i = 0; i < t->additions.size(); ++i)
        if (t->additions[i].name == field)
            return static_cast<int>(t->root.size() + 1 + i);
    // An extension the module does not name carries its index as the node's value. With 3 root
    // alternatives, index 4 gives 3 + 1 + 4 = 8, in the same numbering as the known additions.
    if (field == zjx::asn1::unknown_alternative_field())
        return static_cast<int>(t->root.size()) + 1 + tree.at(chosen).value;
    return 0;
}
