// Max-flow graph of the soft focus segmentation: flows of random graphs and pixel grids equal a
// plain augmenting-path reference computed here, the reported sides form a cut of that value,
// and the small cases of terminal weights and doubled edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <queue>
#include <random>
#include <vector>

#include "../common/test_arena.h"
#include "graph.h"

namespace {

using Arena = imagingtest::Arena<4000000>;

// Capacities of a graph with source n and sink n + 1, as a dense matrix.
struct Reference {
    int n;
    std::vector<long> cap;
    explicit Reference(int nodes) : n(nodes), cap(size_t(nodes + 2) * (nodes + 2), 0) { }
    long& at(int a, int b) { return cap[size_t(a) * (n + 2) + b]; }
    // Shortest augmenting paths on a copy (Edmonds-Karp).
    long maxflow() const
    {
        Reference r = *this;
        const int s = n, t = n + 1, m = n + 2;
        long flow = 0;
        while (true) {
            std::vector<int> prev(size_t(m), -1);
            prev[size_t(s)] = s;
            std::queue<int> q;
            q.push(s);
            while (!q.empty() && prev[size_t(t)] < 0) {
                const int a = q.front();
                q.pop();
                for (int b = 0; b < m; ++b)
                    if (prev[size_t(b)] < 0 && r.at(a, b) > 0) {
                        prev[size_t(b)] = a;
                        q.push(b);
                    }
            }
            if (prev[size_t(t)] < 0)
                return flow;
            long bottleneck = 1L << 40;
            for (int b = t; b != s; b = prev[size_t(b)])
                bottleneck = std::min(bottleneck, r.at(prev[size_t(b)], b));
            for (int b = t; b != s; b = prev[size_t(b)]) {
                r.at(prev[size_t(b)], b) -= bottleneck;
                r.at(b, prev[size_t(b)]) += bottleneck;
            }
            flow += bottleneck;
        }
    }
    // Capacity of the cut that puts the nodes with side 0 with the source.
    long cut(const std::vector<int>& side) const
    {
        auto sideOf = [&](int a) { return a == n ? 0 : a == n + 1 ? 1 : side[size_t(a)]; };
        long sum = 0;
        for (int a = 0; a < n + 2; ++a)
            for (int b = 0; b < n + 2; ++b)
                if (sideOf(a) == 0 && sideOf(b) == 1)
                    sum += cap[size_t(a) * (n + 2) + b];
        return sum;
    }
};

void Check(Graph& g, const Reference& ref, const char* what)
{
    const long want = ref.maxflow();
    const MLong got = g.maxflow();
    ASSERT_FALSE(g.failed()) << what;
    EXPECT_EQ(got, want) << what;
    std::vector<int> side(size_t(ref.n));
    for (int i = 0; i < ref.n; ++i)
        side[size_t(i)] = g.what_segment_idx(i);
    EXPECT_EQ(ref.cut(side), want) << what << ": the sides form a minimum cut";
}

} // namespace

class GraphRandomTest : public ::testing::TestWithParam<unsigned> { };

TEST_P(GraphRandomTest, FlowMatchesReference)
{
    std::mt19937 rng(GetParam());
    Arena arena;
    const int n = 10 + int(rng() % 50);
    const int edges = n * int(1 + rng() % 4);
    Reference ref(n);
    Graph g(arena.get(), n, edges);
    ASSERT_EQ(g.init_graphNodeAndArc(edges), 0);
    for (int i = 0; i < n; ++i) {
        const int s = (rng() % 3 == 0) ? int(rng() % 60) : 0;
        const int t = (rng() % 3 == 0) ? int(rng() % 60) : 0;
        g.set_tweights_idx(i, s, t);
        ref.at(n, i) += s;
        ref.at(i, n + 1) += t;
    }
    for (int k = 0; k < edges; ++k) {
        const int a = int(rng() % unsigned(n)), b = int(rng() % unsigned(n));
        if (a == b)
            continue;
        const int c = int(rng() % 30), rc = int(rng() % 30);
        g.add_edge_idx(a, b, c, rc);
        ref.at(a, b) += 2 * c;
        ref.at(b, a) += 2 * rc;
    }
    Check(g, ref, "random graph");
}

INSTANTIATE_TEST_SUITE_P(Seeds, GraphRandomTest, ::testing::Range(1u, 41u));

TEST(GraphTest, PixelGridMatchesReference)
{
    // A 24 x 18 grid with 8-connected edges and terminal weights from a noisy disc, as the
    // segmentation builds it.
    const int w = 24, h = 18, n = w * h;
    std::mt19937 rng(5);
    Arena arena;
    Graph g(arena.get(), n, 4 * n + 8);
    ASSERT_EQ(g.init_graphNodeAndArc(4 * n + 8), 0);
    Reference ref(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int i = y * w + x;
            const bool inside = (x - 12) * (x - 12) + (y - 9) * (y - 9) < 36;
            const int s = inside ? 20 + int(rng() % 30) : int(rng() % 15);
            const int t = inside ? int(rng() % 15) : 20 + int(rng() % 30);
            g.set_tweights_idx(i, s, t);
            ref.at(n, i) += s;
            ref.at(i, n + 1) += t;
            int caps[4] = {0, 0, 0, 0};
            const int heads[4] = {i - 1, i - w - 1, i - w, i - w + 1};
            const bool ok[4] = {x > 0, x > 0 && y > 0, y > 0, y > 0 && x < w - 1};
            for (int k = 0; k < 4; ++k)
                if (ok[k])
                    caps[k] = int(rng() % 12);
            const MLong before = g.edge_count();
            g.add_edge_idx4(i, w, caps[0], caps[1], caps[2], caps[3]);
            if (g.edge_count() != before)
                for (int k = 0; k < 4; ++k)
                    if (caps[k] != 0) {
                        ref.at(i, heads[k]) += caps[k];
                        ref.at(heads[k], i) += caps[k];
                    }
        }
    Check(g, ref, "grid");
    EXPECT_EQ(g.what_segment_idx(9 * w + 12), 0) << "the disc's centre lies with the source";
    EXPECT_EQ(g.what_segment_idx(0), 1);
}

TEST(GraphTest, TerminalWeightsAndSmallCases)
{
    Arena arena;
    {
        // No edges: the flow is the sum of min(source, sink); equal weights report the sink.
        Graph g(arena.get(), 3, 4);
        ASSERT_EQ(g.init_graphNodeAndArc(4), 0);
        g.set_tweights_idx(0, 7, 3);
        g.set_tweights_idx(1, 2, 9);
        g.set_tweights_idx(2, 4, 4);
        EXPECT_EQ(g.maxflow(), 3 + 2 + 4);
        EXPECT_EQ(g.what_segment_idx(0), 0);
        EXPECT_EQ(g.what_segment_idx(1), 1);
        EXPECT_EQ(g.what_segment_idx(2), 1);
    }
    {
        // A doubled edge of 5 between a source node and a sink node carries 10.
        Graph g(arena.get(), 2, 2);
        ASSERT_EQ(g.init_graphNodeAndArc(2), 0);
        g.add_edge_idx(0, 1, 5, 5);
        g.set_tweights_idx(0, 100, 0);
        g.set_tweights_idx(1, 0, 100);
        EXPECT_EQ(g.maxflow(), 10);
        EXPECT_EQ(g.what_segment_idx(0), 0);
        EXPECT_EQ(g.what_segment_idx(1), 1);
    }
    {
        Graph g(arena.get(), 1, 1);
        ASSERT_EQ(g.init_graphNodeAndArc(1), 0);
        g.add_tweights_idx(0, 3, 0);
        g.add_tweights_idx(0, 0, 5);
        EXPECT_EQ(g.node(0).term_cap, -2);
        EXPECT_EQ(g.flow(), 3);
    }
    {
        // The grid operation adds nothing when the four edges would reach the limit, or when
        // every capacity is 0.
        Graph g(arena.get(), 20, 8);
        ASSERT_EQ(g.init_graphNodeAndArc(8), 0);
        g.add_edge_idx4(10, 5, 0, 0, 0, 0);
        EXPECT_EQ(g.edge_count(), 0);
        g.add_edge_idx4(10, 5, 1, 1, 1, 1);
        EXPECT_EQ(g.edge_count(), 4);
        g.add_edge_idx4(11, 5, 1, 1, 1, 1);
        EXPECT_EQ(g.edge_count(), 4) << "4 + 4 is not below the limit of 8";
        g.reset_graph(20, 9);
        ASSERT_EQ(g.init_graphNodeAndArc(9), 0);
        g.add_edge_idx4(10, 5, 1, 1, 1, 1);
        g.add_edge_idx4(11, 5, 1, 0, 1, 0);
        EXPECT_EQ(g.edge_count(), 6);
    }
    {
        // An arena too small for the arrays.
        imagingtest::Arena<4000> tiny;
        Graph g(tiny.get(), 1000, 4000);
        EXPECT_EQ(g.init_graphNodeAndArc(4000), 4);
    }
}
