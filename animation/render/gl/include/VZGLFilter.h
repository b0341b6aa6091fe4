// The GL filter of a movie clip's textured 3D meshes: a cross-fade with a second bitmap or the
// page turn of a pop-up book, chosen by the clip's script properties.
#pragma once

#include <cstdint>

struct YLDisplayNodeContainer;

// Selects the shader group of the clip's next mesh draw on the display's dispatcher and sends
// the filter's uniforms (and the blend bitmap's texture, sent first so that it is the blend
// shader's first texture); the caller then sends the mesh's texture, matrices and vertices and
// draws. Without a filter, or a blend without a bitmap that has a texture, the plain texture
// group. The group selected (0 when the clip has no display with a dispatcher).
int32_t vzglFilter_parseMovieClip(YLDisplayNodeContainer* clip);
