// Integral images, threshold and region copy on small hand-computed images.
#include "fd_integral.h"

#include <gtest/gtest.h>

#include <vector>

#include "mmem.h"

using namespace fdcore;

namespace {

// The arena divides up the 64 KiB in buffer, and the manager draws on the arena. Members are
// initialised in this order, so buffer has to stay first. Tests pass Work by reference, since a
// copy's handles would still point into the old buffer.
struct Work {
    std::vector<MByte> buffer = std::vector<MByte>(1 << 16);
    MHandle arena = MMemMgrCreate(buffer.data(), 1 << 16);
    afMemManager* manager = afCreateMemManager(1 << 14, arena);
};

// Values come tightly packed, row after row, at least width * height of them. Image rows are
// rowBytes apart, which can be more than width, hence the two strides.
afImage* Gray(Work& work, MLong width, MLong height, std::vector<MByte> values)
{
    afImage* image = afCreateImage(width, height, AF_IPL_DEPTH_8U, 1, work.manager);
    for (MLong y = 0; y < height; y++)
        for (MLong x = 0; x < width; x++)
            image->pixels[y * image->rowBytes + x] = values[y * width + x];
    return image;
}

// Packs a 32-bit table into one list, so entry (x, y) is at y * width + x. rowBytes counts bytes,
// so the row offset is added before the cast.
std::vector<MLong> Table(const afImage* image)
{
    std::vector<MLong> out;
    for (MLong y = 0; y < image->height; y++)
        for (MLong x = 0; x < image->width; x++)
            out.push_back(reinterpret_cast<const MLong*>(image->pixels + y * image->rowBytes)[x]);
    return out;
}

TEST(FdIntegral, SumsAndSquaresByHand)
{
    Work work;
    afImage* one = Gray(work, 1, 1, {7});
    afImage* sum = afCreateImage(2, 2, AF_IPL_DEPTH_32S, 1, work.manager);
    afImage* squares = afCreateImage(2, 2, AF_IPL_DEPTH_32S, 1, work.manager);
    // A table is one wider and one taller than its image: entry (x, y) sums the pixels left of x
    // and above y, so row 0 and column 0 are zero.
    afIntegral(one, sum, squares);
    EXPECT_EQ(Table(sum), (std::vector<MLong>{0, 0, 0, 7}));
    EXPECT_EQ(Table(squares), (std::vector<MLong>{0, 0, 0, 49}));

    afImage* four = Gray(work, 2, 2, {1, 2, 3, 4});
    afImage* sum3 = afCreateImage(3, 3, AF_IPL_DEPTH_32S, 1, work.manager);
    afIntegral(four, sum3, nullptr);
    // Row 1 is 0, 1, 1+2=3 and row 2 is 0, 1+3=4, 1+2+3+4=10. The squares table may be null.
    EXPECT_EQ(Table(sum3), (std::vector<MLong>{0, 0, 0, 0, 1, 3, 0, 4, 10}));

    // Random image: every entry against a direct sum.
    std::vector<MByte> values(13 * 9);
    // 97 is odd, so the 117 values all differ: 13, 110, 207, 48 and so on.
    for (size_t i = 0; i < values.size(); i++)
        values[i] = static_cast<MByte>((i * 97 + 13) % 256);
    afImage* image = Gray(work, 13, 9, values);
    afImage* s = afCreateImage(14, 10, AF_IPL_DEPTH_32S, 1, work.manager);
    afImage* q = afCreateImage(14, 10, AF_IPL_DEPTH_32S, 1, work.manager);
    afIntegral(image, s, q);
    std::vector<MLong> st = Table(s), qt = Table(q);
    for (MLong y = 0; y <= 9; y++)
        for (MLong x = 0; x <= 13; x++) {
            MLong direct = 0, directSq = 0;
            for (MLong j = 0; j < y; j++)
                for (MLong i = 0; i < x; i++) {
                    direct += values[j * 13 + i];
                    directSq += values[j * 13 + i] * values[j * 13 + i];
                }
            ASSERT_EQ(st[y * 14 + x], direct);
            ASSERT_EQ(qt[y * 14 + x], directSq);
        }
}

TEST(FdIntegral, MismatchedTablesAreLeftAlone)
{
    Work work;
    afImage* image = Gray(work, 2, 2, {1, 2, 3, 4});
    afImage* same = afCreateImage(2, 2, AF_IPL_DEPTH_32S, 1, work.manager);
    afImage* wrongType = afCreateImage(3, 3, AF_IPL_DEPTH_8U, 1, work.manager);
    afImage* sum = afCreateImage(3, 3, AF_IPL_DEPTH_32S, 1, work.manager);
    afImage* smallSquares = afCreateImage(2, 3, AF_IPL_DEPTH_32S, 1, work.manager);
    // Even a written zero would break this pattern. wrongType is left out because Table would read
    // four bytes for each of its one-byte pixels.
    for (afImage* table : {same, sum, smallSquares})
        std::fill(table->pixels, table->pixels + table->height * table->rowBytes, 0x55);
    afIntegral(image, same, nullptr);
    afIntegral(image, wrongType, nullptr);
    // The sum table fits, but the squares table is a column short. The sum must stay untouched
    // too, so both need checking before either is written.
    afIntegral(image, sum, smallSquares);
    for (afImage* table : {same, sum, smallSquares})
        for (MLong v : Table(table))
            EXPECT_EQ(v, 0x55555555);
}

TEST(FdThreshold, StrictlyAbove)
{
    Work work;
    afImage* image = Gray(work, 4, 1, {0, 100, 101, 255});
    afImage* out = afCreateImage(4, 1, AF_IPL_DEPTH_8U, 1, work.manager);
    afThreshold(image, out, 100, 255);
    EXPECT_EQ(
        std::vector<MByte>(out->pixels, out->pixels + 4), (std::vector<MByte>{0, 0, 255, 255}));
    afThreshold(image, out, -1, 255);
    EXPECT_EQ(
        std::vector<MByte>(out->pixels, out->pixels + 4), (std::vector<MByte>{255, 255, 255, 255}));
}

TEST(FdRegion, CopiesInclusiveRectangleAndRefusesOutside)
{
    Work work;
    std::vector<MByte> values(6 * 5);
    for (size_t i = 0; i < values.size(); i++)
        values[i] = static_cast<MByte>(i);
    afImage* image = Gray(work, 6, 5, values);
    // Right and bottom are inclusive: columns 2 to 4 give width 3, row 3 alone gives height 1, and
    // the first value is 3*6+2=20.
    afRectLTRB rect{2, 3, 4, 3};
    afImage* roi = afGetImageROI(image, &rect, work.manager);
    ASSERT_NE(roi, nullptr);
    EXPECT_EQ(roi->width, 3);
    EXPECT_EQ(roi->height, 1);
    EXPECT_EQ(std::vector<MByte>(roi->pixels, roi->pixels + 3), (std::vector<MByte>{20, 21, 22}));
    // In turn: left below 0, right at 6 where the last column is 5, left past right, bottom at 5
    // where the last row is 4.
    for (afRectLTRB bad : {afRectLTRB{-1, 0, 2, 2}, afRectLTRB{0, 0, 6, 2}, afRectLTRB{3, 0, 2, 2},
             afRectLTRB{0, 2, 1, 5}})
        EXPECT_EQ(afGetImageROI(image, &bad, work.manager), nullptr);
}

} // namespace
