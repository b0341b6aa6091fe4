// Scenes: their node and light lists, the light groups of a draw, the viewport and rectangle,
// the container and its supplement's drawn scene, the draw and picking.
#include "VZ3DScene.h"

#include <GLES2/gl2.h>

#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNRasterEGL.h"
#include "YLElementBitmap.h"
#include "ShaderDispatch.h"
#include "VZ3DCamera.h"
#include "VZ3DLight.h"
#include "VZ3DMaterial.h"
#include "YLMemoryManager.h"
#include "math3d_util.h"
#include "vzHAL.h"

using vz3d::dsqrt;

namespace {

// Goes through unsigned so that negative values and overflow wrap instead of being undefined, and
// answers 0 for shifts of 32 or more, which C++ leaves undefined. With q = 2, 240 becomes 960 and
// -3 becomes -12.
int32_t shifted(int32_t v, int32_t q)
{
    return q >= 32 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(v) << q);
}

HNRaster* rasterOf(HNPlayer* p)
{
    HNCore* core = p != nullptr ? p->core : nullptr;
    return core != nullptr ? core->display.raster : nullptr;
}

// Null when the player, its core or its raster is null, so a non-null result also proves that
// player->core can be followed. The draw methods below rely on that.
ShaderDispatch* dispatcherOf(HNPlayer* p)
{
    HNRaster* r = rasterOf(p);
    return r != nullptr ? static_cast<ShaderDispatch*>(r->shaderDispatch) : nullptr;
}

// The display's orientation matrix times the camera's projection.
YLMatrix4 oriented(HNPlayer* p, const YLMatrix4& projection)
{
    YLMatrix4 turn;
    turn.identity();
    // Without a player or core the turn stays the identity and the projection comes back
    // unchanged.
    if (p != nullptr && p->core != nullptr)
        p->core->display.orientationMatrixGL(turn.m);
    YLMatrix4 out;
    out.mul(&turn, &projection);
    return out;
}

} // namespace

namespace {

// Appends an entry (the caller's reference passes to it); 0 when the list cannot grow.
int32_t appendNode(VZ3DNodeList& list, VZ3DRenderNode* node, HNPlayer* player)
{
    // Capacity goes 0, 8, 16, 32 and so on, so the ninth node is the one that triggers the second
    // allocation.
    if (list.count == list.capacity) {
        const int32_t grown = list.capacity == 0 ? 8 : list.capacity * 2;
        void* more = YLMemoryManager::realloc(player != nullptr ? player->heap : nullptr,
            list.items, static_cast<uint32_t>(grown) * sizeof(VZ3DRenderNode*));
        // count and capacity are still as they were here, and the node was not stored, so its
        // reference stays with the caller.
        if (more == nullptr)
            return 0;
        list.items = static_cast<VZ3DRenderNode**>(more);
        list.capacity = grown;
    }
    list.items[list.count++] = node;
    return 1;
}

// Removes the node's first entry and releases its reference; 0 when it has none.
int32_t removeNode(VZ3DNodeList& list, VZ3DRenderNode* node)
{
    // Stops at the first match. A node added twice keeps its second entry and that entry's
    // reference, and needs a second call.
    for (int32_t i = 0; i < list.count; i++)
        if (list.items[i] == node) {
            // The ranges overlap, hence memmove; the order of the remaining nodes is kept. With 5
            // entries and i = 1, three pointers move down.
            std::memmove(list.items + i, list.items + i + 1,
                static_cast<size_t>(list.count - i - 1) * sizeof(VZ3DRenderNode*));
            --list.count;
            // The entry is out of the list before its reference goes, since this may be the last
            // one and the node may end with it.
            HNObject_unref(node->owner);
            return 1;
        }
    return 0;
}

// Frees the pointer array only and releases no node reference. The reset to an empty list makes a
// second call do nothing.
void freeList(VZ3DNodeList& list)
{
    if (list.items != nullptr)
        YLMemoryManager::free(list.items);
    list = VZ3DNodeList{};
}

} // namespace

// Sets the starting state without freeing or releasing what the fields held: the node array's
// pointer is simply overwritten. It therefore suits a new scene, or one whose finalize has already
// run.
void VZ3DScene::clear(HNPlayer* p)
{
    camera = nullptr;
    container = nullptr;
    nodes = VZ3DNodeList{};
    std::memset(lights, 0, sizeof lights);
    lightCount = 0;
    destroyLightGroupTable();
    player = p;
    HNCore* core = p != nullptr ? p->core : nullptr;
    // A scene without a core gets an empty viewport and rectangle until setViewport is called.
    const int32_t w = core != nullptr ? core->display.canvas.width : 0;
    const int32_t h = core != nullptr ? core->display.canvas.height : 0;
    const int32_t q = core != nullptr ? core->display.quality : 0;
    viewport[0] = viewport[1] = 0;
    viewport[2] = w;
    viewport[3] = h;
    // The rectangle is the viewport scaled by the display's quality shift: a 240 by 320 canvas at
    // quality 2 gives 960 by 1280.
    rect[0] = rect[1] = 0;
    rect[2] = shifted(w, q);
    rect[3] = shifted(h, q);
    array.clear();
    // Display nodes and supplements hold the address of shown, and shown finds its scene through
    // this pointer, so the scene must stay at one address while it is linked.
    shown.scene = this;
}

// Gives back the storage of the node list and the render array. The container link and the lights
// are not touched, so detachContainer and deleteLight have to deal with those separately.
void VZ3DScene::finalize()
{
    freeList(nodes);
    array.finalize();
}

void VZ3DScene::setViewport(int32_t x, int32_t y, int32_t width, int32_t height, int32_t q)
{
    viewport[0] = x;
    viewport[1] = y;
    viewport[2] = width;
    viewport[3] = height;
    // viewport keeps a size, rect keeps edges: the last two values are the right and bottom sides.
    // With x = 10, width = 100 and q = 1, viewport holds 10 and 100 while rect holds 20 and 220.
    rect[0] = shifted(x, q);
    rect[1] = shifted(y, q);
    rect[2] = shifted(x + width, q);
    rect[3] = shifted(y + height, q);
}

// On 1 the list owns the caller's reference, which deleteRenderNode releases later; on 0 the
// caller still has it.
int32_t VZ3DScene::addRenderNode(VZ3DRenderNode* node) { return appendNode(nodes, node, player); }

int32_t VZ3DScene::deleteRenderNode(VZ3DRenderNode* node) { return removeNode(nodes, node); }

int32_t VZ3DScene::addLight(VZ3DLight* light)
{
    // There are four slots. A fifth light is refused and its reference stays with the caller.
    // Duplicates are not looked for, so a light added twice takes two slots.
    if (lightCount >= 4)
        return 0;
    lights[lightCount++] = light;
    return 1;
}

int32_t VZ3DScene::deleteLight(VZ3DLight* light)
{
    for (int32_t i = 0; i < lightCount; i++)
        if (lights[i] == light) {
            std::memmove(lights + i, lights + i + 1,
                static_cast<size_t>(lightCount - i - 1) * sizeof(VZ3DLight*));
            // The last slot is vacated by the move and must not keep a stale pointer. Deleting the
            // first of three lights moves two down, sets lightCount to 2 and nulls lights[2].
            lights[--lightCount] = nullptr;
            HNObject_unref(light->owner);
            return 1;
        }
    return 0;
}

// Only records and links the new node; it does not unlink an earlier container, which
// detachContainer can do only while container still names it. It takes no reference either, yet
// detachContainer and supplementGone release one on node->program, so the caller must have taken
// that one.
void VZ3DScene::setContainer(YLDisplayNode* node)
{
    container = node;
    if (node == nullptr)
        return;
    if (YLDisplayNodeSupplement* s = node->getSupplement()) {
        shown.nextOfContainer = nullptr;
        // Walking the address of each link lets an empty list and a filled one be appended to in
        // the same way. shown must not be in this list already: the walk would end at its own
        // nextOfContainer and link it to itself.
        YLDisplayObject3D** at = &s->scenes3D;
        while (*at != nullptr)
            at = &(*at)->nextOfContainer;
        *at = &shown;
    }
}

void VZ3DScene::detachContainer()
{
    YLDisplayNode* node = container;
    if (node == nullptr)
        return;
    // The field is cleared first and the work goes on through the local node, so the scene no
    // longer names the container by the time the program's reference is released.
    container = nullptr;
    // Removes only this scene's link; other scenes attached to the same node stay in the list in
    // their order.
    if (node->supplement != nullptr)
        for (YLDisplayObject3D** at = &node->supplement->scenes3D; *at != nullptr;
             at = &(*at)->nextOfContainer)
            if (*at == &shown) {
                *at = shown.nextOfContainer;
                shown.nextOfContainer = nullptr;
                break;
            }
    // Comes last because node is read up to here, and the release may end the program it belongs
    // to.
    if (node->program != nullptr)
        HNObject_unref(node->program);
}

// Serves two separate holds. With drawn set, the supplement has stopped showing this scene and the
// reference taken in render() is released. Otherwise the container itself is going, so the scene
// forgets it and releases the program's reference, just as detachContainer would have done.
void VZ3DScene::Shown::supplementGone(YLDisplayNode* node, bool drawn)
{
    if (drawn) {
        HNObject_unref(scene->owner); // the supplement's hold on the drawn scene
        return;
    }
    // A scene that has been given another container since must keep that one and its reference.
    if (scene->container == node) {
        scene->container = nullptr;
        if (node->program != nullptr)
            HNObject_unref(node->program);
    }
}

void VZ3DScene::Shown::render(YLDisplayNode*) { scene->renderGL(); }

// Draws nothing itself: it makes this scene the one its container's supplement shows and marks the
// display and the node as changed. The drawing comes later through Shown::render. False means
// there is no container or no supplement.
bool VZ3DScene::render()
{
    if (container == nullptr)
        return false;
    YLDisplayNodeSupplement* s = container->getSupplement();
    if (s == nullptr)
        return false;
    // A scene that is already shown must not take a second reference, as supplementGone releases
    // just one. The display is still invalidated, so calling render() again asks for a new frame.
    if (s->display3D != &shown) {
        YLDisplayObject3D* previous = s->display3D;
        // The reference is taken and the pointer swapped before the previous scene is told,
        // because that call releases the previous scene and may end it.
        HNObject_ref(owner);
        s->display3D = &shown;
        if (previous != nullptr)
            previous->supplementGone(container, true);
    }
    if (YLDisplay* d = container->display) {
        d->invalidateAll();
        d->modified = 1;
    }
    container->setModified();
    return true;
}

// Clears whichever scene the container's supplement is showing, which need not be this one.
void VZ3DScene::stopRender()
{
    if (container == nullptr || container->supplement == nullptr)
        return;
    YLDisplayObject3D* drawn = container->supplement->display3D;
    // Cleared before supplementGone releases the drawn scene, so the supplement never points to an
    // ended one. If that scene is this one, the call may end it, and no member is read afterwards.
    container->supplement->display3D = nullptr;
    if (drawn != nullptr)
        drawn->supplementGone(container, true);
}

void VZ3DScene::createLightGroupTable()
{
    destroyLightGroupTable();
    // Turns each light's list of groups into a list of lights for each group. If light 0 is in
    // groups 1 and 3 and light 1 is in group 3, then groups[1] holds one light and groups[3] holds
    // both, in scene order. Ids outside 0 to 7 are skipped, as are entries beyond a group's eight
    // places.
    for (int32_t i = 0; i < lightCount; i++)
        for (VZ3DLightGroup* g = lights[i]->head; g != nullptr; g = g->next)
            if (g->id >= 0 && g->id < 8 && groupCounts[g->id] < 8)
                groups[g->id][groupCounts[g->id]++] = lights[i];
}

// The table only borrows the lights' pointers, so there are no references to release.
void VZ3DScene::destroyLightGroupTable()
{
    std::memset(groups, 0, sizeof groups);
    std::memset(groupCounts, 0, sizeof groupCounts);
}

// Expects the projection, the view and the light group table to be set already. Blending is left
// enabled on return.
void VZ3DScene::renderArrayGL(VZ3DRenderArray& a)
{
    auto draw = [&](VZ3DRenderNode* n) {
        if (lightCount == 0) {
            n->renderGL(false, nullptr, 0);
        } else {
            // The id indexes the table directly, so a node's group must lie in 0 to 7.
            const int32_t g = n->getLightGroupID();
            n->renderGL(true, groups[g], groupCounts[g]);
        }
    };
    // Opaque nodes go first with blending off, so that the blended ones, drawn after them, mix
    // with finished colours behind them.
    glDisable(GL_BLEND);
    for (int32_t i = 0; i < a.opaqueCount; i++)
        draw(a.opaque[i]);
    glEnable(GL_BLEND);
    for (int32_t i = 0; i < a.blendedCount; i++)
        draw(a.blended[i]);
}

// Needs a current GL context. It collects the nodes into the array, sorts it, builds the light
// table, sets the matrices and draws; array and table live for this one draw only.
void VZ3DScene::renderGL()
{
    ShaderDispatch* shaders = dispatcherOf(player);
    if (camera == nullptr || shaders == nullptr)
        return;
    glEnable(GL_DEPTH_TEST);
    // Bit 0 of config3D asks for a fresh depth buffer. Colour is not cleared, so the scene is
    // drawn over what is already there.
    if (player->config3D & 1) {
        glClearDepthf(1.0f);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    array.initialize(player);
    for (int32_t i = 0; i < nodes.count; i++)
        nodes.items[i]->makeRenderArray(
            camera->view, camera->projection, nullptr, array, sortMethod);
    array.sort(sortMethod);
    createLightGroupTable();
    const int32_t canvasHeight = player->core->display.canvas.height;
    // The viewport counts y from the top, GL from the bottom. On a canvas 320 high, y = 20 and
    // height = 100 give a GL y of 200.
    glViewport(viewport[0], canvasHeight - viewport[1] - viewport[3], viewport[2], viewport[3]);
    // The camera's projection turned and mirrored as the display's output is.
    const YLMatrix4 projection = oriented(player, camera->projection);
    shaders->setProjectionMatrix(projection.m);
    shaders->setViewMatrix(camera->view.m);
    renderArrayGL(array);
    glDisable(GL_DEPTH_TEST);
    array.finalize();
    destroyLightGroupTable();
    shaders->clearModelMatrix();
}

// Points the raster's frame buffer at the element's texture, passes the bitmap's size off as the
// canvas size, and runs the ordinary renderGL. It gives up silently when the context, the texture
// or the frame buffer cannot be had.
void VZ3DScene::renderToBitmapDataGL(YLElementBitmap* element)
{
    HNRaster* raster = rasterOf(player);
    if (element == nullptr || raster == nullptr || HNRaster_EGLMakeCurrent(raster) != 1)
        return;
    const GLsizei w = element->width(), h = element->height();
    // The texture is made on the first call and reused by later ones.
    if (element->getTextureIDPaddedImage() == 0) {
        GLuint name = 0;
        glGenTextures(1, &name);
        glBindTexture(GL_TEXTURE_2D, name);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        // GL's default minifying filter needs mipmaps, which this texture has not got, and OpenGL
        // ES 2 requires edge clamping for sizes that are not powers of two.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        element->setTextureIDPaddedImage(name);
        // The texture is exactly the bitmap's size, with no padding to scale away.
        element->textureScaleU = element->textureScaleV = 1.0f;
    }
    const GLuint texture = element->getTextureIDPaddedImage();
    if (texture == 0)
        return;
    HNRaster_createFrameBufferObject(raster);
    if (raster->frameBuffer == 0)
        return;
    glBindFramebuffer(GL_FRAMEBUFFER, raster->frameBuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, raster->renderBuffer);
    // Storage is set on each call, as the raster's one renderbuffer serves bitmaps of different
    // sizes and OpenGL ES 2 wants all attachments equally large.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, w, h);
    glFramebufferRenderbuffer(
        GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, raster->renderBuffer);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        HNCanvas& canvas = player->core->display.canvas;
        const uint16_t width = canvas.width, height = canvas.height;
        // A scissor left by the display's last frame must not clip the bitmap.
        const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        // renderGL flips the viewport using canvas.height, so it must see the bitmap's height
        // while it runs. Both values are put back straight afterwards for the display's own
        // frames.
        canvas.width = static_cast<uint16_t>(w);
        canvas.height = static_cast<uint16_t>(h);
        renderGL();
        canvas.width = width;
        canvas.height = height;
        if (scissor)
            glEnable(GL_SCISSOR_TEST);
    }
    // Reached for an incomplete frame buffer too, so later drawing goes to the default one again.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Turns the point into a ray in camera space, carries it into world space with the inverse view,
// and tests each node. Null means no hit, or no camera, container, core or canvas size.
VZ3DRenderNode* VZ3DScene::pickRenderNode(float x, float y)
{
    if (camera == nullptr || container == nullptr || player == nullptr || player->core == nullptr)
        return nullptr;
    const YLDisplay& d = player->core->display;
    const float cw = d.canvas.width, ch = d.canvas.height;
    if (cw == 0 || ch == 0)
        return nullptr;
    // Ratio of the display's frame to the canvas. An xmax of 4800 gives 240, which on a canvas 480
    // wide makes sx 0.5.
    const float sx = static_cast<float>(d.frameRect.xmax / 20) / cw;
    const float sy = static_cast<float>(d.frameRect.ymax / 20) / ch;
    // Maps the viewport to -1 to 1, with y turned upwards. With sx = 0.5 and a viewport from 0 to
    // 480, x = 120 gives 120 / 120 - 1 = 0, the middle.
    const float nx = (x - sx * viewport[0]) / (sx * (viewport[2] >> 1)) - 1.0f;
    const float ny = (-y + sy * viewport[1]) / (sy * (viewport[3] >> 1)) + 1.0f;
    const float* p = camera->projection.m;
    // Undoes the projection at depths 0 and 1, where clip w is p[15] and p[11] + p[15]. A
    // perspective matrix has p[15] = 0, so the ray starts at the eye; an orthographic one has
    // p[11] = 0 and p[15] = 1, so both points share x and y and the rays are parallel.
    YLVector3 o{nx * p[15] / p[0], ny * p[15] / p[5], 0};
    const YLVector3 f{nx * (p[11] + p[15]) / p[0], ny * (p[11] + p[15]) / p[5], 1};
    YLVector3 dir{f.x - o.x, f.y - o.y, 1};
    // A right-handed perspective looks along negative z, so the point at depth 1 lies behind the
    // eye and the direction has to be reversed.
    if (p[11] == -1.0f)
        dir = {-dir.x, -dir.y, -dir.z};
    dir.normalize();
    YLMatrix4 inverse;
    VZ3D_inverse4(camera->view, inverse);
    const float* e = inverse.m;
    const YLVector3 wo{e[0] * o.x + e[4] * o.y + e[8] * o.z + e[12],
        e[1] * o.x + e[5] * o.y + e[9] * o.z + e[13],
        e[2] * o.x + e[6] * o.y + e[10] * o.z + e[14]};
    // A direction takes the rotation only; the translation in e[12] to e[14] applies to the origin
    // above.
    const YLVector3 wd{e[0] * dir.x + e[4] * dir.y + e[8] * dir.z,
        e[1] * dir.x + e[5] * dir.y + e[9] * dir.z, e[2] * dir.x + e[6] * dir.y + e[10] * dir.z};
    // The largest float, so that any real distance is nearer. The same hit and nearest go through
    // all nodes, letting a later node be compared with the best so far.
    float nearest = 3.4028235e38f;
    VZ3DRenderNode* hit = nullptr;
    for (int32_t i = 0; i < nodes.count; i++)
        nodes.items[i]->intersectMesh(wo, wd, &hit, &nearest);
    return hit;
}

// ---- the stereo kinds

void VZ3DScene3DDisplay::clear(HNPlayer* p)
{
    VZ3DScene::clear(p);
    stereoCamera = nullptr;
}

void VZ3DScene3DDisplay::renderGL()
{
    ShaderDispatch* shaders = dispatcherOf(player);
    if (shaders == nullptr)
        return;
    const int32_t canvasHeight = player->core->display.canvas.height;
    glViewport(viewport[0], canvasHeight - viewport[1] - viewport[3], viewport[2], viewport[3]);
    // The right eye must be with the dispatcher before the base draw, which sets the left eye from
    // camera and issues the draw calls for both. Without a stereo camera the scene is drawn as a
    // plain one.
    if (stereoCamera != nullptr) {
        const YLMatrix4 right = oriented(player, stereoCamera->rightProjection);
        shaders->setRightCamera(stereoCamera->rightView.m, right.m);
    }
    VZ3DScene::renderGL();
    // Keeps the right eye from leaking into scenes drawn later with the same dispatcher.
    if (stereoCamera != nullptr)
        shaders->clearRightCamera();
}

void VZ3DScene3DDisplaySeparate::clear(HNPlayer* p)
{
    VZ3DScene3DDisplay::clear(p);
    second = VZ3DNodeList{};
}

int32_t VZ3DScene3DDisplaySeparate::addRenderNodeSecond(VZ3DRenderNode* node)
{
    // Same growth and reference rules as the first list.
    return appendNode(second, node, player);
}

int32_t VZ3DScene3DDisplaySeparate::deleteRenderNodeSecond(VZ3DRenderNode* node)
{
    return removeNode(second, node);
}

// finalize() frees only the first list, so this has to be called as well.
void VZ3DScene3DDisplaySeparate::finalizeSecond() { freeList(second); }

// Draws two separate node lists in two passes: the first list with the left eye's matrices, then
// the second list with the right eye's.
void VZ3DScene3DDisplaySeparate::renderGL()
{
    ShaderDispatch* shaders = dispatcherOf(player);
    if (shaders == nullptr)
        return;
    // With no stereo camera only the first list is drawn, through the plain camera.
    if (stereoCamera == nullptr) {
        if (camera != nullptr)
            VZ3DScene::renderGL();
        return;
    }
    const VZ3DCamera3DDisplay& eyes = *stereoCamera;
    glEnable(GL_DEPTH_TEST);
    const int32_t canvasHeight = player->core->display.canvas.height;
    glViewport(viewport[0], canvasHeight - viewport[1] - viewport[3], viewport[2], viewport[3]);
    // Both arrays are sorted and placed from the left eye.
    auto gather = [&](VZ3DRenderArray& a, const VZ3DNodeList& list) {
        // These arrays are locals, which have not been through the scene's clear() as its own
        // array has.
        a.clear();
        a.initialize(player);
        for (int32_t i = 0; i < list.count; i++)
            list.items[i]->makeRenderArray(eyes.view, eyes.projection, nullptr, a, sortMethod);
        a.sort(sortMethod);
    };
    VZ3DRenderArray left, right;
    gather(left, nodes);
    // Built once and used by both passes, so it may be destroyed only after the right one.
    createLightGroupTable();
    if (player->config3D & 1) {
        glClearDepthf(1.0f);
        glClear(GL_DEPTH_BUFFER_BIT);
    }
    const YLMatrix4 leftProjection = oriented(player, eyes.projection);
    shaders->setProjectionMatrix(leftProjection.m);
    shaders->setViewMatrix(eyes.view.m);
    renderArrayGL(left);
    gather(right, second);
    // Without this second clear, depths left by the first eye would hide parts of the second.
    if (player->config3D & 1)
        glClear(GL_DEPTH_BUFFER_BIT);
    const YLMatrix4 rightProjection = oriented(player, eyes.rightProjection);
    shaders->setProjectionMatrix(rightProjection.m);
    shaders->setViewMatrix(eyes.rightView.m);
    renderArrayGL(right);
    hncb_EGLSetProperty(player, 0);
    left.finalize();
    right.finalize();
    destroyLightGroupTable();
    glDisable(GL_DEPTH_TEST);
}
