// The counting entries of gl_calls.h: one for each entry of GLES2/gl2.h (the list below is
// that header's, entry by entry), each forwarding to the GL library's entry of its name,
// looked up on its first call.
#include "gl_calls.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include <GLES2/gl2.h>

namespace gl_calls {
namespace {
// Running totals since the program started, zero at first because of static storage and not reset
// anywhere here, so a reader takes a copy before and after and subtracts, as the benchmark's run()
// does. The increments are plain ones, which makes the totals exact only while one thread makes
// the GL calls. A glClear followed by a glDrawArrays with a count of 6 adds 2 to calls[kDraw] but
// 6 to drawnIndices, for glClear is listed as a draw yet goes through ZJX_GL, which leaves
// drawnIndices alone.
Counts tally;
// Head of a list of the entries called at least once, in the order of their first calls; null
// until some GL entry is called. The nodes are the static Entry objects inside the generated
// functions, so nothing is allocated or freed.
Entry* first = nullptr;
// Address of the pointer that the next new entry is to be stored in: `first` itself while the list
// is empty, afterwards the `next` field of the newest entry. This lets count() append without a
// special case for the empty list. Both pointers have constant initializers, so they are ready
// even if a GL call came from another file's static constructor.
Entry** last = &first;
} // namespace

// Hands out the live totals, not a snapshot: the referenced object goes on changing with each GL
// call. A caller that wants a difference has to copy the result, as `const gl_calls::Counts before
// = gl_calls::counts()` does in the benchmark; held by reference, before and after would be the
// same object and each difference 0.
const Counts& counts() { return tally; }
// The list holds only entries already called, so a later walk may find names that an earlier one
// did not; the benchmark's run() therefore takes 0 as the earlier count of a name it cannot find.
// The nodes stay valid until the program ends and their `calls` go on rising. The name of an entry
// is the same pointer on each walk, which is what lets run() match names with == instead of
// comparing their characters.
const Entry* entries() { return first; }

namespace {
// Counts one call of an entry and, on its first call, appends it to the list. With glClear,
// glFlush, glClear called in that order, the first sets `first` to glClear's entry, the second
// stores glFlush's entry in glClear's `next`, and the third only raises glClear's calls from 1 to
// 2. ZJX_GL_DRAW has a macro parameter that is also called `count`, and the preprocessor replaces
// it in `gl_calls::count(entry)` too, so the last argument of that macro has to be spelled `count`
// for the call to reach this function.
void count(Entry& e)
{
    // The old value is tested, so the counter doubles as the mark of being in the list: 0 means
    // not linked yet. An entry must therefore start at 0 calls, as the macros initialize it, and
    // must not be set back to 0 later. That would append it a second time, and if it were the
    // newest entry its `next` would point to itself and a walk of the list would not end.
    if (e.calls++ == 0) {
        *last = &e;
        // Moves the append position on to this entry's own `next`, which the macros set to null,
        // so the list stays terminated. Without this step the next new entry would be written over
        // the pointer that has just been set and this one would drop out of the list.
        last = &e.next;
    }
}
} // namespace

namespace {
// The program's own entries take the place of the library's at link time (which then leaves
// the library out), so the library is opened by name.
void* next(const char* name)
{
    // Opened once, on the first lookup of any entry, and shared by all of them, since the static
    // belongs to this one function. The handle is not closed, because the function pointers kept
    // by the generated functions are good only while the library stays loaded. RTLD_NOW resolves
    // the library's undefined functions here, so one that cannot be resolved shows as a null
    // handle and not in the middle of a frame.
    static void* library = dlopen("libGLESv2.so.2", RTLD_NOW | RTLD_GLOBAL);
    // The null handle has to be kept away from dlsym: in glibc a null handle is RTLD_DEFAULT, a
    // search of the whole program, which could find the counting function of the same name and
    // make it call itself without end. With the library's own handle the search covers just that
    // library and what it depends on.
    void* f = library != nullptr ? dlsym(library, name) : nullptr;
    // Catches both failures, a library that did not open and a name that it does not export, since
    // the line above turns the first into a null as well.
    if (f == nullptr) {
        // `name` is the GL entry as spelled in the list below, by way of the macros' #name. The
        // message goes to stderr, which is not buffered, so it is out before the abort, which need
        // not flush any stream.
        std::fprintf(stderr, "gl_calls: no %s in libGLESv2.so.2 (package libgles2)\n", name);
        // There is no way to carry on: the caller would keep the null in its static `real` and
        // call through it, and an entry that returns void could not report the failure to its own
        // caller either.
        std::abort();
    }
    // The address goes back untyped, and each generated function casts it to its own exact
    // signature. It is kept there in a static, so this lookup costs time on the first call of an
    // entry only; the frame that the benchmark draws before it starts its clock takes that cost
    // for the entries it uses.
    return f;
}
} // namespace

} // namespace gl_calls

// Defines one GL entry. `params` and `args` come with their parentheses, which keeps their commas
// from splitting the macro's arguments and lets `real args` read as a call: for glClear it becomes
// `real(mask)`. Each expansion has its own `real` and `entry`. The lookup stands before the
// counting, so an entry that cannot be found is not counted. `kind` is written bare in the list
// and gets its gl_calls:: here; the helpers, though in unnamed namespaces, are reached the same
// way within this file. Returning `real args` is valid C++ for void entries too.
#define ZJX_GL(ret, name, params, args, kind)                                                      \
    extern "C" GL_APICALL ret GL_APIENTRY name params                                              \
    {                                                                                              \
        using Fn = ret(GL_APIENTRY*) params;                                                       \
        static const Fn real = reinterpret_cast<Fn>(gl_calls::next(#name));                        \
        static gl_calls::Entry entry{#name, gl_calls::kind, 0, nullptr};                           \
        gl_calls::count(entry);                                                                    \
        ++gl_calls::tally.calls[gl_calls::kind];                                                   \
        return real args;                                                                          \
    }
// Draws also count the vertices or indices they hand on.
#define ZJX_GL_DRAW(name, params, args, count)                                                     \
    extern "C" GL_APICALL void GL_APIENTRY name params                                             \
    {                                                                                              \
        using Fn = void(GL_APIENTRY*) params;                                                      \
        static const Fn real = reinterpret_cast<Fn>(gl_calls::next(#name));                        \
        static gl_calls::Entry entry{#name, gl_calls::kDraw, 0, nullptr};                          \
        gl_calls::count(entry);                                                                    \
        ++gl_calls::tally.calls[gl_calls::kDraw];                                                  \
        if (count > 0)                                                                             \
            gl_calls::tally.drawnIndices += uint64_t(count);                                       \
        real args;                                                                                 \
    }

// clang-format off
ZJX_GL(void, glActiveTexture, (GLenum texture), (texture), kState)
ZJX_GL(void, glAttachShader, (GLuint program, GLuint shader), (program, shader), kObject)
ZJX_GL(void, glBindAttribLocation, (GLuint program, GLuint index, const GLchar *name), (program, index, name), kObject)
ZJX_GL(void, glBindBuffer, (GLenum target, GLuint buffer), (target, buffer), kState)
ZJX_GL(void, glBindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer), kState)
ZJX_GL(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer), kState)
ZJX_GL(void, glBindTexture, (GLenum target, GLuint texture), (target, texture), kState)
ZJX_GL(void, glBlendColor, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha), kState)
ZJX_GL(void, glBlendEquation, (GLenum mode), (mode), kState)
ZJX_GL(void, glBlendEquationSeparate, (GLenum modeRGB, GLenum modeAlpha), (modeRGB, modeAlpha), kState)
ZJX_GL(void, glBlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor), kState)
ZJX_GL(void, glBlendFuncSeparate, (GLenum sfactorRGB, GLenum dfactorRGB, GLenum sfactorAlpha, GLenum dfactorAlpha), (sfactorRGB, dfactorRGB, sfactorAlpha, dfactorAlpha), kState)
ZJX_GL(void, glBufferData, (GLenum target, GLsizeiptr size, const void *data, GLenum usage), (target, size, data, usage), kUpload)
ZJX_GL(void, glBufferSubData, (GLenum target, GLintptr offset, GLsizeiptr size, const void *data), (target, offset, size, data), kUpload)
ZJX_GL(GLenum, glCheckFramebufferStatus, (GLenum target), (target), kQuery)
ZJX_GL(void, glClear, (GLbitfield mask), (mask), kDraw)
ZJX_GL(void, glClearColor, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha), kState)
ZJX_GL(void, glClearDepthf, (GLfloat d), (d), kState)
ZJX_GL(void, glClearStencil, (GLint s), (s), kState)
ZJX_GL(void, glColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha), (red, green, blue, alpha), kState)
ZJX_GL(void, glCompileShader, (GLuint shader), (shader), kObject)
ZJX_GL(void, glCompressedTexImage2D, (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border, GLsizei imageSize, const void *data), (target, level, internalformat, width, height, border, imageSize, data), kUpload)
ZJX_GL(void, glCompressedTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLsizei imageSize, const void *data), (target, level, xoffset, yoffset, width, height, format, imageSize, data), kUpload)
ZJX_GL(void, glCopyTexImage2D, (GLenum target, GLint level, GLenum internalformat, GLint x, GLint y, GLsizei width, GLsizei height, GLint border), (target, level, internalformat, x, y, width, height, border), kUpload)
ZJX_GL(void, glCopyTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei width, GLsizei height), (target, level, xoffset, yoffset, x, y, width, height), kUpload)
ZJX_GL(GLuint, glCreateProgram, (), (), kObject)
ZJX_GL(GLuint, glCreateShader, (GLenum type), (type), kObject)
ZJX_GL(void, glCullFace, (GLenum mode), (mode), kState)
ZJX_GL(void, glDeleteBuffers, (GLsizei n, const GLuint *buffers), (n, buffers), kObject)
ZJX_GL(void, glDeleteFramebuffers, (GLsizei n, const GLuint *framebuffers), (n, framebuffers), kObject)
ZJX_GL(void, glDeleteProgram, (GLuint program), (program), kObject)
ZJX_GL(void, glDeleteRenderbuffers, (GLsizei n, const GLuint *renderbuffers), (n, renderbuffers), kObject)
ZJX_GL(void, glDeleteShader, (GLuint shader), (shader), kObject)
ZJX_GL(void, glDeleteTextures, (GLsizei n, const GLuint *textures), (n, textures), kObject)
ZJX_GL(void, glDepthFunc, (GLenum func), (func), kState)
ZJX_GL(void, glDepthMask, (GLboolean flag), (flag), kState)
ZJX_GL(void, glDepthRangef, (GLfloat n, GLfloat f), (n, f), kState)
ZJX_GL(void, glDetachShader, (GLuint program, GLuint shader), (program, shader), kObject)
ZJX_GL(void, glDisable, (GLenum cap), (cap), kState)
ZJX_GL(void, glDisableVertexAttribArray, (GLuint index), (index), kState)
ZJX_GL_DRAW(glDrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count), count)
ZJX_GL_DRAW(glDrawElements, (GLenum mode, GLsizei count, GLenum type, const void *indices), (mode, count, type, indices), count)
ZJX_GL(void, glEnable, (GLenum cap), (cap), kState)
ZJX_GL(void, glEnableVertexAttribArray, (GLuint index), (index), kState)
ZJX_GL(void, glFinish, (), (), kSync)
ZJX_GL(void, glFlush, (), (), kSync)
ZJX_GL(void, glFramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer), (target, attachment, renderbuffertarget, renderbuffer), kObject)
ZJX_GL(void, glFramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level), (target, attachment, textarget, texture, level), kObject)
ZJX_GL(void, glFrontFace, (GLenum mode), (mode), kState)
ZJX_GL(void, glGenBuffers, (GLsizei n, GLuint *buffers), (n, buffers), kObject)
ZJX_GL(void, glGenerateMipmap, (GLenum target), (target), kUpload)
ZJX_GL(void, glGenFramebuffers, (GLsizei n, GLuint *framebuffers), (n, framebuffers), kObject)
ZJX_GL(void, glGenRenderbuffers, (GLsizei n, GLuint *renderbuffers), (n, renderbuffers), kObject)
ZJX_GL(void, glGenTextures, (GLsizei n, GLuint *textures), (n, textures), kObject)
ZJX_GL(void, glGetActiveAttrib, (GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type, GLchar *name), (program, index, bufSize, length, size, type, name), kQuery)
ZJX_GL(void, glGetActiveUniform, (GLuint program, GLuint index, GLsizei bufSize, GLsizei *length, GLint *size, GLenum *type, GLchar *name), (program, index, bufSize, length, size, type, name), kQuery)
ZJX_GL(void, glGetAttachedShaders, (GLuint program, GLsizei maxCount, GLsizei *count, GLuint *shaders), (program, maxCount, count, shaders), kQuery)
ZJX_GL(GLint, glGetAttribLocation, (GLuint program, const GLchar *name), (program, name), kQuery)
ZJX_GL(void, glGetBooleanv, (GLenum pname, GLboolean *data), (pname, data), kQuery)
ZJX_GL(void, glGetBufferParameteriv, (GLenum target, GLenum pname, GLint *params), (target, pname, params), kQuery)
ZJX_GL(GLenum, glGetError, (), (), kQuery)
ZJX_GL(void, glGetFloatv, (GLenum pname, GLfloat *data), (pname, data), kQuery)
ZJX_GL(void, glGetFramebufferAttachmentParameteriv, (GLenum target, GLenum attachment, GLenum pname, GLint *params), (target, attachment, pname, params), kQuery)
ZJX_GL(void, glGetIntegerv, (GLenum pname, GLint *data), (pname, data), kQuery)
ZJX_GL(void, glGetProgramiv, (GLuint program, GLenum pname, GLint *params), (program, pname, params), kQuery)
ZJX_GL(void, glGetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei *length, GLchar *infoLog), (program, bufSize, length, infoLog), kQuery)
ZJX_GL(void, glGetRenderbufferParameteriv, (GLenum target, GLenum pname, GLint *params), (target, pname, params), kQuery)
ZJX_GL(void, glGetShaderiv, (GLuint shader, GLenum pname, GLint *params), (shader, pname, params), kQuery)
ZJX_GL(void, glGetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *infoLog), (shader, bufSize, length, infoLog), kQuery)
ZJX_GL(void, glGetShaderPrecisionFormat, (GLenum shadertype, GLenum precisiontype, GLint *range, GLint *precision), (shadertype, precisiontype, range, precision), kQuery)
ZJX_GL(void, glGetShaderSource, (GLuint shader, GLsizei bufSize, GLsizei *length, GLchar *source), (shader, bufSize, length, source), kQuery)
ZJX_GL(const GLubyte *, glGetString, (GLenum name), (name), kQuery)
ZJX_GL(void, glGetTexParameterfv, (GLenum target, GLenum pname, GLfloat *params), (target, pname, params), kQuery)
ZJX_GL(void, glGetTexParameteriv, (GLenum target, GLenum pname, GLint *params), (target, pname, params), kQuery)
ZJX_GL(void, glGetUniformfv, (GLuint program, GLint location, GLfloat *params), (program, location, params), kQuery)
ZJX_GL(void, glGetUniformiv, (GLuint program, GLint location, GLint *params), (program, location, params), kQuery)
ZJX_GL(GLint, glGetUniformLocation, (GLuint program, const GLchar *name), (program, name), kQuery)
ZJX_GL(void, glGetVertexAttribfv, (GLuint index, GLenum pname, GLfloat *params), (index, pname, params), kQuery)
ZJX_GL(void, glGetVertexAttribiv, (GLuint index, GLenum pname, GLint *params), (index, pname, params), kQuery)
ZJX_GL(void, glGetVertexAttribPointerv, (GLuint index, GLenum pname, void **pointer), (index, pname, pointer), kQuery)
ZJX_GL(void, glHint, (GLenum target, GLenum mode), (target, mode), kState)
ZJX_GL(GLboolean, glIsBuffer, (GLuint buffer), (buffer), kQuery)
ZJX_GL(GLboolean, glIsEnabled, (GLenum cap), (cap), kQuery)
ZJX_GL(GLboolean, glIsFramebuffer, (GLuint framebuffer), (framebuffer), kQuery)
ZJX_GL(GLboolean, glIsProgram, (GLuint program), (program), kQuery)
ZJX_GL(GLboolean, glIsRenderbuffer, (GLuint renderbuffer), (renderbuffer), kQuery)
ZJX_GL(GLboolean, glIsShader, (GLuint shader), (shader), kQuery)
ZJX_GL(GLboolean, glIsTexture, (GLuint texture), (texture), kQuery)
ZJX_GL(void, glLineWidth, (GLfloat width), (width), kState)
ZJX_GL(void, glLinkProgram, (GLuint program), (program), kObject)
ZJX_GL(void, glPixelStorei, (GLenum pname, GLint param), (pname, param), kState)
ZJX_GL(void, glPolygonOffset, (GLfloat factor, GLfloat units), (factor, units), kState)
ZJX_GL(void, glReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void *pixels), (x, y, width, height, format, type, pixels), kSync)
ZJX_GL(void, glReleaseShaderCompiler, (), (), kObject)
ZJX_GL(void, glRenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height), (target, internalformat, width, height), kObject)
ZJX_GL(void, glSampleCoverage, (GLfloat value, GLboolean invert), (value, invert), kState)
ZJX_GL(void, glScissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height), kState)
ZJX_GL(void, glShaderBinary, (GLsizei count, const GLuint *shaders, GLenum binaryFormat, const void *binary, GLsizei length), (count, shaders, binaryFormat, binary, length), kObject)
ZJX_GL(void, glShaderSource, (GLuint shader, GLsizei count, const GLchar *const*string, const GLint *length), (shader, count, string, length), kObject)
ZJX_GL(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask), kState)
ZJX_GL(void, glStencilFuncSeparate, (GLenum face, GLenum func, GLint ref, GLuint mask), (face, func, ref, mask), kState)
ZJX_GL(void, glStencilMask, (GLuint mask), (mask), kState)
ZJX_GL(void, glStencilMaskSeparate, (GLenum face, GLuint mask), (face, mask), kState)
ZJX_GL(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass), kState)
ZJX_GL(void, glStencilOpSeparate, (GLenum face, GLenum sfail, GLenum dpfail, GLenum dppass), (face, sfail, dpfail, dppass), kState)
ZJX_GL(void, glTexImage2D, (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, GLenum type, const void *pixels), (target, level, internalformat, width, height, border, format, type, pixels), kUpload)
ZJX_GL(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param), (target, pname, param), kState)
ZJX_GL(void, glTexParameterfv, (GLenum target, GLenum pname, const GLfloat *params), (target, pname, params), kState)
ZJX_GL(void, glTexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param), kState)
ZJX_GL(void, glTexParameteriv, (GLenum target, GLenum pname, const GLint *params), (target, pname, params), kState)
ZJX_GL(void, glTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei width, GLsizei height, GLenum format, GLenum type, const void *pixels), (target, level, xoffset, yoffset, width, height, format, type, pixels), kUpload)
ZJX_GL(void, glUniform1f, (GLint location, GLfloat v0), (location, v0), kState)
ZJX_GL(void, glUniform1fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), kState)
ZJX_GL(void, glUniform1i, (GLint location, GLint v0), (location, v0), kState)
ZJX_GL(void, glUniform1iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), kState)
ZJX_GL(void, glUniform2f, (GLint location, GLfloat v0, GLfloat v1), (location, v0, v1), kState)
ZJX_GL(void, glUniform2fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), kState)
ZJX_GL(void, glUniform2i, (GLint location, GLint v0, GLint v1), (location, v0, v1), kState)
ZJX_GL(void, glUniform2iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), kState)
ZJX_GL(void, glUniform3f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2), (location, v0, v1, v2), kState)
ZJX_GL(void, glUniform3fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), kState)
ZJX_GL(void, glUniform3i, (GLint location, GLint v0, GLint v1, GLint v2), (location, v0, v1, v2), kState)
ZJX_GL(void, glUniform3iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), kState)
ZJX_GL(void, glUniform4f, (GLint location, GLfloat v0, GLfloat v1, GLfloat v2, GLfloat v3), (location, v0, v1, v2, v3), kState)
ZJX_GL(void, glUniform4fv, (GLint location, GLsizei count, const GLfloat *value), (location, count, value), kState)
ZJX_GL(void, glUniform4i, (GLint location, GLint v0, GLint v1, GLint v2, GLint v3), (location, v0, v1, v2, v3), kState)
ZJX_GL(void, glUniform4iv, (GLint location, GLsizei count, const GLint *value), (location, count, value), kState)
ZJX_GL(void, glUniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), kState)
ZJX_GL(void, glUniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), kState)
ZJX_GL(void, glUniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat *value), (location, count, transpose, value), kState)
ZJX_GL(void, glUseProgram, (GLuint program), (program), kState)
ZJX_GL(void, glValidateProgram, (GLuint program), (program), kObject)
ZJX_GL(void, glVertexAttrib1f, (GLuint index, GLfloat x), (index, x), kState)
ZJX_GL(void, glVertexAttrib1fv, (GLuint index, const GLfloat *v), (index, v), kState)
ZJX_GL(void, glVertexAttrib2f, (GLuint index, GLfloat x, GLfloat y), (index, x, y), kState)
ZJX_GL(void, glVertexAttrib2fv, (GLuint index, const GLfloat *v), (index, v), kState)
ZJX_GL(void, glVertexAttrib3f, (GLuint index, GLfloat x, GLfloat y, GLfloat z), (index, x, y, z), kState)
ZJX_GL(void, glVertexAttrib3fv, (GLuint index, const GLfloat *v), (index, v), kState)
ZJX_GL(void, glVertexAttrib4f, (GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w), (index, x, y, z, w), kState)
ZJX_GL(void, glVertexAttrib4fv, (GLuint index, const GLfloat *v), (index, v), kState)
ZJX_GL(void, glVertexAttribPointer, (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void *pointer), (index, size, type, normalized, stride, pointer), kState)
ZJX_GL(void, glViewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height), kState)
// clang-format on
