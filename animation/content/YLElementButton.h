// Buttons: the button element with its state records, version-1 and condition actions and
// transition sounds; the DefineButton, DefineButton2, DefineButtonCxform and
// DefineButtonSound readers; and the pointer-state transition table.
#pragma once

#include <cstdint>

#include "YLElement.h"
#include "YLVirtualMachine2.h"

class YLDictionary;
class YLContentFlash;
struct YLSWFParser;

enum : uint8_t {
    kHNButtonUp = 0x01,
    kHNButtonOver = 0x02,
    kHNButtonDown = 0x04,
    kHNButtonHit = 0x08,
    kHNButtonFilters = 0x10,
    kHNButtonBlend = 0x20,
    kHNButtonOutDown = 0x40,
};

struct HNButtonRecord {
    uint8_t states;
    uint16_t depth;
    YLElement* character;
    YLMatrix matrix;
    YLCxform* cxform;
    uint32_t spare[2];
    uint8_t blendMode;
    HNButtonRecord* next;
};

struct HNButtonCondAction {
    uint16_t condition; // transition bits
    uint8_t key;
    HNActionRecord action;
    HNButtonCondAction* next;
};

struct YLEventSoundInfo {
    uint8_t syncFlags;
    uint8_t loopHigh;
    uint16_t loopCount;
    uint32_t inPoint;
    uint32_t outPoint;
    uint8_t envelopeCount;
    uint32_t envelopePosition[8];
    uint16_t envelopeLeft[8];
    uint16_t envelopeRight[8];
};

class YLElementButton : public YLElement {
public:
    YLElementButton(uint16_t id, YLContent* content) : YLElement(kYLElementButton, id, content) { }
    ~YLElementButton() override;
    // A button node showing the records of its state.
    YLDisplayNode* createDisplayNode(YLDisplay* display) override;

    void addButtonRecord(HNButtonRecord* record);
    HNButtonCondAction* addCondAction(
        uint16_t condition, const HNActionRecord& action, YLMemoryManager* heap);
    HNActionRecord getActionByKey(uint8_t key) const;
    // Fills the condition bits and clip event of a state change; the handler name, or null.
    static const char* getTransition(
        uint8_t oldState, uint8_t newState, bool menu, uint16_t* condition, uint32_t* clipEvent);
    void getHitBoundary(const YLMatrix* matrix, YLRect* rect) const;

    uint8_t buttonFlags = 0; // bit 0 track as menu
    HNButtonRecord* records = nullptr;
    HNActionRecord actions1{};
    HNButtonCondAction* condActions = nullptr;
    YLElementSound* sounds[4] = {};
    YLEventSoundInfo soundInfos[4] = {};
};

// Reads one record; null at the terminating zero byte or when out of memory.
HNButtonRecord* HNButtonRecord_newFromSWFParser(
    YLSWFParser* reader, YLDictionary* dictionary, bool withCxform, HNPlayer* player);
void YLElementButton_parseDefineButton(YLContentFlash* content, bool version2);
void YLElementButton_parseCxform(YLContentFlash* content);
void YLElementButton_parseSound(YLContentFlash* content);
