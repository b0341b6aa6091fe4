// The dummy content: a content without data at the special level, holding a sprite of one
// frame (character id 0xFFFF) that it makes on first use.
#pragma once

#include "YLContent.h"

class YLElementSprite;

class YLContentDummy : public YLContent {
public:
    explicit YLContentDummy(HNCore* core);
    ~YLContentDummy() override;
    // The sprite, made on first use; null when out of memory.
    YLElementSprite* getDummySprite();

    YLElementSprite* sprite;
};
