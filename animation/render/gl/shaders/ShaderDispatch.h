// The GL side's shader dispatcher: a draw names the group it belongs to, sends its inputs by
// channel (textures, uniforms, attribute arrays) and executes. This first form holds a small
// built-in set of programs (textured, two textures multiplied); the programs are compiled on
// first use in the current context and dropped with it.
#pragma once

#include <cstdint>

#include <GLES2/gl2.h>

struct HNPlayer;
struct YLMemoryManager;

class ShaderDispatch {
public:
    // The built-in groups.
    enum : int32_t { kGroupTexture = 2, kGroupMultiTexture = 3 };

    // A dispatcher on the player's heap, null when out of memory; delete_ frees it (its programs
    // must have been dropped with resetAll while the context was current).
    static ShaderDispatch* new_(YLMemoryManager* heap);
    static void delete_(ShaderDispatch* dispatch);

    // Binds the dispatcher to the player (each time a context is set up).
    void _init(HNPlayer* player);
    // Drops every program (the context is current).
    void resetAll();

    // Selects the program of a group by its name ("flash/texture", "flash/multitexture"); 0
    // when the set has no such program or it does not build. The channels sent afterwards
    // belong to the next draw.
    [[nodiscard]] int32_t setGroup(int32_t group, const char* name);
    // Column-major 4x4 matrices: the projection of the surface and the view of the draw.
    void setProjectionMatrix(const float* m);
    void setViewMatrix(const float* m);
    void clearViewMatrix();
    // Inputs by channel. The n-th texture (and texture coordinates) of a draw goes to the
    // program's n-th sampler. Uniform channels: "colorMul" and "colorAdd" (4 floats, straight
    // colour c' = c * mul + add, 1 and 0 until sent).
    void sendChannelTexture(const char* channel, GLuint texture, GLenum filter, GLenum wrap);
    void sendChannelAttributeArray(const char* channel, int32_t components, const float* data);
    void sendChannelUniform(const char* channel, int32_t components, const float* data);
    // Draws the arrays sent with the selected program, blending over what is there; with
    // `cullBack` back faces are not drawn.
    void executeDrawArrays(GLenum mode, GLint first, GLsizei count, bool cullBack);

private:
    struct Program {
        GLuint program;
        GLint projection, view, colorMul, colorAdd;
        GLint samplers[2];
        GLint position, texCoords[2];
        bool failed;
    };
    Program* build(int32_t which);

    HNPlayer* player = nullptr;
    Program programs[2]{};
    Program* current = nullptr;
    float projection[16]{};
    float view[16]{};
    float colorMul[4]{1, 1, 1, 1};
    float colorAdd[4]{0, 0, 0, 0};
    int32_t texturesSent = 0;
    int32_t texCoordsSent = 0;
    bool positionSent = false;
};
