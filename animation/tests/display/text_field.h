// The first text field of a display tree, depth first; null when there is none.
#pragma once

#include "YLDisplayNodeDynamicText.h"
#include "YLElementBase.h"

inline YLDisplayNodeDynamicText* findTextField(YLDisplayNode* n)
{
    for (; n != nullptr; n = n->nextSibling) {
        if (n->element != nullptr && n->element->kind == kYLElementDynamicText)
            return static_cast<YLDisplayNodeDynamicText*>(n);
        if (auto* found = findTextField(n->firstChild))
            return found;
    }
    return nullptr;
}
