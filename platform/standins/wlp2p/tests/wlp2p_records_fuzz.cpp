// Records the P2P library hands over: any bytes of a record's size read into fields, and
// writing those fields out and reading them again gives the same bytes the second time (a
// record read once is in the form the writer keeps: texts terminated, padding zero).
#include "wlp2p_records.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename Record>
void check(const uint8_t* data, size_t size, size_t record_size, Record (*read)(const uint8_t*),
    void (*write)(const Record&, uint8_t*))
{
    std::vector<uint8_t> in(record_size, 0);
    std::memcpy(in.data(), data, std::min(size, record_size));
    std::vector<uint8_t> once(record_size), twice(record_size);
    write(read(in.data()), once.data());
    write(read(once.data()), twice.data());
    if (once != twice) {
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 5) {
    case 0:
        check(
            body, length, WLP2P_LINK_CONFIG_SIZE, wlp2p_read_link_config, wlp2p_write_link_config);
        break;
    case 1:
        check(body, length, WLP2P_DISCOVER_PARAMS_SIZE, wlp2p_read_discover_params,
            wlp2p_write_discover_params);
        break;
    case 2:
        check(body, length, WLP2P_PEER_ENTRY_SIZE, wlp2p_read_peer_entry, wlp2p_write_peer_entry);
        break;
    case 3:
        check(body, length, WLP2P_INVITATION_SIZE, wlp2p_read_invitation, wlp2p_write_invitation);
        break;
    default:
        check(
            body, length, WLP2P_ASSOC_ENTRY_SIZE, wlp2p_read_assoc_entry, wlp2p_write_assoc_entry);
        break;
    }
    return 0;
}
