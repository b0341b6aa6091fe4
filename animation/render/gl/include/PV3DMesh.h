// The native side of the script 3D library's display objects and materials: a mesh record per
// 3D display object (its faces as triangle arrays, a bounding sphere, the model matrix) and a
// material record per material object, each the private data of its script object's hook,
// made on first use and freed by the hook's finalizer; and the link between a mesh and the
// deformation sheet some objects drive through their own properties.
#pragma once

#include <cstdint>

#include "YLMatrix4.h"

struct Deform2D;
struct HNObject;
struct HNPlayer;
struct PV3DRenderData;
struct YLMemoryManager;
class YLElementBitmap;

struct PV3DMeshObject {
    float* vertices;        // 9 floats a face: three corners x, y, z
    float* textureCoords;   // 6 floats a face: three corners u, v
    uint8_t* colours;       // 12 bytes a face (R, G, B, A per corner); null when no face has any
    uint8_t* secondColours; // made and freed with the colours
    void* extra;            // freed with the record when set
    int32_t faceCount;
    float position[3];
    float rotation[3]; // degrees
    float scale[3];
    YLVector3 viewCentre; // the sphere's centre under model and view: the painter's sort key
    uint8_t visible;      // 1 when the object was visible in the last scene update
    VZGLSphere sphere;    // loose sphere of every corner in model space
    uint8_t modelMatrixGiven;
    YLMatrix4 modelMatrix;
    YLMemoryManager* heap;
    Deform2D* deformer;
    HNObject* owner; // the display object that last drove the deformer (no reference)
    YLElementBitmap* secondBitmap;
    HNObject* secondBitmapObject; // the BitmapData showing it (one reference), so it stays
};

struct PV3DMaterialObject {
    YLElementBitmap* bitmap;
    float red, green, blue; // 0..1
    float alpha;            // 0..1
    uint8_t hasFill;
    uint8_t oneSide;
    uint8_t smooth;
    uint8_t depthTest;
    uint8_t lighting;
    HNObject* bitmapObject; // the BitmapData of `bitmap` (one reference), so it stays
};

// The records of the objects, or null.
PV3DMeshObject* PV3DMeshObject_of(HNObject* displayObject);
PV3DMaterialObject* PV3DMaterialObject_of(HNObject* material);

// (Re)builds the mesh record's face arrays from "faces" (an Array with elements; nothing
// otherwise), making the record on first use.
void DisplayObject3D_readHNObjectMesh(HNObject* displayObject);
// The model matrix's source: "modelMatrix" (an Array, element by element where numbers) or
// the rotation, scale and position properties. Only when the mesh record exists.
void DisplayObject3D_readHNObjectTransform(HNObject* displayObject);
// The model matrix from position, rotation and scale unless "modelMatrix" gave it:
// T(position) Rx(rotation x) Ry(-rotation y) Rz(rotation z) S(scale).
void PV3DMeshObject_composeModel(PV3DMeshObject* mesh);
// The hook finalizers: the records with their arrays (and the mesh's deformer) freed.
void DisplayObject3D_finalize(HNPlayer* player, HNObject* displayObject);
void MaterialObject3D_finalize(HNPlayer* player, HNObject* material);
// Refreshes (making it on first use) the material record; null when it cannot be had.
PV3DMaterialObject* MaterialObject3D_readHNObject(HNObject* material);

// Creates, updates or drops the mesh's deformer from the object's deformation properties.
void PV3DMeshDeformObject_getTransform(
    PV3DMeshObject* mesh, HNObject* displayObject, const PV3DRenderData* data);
// Writes the deformer's output points back into the object's "m_outVertex".
void PV3DMeshDeformObject_setVertex(PV3DMeshObject* mesh, HNObject* displayObject);
// The mesh lets its deformer go: the second bitmap read again from "m_bitmap2", the deformer
// finished and freed (nothing without one).
void PV3DMeshDeformObject_drop(PV3DMeshObject* mesh, HNObject* displayObject);
