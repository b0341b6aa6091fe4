// zjrvqd's capture side in-process: every cell of the request table, the halved frame against
// a per-pixel computation of the colour formulas, and frame sending under ENOBUFS.
#include "rvqd_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

struct Cell {
    int state;
    uint8_t request;
    int next;
    bool capture;
    int notice;
};

TEST(RvqdCapture, RequestTable)
{
    constexpr int N = -1;
    // clang-format off
    const Cell cells[] = {
        // CAPTURE_NOW
        {0, 0, 1, true, N}, {1, 0, 1, false, 17}, {2, 0, 2, false, N}, {3, 0, 4, false, 18},
        {4, 0, 5, false, N}, {5, 0, 5, false, N}, {6, 0, 6, false, 20},
        // CAPTURE_WHEN_UPDATED
        {0, 1, 1, true, N}, {1, 1, 2, false, N}, {2, 1, 2, false, N}, {3, 1, 4, false, 18},
        {4, 1, 5, false, N}, {5, 1, 5, false, N}, {6, 1, 6, false, N},
        // start and stop
        {0, 2, 0, false, N}, {3, 2, 0, false, N}, {6, 2, 0, false, N}, {5, 3, 0, false, N},
        {6, 3, 0, false, N},
        // SCREEN_OFF
        {0, 4, 3, false, N}, {1, 4, 3, false, N}, {2, 4, 4, false, 18}, {3, 4, 3, false, N},
        {5, 4, 5, false, N}, {6, 4, 6, false, N},
        // SCREEN_ON
        {0, 5, 0, false, N}, {2, 5, 2, false, N}, {3, 5, 0, false, N}, {4, 5, 0, false, N},
        {5, 5, 1, true, N}, {6, 5, 6, false, N},
        // unknown request
        {1, 9, 1, false, N},
    };
    // clang-format on
    for (const Cell& cell : cells) {
        SCOPED_TRACE(
            testing::Message() << "state " << cell.state << " request " << int{cell.request});
        int state = cell.state;
        RvqCaptureAction action = rvqd_capture_feed(&state, cell.request);
        EXPECT_EQ(state, cell.next);
        EXPECT_EQ(action.capture_now, cell.capture);
        EXPECT_EQ(action.notice, cell.notice);
    }
}

// The colour formulas, evaluated per pixel without the table.
void reference_components(uint32_t pixel, int* y, int* cb, int* cr)
{
    int r7 = static_cast<int>((pixel >> 19) & 0x1F) * 4;
    int g7 = static_cast<int>((pixel >> 10) & 0x3F) * 2;
    int b7 = static_cast<int>((pixel >> 3) & 0x1F) * 4;
    *y = (299 * r7 + 587 * g7 + 114 * b7) / 1000;
    *cb = (-1687 * r7 - 3313 * g7 + 5000 * b7) / 10000 + 63;
    *cr = (5000 * r7 - 4187 * g7 - 813 * b7) / 10000 + 63;
}

std::vector<uint8_t> reference_frame(const std::vector<uint32_t>& screen, int width, int height)
{
    const int w2 = width / 2;
    const int h2 = height / 2;
    std::vector<uint8_t> frame(static_cast<size_t>(w2 * h2 * 3 / 2));
    uint8_t* cb_plane = frame.data() + w2 * h2;
    uint8_t* cr_plane = cb_plane + (w2 / 2) * (h2 / 2);
    std::vector<int> cb_half(static_cast<size_t>(w2 * h2));
    std::vector<int> cr_half(static_cast<size_t>(w2 * h2));
    for (int y2 = 0; y2 < h2; y2++) {
        for (int x2 = 0; x2 < w2; x2++) {
            int sy = 0, scb = 0, scr = 0;
            for (int dy = 0; dy < 2; dy++) {
                for (int dx = 0; dx < 2; dx++) {
                    int y, cb, cr;
                    reference_components(screen[(2 * y2 + dy) * width + 2 * x2 + dx], &y, &cb, &cr);
                    sy += y;
                    scb += cb;
                    scr += cr;
                }
            }
            frame[y2 * w2 + x2] = static_cast<uint8_t>(sy / 4);
            cb_half[y2 * w2 + x2] = scb / 4;
            cr_half[y2 * w2 + x2] = scr / 4;
        }
    }
    for (int j = 0; j < h2 / 2; j++) {
        for (int i = 0; i < w2 / 2; i++) {
            int scb = 0, scr = 0;
            for (int d = 0; d < 4; d++) {
                scb += cb_half[(2 * j + d / 2) * w2 + 2 * i + d % 2];
                scr += cr_half[(2 * j + d / 2) * w2 + 2 * i + d % 2];
            }
            cb_plane[j * (w2 / 2) + i] = static_cast<uint8_t>(scb / 4);
            cr_plane[j * (w2 / 2) + i] = static_cast<uint8_t>(scr / 4);
        }
    }
    return frame;
}

TEST(RvqdCapture, HalvedFrameMatchesTheColourFormulas)
{
    constexpr int W = 480;
    constexpr int H = 800;
    std::vector<uint32_t> screen(W * H);
    uint32_t seed = 12345;
    for (auto& pixel : screen) {
        seed = seed * 1103515245 + 12345;
        pixel = 0xFF000000 | (seed >> 8);
    }
    // A flat grey corner: no colour, so chroma sits at its centre.
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            screen[y * W + x] = 0xFF808080;
        }
    }
    RvqResizer resizer(W, H);
    ASSERT_EQ(resizer.geometry().length, 144000u);
    resizer.resize(reinterpret_cast<const uint8_t*>(screen.data()));
    const auto& frame = resizer.frame();
    ASSERT_EQ(frame, reference_frame(screen, W, H));
    for (uint8_t sample : frame) {
        ASSERT_LE(sample, 127);
    }
    EXPECT_EQ(frame[240 * 400], 63);             // Cb of the grey corner
    EXPECT_EQ(frame[240 * 400 + 120 * 200], 63); // Cr
}

TEST(RvqdCapture, OddScreenSizeStaysInsideItsBuffers)
{
    std::vector<uint32_t> screen(5 * 3, 0xFFFFFFFF);
    RvqResizer resizer(5, 3);
    EXPECT_EQ(resizer.geometry().length, 3u * 2u * 3u / 2u);
    EXPECT_EQ(resizer.frame().size(), 3u * 2u + 2u * 2u);
    resizer.resize(reinterpret_cast<const uint8_t*>(screen.data()));
    EXPECT_EQ(resizer.frame()[0], 125); // white: R7 124, G7 126, B7 124
}

TEST(RvqdCapture, FrameSendHalvesOnEnobufsAndGivesUpBelowOneKilobyte)
{
    std::vector<uint8_t> frame(144000, 7);
    std::vector<size_t> sizes;
    auto small_only = [&](const uint8_t*, size_t length) -> long {
        if (length > 16384) {
            errno = ENOBUFS;
            return -1;
        }
        sizes.push_back(length);
        return static_cast<long>(length);
    };
    int state = RVQ_S_RUNNING;
    EXPECT_TRUE(rvqd_send_frame(frame.data(), frame.size(), &state, small_only));
    size_t total = 0;
    for (size_t size : sizes) {
        EXPECT_LE(size, 16384u);
        total += size;
    }
    EXPECT_EQ(total, frame.size());
    EXPECT_EQ(state, RVQ_S_RUNNING);

    auto never = [](const uint8_t*, size_t) -> long {
        errno = ENOBUFS;
        return -1;
    };
    EXPECT_FALSE(rvqd_send_frame(frame.data(), frame.size(), &state, never));
    EXPECT_EQ(state, RVQ_S_NO_MEMORY);

    auto broken = [](const uint8_t*, size_t) -> long {
        errno = ECONNREFUSED;
        return -1;
    };
    state = RVQ_S_RUNNING;
    EXPECT_FALSE(rvqd_send_frame(frame.data(), frame.size(), &state, broken));
    EXPECT_EQ(state, RVQ_S_RUNNING);
}

} // namespace
