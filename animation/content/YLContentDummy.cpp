// The dummy content's sprite.
#include "YLContentDummy.h"

#include "YLElementSprite.h"

// reach-kept: nothing asks the dummy content for its sprite
YLElementSprite* YLContentDummy::getDummySprite()
{
    if (sprite != nullptr)
        return static_cast<YLElementSprite*>(sprite);
    YLElementSprite* s = yl_new<YLElementSprite>(heap, 0xFFFF, nullptr);
    if (s == nullptr)
        return nullptr;
    if (!s->createFrames(heap, 1)) {
        YLElement_delete(s);
        return nullptr;
    }
    s->loadedFrames = 1;
    sprite = s;
    return s;
}
