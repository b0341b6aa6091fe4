// Fill styles: the slot cache, solid and mask styles, owner lists and visibility.
#include "raster_fixture.h"

using FillStyles = RasterFixture;

TEST_F(FillStyles, SlotCacheGrowsAndReusesTheLastFreedSlot)
{
    // The cache holds pointers to these elements, so the vector gets its full size at once;
    // growing it later would move the styles and leave the pointers dangling.
    std::vector<HNFillStyle> styles(300);
    for (int i = 0; i < 255; ++i) {
        HNFillStyle_initialize(&styles[i], raster, 0);
        // Slots start at 1 because 0 means no slot, so a capacity of 256 has room for 255 styles.
        ASSERT_EQ(styles[i].slot, uint32_t(i + 1));
    }
    EXPECT_EQ(raster->fillStyleCache.capacity, 256);
    // The 256th style finds no free slot, and the capacity doubles.
    HNFillStyle_initialize(&styles[255], raster, 0);
    EXPECT_EQ(styles[255].slot, 256u);
    EXPECT_EQ(raster->fillStyleCache.capacity, 512);
    // Earlier entries survive the growth.
    EXPECT_EQ(HNFillStyleCache_get(&raster->fillStyleCache, 17), &styles[16]);
    // Slot 0 and the first index past the end must both give null, not an entry or a read out of
    // range.
    EXPECT_EQ(HNFillStyleCache_get(&raster->fillStyleCache, 0), nullptr);
    EXPECT_EQ(HNFillStyleCache_get(&raster->fillStyleCache, 512), nullptr);

    // The slots are saved first because finalizing resets them to 0. They are 11 and 21; the one
    // freed last, 21, is handed out first.
    uint32_t a = styles[10].slot, b = styles[20].slot;
    HNFillStyle_finalize(&styles[10]);
    HNFillStyle_finalize(&styles[20]);
    EXPECT_EQ(styles[10].slot, 0u);
    // A freed slot (its entry now links the free list) holds no style.
    EXPECT_EQ(HNFillStyleCache_get(&raster->fillStyleCache, a), nullptr);
    EXPECT_EQ(HNFillStyleCache_get(&raster->fillStyleCache, b), nullptr);
    // Slot 300 lies within the capacity but has not been given out, so it too must give null.
    EXPECT_EQ(HNFillStyleCache_get(&raster->fillStyleCache, 300), nullptr);
    HNFillStyle_finalize(&styles[10]); // already out: nothing happens
    HNFillStyle_initialize(&styles[256], raster, 0);
    EXPECT_EQ(styles[256].slot, b);
    HNFillStyle_initialize(&styles[257], raster, 0);
    EXPECT_EQ(styles[257].slot, a);
    EXPECT_EQ(HNFillStyleCache_get(&raster->fillStyleCache, a), &styles[257]);
    // Style 20 is finalized a second time here, which must not put its slot on the free list
    // twice. All 512 slots except slot 0 end up free.
    for (int i = 0; i < 258; ++i)
        HNFillStyle_finalize(&styles[i]);
    EXPECT_EQ(raster->fillStyleCache.freeCount, 511);
}

TEST_F(FillStyles, SolidPremultipliesAndMakesTheCanvasPattern)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 8, 1, kHNPixelFormatA8R8G8B8);
    HNFillStyle s{};
    HNFillStyle_initialize(&s, raster, 3);
    // The colour is set straight, and makeSolid replaces it with the premultiplied one, so red 255
    // at alpha 128 becomes 128. The null argument means no transform.
    s.colour = HNColor2{255, 0, 0, 128};
    HNFillStyle_makeSolid(&s, nullptr);
    EXPECT_EQ(s.colour.red, 128);
    EXPECT_EQ(s.colour.alpha, 128);
    EXPECT_EQ(s.translucent, 1);
    EXPECT_EQ(s.lastKey, -1);
    // The canvas pixel keeps straight colour, so red is 0xFF beside alpha 0x80 although s.colour
    // now holds the premultiplied 128.
    EXPECT_EQ(s.pattern, 0x80FF0000u);
    EXPECT_TRUE(HNFillStyle_contributes(&s));

    // drawLine is told only the columns, so the row has to be chosen first. The range is half
    // open: 2 to 5 fills columns 2, 3 and 4.
    pointAt(&canvas, 0);
    s.drawLine(&s, 2, 5);
    for (int x = 0; x < 8; ++x) {
        // The word is put together byte by byte, so the check does not depend on the byte order of
        // the host.
        uint32_t w = px[x * 4] | uint32_t(px[x * 4 + 1]) << 8 | uint32_t(px[x * 4 + 2]) << 16
            | uint32_t(px[x * 4 + 3]) << 24;
        EXPECT_EQ(w, x >= 2 && x < 5 ? 0x80FF0000u : 0u) << x;
    }
    // The buffer starts at the left end of the span: buf[0] is column 4. Over opaque black, alpha
    // is 128 + (255 * 128 >> 8) = 255.
    HNColor2 buf[2] = {{0, 0, 0, 255}, {0, 0, 0, 0}};
    s.mixLineBuf(&s, 4, 6, buf);
    EXPECT_EQ(buf[0].red, 128);
    EXPECT_EQ(buf[0].alpha, 255);
    EXPECT_EQ(buf[1].red, 128);
    EXPECT_EQ(buf[1].alpha, 128);

    HNFillStyle clear{};
    HNFillStyle_initialize(&clear, raster, 4);
    clear.colour = HNColor2{200, 100, 50, 0};
    HNFillStyle_makeSolid(&clear, nullptr);
    EXPECT_EQ(clear.colour.red + clear.colour.green + clear.colour.blue, 0);
    EXPECT_FALSE(HNFillStyle_contributes(&clear));

    // A transform is applied to the straight colour before premultiplying.
    HNFillStyle t{};
    HNFillStyle_initialize(&t, raster, 5);
    t.colour = HNColor2{100, 0, 0, 255};
    // The kind is written by hand here, so the flags have to match the terms. Red becomes 100 + 10
    // = 110 and alpha 255 * 128 >> 8 = 127, then red is premultiplied to 55.
    YLCxform cx{kHNCxformMult | kHNCxformAdd, 256, 256, 256, 128, 10, 0, 0, 0};
    HNFillStyle_makeSolid(&t, &cx);
    EXPECT_EQ(t.colour.alpha, 127);
    EXPECT_EQ(t.colour.red, (110 * 128) >> 8);

    // Before a canvas format is chosen the style still blends but has no pattern.
    HNRaster* bare = HNRaster_new(heap, nullptr, nullptr, nullptr);
    ASSERT_NE(bare, nullptr);
    HNFillStyle u{};
    HNFillStyle_initialize(&u, bare, 1);
    u.colour = HNColor2{10, 20, 30, 255};
    HNFillStyle_makeSolid(&u, nullptr);
    EXPECT_EQ(u.drawLine, nullptr);
    EXPECT_NE(u.mixLineBuf, nullptr);
    // The style holds a slot in the cache of bare, so it is finalized before that raster is
    // deleted.
    HNFillStyle_finalize(&u);
    HNRaster_delete(bare);

    HNFillStyle_finalize(&s);
    HNFillStyle_finalize(&clear);
    HNFillStyle_finalize(&t);
}

TEST_F(FillStyles, OwnerListsFindOrAdd)
{
    std::vector<uint8_t> px;
    HNCanvas canvas = bind(px, 2, 1, kHNPixelFormatR5G6B5);
    (void)canvas;
    HNFillStyle* list = nullptr;
    HNColor red{255, 0, 0, 255}, blue{0, 0, 255, 255}, glass{255, 255, 255, 128};
    HNFillStyle* r = HNFillStyleList_findOrAdd(&list, &red, heap, raster);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->key, 1u);
    // A 16-bit pixel is repeated in both halves of the pattern, so one 32-bit word covers two
    // pixels.
    EXPECT_EQ(r->pattern, 0xF800F800u);
    EXPECT_EQ(HNFillStyleList_findOrAdd(&list, &red, heap, raster), r);
    // The caller picks key 7 here, and the next style found or added gets 8, not 2, so keys chosen
    // by hand are not handed out again.
    HNFillStyle* k7 = HNFillStyleList_addFillStyle(&list, heap, raster, 7);
    ASSERT_NE(k7, nullptr);
    k7->colour = HNColor2{1, 1, 1, 255};
    HNFillStyle* b = HNFillStyleList_findOrAdd(&list, &blue, heap, raster);
    EXPECT_EQ(b->key, 8u);
    EXPECT_EQ(list, b);
    // A translucent colour is stored premultiplied, so asking again adds another style.
    HNFillStyle* g1 = HNFillStyleList_findOrAdd(&list, &glass, heap, raster);
    HNFillStyle* g2 = HNFillStyleList_findOrAdd(&list, &glass, heap, raster);
    EXPECT_NE(g1, g2);

    HNFillStyle* mask = HNFillStyleList_addMaskFillStyle(&list, heap, raster);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->kind, kHNFillMask);
    EXPECT_EQ(mask->key, 0u);
    EXPECT_EQ(mask->translucent, 1);
    HNFillStyleList_free(&list);
    EXPECT_EQ(list, nullptr);
    // Freeing the list also gives back the slots, including the one of the mask: all 256 but slot
    // 0 are free.
    EXPECT_EQ(raster->fillStyleCache.freeCount, 255);
}

TEST_F(FillStyles, MasksHideStylesOutsideThem)
{
    HNFillStyle inner{}, outer{}, s{};
    HNFillStyle_initialize(&inner, raster, 0);
    HNFillStyle_initialize(&outer, raster, 0);
    HNFillStyle_initialize(&s, raster, 1);
    HNFillStyle_makeMask(&inner);
    HNFillStyle_makeMask(&outer);
    s.colour = HNColor2{0, 0, 0, 255};
    HNFillStyle_makeSolid(&s, nullptr);
    EXPECT_EQ(HNFillStyle_isInvisible(&inner), 1); // a mask paints nothing itself
    EXPECT_EQ(HNFillStyle_isInvisible(&s), 0);
    // The style is clipped by inner, which is itself clipped by outer, so it shows only where both
    // are inside.
    s.clip = &inner;
    inner.clip = &outer;
    struct Case {
        int8_t inner, outer;
        // Inside is a winding count, so any value other than 0 counts as inside, as 2 and -1 do in
        // the last case.
        int32_t invisible;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 0}, {2, -1, 0}};
    for (const Case& c : cases) {
        inner.inside = c.inner;
        outer.inside = c.outer;
        EXPECT_EQ(HNFillStyle_isInvisible(&s), c.invisible) << int(c.inner) << int(c.outer);
    }
    HNFillStyle_finalize(&inner);
    HNFillStyle_finalize(&outer);
    HNFillStyle_finalize(&s);
}
