// Lights: defaults, receiver groups on the player's heap, and the values handed to the lit
// shaders (the position in eye space, a directional light's direction through the view's
// inverse transpose, the spot cone's cosine).
#include "VZ3DLight.h"

#include <cmath>
#include <cstring>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNRaster.h"
#include "ShaderDispatch.h"
#include "YLMemoryManager.h"
#include "math3d_util.h"

using vz3d::dsqrt;

// The list pointers are overwritten without freeing what they held, so a light that already owns
// groups has to go through finalize first.
void VZ3DLight::clear(HNPlayer* player)
{
    const float p[3] = {0, 0, 1}, white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1};
    std::memcpy(position, p, sizeof position);
    std::memcpy(diffuse, white, sizeof diffuse);
    std::memcpy(specular, white, sizeof specular);
    std::memcpy(ambient, none, sizeof ambient);
    attenuation[0] = 1;
    attenuation[1] = attenuation[2] = 0;
    spotDirection[0] = spotDirection[1] = 0;
    spotDirection[2] = -1;
    // In degrees; values turns it into a cosine, so 180 becomes -1, which no angle to the axis
    // falls below.
    spotCutoff = 180.0f;
    spotExponent = 0.0f;
    type = kDirectional;
    head = tail = nullptr;
    groupCount = 0;
    // Without a player the heap stays null, and addGroupList then refuses every id.
    heap = player != nullptr ? player->heap : nullptr;
    auto* zero = heap != nullptr
        ? static_cast<VZ3DLightGroup*>(YLMemoryManager::alloc(heap, sizeof(VZ3DLightGroup)))
        : nullptr;
    // Group 0 enters the list only here, since addGroupList and removeGroupList take ids 1 to 7.
    // If the allocation fails the list is simply empty with a count of 0, which addGroupList can
    // still append to.
    if (zero != nullptr) {
        *zero = VZ3DLightGroup{0, nullptr, nullptr};
        head = tail = zero;
        groupCount = 1;
    }
}

void VZ3DLight::addGroupList(int32_t id)
{
    if (id < 1 || id > 7 || heap == nullptr)
        return;
    // An id already in the list is left alone, which keeps ids unique and lets removeGroupList
    // stop at its first match.
    for (VZ3DLightGroup* g = head; g != nullptr; g = g->next)
        if (g->id == id)
            return;
    auto* g = static_cast<VZ3DLightGroup*>(YLMemoryManager::alloc(heap, sizeof(VZ3DLightGroup)));
    if (g == nullptr)
        return;
    *g = VZ3DLightGroup{id, tail, nullptr};
    // A null tail means an empty list, so the new group becomes the head as well; otherwise it
    // goes after the old tail, keeping the order of insertion.
    if (tail != nullptr)
        tail->next = g;
    else
        head = g;
    tail = g;
    ++groupCount;
}

void VZ3DLight::removeGroupList(int32_t id)
{
    if (id < 1 || id > 7)
        return;
    // Both neighbours are relinked before the free, with head or tail standing in where there is
    // no neighbour. The return straight after the free matters: the loop step would read next from
    // freed memory.
    for (VZ3DLightGroup* g = head; g != nullptr; g = g->next)
        if (g->id == id) {
            (g->prev != nullptr ? g->prev->next : head) = g->next;
            (g->next != nullptr ? g->next->prev : tail) = g->prev;
            YLMemoryManager::free(g);
            --groupCount;
            return;
        }
}

void VZ3DLight::finalize()
{
    for (VZ3DLightGroup* g = head; g != nullptr;) {
        // The next pointer is read before the group is freed. The heap pointer survives finalize,
        // so ids 1 to 7 can be added again, but group 0 comes back only through clear.
        VZ3DLightGroup* next = g->next;
        YLMemoryManager::free(g);
        g = next;
    }
    head = tail = nullptr;
    groupCount = 0;
}

void VZ3DLight::values(const YLMatrix4& view, VZ3DLightValues& out) const
{
    // Starting from the struct's defaults means the fields a light type does not use hold no
    // leftovers, and positional and spot need setting only where they apply.
    out = VZ3DLightValues{};
    std::memcpy(out.ambient, ambient, sizeof ambient);
    std::memcpy(out.diffuse, diffuse, sizeof diffuse);
    std::memcpy(out.specular, specular, sizeof specular);
    const float* v = view.m;
    if (type != kDirectional) {
        out.positional = true;
        // The view is column-major with its translation in v[12] to v[14]. A position of (0, 0, 1)
        // under a view that only moves by (0, 0, -5) comes out as (0, 0, -4).
        for (int r = 0; r < 3; r++)
            out.position[r]
                = v[r] * position[0] + v[4 + r] * position[1] + v[8 + r] * position[2] + v[12 + r];
        if (type == kSpot) {
            out.spot = true;
            // A cutoff of 60 degrees is sent as 0.5 and 90 degrees as 0.
            out.spotCutoff = static_cast<float>(
                std::cos(static_cast<double>(spotCutoff / 180.0f * 3.14159274f)));
            std::memcpy(out.spotDirection, spotDirection, sizeof spotDirection);
            out.spotExponent = spotExponent;
        }
        std::memcpy(out.attenuation, attenuation, sizeof attenuation);
        return;
    }
    float d[3] = {position[0], position[1], position[2]};
    // A zero vector is left as it is, which avoids dividing by zero.
    auto normalize = [](float* x) {
        const float len = dsqrt((x[0] * x[0] + x[1] * x[1]) + x[2] * x[2]);
        if (len != 0.0f)
            for (int k = 0; k < 3; k++)
                x[k] /= len;
    };
    normalize(d);
    // A[r][c] = v[4c + r]; (A^-1)^T has the cofactors of A in place, over det.
    auto a = [&](int r, int c) { return v[4 * c + r]; };
    float cof[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            // Taking the indices cyclically builds the cofactor's sign in. For r = 0, c = 1 this
            // gives a(1,2)*a(2,0) - a(1,0)*a(2,2), already the negated minor.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = a(r1, c1) * a(r2, c2) - a(r1, c2) * a(r2, c1);
        }
    const float det = (a(0, 0) * cof[0][0] + a(0, 1) * cof[0][1]) + a(0, 2) * cof[0][2];
    float e[3] = {d[0], d[1], d[2]};
    // A view that is nearly singular is not inverted; the direction then stays in the space it was
    // given in. A uniform scale of 0.05 has a determinant of 0.000125 and takes this way out.
    if (std::fabs(static_cast<double>(det)) >= 0.0005)
        for (int r = 0; r < 3; r++)
            e[r] = ((cof[r][0] * d[0] + cof[r][1] * d[1]) + cof[r][2] * d[2]) / det;
    // The inverse transpose changes lengths (a view scaling by 2 halves the vector), so the result
    // is brought back to unit length.
    normalize(e);
    std::memcpy(out.direction, e, sizeof e);
}

void VZ3DLight::setLight(int32_t, HNPlayer* player) const
{
    // Any missing link from player to dispatcher ends the call before a uniform is sent.
    HNCore* core = player != nullptr ? player->core : nullptr;
    HNRaster* raster = core != nullptr ? core->display.raster : nullptr;
    auto* shaders
        = raster != nullptr ? static_cast<ShaderDispatch*>(raster->shaderDispatch) : nullptr;
    if (shaders == nullptr)
        return;
    YLMatrix4 view;
    std::memcpy(view.m, shaders->viewMatrix(), sizeof view.m);
    VZ3DLightValues l;
    values(view, l);
    shaders->sendChannelUniform(kChannelLightColorAmbient, kTypeVec4, l.ambient);
    shaders->sendChannelUniform(kChannelLightColorDiffuse, kTypeVec4, l.diffuse);
    shaders->sendChannelUniform(kChannelLightColorSpecular, kTypeVec4, l.specular);
    // This mirrors the branches in values: a directional light sends only its direction, the
    // others a position and attenuation, and the spot values only for a spot.
    if (l.positional) {
        shaders->sendChannelUniform(kChannelLightPosition, kTypeVec3, l.position);
        if (l.spot) {
            shaders->sendChannelUniform(kChannelSpotCutoff, kTypeFloat, &l.spotCutoff);
            shaders->sendChannelUniform(kChannelSpotDirection, kTypeVec3, l.spotDirection);
            shaders->sendChannelUniform(kChannelSpotExponent, kTypeFloat, &l.spotExponent);
        }
        shaders->sendChannelUniform(kChannelLightAttenuation, kTypeVec3, l.attenuation);
    } else {
        shaders->sendChannelUniform(kChannelLightDirection, kTypeVec3, l.direction);
    }
}
