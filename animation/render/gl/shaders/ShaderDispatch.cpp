// The built-in shader set and its dispatcher: one vertex stage (position through projection and
// view, texture coordinates passed on) and two fragment stages, one texture under a colour
// transform and two textures multiplied, blended over the target with straight alpha.
#include "ShaderDispatch.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "HNPlayer.h"
#include "YLMemoryManager.h"
#include "vzHAL.h"

namespace {

constexpr const char* kVertex = R"(
uniform mat4 u_projection;
uniform mat4 u_view;
attribute vec3 a_position;
attribute vec2 a_texCoord0;
attribute vec2 a_texCoord1;
varying vec2 v_texCoord0;
varying vec2 v_texCoord1;
void main() {
    gl_Position = u_projection * u_view * vec4(a_position, 1.0);
    v_texCoord0 = a_texCoord0;
    v_texCoord1 = a_texCoord1;
}
)";

constexpr const char* kTexture = R"(
precision mediump float;
uniform sampler2D u_texture0;
uniform vec4 u_colorMul;
uniform vec4 u_colorAdd;
varying vec2 v_texCoord0;
void main() {
    gl_FragColor = clamp(texture2D(u_texture0, v_texCoord0) * u_colorMul + u_colorAdd, 0.0, 1.0);
}
)";

constexpr const char* kMultiTexture = R"(
precision mediump float;
uniform sampler2D u_texture0;
uniform sampler2D u_texture1;
varying vec2 v_texCoord0;
varying vec2 v_texCoord1;
void main() {
    gl_FragColor = texture2D(u_texture0, v_texCoord0) * texture2D(u_texture1, v_texCoord1);
}
)";

struct Entry {
    int32_t group;
    const char* name;
    const char* fragment;
};
constexpr Entry kSet[] = {
    {ShaderDispatch::kGroupTexture, "flash/texture", kTexture},
    {ShaderDispatch::kGroupMultiTexture, "flash/multitexture", kMultiTexture},
};

void identity(float* m)
{
    std::memset(m, 0, 16 * sizeof(float));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void report(HNPlayer* player, const char* what, GLuint object, bool program)
{
    char log[256] = {0};
    if (program)
        glGetProgramInfoLog(object, sizeof log - 1, nullptr, log);
    else
        glGetShaderInfoLog(object, sizeof log - 1, nullptr, log);
    char text[360];
    std::snprintf(text, sizeof text, "Engine Shader Error: %s: %s", what, log);
    if (player != nullptr)
        hncb_DebugOut(player, text);
}

GLuint compile(HNPlayer* player, GLenum kind, const char* source)
{
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        report(player, kind == GL_VERTEX_SHADER ? "vertex" : "fragment", shader, false);
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

} // namespace

ShaderDispatch* ShaderDispatch::new_(YLMemoryManager* heap)
{
    void* memory = YLMemoryManager::allocClear(heap, sizeof(ShaderDispatch));
    return memory != nullptr ? new (memory) ShaderDispatch() : nullptr;
}

void ShaderDispatch::delete_(ShaderDispatch* dispatch)
{
    if (dispatch == nullptr)
        return;
    dispatch->~ShaderDispatch();
    YLMemoryManager::free(dispatch);
}

void ShaderDispatch::_init(HNPlayer* owner)
{
    player = owner;
    identity(projection);
    identity(view);
}

void ShaderDispatch::resetAll()
{
    for (Program& p : programs) {
        if (p.program != 0)
            glDeleteProgram(p.program);
        p = Program{};
    }
    current = nullptr;
}

ShaderDispatch::Program* ShaderDispatch::build(int32_t which)
{
    Program& p = programs[which];
    if (p.program != 0)
        return &p;
    if (p.failed)
        return nullptr;
    const GLuint vs = compile(player, GL_VERTEX_SHADER, kVertex);
    const GLuint fs = vs != 0 ? compile(player, GL_FRAGMENT_SHADER, kSet[which].fragment) : 0;
    if (fs == 0) {
        if (vs != 0)
            glDeleteShader(vs);
        p.failed = true;
        return nullptr;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        report(player, kSet[which].name, program, true);
        glDeleteProgram(program);
        p.failed = true;
        return nullptr;
    }
    p.program = program;
    p.projection = glGetUniformLocation(program, "u_projection");
    p.view = glGetUniformLocation(program, "u_view");
    p.colorMul = glGetUniformLocation(program, "u_colorMul");
    p.colorAdd = glGetUniformLocation(program, "u_colorAdd");
    p.samplers[0] = glGetUniformLocation(program, "u_texture0");
    p.samplers[1] = glGetUniformLocation(program, "u_texture1");
    p.position = glGetAttribLocation(program, "a_position");
    p.texCoords[0] = glGetAttribLocation(program, "a_texCoord0");
    p.texCoords[1] = glGetAttribLocation(program, "a_texCoord1");
    return &p;
}

int32_t ShaderDispatch::setGroup(int32_t group, const char* name)
{
    current = nullptr;
    texturesSent = texCoordsSent = 0;
    positionSent = false;
    colorMul[0] = colorMul[1] = colorMul[2] = colorMul[3] = 1.0f;
    colorAdd[0] = colorAdd[1] = colorAdd[2] = colorAdd[3] = 0.0f;
    for (int32_t i = 0; i < int32_t(sizeof kSet / sizeof kSet[0]); ++i)
        if (kSet[i].group == group && std::strcmp(kSet[i].name, name) == 0) {
            current = build(i);
            break;
        }
    if (current == nullptr)
        return 0;
    glUseProgram(current->program);
    return 1;
}

void ShaderDispatch::setProjectionMatrix(const float* m)
{
    std::memcpy(projection, m, sizeof projection);
}
void ShaderDispatch::setViewMatrix(const float* m) { std::memcpy(view, m, sizeof view); }
void ShaderDispatch::clearViewMatrix() { identity(view); }

void ShaderDispatch::sendChannelTexture(const char*, GLuint texture, GLenum filter, GLenum wrap)
{
    if (current == nullptr || texturesSent >= 2)
        return;
    const int32_t unit = texturesSent++;
    glActiveTexture(GL_TEXTURE0 + GLenum(unit));
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(wrap));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(wrap));
    if (current->samplers[unit] >= 0)
        glUniform1i(current->samplers[unit], unit);
}

void ShaderDispatch::sendChannelAttributeArray(
    const char* channel, int32_t components, const float* data)
{
    if (current == nullptr)
        return;
    GLint location = -1;
    if (std::strcmp(channel, "position") == 0) {
        location = current->position;
        positionSent = true;
    } else if (std::strcmp(channel, "texCoord") == 0 && texCoordsSent < 2) {
        location = current->texCoords[texCoordsSent++];
    }
    if (location < 0)
        return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(GLuint(location));
    glVertexAttribPointer(GLuint(location), components, GL_FLOAT, GL_FALSE, 0, data);
}

void ShaderDispatch::sendChannelUniform(const char* channel, int32_t components, const float* data)
{
    if (components != 4)
        return;
    if (std::strcmp(channel, "colorMul") == 0)
        std::memcpy(colorMul, data, sizeof colorMul);
    else if (std::strcmp(channel, "colorAdd") == 0)
        std::memcpy(colorAdd, data, sizeof colorAdd);
}

void ShaderDispatch::executeDrawArrays(GLenum mode, GLint first, GLsizei count, bool cullBack)
{
    if (current == nullptr || !positionSent)
        return;
    glUniformMatrix4fv(current->projection, 1, GL_FALSE, projection);
    glUniformMatrix4fv(current->view, 1, GL_FALSE, view);
    if (current->colorMul >= 0)
        glUniform4fv(current->colorMul, 1, colorMul);
    if (current->colorAdd >= 0)
        glUniform4fv(current->colorAdd, 1, colorAdd);
    if (cullBack) {
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
    } else {
        glDisable(GL_CULL_FACE);
    }
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDrawArrays(mode, first, count);
    // The arrays were the caller's: none stays enabled past the draw.
    for (GLint location : {current->position, current->texCoords[0], current->texCoords[1]})
        if (location >= 0)
            glDisableVertexAttribArray(GLuint(location));
    glActiveTexture(GL_TEXTURE0);
    texturesSent = texCoordsSent = 0;
    positionSent = false;
}
