// Graph-cut segmentation of the soft focus engine: colour models trained on the labelled pixels
// of the BGR working image, a max-flow graph with terminal weights from the models and
// neighbour weights from tables of colour similarity, and every undecided pixel of the cut
// rectangle decided into subject (255) or background (0).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gmmrgb.h"
#include "graph.h"
#include "ksf_internal.h"
#include "mmem.h"

namespace {

constexpr MLong kCertain = 10000;
// Terminal weights are kept as their difference in 16 bits: energies are signed (a colour a
// tight component fits well scores below zero) and bounded so that the difference of two,
// one of them raised by half, stays inside 16 bits.
constexpr MLong kMaxEnergy = 16383, kMinEnergy = -4096;

struct Tables {
    MByte left[256], above[256], aboveLeft[256], aboveRight[256];
    Tables()
    {
        const double diag = 100.0 / std::sqrt(2.0);
        for (int d = 0; d < 256; ++d) {
            left[d] = MByte(std::floor(100.0 * std::exp(-d * d / 25.0) + 0.5));
            above[d] = MByte(std::floor(100.0 * std::exp(-d / 25.0) + 0.5));
            aboveLeft[d] = MByte(std::floor(diag * std::exp(-d / 25.0) + 0.5));
            aboveRight[d] = MByte(std::floor(diag * std::exp(-d * d / 25.0) + 0.5));
        }
    }
};

const Tables& Weights()
{
    static const Tables t;
    return t;
}

bool Undecided(MByte l) { return l >= 1 && l <= 254; }

struct Models {
    const CGmmRgb* strongFg;
    const CGmmRgb* strongBg;
    const CGmmRgb* weakFg;
    const CGmmRgb* weakBg;
};

MLong Energy(const CGmmRgb* m, const MByte* px)
{
    if (m == nullptr)
        return 0;
    return std::clamp<MLong>(ksfGmmEnergy(*m, px[0], px[1], px[2]), kMinEnergy, kMaxEnergy);
}

// The four neighbour weights (left, above-left, above, above-right) of the node at pixel (x, y)
// inside rc, 0 where the neighbour does not exist. step 1: pixels, compared with the neighbour;
// step 2: 2 x 2 blocks, the top-left pixel compared with the two pixels towards the neighbour.
void NeighbourWeights(const KSFPARAM* p, const __tag_rect& rc, MLong x, MLong y, MLong step,
    bool lastInRow, MLong w[4])
{
    const Tables& t = Weights();
    auto px = [&](MLong xx, MLong yy) {
        return p->pBGR + size_t(yy) * p->lBGRLineBytes + 3 * size_t(xx);
    };
    const MByte* c = px(x, y);
    auto dist = [&](MLong dx, MLong dy) {
        if (step == 1)
            return ksfDist(c, px(x + dx, y + dy));
        return ksfDist2px(c, px(x + dx, y + dy), px(x + 2 * dx, y + 2 * dy));
    };
    const bool hasLeft = x > rc.left, hasUp = y > rc.top;
    w[0] = hasLeft ? t.left[dist(-1, 0)] : 0;
    w[1] = hasLeft && hasUp ? t.aboveLeft[dist(-1, -1)] : 0;
    w[2] = hasUp ? t.above[dist(0, -1)] : 0;
    w[3] = hasUp && !lastInRow ? t.aboveRight[dist(1, -1)] : 0;
}

// The node walk of the cut: nodes at every pixel (step 1) or at the top-left pixel of every
// 2 x 2 block (step 2) of the rectangle, in row order.
template <typename Visit> void Walk(const __tag_rect& rc, MLong step, Visit visit)
{
    const MLong W = rc.right - rc.left, H = rc.bottom - rc.top;
    const MLong perRow = (W + step - 1) / step;
    const MLong rows = step == 2 && H < 3 ? 1 : (H + step - 1) / step;
    for (MLong r = 0; r < rows; ++r)
        for (MLong c = 0; c < perRow; ++c)
            visit(r * perRow + c, rc.left + c * step, rc.top + r * step, c == perRow - 1, perRow);
}

void FreeModel(MHandle arena, CGmmRgb* m)
{
    MMemFree(arena, m->m_pSamples);
    MMemFree(arena, m->m_plLogWeight);
    m->m_pSamples = nullptr;
    m->m_plLogWeight = nullptr;
}

MRESULT NewModel(MHandle arena, CGmmRgb* m, MLong components)
{
    std::memset(m, 0, sizeof(CGmmRgb));
    m->m_hMem = arena;
    m->m_lCompNum = components;
    const MLong bytes = 14 * components * 4;
    auto* block = static_cast<MLong*>(MMemAlloc(arena, bytes));
    if (block == nullptr)
        return MERR_NO_MEMORY;
    std::memset(block, 0, size_t(bytes));
    m->m_plLogWeight = block;
    m->m_plLogDet = block + components;
    m->m_plMean = block + 2 * components;
    m->m_plInvCov = block + 5 * components;
    return MOK;
}

} // namespace

MRESULT ksfInitGMM(KSFPARAM* p, CGmmRgb* fg, CGmmRgb* bg, MLong subsample, MLong strong)
{
    const MByte bgLabel = strong ? 140 : 35;
    const MByte fgA = strong ? 210 : 105, fgB = strong ? 235 : 115;
    MLong nFg = 0, nBg = 0;
    for (MLong y = 0; y < p->lWorkHeight; ++y)
        for (MLong x = 0; x < p->lWorkWidth; ++x) {
            const MByte l = p->pMask[size_t(y) * p->lMaskLineBytes + x];
            nFg += (l == fgA || l == fgB) ? 1 : 0;
            nBg += l == bgLabel ? 1 : 0;
        }
    if (subsample) {
        nFg = nFg * 3 / 10;
        nBg = nBg * 3 / 10;
    }
    CGmmRgb* models[2] = {fg, bg};
    const MLong counts[2] = {nFg, nBg};
    for (int k = 0; k < 2; ++k) {
        CGmmRgb* m = models[k];
        if (counts[k] < 3 * m->m_lCompNum)
            return KSF_ERR_TRAINING;
        MMemFree(m->m_hMem, m->m_pSamples);
        m->m_pSamples = nullptr;
        m->m_lSampleNum = 0;
        m->m_pSamples = static_cast<MByte*>(MMemAlloc(m->m_hMem, 3 * counts[k]));
        if (m->m_pSamples == nullptr)
            return MERR_NO_MEMORY;
    }
    const MLong step = subsample ? 2 : 1;
    for (MLong y = 0; y < p->lWorkHeight; y += step)
        for (MLong x = 0; x < p->lWorkWidth; x += step) {
            const MByte l = p->pMask[size_t(y) * p->lMaskLineBytes + x];
            CGmmRgb* m = (l == fgA || l == fgB) ? fg : l == bgLabel ? bg : nullptr;
            if (m == nullptr || m->m_lSampleNum >= (m == fg ? nFg : nBg))
                continue;
            std::memcpy(m->m_pSamples + 3 * size_t(m->m_lSampleNum),
                p->pBGR + size_t(y) * p->lBGRLineBytes + 3 * size_t(x), 3);
            ++m->m_lSampleNum;
        }
    return MOK;
}

static MRESULT CountEdges(KSFPARAM* p, Graph* g, const __tag_rect* rc, MLong step)
{
    MLong count = 0;
    Walk(*rc, step, [&](MLong, MLong x, MLong y, bool last, MLong) {
        if (!Undecided(p->pMask[size_t(y) * p->lMaskLineBytes + x]))
            return;
        MLong w[4];
        NeighbourWeights(p, *rc, x, y, step, last, w);
        for (const MLong v : w)
            count += v != 0 ? 1 : 0;
    });
    // Four slots of room: the grid operation refuses to add when fewer than five are left.
    return g->init_graphNodeAndArc(count + 4);
}

MRESULT ksfIniGraphCut(KSFPARAM* p, Graph* g, const __tag_rect* rc)
{
    return CountEdges(p, g, rc, 1);
}

MRESULT ksfIniGraphCut2X2(KSFPARAM* p, Graph* g, const __tag_rect* rc)
{
    return CountEdges(p, g, rc, 2);
}

static void BuildAndCut(KSFPARAM* p, Graph* g, const __tag_rect* rc, const Models& m, MLong step)
{
    Walk(*rc, step, [&](MLong node, MLong x, MLong y, bool last, MLong perRow) {
        const MByte l = p->pMask[size_t(y) * p->lMaskLineBytes + x];
        const MByte* px = p->pBGR + size_t(y) * p->lBGRLineBytes + 3 * size_t(x);
        MLong s, t;
        if (l == 0) {
            s = 0;
            t = kCertain;
        } else if (l == 255) {
            s = kCertain;
            t = 0;
        } else if (l <= 105) {
            s = Energy(m.weakBg, px);
            t = Energy(m.weakFg, px);
        } else {
            s = Energy(m.strongBg, px);
            t = Energy(m.strongFg, px);
            if (l == 210)
                s = s * 3 >> 1;
            if (l == 140)
                t = t * 3 >> 1;
        }
        g->set_tweights_idx(node, s, t);
        if (!Undecided(l))
            return;
        MLong w[4];
        NeighbourWeights(p, *rc, x, y, step, last, w);
        if (x > rc->left && y > rc->top && !last) {
            g->add_edge_idx4(node, perRow, w[0], w[1], w[2], w[3]);
            return;
        }
        const MLong heads[4] = {node - 1, node - perRow - 1, node - perRow, node - perRow + 1};
        for (int k = 0; k < 4; ++k)
            if (w[k] != 0)
                g->add_edge_idx(node, heads[k], w[k], w[k]);
    });
    (void)g->maxflow(); // the sides are what is read
}

MRESULT ksfGraphCut(KSFPARAM* p, Graph* g, const __tag_rect* rc, const CGmmRgb* strongFg,
    const CGmmRgb* strongBg, const CGmmRgb* weakFg, const CGmmRgb* weakBg, float /*smooth*/,
    float /*contrast*/)
{
    BuildAndCut(p, g, rc, Models{strongFg, strongBg, weakFg, weakBg}, 1);
    Walk(*rc, 1, [&](MLong node, MLong x, MLong y, bool, MLong) {
        MByte& l = p->pMask[size_t(y) * p->lMaskLineBytes + x];
        if (Undecided(l))
            l = g->what_segment_idx(node) == 1 ? 0 : 255;
    });
    return MOK;
}

MRESULT ksfGraphCut2X2(KSFPARAM* p, Graph* g, const __tag_rect* rc, const CGmmRgb* strongFg,
    const CGmmRgb* strongBg, const CGmmRgb* weakFg, const CGmmRgb* weakBg)
{
    BuildAndCut(p, g, rc, Models{strongFg, strongBg, weakFg, weakBg}, 2);
    const MLong lb = p->lMaskLineBytes, W = rc->right - rc->left;
    MLong lastRow = -1;
    Walk(*rc, 2, [&](MLong node, MLong x, MLong y, bool last, MLong) {
        MByte* row = p->pMask + size_t(y) * lb;
        if (Undecided(row[x]))
            row[x] = g->what_segment_idx(node) == 1 ? 0 : 255;
        if (!last)
            row[x + 1] = row[x];
        if (last && y + 1 < rc->bottom && y != lastRow) {
            std::memcpy(row + lb + rc->left, row + rc->left, size_t(W));
            lastRow = y;
        }
    });
    return MOK;
}

// Trains the models of the given strengths and cuts the rectangle with one node a pixel.
static MRESULT Process(MHandle arena, KSFPARAM* p, const __tag_rect* rc, bool faces)
{
    CGmmRgb models[4];
    const MLong comps[4] = {5, faces ? 8 : 5, 5, 8};
    const int n = faces ? 4 : 2;
    MRESULT r = MOK;
    for (int k = 0; k < n && r == MOK; ++k)
        r = NewModel(arena, &models[k], comps[k]);
    if (r == MOK) {
        MRESULT t = ksfInitGMM(p, &models[0], &models[1], 0, 1);
        if (t == MOK || !faces) {
            const MRESULT a = models[0].KMeans2(), b = models[1].KMeans2();
            t = faces ? (a != MOK ? a : b) : MOK;
        }
        if (t == MOK && faces) {
            t = ksfInitGMM(p, &models[2], &models[3], 0, 0);
            if (t == MOK) {
                const MRESULT a = models[2].KMeans2(), b = models[3].KMeans2();
                t = a != MOK ? a : b;
            }
        }
        r = t;
        for (int k = 0; k < n; ++k) {
            MMemFree(arena, models[k].m_pSamples);
            models[k].m_pSamples = nullptr;
        }
    }
    if (r == MOK && faces)
        for (MLong i = 0; i < p->lWorkHeight * p->lMaskLineBytes; ++i)
            if (p->pMask[i] == 115 || p->pMask[i] == 235)
                p->pMask[i] = 255;
    if (r == MOK) {
        const MLong W = rc->right - rc->left, H = rc->bottom - rc->top;
        Graph g(arena, W * H, 0);
        const CGmmRgb* weakFg = faces ? &models[2] : nullptr;
        const CGmmRgb* weakBg = faces ? &models[3] : nullptr;
        r = ksfIniGraphCut(p, &g, rc);
        if (r == MOK) {
            r = ksfGraphCut(p, &g, rc, &models[0], &models[1], weakFg, weakBg, 100.0f, 0.04f);
        } else if (r == MERR_NO_MEMORY) {
            // One node a 2 x 2 block when the arena cannot hold one a pixel.
            g.reset_graph((H * (W + 1) + W + 1) / 4, 0);
            r = ksfIniGraphCut2X2(p, &g, rc);
            if (r == MOK)
                r = ksfGraphCut2X2(p, &g, rc, &models[0], &models[1], weakFg, weakBg);
        }
    }
    for (int k = 0; k < n; ++k)
        FreeModel(arena, &models[k]);
    return r;
}

MRESULT ksfProcessObject(MHandle arena, KSFPARAM* p, const __tag_rect* rc)
{
    return Process(arena, p, rc, false);
}

MRESULT ksfProcessHeadBodySmall(MHandle arena, KSFPARAM* p, const __tag_rect* rc)
{
    return Process(arena, p, rc, true);
}
