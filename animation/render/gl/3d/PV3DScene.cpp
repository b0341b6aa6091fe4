// The script 3D library's scenes on GL: the scene update reads the camera and every display
// object into native records and asks for the container's area to be drawn again; the GL
// driver draws the container's scene record before the container's own content (objects in
// painter's order, farthest first, flat colours or textures); picking casts a ray from the
// camera through a point against every textured object's triangles.
#include "PV3DScene.h"

#include <GLES2/gl2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Deform2D.h"
#include "HNCore.h"
#include "HNDrawCmdSet.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "HNScript.h"
#include "PV3DCamera.h"
#include "PV3DMesh.h"
#include "PV3DRenderData.h"
#include "VZGLFilter.h"
#include "YLDisplay.h"
#include "YLElementBitmap.h"
#include "shaders/ShaderDispatch.h"
#include "textures/HNGLBitmap.h"

namespace {

constexpr char kScenePrototype[] = "_global.org.papervision3d.core.proto.SceneObject3D.prototype";

YLVirtualMachine2* vmOf(HNObject* o) { return o->machine; }

HNValue member(HNObject* o, const char* name)
{
    HNValue v = kHNValueUndefined;
    HNObject* holder = nullptr;
    (void)HNObject_getMemberWithThis(o, o, name, &v, &holder);
    return v;
}

HNObjectArray* arrayOf(HNValue v)
{
    if (!HNValue_isObject(v) || HNValue_object(v)->ops != &HNObjectArray_ops)
        return nullptr;
    return static_cast<HNObjectArray*>(HNValue_object(v));
}

// The display node of a live movie-clip object or value, or null.
YLDisplayNode* clipNodeOfObject(HNObject* o)
{
    if (o == nullptr || !hn_program_alive(o))
        return nullptr;
    auto* p = static_cast<HNProgram*>(o);
    return p->programKind == kHNProgramSprite ? p->node : nullptr;
}
YLDisplayNode* clipNodeOf(HNValue v)
{
    return HNValue_isObject(v) ? clipNodeOfObject(HNValue_object(v)) : nullptr;
}

// What scripts drew into the node goes, so that the library's software drawing does not show.
void clearDrawing(YLDisplayNode* node)
{
    if (HNDrawCmdSet* set = node->getDrawCmdSet())
        HNDrawCmdSet_clear(set);
}

// The scene's "objects" (a held value the caller frees) when it is an Array with elements.
HNObjectArray* objectsOf(HNObject* scene, HNValue* held)
{
    *held = member(scene, "objects");
    HNObjectArray* a = arrayOf(*held);
    return a != nullptr && a->length >= 1 ? a : nullptr;
}

// The objects of an array as new references (null for other elements), so that scripts run
// meanwhile cannot free them; count entries.
HNObject** takeObjects(HNObjectArray* a, int32_t* count, YLMemoryManager* heap)
{
    const int32_t n = a->length;
    auto* out = static_cast<HNObject**>(
        YLMemoryManager::allocClear(heap, static_cast<uint32_t>(n) * sizeof(HNObject*)));
    if (out == nullptr)
        return nullptr;
    for (int32_t i = 0; i < n; ++i)
        if (HNValue_isObject(a->values[i])) {
            out[i] = HNValue_object(a->values[i]);
            HNObject_ref(out[i]);
        }
    *count = n;
    return out;
}

void releaseObjects(HNObject** list, int32_t count)
{
    if (list == nullptr)
        return;
    for (int32_t i = 0; i < count; ++i)
        if (list[i] != nullptr)
            HNObject_unref(list[i]);
    YLMemoryManager::free(list);
}

PV3DCameraObject* cameraRecordOf(HNObject* camera)
{
    if (camera == nullptr || camera->hook == nullptr
        || camera->hook->hostFinalizer != CameraObject3D_finalize)
        return nullptr;
    return static_cast<PV3DCameraObject*>(camera->hook->privateData);
}

// Undrawn objects let their deformer go.
void dropDeformer(PV3DMeshObject* mesh, HNObject* o)
{
    if (mesh->deformer == nullptr)
        return;
    HNValue deform = member(o, "m_bDeform");
    const bool deforming = HNValue_getBoolean(deform, vmOf(o)) != 0;
    HNValue_free(&deform);
    if (!deforming && PV3DMeshObject_of(o) == mesh)
        PV3DMeshDeformObject_drop(mesh, o);
}

// The part of the scene update for one display object.
void updateObject(HNObject* o, const YLDisplayNode* sceneNode, const PV3DRenderData* data)
{
    HNValue container = member(o, "_container");
    if (YLDisplayNode* n = clipNodeOf(container); n != nullptr && n != sceneNode)
        clearDrawing(n);
    HNValue_free(&container);
    HNValue visible = member(o, "visible");
    const bool shown = visible != kHNValueUndefined && HNValue_getBoolean(visible, vmOf(o)) != 0;
    HNValue_free(&visible);
    if (!shown) {
        if (PV3DMeshObject* mesh = PV3DMeshObject_of(o)) {
            mesh->visible = 0;
            dropDeformer(mesh, o);
        }
        return;
    }
    HNValue update = member(o, "updateVertex");
    const bool again = HNValue_isNumber(update) && HNValue_getInteger(update, vmOf(o)) == 1;
    HNValue_free(&update);
    PV3DMeshObject* mesh = PV3DMeshObject_of(o);
    if (mesh == nullptr || again) {
        DisplayObject3D_readHNObjectMesh(o);
        mesh = PV3DMeshObject_of(o);
        if (mesh == nullptr)
            return;
        if (mesh->vertices != nullptr && mesh->faceCount > 0)
            VZGLSphere_calcLoose(&mesh->sphere, mesh->vertices, 3 * mesh->faceCount, 12);
    }
    DisplayObject3D_readHNObjectTransform(o);
    PV3DMeshObject_composeModel(mesh);
    mesh->visible = 1;
    PV3DMeshDeformObject_getTransform(mesh, o, data);
}

// The record of the container node, made cleared when it has none.
PV3DRenderData* renderDataOf(YLDisplayNode* node)
{
    YLDisplayNodeSupplement* s = node->getSupplement();
    if (s == nullptr)
        return nullptr;
    if (s->renderData3D == nullptr) {
        s->renderData3D = PV3DRenderData_new(node->display->heap);
        node->display->hasScenes3D = 1; // GL frames look for scenes from now on
    }
    return s->renderData3D;
}

// The container's area drawn again: the scene's "xmin" ... "ymax" (whole pixels) or the
// canvas, in raster units; the container's ancestors learn that a descendant changed.
void invalidateScene(HNObject* scene, YLDisplayNode* node)
{
    YLDisplay* d = node->display;
    const uint8_t s = d->rasterShift();
    static const char* const kNames[4] = {"xmin", "ymin", "xmax", "ymax"};
    const int32_t whole[4] = {0, 0, d->canvas.width, d->canvas.height};
    int32_t r[4];
    for (int i = 0; i < 4; ++i) {
        HNValue v = member(scene, kNames[i]);
        const int32_t value = HNValue_isNumber(v) ? HNValue_getInteger(v, vmOf(scene)) : whole[i];
        HNValue_free(&v);
        r[i] = static_cast<int32_t>(static_cast<uint32_t>(value) << s);
    }
    const YLRect rect{r[0], r[1], r[2], r[3]};
    d->invalidateRect(&rect);
    d->modified = 1;
    for (YLDisplayNode* p = node->parent; p != nullptr && !(p->treeFlags & kHNTreeChildModified);
         p = p->parent)
        p->treeFlags |= kHNTreeChildModified;
}

ShaderDispatch* shadersOf(HNRaster* raster)
{
    return raster != nullptr ? static_cast<ShaderDispatch*>(raster->shaderDispatch) : nullptr;
}

// The camera's projection through the display's orientation, times the camera's view.
void setSceneProjection(ShaderDispatch* shaders, const PV3DCameraObject* camera, HNPlayer* player)
{
    YLMatrix4 turn;
    turn.identity();
    if (player != nullptr && player->core != nullptr)
        player->core->display.orientationMatrixGL(turn.m);
    YLMatrix4 p;
    p.mul(&turn, &camera->projection);
    p.mul(&p, &camera->view);
    shaders->setProjectionMatrix(p.m);
    shaders->clearModelMatrix();
}

// The ray-triangle test of picking: the ray parameter of the hit, or false.
bool intersect(const YLVector3& o, const YLVector3& d, const YLVector3& c0, const YLVector3& c1,
    const YLVector3& c2, float* t)
{
    auto sub = [](const YLVector3& a, const YLVector3& b) {
        return YLVector3{a.x - b.x, a.y - b.y, a.z - b.z};
    };
    auto cross = [](const YLVector3& a, const YLVector3& b) {
        return YLVector3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    };
    auto dot
        = [](const YLVector3& a, const YLVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    const YLVector3 e1 = sub(c1, c0), e2 = sub(c2, c0);
    const YLVector3 p = cross(d, e2);
    float det = dot(e1, p);
    YLVector3 tv;
    if (det > 0.0f) {
        tv = sub(o, c0);
    } else {
        tv = sub(c0, o);
        det = -det;
    }
    if (det < 0.0001f)
        return false;
    const float u = dot(p, tv);
    if (u < 0.0f || u > det)
        return false;
    const YLVector3 q = cross(tv, e1);
    const float v = dot(d, q);
    if (v < 0.0f || u + v > det)
        return false;
    *t = dot(e2, q) * (1.0f / det);
    return true;
}

} // namespace

int32_t PV3D_SceneObject3D_renderCamera(
    HNObject* scene, int32_t count, HNValue* result, HNActionStackFrame* frame)
{
    if (scene == nullptr)
        return count;
    HNPlayer* player = vmOf(scene)->player;
    YLDisplay* display
        = player != nullptr && player->core != nullptr ? &player->core->display : nullptr;
    if (display == nullptr)
        return count;
    if (display->canvas.pixelFormat != kHNPixelFormatGL) {
        // The library draws the scene itself (never this method again: that would not end).
        HNValue original = member(scene, "renderCameraOriginal");
        const bool self = HNValue_isNative(original)
            && HNValue_native(original) == PV3D_SceneObject3D_renderCamera;
        HNValue_free(&original);
        if (self || !HNObject_callMethod(scene, "renderCameraOriginal", count, frame))
            return count;
        HNValue_free(result);
        *result = HNActionStackFrame_popValue(frame);
        return 0;
    }
    HNValue objectsValue = kHNValueUndefined;
    HNObjectArray* objects = objectsOf(scene, &objectsValue);
    HNValue containerValue = member(scene, "container");
    YLDisplayNode* node = clipNodeOf(containerValue);
    HNValue_free(&containerValue);
    if (objects == nullptr || node == nullptr) {
        HNValue_free(&objectsValue);
        return count;
    }
    clearDrawing(node);
    PV3DRenderData* data = renderDataOf(node);
    if (data == nullptr) {
        HNValue_free(&objectsValue);
        return count;
    }
    HNValue x = member(scene, "container");
    if (HNValue_isObject(x)) {
        HNObject* clip = HNValue_object(x);
        HNValue px = member(clip, "_x"), py = member(clip, "_y");
        data->x = HNValue_getFloat(px, vmOf(scene));
        data->y = HNValue_getFloat(py, vmOf(scene));
        HNValue_free(&px);
        HNValue_free(&py);
    }
    HNValue_free(&x);
    // Getters may have removed the clip or its record meanwhile.
    node = nullptr;
    {
        HNValue again = member(scene, "container");
        node = clipNodeOf(again);
        HNValue_free(&again);
    }
    if (node == nullptr || node->supplement == nullptr || node->supplement->renderData3D != data) {
        HNValue_free(&objectsValue);
        return count;
    }
    data->width = float(display->frameRect.xmax) / 20.0f;
    data->height = float(display->frameRect.ymax) / 20.0f;
    PV3DRenderData_clear(data);
    HNObject_ref(scene);
    data->scene = scene;
    // The camera: the first argument (a call without arguments has none).
    HNObject* camera = count >= 1 ? HNActionStackFrame_popObject(frame) : nullptr;
    const int32_t left = count >= 1 ? count - 1 : 0;
    if (camera == nullptr) {
        HNValue_free(&objectsValue);
        return left;
    }
    PV3DCameraObject* record = CameraObject3D_readHNObject(camera);
    // The record may have lost its clip to the camera's scripts.
    if (node->supplement == nullptr || node->supplement->renderData3D != data) {
        HNObject_unref(camera);
        HNValue_free(&objectsValue);
        return left;
    }
    PV3DCameraObject_setMatrix(record, data->x, data->y, data->width, data->height);
    data->camera = camera; // the pop's reference
    // The objects' scripts may stop the scene meanwhile: they see the record as it is now.
    const PV3DRenderData now = *data;
    int32_t n = 0;
    HNObject** list = takeObjects(objects, &n, player->heap);
    HNValue_free(&objectsValue);
    for (int32_t i = 0; list != nullptr && i < n; ++i)
        if (list[i] != nullptr && !player->aborted)
            updateObject(list[i], node, &now);
    releaseObjects(list, n);
    HNValue again = member(scene, "container");
    if (YLDisplayNode* shown = clipNodeOf(again))
        invalidateScene(scene, shown);
    HNValue_free(&again);
    return left;
}

// ---- drawing: what the scripts give is read before the display's walk, which runs no script
// (a script run inside it could remove the very nodes it walks), drawn by the walk, and the
// deformation sheets' points written back after it.

struct PV3DDrawEntry {
    HNObject* object;    // one reference each (null: nothing)
    HNObject* material;  // the object's "_material"
    HNObject* container; // the object's "_container" when an object
    float alphaScale;    // the container's "_alpha" / 100, or 1
    // Taken once no script runs before the draw.
    PV3DMeshObject* mesh;
    PV3DMaterialObject look;
    YLDisplayNodeContainer* filterClip; // the container's node when a movie clip
    uint8_t ready;
    uint8_t drawn;
};

struct PV3DFrameScene {
    YLDisplayNode* node;
    PV3DRenderData* data; // which record of the node this is (never read)
    HNObject* scene;      // one reference each
    HNObject* camera;
    PV3DRenderData at; // the record as the frame began
    PV3DCameraObject view;
    uint8_t viewReady;
    PV3DDrawEntry* entries;
    int32_t count;
};

namespace {

void releaseEntry(PV3DDrawEntry* e)
{
    for (HNObject** held : {&e->object, &e->material, &e->container}) {
        HNObject* o = *held;
        *held = nullptr;
        if (o != nullptr)
            HNObject_unref(o);
    }
}

// Pass A, scripts running: each object's deformation sheet driven, its material record read
// and its container's alpha; the objects held.
void readScene(PV3DFrameScene* f, YLMemoryManager* heap, HNPlayer* player)
{
    HNValue objectsValue = kHNValueUndefined;
    HNObjectArray* objects = objectsOf(f->scene, &objectsValue);
    int32_t n = 0;
    HNObject** list = objects != nullptr ? takeObjects(objects, &n, heap) : nullptr;
    HNValue_free(&objectsValue);
    if (list == nullptr)
        return;
    f->entries = static_cast<PV3DDrawEntry*>(
        YLMemoryManager::allocClear(heap, static_cast<uint32_t>(n) * sizeof(PV3DDrawEntry)));
    if (f->entries == nullptr) {
        releaseObjects(list, n);
        return;
    }
    f->count = n;
    for (int32_t i = 0; i < n && !player->aborted; ++i) {
        HNObject* o = list[i];
        PV3DMeshObject* mesh = PV3DMeshObject_of(o);
        if (mesh == nullptr)
            continue;
        if (mesh->visible != 1) {
            dropDeformer(mesh, o);
            continue;
        }
        PV3DMeshDeformObject_getTransform(mesh, o, &f->at);
        PV3DDrawEntry& e = f->entries[i];
        e.object = o;
        list[i] = nullptr; // the entry holds it now
        e.alphaScale = 1.0f;
        HNValue material = member(o, "_material");
        if (HNValue_isObject(material)) {
            e.material = HNValue_object(material);
            HNObject_ref(e.material);
        }
        HNValue_free(&material);
        HNValue container = member(o, "_container");
        if (HNValue_isObject(container)) {
            e.container = HNValue_object(container);
            HNObject_ref(e.container);
            HNValue a = member(e.container, "_alpha");
            if (HNValue_isNumber(a))
                e.alphaScale = HNValue_getFloat(a, vmOf(o)) / 100.0f;
            HNValue_free(&a);
        }
        HNValue_free(&container);
        if (e.material != nullptr)
            (void)MaterialObject3D_readHNObject(e.material);
    }
    releaseObjects(list, n);
}

int compareEntries(const void* a, const void* b)
{
    const auto* ea = static_cast<const PV3DDrawEntry*>(a);
    const auto* eb = static_cast<const PV3DDrawEntry*>(b);
    return PV3DMeshObject_compareTransformedZ(&ea->object, &eb->object);
}

// Pass B, no script running until the walk ends: the records as they are drawn, the view-space
// centres, the drawable entries first, farthest first.
void takeScene(PV3DFrameScene* f)
{
    if (const PV3DCameraObject* c = cameraRecordOf(f->camera)) {
        f->view = *c;
        f->viewReady = 1;
    }
    int32_t ready = 0;
    for (int32_t i = 0; i < f->count; ++i) {
        PV3DDrawEntry& e = f->entries[i];
        PV3DMeshObject* mesh = PV3DMeshObject_of(e.object);
        const PV3DMaterialObject* look = PV3DMaterialObject_of(e.material);
        if (!f->viewReady || mesh == nullptr || look == nullptr || mesh->visible != 1
            || mesh->vertices == nullptr)
            continue;
        e.mesh = mesh;
        e.look = *look;
        e.look.alpha *= e.alphaScale;
        YLDisplayNode* clip = clipNodeOfObject(e.container);
        if (clip != nullptr && (clip->transformFlags & kHNNodeContainer))
            e.filterClip = static_cast<YLDisplayNodeContainer*>(clip);
        const YLVector3 centre{mesh->sphere.x, mesh->sphere.y, mesh->sphere.z};
        YLVector3 world;
        mesh->modelMatrix.mulColumnVec3(&world, &centre);
        f->view.view.mulColumnVec3(&mesh->viewCentre, &world);
        e.ready = 1;
        if (i != ready) {
            const PV3DDrawEntry moved = e;
            f->entries[i] = f->entries[ready];
            f->entries[ready] = moved;
        }
        ++ready;
    }
    std::qsort(f->entries, static_cast<size_t>(ready), sizeof(PV3DDrawEntry), compareEntries);
}

// One entry drawn with its material (GL only).
void drawEntry(PV3DDrawEntry* e, HNRaster* raster, ShaderDispatch* shaders)
{
    PV3DMeshObject* mesh = e->mesh;
    const PV3DMaterialObject& m = e->look;
    if (m.oneSide)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
    if (m.depthTest)
        glEnable(GL_DEPTH_TEST);
    else
        glDisable(GL_DEPTH_TEST);
    const float colour[4] = {m.red, m.green, m.blue, m.alpha};
    const GLsizei vertexCount = 3 * mesh->faceCount;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    YLElementBitmap* bitmap = m.bitmap;
    e->drawn = 1;
    if (bitmap == nullptr) {
        if (m.hasFill) {
            shaders->setViewMatrix(mesh->modelMatrix.m);
            shaders->setGroup(kGroupSolid)
                ->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, colour)
                ->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, mesh->vertices)
                ->executeDrawArrays(GL_TRIANGLES, 0, vertexCount, false);
        }
        return;
    }
    shaders->setViewMatrix(mesh->modelMatrix.m);
    if (mesh->deformer != nullptr) {
        Deform2D_Renderer(bitmap, mesh->secondBitmap, mesh->deformer, &mesh->modelMatrix, raster);
        return;
    }
    (void)HNGLBitmap_decodeGLPadded(bitmap, raster);
    if (raster->freeNativeBitmapDataOn3D == 1)
        bitmap->freeOriginalData();
    if (bitmap->getTextureIDPaddedImage() == 0)
        return;
    if (e->filterClip != nullptr)
        (void)vzglFilter_parseMovieClip(e->filterClip);
    else
        shaders->setGroup(kGroupTexture);
    const float textureMatrix[4] = {bitmap->textureScaleU, 0.0f, 0.0f, bitmap->textureScaleV};
    const GLenum filter = m.smooth ? GL_LINEAR : GL_NEAREST;
    shaders->sendChannelUniform(kChannelTextureMatrix, kTypeMat2, textureMatrix)
        ->sendChannelTexture(kChannelTexture, kTypeSampler2D,
            GLuint(bitmap->getTextureIDPaddedImage()), filter, GL_CLAMP_TO_EDGE)
        ->sendChannelUniform(kChannelMultiplyColor, kTypeVec4, colour)
        ->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, mesh->vertices)
        ->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, mesh->textureCoords)
        ->executeDrawArrays(GL_TRIANGLES, 0, vertexCount, false);
}

void drawScene(PV3DFrameScene* f, HNRaster* raster)
{
    ShaderDispatch* shaders = shadersOf(raster);
    if (shaders == nullptr || !f->viewReady || f->entries == nullptr)
        return;
    glClearDepthf(0.0f);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GEQUAL);
    setSceneProjection(shaders, &f->view, vmOf(f->scene)->player);
    for (int32_t i = 0; i < f->count && f->entries[i].ready; ++i)
        drawEntry(&f->entries[i], raster, shaders);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    shaders->clearModelMatrix();
}

// After the walk: the sheets' points back into the objects, everything held let go.
void finishScene(PV3DFrameScene* f)
{
    for (int32_t i = 0; i < f->count; ++i) {
        PV3DDrawEntry& e = f->entries[i];
        if (e.drawn && e.object != nullptr)
            if (PV3DMeshObject* mesh = PV3DMeshObject_of(e.object); mesh != nullptr)
                PV3DMeshDeformObject_setVertex(mesh, e.object);
    }
    for (int32_t i = 0; i < f->count; ++i)
        releaseEntry(&f->entries[i]);
    if (f->entries != nullptr)
        YLMemoryManager::free(f->entries);
    f->entries = nullptr;
    f->count = 0;
    for (HNObject** held : {&f->scene, &f->camera}) {
        HNObject* o = *held;
        *held = nullptr;
        if (o != nullptr)
            HNObject_unref(o);
    }
}

// Appends the node's scene (no script runs); false when the list cannot grow.
bool addScene(PV3DFrame* frame, YLDisplayNode* node)
{
    PV3DRenderData* data = node->supplement->renderData3D;
    if (data->camera == nullptr || data->scene == nullptr)
        return true;
    if (frame->count == frame->capacity) {
        const int32_t grown = frame->capacity == 0 ? 4 : frame->capacity * 2;
        void* more = YLMemoryManager::realloc(
            frame->heap, frame->scenes, static_cast<uint32_t>(grown) * sizeof(PV3DFrameScene));
        if (more == nullptr)
            return false;
        frame->scenes = static_cast<PV3DFrameScene*>(more);
        frame->capacity = grown;
    }
    PV3DFrameScene& f = frame->scenes[frame->count++];
    std::memset(&f, 0, sizeof f);
    f.node = node;
    f.data = data;
    f.scene = data->scene;
    f.camera = data->camera;
    HNObject_ref(f.scene);
    HNObject_ref(f.camera);
    f.at = *data;
    return true;
}

// Every node of the tree showing a scene, in paint order, without deep native recursion.
void collectScenes(PV3DFrame* frame, YLDisplayNode* root)
{
    constexpr int kMaxDepth = 256;
    YLDisplayNode* stack[kMaxDepth];
    int depth = 0;
    for (YLDisplayNode* n = root; n != nullptr;) {
        if (n->supplement != nullptr && n->supplement->renderData3D != nullptr)
            if (!addScene(frame, n))
                return;
        if (n->firstChild != nullptr && depth < kMaxDepth) {
            stack[depth++] = n;
            n = n->firstChild;
            continue;
        }
        while (n != nullptr && n->nextSibling == nullptr)
            n = depth > 0 ? stack[--depth] : nullptr;
        if (n != nullptr)
            n = n == root ? nullptr : n->nextSibling;
    }
}

} // namespace

void PV3DFrame_prepare(PV3DFrame* frame, YLDisplay* display)
{
    if (frame == nullptr)
        return;
    PV3DFrame_finish(frame);
    if (display == nullptr || !display->hasScenes3D || display->root == nullptr
        || display->core == nullptr)
        return;
    HNPlayer* player = display->core->player;
    frame->heap = display->heap;
    collectScenes(frame, display->root);
    for (int32_t i = 0; i < frame->count && !player->aborted; ++i)
        readScene(&frame->scenes[i], frame->heap, player);
    for (int32_t i = 0; i < frame->count; ++i)
        takeScene(&frame->scenes[i]);
}

int32_t PV3DFrame_draw(PV3DFrame* frame, YLDisplayNode* node, HNRaster* raster)
{
    if (frame == nullptr || node == nullptr || node->supplement == nullptr)
        return 0;
    for (int32_t i = 0; i < frame->count; ++i) {
        PV3DFrameScene& f = frame->scenes[i];
        // A record a script replaced before the walk is not the one prepared.
        if (f.node == node && f.data == node->supplement->renderData3D) {
            drawScene(&f, raster);
            return 1;
        }
    }
    return 0;
}

void PV3DFrame_finish(PV3DFrame* frame)
{
    if (frame == nullptr)
        return;
    // Write-backs run scripts, which may draw another frame: the list is taken first.
    PV3DFrameScene* scenes = frame->scenes;
    const int32_t count = frame->count;
    frame->scenes = nullptr;
    frame->count = frame->capacity = 0;
    for (int32_t i = 0; i < count; ++i)
        finishScene(&scenes[i]);
    if (scenes != nullptr)
        YLMemoryManager::free(scenes);
}

// reach-kept: the GL driver draws the scenes it read before the frame (PV3DFrame_draw), so no script runs inside a frame
void PV3DRenderData_render(PV3DRenderData* data, HNRaster* raster)
{
    if (data == nullptr || data->camera == nullptr || data->scene == nullptr)
        return;
    HNPlayer* player = vmOf(data->scene)->player;
    PV3DFrame frame{};
    frame.heap = player->heap;
    PV3DFrameScene* f = static_cast<PV3DFrameScene*>(
        YLMemoryManager::allocClear(frame.heap, sizeof(PV3DFrameScene)));
    if (f == nullptr)
        return;
    frame.scenes = f;
    frame.count = frame.capacity = 1;
    f->data = data;
    f->scene = data->scene;
    f->camera = data->camera;
    HNObject_ref(f->scene);
    HNObject_ref(f->camera);
    f->at = *data;
    readScene(f, frame.heap, player);
    takeScene(f);
    drawScene(f, raster);
    PV3DFrame_finish(&frame);
}

int PV3DMeshObject_compareTransformedZ(const void* a, const void* b)
{
    const PV3DMeshObject* ma = PV3DMeshObject_of(*static_cast<HNObject* const*>(a));
    const PV3DMeshObject* mb = PV3DMeshObject_of(*static_cast<HNObject* const*>(b));
    const float za = ma != nullptr ? ma->viewCentre.z : NAN;
    const float zb = mb != nullptr ? mb->viewCentre.z : NAN;
    // A key that is not a number comes first, so the order stays a total one for qsort.
    const bool naA = std::isnan(za), naB = std::isnan(zb);
    if (naA || naB)
        return naA == naB ? 0 : (naA ? -1 : 1);
    if (za > zb)
        return -1;
    if (za < zb)
        return 1;
    return 0;
}

int32_t PV3D_SceneObject3D_stopRender(HNObject* scene, int32_t count, HNValue*, HNActionStackFrame*)
{
    if (scene == nullptr)
        return count;
    HNValue container = member(scene, "container");
    YLDisplayNode* node = clipNodeOf(container);
    HNValue_free(&container);
    if (node != nullptr && node->supplement != nullptr
        && node->supplement->renderData3D != nullptr) {
        PV3DRenderData* data = node->supplement->renderData3D;
        node->supplement->renderData3D = nullptr;
        PV3DRenderData_delete(data);
        // The area it covered is drawn again without it.
        if (node->display != nullptr) {
            node->display->invalidate();
            node->display->modified = 1;
        }
    }
    return count;
}

int32_t PV3D_SceneObject3D_pickMesh(
    HNObject* scene, int32_t count, HNValue* result, HNActionStackFrame* frame)
{
    if (scene == nullptr)
        return count;
    HNValue objectsValue = kHNValueUndefined;
    HNObjectArray* objects = objectsOf(scene, &objectsValue);
    HNValue container = member(scene, "container");
    YLDisplayNode* node = clipNodeOf(container);
    HNValue_free(&container);
    if (objects == nullptr || node == nullptr) {
        HNValue_free(&objectsValue);
        return count;
    }
    PV3DRenderData* data = node->supplement != nullptr ? node->supplement->renderData3D : nullptr;
    if (data == nullptr) {
        HNValue_free(result);
        HNValue_free(&objectsValue);
        return count;
    }
    const float width = data->width, height = data->height;
    // The pop's reference is kept until the end: the popped value may be the only one.
    HNObject* camera = count >= 1 ? HNActionStackFrame_popObject(frame) : nullptr;
    if (count < 1 || camera == nullptr) {
        HNValue_free(&objectsValue);
        return count >= 1 ? count - 1 : 0;
    }
    const PV3DCameraObject* record = cameraRecordOf(camera);
    if (record == nullptr) {
        HNObject_unref(camera);
        HNValue_free(result);
        HNValue_free(&objectsValue);
        return count - 1;
    }
    const float x = count >= 2 ? HNActionStackFrame_popFloat(frame) : 0.0f;
    const float y = count >= 3 ? HNActionStackFrame_popFloat(frame) : 0.0f;
    const int32_t left = count >= 3 ? count - 3 : 0;
    // The ray from the camera plane through the point, in view space.
    const float* p = record->projection.m;
    const float f = p[15], k = p[11];
    const float hw = width / 2.0f, hh = height / 2.0f;
    const float nx = x / hw, ny = -y / hh;
    const YLVector3 origin{nx * f / p[0], ny * f / p[5], 0.0f};
    const YLVector3 dir{nx * (f + k) / p[0] - origin.x, ny * (f + k) / p[5] - origin.y, 1.0f};
    const YLMatrix4 view = record->view;
    float best = 100000.0f;
    HNObject* hit = nullptr;
    int32_t n = 0;
    HNPlayer* player = vmOf(scene)->player;
    HNObject** list = takeObjects(objects, &n, player->heap);
    HNValue_free(&objectsValue);
    for (int32_t i = 0; list != nullptr && i < n; ++i) {
        HNObject* o = list[i];
        const PV3DMeshObject* mesh = PV3DMeshObject_of(o);
        if (mesh == nullptr || mesh->visible != 1)
            continue;
        HNValue materialValue = member(o, "_material");
        const PV3DMaterialObject* material = HNValue_isObject(materialValue)
            ? PV3DMaterialObject_of(HNValue_object(materialValue))
            : nullptr;
        const bool textured = material != nullptr && material->bitmap != nullptr;
        const bool oneSide = material != nullptr && material->oneSide != 0;
        HNValue_free(&materialValue);
        mesh = PV3DMeshObject_of(o); // the getter may have changed the object
        if (!textured || mesh == nullptr || mesh->vertices == nullptr)
            continue;
        YLMatrix4 mv;
        mv.mul(&view, &mesh->modelMatrix);
        const YLVector3 centre{mesh->sphere.x, mesh->sphere.y, mesh->sphere.z};
        YLVector3 s;
        mv.mulColumnVec3(&s, &centre);
        const YLVector3 w{s.x - origin.x, s.y - origin.y, s.z - origin.z};
        const float t = (w.x * dir.x + w.y * dir.y + w.z * dir.z)
            / (dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
        const double ex = double(w.x - t * dir.x), ey = double(w.y - t * dir.y),
                     ez = double(w.z - t * dir.z);
        if (double(mesh->sphere.radius) < std::sqrt(ex * ex + ey * ey + ez * ez))
            continue;
        for (int32_t face = 0; face < mesh->faceCount; ++face) {
            YLVector3 c[3];
            for (int j = 0; j < 3; ++j) {
                const float* at = mesh->vertices + 9 * face + 3 * j;
                const YLVector3 corner{at[0], at[1], at[2]};
                mv.mulColumnVec3(&c[j], &corner);
            }
            if (oneSide) {
                const YLVector3 a{c[1].x - c[0].x, c[1].y - c[0].y, c[1].z - c[0].z};
                const YLVector3 b{c[2].x - c[1].x, c[2].y - c[1].y, c[2].z - c[1].z};
                if (a.x * b.y - a.y * b.x > 0.0f)
                    continue;
            }
            float at = 0.0f;
            // Hits behind the camera plane are not what the point shows.
            if (intersect(origin, dir, c[0], c[1], c[2], &at) && at >= 0.0f && best > at) {
                best = at;
                hit = o;
            }
        }
    }
    if (hit != nullptr)
        HNValue_setObject(result, hit);
    releaseObjects(list, n);
    HNObject_unref(camera);
    return left;
}

int32_t PV3D_bindSceneMethods(HNCore* core)
{
    if (core == nullptr || core->player == nullptr)
        return 0;
    YLVirtualMachine2* vm = &core->player->vm;
    if (vm->global == nullptr)
        return 0;
    HNObject* prototype = HNObject_findObjectByPath(vm->global, kScenePrototype, vm);
    if (prototype == nullptr)
        return 0;
    HNValue original = kHNValueUndefined;
    HNObject* holder = nullptr;
    const bool found
        = HNObject_getMemberWithThis(prototype, prototype, "renderCamera", &original, &holder) != 0
        && original != kHNValueUndefined;
    if (found) {
        // A prototype bound before (another content exporting the package) keeps its
        // original.
        if (!(HNValue_isNative(original)
                && HNValue_native(original) == PV3D_SceneObject3D_renderCamera))
            HNObject_setMember(prototype, "renderCameraOriginal", original);
        struct Native {
            const char* name;
            HNNativeMethod method;
        };
        static const Native kMethods[3] = {{"pickMesh", PV3D_SceneObject3D_pickMesh},
            {"stopRender", PV3D_SceneObject3D_stopRender},
            {"renderCamera", PV3D_SceneObject3D_renderCamera}};
        for (const Native& m : kMethods) {
            HNValue v = kHNValueUndefined;
            HNValue_setNative(&v, m.method, vm);
            HNObject_setMember(prototype, m.name, v);
            HNValue_free(&v);
        }
    }
    HNValue_free(&original);
    HNObject_unref(prototype);
    return found ? 1 : 0;
}

void PV3D_install() { HNCore_installScene3DBinder(PV3D_bindSceneMethods); }
