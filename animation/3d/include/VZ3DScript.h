// The 3D extension's script side: the package "vz3d" on every global object, the pattern of its
// native-backed classes, and the math classes of its "geom" sub-package (Vector3, Quaternion,
// AABB, Matrix3D, Matrix3DInterpolation).
#pragma once

#include <cstdint>

#include "HNScript.h"
#include "YLQuaternion.h"

struct HNPlayer;

// Binds the package into the script machine: every global object built afterwards carries
// "vz3d" (flags 7). The content model calls it when it installs the script machine.
void VZ3D_installScript();

// The package tree (a new reference, or null when its object cannot be made); the sub-packages
// the tree builder calls; and the object "Global".
HNObject* HNObjectVz3d__new(YLVirtualMachine2* vm);
HNObject* HNObjectDotMesh_new(YLVirtualMachine2* vm);
HNObject* HNObjectDotGeom_new(YLVirtualMachine2* vm);
HNObject* HNObjectDotScene_new(YLVirtualMachine2* vm);
HNObject* HNObjectDotMaterial_new(YLVirtualMachine2* vm);
HNObject* HNObjectVZ3DGlobal_new(YLVirtualMachine2* vm);

// The base of every native 3D object: its owner is the script object whose class data it is
// (no reference is counted for it). The destructors release nothing: references go in the
// class's unlink and finalize.
struct ScriptObjectContainer {
    virtual ~ScriptObjectContainer() = default;
    HNObject* owner = nullptr;
};

// A Matrix3D's native object: the matrix in the column-vector convention and the identity flag
// (1: known to be the identity; every writer of the matrix clears it).
struct VZ3DMatrix3D : ScriptObjectContainer {
    YLMatrix4 matrix{};
    uint8_t identity = 1;
};

struct HNObjectVZ3DVector3 : HNObject {
    float x, y, z;
};
struct HNObjectVZ3DQuaternion : HNObject {
    float x, y, z, w;
};
struct HNObjectVZ3DAABB : HNObject {
    float xmin, ymin, zmin, xmax, ymax, zmax;
};
struct HNObjectVZ3DMatrix3D : HNObject {
    VZ3DMatrix3D native;
};
struct HNObjectVZ3DMatrix3DInterpolation : HNObject {
    _AffineParts from;
    _AffineParts to;
};

extern const HNObjectOps HNObjectVZ3DVector3_ops;
extern const HNObjectOps HNObjectVZ3DQuaternion_ops;
extern const HNObjectOps HNObjectVZ3DAABB_ops;
extern const HNObjectOps HNObjectVZ3DMatrix3D_ops;
extern const HNObjectOps HNObjectVZ3DMatrix3DInterpolation_ops;

// Objects made by native code with the prototypes the machine keeps, set up as the constructor
// does without arguments (a zero vector; the identity matrix with its flag); null when the
// object cannot be made.
HNObject* HNObjectVZ3DVector3_new(HNPlayer* player);
HNObject* HNObjectVZ3DMatrix3D_new(HNPlayer* player);

// The class data of an object of that class, or null for any other object (or none).
HNObjectVZ3DVector3* HNObjectVZ3DVector3_of(HNObject* object);
HNObjectVZ3DQuaternion* HNObjectVZ3DQuaternion_of(HNObject* object);
HNObjectVZ3DAABB* HNObjectVZ3DAABB_of(HNObject* object);
VZ3DMatrix3D* HNObjectVZ3DMatrix3D_of(HNObject* object);
