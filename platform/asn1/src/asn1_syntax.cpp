// A small reader for the ASN.1 subset the control messages use: SEQUENCE, SET/SEQUENCE OF,
// CHOICE, INTEGER, BOOLEAN, NULL, OCTET STRING, OBJECT IDENTIFIER, GeneralString and IA5String
// with their value and size constraints and extension markers.
#include <cctype>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "zjx/asn1/asn1_syntax.h"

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

const AsnType* AsnType::resolved() const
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
        while (!tok_.empty()) {
            std::string name = tok_;
            next();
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
        return true;
    }

private:
    static bool fail(std::string* error, const std::string& why)
    {
        if (error)
            *error = why;
        return false;
    }

    AsnType* make(AsnKind kind)
    {
        out_.owned_.push_back(std::make_unique<AsnType>());
        out_.owned_.back()->kind = kind;
        return out_.owned_.back().get();
    }

    void next()
    {
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '-') {
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else {
                break;
            }
        }
        tok_.clear();
        if (pos_ >= text_.size())
            return;
        char c = text_[pos_];
        if (text_.substr(pos_, 3) == "..." || text_.substr(pos_, 3) == "::=") {
            tok_ = std::string(text_.substr(pos_, 3));
            pos_ += 3;
        } else if (text_.substr(pos_, 2) == "..") {
            tok_ = "..";
            pos_ += 2;
        } else if (std::isalnum(static_cast<unsigned char>(c))) {
            size_t start = pos_;
            while (pos_ < text_.size()
                && (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-'))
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

    bool parse_bound(int64_t& v, bool& has)
    {
        if (tok_ == "MAX") {
            has = false;
            next();
            return true;
        }
        if (tok_.empty() || !std::isdigit(static_cast<unsigned char>(tok_[0])))
            return false;
        v = std::stoll(tok_);
        has = true;
        next();
        return true;
    }

    // "(lb..ub)" or "(SIZE (lb..ub))" after the type keyword.
    bool parse_constraint(AsnType* t)
    {
        if (accept("SIZE")) {
            // "SEQUENCE SIZE (lb..ub) OF": the size without the outer parentheses.
            if (!accept("(") || !parse_bound(t->lb, t->has_lb))
                return false;
            if (accept("..")) {
                if (!parse_bound(t->ub, t->has_ub))
                    return false;
            } else {
                t->ub = t->lb;
                t->has_ub = true;
            }
            return accept(")");
        }
        if (!accept("("))
            return true;
        bool size = accept("SIZE");
        if (size && !accept("("))
            return false;
        if (!parse_bound(t->lb, t->has_lb))
            return false;
        if (accept("..")) {
            if (!parse_bound(t->ub, t->has_ub))
                return false;
        } else {
            t->ub = t->lb;
            t->has_ub = true;
        }
        if (size && !accept(")"))
            return false;
        return accept(")");
    }

    bool parse_fields(AsnType* t, bool choice)
    {
        if (!accept("{"))
            return false;
        bool in_additions = false;
        while (!accept("}")) {
            if (accept("...")) {
                t->extensible = true;
                in_additions = !in_additions;
            } else {
                AsnField f;
                f.name = field_id(tok_);
                next();
                f.type = parse_type();
                if (!f.type)
                    return false;
                if (!choice && accept("OPTIONAL"))
                    f.optional = true;
                (in_additions ? t->additions : t->root).push_back(f);
            }
            if (!accept(",")) {
                if (tok_ != "}")
                    return false;
            }
        }
        return true;
    }

    AsnType* parse_type()
    {
        if (accept("SEQUENCE") || accept("SET")) {
            if (tok_ == "{") {
                AsnType* t = make(AsnKind::Sequence);
                return parse_fields(t, false) ? t : nullptr;
            }
            AsnType* t = make(AsnKind::SequenceOf);
            if (!parse_constraint(t) || !accept("OF"))
                return nullptr;
            t->element = parse_type();
            return t->element ? t : nullptr;
        }
        if (accept("CHOICE")) {
            AsnType* t = make(AsnKind::Choice);
            return parse_fields(t, true) ? t : nullptr;
        }
        struct Simple {
            const char* word;
            AsnKind kind;
        };
        static const Simple simple[]
            = {{"INTEGER", AsnKind::Integer}, {"BOOLEAN", AsnKind::Boolean},
                {"NULL", AsnKind::Null}, {"GeneralString", AsnKind::GeneralString},
                {"IA5String", AsnKind::IA5String}, {"UNSUPPORTED", AsnKind::Unsupported}};
        for (const Simple& s : simple) {
            if (accept(s.word)) {
                AsnType* t = make(s.kind);
                return parse_constraint(t) ? t : nullptr;
            }
        }
        if (accept("OCTET")) {
            if (!accept("STRING"))
                return nullptr;
            AsnType* t = make(AsnKind::OctetString);
            return parse_constraint(t) ? t : nullptr;
        }
        if (accept("OBJECT")) {
            return accept("IDENTIFIER") ? make(AsnKind::ObjectId) : nullptr;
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
