// Frame table and labels of a sprite element.
#include "YLElementSprite.h"

#include "YLContentFlash.h"

YLElementSprite::~YLElementSprite()
{
    if (frames == nullptr)
        return;
    // Labels and placements are attached only to entries below ownedFrames, so the walk can stop
    // there; the table itself is freed last.
    for (uint32_t i = 0; i < ownedFrames; ++i) {
        for (HNFrameLabel* l = frames[i].labels; l != nullptr;) {
            HNFrameLabel* next = l->next;
            YLMemoryManager::free(l);
            l = next;
        }
        if (frames[i].place != nullptr)
            YLMemoryManager::free(frames[i].place);
    }
    YLMemoryManager::free(frames);
}

bool YLElementSprite::createFrames(YLMemoryManager* heap, uint16_t n)
{
    // A count of zero still gets one entry, which placeFirstFrame writes without a check.
    if (n == 0)
        n = 1;
    frames = static_cast<HNFrame*>(
        YLMemoryManager::allocClear(heap, n * static_cast<uint32_t>(sizeof(HNFrame))));
    if (frames == nullptr)
        return false;
    frameCount = n;
    frameCapacity = n;
    return true;
}

// Needs a successful createFrames first; the destructor frees the placement.
void YLElementSprite::placeFirstFrame(HNControlPlaceObject* place)
{
    frames[0].place = place;
    if (ownedFrames == 0)
        ownedFrames = 1;
}

bool YLElementSprite::labelCurrentFrame(const char* name)
{
    if (frames == nullptr || loadedFrames >= frameCapacity || content == nullptr)
        return false;
    auto* label = static_cast<HNFrameLabel*>(
        YLMemoryManager::allocClear(content->heap, sizeof(HNFrameLabel)));
    if (label == nullptr)
        return false;
    // Only the pointer is kept and the destructor does not free it, so the name must outlive the
    // label.
    label->name = name;
    // With loadedFrames 4 and ownedFrames 1, this gives 5, so the destructor reaches frames[4].
    if (ownedFrames <= loadedFrames)
        ownedFrames = static_cast<uint16_t>(loadedFrames + 1);
    HNFrameLabel** tail = &frames[loadedFrames].labels;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = label;
    return true;
}
