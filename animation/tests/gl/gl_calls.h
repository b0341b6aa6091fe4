// Every OpenGL ES 2 call the program makes through the GL library, counted by kind: the bench
// links gl_calls.cpp, whose entries of the same names take the calls of the renderer (linked
// into the program), count them and pass them on to the library's own entries.
#pragma once

#include <cstdint>

namespace gl_calls {

enum Kind : int {
    kDraw,   // glDrawArrays, glDrawElements, glClear
    kState,  // every call that sets state: enables, blending, bindings, uniforms, attributes
    kQuery,  // glGet*, glIs*, glCheckFramebufferStatus
    kUpload, // buffer and texture data
    kObject, // making, compiling, linking, attaching and deleting objects
    kSync,   // glReadPixels, glFinish, glFlush
    kKinds
};

struct Counts {
    uint64_t calls[kKinds] = {};
    uint64_t drawnIndices = 0; // vertices and indices handed to the draw calls
    uint64_t total() const
    {
        uint64_t n = 0;
        for (uint64_t c : calls)
            n += c;
        return n;
    }
};

// The counts since the program started.
const Counts& counts();

// The calls of one entry since the program started; the entries called so far are chained
// in the order of their first calls.
struct Entry {
    const char* name;
    Kind kind;
    uint64_t calls;
    Entry* next;
};
const Entry* entries();

} // namespace gl_calls
