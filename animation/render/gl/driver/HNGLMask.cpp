// Stencil masks: the mask's shapes raise the stencil from the open level L to L + 1 with
// colour writes off, the content is tested against the level (capped at the context's stencil
// limit), an inner mask is taken back by drawing its shapes again with a decrement, and the
// outermost end clears the buffer.
#include "HNGLMask.h"

#include <algorithm>

#include <GLES2/gl2.h>

#include "HNRaster.h"
#include "YLDisplay.h"

namespace {

int32_t limitOf(HNRaster* raster) { return static_cast<YLDisplay*>(raster->display)->stencilLimit; }

void colourWrites(bool on) { glColorMask(on, on, on, on); }

} // namespace

int32_t vzglMask_set(HNRaster* raster)
{
    const int32_t level = raster->stencilDepth;
    if (level <= 0) {
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
    }
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, level, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    colourWrites(false);
    return 1;
}

int32_t vzglMask_begin(HNRaster* raster)
{
    const int32_t level = ++raster->stencilDepth;
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_LEQUAL, std::min(level, limitOf(raster)), 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    colourWrites(true);
    return 1;
}

int32_t vzglMask_unset(HNRaster* raster)
{
    const int32_t level = raster->stencilDepth;
    if (level < 2)
        return 0;
    glEnable(GL_STENCIL_TEST);
    glStencilFunc(GL_EQUAL, level, 0xFF);
    glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    colourWrites(false);
    return 1;
}

int32_t vzglMask_end(HNRaster* raster)
{
    const int32_t level = --raster->stencilDepth;
    if (level <= 0) {
        // Unbalanced ends count as the outermost.
        raster->stencilDepth = 0;
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        glDisable(GL_STENCIL_TEST);
    } else {
        glStencilFunc(GL_LEQUAL, std::min(level, limitOf(raster)), 0xFF);
        glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    }
    colourWrites(true);
    return 1;
}
