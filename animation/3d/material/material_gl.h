// Private to the materials: the player's shader dispatcher and raster.
#pragma once

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "ShaderDispatch.h"

namespace vz3d {

inline ShaderDispatch* dispatcherOf(HNPlayer* player, HNRaster** raster = nullptr)
{
    HNCore* core = player != nullptr ? player->core : nullptr;
    HNRaster* r = core != nullptr ? core->display.raster : nullptr;
    if (raster != nullptr)
        *raster = r;
    return r != nullptr ? static_cast<ShaderDispatch*>(r->shaderDispatch) : nullptr;
}

} // namespace vz3d
