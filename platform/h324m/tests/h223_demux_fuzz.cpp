// The multiplexed stream comes from the modem: any octets at any level go through framing,
// the multiplex table, the adaptation layers and the control channel without harm.
#include <cstddef>
#include <cstdint>

#include "control_channel.h"
#include "h223_mux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    h324m::H223Mux mux(data[0] % 3);
    h324m::ControlChannel control(
        h324m::ControlChannel::Config{}, [](std::vector<uint8_t>) {}, [](std::vector<uint8_t>) {});
    size_t delivered = 0;
    mux.set_sdu_handler([&](int lcn, std::span<const uint8_t> sdu, bool, int) {
        delivered += sdu.size();
        if (lcn == 0)
            control.on_frame(sdu);
    });
    h324m::MuxElement audio, video, nested;
    audio.lcn = 1;
    audio.repeat = 2;
    video.lcn = 2;
    video.repeat = 0;
    nested.sub = {audio, video};
    nested.repeat = 3;
    mux.set_rx_channel(1, {h324m::AlType::Al2WithSeq, false, 0});
    mux.set_rx_channel(2, {h324m::AlType::Al3, true, 1});
    mux.set_rx_entry(1, {audio});
    mux.set_rx_entry(2, {video});
    mux.set_rx_entry(3, {nested, video});
    // Feed in uneven pieces, as reads from the device come.
    size_t pos = 1;
    size_t piece = 1;
    while (pos < size) {
        size_t n = std::min(piece, size - pos);
        mux.receive(std::span<const uint8_t>(data + pos, n));
        pos += n;
        piece = piece * 3 % 161 + 1;
    }
    control.tick(1000000);
    return delivered > size * 4 ? 1 : 0;
}
