// A small reader for the ASN.1 subset the control and positioning messages use: SEQUENCE, SET,
// SEQUENCE/SET OF, CHOICE, ENUMERATED, INTEGER, BOOLEAN, NULL, BIT and OCTET STRING, OBJECT
// IDENTIFIER, GeneralString and the known-multiplier character strings, with value and size
// constraints, permitted alphabets, extension markers and addition groups, and integer values.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "zjx/asn1/asn1_syntax.h"

#include "per_layout.h"

namespace zjx::asn1 {

namespace {

struct FieldNames {
    std::mutex lock;
    std::unordered_map<std::string, int> ids;
    std::deque<std::string> names; // a deque: names never move once added
};

FieldNames& field_names()
{
    static FieldNames* table = [] {
        auto* t = new FieldNames;
        t->names.push_back("*");
        t->ids["*"] = 0;
        return t;
    }();
    return *table;
}

} // namespace

int field_id(std::string_view name)
{
    FieldNames& t = field_names();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.ids.find(std::string(name));
    if (it != t.ids.end())
        return it->second;
    int id = static_cast<int>(t.names.size());
    t.names.emplace_back(name);
    t.ids.emplace(std::string(name), id);
    return id;
}

int find_field_id(std::string_view name)
{
    FieldNames& t = field_names();
    std::lock_guard<std::mutex> hold(t.lock);
    auto it = t.ids.find(std::string(name));
    return it == t.ids.end() ? -1 : it->second;
}

std::string field_name(int id)
{
    FieldNames& t = field_names();
    std::lock_guard<std::mutex> hold(t.lock);
    if (id < 0 || static_cast<size_t>(id) >= t.names.size())
        return std::string();
    return t.names[static_cast<size_t>(id)];
}

const char* field_name_c(int id)
{
    FieldNames& t = field_names();
    std::lock_guard<std::mutex> hold(t.lock);
    if (id < 0 || static_cast<size_t>(id) >= t.names.size())
        return nullptr;
    return t.names[static_cast<size_t>(id)].c_str();
}

int list_element_field() { return 0; }

int unknown_alternative_field()
{
    static const int id = field_id("...");
    return id;
}

const AsnType* AsnType::follow() const
{
    const AsnType* t = this;
    for (int hops = 0; t && t->kind == AsnKind::Reference && hops < 32; ++hops)
        t = t->element;
    return t;
}

const AsnType* AsnSyntax::type(std::string_view name) const
{
    auto it = named_.find(name);
    return it == named_.end() ? nullptr : it->second->resolved();
}

class AsnParser {
public:
    AsnParser(std::string_view text, AsnSyntax& out) : text_(text), out_(out) { }

    bool run(std::string* error)
    {
        next();
        if (!module_header())
            return fail(error, "bad module header");
        while (!tok_.empty() && tok_ != "END") {
            if (tok_ == "IMPORTS" || tok_ == "EXPORTS") {
                while (!tok_.empty() && tok_ != ";")
                    next();
                next();
                continue;
            }
            std::string name = tok_;
            next();
            if (std::islower(static_cast<unsigned char>(name[0]))) {
                // A value: "name INTEGER ::= number".
                int64_t v;
                bool known;
                if (!accept("INTEGER") || !accept("::=") || !parse_bound(v, known, nullptr)
                    || !known)
                    return fail(error, "bad value assignment " + name);
                out_.values_[name] = v;
                continue;
            }
            if (tok_ != "::=")
                return fail(error, "expected ::= after " + name);
            next();
            AsnType* t = parse_type();
            if (!t)
                return fail(error, "bad type for " + name + " near '" + tok_ + "'");
            if (t->kind == AsnKind::Reference) {
                // An alias of another type: a reference of its own that leads to it.
                AsnType* alias = make(AsnKind::Reference);
                alias->element = t;
                t = alias;
            }
            t->name = name;
            out_.named_[name] = t;
        }
        for (AsnType* ref : refs_) {
            auto it = out_.named_.find(ref->name);
            if (it == out_.named_.end())
                return fail(error, "undefined type " + ref->name);
            ref->element = it->second;
        }
        for (const PendingBound& b : bounds_) {
            auto it = out_.values_.find(b.name);
            if (it == out_.values_.end())
                return fail(error, "undefined value " + b.name);
            *b.value = it->second;
        }
        for (const auto& owned : out_.owned_)
            if (!check(*owned))
                return fail(error, "bad constraint in " + owned->name);
        for (const auto& owned : out_.owned_)
            prepare_per_layout(*owned);
        return true;
    }

private:
    struct PendingBound {
        int64_t* value;
        std::string name;
    };

    static bool fail(std::string* error, const std::string& why)
    {
        if (error)
            *error = why;
        return false;
    }

    // Ranges the codec can walk: lower below upper, sizes not negative.
    static bool check(const AsnType& t)
    {
        if (t.has_lb && t.has_ub && t.lb > t.ub)
            return false;
        bool sized = t.kind != AsnKind::Integer && t.kind != AsnKind::Reference;
        return !(sized && t.has_lb && t.lb < 0);
    }

    // "Name DEFINITIONS ... ::= BEGIN": skipped up to BEGIN. A bare list of assignments has
    // none.
    bool module_header()
    {
        size_t save_pos = pos_;
        std::string save_tok = tok_;
        next();
        if (tok_ == "{") {
            // The module's object identifier.
            while (!tok_.empty() && tok_ != "}")
                next();
            next();
        }
        if (tok_ != "DEFINITIONS") {
            pos_ = save_pos;
            tok_ = save_tok;
            return true;
        }
        while (!tok_.empty() && tok_ != "BEGIN")
            next();
        return accept("BEGIN");
    }

    AsnType* make(AsnKind kind)
    {
        out_.owned_.push_back(std::make_unique<AsnType>());
        out_.owned_.back()->kind = kind;
        return out_.owned_.back().get();
    }

    void skip_blanks()
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "--") {
                // To the end of the line or the next "--".
                pos_ += 2;
                while (pos_ < text_.size() && text_[pos_] != '\n' && text_.substr(pos_, 2) != "--")
                    ++pos_;
                if (text_.substr(pos_, 2) == "--")
                    pos_ += 2;
            } else if (text_.substr(pos_, 2) == "/*") {
                size_t end = text_.find("*/", pos_ + 2);
                pos_ = end == std::string_view::npos ? text_.size() : end + 2;
            } else {
                break;
            }
        }
    }

    void next()
    {
        skip_blanks();
        tok_.clear();
        if (pos_ >= text_.size())
            return;
        char c = text_[pos_];
        static const char* const multi[] = {"...", "::=", "..", "[[", "]]"};
        for (const char* m : multi) {
            std::string_view mv(m);
            if (text_.substr(pos_, mv.size()) == mv) {
                tok_ = std::string(mv);
                pos_ += mv.size();
                return;
            }
        }
        if (std::isalnum(static_cast<unsigned char>(c))) {
            size_t start = pos_;
            while (pos_ < text_.size()
                && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-'
                    || text_[pos_] == '_'))
                ++pos_;
            tok_ = std::string(text_.substr(start, pos_ - start));
        } else if (c == '"' || c == '\'') {
            // A character string "..." ("" inside for a quote), or a 'bits'B / 'hex'H literal;
            // the token keeps its quotes.
            size_t start = pos_++;
            while (pos_ < text_.size()) {
                if (text_[pos_] == c && !(c == '"' && text_.substr(pos_, 2) == "\"\"")) {
                    ++pos_;
                    break;
                }
                pos_ += text_[pos_] == c ? 2 : 1;
            }
            if (c == '\'' && pos_ < text_.size() && (text_[pos_] == 'B' || text_[pos_] == 'H'))
                ++pos_;
            tok_ = std::string(text_.substr(start, pos_ - start));
        } else {
            tok_ = std::string(1, c);
            ++pos_;
        }
    }

    bool accept(const char* t)
    {
        if (tok_ != t)
            return false;
        next();
        return true;
    }

    static bool is_number(const std::string& s)
    {
        return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
            return std::isdigit(static_cast<unsigned char>(c));
        });
    }

    // A bound: a number, a negative number, a value name, or MIN/MAX (known false). A value
    // name is resolved once the whole module is read (into *slot when given).
    bool parse_bound(int64_t& v, bool& known, int64_t* slot)
    {
        known = false;
        if (tok_ == "MAX" || tok_ == "MIN") {
            next();
            return true;
        }
        bool negative = accept("-");
        if (is_number(tok_)) {
            auto [end, ec] = std::from_chars(tok_.data(), tok_.data() + tok_.size(), v);
            if (ec != std::errc() || end != tok_.data() + tok_.size())
                return false;
            if (negative)
                v = -v;
            known = true;
            next();
            return true;
        }
        if (negative || !slot || tok_.empty() || !std::islower(static_cast<unsigned char>(tok_[0])))
            return false;
        bounds_.push_back({slot, tok_});
        v = 0;
        known = true;
        next();
        return true;
    }

    // "lb..ub" or a single value, then an optional ", ..." (extensible).
    bool parse_range(int64_t& lb, bool& has_lb, int64_t& ub, bool& has_ub, bool& extensible)
    {
        if (!parse_bound(lb, has_lb, &lb))
            return false;
        if (accept("..")) {
            if (!parse_bound(ub, has_ub, &ub))
                return false;
        } else {
            // A single value: its name, when it has one, resolves into both bounds.
            if (!bounds_.empty() && bounds_.back().value == &lb)
                bounds_.push_back({&ub, bounds_.back().name});
            ub = lb;
            has_ub = has_lb;
        }
        if (accept(",")) {
            if (!accept("..."))
                return false;
            extensible = true;
        }
        return true;
    }

    // FROM ( "a".."z" | "AB" | ... ): the permitted alphabet, ascending.
    bool parse_alphabet(AsnType* t)
    {
        if (!accept("("))
            return false;
        std::string chars;
        for (;;) {
            if (tok_.size() < 2 || tok_.front() != '"' || tok_.back() != '"')
                return false;
            std::string first = tok_.substr(1, tok_.size() - 2);
            next();
            if (accept("..")) {
                if (tok_.size() != 3 || tok_.front() != '"' || first.size() != 1)
                    return false;
                unsigned char lo = static_cast<unsigned char>(first[0]);
                unsigned char hi = static_cast<unsigned char>(tok_[1]);
                if (lo > hi)
                    return false;
                for (unsigned c = lo; c <= hi; ++c)
                    chars.push_back(static_cast<char>(c));
                next();
            } else {
                chars += first;
            }
            if (!accept("|"))
                break;
        }
        bool extensible = false;
        if (accept(",")) {
            if (!accept("..."))
                return false;
            extensible = true;
        }
        if (!accept(")"))
            return false;
        std::sort(chars.begin(), chars.end(), [](char a, char b) {
            return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
        });
        chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
        // An extensible alphabet is not visible to PER: the whole character set applies.
        if (!extensible)
            t->alphabet = chars;
        return !chars.empty();
    }

    // One element of a constraint: SIZE (...), FROM (...), a value range or a parenthesised
    // constraint.
    bool parse_element(AsnType* t, bool& ranged)
    {
        if (accept("SIZE")) {
            if (!accept("(")
                || !parse_range(t->lb, t->has_lb, t->ub, t->has_ub, t->constraint_extensible))
                return false;
            return accept(")");
        }
        if (accept("FROM"))
            return parse_alphabet(t);
        if (accept("("))
            return parse_spec(t) && accept(")");
        ranged = true;
        return parse_range(t->lb, t->has_lb, t->ub, t->has_ub, t->constraint_extensible);
    }

    // Elements joined by "^" (all must hold).
    bool parse_spec(AsnType* t)
    {
        bool ranged = false;
        do {
            if (!parse_element(t, ranged))
                return false;
        } while (accept("^") || accept("INTERSECTION"));
        // A value range is a constraint on numbers only.
        return !ranged || t->kind == AsnKind::Integer;
    }

    // Any number of "( ... )" after the type keyword.
    bool parse_constraints(AsnType* t)
    {
        while (accept("(")) {
            if (!parse_spec(t) || !accept(")"))
                return false;
        }
        return true;
    }

    // A DEFAULT value is not carried by PER beyond the presence bit: skipped whole.
    bool skip_value()
    {
        if (accept("{")) {
            int depth = 1;
            while (depth > 0 && !tok_.empty()) {
                if (tok_ == "{")
                    ++depth;
                else if (tok_ == "}")
                    --depth;
                next();
            }
            return depth == 0;
        }
        accept("-");
        if (tok_.empty() || tok_ == "," || tok_ == "}")
            return false;
        next();
        return true;
    }

    bool parse_component(bool choice, std::vector<AsnField>& into)
    {
        AsnField f;
        if (tok_.empty() || !std::islower(static_cast<unsigned char>(tok_[0])))
            return false;
        f.name = field_id(tok_);
        next();
        f.type = parse_type();
        if (!f.type)
            return false;
        if (!choice && accept("OPTIONAL"))
            f.optional = true;
        else if (!choice && accept("DEFAULT")) {
            f.optional = true;
            if (!skip_value())
                return false;
        }
        into.push_back(f);
        return true;
    }

    bool parse_fields(AsnType* t, bool choice)
    {
        if (!accept("{"))
            return false;
        int markers = 0;
        while (!accept("}")) {
            if (accept("...")) {
                t->extensible = true;
                if (++markers > 2)
                    return false;
            } else if (markers == 1 && accept("[[")) {
                // An addition group: "[[ [version:] components ]]".
                if (is_number(tok_)) {
                    next();
                    if (!accept(":"))
                        return false;
                }
                AsnType* group = make(AsnKind::Sequence);
                group->name = t->name;
                while (!accept("]]")) {
                    if (!parse_component(choice, group->root))
                        return false;
                    if (!accept(",") && tok_ != "]]")
                        return false;
                }
                if (choice) {
                    // The alternatives of a group are simply further alternatives.
                    for (const AsnField& a : group->root)
                        t->additions.push_back(a);
                } else {
                    AsnField f;
                    f.type = group;
                    f.group = true;
                    t->additions.push_back(f);
                }
            } else if (!parse_component(choice, markers == 1 ? t->additions : t->root)) {
                return false;
            }
            if (!accept(",") && tok_ != "}")
                return false;
        }
        return true;
    }

    // ENUMERATED { a(0), b, ..., c(7) }: unnumbered root items take the smallest numbers the
    // numbered ones leave free; unnumbered additions follow the largest number so far.
    bool parse_enumeration(AsnType* t)
    {
        if (!accept("{"))
            return false;
        struct Item {
            bool numbered;
            int64_t number;
            bool addition;
        };
        std::vector<Item> items;
        bool in_additions = false;
        while (!accept("}")) {
            if (accept("...")) {
                if (in_additions)
                    return false;
                in_additions = t->extensible = true;
            } else {
                if (tok_.empty() || !std::islower(static_cast<unsigned char>(tok_[0])))
                    return false;
                next();
                Item item{false, 0, in_additions};
                if (accept("(")) {
                    bool known;
                    if (!parse_bound(item.number, known, nullptr) || !known || !accept(")"))
                        return false;
                    item.numbered = true;
                }
                items.push_back(item);
            }
            if (!accept(",") && tok_ != "}")
                return false;
        }
        std::vector<int64_t> taken;
        for (const Item& i : items)
            if (!i.addition && i.numbered)
                taken.push_back(i.number);
        int64_t free_number = 0;
        for (Item& i : items) {
            if (i.addition || i.numbered)
                continue;
            while (std::find(taken.begin(), taken.end(), free_number) != taken.end())
                ++free_number;
            i.number = free_number;
            taken.push_back(free_number);
        }
        int64_t largest = taken.empty() ? -1 : *std::max_element(taken.begin(), taken.end());
        for (Item& i : items) {
            if (!i.addition) {
                t->enum_root.push_back(i.number);
                continue;
            }
            if (!i.numbered)
                i.number = largest + 1;
            largest = std::max(largest, i.number);
            t->enum_additions.push_back(i.number);
        }
        std::sort(t->enum_root.begin(), t->enum_root.end());
        std::vector<int64_t> all = t->enum_root;
        all.insert(all.end(), t->enum_additions.begin(), t->enum_additions.end());
        std::sort(all.begin(), all.end());
        return !t->enum_root.empty() && std::adjacent_find(all.begin(), all.end()) == all.end();
    }

    AsnType* parse_type()
    {
        if (accept("SEQUENCE") || accept("SET")) {
            if (tok_ == "{") {
                AsnType* t = make(AsnKind::Sequence);
                return parse_fields(t, false) ? t : nullptr;
            }
            AsnType* t = make(AsnKind::SequenceOf);
            if (tok_ == "SIZE") {
                bool ranged = false;
                if (!parse_element(t, ranged))
                    return nullptr;
            } else if (!parse_constraints(t)) {
                return nullptr;
            }
            if (!accept("OF"))
                return nullptr;
            t->element = parse_type();
            return t->element ? t : nullptr;
        }
        if (accept("CHOICE")) {
            AsnType* t = make(AsnKind::Choice);
            return parse_fields(t, true) ? t : nullptr;
        }
        if (accept("ENUMERATED")) {
            AsnType* t = make(AsnKind::Enumerated);
            return parse_enumeration(t) ? t : nullptr;
        }
        struct Simple {
            const char* word;
            const char* second;
            AsnKind kind;
        };
        static const Simple simple[] = {{"INTEGER", nullptr, AsnKind::Integer},
            {"BOOLEAN", nullptr, AsnKind::Boolean}, {"NULL", nullptr, AsnKind::Null},
            {"GeneralString", nullptr, AsnKind::GeneralString},
            {"IA5String", nullptr, AsnKind::IA5String},
            {"VisibleString", nullptr, AsnKind::VisibleString},
            {"UTCTime", nullptr, AsnKind::VisibleString}, // PER: a VisibleString
            {"PrintableString", nullptr, AsnKind::PrintableString},
            {"NumericString", nullptr, AsnKind::NumericString},
            {"UNSUPPORTED", nullptr, AsnKind::Unsupported},
            {"OCTET", "STRING", AsnKind::OctetString}, {"BIT", "STRING", AsnKind::BitString},
            {"OBJECT", "IDENTIFIER", AsnKind::ObjectId}};
        for (const Simple& s : simple) {
            if (!accept(s.word))
                continue;
            if (s.second && !accept(s.second))
                return nullptr;
            AsnType* t = make(s.kind);
            return parse_constraints(t) ? t : nullptr;
        }
        if (tok_.empty() || !std::isupper(static_cast<unsigned char>(tok_[0])))
            return nullptr;
        AsnType* ref = make(AsnKind::Reference);
        ref->name = tok_;
        refs_.push_back(ref);
        next();
        return ref;
    }

    std::string_view text_;
    AsnSyntax& out_;
    size_t pos_ = 0;
    std::string tok_;
    std::vector<AsnType*> refs_;
    std::vector<PendingBound> bounds_;
};

std::unique_ptr<AsnSyntax> AsnSyntax::parse(std::string_view text, std::string* error)
{
    auto syntax = std::unique_ptr<AsnSyntax>(new AsnSyntax);
    AsnParser parser(text, *syntax);
    if (!parser.run(error))
        return nullptr;
    return syntax;
}

} // namespace zjx::asn1
