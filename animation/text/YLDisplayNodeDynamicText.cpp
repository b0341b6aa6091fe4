// Text field nodes: set up from their edit-text element, positioned by their text corner,
// and driven by the pointer (caret, selection, host input, links).
#include "YLDisplayNodeDynamicText.h"

#include <cstring>
#include <new>

#include "HNColor.h"
#include "HNCore.h"
#include "HNGLMask.h"
#include "HNInput.h"
#include "HNObjectTextField.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNScript.h"
#include "VZGLText.h"
#include "YLContent.h"
#include "YLDictionary.h"
#include "YLElement.h"
#include "YLFixed.h"

namespace {

// Set on a field whose text cannot be selected: a press then places no caret, and a release does
// not scroll to the selection.
constexpr uint32_t kNoSelect = 1u << 12;

YLDisplayNode* makeTextNode(YLDisplay* display, YLElementDynamicText* element)
{
    return yl_new<YLDisplayNodeDynamicText>(display->heap, display, element);
}

// The x of the field's top left corner in its parent. A field's bounds need not start at 0, so
// this differs from the matrix translation: with tx = 2000, a scale of 1 and xmin = -40 the corner
// is at 1960.
int32_t cornerX(const YLMatrix& m, const YLRect& b)
{
    return m.tx + FixMul(m.a, b.xmin) + (m.c != 0 ? FixMul(m.c, b.ymin) : 0);
}

int32_t cornerY(const YLMatrix& m, const YLRect& b)
{
    return m.ty + FixMul(m.d, b.ymin) + (m.b != 0 ? FixMul(m.b, b.xmin) : 0);
}

} // namespace

namespace {

// A bound variable was assigned: the field shows its string form.
void refreshBoundField(HNProgram* field)
{
    if (field->node == nullptr || field->boundVariable == nullptr)
        return;
    // The cast relies on nodes with a bound variable being text fields, since onPlaced does the
    // binding.
    auto* text = static_cast<YLDisplayNodeDynamicText*>(field->node);
    YLVirtualMachine2* vm = field->machine;
    YLString* s = vm->engine != nullptr && vm->engine->toString != nullptr
        ? vm->engine->toString(field->boundVariable->value, vm)
        : nullptr;
    // A value with no string form leaves the shown text as it was.
    if (s == nullptr)
        return;
    if (text->rich.flags & kRTHTML)
        text->rich.setHTMLTextNative(YLString_text(s));
    else
        text->rich.setTextNative(YLString_text(s));
    YLString_unref(s);
    text->markModified();
}

} // namespace

// Writes the field's text to its bound variable and so to the other fields bound to it. The static
// flag is shared by all fields: an update that starts while another one is assigning returns at
// once, which stops fields from answering each other without end.
void YLRichEdit::updateVariable()
{
    // Assigning refreshes the other fields bound to the variable, which do not write back.
    static bool assigning = false;
    auto* n = static_cast<YLDisplayNode*>(node);
    HNProgram* field = n != nullptr ? n->program : nullptr;
    if (assigning || field == nullptr || field->boundVariable == nullptr)
        return;
    YLString* s = getHTMLText();
    if (s == nullptr)
        return;
    HNVariable* v = field->boundVariable;
    // This field leaves the variable's list while the others hear of the new value.
    auto** link = reinterpret_cast<HNProgram**>(&v->boundFields);
    while (*link != nullptr && *link != field)
        link = &(*link)->nextBound;
    // The search can end at null when the field was not in the list, and then there is nothing to
    // unlink.
    if (*link == field)
        *link = field->nextBound;
    HNValue value = kHNValueUndefined;
    HNValue_setString(&value, s);
    // The local reference goes before the assignment, so from here on the value has to keep the
    // string alive by itself until HNValue_free.
    YLString_unref(s);
    assigning = true;
    hn_variable_assign_value(v, value, field->machine);
    assigning = false;
    HNValue_free(&value);
    // The field comes back at the head of the list, not at its old place, so the order of
    // boundFields changes with each write.
    field->nextBound = static_cast<HNProgram*>(v->boundFields);
    v->boundFields = field;
}

namespace {

// Takes whole pixels and passes them as 16.16 values, which setWidth and setHeight turn into
// twips: 100 becomes 0x640000 and then 2000 twips. The shift is done unsigned because shifting a
// negative int left is not defined in older C++.
void setFieldSize(YLDisplayNode* node, int32_t width, int32_t height)
{
    auto* field = static_cast<YLDisplayNodeDynamicText*>(node);
    (void)field->setWidth(static_cast<int32_t>(static_cast<uint32_t>(width) << 16));
    (void)field->setHeight(static_cast<int32_t>(static_cast<uint32_t>(height) << 16));
}

void setFieldStartText(YLDisplayNode* node, const char* text)
{
    auto* field = static_cast<YLDisplayNodeDynamicText*>(node);
    YLRichEdit& rich = field->rich;
    rich.setTextNative(text);
    // White becomes the default colour and so applies to text set later; the format applied below
    // turns just the present characters grey. The top byte of the argument is ignored by
    // setTextColor.
    rich.setTextColor(0xFFFFFFFF);
    YLTextFormat look{};
    look.defined = kTFColor | kTFSize;
    look.color[0] = look.color[1] = look.color[2] = 204;
    look.color[3] = 255;
    // In pixels; YLCharFormat::apply multiplies by 20, which gives 400 twips.
    look.size = 20;
    rich.applyFormat(0, rich.textLength(), &look);
    rich.dirtyLayout = 1;
    field->markModified();
}

// The caller may pass another kind of node, so the element kind is checked before the cast. The
// bits are read when beginInput builds its flags, so a change has no effect on input already open.
void setFieldInputType(YLDisplayNode* node, uint32_t bits)
{
    if (node != nullptr && node->element != nullptr && node->element->kind == kYLElementDynamicText)
        static_cast<YLDisplayNodeDynamicText*>(node)->inputType = bits;
}

const HNTextFieldOps kTextFieldOps = {setFieldSize, setFieldStartText, setFieldInputType};

} // namespace

// Text fields are reached by the element, program and script code through the hooks set here. The
// table is passed by address and so has static storage.
void YLDisplayNodeDynamicText_install()
{
    YLElementDynamicText_installNodeMaker(makeTextNode);
    HNProgram_installTextFieldOps(&kTextFieldOps);
    HNProgram_installFieldRefresh(refreshBoundField);
    HNObjectTextField_install();
}

// Binding needs the node's program, so it is done on placing and not in the constructor. The name
// is copied once into a string the node owns, which the destructor releases.
void YLDisplayNodeDynamicText::onPlaced()
{
    const auto* e = static_cast<const YLElementDynamicText*>(element);
    if (program != nullptr && e != nullptr && e->variableName != nullptr && *e->variableName != 0) {
        // A field outside any clip, or out of memory, stays unbound and shows its own text.
        (void)HNProgram_bindVariable(program, e->variableName, e->initialText);
        if (variableName == nullptr)
            variableName = YLString_new(e->variableName, display->heap);
    }
}

YLDisplayNodeDynamicText::YLDisplayNodeDynamicText(YLDisplay* owner, YLElementDynamicText* e)
    : YLDisplayNodeInteractive(owner, e)
{
    HNPlayer* player = owner->core->player;
    stateChange = YLDisplayNodeDynamicText_changeState;
    // initialize zeroes the whole model, so it has to come before any other member of rich is set.
    rich.initialize(this, player);
    rich.content = e->content;
    YLCharFormat& f = rich.defaultChar;
    if (e->characterId == 0xFFFF) {
        f.color[0] = f.color[1] = f.color[2] = 0;
        f.color[3] = 255;
        f.size = 240;
        f.style = kCFNameUTF8;
        // An element with this id gets plain black text of 240 twips and is forced to be
        // read-only, so beginInput refuses it. Its version comes from the player, where the other
        // branch takes it from the content.
        rich.flags = e->editFlags | kRTReadOnly;
        rich.version = player->vm.version;
    } else {
        YLElementFont* font = e->font;
        if (font == nullptr && e->dictionary != nullptr) {
            // The font is resolved once; the element forgets the dictionary then.
            YLElement* found = e->dictionary->getElement(e->fontId);
            if (found != nullptr && found->kind == kYLElementFont)
                font = e->font = static_cast<YLElementFont*>(found);
            // Cleared even when the lookup found no font, so later nodes of this element do not
            // search again.
            e->dictionary = nullptr;
        }
        if (font != nullptr && font->name != nullptr) {
            // The new name is referenced before the old one is released, so the string survives if
            // both are the same.
            YLString_ref(font->name);
            YLString_unref(f.fontName);
            f.fontName = font->name;
            f.style = static_cast<uint16_t>((font->isFontNameUTF8() ? kCFNameUTF8 : 0)
                | ((font->fontFlags & kYLFontBold) ? kCFBold : 0)
                | ((font->fontFlags & kYLFontItalic) ? kCFItalic : 0));
        }
        f.color[0] = e->colour.red;
        f.color[1] = e->colour.green;
        f.color[2] = e->colour.blue;
        f.color[3] = e->colour.alpha;
        f.size = e->fontHeight;
        rich.flags = e->editFlags;
        if ((e->editFlags & 0x100) && font != nullptr) {
            f.style |= kCFEmbeddedFont;
            // For an embedded font the handle is the font element itself, not a number of the font
            // pool. YLCharFormat::freeHandle tells the two apart by kCFEmbeddedFont, so flag and
            // handle must be set together.
            f.fontHandle = font;
            const int64_t units = (font->fontFlags & kYLFontUnits20) ? 20480 : 1024;
            // Scales from font units to twips, rounded to nearest by adding half a unit. With size
            // 240, an ascent of 800 and 1024 units: (192000 + 512) / 1024 = 188. The product is
            // 64-bit so that it cannot overflow.
            f.ascent = static_cast<int16_t>((int64_t{f.size} * font->ascent + units / 2) / units);
            f.descent = static_cast<int16_t>((int64_t{f.size} * font->descent + units / 2) / units);
        }
        rich.bounds = e->bounds;
        rich.version = static_cast<uint8_t>(e->content != nullptr ? e->content->version : 0);
        maxLength = e->maxLength;
    }
    YLParaFormat& p = rich.defaultPara;
    p.leftMargin = static_cast<int16_t>(e->leftMargin);
    p.rightMargin = static_cast<int16_t>(e->rightMargin);
    p.indent = static_cast<int16_t>(e->indent);
    p.leading = static_cast<int16_t>(e->leading);
    p.align = e->alignment;
    // Runs after both defaults are complete, because it copies them into entry 0 of the format
    // tables. The text below is then set in that format.
    rich.applyDefaultFormat();
    if (e->initialText != nullptr) {
        if (rich.flags & kRTHTML)
            rich.setHTMLTextNative(e->initialText);
        else
            rich.setTextNative(e->initialText);
    }
}

// The textures and mask lists are released while display is still usable, and before the text
// model goes.
YLDisplayNodeDynamicText::~YLDisplayNodeDynamicText()
{
    resetRenderData(0);
    rich.finalize();
    if (variableName != nullptr)
        YLString_unref(variableName);
}

// What is dropped here is rebuilt on demand: the mask by clipOwnEdges, the textures by the next
// drawing of device text. The lists are left empty, so calling it again before a redraw does no
// harm.
void YLDisplayNodeDynamicText::resetRenderData(uint8_t descendants)
{
    if (maskEdges != nullptr)
        HNEdgeList_free(&maskEdges);
    if (maskStyles != nullptr)
        HNFillStyleList_free(&maskStyles);
    if (display != nullptr && display->core != nullptr)
        HNTextTextureList_finalize(&textTextures, display->core->player);
    YLDisplayNode::resetRenderData(descendants);
}

// Limits embedded text to the field's rectangle when it is drawn by edges, and returns the style
// that what follows is to be clipped by. The rectangle is built once from the bounds and render
// matrix and kept, so a change to either shows only after resetRenderData. Device text, or a lack
// of memory, returns the outer clip unchanged.
HNFillStyle* YLDisplayNodeDynamicText::clipOwnEdges(HNFillStyle* outer)
{
    HNRaster* raster = display != nullptr ? display->raster : nullptr;
    if (!(rich.flags & kRTEmbeddedFonts) || raster == nullptr)
        return outer;
    if (maskStyles == nullptr) {
        HNFillStyle* style = HNFillStyleList_addMaskFillStyle(&maskStyles, display->heap, raster);
        if (style == nullptr)
            return outer;
        HNEdgeList_addRect(&maskEdges, &rich.bounds, &renderMatrix, style, display->heap);
    }
    HNRaster_addEdgesStyles(raster, maskEdges, maskStyles, outer);
    return maskStyles;
}

// Returns 1 when the field was drawn here and 0 when it was not. There are three ways: device text
// as cached textures, upright embedded text under a scissor, and turned embedded text under a
// stencil mask.
int32_t YLDisplayNodeDynamicText::renderGL(const VZGLRenderNode& gl)
{
    if (gl.mask || display == nullptr || display->raster == nullptr)
        return 0;
    const YLMatrix& m = renderMatrix;
    if (!(rich.flags & kRTEmbeddedFonts)) {
        // The host draws device text upright only; the field its own editor shows is left to it.
        HNCore* core = display->core;
        if (m.b != 0 || m.c != 0 || m.a <= 0 || m.d <= 0
            || (core != nullptr && core->hostEditsText && core->focus.inputField == this))
            return 0;
        rich.renderGL(&renderMatrix, &worldCxform, gl, &textTextures);
        return 1;
    }
    if (m.b == 0 && m.c == 0) {
        // The field's bounds within the scissor already set; the driver puts its own back.
        YLRect r;
        HNMatrix_transformRect(&m, &rich.bounds, &r);
        const uint8_t s = display->rasterShift();
        const YLRect pixels{r.xmin >> s, r.ymin >> s, r.xmax >> s, r.ymax >> s};
        // Nothing is drawn when the clip leaves no part of the field.
        if (VZGLEditText_clip(pixels, display->surfaceHeight) == 0)
            return 0;
        rich.renderGL(&renderMatrix, &worldCxform, gl);
        return 1;
    }
    // Rotated or skewed: the field's bounds under its matrix in the stencil, within the masks
    // already open, taken out again afterwards.
    float corners[8];
    const YLRect& b = rich.bounds;
    const int32_t xs[4] = {b.xmin, b.xmax, b.xmax, b.xmin};
    const int32_t ys[4] = {b.ymin, b.ymin, b.ymax, b.ymax};
    // Dividing as float keeps the fraction of a pixel: with a shift of 2, a corner at 10 becomes
    // 2.5, where the shift used for the scissor above would give 2. Turned edges need that
    // precision.
    const float unit = float(1 << display->rasterShift());
    for (int i = 0; i < 4; ++i) {
        const HNPoint corner{xs[i], ys[i]};
        HNPoint at{};
        HNMatrix_transformPoint(&m, &corner, &at);
        corners[i * 2] = float(at.x) / unit;
        corners[i * 2 + 1] = float(at.y) / unit;
    }
    static const uint8_t kOpaque[4] = {255, 255, 255, 255};
    HNRaster* raster = display->raster;
    (void)vzglMask_set(raster);
    // The steps must stay in this order: the quad marks the field's area, begin makes drawing obey
    // it, the text is drawn, and the same quad is drawn again to take the mark out if unset asks
    // for it. A changed corner array between the two fills would leave marks behind for later
    // masks.
    VZGLEditText_fillQuad(corners, kOpaque, gl);
    (void)vzglMask_begin(raster);
    rich.renderGL(&renderMatrix, &worldCxform, gl);
    if (vzglMask_unset(raster) != 0)
        VZGLEditText_fillQuad(corners, kOpaque, gl);
    (void)vzglMask_end(raster);
    return 1;
}

// The metrics are brought up to date first, so the corner is taken from the bounds that belong to
// the current text.
int32_t YLDisplayNodeDynamicText::getX()
{
    rich.updateMetrics(nullptr);
    return cornerX(matrix, rich.bounds);
}

int32_t YLDisplayNodeDynamicText::getY()
{
    rich.updateMetrics(nullptr);
    return cornerY(matrix, rich.bounds);
}

// Moves the matrix by the distance between the wanted and the present corner. With tx = 2000 and
// the corner at 1960, x = 3000 gives tx = 3040, which puts the corner at 3000.
void YLDisplayNodeDynamicText::setX(int32_t x)
{
    YLDisplayNode::setX(matrix.tx + x - cornerX(matrix, rich.bounds));
}

void YLDisplayNodeDynamicText::setY(int32_t y)
{
    YLDisplayNode::setY(matrix.ty + y - cornerY(matrix, rich.bounds));
}

// Changes the bounds and not the matrix, so the text is laid out anew instead of being stretched.
// The width is in 16.16 pixels and loses its fraction: 100.5 becomes 100 pixels, or 2000 twips.
int YLDisplayNodeDynamicText::setWidth(int32_t width)
{
    rich.bounds.xmax = rich.bounds.xmin + (width >> 16) * 20;
    rich.dirtyLayout = 1;
    rich.invalidateCharFormats();
    markModified();
    return 1;
}

int YLDisplayNodeDynamicText::setHeight(int32_t height)
{
    rich.bounds.ymax = rich.bounds.ymin + (height >> 16) * 20;
    rich.dirtyLayout = 1;
    rich.invalidateCharFormats();
    markModified();
    return 1;
}

void YLDisplayNodeDynamicText::getHitBounds(YLRect* rect) { *rect = rich.bounds; }

// Unlike getHitBounds, which hands out the bounds as they stand, this updates the metrics first.
bool YLDisplayNodeDynamicText::getTextBounds(YLRect* rect)
{
    rich.updateMetrics(nullptr);
    *rect = rich.bounds;
    return true;
}

void YLDisplayNodeDynamicText::describe(char* out, uint32_t size) const
{
    if (size == 0)
        return;
    out[0] = '\0';
    YLString* text = rich.getText();
    if (text == nullptr)
        return;
    // strncpy does not end a text that fills the buffer, so the last byte is set by hand.
    std::strncpy(out, YLString_text(text), size - 1);
    out[size - 1] = '\0';
    YLString_unref(text);
}

uint8_t YLDisplayNodeDynamicText::makeEdges(
    const YLMatrix* m, const YLCxform* cx, uint8_t maskFlag, uint8_t bitmapTarget)
{
    (void)bitmapTarget;
    // A field used as a mask adds no edges, just as renderGL draws nothing for a mask.
    if (maskFlag)
        return 0;
    return rich.makeRasterEdges(m, cx);
}

void YLDisplayNodeDynamicText::drawHostText(const YLRect* clip, uint8_t bitmapTarget)
{
    // The clip in raster units, widened to whole canvas pixels.
    const uint8_t s = display->rasterShift();
    // The far edges round up and the near ones down, so partly covered pixels stay inside. With s
    // = 2, a span from 5 to 9 becomes 1 to 3.
    const int32_t round = (1 << s) - 1;
    const YLRect visible{
        clip->xmin >> s, clip->ymin >> s, (clip->xmax + round) >> s, (clip->ymax + round) >> s};
    if (!bitmapTarget) {
        rich.drawHostText(&renderMatrix, &worldCxform, &visible);
        return;
    }
    // Drawing into a bitmap uses its own matrix and colours and needs a canvas with pixels;
    // without one nothing is drawn.
    const HNCanvas* target = display->raster != nullptr ? display->raster->canvas : nullptr;
    if (target != nullptr && target->pixels != nullptr)
        rich.drawHostText(&bdRenderMatrix, &bdCxform, &visible, target);
}

void YLDisplayNodeDynamicText::drawOwn(const YLMatrix& toDevice, const YLCxform& cx)
{
    rich.makeEdges(&toDevice, &cx, depth);
}

// Offers the field to the host for editing. Read-only fields and fields wholly off the canvas are
// not offered. The host gets the visible part of the field in pixels together with its text, font,
// colour and options, and its answer decides who draws the text while input is open.
void YLDisplayNodeDynamicText::beginInput()
{
    if (rich.flags & kRTReadOnly)
        return;
    HNCore* core = display->core;
    HNPlayer* player = core->player;
    YLMatrix toDevice;
    rich.nodeDeviceMatrix(&toDevice);
    YLRect device;
    HNMatrix_transformRect(&toDevice, &rich.bounds, &device);
    const uint8_t s = display->subPixelShift;
    YLRect pixels{device.xmin >> s, device.ymin >> s, device.xmax >> s, device.ymax >> s};
    YLRect screen{0, 0, display->canvas.width, display->canvas.height};
    if (!HNRect_hasIntersection(&pixels, &screen))
        return;
    YLRect clipped;
    HNRect_intersection(&pixels, &screen, &clipped);
    // Set before the host is called, so code that runs during the call already finds this field; a
    // refusal takes it back below.
    core->focus.inputField = this;
    markModified();
    YLString* text = rich.getText();
    HNTextInfo info{};
    // The host edits in the field's device font as the field shows it; a field drawn with
    // embedded outlines names no host font.
    if (!(rich.flags & kRTEmbeddedFonts)) {
        rich.defaultChar.updateFontInfoDevice(&toDevice, s, player);
        // A device handle is the pool's number plus one, and the numbers start at 1: handle 5 is
        // number 4, kept in entries[3]. A null handle gives -1 and fails the range check, which
        // leaves the font unset.
        const intptr_t handle = reinterpret_cast<intptr_t>(rich.defaultChar.fontHandle) - 1;
        if (handle >= 1 && handle <= 128)
            info.font = core->fontPool.entries[handle - 1].hostFont;
    }
    info.text = text != nullptr ? YLString_text(text) : "";
    info.xmin = clipped.xmin;
    info.ymin = clipped.ymin;
    info.xmax = clipped.xmax;
    info.ymax = clipped.ymax;
    // The host is told -1 when there is no limit on the length.
    info.maxLength = maxLength > 0 ? maxLength : -1;
    // The text colour as the node's colour transform shows it.
    const uint8_t* c = rich.defaultChar.color;
    const HNColor own{c[0], c[1], c[2], c[3]};
    const uint32_t shown = HNCxform_apply(&cxform, &own);
    // HNCxform_apply returns red in the lowest byte, then green, then blue.
    info.red = static_cast<uint8_t>(shown);
    info.green = static_cast<uint8_t>(shown >> 8);
    info.blue = static_cast<uint8_t>(shown >> 16);
    info.inputFlags = (rich.defaultPara.align & 3u) | (maxLength > 0 ? 4u : 0u)
        | ((rich.flags & kRTPassword) ? 8u : 0u) | ((rich.flags & kRTMultiline) ? 16u : 0u)
        | inputOptions[0] | (uint32_t{inputOptions[1]} << 8) | inputType;
    const int32_t answer = hncb_TextBeginInput(player, rich.version, &info);
    // info.text points into this string, so it may be released only after the host has returned.
    if (text != nullptr)
        YLString_unref(text);
    if (answer == -1) {
        core->focus.inputField = nullptr;
        return;
    }
    // Answers 0 and 1 bring the whole text back to the default format. Answers 1 and 2 mean that
    // the host's own editor shows the text, and renderGL then leaves device text out.
    if (answer == 0 || answer == 1)
        rich.applyDefaultFormat();
    if (answer == 1 || answer == 2) {
        core->focus.selectionStart = core->focus.selectionEnd = 0;
        core->hostEditsText = 1;
    } else {
        core->hostEditsText = 0;
    }
}

void YLDisplayNodeDynamicText::followLink()
{
    HNCore* core = display->core;
    HNCoreFocus& focus = core->focus;
    // A pointer number out of range is treated as pointer 0, which keeps the array access valid.
    const uint8_t p = focus.pointer < kHNPointerCount ? focus.pointer : 0;
    // The pointer in the field's twips.
    YLMatrix toDevice, inverse;
    rich.nodeDeviceMatrix(&toDevice);
    HNMatrix_inverse(&toDevice, &inverse);
    const int64_t dx = int64_t{focus.pointerX[p]} << display->subPixelShift;
    const int64_t dy = int64_t{focus.pointerY[p]} << display->subPixelShift;
    // The pointer is multiplied by a 16.16 matrix in 64 bits, and 0x8000 rounds to the nearest
    // twip. The translation is in twips already, so it is added after the shift.
    const auto fx
        = static_cast<int32_t>(((dx * inverse.a + dy * inverse.c + 0x8000) >> 16) + inverse.tx);
    const auto fy
        = static_cast<int32_t>(((dx * inverse.b + dy * inverse.d + 0x8000) >> 16) + inverse.ty);
    const YLString* url = rich.getAnchorInField(fx, fy);
    static const char kScheme[] = "asfunction:";
    // The length must exceed the 11 characters of the scheme, so at least one character of a
    // function name follows it.
    if (url == nullptr || YLString_length(url) <= sizeof kScheme - 1
        || std::strncmp(YLString_text(url), kScheme, sizeof kScheme - 1) != 0)
        return;
    // "asfunction:name[,argument]": a call of the timeline's function, queued.
    YLMemoryManager* heap = core->heap;
    // A private copy is needed because the comma is overwritten to split it. Only the first comma
    // counts: "show,1,2" calls show with the argument "1,2".
    char* call = yl_strdup(YLString_text(url) + sizeof kScheme - 1, heap);
    if (call == nullptr)
        return;
    char* comma = std::strchr(call, ',');
    if (comma != nullptr)
        *comma = '\0';
    YLDisplayNode* timeline = parent;
    // The call belongs to the nearest ancestor that has a program; without one it is dropped.
    while (timeline != nullptr && timeline->program == nullptr)
        timeline = timeline->parent;
    if (timeline != nullptr)
        core->mainQueue.addFunc(timeline, call, comma != nullptr ? comma + 1 : nullptr);
    YLMemoryManager::free(call);
}

void YLDisplayNodeDynamicText::hostSetText(const char* text)
{
    // A text that could not be converted leaves the field's own; the handlers still run.
    if (text != nullptr) {
        // The host's bytes are UTF-8 from version 6 on and in the native code page before that.
        rich.setTextNative(text, rich.version >= 6);
        markModified();
        // The variable is written before the handlers run, so they find it up to date.
        rich.updateVariable();
    }
    notifyChanged();
}

void YLDisplayNodeDynamicText::hostReplaceText(
    int32_t start, int32_t end, const char16_t* text, uint32_t n)
{
    rich.replaceText(start, end, text, n);
    markModified();
    notifyChanged();
}

// The host's entries that edit run the handlers inside the player (they count the call in).
void YLDisplayNodeDynamicText::notifyChanged()
{
    if (program != nullptr)
        hn_program_edit_text_call_onchanged(program);
}

void YLDisplayNodeDynamicText::transformRecomputed()
{
    if (rich.scroll == walkedScroll && rich.hscroll == walkedHScroll)
        return;
    // The new position is remembered before queueing, so one scroll gives one entry however often
    // the transform is recomputed.
    walkedScroll = rich.scroll;
    walkedHScroll = rich.hscroll;
    // Handlers may change or remove nodes: they must not run inside the walk.
    HNCore* core = display != nullptr ? display->core : nullptr;
    if (program != nullptr && core != nullptr)
        if (HNActionQueueEntry* e = core->mainQueue.addFunc(this, nullptr))
            e->kind = kHNQueueTextScroll;
}

// Reacts to the pointer. A press opens input and places the caret, further presses while the
// button is held stretch the selection, and a release over the field follows a link.
void YLDisplayNodeDynamicText_changeState(YLDisplayNode* node, uint8_t newState)
{
    auto* self = static_cast<YLDisplayNodeDynamicText*>(node);
    HNCore* core = self->display->core;
    HNCoreFocus& focus = core->focus;
    const uint8_t oldState = self->state;
    if (newState == kHNStateDown) {
        if (focus.inputField != nullptr && focus.inputField != self) {
            // Input in another field ends before this one begins. The focus is cleared first, so
            // code run by the host's call does not find the old field still active.
            focus.inputField = nullptr;
            hncb_TextEndInput(core->player, 1);
        }
        if (focus.inputField != self && !(self->rich.flags & kRTReadOnly)) {
            self->beginInput();
            self->markModified();
        }
        if (!(self->rich.flags & kNoSelect)) {
            const uint8_t p = focus.pointer < kHNPointerCount ? focus.pointer : 0;
            const int32_t caret
                = self->rich.getCursorPos(focus.pointerX[p] << self->display->subPixelShift,
                    focus.pointerY[p] << self->display->subPixelShift);
            // A position before the text comes back negative and counts as 0.
            const uint16_t end = static_cast<uint16_t>(caret < 0 ? 0 : caret);
            const bool dragging = oldState == kHNStateDown || oldState == kHNStateOutDown;
            // While dragging, the start stays where the press put it and just the end moves: a
            // press at 4 gives 4 to 4, and a drag to 9 gives 4 to 9. The value 0xFFFF means that
            // there is no start yet.
            const uint16_t start
                = dragging && focus.selectionStart != 0xFFFF ? focus.selectionStart : end;
            // An input field hands its selection to the host's editor first; when the editor
            // refuses it, only the field's state changes.
            if (!(self->rich.flags & kRTReadOnly)
                && core->player->host.inputText.setSelection != nullptr
                && hncb_InputTextSetSelection(core->player, start, end) == 0) {
                self->state = newState;
                return;
            }
            focus.selectionStart = start;
            focus.selectionEnd = end;
            focus.inputActive = 1;
            self->markModified();
        }
    } else if (newState == kHNStateOver && oldState == kHNStateDown) {
        self->followLink();
        if (!(self->rich.flags & kNoSelect))
            self->rich.scrollBySelection(focus.selectionEnd);
    }
    // Stored last, so the calls above still see the state the node had before the change.
    self->state = newState;
}
