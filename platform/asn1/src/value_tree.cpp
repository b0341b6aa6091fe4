// Value tree storage: nodes in one vector with a free list, so node ids stay small integers
// and a removed subtree's ids are reused.
#include "zjx/asn1/value_tree.h"

#include <cstdio>

#include "zjx/asn1/asn1_syntax.h"

namespace zjx::asn1 {

int ValueTree::reuse()
{
    int id = free_.back();
    free_.pop_back();
    nodes_[static_cast<size_t>(id)] = Node();
    nodes_[static_cast<size_t>(id)].used = true;
    ++live_;
    return id;
}

int ValueTree::add_root(int field, int32_t value)
{
    int id = allocate();
    if (id < 0)
        return -1;
    at(id).field = field;
    at(id).value = value;
    return id;
}

int ValueTree::add_string(int parent, int field, std::string_view bytes)
{
    int id = parent < 0 ? add_root(field) : add(parent, field);
    if (id >= 0)
        set_string(id, bytes);
    return id;
}

bool ValueTree::remove(int node)
{
    if (!valid(node))
        return false;
    while (at(node).first >= 0)
        remove(at(node).first);
    Node& n = at(node);
    if (n.parent >= 0) {
        Node& p = at(n.parent);
        if (n.prev >= 0)
            at(n.prev).next = n.next;
        else
            p.first = n.next;
        if (n.next >= 0)
            at(n.next).prev = n.prev;
        else
            p.last = n.prev;
    }
    n = Node();
    free_.push_back(node);
    --live_;
    return true;
}

void ValueTree::clear()
{
    nodes_.clear();
    free_.clear();
    live_ = 0;
}

int ValueTree::child_count(int node) const
{
    int n = 0;
    for (int c = first_child(node); c >= 0; c = at(c).next)
        ++n;
    return n;
}

int ValueTree::child(int node, int field) const
{
    for (int c = first_child(node); c >= 0; c = at(c).next)
        if (at(c).field == field)
            return c;
    return -1;
}

int ValueTree::child_at(int node, int index) const
{
    if (index < 1)
        return -1;
    for (int c = first_child(node); c >= 0; c = at(c).next)
        if (--index == 0)
            return c;
    return -1;
}

void ValueTree::set_value(int node, int32_t value)
{
    if (!valid(node))
        return;
    at(node).value = value;
    at(node).is_string = false;
    at(node).bits = -1;
    at(node).bytes.clear();
}

void ValueTree::set_string(int node, std::string_view bytes)
{
    if (!valid(node))
        return;
    at(node).bytes.assign(bytes.data(), bytes.size());
    at(node).is_string = true;
    at(node).bits = -1;
    at(node).value = static_cast<int32_t>(bytes.size());
}

void ValueTree::set_bits(int node, std::string_view bytes, int32_t count)
{
    set_string(node, bytes);
    if (valid(node))
        at(node).bits = count;
}

namespace {

bool all_digits(std::string_view s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

int ValueTree::find(int root, std::string_view path) const
{
    int node = root;
    while (!path.empty() && valid(node)) {
        size_t dot = path.find('.');
        std::string_view part = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        if (all_digits(part) && part.size() < 6) {
            node = child_at(node, std::stoi(std::string(part)));
        } else {
            int field = find_field_id(part);
            node = field < 0 ? -1 : child(node, field);
        }
    }
    return valid(node) ? node : -1;
}

int ValueTree::make(int root, std::string_view path)
{
    int node = root;
    while (!path.empty() && valid(node)) {
        size_t dot = path.find('.');
        std::string_view part = path.substr(0, dot);
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
        if (all_digits(part) && part.size() < 6) {
            node = child_at(node, std::stoi(std::string(part)));
        } else {
            int field = field_id(part);
            int c = child(node, field);
            node = c >= 0 ? c : add(node, field);
        }
    }
    return valid(node) ? node : -1;
}

int ValueTree::copy_from(const ValueTree& src, int src_node, int parent)
{
    if (!src.valid(src_node))
        return -1;
    // Copy the fields first: adding nodes may move src's storage when src is this tree.
    int field = src.at(src_node).field;
    int32_t value = src.at(src_node).value;
    bool is_string = src.at(src_node).is_string;
    int32_t bits = src.at(src_node).bits;
    std::string bytes = src.at(src_node).bytes;
    int id = parent < 0 ? add_root(field, value) : add(parent, field, value);
    if (id < 0)
        return -1;
    if (is_string) {
        set_string(id, bytes);
        at(id).value = value;
        at(id).bits = bits;
    }
    for (int c = src.first_child(src_node); c >= 0; c = src.next_sibling(c))
        if (copy_from(src, c, id) < 0)
            return -1;
    return id;
}

bool ValueTree::replace_children(int node, const ValueTree& src, int src_node)
{
    if (!valid(node) || !src.valid(src_node) || (&src == this && node == src_node))
        return false;
    if (&src == this) {
        // Take a private copy first: src_node may lie under node.
        ValueTree copy;
        int c = copy.copy_from(src, src_node, -1);
        return c >= 0 && replace_children(node, copy, c);
    }
    while (at(node).first >= 0)
        remove(at(node).first);
    at(node).value = src.at(src_node).value;
    at(node).is_string = src.at(src_node).is_string;
    at(node).bits = src.at(src_node).bits;
    at(node).bytes = src.at(src_node).bytes;
    for (int c = src.first_child(src_node); c >= 0; c = src.next_sibling(c))
        if (copy_from(src, c, node) < 0)
            return false;
    return true;
}

void ValueTree::print_into(int node, int depth, std::string& out) const
{
    const Node& n = at(node);
    out.append(static_cast<size_t>(depth) * 2, ' ');
    out += field_name(n.field);
    if (n.is_string && n.bits >= 0) {
        out += " = '";
        for (int32_t i = 0; i < n.bits && static_cast<size_t>(i / 8) < n.bytes.size(); ++i)
            out += (static_cast<unsigned char>(n.bytes[static_cast<size_t>(i / 8)]) >> (7 - i % 8))
                    & 1
                ? '1'
                : '0';
        out += "'B";
    } else if (n.is_string) {
        out += " = [";
        char hex[4];
        for (unsigned char c : n.bytes) {
            std::snprintf(hex, sizeof hex, "%02x", c);
            out += hex;
        }
        out += "]";
    } else if (n.first < 0) {
        out += " = " + std::to_string(n.value);
    }
    out += "\n";
    for (int c = n.first; c >= 0; c = at(c).next)
        print_into(c, depth + 1, out);
}

std::string ValueTree::print(int node) const
{
    std::string out;
    if (valid(node))
        print_into(node, 0, out);
    return out;
}

} // namespace zjx::asn1
