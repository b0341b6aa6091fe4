// Minimum-cut solver of the soft focus segmentation (see graph.h): edge arrangement in place,
// tree growth from the active nodes, augmentation along the path found and adoption of the
// orphans it leaves, with orphan entries recycled in blocks of 128 from the arena.
#include "graph.h"

#include <algorithm>
#include <cstring>

#include "mmem.h"

namespace {

// These three parent states must stay at 0 to 2: HasEdge treats every larger word as an edge, and
// ParentEdge adds 2 before shifting so that even edge 0 lands above them, at 4 or 5.
constexpr MDWord kFree = 0;
constexpr MDWord kTerminal = 1;
constexpr MDWord kOrphan = 2;
// distance() returns this for a broken path. The search in process_orphan starts its minimum at
// the same value and compares with a strict less-than, so such a candidate can never be chosen.
constexpr MLong kInfinite = 1000000000;
// Index 0 is a real node and a real edge, so absence needs a negative value.
constexpr MLong kNone = -1;

// Parent words of edges: (edge + 2) << 1, bit 0 set when the node is the edge's head.
MDWord ParentEdge(MLong e, bool isHead) { return (MDWord(e + 2) << 1) | (isHead ? 1u : 0u); }
// Undoes ParentEdge and gives an edge index only for words that pass HasEdge. For example, edge 3
// seen from its head is stored as 11, and 11 >> 1 is 5, less 2 gives 3.
MLong EdgeOf(MDWord p) { return MLong(p >> 1) - 2; }
bool IsHead(MDWord p) { return (p & 1u) != 0; }
bool HasEdge(MDWord p) { return p > kOrphan; }

} // namespace

// Only records the sizes. One of the init methods has to succeed before edges or terminal weights
// are added.
Graph::Graph(MHandle arena, MLong nodeCount, MLong edgeLimit)
    : mem_(arena), node_count_(nodeCount), edge_limit_(edgeLimit), edge_limit_init_(edgeLimit)
{ }

Graph::~Graph()
{
    free_pool();
    MMemFree(mem_, nodes_);
    MMemFree(mem_, edges_);
    MMemFree(mem_, rev_);
}

// Expects a graph without arrays, as the constructor or reset_graph leaves it. When a later
// allocation fails, the earlier arrays stay in their members and are released by the destructor or
// reset_graph.
MRESULT Graph::init_graph()
{
    // The extra node is the sentinel that closes the last node's edge blocks, so that nodes_[i +
    // 1] can be read for every real node.
    const MLong nodeBytes = (node_count_ + 1) * MLong(sizeof(node_st));
    const MLong edgeBytes = (edge_limit_ + 1) * MLong(sizeof(edge_fwd_st));
    const MLong revBytes = (edge_limit_ + 1) * MLong(sizeof(edge_rev_st));
    nodes_ = static_cast<node_st*>(MMemAlloc(mem_, nodeBytes));
    if (nodes_ == nullptr)
        return MERR_NO_MEMORY;
    // Zeroing matters: the edge counters are incremented from here, and a node that never gets
    // terminal weights must keep term_cap 0 to start outside both trees.
    std::memset(nodes_, 0, size_t(nodeBytes));
    edges_ = static_cast<edge_fwd_st*>(MMemAlloc(mem_, edgeBytes));
    if (edges_ == nullptr)
        return MERR_NO_MEMORY;
    std::memset(edges_, 0, size_t(edgeBytes));
    rev_ = static_cast<edge_rev_st*>(MMemAlloc(mem_, revBytes));
    if (rev_ == nullptr)
        return MERR_NO_MEMORY;
    std::memset(rev_, 0, size_t(revBytes));
    return MOK;
}

MRESULT Graph::init_graphNodeAndArc(MLong edgeLimit)
{
    edge_count_ = 0;
    edge_limit_ = edge_limit_init_ = edgeLimit;
    return init_graph();
}

// Leaves the graph without arrays, so init_graph or init_graphNodeAndArc must follow before it is
// filled again.
void Graph::reset_graph(MLong nodeCount, MLong edgeLimit)
{
    MMemFree(mem_, nodes_);
    MMemFree(mem_, edges_);
    MMemFree(mem_, rev_);
    nodes_ = nullptr;
    edges_ = nullptr;
    rev_ = nullptr;
    node_count_ = nodeCount;
    edge_limit_ = edge_limit_init_ = edgeLimit;
    edge_count_ = 0;
    flow_ = 0;
}

// Capacities are stored doubled here, whereas add_edge_idx4 stores them as given: a cap of 5
// becomes 10. A residual can grow to the sum of both directions, so that sum after doubling has to
// fit 16 bits.
void Graph::add_edge_idx(MLong tail, MLong head, MLong cap, MLong revCap)
{
    ++nodes_[tail].first_out;
    ++nodes_[head].first_in;
    // The head is still an absolute index at this stage, and the tail waits in rev_ until
    // prepare_graph sorts the edges.
    edges_[edge_count_] = {head, MShort(2 * cap), MShort(2 * revCap)};
    rev_[edge_count_].forward_edge = tail;
    ++edge_count_;
}

void Graph::add_edge_idx4(MLong i, MLong w, MLong left, MLong upLeft, MLong up, MLong upRight)
{
    // The group is taken whole or not at all, and the caller gets no signal: with a limit of 100,
    // a call at 95 edges goes through and one at 96 adds nothing.
    if (edge_count_ + 4 >= edge_limit_)
        return;
    // Left, upper left, upper and upper right neighbours in a row-major grid: node 11 at width 10
    // links to 10, 0, 1 and 2. The other four directions come from the neighbours' own calls.
    const MLong heads[4] = {i - 1, i - w - 1, i - w, i - w + 1};
    const MLong caps[4] = {left, upLeft, up, upRight};
    for (int k = 0; k < 4; ++k) {
        // Zero means no edge. Indices are not range-checked, so a neighbour outside the grid must
        // be passed with capacity 0.
        if (caps[k] == 0)
            continue;
        ++nodes_[i].first_out;
        ++nodes_[heads[k]].first_in;
        edges_[edge_count_] = {heads[k], MShort(caps[k]), MShort(caps[k])};
        rev_[edge_count_].forward_edge = i;
        ++edge_count_;
    }
}

// The smaller weight can flow straight from source to sink through the node, so it is counted at
// once and only the difference is kept: source 9 and sink 4 give flow 4 and term_cap 5. A second
// call would replace term_cap but add to the flow again.
void Graph::set_tweights_idx(MLong i, MLong source, MLong sink)
{
    nodes_[i].term_cap = MShort(source - sink);
    flow_ += std::min(source, sink);
}

// reach-kept: terminal weights added to a node, of the graph as its Part lists it; the cut sets
// them once
void Graph::add_tweights_idx(MLong i, MLong source, MLong sink)
{
    // The kept difference is folded back into the side it came from. With term_cap 5, adding
    // source 1 and sink 3 makes 6 against 3, so term_cap becomes 3 and the flow grows by 3.
    const MLong t = nodes_[i].term_cap;
    if (t > 0)
        source += t;
    else
        sink -= t;
    set_tweights_idx(i, source, sink);
}

MLong Graph::what_segment_idx(MLong i) const
{
    // A node that neither tree holds after the run counts as sink side. The parent is tested first
    // because a freed node keeps its old is_sink.
    return (nodes_[i].parent == kFree || nodes_[i].is_sink != 0) ? 1 : 0;
}

// Counters become block ends; every edge moves into its tail's block by following the chain
// of displaced edges; then the incoming lists are filled.
void Graph::prepare_graph()
{
    // Running totals turn each counter into the end of that node's block. Filling a block
    // backwards then leaves the field at its start, so this can run only once per built graph.
    MLong outEnd = 0, inEnd = 0;
    for (MLong i = 0; i < node_count_; ++i) {
        outEnd += nodes_[i].first_out;
        inEnd += nodes_[i].first_in;
        nodes_[i].first_out = outEnd;
        nodes_[i].first_in = inEnd;
    }
    nodes_[node_count_].first_out = outEnd;
    nodes_[node_count_].first_in = inEnd;
    for (MLong k = 0; k < edge_count_; ++k) {
        MLong tail = rev_[k].forward_edge;
        if (tail < 0)
            continue; // already in its place
        // Lifting edge k out leaves a hole, and the chain ends when some edge lands in it. With
        // tails 1, 0, 1 the block ends are 1 and 3: edge 0 goes to slot 2, edge 2 to slot 1 and
        // edge 1 to slot 0, which closes the cycle.
        edge_fwd_st carried = edges_[k];
        rev_[k].forward_edge = kNone;
        while (true) {
            const MLong slot = --nodes_[tail].first_out;
            const edge_fwd_st displaced = edges_[slot];
            const MLong nextTail = rev_[slot].forward_edge;
            // From here on the head is relative to the tail. Either end can then be computed from
            // the other, which is why an incoming list needs only the edge index.
            carried.head_offset -= tail;
            edges_[slot] = carried;
            rev_[slot].forward_edge = kNone;
            if (slot == k)
                break;
            carried = displaced;
            tail = nextTail;
        }
    }
    for (MLong i = 0; i < node_count_; ++i)
        for (MLong e = nodes_[i].first_out; e < nodes_[i + 1].first_out; ++e) {
            // By now every tail index in rev_ has been consumed, so the array can be reused for
            // the incoming lists, again filled backwards from the block ends.
            const MLong h = head_of(e, i);
            rev_[--nodes_[h].first_in].forward_edge = e;
        }
}

void Graph::maxflow_init()
{
    active_first_[0] = active_first_[1] = active_last_[0] = active_last_[1] = kNone;
    orphan_first_ = orphan_last_ = nullptr;
    time_stamp_ = 0;
    for (MLong i = 0; i < node_count_; ++i) {
        node_st& n = nodes_[i];
        n.next_active = kNone;
        n.ts = 0;
        // Each node with a leftover terminal capacity is the root of its own subtree at distance
        // 1, and its sign picks the tree. All roots start active.
        if (n.term_cap != 0) {
            n.is_sink = n.term_cap < 0 ? 1 : 0;
            n.parent = kTerminal;
            n.dist = 1;
            set_active(i);
        } else {
            n.parent = kFree;
        }
    }
}

void Graph::set_active(MLong i)
{
    // A set next_active means the node is already queued, so it is never linked twice. The last
    // node points to itself to keep that test true for it as well.
    if (nodes_[i].next_active != kNone)
        return;
    if (active_last_[1] != kNone)
        nodes_[active_last_[1]].next_active = i;
    else
        active_first_[1] = i;
    active_last_[1] = i;
    nodes_[i].next_active = i;
}

// Takes from the first queue while set_active appends to the second. When the first runs empty the
// second takes its place, so nodes are served in the order they became active.
MLong Graph::next_active()
{
    while (true) {
        MLong i = active_first_[0];
        if (i == kNone) {
            active_first_[0] = active_first_[1];
            active_last_[0] = active_last_[1];
            active_first_[1] = active_last_[1] = kNone;
            i = active_first_[0];
            if (i == kNone)
                return kNone;
        }
        if (nodes_[i].next_active == i)
            active_first_[0] = active_last_[0] = kNone;
        else
            active_first_[0] = nodes_[i].next_active;
        nodes_[i].next_active = kNone;
        // Nodes may have lost their tree while queued. They are dropped here rather than searched
        // for in the queue when they are freed.
        if (nodes_[i].parent != kFree)
            return i;
    }
}

// Valid only when the parent word holds an edge, so callers rule out the terminal and orphan marks
// first.
MLong Graph::parent_node(MLong i) const
{
    const MDWord p = nodes_[i].parent;
    const MLong e = EdgeOf(p);
    return IsHead(p) ? tail_of(e, i) : head_of(e, i);
}

Graph::orphan_st* Graph::take_entry()
{
    if (free_entries_ == nullptr) {
        auto* b = static_cast<orphan_block*>(MMemAlloc(mem_, MLong(sizeof(orphan_block))));
        if (b == nullptr)
            return nullptr;
        b->prev = blocks_;
        blocks_ = b;
        // Chains the new block into the free list. Blocks stay linked through prev until
        // free_pool, while single entries go back and forth.
        for (int k = 0; k < 128; ++k)
            b->items[k].next = k + 1 < 128 ? &b->items[k + 1] : nullptr;
        free_entries_ = &b->items[0];
    }
    orphan_st* o = free_entries_;
    free_entries_ = o->next;
    return o;
}

void Graph::orphan_front(MLong i)
{
    // Marked before an entry is requested, so distance() sees the broken link even if the arena is
    // exhausted. In that case failed_ ends the main loop.
    nodes_[i].parent = kOrphan;
    orphan_st* o = take_entry();
    if (o == nullptr) {
        failed_ = true;
        return;
    }
    o->node = i;
    o->next = orphan_first_;
    orphan_first_ = o;
    if (orphan_last_ == nullptr)
        orphan_last_ = o;
}

// Used for children cut off during adoption: they queue behind the orphans of the current batch.
void Graph::orphan_rear(MLong i)
{
    nodes_[i].parent = kOrphan;
    orphan_st* o = take_entry();
    if (o == nullptr) {
        failed_ = true;
        return;
    }
    o->node = i;
    o->next = nullptr;
    if (orphan_last_ != nullptr)
        orphan_last_->next = o;
    else
        orphan_first_ = o;
    orphan_last_ = o;
}

void Graph::free_pool()
{
    while (blocks_ != nullptr) {
        orphan_block* prev = blocks_->prev;
        MMemFree(mem_, blocks_);
        blocks_ = prev;
    }
    // The free list and the orphan list point into the released blocks, so both must be emptied
    // with them.
    free_entries_ = nullptr;
    orphan_first_ = orphan_last_ = nullptr;
}

// s: the source-side node, t: the sink-side node, joined by edge `edge` (forward: s is its
// tail).
void Graph::augment(MLong s, MLong t, MLong edge, bool forward)
{
    edge_fwd_st& mid = edges_[edge];
    // The amount pushed is the smallest residual on the whole way: the joining edge, both tree
    // paths and both terminal links. Residuals of 5, 3 and 7 on the source side and 4 and 2 on the
    // sink side give 2.
    MLong b = forward ? mid.cap : mid.rev_cap;
    MLong n = s;
    for (MDWord p = nodes_[n].parent; p != kTerminal; p = nodes_[n].parent) {
        const edge_fwd_st& e = edges_[EdgeOf(p)];
        b = std::min<MLong>(b, IsHead(p) ? e.cap : e.rev_cap);
        n = parent_node(n);
    }
    b = std::min<MLong>(b, nodes_[n].term_cap);
    n = t;
    // On the sink side flow runs from the node to its parent, so the capacity fields swap roles
    // compared with the source side.
    for (MDWord p = nodes_[n].parent; p != kTerminal; p = nodes_[n].parent) {
        const edge_fwd_st& e = edges_[EdgeOf(p)];
        b = std::min<MLong>(b, IsHead(p) ? e.rev_cap : e.cap);
        n = parent_node(n);
    }
    b = std::min<MLong>(b, -nodes_[n].term_cap);

    if (forward) {
        mid.cap = MShort(mid.cap - b);
        mid.rev_cap = MShort(mid.rev_cap + b);
    } else {
        mid.rev_cap = MShort(mid.rev_cap - b);
        mid.cap = MShort(mid.cap + b);
    }
    n = s;
    for (MDWord p = nodes_[n].parent; p != kTerminal; p = nodes_[n].parent) {
        edge_fwd_st& e = edges_[EdgeOf(p)];
        // Read before orphan_front, which overwrites the parent word needed to climb further.
        const MLong up = parent_node(n);
        MShort& lose = IsHead(p) ? e.cap : e.rev_cap;
        MShort& gain = IsHead(p) ? e.rev_cap : e.cap;
        lose = MShort(lose - b);
        gain = MShort(gain + b);
        // A saturated edge no longer supports its child. Putting orphans in front while climbing
        // leaves the one nearest the terminal first, so it is adopted before those below it.
        if (lose == 0)
            orphan_front(n);
        n = up;
    }
    nodes_[n].term_cap = MShort(nodes_[n].term_cap - b);
    if (nodes_[n].term_cap == 0)
        orphan_front(n);
    n = t;
    for (MDWord p = nodes_[n].parent; p != kTerminal; p = nodes_[n].parent) {
        edge_fwd_st& e = edges_[EdgeOf(p)];
        const MLong up = parent_node(n);
        MShort& lose = IsHead(p) ? e.rev_cap : e.cap;
        MShort& gain = IsHead(p) ? e.cap : e.rev_cap;
        lose = MShort(lose - b);
        gain = MShort(gain + b);
        if (lose == 0)
            orphan_front(n);
        n = up;
    }
    // term_cap is negative on this side, so adding brings it towards zero.
    nodes_[n].term_cap = MShort(nodes_[n].term_cap + b);
    if (nodes_[n].term_cap == 0)
        orphan_front(n);
    flow_ += b;
}

// Distance of node j to its terminal along parents, stamping the walked nodes; kInfinite when
// an orphan lies on the way.
MLong Graph::distance(MLong j)
{
    MLong d = 0;
    for (MLong k = j;;) {
        // A node stamped in this round already has a checked distance, so the walk can stop there.
        // Two steps below a node at distance 5 gives 7.
        if (nodes_[k].ts == time_stamp_) {
            d += nodes_[k].dist;
            break;
        }
        const MDWord p = nodes_[k].parent;
        ++d;
        if (p == kTerminal) {
            nodes_[k].ts = time_stamp_;
            nodes_[k].dist = 1;
            break;
        }
        if (p == kOrphan)
            return kInfinite;
        k = parent_node(k);
    }
    // The second walk stores the distances, counting down from d: for the same example, 7 at j and
    // 6 at its parent. Nothing is stamped when an orphan was met, as the function has returned by
    // then.
    MLong dd = d;
    for (MLong k = j; nodes_[k].ts != time_stamp_; k = parent_node(k)) {
        nodes_[k].ts = time_stamp_;
        nodes_[k].dist = dd--;
    }
    return d;
}

// Looks for a new parent in the same tree with the shortest intact path to the terminal. If there
// is none, the node becomes free and its children become orphans in turn.
void Graph::process_orphan(MLong i, bool sink)
{
    const MShort tree = sink ? 1 : 0;
    MDWord best = kFree;
    MLong dmin = kInfinite;
    // Candidates: outgoing edges (i is the tail), then incoming ones (i is the head), whose
    // residual capacity runs from the candidate's side of the tree towards the orphan.
    for (MLong e = nodes_[i].first_out; e < nodes_[i + 1].first_out; ++e) {
        // A source-tree orphan needs residual capacity from the candidate to itself, a sink-tree
        // orphan from itself to the candidate. The incoming scan below uses the opposite fields
        // for that reason.
        const MShort c = sink ? edges_[e].cap : edges_[e].rev_cap;
        const MLong j = head_of(e, i);
        if (c <= 0 || nodes_[j].is_sink != tree || nodes_[j].parent == kFree)
            continue;
        const MLong d = distance(j);
        if (d < dmin) {
            dmin = d;
            best = ParentEdge(e, false);
        }
    }
    for (MLong r = nodes_[i].first_in; r < nodes_[i + 1].first_in; ++r) {
        const MLong e = rev_[r].forward_edge;
        const MShort c = sink ? edges_[e].rev_cap : edges_[e].cap;
        const MLong j = tail_of(e, i);
        if (c <= 0 || nodes_[j].is_sink != tree || nodes_[j].parent == kFree)
            continue;
        const MLong d = distance(j);
        if (d < dmin) {
            dmin = d;
            best = ParentEdge(e, true);
        }
    }
    if (best != kFree) {
        nodes_[i].parent = best;
        nodes_[i].ts = time_stamp_;
        nodes_[i].dist = dmin + 1;
        return;
    }
    nodes_[i].parent = kFree;
    // The stamp is at least 1 during adoption, so 0 cannot be mistaken for a current mark.
    nodes_[i].ts = 0;
    auto neighbour = [&](MLong j, MShort towardOrphan) {
        const MDWord p = nodes_[j].parent;
        if (nodes_[j].is_sink != tree || p == kFree)
            return;
        // This neighbour could grow into the freed node again, so it must be active for the search
        // to find that path later.
        if (towardOrphan > 0)
            set_active(j);
        if (HasEdge(p) && parent_node(j) == i)
            orphan_rear(j);
    };
    for (MLong e = nodes_[i].first_out; e < nodes_[i + 1].first_out; ++e)
        neighbour(head_of(e, i), sink ? edges_[e].cap : edges_[e].rev_cap);
    for (MLong r = nodes_[i].first_in; r < nodes_[i + 1].first_in; ++r) {
        const MLong e = rev_[r].forward_edge;
        neighbour(tail_of(e, i), sink ? edges_[e].rev_cap : edges_[e].cap);
    }
}

void Graph::adopt()
{
    while (orphan_first_ != nullptr) {
        // The rest of the list is set aside so that one orphan and all descendants it sheds are
        // settled before the next orphan is handled.
        orphan_st* rest = orphan_first_->next;
        orphan_first_->next = nullptr;
        orphan_last_ = orphan_first_;
        while (orphan_first_ != nullptr) {
            orphan_st* o = orphan_first_;
            orphan_first_ = o->next;
            if (orphan_first_ == nullptr)
                orphan_last_ = nullptr;
            // The node index is copied out first, because the recycled entry may be handed out
            // again inside process_orphan.
            const MLong i = o->node;
            o->next = free_entries_;
            free_entries_ = o;
            process_orphan(i, nodes_[i].is_sink != 0);
        }
        orphan_first_ = rest;
        if (rest != nullptr) {
            orphan_last_ = rest;
            while (orphan_last_->next != nullptr)
                orphan_last_ = orphan_last_->next;
        }
    }
}

// Call once after all edges and terminal weights are in. The result includes the flow already
// counted by set_tweights_idx.
MLong Graph::maxflow()
{
    prepare_graph();
    maxflow_init();
    failed_ = false;
    MLong current = kNone;
    while (!failed_) {
        MLong i = current;
        if (i != kNone) {
            // The mark set after the last augmentation belongs to no queue. Left in place, it
            // would make set_active ignore this node from now on.
            nodes_[i].next_active = kNone;
            if (nodes_[i].parent == kFree)
                i = kNone;
        }
        if (i == kNone) {
            i = next_active();
            if (i == kNone)
                break;
        }
        // Growth: the first path found joins the two trees through one edge.
        MLong ps = kNone, pt = kNone, pe = kNone;
        bool forward = false;
        const node_st& ni = nodes_[i];
        if (ni.is_sink == 0) {
            for (MLong e = ni.first_out; e < nodes_[i + 1].first_out && pe == kNone; ++e) {
                if (edges_[e].cap <= 0)
                    continue;
                const MLong j = head_of(e, i);
                node_st& nj = nodes_[j];
                if (nj.parent == kFree) {
                    // The free node joins the source tree and takes over the stamp and distance of
                    // the node that reached it. It becomes active so that growth continues from
                    // there.
                    nj.is_sink = 0;
                    nj.parent = ParentEdge(e, true);
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                    set_active(j);
                } else if (nj.is_sink != 0) {
                    // The loop conditions test pe, so finding a path here also skips the incoming
                    // scan.
                    ps = i, pt = j, pe = e, forward = true;
                } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
                    // Both nodes are in the same tree already. The link moves only if this node is
                    // nearer the terminal and its mark is at least as recent, which keeps paths
                    // short.
                    nj.parent = ParentEdge(e, true);
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                }
            }
            for (MLong r = ni.first_in; r < nodes_[i + 1].first_in && pe == kNone; ++r) {
                const MLong e = rev_[r].forward_edge;
                if (edges_[e].rev_cap <= 0)
                    continue;
                const MLong j = tail_of(e, i);
                node_st& nj = nodes_[j];
                if (nj.parent == kFree) {
                    nj.is_sink = 0;
                    nj.parent = ParentEdge(e, false);
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                    set_active(j);
                } else if (nj.is_sink != 0) {
                    ps = i, pt = j, pe = e, forward = false;
                } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
                    nj.parent = ParentEdge(e, false);
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                }
            }
        } else {
            for (MLong e = ni.first_out; e < nodes_[i + 1].first_out; ++e) {
                // The sink tree grows against the flow: a neighbour joins only if it can still
                // send towards this node.
                if (edges_[e].rev_cap <= 0)
                    continue;
                const MLong j = head_of(e, i);
                node_st& nj = nodes_[j];
                if (nj.parent == kFree) {
                    nj.is_sink = 1;
                    nj.parent = ParentEdge(e, true);
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                    set_active(j);
                } else if (nj.is_sink == 0) {
                    ps = j, pt = i, pe = e, forward = false;
                    break; // ends this scan only
                } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
                    nj.parent = ParentEdge(e, true);
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                }
            }
            // Runs even if the outgoing scan has found a path. One found here replaces it, with
            // all four path variables written together.
            for (MLong r = ni.first_in; r < nodes_[i + 1].first_in; ++r) {
                const MLong e = rev_[r].forward_edge;
                if (edges_[e].cap <= 0)
                    continue;
                const MLong j = tail_of(e, i);
                node_st& nj = nodes_[j];
                if (nj.parent == kFree) {
                    nj.is_sink = 1;
                    nj.parent = ParentEdge(e, false);
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                    set_active(j);
                } else if (nj.is_sink == 0) {
                    ps = j, pt = i, pe = e, forward = true;
                    break;
                } else if (nj.ts <= ni.ts && nj.dist > ni.dist) {
                    nj.parent = ParentEdge(e, false);
                    nj.ts = ni.ts;
                    nj.dist = ni.dist + 1;
                }
            }
        }
        // A new stamp makes the distances of earlier rounds count as unchecked for the coming
        // adoption.
        ++time_stamp_;
        if (pe == kNone) {
            current = kNone;
            continue;
        }
        // Marks the node active without queueing it, so set_active does not add it during adoption
        // while it is held in current.
        nodes_[i].next_active = i; // served again next
        current = i;
        augment(ps, pt, pe, forward);
        adopt();
    }
    free_pool();
    return flow_;
}
