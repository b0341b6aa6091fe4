// The dummy content and its sprite.
#include "YLContentDummy.h"

#include "YLElementSprite.h"

YLContentDummy::YLContentDummy(HNCore* core)
    : YLContent(kYLContentDummy, core, kYLLevelSpecial, nullptr, nullptr, 0, false), sprite(nullptr)
{ }

YLContentDummy::~YLContentDummy() { YLElement_delete(sprite); }

YLElementSprite* YLContentDummy::getDummySprite()
{
    if (sprite != nullptr)
        return sprite;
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
