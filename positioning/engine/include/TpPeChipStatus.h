// The chip status record the request state machine keeps and hands to each fix burst: chip
// link counters and latency figures, self-test results and the satellite-detail table. The
// SIO, PFM and SVD sentences print it.
#pragma once

#include <cstdint>

// Self-test results.
enum : uint8_t { TP_TEST_NOT_RUN = 0, TP_TEST_PASSED = 1, TP_TEST_FAILED = 2 };

struct TpPeSvDetail {
    uint16_t svId = 0; // engine id
    uint16_t value = 0;
};

struct TpPeSvDetailTable {
    static constexpr int kMaxEntries = 70;
    int32_t count = 0;
    TpPeSvDetail entries[kMaxEntries];
};

struct TpPeChipStatus {
    // Link counters (SIO).
    uint16_t txErrors = 0;
    uint16_t rxErrors = 0;
    uint32_t txCount = 0;
    uint32_t rxCount = 0;
    uint32_t dtms = 0;
    uint32_t dtin[2] = {0, 0};
    uint32_t dtout[2] = {0, 0};
    int32_t hatmd = 0;
    // Self tests (PFM).
    uint8_t halResult = TP_TEST_NOT_RUN;
    int16_t halValues[4] = {0, 0, 0, 0};
    uint8_t rfResult = TP_TEST_NOT_RUN;
    int16_t rfValue = 0;
    float rfLevel1 = 0.0f;
    float rfLevel2 = 0.0f;
    double rtcValue = 0.0; // printed x 1000000
    uint8_t rtcResult = TP_TEST_NOT_RUN;
    uint8_t stoResult = TP_TEST_NOT_RUN;
    uint8_t pqyResult = TP_TEST_NOT_RUN;
    uint8_t swResult = TP_TEST_NOT_RUN;
    // Satellite-detail table (SVD); null when none.
    const TpPeSvDetailTable* svDetails = nullptr;
};
