// The deformation sheet: its particle grid and constraints, the Verlet step with relaxation,
// pins, forces, a z limit and the grab, the Bezier surface tabulated for the output grid, and
// the two textured draws of the surface.
#include "Deform2D.h"

#include <cmath>
#include <cstring>

#include <GLES2/gl2.h>

#include "HNRaster.h"
#include "YLElementBitmap.h"
#include "YLMemoryManager.h"
#include "shaders/ShaderDispatch.h"
#include "textures/HNGLBitmap.h"

namespace {

// Gives zeroed memory, or null for a count below 1 or a size above 0x7FFFFFFF bytes. The 64-bit
// count keeps the size test from overflowing at the grid sizes Deform2D_Initialize admits.
template <typename T> T* allocArray(YLMemoryManager* heap, int64_t count)
{
    if (count <= 0 || count * int64_t(sizeof(T)) > int64_t(0x7FFFFFFF))
        return nullptr;
    return static_cast<T*>(YLMemoryManager::allocClear(heap, uint32_t(count * int64_t(sizeof(T)))));
}

// Takes the pointer by reference and clears it, so releasing the same array twice does nothing the
// second time.
template <typename T> void freeArray(T*& p)
{
    if (p != nullptr)
        YLMemoryManager::free(p);
    p = nullptr;
}

// Moves both ends of a constraint towards its rest length by `share` of the difference each;
// coinciding ends have no direction and stay.
void relax(float* positions, const Deform2D_Constraint& c, float share)
{
    float* a = positions + size_t(c.a) * 3;
    float* b = positions + size_t(c.b) * 3;
    const float dx = b[0] - a[0], dy = b[1] - a[1], dz = b[2] - a[2];
    const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Written as a negated comparison so that a NaN length is turned away as well as zero.
    if (!(len > 0.0f))
        return;
    // With a rest length of 10, ends 14 apart and a share of 0.5, f is 4 / 14 * 0.5 and each end
    // moves 2, which restores 10. With a share of 0.125 each moves 0.5 and 13 remains.
    const float f = (len - c.rest) / len * share;
    a[0] += dx * f;
    a[1] += dy * f;
    a[2] += dz * f;
    b[0] -= dx * f;
    b[1] -= dy * f;
    b[2] -= dz * f;
}

// grabX alone carries the state of the grab; grabY means nothing while grabX is kDeform2DFree.
bool grabbing(const Deform2D_ParticleSystem* s) { return s->grabX != kDeform2DFree; }

// Lays the particles out row by row, splitW + 1 to a row, and writes constraints and indices in
// the same walk. It trusts the arrays to have the sizes computed in Deform2D_Initialize.
void spliteRect(Deform2D_ParticleSystem* s, int32_t splitH, int32_t splitW, float left, float top,
    float right, float bottom)
{
    s->cellWidth = (right - left) / float(splitW);
    s->cellHeight = (bottom - top) / float(splitH);
    const float diagonal = std::sqrt(s->cellWidth * s->cellWidth + s->cellHeight * s->cellHeight);
    int32_t c = 0, t = 0;
    const int32_t across = splitW + 1;
    for (int32_t i = 0; i <= splitH; ++i)
        for (int32_t j = 0; j <= splitW; ++j) {
            const int32_t k = i * across + j;
            float* p = s->positions + size_t(k) * 3;
            p[0] = left + float(j) * s->cellWidth;
            p[1] = top + float(i) * s->cellHeight;
            p[2] = 0.0f;
            // Equal present and previous positions mean no velocity, so the sheet starts at rest.
            std::memcpy(s->previous + size_t(k) * 3, p, 3 * sizeof(float));
            if (i < splitH && j < splitW) {
                // Each cell adds its top and left edges and both diagonals. The right and bottom
                // borders of the sheet belong to no further cell, so the branches below add them,
                // and no edge is entered twice.
                s->constraints[c++] = {k, k + 1, s->cellWidth};
                s->constraints[c++] = {k, k + across, s->cellHeight};
                s->constraints[c++] = {k, k + across + 1, diagonal};
                s->constraints[c++] = {k + 1, k + across, diagonal};
                // The indices fit 16 bits because Deform2D_Initialize admits at most 0x10000
                // particles, the last being 65535.
                const uint16_t tri[6]
                    = {uint16_t(k), uint16_t(k + across), uint16_t(k + across + 1), uint16_t(k),
                        uint16_t(k + 1), uint16_t(k + across + 1)};
                std::memcpy(s->indices + t, tri, sizeof tri);
                t += 6;
            } else if (j == splitW && i < splitH) {
                s->constraints[c++] = {k, k + across, s->cellHeight};
            } else if (i == splitH && j < splitW) {
                s->constraints[c++] = {k, k + 1, s->cellWidth};
            }
        }
}

// Ties the ends of the middle row and of the middle column together at the sheet's full width and
// height. With 4 rows and 6 columns the pairs are 14 and 20, then 3 and 31. The cell sizes must
// already be set by spliteRect.
void weakConstraints(Deform2D_ParticleSystem* s)
{
    const int32_t across = s->columns + 1;
    const int32_t m = s->rows / 2, c = s->columns / 2;
    s->weak[0] = {m * across, m * across + s->columns, s->cellWidth * float(s->columns)};
    s->weak[1] = {c, s->rows * across + c, s->cellHeight * float(s->rows)};
    s->weakConstraintCount = 2;
}

// Velocity is not stored but is the difference from the previous position. At 10, coming from 8,
// with a force of 64 and a squared step of 1/64, a coordinate goes to 10 + 2 + 1 = 13, and 10
// becomes the previous one.
void verlet(Deform2D_ParticleSystem* s, const Deform2D_InputData* input)
{
    const int32_t n = s->particleCount * 3;
    for (int32_t i = 0; i < n; ++i) {
        const float p = s->positions[i];
        const float force = input != nullptr && input->forces != nullptr ? input->forces[i] : 0.0f;
        s->positions[i] = p + (p - s->previous[i]) + force * s->timeStepSquared;
        s->previous[i] = p;
    }
}

// Each constraint is solved on positions the ones before it have already moved, so one pass only
// approaches a solution and more iterations make the sheet stiffer.
void satisfyConstraints(Deform2D_ParticleSystem* s, const Deform2D_InputData* input)
{
    const int32_t n = s->particleCount * 3;
    for (int32_t pass = 0; pass < s->iterations; ++pass) {
        for (int32_t i = 0; i < s->constraintCount; ++i)
            relax(s->positions, s->constraints[i], 0.5f);
        // The small share lets these long constraints pull gently against the cell constraints,
        // which correct their full difference.
        for (int32_t i = 0; i < s->weakConstraintCount; ++i)
            relax(s->positions, s->weak[i], 0.125f);
        if (grabbing(s))
            for (const Deform2D_GrabSlot& slot : s->grab) {
                if (slot.particle == kDeform2DNoParticle)
                    continue;
                float* p = s->positions + size_t(slot.particle) * 3;
                const float dx = p[0] - s->grabX, dy = p[1] - s->grabY;
                const float len = std::sqrt(dx * dx + dy * dy);
                if (!(len > 0.0f))
                    continue;
                // Moves the particle half of the way back to the distance it had when grabbed:
                // with a rest of 5 and a distance of 9 it moves 2. The grab point itself does not
                // yield, and z is left alone.
                const float f = (len - slot.rest) / len * 0.5f;
                p[0] -= dx * f;
                p[1] -= dy * f;
            }
        // Pins come last in each pass so that they undo whatever the constraints did to them. They
        // work per coordinate: a particle can be held in x and y and still move in z.
        if (input != nullptr && input->pinned != nullptr)
            for (int32_t i = 0; i < n; ++i)
                if (input->pinned[i] != kDeform2DFree)
                    s->positions[i] = input->pinned[i];
    }
    if (input == nullptr || input->zLimit == kDeform2DFree)
        return;
    for (int32_t k = 0; k < s->particleCount; ++k) {
        float& z = s->positions[size_t(k) * 3 + 2];
        // Side 1 makes the limit an upper bound, any other value a lower one. It is applied after
        // the last pass, so it also overrules a pinned z.
        if (input->zLimitSide == 1 ? z > input->zLimit : z < input->zLimit)
            z = input->zLimit;
    }
}

// The weights depend only on the grid sizes, so they are computed once and not at each draw. The
// parameter runs from 0 to 1 inclusive: with 5 output rows, row 1 lies at 0.25. Fewer than 2 rows
// or columns would divide by zero, which Deform2D_Initialize rules out.
void preBezierBlend(Deform2D_BezierSurface* b)
{
    for (int32_t i = 0; i < b->outRows; ++i)
        for (int32_t k = 0; k <= b->splitH; ++k)
            b->rowBlend[i * (b->splitH + 1) + k]
                = BezierSurface_bezierBlend(k, float(i) / float(b->outRows - 1), b->splitH);
    for (int32_t j = 0; j < b->outCols; ++j)
        for (int32_t l = 0; l <= b->splitW; ++l)
            b->columnBlend[j * (b->splitW + 1) + l]
                = BezierSurface_bezierBlend(l, float(j) / float(b->outCols - 1), b->splitW);
}

// Sends a bitmap's texture matrix, and its texture when it has one (made now when missing).
bool sendBitmap(ShaderDispatch* shaders, YLElementBitmap* bitmap, HNRaster* raster)
{
    (void)HNGLBitmap_decodeGLPadded(bitmap, raster);
    // Only the diagonal is filled, so u and v are scaled independently.
    const float textureMatrix[4] = {bitmap->textureScaleU, 0.0f, 0.0f, bitmap->textureScaleV};
    shaders->sendChannelUniform(kChannelTextureMatrix, kTypeMat2, textureMatrix);
    if (bitmap->getTextureIDPaddedImage() == 0)
        return false;
    shaders->sendChannelTexture(kChannelTexture, kTypeSampler2D,
        GLuint(bitmap->getTextureIDPaddedImage()), GL_LINEAR, GL_CLAMP_TO_EDGE);
    return true;
}

} // namespace

// The Bernstein weight of control point k among n + 1 at parameter u: the binomial coefficient
// times u to the k and (1 - u) to the n - k. For k = 1, n = 3, u = 0.5 it is 3 * 0.5 * 0.25 =
// 0.375.
float BezierSurface_bezierBlend(int32_t k, float u, int32_t n)
{
    float blend = 1.0f;
    int32_t kn = k, nkn = n - k;
    // Multiplications and divisions alternate so that the running product stays smaller than full
    // factorials would be.
    for (int32_t nn = n; nn >= 1; --nn) {
        blend *= float(nn);
        if (kn > 1)
            blend /= float(kn--);
        if (nkn > 1)
            blend /= float(nkn--);
    }
    if (k > 0)
        blend *= std::pow(u, float(k));
    if (n - k > 0)
        blend *= std::pow(1.0f - u, float(n - k));
    return blend;
}

// Every particle contributes to every output point, so the cost is the product of both grid sizes.
// The surface meets the corner particles exactly, while the inner ones only attract it. Both
// output arrays must hold three floats for each output point.
void BezierSurface_bezierSurface(
    const Deform2D_BezierSurface* b, const float* particles, float* positions, float* mirrored)
{
    const int32_t across = b->splitW + 1;
    for (int32_t i = 0; i < b->outRows; ++i)
        for (int32_t j = 0; j < b->outCols; ++j) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            for (int32_t k = 0; k <= b->splitH; ++k) {
                const float row = b->rowBlend[i * (b->splitH + 1) + k];
                for (int32_t l = 0; l <= b->splitW; ++l) {
                    const float w = row * b->columnBlend[j * across + l];
                    const float* p = particles + size_t(k * across + l) * 3;
                    sum[0] += w * p[0];
                    sum[1] += w * p[1];
                    sum[2] += w * p[2];
                }
            }
            std::memcpy(positions + size_t(i * b->outCols + j) * 3, sum, sizeof sum);
        }
    // The same points with the columns of each row reversed: with 4 columns, column 0 takes column
    // 3. Under the same index list the triangles then wind the other way, which lets face culling
    // tell the two sides apart.
    for (int32_t i = 0; i < b->outRows; ++i)
        for (int32_t j = 0; j < b->outCols; ++j)
            std::memcpy(mirrored + size_t(i * b->outCols + j) * 3,
                positions + size_t(i * b->outCols + (b->outCols - 1 - j)) * 3, 3 * sizeof(float));
}

// One step of fixed length, whatever time has passed since the last call. The constraints move
// positions but not the previous ones, so their corrections become part of the next step's
// velocity.
void ParticleSystem_timeStep(Deform2D_ParticleSystem* s, const Deform2D_InputData* input)
{
    verlet(s, input);
    satisfyConstraints(s, input);
}

void ParticleSystem_releaseConstraint(Deform2D_ParticleSystem* s)
{
    s->grabX = kDeform2DFree;
    for (Deform2D_GrabSlot& slot : s->grab)
        slot.particle = kDeform2DNoParticle;
}

// Takes hold of four particles less than one cell away from the point in both x and y. With cells
// of 10 on a flat sheet starting at 0, the point 23, 17 finds x 20 and 30 and y 10 and 20. If more
// qualify, the first four in row order are taken; with fewer there is no grab.
void ParticleSystem_makeConstraint(int32_t x, int32_t y, Deform2D_ParticleSystem* s)
{
    if (grabbing(s))
        return;
    ParticleSystem_releaseConstraint(s);
    const float gx = float(x), gy = float(y);
    int32_t taken = 0;
    for (int32_t k = 0; k < s->particleCount && taken < 4; ++k) {
        const float* p = s->positions + size_t(k) * 3;
        if (p[0] > gx - s->cellWidth && p[0] < gx + s->cellWidth && p[1] > gy - s->cellHeight
            && p[1] < gy + s->cellHeight) {
            const float dx = p[0] - gx, dy = p[1] - gy;
            // The distance at the moment of the grab becomes the rest length, so taking hold does
            // not itself pull the sheet.
            s->grab[taken++] = {k, std::sqrt(dx * dx + dy * dy)};
        }
    }
    if (taken < 4) {
        ParticleSystem_releaseConstraint(s);
        return;
    }
    // Set only once four slots are filled, since a grabX other than kDeform2DFree switches the
    // grab on.
    s->grabX = gx;
    s->grabY = gy;
}

void ParticleSystem_moveConstraint(int32_t x, int32_t y, Deform2D_ParticleSystem* s)
{
    if (!grabbing(s)) {
        ParticleSystem_makeConstraint(x, y, s);
        return;
    }
    for (const Deform2D_GrabSlot& slot : s->grab)
        if (slot.particle == kDeform2DNoParticle) {
            ParticleSystem_releaseConstraint(s);
            return;
        }
    // Only the point moves here; the particles follow in the passes of the next time steps, at the
    // distances recorded when they were grabbed.
    s->grabX = float(x);
    s->grabY = float(y);
}

// reach-kept: deform-mesh service; no path hit-tests the mesh
int32_t ParticleSystem_inRange(int32_t x, int32_t y, const Deform2D_ParticleSystem* s)
{
    // Compares with corner particles only, bounds included, so bulges of a deformed sheet are not
    // considered.
    const float* first = s->positions;
    const float* topRight = s->positions + size_t(s->columns) * 3;
    const float* last = s->positions + size_t(s->particleCount - 1) * 3;
    const float xmin = std::fmin(first[0], std::fmin(topRight[0], last[0]));
    const float xmax = std::fmax(first[0], std::fmax(topRight[0], last[0]));
    const float px = float(x), py = float(y);
    return px >= xmin && px <= xmax && py >= topRight[1] && py <= last[1] ? 1 : 0;
}

// Builds the whole sheet centred on cx, cy, or answers 0 with no array left allocated. A structure
// that still owns arrays must go through Deform2D_Finalize first, because its pointers are
// overwritten here.
int32_t Deform2D_Initialize(float cx, float cy, float width, float height, int32_t splitW,
    int32_t splitH, int32_t outCols, int32_t outRows, int32_t iterations, Deform2D* d,
    YLMemoryManager* heap)
{
    if (d == nullptr)
        return 0;
    std::memset(d, 0, sizeof *d);
    const int64_t particles = (int64_t(splitW) + 1) * (int64_t(splitH) + 1);
    const int64_t vertices = int64_t(outRows) * int64_t(outCols);
    // A cell needs at least one split each way and a surface two points each way. The upper bounds
    // keep all vertex numbers within 16-bit indices.
    if (splitW < 1 || splitH < 1 || outCols < 2 || outRows < 2 || particles > 0x10000
        || vertices > 0x10000)
        return 0;
    d->heap = heap;
    const float left = cx - width / 2.0f, top = cy - height / 2.0f;
    d->outRows = outRows;
    d->outCols = outCols;
    d->surfacePositions = allocArray<float>(heap, vertices * 3);
    d->mirroredPositions = allocArray<float>(heap, vertices * 3);
    d->textureCoordinates = allocArray<float>(heap, vertices * 2);
    d->outputIndices = allocArray<uint16_t>(heap, (outRows - 1) * (outCols - 1) * 6);

    Deform2D_InputData& in = d->input;
    in.zLimit = kDeform2DFree;
    in.zLimitSide = 1;
    in.pinned = allocArray<float>(heap, particles * 3);
    in.forces = allocArray<float>(heap, particles * 3);
    in.particleCount = int32_t(particles);

    Deform2D_ParticleSystem& s = d->particles;
    s.iterations = iterations;
    // The square of a time step of 1/8.
    s.timeStepSquared = 1.0f / 64.0f;
    ParticleSystem_releaseConstraint(&s);
    s.grabY = kDeform2DFree;
    s.rows = splitH;
    s.columns = splitW;
    s.particleCount = int32_t(particles);
    // Must equal what spliteRect writes: 2 columns and 3 rows give 24 for the cells plus 5 for the
    // right and bottom borders, 29 in all.
    s.constraintCount = 4 * splitW * splitH + splitW + splitH;
    s.indexCount = 6 * splitW * splitH;
    s.positions = allocArray<float>(heap, particles * 3);
    s.previous = allocArray<float>(heap, particles * 3);
    s.indices = allocArray<uint16_t>(heap, s.indexCount);
    s.constraints = allocArray<Deform2D_Constraint>(heap, s.constraintCount);

    Deform2D_BezierSurface& b = d->surface;
    b.outRows = outRows;
    b.outCols = outCols;
    b.splitH = splitH;
    b.splitW = splitW;
    b.rowBlend = allocArray<float>(heap, int64_t(outRows) * (splitH + 1));
    b.columnBlend = allocArray<float>(heap, int64_t(outCols) * (splitW + 1));

    // One test covers all the allocations; the structure was zeroed beforehand, so
    // Deform2D_Finalize can tell which arrays exist.
    if (d->surfacePositions == nullptr || d->mirroredPositions == nullptr
        || d->textureCoordinates == nullptr || d->outputIndices == nullptr || in.pinned == nullptr
        || in.forces == nullptr || s.positions == nullptr || s.previous == nullptr
        || s.indices == nullptr || s.constraints == nullptr || b.rowBlend == nullptr
        || b.columnBlend == nullptr) {
        Deform2D_Finalize(d);
        return 0;
    }
    // spliteRect goes first because weakConstraints reads the cell sizes it stores.
    spliteRect(&s, splitH, splitW, left, top, left + width, top + height);
    weakConstraints(&s);
    preBezierBlend(&b);
    for (int32_t i = 0; i < outRows; ++i)
        for (int32_t j = 0; j < outCols; ++j) {
            float* t = d->textureCoordinates + size_t(i * outCols + j) * 2;
            // u falls from 1 to 0 along a row, matching the mirrored positions, whose column 0 is
            // the sheet's right edge. With 5 columns, column 1 gets 0.75.
            t[0] = float(outCols - 1 - j) / float(outCols - 1);
            t[1] = float(i) / float(outRows - 1);
        }
    uint16_t* o = d->outputIndices;
    for (int32_t i = 0; i < outRows - 1; ++i)
        for (int32_t j = 0; j < outCols - 1; ++j) {
            const int32_t a = i * outCols + j;
            // Both triangles of a cell wind the same way, as culling requires. With 4 columns, the
            // cell at row 1, column 2 gives 6, 7, 11 and 6, 11, 10.
            const uint16_t tri[6] = {uint16_t(a), uint16_t(a + 1), uint16_t(a + outCols + 1),
                uint16_t(a), uint16_t(a + outCols + 1), uint16_t(a + outCols)};
            std::memcpy(o, tri, sizeof tri);
            o += 6;
        }
    return 1;
}

// Serves finished and half-built sheets alike and may be repeated. The structure itself stays with
// the caller, and its null positions make Deform2D_Renderer return at once.
void Deform2D_Finalize(Deform2D* d)
{
    if (d == nullptr)
        return;
    freeArray(d->particles.positions);
    freeArray(d->particles.previous);
    freeArray(d->particles.indices);
    freeArray(d->particles.constraints);
    freeArray(d->surface.rowBlend);
    freeArray(d->surface.columnBlend);
    freeArray(d->input.pinned);
    freeArray(d->input.forces);
    freeArray(d->surfacePositions);
    freeArray(d->mirroredPositions);
    freeArray(d->textureCoordinates);
    freeArray(d->outputIndices);
}

// Each call also advances the simulation by one step, so the sheet moves only as often as it is
// drawn. The GL context must be current.
void Deform2D_Renderer(
    YLElementBitmap* front, YLElementBitmap* back, Deform2D* d, const YLMatrix4*, HNRaster* raster)
{
    if (d == nullptr || d->particles.positions == nullptr || front == nullptr || raster == nullptr)
        return;
    auto* shaders = static_cast<ShaderDispatch*>(raster->shaderDispatch);
    if (shaders == nullptr)
        return;
    // Stays enabled on return; the render driver's updateRenderState switches it off again.
    glEnable(GL_CULL_FACE);
    ParticleSystem_timeStep(&d->particles, &d->input);
    BezierSurface_bezierSurface(
        &d->surface, d->particles.positions, d->surfacePositions, d->mirroredPositions);
    const GLsizei count = GLsizei((d->outRows - 1) * (d->outCols - 1) * 6);
    // The vertex and index arrays lie in plain memory. With a buffer bound, GL would read their
    // addresses as offsets into it.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);

    shaders->setGroup(kGroupTexture);
    (void)sendBitmap(shaders, front, raster);
    shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, d->mirroredPositions)
        ->sendChannelAttributeArray(kChannelTexCoord, 2, GL_FLOAT, 0, 0, d->textureCoordinates)
        ->executeDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, d->outputIndices, false);

    shaders->setGroup(kGroupTexture);
    if (back != nullptr && sendBitmap(shaders, back, raster))
        shaders->sendChannelAttributeArray(
            kChannelTexCoord, 2, GL_FLOAT, 0, 0, d->textureCoordinates);
    // The unmirrored positions with the same indices give the opposite winding, so this draw
    // covers the side of the sheet that culling removed from the first.
    shaders->sendChannelAttributeArray(kChannelPosition, 3, GL_FLOAT, 0, 0, d->surfacePositions)
        ->executeDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_SHORT, d->outputIndices, false);
}
