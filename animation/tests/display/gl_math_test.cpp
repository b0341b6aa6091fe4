// The GL renderer's 3D mathematics against values worked out by hand: products (aliased too),
// point transforms, rotations and their angle normalisation, the display's orthographic
// projection, loose spheres, projected boxes, and the script camera read from a script object.
#include <cmath>
#include <cstring>

#include "HNScript.h"
#include "DTPtrList.h"
#include "PV3DCamera.h"
#include "SkipListA.h"
#include "YLMatrix4.h"
#include "display_fixture.h"
#include "YLMemoryManager.h"
#include "vzScriptAPI.h"

namespace {

YLMatrix4 translation(float x, float y, float z)
{
    YLMatrix4 t;
    t.identity();
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    return t;
}

void expectPoint(const YLVector3& got, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(got.x, x, 1e-5f) << what;
    EXPECT_NEAR(got.y, y, 1e-5f) << what;
    EXPECT_NEAR(got.z, z, 1e-5f) << what;
}

} // namespace

TEST(GLMatrix, ProductsTransformsAndRotations)
{
    // T(5, 0, 0) after a quarter turn: (1, 0, 0) goes to (0, 1, 0), then to (5, 1, 0).
    YLMatrix4 r, t = translation(5, 0, 0), tr;
    r.rotatez(90);
    tr.mul(&t, &r);
    YLVector3 p{1, 0, 0};
    tr.mulColumnVec3(&p, &p);
    expectPoint(p, 5, 1, 0, "T R");
    // The product lands whole even where the result is one of its factors.
    YLMatrix4 a = t, b = r;
    a.mul(&a, &r);
    b.mul(&t, &b);
    EXPECT_EQ(std::memcmp(a.m, tr.m, sizeof a.m), 0);
    EXPECT_EQ(std::memcmp(b.m, tr.m, sizeof b.m), 0);
    // Nulls leave the output as it was.
    YLMatrix4 kept = tr;
    kept.mul(nullptr, &r);
    EXPECT_EQ(std::memcmp(kept.m, tr.m, sizeof kept.m), 0);
    tr.mulColumnVec3(nullptr, &p);

    // Angles a whole turn either side give the same matrix; far-out and non-finite ones end.
    YLMatrix4 twenty, above, below;
    twenty.rotatez(20);
    above.rotatez(380);
    below.rotatez(-340);
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(above.m[i], twenty.m[i], 1e-6f) << i;
        EXPECT_NEAR(below.m[i], twenty.m[i], 1e-6f) << i;
    }
    EXPECT_NEAR(twenty.m[1], std::sin(20 * 3.14159265 / 180), 1e-6);
    EXPECT_NEAR(twenty.m[4], -std::sin(20 * 3.14159265 / 180), 1e-6);
    YLMatrix4 far;
    far.rotatez(1e30f);
    far.rotatez(INFINITY);
    EXPECT_EQ(far.m[0], 1.0f);

    // The display's projection of a 480 x 800 canvas: pixels with y downwards.
    YLMatrix4 o;
    o.orthoLH(0, 480, 800, 0, -1, 100);
    EXPECT_FLOAT_EQ(o.m[0], 2.0f / 480);
    EXPECT_FLOAT_EQ(o.m[5], -2.0f / 800);
    EXPECT_FLOAT_EQ(o.m[10], 0.00990099f);
    EXPECT_FLOAT_EQ(o.m[14], 0.00990099f);
    YLVector3 corner{480, 800, 0};
    o.mulColumnVec3(&corner, &corner);
    expectPoint(corner, 1, -1, 0.00990099f, "bottom right");
}

TEST(GLMatrix, SpheresAndProjectedBoxes)
{
    VZGLSphere s{9, 9, 9, 9};
    VZGLSphere_calcLoose(&s, nullptr, 0, 12);
    EXPECT_EQ(s.x, 0.0f);
    EXPECT_EQ(s.radius, 0.0f);
    // Points 16 bytes apart (a fourth float between them): extent 0..2 by 0..4.
    const float points[] = {0, 0, 0, 99, 2, 0, 0, 99, 0, 4, 0, 99};
    VZGLSphere_calcLoose(&s, points, 3, 16);
    EXPECT_FLOAT_EQ(s.x, 1);
    EXPECT_FLOAT_EQ(s.y, 2);
    EXPECT_FLOAT_EQ(s.z, 0);
    EXPECT_FLOAT_EQ(s.radius, std::sqrt(5.0f));

    VZGLBox box;
    const YLAABB bounds{-0.5f, -0.25f, 0, 0.5f, 0.75f, 1};
    VZGLBox_getBounding(&box, &bounds);
    expectPoint(box.corners[3], -0.5f, -0.25f, 1, "corner 3");
    expectPoint(box.corners[4], 0.5f, 0.75f, 0, "corner 4");
    // Through identities on a 480 x 320 viewport: x -0.5..0.5 is pixels 120..360, y -0.25..0.75
    // (upwards) is pixels 40..200 from the top.
    YLMatrix4 id;
    id.identity();
    const YLRect view{0, 0, 480 * 20, 320 * 20};
    YLRect out{};
    VZGLBox_projection(&box, &id, &id, &id, &view, &out);
    EXPECT_EQ(out.xmin, 120);
    EXPECT_EQ(out.xmax, 360);
    EXPECT_EQ(out.ymin, 40);
    EXPECT_EQ(out.ymax, 200);
    // Beyond the viewport the rectangle is held inside it.
    const YLAABB wide{-3, -3, 0, 3, 3, 0};
    VZGLBox_getBounding(&box, &wide);
    VZGLBox_projection(&box, &id, &id, &id, &view, &out);
    EXPECT_EQ(out.xmin, 0);
    EXPECT_EQ(out.xmax, 480);
    EXPECT_EQ(out.ymin, 0);
    EXPECT_EQ(out.ymax, 320);
}

class GLCameraTest : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        swfw::Movie m;
        m.add(swfw::showFrame()).add(swfw::endTag());
        ASSERT_EQ(open(m.file()), 0);
        camera = vzCore_newObject(player, nullptr, 0, nullptr);
        ASSERT_NE(camera, nullptr);
        set("focus", 100);
        set("zoom", 10);
    }
    void TearDown() override
    {
        if (camera != nullptr)
            vzObject_unref(camera);
        PlaybackTest::TearDown();
    }
    void set(const char* name, double v)
    {
        vzValue value = vzCore_newValueDouble(player, v);
        vzObject_setProperty(camera, name, &value);
        vzValue_delete(&value);
    }
    HNObject* camera = nullptr;
};

TEST_F(GLCameraTest, TheCameraGivesItsViewAndPerspective)
{
    PV3DCameraObject* c = CameraObject3D_readHNObject(camera);
    ASSERT_NE(c, nullptr);
    PV3DCameraObject_setMatrix(c, 240, 160, 480, 320);
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(c->view.m[i], i % 5 == 0 ? 1.0f : 0.0f) << "view " << i;
    EXPECT_FLOAT_EQ(c->projection.m[0], 4.1666665f);
    EXPECT_FLOAT_EQ(c->projection.m[5], -6.25f);
    for (int i : {8, 9, 12, 13})
        EXPECT_EQ(c->projection.m[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(c->projection.m[15], 100);

    // A quarter turn about x (the object keeps radians) takes (0, 1, 0) to (0, 0, 1); the
    // position moves the world the other way; a turn about z changes nothing.
    set("_rotationX", 3.14159265 / 2);
    set("x", 1);
    set("y", 2);
    set("z", 3);
    set("_rotationZ", 1.0);
    ASSERT_EQ(CameraObject3D_readHNObject(camera), c);
    PV3DCameraObject_setMatrix(c, 240, 160, 480, 320);
    YLVector3 p{1, 3, 3};
    c->view.mulColumnVec3(&p, &p);
    expectPoint(p, 0, 0, 1, "turned view");
    const YLMatrix4 turned = c->view;
    set("_rotationZ", 2.5);
    (void)CameraObject3D_readHNObject(camera);
    PV3DCameraObject_setMatrix(c, 240, 160, 480, 320);
    EXPECT_EQ(std::memcmp(turned.m, c->view.m, sizeof turned.m), 0);
}

TEST_F(GLCameraTest, TheObjectsTransformRunsFirstAndItsProjectionIsKept)
{
    // "transform" brings x up to date before the record reads it.
    vzObject_unref(vzCore_newFunction(
        player,
        [](void*, _vzObject* self, int32_t, vzValue*, vzValue*) {
            vzValue v = vzCore_newValueInteger(self->machine->player, 7);
            vzObject_setProperty(self, "x", &v);
        },
        0, camera, "transform"));
    _vzObject* given = vzCore_newArray(player, 16);
    ASSERT_NE(given, nullptr);
    for (int i = 0; i < 16; ++i) {
        vzValue v
            = i == 3 ? vzCore_newValueString(player, "no") : vzCore_newValueDouble(player, i + 0.5);
        vzArray_setValue(given, i, &v);
        vzValue_delete(&v);
    }
    vzValue array = vzCore_newValueObject(player, given);
    vzObject_setProperty(camera, "projectionMatrix", &array);
    vzValue_delete(&array);
    vzObject_unref(given);

    PV3DCameraObject* c = CameraObject3D_readHNObject(camera);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->position[0], 7.0f);
    EXPECT_EQ(c->projectionGiven, 1);
    EXPECT_EQ(c->projection.m[0], 0.5f);
    EXPECT_EQ(c->projection.m[15], 15.5f);
    EXPECT_EQ(c->projection.m[3], 0.0f); // not a number: the index keeps what it had
    const PV3DCameraObject before = *c;
    PV3DCameraObject_setMatrix(c, 240, 160, 480, 320);
    EXPECT_EQ(std::memcmp(&before, c, sizeof before), 0);
}

namespace {

// A heap of its own over a buffer the test keeps.
struct OwnHeap {
    explicit OwnHeap(uint32_t length) : buffer(length)
    {
        heap = YLMemoryManager::create(buffer.data(), length);
    }
    ~OwnHeap()
    {
        if (heap != nullptr)
            YLMemoryManager::destroy(heap);
    }
    std::vector<uint8_t> buffer;
    YLMemoryManager* heap = nullptr;
};

void* keyOf(intptr_t v) { return reinterpret_cast<void*>(v); }

// The 1-2-3 rule at every level: between consecutive nodes taller than h (the head counting
// as one), one to three nodes of height exactly h; the keys ascending at level 0.
::testing::AssertionResult balanced(const SkipListA& list)
{
    const SLANode* head = list.head;
    int32_t count = 0;
    for (const SLANode* n = head->forward[0]; n != nullptr; n = n->forward[0]) {
        ++count;
        if (n->forward[0] != nullptr && intptr_t(n->key) > intptr_t(n->forward[0]->key))
            return ::testing::AssertionFailure() << "keys out of order";
        if (n->height >= head->height + 1)
            return ::testing::AssertionFailure() << "a node above the head";
    }
    if (count != list.count)
        return ::testing::AssertionFailure() << "count " << list.count << " for " << count;
    for (int32_t h = 1; h < head->height + 1; ++h) {
        // Walk level h - 1 and count the nodes of height exactly h between taller ones.
        int32_t run = 0;
        for (const SLANode* n = head->forward[h - 1];; n = n->forward[h - 1]) {
            if (n == nullptr || n->height > h) {
                if (count > 0 && (run < 1 || run > 3))
                    return ::testing::AssertionFailure()
                        << "a gap of " << run << " at height " << h;
                run = 0;
                if (n == nullptr)
                    break;
            } else {
                ++run;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(GLTessellatorContainers, PointerListsKeepTheirItemsInPlace)
{
    OwnHeap own(1 << 20);
    ASSERT_NE(own.heap, nullptr);
    DTPtrList list;
    DTPtrList_init(own.heap, &list);
    for (intptr_t i = 0; i < 64; ++i)
        ASSERT_EQ(DTPtrList_insert(&list, keyOf(i)), 1);
    EXPECT_EQ(list.chunkCount, 1u);
    DTPtrItem* first = DTPtrList_get(&list, 0);
    ASSERT_EQ(DTPtrList_insert(&list, keyOf(64)), 1); // the 65th opens the second chunk
    EXPECT_EQ(list.chunkCount, 2u);
    for (intptr_t i = 65; i < 4096; ++i)
        ASSERT_EQ(DTPtrList_insert(&list, keyOf(i)), 1);
    EXPECT_EQ(list.capacity, 64u);
    ASSERT_EQ(DTPtrList_insert(&list, keyOf(4096)), 1); // item 4096 grows the directory
    EXPECT_EQ(list.capacity, 128u);
    EXPECT_EQ(DTPtrList_get(&list, 0), first); // items never move
    for (uint32_t i = 0; i < list.count; ++i)
        ASSERT_EQ(*DTPtrList_get(&list, i), keyOf(intptr_t(i))) << i;
    // Cleared, the next items land in the chunks already there.
    DTPtrList_clear(&list);
    ASSERT_EQ(DTPtrList_insert(&list, keyOf(7)), 1);
    EXPECT_EQ(list.chunkCount, 65u);
    EXPECT_EQ(DTPtrList_get(&list, 0), first);
    EXPECT_EQ(DTPtrList_release(&list), 0);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.chunks, nullptr);

    // A heap that runs out: the insert that needs a chunk fails and changes nothing.
    OwnHeap small(kYLMinimumHeapBuffer);
    ASSERT_NE(small.heap, nullptr);
    DTPtrList_init(small.heap, &list);
    uint32_t stored = 0;
    while (DTPtrList_insert(&list, keyOf(intptr_t(stored))) == 1 && stored < 1000000)
        ++stored;
    EXPECT_EQ(list.count, stored);
    EXPECT_LT(stored, 1000000u);
    EXPECT_EQ(*DTPtrList_get(&list, stored - 1), keyOf(intptr_t(stored - 1)));
    (void)DTPtrList_release(&list);
}

TEST(GLTessellatorContainers, SkipListsStayOrderedAndBalanced)
{
    OwnHeap own(1 << 20);
    SLAMemoryMgr memory{own.heap};
    SkipListA list;
    ASSERT_NE(
        SkipListA_Init(&list, nullptr, CheckDuplicateHelper_Int::cmpGr_SkipList, nullptr, &memory),
        nullptr);
    EXPECT_EQ(SkipListA_Front(&list), nullptr);
    EXPECT_EQ(SkipListA_DeleteFront(&list), nullptr);
    EXPECT_EQ(list.count, 0);

    // Three leave the head at height 1; a fourth raises the second of the three (30) and the
    // head; two deletions from the front bring it back.
    for (intptr_t k : {40, 10, 30})
        ASSERT_NE(SkipListA_Insert(&list, keyOf(k)), nullptr);
    EXPECT_EQ(list.head->height, 1);
    ASSERT_NE(SkipListA_Insert(&list, keyOf(20)), nullptr);
    EXPECT_EQ(list.head->height, 2);
    ASSERT_NE(list.head->forward[1], nullptr);
    EXPECT_EQ(list.head->forward[1]->key, keyOf(30));
    EXPECT_EQ(list.head->forward[1]->height, 2);
    EXPECT_TRUE(balanced(list));
    EXPECT_EQ(SkipListA_DeleteFront(&list), keyOf(10));
    EXPECT_EQ(SkipListA_DeleteFront(&list), keyOf(20));
    EXPECT_EQ(list.head->height, 1);
    EXPECT_TRUE(balanced(list));
    // The same integer twice is the same key.
    EXPECT_EQ(SkipListA_Insert(&list, keyOf(30)), nullptr);
    EXPECT_EQ(list.count, 2);

    // A thousand keys in a scrambled order (a step coprime to the count), checked as they go
    // in, then taken from the front in ascending order with the rule kept throughout.
    for (intptr_t i = 0; i < 1000; ++i) {
        const intptr_t k = (i * 379) % 1000 - 500;
        if (k == 30 || k == 40)
            continue;
        ASSERT_NE(SkipListA_Insert(&list, keyOf(k)), nullptr) << k;
        ASSERT_TRUE(balanced(list)) << "after " << k;
    }
    EXPECT_EQ(list.count, 1000);
    EXPECT_NE(SkipListA_Search(&list, keyOf(-500)), nullptr);
    EXPECT_NE(SkipListA_Search(&list, keyOf(499)), nullptr);
    EXPECT_EQ(SkipListA_Search(&list, keyOf(500)), nullptr);
    EXPECT_GE(list.head->height, 5); // logarithmic: 1000 keys need several levels
    for (intptr_t want = -500; want < 500; ++want) {
        ASSERT_EQ(SkipListA_Front(&list), keyOf(want));
        ASSERT_EQ(SkipListA_DeleteFront(&list), keyOf(want));
        ASSERT_TRUE(balanced(list)) << "after taking " << want;
    }
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(SkipListA_Clear(&list), 0);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.count, -1);
}

TEST(GLTessellatorContainers, ClearingHandsEveryKeyToTheFreeCallback)
{
    OwnHeap own(1 << 20);
    SLAMemoryMgr memory{own.heap};
    SkipListA list;
    static std::vector<intptr_t> freed;
    freed.clear();
    ASSERT_NE(SkipListA_Init(
                  &list, nullptr, CheckDuplicateHelper_Int::cmpGr_SkipList,
                  [](void* key) { freed.push_back(reinterpret_cast<intptr_t>(key)); }, &memory),
        nullptr);
    for (intptr_t k : {5, -3, 12, 7, 0})
        ASSERT_NE(SkipListA_Insert(&list, keyOf(k)), nullptr);
    (void)SkipListA_Clear(&list);
    EXPECT_EQ(freed, (std::vector<intptr_t>{-3, 0, 5, 7, 12}));
}

TEST(GLTessellatorContainers, ASkipListOnAFullHeapRefusesKeysAndStaysOrdered)
{
    OwnHeap small(kYLMinimumHeapBuffer);
    ASSERT_NE(small.heap, nullptr);
    SLAMemoryMgr memory{small.heap};
    SkipListA list;
    ASSERT_NE(
        SkipListA_Init(&list, nullptr, CheckDuplicateHelper_Int::cmpGr_SkipList, nullptr, &memory),
        nullptr);
    int32_t refused = 0;
    for (intptr_t i = 0; i < 20000 && refused < 50; ++i)
        if (SkipListA_Insert(&list, keyOf((i * 7919) % 20000 + 1)) == nullptr)
            ++refused;
    EXPECT_EQ(refused, 50);
    // Whatever went in comes out in order (no key is 0, which reads as an empty front).
    intptr_t last = INTPTR_MIN;
    int32_t taken = 0;
    while (void* k = SkipListA_Front(&list)) {
        ASSERT_EQ(SkipListA_DeleteFront(&list), k);
        ASSERT_GT(intptr_t(k), last);
        last = intptr_t(k);
        ++taken;
    }
    EXPECT_GT(taken, 0);
    EXPECT_EQ(list.count, 0);
    (void)SkipListA_Clear(&list);
}
