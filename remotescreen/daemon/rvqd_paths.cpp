// The meeting points of zjrvqd and the core.
#include "rvqd_paths.h"

#include <cstdlib>

std::string rvqd_socket_dir()
{
    const char* configured = getenv("ZJRVQ_SOCKET_DIR");
    return configured != nullptr && configured[0] != '\0' ? configured : "/data/misc/zjrvq";
}
