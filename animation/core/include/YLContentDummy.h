// The dummy content: a content without data at the special level that the core keeps for the
// elements made at run time (script bitmaps), holding a sprite of one frame (character id
// 0xFFFF) made on first use by the content model, which defines the sprite class.
#pragma once

#include "YLContent.h"

class YLElement;
class YLElementSprite;

class YLContentDummy : public YLContent {
public:
    explicit YLContentDummy(HNCore* core);
    ~YLContentDummy() override;
    // The sprite, made on first use; null when out of memory.
    YLElementSprite* getDummySprite();

    YLElement* sprite;
};
