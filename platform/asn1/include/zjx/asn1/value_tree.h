// The value tree: every message, capability set and configuration the PER codec reads or writes
// is a tree of nodes named by field id, each with a 32-bit value or a byte string. Node ids are small integers,
// negative for "no node".
#ifndef ZJX_ASN1_VALUE_TREE_H
#define ZJX_ASN1_VALUE_TREE_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zjx::asn1 {

class ValueTree {
public:
    struct Node {
        int field = 0;
        int32_t value = 0;
        bool is_string = false;
        bool used = false;
        std::string bytes;
        int32_t bits = -1; // a bit string's length in bits (-1: every bit of bytes)
        int parent = -1, first = -1, last = -1, next = -1, prev = -1;
    };

    explicit ValueTree(size_t max_nodes = 200000) : max_nodes_(max_nodes) { }

    // A new root (no parent). -1 when the tree is full.
    int add_root(int field, int32_t value = 0);
    // A new last child of parent. -1 when parent is not a node or the tree is full. (Here, so
    // that a decoder adding node after node calls nothing.)
    int add(int parent, int field, int32_t value = 0)
    {
        if (!valid(parent))
            return -1;
        int id = allocate();
        if (id < 0)
            return -1;
        Node& n = at(id);
        n.field = field;
        n.value = value;
        n.parent = parent;
        Node& p = at(parent);
        n.prev = p.last;
        if (p.last >= 0)
            at(p.last).next = id;
        else
            p.first = id;
        p.last = id;
        return id;
    }
    int add_string(int parent, int field, std::string_view bytes);
    // Removes node and everything under it.
    bool remove(int node);
    void clear();

    bool valid(int node) const
    {
        return node >= 0 && static_cast<size_t>(node) < nodes_.size()
            && nodes_[static_cast<size_t>(node)].used;
    }
    const Node& at(int node) const { return nodes_[static_cast<size_t>(node)]; }
    Node& at(int node) { return nodes_[static_cast<size_t>(node)]; }
    int parent(int node) const { return valid(node) ? at(node).parent : -1; }
    int first_child(int node) const { return valid(node) ? at(node).first : -1; }
    int next_sibling(int node) const { return valid(node) ? at(node).next : -1; }
    int child_count(int node) const;
    // The child named field, or -1.
    int child(int node, int field) const;
    // The index-th child (1-based), or -1.
    int child_at(int node, int index) const;
    void set_value(int node, int32_t value);
    void set_string(int node, std::string_view bytes);
    // A bit string: the first count bits of bytes (first bit in the top bit of bytes[0]).
    void set_bits(int node, std::string_view bytes, int32_t count);

    // Dotted path below root: names, and numbers for the n-th child (1 based). "" is root.
    int find(int root, std::string_view path) const;
    // The same, adding the named nodes that are missing (numbers must exist).
    int make(int root, std::string_view path);

    // Copies src's node and its subtree under parent here (-1: as a new root).
    int copy_from(const ValueTree& src, int src_node, int parent);
    // Copies a subtree in place of node's children (node keeps its own field).
    [[nodiscard]] bool replace_children(int node, const ValueTree& src, int src_node);

    // The subtree as indented "name = value" lines, for logs and tests.
    std::string print(int node) const;
    size_t size() const { return live_; }
    // The most nodes the tree holds.
    size_t capacity() const { return max_nodes_; }

private:
    int allocate()
    {
        if (live_ >= max_nodes_)
            return -1;
        if (!free_.empty())
            return reuse();
        int id = static_cast<int>(nodes_.size());
        nodes_.emplace_back().used = true;
        ++live_;
        return id;
    }
    // A node of the free list, made new.
    int reuse();
    void print_into(int node, int depth, std::string& out) const;

    std::vector<Node> nodes_;
    std::vector<int> free_;
    size_t live_ = 0;
    size_t max_nodes_;
};

} // namespace zjx::asn1

#endif
