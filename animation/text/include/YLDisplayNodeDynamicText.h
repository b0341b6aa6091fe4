// The text field node: owns the rich text model of an edit-text element, lays it out for its
// position queries, takes pointer presses as caret and selection, starts host text input for
// input fields and follows "asfunction:" links on release.
#pragma once

#include <cstdint>

#include "HNTextTextureList.h"
#include "YLDisplay.h"
#include "YLRichEdit.h"

class YLElementDynamicText;

class YLDisplayNodeDynamicText : public YLDisplayNodeInteractive {
public:
    YLDisplayNodeDynamicText(YLDisplay* display, YLElementDynamicText* element);
    ~YLDisplayNodeDynamicText() override;

    // The text's top-left corner under the node's matrix (laid out first).
    int32_t getX() override;
    int32_t getY() override;
    void setX(int32_t x) override;
    void setY(int32_t y) override;
    // Width and height as 16.16 values whose whole part counts in pixels; 1.
    [[nodiscard]] int setWidth(int32_t width);
    [[nodiscard]] int setHeight(int32_t height);
    void getHitBounds(YLRect* rect) override;
    bool getTextBounds(YLRect* rect) override;
    bool takesInput() const override { return !(rich.flags & kRTReadOnly); }
    int32_t textLength() override { return static_cast<int32_t>(rich.textLength()); }
    void scrollToCaret(int32_t caret) override { rich.scrollBySelection(caret); }
    void autoScrollToward(int32_t x, int32_t y) override { rich.doAutoScroll(x, y); }
    void hostPressKey(uint8_t key) override { rich.pressKey(key); }
    void describe(char* out, uint32_t size) const override;
    void drawOwn(const YLMatrix& toDevice, const YLCxform& cxform) override;
    // Embedded-font fields become edges for the software rasteriser.
    uint8_t makeEdges(
        const YLMatrix* m, const YLCxform* cx, uint8_t maskFlag, uint8_t bitmapTarget) override;
    bool drawsHostText() const override { return !(rich.flags & kRTEmbeddedFonts); }
    void drawHostText(const YLRect* clip, uint8_t bitmapTarget) override;
    void resetRenderData(uint8_t descendants) override;
    HNFillStyle* clipOwnEdges(HNFillStyle* outer) override;
    // Fields on GL. Embedded fonts: the pieces clipped to the field's bounds by the scissor
    // (upright fields) or the stencil (rotated or skewed ones). Device fonts: upright and
    // unmirrored fields only, their runs kept as textures (`textTextures`).
    int32_t renderGL(const VZGLRenderNode& gl) override;
    // Binds the field to its variable (the edit text's variable name) once placed.
    void onPlaced() override;
    // Starts host text input for the field.
    void beginInput() override;
    // The host's edits: the text changes, the bound variable follows, and the field's
    // onChanged handlers run.
    uint8_t textVersion() const override { return rich.version; }
    void hostSetText(const char* text) override;
    void hostReplaceText(int32_t start, int32_t end, const char16_t* text, uint32_t n) override;
    void notifyChanged();
    // Scroll positions that changed since the display's last walk queue the field's
    // onScroller handlers; they run with the queues, outside the walk.
    void transformRecomputed() override;
    // Queues the call an "asfunction:" link under the pointer names.
    void followLink();

    YLRichEdit rich{};
    // Embedded-font fields: the field's bounds as a mask that clips the glyphs.
    HNEdge* maskEdges = nullptr;
    HNFillStyle* maskStyles = nullptr;
    // Device-font fields on GL: the host's runs as textures.
    HNTextTextureList textTextures{};
    // The variable name scripts gave the field (`variable`), or null.
    YLString* variableName = nullptr;
    uint16_t maxLength = 0;
    uint8_t inputOptions[2] = {0, 0};
    // Input-type bits a script chose for the field's bound variable (FSCommand2
    // SetInputTextType), passed on when host input begins.
    uint32_t inputType = 0;
    // The scroll positions the display's last walk saw.
    int32_t walkedScroll = 1, walkedHScroll = 0;
};

void YLDisplayNodeDynamicText_changeState(YLDisplayNode* node, uint8_t state);

// Makes text fields of edit-text elements from here on (the content model's node maker).
void YLDisplayNodeDynamicText_install();
