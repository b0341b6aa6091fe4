// The 3D extension's mesh and animation file loaders: mesh, animated-mesh, animated-matrix and
// animated-camera blocks, the animated-camera file, tagged single-block files and model
// containers of named blocks, read into script objects; and vz3d.mesh.MeshLoader.
#pragma once

#include <cstdint>

#include "VZ3DMesh.h"

struct HNPlayer;

// Bounded little-endian reads over a block of bytes; a read past the end fails and leaves the
// position where it was.
struct VZ3DReader {
    const uint8_t* data;
    uint32_t size;
    uint32_t at = 0;

    bool u32(uint32_t* v);
    bool s32(int32_t* v);
    bool f32(float* v);
    bool has(uint64_t bytes) const { return bytes <= size - at; }
};

// The reading options of mesh blocks.
struct VZ3DMeshOptions {
    bool flipU = false, flipV = false, swapYZ = false, reverseWinding = false, swapUV = false;
};

// Fills a mesh from a mesh block and moves the read position past it. A refused block (flags
// bit 0 clear, a vertex count of 0 or above 65535, or vertex records past the end of the data)
// leaves the mesh and the position as they were; faces past the end are not read.
void VZ3DMeshLoader_readMesh(
    VZ3DMesh* mesh, VZ3DReader& in, const VZ3DMeshOptions& options, HNPlayer* player);

// The block kinds of tagged files and model entries.
enum VZ3DBlockKind : int32_t { kVZ3DMesh, kVZ3DAnimMesh, kVZ3DAnimMatrix, kVZ3DAnimCamera };

// The script object of one block (a new reference), or null when it cannot be made.
HNObject* VZ3DMeshLoader_readBlock(
    VZ3DBlockKind kind, VZ3DReader& in, const VZ3DMeshOptions& options, HNPlayer* player);

// Whole files as the script methods read them; null for a file of another kind or version.
HNObject* VZ3DMeshLoader_readAnimCameraFile(const uint8_t* data, uint32_t size, HNPlayer* player);
HNObject* VZ3DMeshLoader_readDFA(const uint8_t* data, uint32_t size, HNPlayer* player);
HNObject* VZ3DMeshLoader_readMDL(const uint8_t* data, uint32_t size, HNPlayer* player);

// The loader object of the sub-package "mesh" (a new reference), or null.
HNObject* HNObjectVZ3DMeshLoader_new(YLVirtualMachine2* vm);
