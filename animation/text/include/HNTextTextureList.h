// Device-font text of a text field on GL: every run the host drew, as an 8-bit coverage
// texture with the run's colour and its top-left corner (device pixels). The list is kept
// from frame to frame; a run drawn again exactly as before (same host font and face,
// characters, rectangles and colour, under the same context) keeps its texture, any other run is drawn
// by the host into a new one, and the textures of runs no longer drawn are freed.
#pragma once

#include <cstdint>

#include "YLGeometry.h"

struct HNFontPoolEntry;
struct HNPlayer;
struct HNTexture;
struct HNTextInfoW;
struct VZGLRenderNode;

struct HNTextTextureEntry {
    HNTexture* texture; // one piece: width x height uploaded, uploadWidth x uploadHeight shown
    uint8_t red, green, blue, alpha;
    int32_t x, y;
    HNTextTextureEntry* next;
    // What the run was drawn from.
    void* font;
    uint32_t face;
    YLRect text, clip;
    uint32_t contextSerial;
    uint16_t count;
    char16_t* chars; // from the player's heap
};

struct HNTextTextureList {
    HNTextTextureEntry* head;
    HNTextTextureEntry* previous; // last frame's entries not yet drawn again
};

// Frees every entry and its texture.
void HNTextTextureList_finalize(HNTextTextureList* list, HNPlayer* player);
// Appends the entry to the list's end.
void HNTextTextureList_add(HNTextTextureList* list, HNTextTextureEntry* entry);
// A frame's runs begin: the entries become last frame's.
void HNTextTextureList_begin(HNTextTextureList* list);
// What names a host font's face (its name and description): a run keeps its texture only in
// the same face, whatever handle the host gives it.
uint32_t HNTextTextureList_faceKey(const HNFontPoolEntry* font);
// The run (host font of the face, rectangles in device pixels) drawn into the list: last
// frame's entry of the same run moves over, otherwise the host draws the run into a texture.
// 1 when the list holds the run.
int32_t VZGLCharFormat_drawTextDevice(
    HNTextTextureList* list, const HNTextInfoW* run, uint32_t face, HNPlayer* player);
// The frame's runs are all in: last frame's leftovers are freed.
void HNTextTextureList_end(HNTextTextureList* list, HNPlayer* player);
// Draws every entry in order, its colour over the texture's coverage.
void HNTextTextureList_render(const HNTextTextureList* list, const VZGLRenderNode& node);
