// Exported names and asset imports through the content's own tags: the export table's
// merging and lookups, imports linking elements of another file, an import URL fetched once,
// and failed imports that leave the importer playing.
#include "player_fixture.h"
#include "zjx/testing/scratch_dir.h"

namespace {

using swfw::Bytes;
using swfw::exportAssets;
using swfw::tag;

// Builds an import tag: the URL, two extra bytes 1 and 0 in the second form only (code 71 instead
// of 57), the count, then pairs of id and name. The id is the one the importer will use, and the
// name is looked up among the exporter's names.
Bytes importAssets(const std::string& url,
    std::initializer_list<std::pair<uint16_t, std::string>> names, bool second = false)
{
    swfw::ByteWriter w;
    w.text(url);
    if (second)
        w.u8(1).u8(0);
    w.u16(static_cast<uint32_t>(names.size()));
    for (const auto& [id, name] : names)
        w.u16(id).text(name);
    return tag(second ? 71 : 57, w.bytes);
}

class AssetsTest : public PlayerTest {
protected:
    // Returns the full path, which the tests use as the import URL. The file has to be written
    // before open, because the imports are already resolved when open returns.
    std::string write(const std::string& name, const Bytes& bytes)
    {
        dir.write(name, std::string(bytes.begin(), bytes.end()));
        return dir.file(name);
    }
    // Walks the importer's list of imported contents, so it counts files rather than import tags
    // or names.
    uint32_t importCount() const
    {
        uint32_t n = 0;
        for (const YLContent* c = main()->imports; c != nullptr; c = c->next)
            ++n;
        return n;
    }
    zjx::testing::ScratchDir dir;
};

TEST_F(AssetsTest, ExportedNamesMergeAndFollowTheStrictRule)
{
    // Version 6 looks names up without regard to case even when asked to be strict, and version 7
    // is the first here to honour the request.
    for (uint8_t version : {6, 7}) {
        ASSERT_EQ(open(movieWith({tag(2, swfw::defineShape(1)), tag(2, swfw::defineShape(2)),
                                     exportAssets({{1, "Ball"}, {2, "BALL"}})},
                      version)),
            0);
        // The table has 16 lists chosen by the low four bits of the hash. Looking under "ball" for
        // an entry spelled "BALL" works only if the hash ignores case.
        const HNExportList& list = main()->exports[yl_str_hash("ball") & 15];
        // "Ball" and "BALL" merge into one entry, and the later export replaces both the spelling
        // and the element, so shape 2 is found.
        ASSERT_EQ(list.count, 1) << int{version};
        EXPECT_STREQ(YLString_text(list.names[0]), "BALL");
        EXPECT_EQ(main()->findAsset("ball", false), element(2));
        EXPECT_EQ(main()->findAsset("BALL", true), element(2));
        EXPECT_EQ(main()->findAsset("ball", true), version > 6 ? nullptr : element(2));
        ASSERT_EQ(hn_player_close(player), 0);
    }
}

TEST_F(AssetsTest, ImportsLinkTheExportersElementsAndFetchEachFileOnce)
{
    const std::string lib = write("lib.swf",
        movieWith({tag(2, swfw::defineShape(5)), tag(2, swfw::defineShape(6)),
            exportAssets({{5, "Shape"}, {6, "Other"}})}));
    // Two tags of different form name the same URL. The list must still hold one content, whose
    // names serve both tags.
    ASSERT_EQ(open(movieWith({importAssets(lib, {{10, "shape"}, {11, "Missing"}}),
                  importAssets(lib, {{12, "Other"}}, true)})),
        0);
    ASSERT_EQ(importCount(), 1u);
    auto* exporter = static_cast<YLContentFlash*>(main()->imports);
    EXPECT_EQ(exporter->level, kYLLevelAsset);
    EXPECT_EQ(exporter->loadMode, 1);
    EXPECT_STREQ(exporter->movieURL(), lib.c_str());
    // The importer's dictionary holds the exporter's own element under a new id: 10 here is 5
    // there, the same pointer and not a copy. "shape" finds "Shape", so case is ignored in this
    // link.
    EXPECT_EQ(element(10), exporter->dictionary.getElement(5));
    EXPECT_EQ(element(12), exporter->dictionary.getElement(6));
    EXPECT_EQ(main()->dictionary.getElement(11), nullptr);
    // Imported names are exported by the importer too; one the exporter lacks finds nothing.
    EXPECT_EQ(main()->findAsset("shape", false), exporter->dictionary.getElement(5));
    EXPECT_EQ(main()->findAsset("Missing", false), nullptr);
    // The name is recorded in the export table even though its lookup gives null, so the list is
    // searched directly for it.
    const HNExportList& missing = main()->exports[yl_str_hash("Missing") & 15];
    bool recorded = false;
    for (uint16_t i = 0; i < missing.count; ++i)
        recorded = recorded || YLString_equalNative(missing.names[i], "Missing");
    EXPECT_TRUE(recorded);
    // No download may be left pending once open has returned.
    EXPECT_EQ(player->core->downloads, nullptr);
}

TEST_F(AssetsTest, FailedImportsLeaveTheImporterPlaying)
{
    // The header declares 200 bytes but the file has 9, so this import is found and then fails to
    // parse, while none.swf is never written and fails to load.
    const std::string bad = write("bad.swf", Bytes{'F', 'W', 'S', 6, 200, 0, 0, 0, 1});
    ASSERT_EQ(open(movieWith({importAssets(dir.file("none.swf"), {{10, "A"}}),
                  importAssets(bad, {{11, "B"}}), tag(2, swfw::defineShape(3))})),
        0);
    // A failed import must not become the abort reason of the importer, and neither failed content
    // may stay on its list.
    EXPECT_EQ(hn_player_get_aborted_reason(player), 0);
    EXPECT_EQ(importCount(), 0u);
    EXPECT_EQ(main()->dictionary.getElement(10), nullptr);
    EXPECT_EQ(main()->dictionary.getElement(11), nullptr);
    EXPECT_NE(element(3), nullptr); // parsing went on after the imports
}

} // namespace
