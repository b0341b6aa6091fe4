// Correlation-vector histories: one vector per second with gaps breaking the history, sums of
// the newest vectors, and the evaluation of a sum (fit, least-squares triangle test, multipath
// indicator) against sampled triangles of known centre; the signal-strength tables it uses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FakeLogSink.h"
#include "TpDspCorrvec.h"

namespace {

// The correlation triangle of the tracking vectors: zero five samples either side of the peak.
std::vector<uint32_t> Triangle(double centre, int n, double height = 1000.0)
{
    std::vector<uint32_t> v;
    for (int k = 0; k < n; ++k)
        v.push_back(static_cast<uint32_t>(
            std::lround(std::fmax(0.0, height - height / 5.0 * std::fabs(k - centre)) + 50.0)));
    return v;
}

TEST(Corrvec, HistoryKeepsTheNewestSecondsAndBreaksAtGaps)
{
    PublishedLog log;
    TpDspCorrvec h(2, 3);
    const uint32_t a[3] = {1, 2, 3}, b[3] = {10, 20, 30}, c[3] = {100, 200, 300};
    h.Push(a, 3, 10);
    h.Push(b, 3, 11);
    h.Push(c, 3, 12);
    EXPECT_EQ(h.Count(), 2u);
    const uint32_t* s = h.Sum(2);
    EXPECT_EQ(s[0], 110u) << "11 and 12 kept";
    EXPECT_EQ(s[2], 330u);
    EXPECT_EQ(h.SumSecond(), 12u);
    h.Push(a, 3, 12); // the same second again: nothing
    EXPECT_EQ(h.Sum(1)[0], 100u);
    h.Push(a, 3, 14); // a gap: only 14 remains
    EXPECT_EQ(h.Count(), 1u);
    EXPECT_EQ(h.Sum(1)[0], 1u);
    EXPECT_EQ(h.NewestSecond(), 14u);
    h.Push(b, 3, 13); // earlier than the newest: starts again
    EXPECT_EQ(h.Count(), 1u);
    EXPECT_TRUE(log.sink.asserts.empty());
    h.Sum(2);         // more than stored
    h.Push(a, 4, 14); // more values than taps
    TpDspCorrvec bad(33, 0);
    EXPECT_EQ(log.sink.asserts.size(), 4u);
}

TEST(Corrvec, EvaluationOfSummedTriangles)
{
    PublishedLog log;
    TpDspCorrvec h(32, 7);
    TpDspCorrvecEval eval(&h);
    TpDspCvResult r;
    r.depth = 3;
    const std::vector<uint32_t> clean = Triangle(3.2, 7);
    h.Push(clean.data(), 7, 100);
    h.Push(clean.data(), 7, 101);
    EXPECT_EQ(eval.Evaluate(-140.0f, &r, 2, nullptr), 0) << "two vectors for a depth of 3";
    EXPECT_EQ(r.validity, 0);
    EXPECT_EQ(r.position, 3.0f);
    h.Push(clean.data(), 7, 102);
    uint32_t copy[7] = {};
    ASSERT_EQ(eval.Evaluate(-140.0f, &r, 2, copy), 1);
    EXPECT_EQ(r.validity, 1);
    EXPECT_NEAR(r.position, 3.2f, 0.05f);
    EXPECT_EQ(r.multipath, 1);
    EXPECT_EQ(copy[3], 3u * clean[3]);
    // A peak far from the centre is rejected whatever its fit.
    TpDspCorrvec far(4, 11);
    TpDspCorrvecEval farEval(&far);
    const std::vector<uint32_t> off = Triangle(5.6, 11);
    far.Push(off.data(), 11, 1);
    TpDspCvResult f;
    f.depth = 1;
    ASSERT_EQ(farEval.Evaluate(-140.0f, &f, 2, nullptr), 1);
    EXPECT_NEAR(f.position, 5.6f, 0.05f);
    EXPECT_LT(f.lsError, 0.075f) << "a clean triangle";
    EXPECT_EQ(f.validity, 2) << "but 2.6 samples off the centre";
    EXPECT_EQ(f.multipath, 3);
}

TEST(Corrvec, DepthAndThresholdTables)
{
    const std::pair<float, int> depths[]
        = {{-139.0f, 1}, {-140.0f, 2}, {-148.0f, 3}, {-152.0f, 8}, {-156.0f, 20}, {-170.0f, 32}};
    for (const auto& d : depths)
        EXPECT_EQ(TpDspNominalDepth(d.first), d.second) << d.first;
    EXPECT_FLOAT_EQ(TpDspLsThreshold(-139.9f, 1), 0.075f) << "truncation gives -139";
    EXPECT_FLOAT_EQ(TpDspLsThreshold(-120.0f, 1), 0.135f);
    EXPECT_FLOAT_EQ(TpDspLsThreshold(-152.0f, 2), 0.06f) << "shallower than half the nominal 8";
    EXPECT_FLOAT_EQ(TpDspLsThreshold(-152.0f, 8), 0.175f);
    // A strength a corrupt report left undefined converts as on the phone: NaN is 0 (strong),
    // far below the scale saturates (weakest).
    EXPECT_FLOAT_EQ(TpDspLsThreshold(std::nanf(""), 1), 0.135f);
    EXPECT_FLOAT_EQ(TpDspLsThreshold(-1e30f, 64), 0.2f);
    EXPECT_EQ(TpDspMultipathIndicatorLs(-120.0f, 0.5f, 0.5f), 1) << "strong: only the fit counts";
    EXPECT_EQ(TpDspMultipathIndicatorLs(-130.0f, 0.05f, 0.0f), 2);
    EXPECT_EQ(TpDspMultipathIndicatorLs(-130.0f, 0.09f, 0.0f), 3);
}

} // namespace
