// Feeds arbitrary bytes to the graph configuration readers: as a connection file for a
// playback graph and as a component file read section by section.
#include "tarsel_graph_config.h"
#include "tarsel_graph_omx.h"
#include "tarsel_oa.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int fd = memfd_create("config", MFD_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    std::unique_ptr<TarselOA_FILE> file(TarselOA_FILE_Factory::CreateFileIO());
    TARSEL_T_GRAPHUTIL util{};
    {
        TarselGraphOMX graph(&util);
        graph.addComponent(0);
        (void)tarsel_load_graph_configure(file.get(), path.c_str(), TARSEL_E_GRAPH_PLAY_AUDIO,
            &graph, TarselGraphConfigOwner::player);
        (void)tarsel_load_all_component_sections(file.get(), path.c_str(), &graph, 0,
            [](TarselGraphComponent* c) { return std::to_string(c->getComponentType()); });
    }
    TarselGraphComponent one(&util, nullptr, nullptr);
    int tunnel = 0;
    (void)tarsel_load_component_section(file.get(), path.c_str(), "clock", &one, &tunnel);
    close(fd);
    return 0;
}
