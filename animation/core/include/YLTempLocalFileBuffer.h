// A file read whole for a native reader: the path made absolute against the content's location
// and looked up in the content's archive first (the buffer then points into the archive), else
// read through the host's file functions into a block the buffer owns.
#pragma once

#include <cstdint>

struct HNPlayer;

struct YLTempLocalFileBuffer {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint8_t owned = 0;

    // Non-zero when the buffer holds the file's bytes.
    [[nodiscard]] int32_t open(HNPlayer* player, const char* path);
    // Frees the data when the buffer owns it (also on destruction).
    void close();
    ~YLTempLocalFileBuffer() { close(); }

private:
    HNPlayer* owner = nullptr;
};
