// SWF-family content: the published plain and compressed forms and the runtime's own "YHF"
// and "YHC" variants. Parsing reads the header, turns definition tags into dictionary
// elements, records each frame's control tags as a byte range, handles the file-level tags
// and places the root timeline; data that is not SWF-family becomes a one-picture movie.
#pragma once

#include <cstdint>

#include "YLContent.h"
#include "YLDictionary.h"
#include "YLElementSprite.h"
#include "YLSWFParser.h"
#include "YLVirtualMachine2.h"

struct YLElementButtonSoundSlot;
struct YLEventSoundInfo;

struct HNDownload;

struct HNExportList {
    uint16_t count;
    uint16_t* ids;
    YLString** names;
};

class YLContentFlash : public YLContent {
public:
    YLContentFlash(
        HNCore* core, int32_t level, void* file, uint8_t* data, uint32_t length, bool owned);
    ~YLContentFlash() override;
    void parse(uint8_t mainMovie) override;
    void parseSpriteTags(YLElementSprite* sprite, HNPlayer* player);
    void _parseTags(HNPlayer* player) { parseSpriteTags(rootSprite, player); }
    void setURL(const char* url) override;
    const char* movieURL() const override { return url; }
    [[nodiscard]] bool createSpriteForNew();
    const uint8_t* sharedJPEGTables(uint32_t* length) const override
    {
        *length = jpegTablesLength;
        return jpegTables;
    }
    YLElement* emptySprite() override;
    YLElement* editTextForNew() override
    {
        return createEditTextForNew() ? spareEditText : nullptr;
    }
    // The element exported under the name (case ignored; with `strict` in content above
    // version 6 a name differing in case finds nothing), else the first found in the import
    // list's contents not marked deleted. The export lists are filled by the export tags.
    YLElement* findAsset(const char* name, bool strict) const override;
    // The font exported under the name (HNCore::findAsset), else a font of the name and style
    // in the dictionary, then in the imported contents not marked deleted.
    YLElementFont* findFont(const YLString* name, bool bold, bool italic) const override;
    void freeRenderResources(bool caches) override { dictionary.freeRenderResources(caches); }
    uint32_t frameTime() const override { return frameInterval; }
    HNProgram* mainProgram() const override { return rootProgram; }
    void becomeAsset(HNProgram* program) override
    {
        loadMode = 2;
        rootProgram = program;
    }
    void forgetRoot() override
    {
        rootNode = nullptr;
        rootProgram = nullptr;
    }
    const YLElement* mainTimeline() const override { return rootSprite; }
    [[nodiscard]] bool showInClip(
        YLDisplayNodeContainer* clip, YLElement* definition, bool loaded) override;
    uint16_t findFrame(const YLElement* definition, const char* text) const override;
    [[nodiscard]] bool createEditTextForNew();
    // Sound info of a button transition; aborts with -8 when the id names no sound.
    void _parseSoundInfo(
        uint16_t soundId, YLElementSound** slot, YLEventSoundInfo* info, HNPlayer* player);

    // Exported names: records one (a name already listed, case ignored, takes the new id and
    // spelling).
    void _addAssetId(uint16_t id, const uint8_t* name, uint32_t length, HNPlayer* player);
    void _parseExportAssets(HNPlayer* player);
    // Reads the URL of an import tag (form 1 or 2) and links the listed assets now, when a
    // content of the import list has that URL, or when its download completes.
    void _parseImportAssets(HNPlayer* player, int form);
    // Links the (id, name) entries of an import list to the exporter's elements.
    void _importAsset(
        const YLContentFlash* exporter, const uint8_t* list, const uint8_t* end, HNPlayer* player);
    static void _loadImportAssetCompleted(HNDownload* download, bool success);

    const YLRect& frameRect() const { return frameRectangle; }
    uint16_t frameRateRaw() const override { return frameRate; }
    void setFrameRate(uint16_t raw, uint32_t interval) override
    {
        frameRate = raw;
        frameInterval = interval;
    }
    uint8_t selectableUI() const override { return yhfSelectable; }
    // End of the SWF stream: data stored after it are reached through offset tags.
    const uint8_t* endOfStream() const { return streamEnd; }

    YLDictionary dictionary;
    uint8_t hasMetadata = 0, actionScript3 = 0, useNetwork = 0;
    YLSWFParser reader{};
    const uint8_t* streamEnd = nullptr;
    const uint8_t* jpegTables = nullptr;
    uint32_t jpegTablesLength = 0;
    uint8_t jpegTablesSeen = 0;
    YLRect frameRectangle{};
    uint32_t frameInterval = 1;
    uint16_t frameRate = 0;
    uint16_t declaredFrames = 0;
    uint8_t yhfAttributeA = 0, yhfAttributeB = 0, yhfSelectable = 0, yhfAttributeD = 0;
    uint8_t isYHF = 0;
    uint8_t loadMode = 0; // 0 movie, 1 import, 2 addAsset
    uint16_t scriptTimeout = 0;
    HNExportList exports[16] = {};
    uint8_t backgroundRed = 255, backgroundGreen = 255, backgroundBlue = 255;
    YLElementSprite* rootSprite = nullptr;
    YLDisplayNode* rootNode = nullptr;
    HNProgram* rootProgram = nullptr;
    HNConstantPool* constantPool = nullptr;
    YLContent* imports = nullptr;
    YLElementSprite* spareSprite = nullptr;
    YLElement* spareEditText = nullptr;
    uint8_t* imageShape = nullptr;
    uint32_t imageShapeLength = 0;
    char* url = nullptr;

private:
    [[nodiscard]] bool inflateBody();
    void readHeader();
    void placeRoot();
    void parseImage();
    [[nodiscard]] bool handleTag(uint16_t code, YLElementSprite* sprite, HNPlayer* player);
};

// Installs SWF-family content as the loader's movie kind; a host calls it once before its
// first player opens content.
void YLContentFlash_install();
// Registers the script class Sound on every global object (done by the install above).
void HNObjectSound_install();

// The fixed picture record of small image contents (see writeSmallImageShape).
constexpr uint32_t kSmallImageSide = 1600;
constexpr uint32_t kSmallImageShapeSize = 42;
void writeSmallImageShape(uint8_t* out, uint16_t width, uint16_t height);

constexpr uint8_t kYLContentFlashLibMajor = 6, kYLContentFlashLibMinor = 2;
constexpr uint16_t kYLContentFlashLibBuild = 6;

// Parses one definition tag at the content reader (positioned after the tag header). Answers
// false when the code is not a definition tag.
[[nodiscard]] bool YLDefineTags_parse(YLContentFlash* content, uint16_t code, HNPlayer* player);
