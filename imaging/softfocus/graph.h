// Minimum-cut solver of the soft focus segmentation: augmenting paths found by two search trees
// grown from the terminals and kept between augmentations, with orphan adoption by distance
// marks. Nodes are addressed by index, capacities are 16-bit, every array comes from the
// engine's arena, and the pixel-grid edge operation adds four edges at once.
#pragma once

#include "quavix_types.h"

class ZJX_EXPORT Graph {
public:
    // 28 bytes: edges by index, the parent as a tagged word (kFree, kTerminal, kOrphan, or the
    // parent edge's index with bit 0 set when the node is that edge's head).
    struct node_st {
        MLong first_out; // while built: the number of outgoing edges
        MLong first_in;  // while built: the number of incoming edges
        MDWord parent;
        MLong next_active; // -1 not active; the node itself when it is last
        MLong ts;
        MLong dist;
        MShort is_sink;
        MShort term_cap; // > 0 from the source, < 0 minus the capacity to the sink
    };
    // One record per edge: the head's index offset from the tail (while built: the head's
    // index) and the residual capacities both ways.
    struct edge_fwd_st {
        MLong head_offset;
        MShort cap;
        MShort rev_cap;
    };
    // The forward edge that ends at a node (while built: the tail's index).
    struct edge_rev_st {
        MLong forward_edge;
    };
    static_assert(sizeof(node_st) == 28 && sizeof(edge_fwd_st) == 8 && sizeof(edge_rev_st) == 4);

    Graph(MHandle arena, MLong nodeCount, MLong edgeLimit);
    ~Graph();
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;

    [[nodiscard]] MRESULT init_graphNodeAndArc(MLong edgeLimit);
    [[nodiscard]] MRESULT init_graph();
    void reset_graph(MLong nodeCount, MLong edgeLimit);

    void add_edge_idx(MLong tail, MLong head, MLong cap, MLong revCap);
    void add_edge_idx4(MLong i, MLong width, MLong left, MLong upLeft, MLong up, MLong upRight);
    void set_tweights_idx(MLong i, MLong source, MLong sink);
    void add_tweights_idx(MLong i, MLong source, MLong sink);
    // The flow found; failed() tells whether the arena ran out of orphan blocks on the way (the
    // run then stops with the flow found so far).
    MLong maxflow();
    MLong what_segment_idx(MLong i) const; // 0 source side, 1 sink side
    bool failed() const { return failed_; }
    MLong flow() const { return flow_; }
    MLong edge_count() const { return edge_count_; }
    const node_st& node(MLong i) const { return nodes_[i]; }

private:
    struct orphan_st {
        MLong node;
        orphan_st* next;
    };
    struct orphan_block {
        orphan_block* prev;
        orphan_st items[128];
    };

    void prepare_graph();
    void maxflow_init();
    void set_active(MLong i);
    MLong next_active();
    MLong parent_node(MLong i) const;
    MLong tail_of(MLong e, MLong head) const { return head - edges_[e].head_offset; }
    MLong head_of(MLong e, MLong tail) const { return tail + edges_[e].head_offset; }
    void augment(MLong s, MLong t, MLong edge, bool forward);
    void orphan_front(MLong i);
    void orphan_rear(MLong i);
    orphan_st* take_entry();
    void adopt();
    void process_orphan(MLong i, bool sink);
    MLong distance(MLong j);
    void free_pool();

    MHandle mem_;
    node_st* nodes_ = nullptr;
    MLong node_count_;
    edge_fwd_st* edges_ = nullptr;
    edge_rev_st* rev_ = nullptr;
    MLong edge_count_ = 0;
    MLong edge_limit_;
    MLong edge_limit_init_;
    MLong flow_ = 0;
    MLong active_first_[2] = {-1, -1};
    MLong active_last_[2] = {-1, -1};
    orphan_st* orphan_first_ = nullptr;
    orphan_st* orphan_last_ = nullptr;
    orphan_block* blocks_ = nullptr;
    orphan_st* free_entries_ = nullptr;
    MLong time_stamp_ = 0;
    bool failed_ = false;
};
