// The one object through which every GL drawing of the runtime picks and feeds a shader
// program. A drawing never names a program: it names its shader group (or a custom shader by
// name), sends its data channel by channel and asks for a draw; the dispatcher loads the
// group's shader set on first use, picks the shader of the group whose declared inputs fit
// what was sent, links its program on first use, binds every input from the sent values or
// the channel's default, draws and forgets the values.
//
// One drawing, in this order:
//   setGroup (or setCustom); optionally requireChannelInput;
//   the send calls, the values of one channel in the order the shader declares its inputs
//   of that channel (the k-th value of a channel feeds the k-th input of it);
//   the matrices as needed (the model-view-projection default is projection x view x model);
//   executeDrawArrays or executeDrawElements.
// Blending, depth and stencil state are the caller's. Attribute arrays sent as pointers are
// read by the draw call only; the dispatcher disables the arrays it enabled after the draw.
#pragma once

#include <cstdint>

#include <GLES2/gl2.h>

#include "ShaderDescription.h"
#include "YLMatrix4.h"

struct HNPlayer;
struct YLMemoryManager;
struct YLString;

class ShaderDispatch {
public:
    // A dispatcher on the heap, uninitialised; null when out of memory. delete_ frees it (its
    // programs must have been dropped with resetAll while the context was current).
    static ShaderDispatch* new_(YLMemoryManager* heap);
    static void delete_(ShaderDispatch* dispatch);

    // Binds the dispatcher to the player (nothing when one is bound already).
    ShaderDispatch* _init(HNPlayer* player);
    // Forgets every shader and program; uninitialised afterwards.
    ShaderDispatch* resetAll();
    static bool hasDefaultValue(int32_t channel);

    int32_t whichShaderFile() const;
    // The loaded flag of the current group's shader set, loading it first when clear (the
    // host's set, else the built-in one).
    bool loadShaders();
    // Appends a description to the list of its group (the dispatcher owns it); false (and the
    // description freed) without memory.
    bool addShader(ShaderDescription* description);

    ShaderDispatch* setGroup(int32_t group);
    ShaderDispatch* setCustom(YLString* name);
    ShaderDispatch* requireChannelInput(int32_t channel);

    ShaderDispatch* sendChannelAttributeArray(int32_t channel, int32_t components, GLenum type,
        uint8_t normalise, GLsizei stride, const void* data);
    ShaderDispatch* sendChannelAttributeConstant(int32_t channel, int32_t type, const void* value);
    ShaderDispatch* sendChannelUniform(int32_t channel, int32_t type, const void* value);
    ShaderDispatch* sendChannelUniform(
        int32_t channel, int32_t type, const char* name, const void* value);
    ShaderDispatch* sendChannelTexture(
        int32_t channel, int32_t type, GLuint texture, GLenum filter, GLenum wrap);
    ShaderDispatch* sendChannelTexture(int32_t channel, int32_t type, GLuint texture,
        GLenum minFilter, GLenum magFilter, GLenum wrap);
    ShaderDispatch* sendChannelTexture(int32_t channel, int32_t type, const char* name,
        GLuint texture, GLenum filter, GLenum wrap);
    ShaderDispatch* sendChannelTexture(int32_t channel, int32_t type, const char* name,
        GLuint texture, GLenum minFilter, GLenum magFilter, GLenum wrap);

    ShaderDispatch* setModelMatrix(const float* m);
    ShaderDispatch* setViewMatrix(const float* m);
    ShaderDispatch* setProjectionMatrix(const float* m);
    ShaderDispatch* clearModelMatrix();
    ShaderDispatch* clearViewMatrix();
    ShaderDispatch* clearProjectionMatrix();
    ShaderDispatch* setRightCamera(const float* view, const float* projection);
    ShaderDispatch* clearRightCamera();
    ShaderDispatch* swapLeftRightCameras();
    ShaderDispatch* setViewport(void* viewport);
    ShaderDispatch* clearViewport();

    // Draw, then forget the values (also when nothing was drawn). With backFacesFirst the
    // draw is made twice with culling on, front faces clockwise then counter-clockwise.
    ShaderDispatch* executeDrawArrays(GLenum mode, GLint first, GLsizei count, bool backFacesFirst);
    ShaderDispatch* executeDrawElements(
        GLenum mode, GLsizei count, GLenum indexType, const void* indices, bool backFacesFirst);
    ShaderDispatch* resetCurrentShader();
    // While trusted (the render driver's frames, where all GL work outside the dispatcher is
    // followed by this call again), the program the dispatcher made current is taken to be in
    // use without asking GL before each draw; every call forgets which one that was, so the
    // next draw asks once.
    ShaderDispatch* trustProgramInUse(bool trust);
    // A run of draws with no other GL work between them (the render driver's runs of fills):
    // the attribute arrays a draw turned on stay on for the next draw, which turns off those it
    // does not take, and endRun turns off what is left, as after any draw outside a run.
    ShaderDispatch* beginRun();
    ShaderDispatch* endRun();

    // What a draw chose and why (for the drawing code's checks): the description whose
    // program is in use, and the number of draw calls made since the dispatcher was made.
    const ShaderDescription* currentShader() const { return current; }
    uint32_t drawCalls() const { return drawCallCount; }
    uint32_t shaderCount(int32_t group) const;
    ShaderDescription* shaderAt(int32_t group, uint32_t index) const;
    const float* modelMatrix() const { return model.m; }
    const float* viewMatrix() const { return view.m; }
    const float* projectionMatrix() const { return projection.m; }

private:
    ShaderDispatch();
    ~ShaderDispatch();
    void identities();
    void clearState();
    void dropCustom();
    void clearLists();
    bool prepareDraw();
    void finishDraw();
    bool sendActualData(bool checkAllUsed, const uint8_t* filter);
    bool sendDefaultValue(int32_t channel, ShaderDescription::Input& input);
    // The key of defaults among the values a uniform was sent (channel numbers added).
    static constexpr int32_t kDefaultSent = 0x10000;
    void sendRightCameraData();
    void afterDrawCall();
    static int32_t useNextTextureUnit_OpenGL(void* self);

    HNPlayer* player = nullptr;
    YLMemoryManager* heap = nullptr;
    uint8_t loaded[2]{};
    YLMatrix4 model{};
    YLMatrix4 view{};
    YLMatrix4 projection{};
    uint8_t rightCamera = 0;
    YLMatrix4 rightView{};
    YLMatrix4 rightProjection{};
    int32_t textureUnits = 0;
    ShaderVector<ShaderDescription*> lists[kGroupCount];
    ShaderDescription* current = nullptr;
    int32_t group = kGroupNone;
    YLString* customName = nullptr;
    ChannelDataPackage channels;
    ChannelDataPackage material;
    void* viewport = nullptr;
    YLMemoryManager* ownHeap = nullptr; // where the dispatcher itself lives
    uint32_t drawCallCount = 0;
    uint32_t enabledArrays = 0; // attribute arrays the draw in progress enabled
    uint32_t arraysOn = 0;      // attribute arrays earlier draws of the run left on
    bool inRun = false;         // see beginRun
    void arrayOff(GLint location);
    bool trustProgram = false; // see trustProgramInUse
    bool programInUse = false; // `current`'s program is known to be GL's current one
};
