// Graph configuration files: the connection file of a graph kind wires components and ports;
// the component file names the OMX component, role and tunnel flag behind each component tag.
#ifndef PLAYER_GRAPH_TARSEL_GRAPH_CONFIG_H
#define PLAYER_GRAPH_TARSEL_GRAPH_CONFIG_H

#include "tarsel_graph_omx.h"
#include "tarsel_oa.h"

#include <functional>
#include <string>

inline constexpr const char* kTarselComponentFile = "/system/etc/tarselgraph_component.cfg";
inline constexpr const char* kTarselComponentFileTest = "/mnt/sdcard/tarselgraph_component.cfg";

// Which builder reads a file: the kind names it knows and where its components start.
enum class TarselGraphConfigOwner { player, recorder };

// The connection file of a graph kind (audio codec 2 is PCM); null when the kind has none.
const char* tarsel_connection_file(int32_t kind, int32_t audioCodec);

// The component type a kind name gives for a builder (14 when it knows none).
TARSEL_E_GRAPH_COMPONENT_TYPE tarsel_component_kind(const char* name, TarselGraphConfigOwner owner);

// Reads a connection file into the graph: 1 when the last reporting key succeeded, else 0.
// Failures to open a file are logged under the reading builder's tag.
int tarsel_load_graph_configure(TarselOA_FILE* file, const char* path, int32_t kind,
    TarselGraphOMX* graph, TarselGraphConfigOwner owner);

// Reads one component's section of the component file: 1 when found whole, else 0.
int tarsel_load_component_section(TarselOA_FILE* file, const char* path, const char* tag,
    TarselGraphComponent* component, int* tunnel,
    TarselGraphConfigOwner owner = TarselGraphConfigOwner::player);

// Reads every section once and gives each to the first component (from index first) whose
// tag matches: 1 unless a section is broken, 0 then.
int tarsel_load_all_component_sections(TarselOA_FILE* file, const char* path, TarselGraphOMX* graph,
    unsigned long first, const std::function<std::string(TarselGraphComponent*)>& tagOf,
    TarselGraphConfigOwner owner = TarselGraphConfigOwner::player);

#endif
