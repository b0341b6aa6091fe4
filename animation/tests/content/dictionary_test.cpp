// The content dictionary over parsed definitions: ids at both ends of every index page and ids
// that share a list, the first definition of an id kept, ids never defined not found (also
// inside a range that holds others), every element visited once by the iterator, and a
// dictionary emptied and filled again; emptying and freeing render resources reach every
// element once, also in ranges that got no index page.
#include <map>
#include <vector>

#include "YLDictionary.h"
#include "player_fixture.h"

namespace {

using swfw::tag;

// Shape ids and the width each one's bounds carry, so a lookup shows which definition it found.
const std::map<uint16_t, int32_t> kShapes = {
    {1, 100}, {63, 110}, {127, 120},                         // one list (id & 63), one page
    {255, 130}, {256, 140}, {257, 150},                      // both sides of a page boundary
    {4096, 160}, {0x7FFF, 170}, {0x8000, 180}, {65535, 190}, // far pages, the last id
};

TEST_F(PlayerTest, DictionaryFindsEveryIdAndKeepsTheFirstDefinition)
{
    std::vector<swfw::Bytes> tags;
    for (const auto& [id, width] : kShapes)
        tags.push_back(tag(2, swfw::defineShape(id, 1, width)));
    // Second definitions of ids already held: the first one stays.
    tags.push_back(tag(2, swfw::defineShape(256, 1, 999)));
    tags.push_back(tag(2, swfw::defineShape(65535, 1, 999)));
    swfw::Movie movie;
    movie.version = 6;
    for (const auto& t : tags)
        movie.add(t);
    movie.add(swfw::showFrame()).add(swfw::endTag());
    ASSERT_EQ(open(movie.file()), 0);

    YLDictionary& dictionary = main()->dictionary;
    for (const auto& [id, width] : kShapes) {
        SCOPED_TRACE(id);
        auto* shape = elementAs<YLElementShape>(id, kYLElementShape);
        ASSERT_NE(shape, nullptr);
        EXPECT_EQ(shape->characterId, id);
        EXPECT_EQ(shape->bounds.xmax, width);
    }
    for (uint16_t missing : {0, 2, 64, 254, 258, 511, 4097, 0x7FFE, 65534})
        EXPECT_EQ(dictionary.getOwnElement(missing), nullptr) << missing;

    std::map<uint16_t, int> visits;
    uint32_t visited = 0;
    YLDictionaryIterator it(&dictionary);
    for (YLElement* e = it.next(); e != nullptr; e = it.next(), ++visited)
        ++visits[e->characterId];
    for (const auto& [id, width] : kShapes)
        EXPECT_EQ(visits[id], 1) << id;
    EXPECT_EQ(dictionary.count(), visited);

    // Emptied, nothing is found; filled again, the index serves the new elements.
    dictionary.removeAll();
    EXPECT_EQ(dictionary.count(), 0u);
    for (const auto& [id, width] : kShapes)
        EXPECT_EQ(dictionary.getOwnElement(id), nullptr) << id;
    auto* again = yl_new<YLElementShape>(main()->heap, 257, main());
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(dictionary.addElement(again));
    EXPECT_EQ(dictionary.getOwnElement(257), again);
    EXPECT_EQ(dictionary.getOwnElement(256), nullptr);
    auto* duplicate = yl_new<YLElementShape>(main()->heap, 257, main());
    ASSERT_NE(duplicate, nullptr);
    EXPECT_FALSE(dictionary.addElement(duplicate)) << "a second definition is deleted";
    EXPECT_EQ(dictionary.getOwnElement(257), again);
    EXPECT_EQ(dictionary.count(), 1u);
}

// An element that counts its visits and its deletion.
struct CountedElement : YLElement {
    CountedElement(uint16_t id, YLContent* content, std::map<uint16_t, int>* freed,
        std::map<uint16_t, int>* deleted)
        : YLElement(kYLElementShape, id, content), freed(freed), deleted(deleted)
    { }
    ~CountedElement() override { ++(*deleted)[characterId]; }
    void freeRenderResources() override { ++(*freed)[characterId]; }
    std::map<uint16_t, int>* freed;
    std::map<uint16_t, int>* deleted;
};

TEST_F(PlayerTest, DictionaryEmptiesAndFreesEveryElementOnceIndexedOrNot)
{
    swfw::Movie movie;
    movie.add(swfw::showFrame()).add(swfw::endTag());
    ASSERT_EQ(open(movie.file()), 0);
    YLDictionary dictionary;
    std::map<uint16_t, int> freed, deleted;
    // An element without a content makes no index page, so its whole range of 256 ids is
    // kept in the lists only, also for the elements of a content that come after it.
    const std::vector<std::pair<uint16_t, bool>> elements = {
        {5, true},
        {64, true},
        {300, false},
        {301, true},
        {364, true},
        {511, true},
        {1000, true},
        {65535, false},
        {65471, true},
        {0, true},
    };
    for (const auto& [id, withContent] : elements) {
        auto* e = yl_new<CountedElement>(
            main()->heap, id, withContent ? main() : nullptr, &freed, &deleted);
        ASSERT_NE(e, nullptr);
        ASSERT_TRUE(dictionary.addElement(e)) << id;
    }
    for (const auto& [id, withContent] : elements)
        EXPECT_NE(dictionary.getOwnElement(id), nullptr) << id;

    dictionary.freeRenderResources(false); // bitmaps only
    EXPECT_TRUE(freed.empty());
    dictionary.freeRenderResources(true);
    dictionary.removeAll();
    for (const auto& [id, withContent] : elements) {
        EXPECT_EQ(freed[id], 1) << id;
        EXPECT_EQ(deleted[id], 1) << id;
    }
    EXPECT_EQ(freed.size(), elements.size());
    EXPECT_EQ(deleted.size(), elements.size());
    EXPECT_EQ(dictionary.count(), 0u);
}

} // namespace
