// Reading and filling one field of a message's value tree by its dotted path (private to the
// client's library).
#ifndef TP_LBS_TREE_H
#define TP_LBS_TREE_H

#include <cstdint>

#include "zjx/asn1/value_tree.h"

// The field's value, or fallback when it is absent.
inline int LbsTreeValue(const zjx::asn1::ValueTree& tree, int node, const char* path, int fallback)
{
    const int n = tree.find(node, path);
    return n >= 0 ? tree.at(n).value : fallback;
}

// Sets the field, making the nodes of its path; false when the tree has no room.
inline bool LbsTreeSet(zjx::asn1::ValueTree& tree, int node, const char* path, int32_t value)
{
    const int n = tree.make(node, path);
    if (n < 0)
        return false;
    tree.set_value(n, value);
    return true;
}

#endif
