// The button node: shows the records of its button element for the current pointer state,
// queues the button's actions on state changes and key presses, and answers for its hit area.
#pragma once

#include "YLDisplay.h"
#include "YLElementButton.h"

class YLDisplayNodeButton : public YLDisplayNodeInteractive {
public:
    YLDisplayNodeButton(YLDisplay* display, YLElementButton* button);
    void getHitBounds(YLRect* rect) override;
    // Each hit-state record's character, placed for the test under the button, shape-tested.
    bool hitOwnArea(const HNPoint* p) override;
    bool marksFocusItself() const override;
    bool queueKeyAction(uint8_t key) override;
    void onPlaced() override;

    YLElementButton* button() const { return static_cast<YLElementButton*>(element); }
};

// The button state machine: the records of the old state that the new one does not show are
// removed, the new state's records placed or moved, the transition's actions queued.
void YLDisplayNodeButton_changeState(YLDisplayNode* node, uint8_t state);
