// The sprite element as the tag loop fills it: the frame table with each frame's byte range
// of control tags, its labels, the loaded-frame count and the DefineSprite body. Playing the
// timeline is the movie clip node's work (YLDisplayNodeSprite).
#pragma once

#include <cstdint>

#include "YLDisplay.h"
#include "YLElement.h"

struct HNFrameLabel {
    const char* name; // in the content data
    HNFrameLabel* next;
};

struct HNFrame {
    const uint8_t* start;
    uint32_t length;
    HNControlPlaceObject* place; // for frames without control tags (image content)
    HNFrameLabel* labels;
};

class YLElementSprite : public YLElement {
public:
    YLElementSprite(uint16_t id, YLContent* content) : YLElement(kYLElementSprite, id, content) { }
    ~YLElementSprite() override;
    // A movie clip node playing this timeline.
    YLDisplayNode* createDisplayNode(YLDisplay* display) override;
    // Allocates the frame table for n frames (0 counts as 1); false when out of memory.
    [[nodiscard]] bool createFrames(YLMemoryManager* heap, uint16_t n);
    [[nodiscard]] bool labelCurrentFrame(const char* name);
    // Gives the first frame the placement of an image content's picture (freed with the table).
    void placeFirstFrame(HNControlPlaceObject* place);
    // The tag body: character id, frame count and the timeline's tags.
    uint32_t definitionSize() const override { return bodyLength + 4; }

    uint16_t frameCount = 0;
    uint16_t loadedFrames = 0;
    uint16_t frameCapacity = 0; // entries of the frame table
    // The entries before this one are all that may hold labels or a placement: a table made
    // for a large declared count is freed without a walk over the frames never reached.
    uint16_t ownedFrames = 0;
    HNFrame* frames = nullptr;
    const uint8_t* bodyStart = nullptr;
    uint32_t bodyLength = 0;
    uint8_t initActionsDone = 0;
    uint8_t scale9 = 0;
    YLRect scale9Rect{};
};
