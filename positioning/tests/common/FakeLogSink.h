// Test sink for the engine log: records every line and assertion report, and serves a clock
// the test sets (optionally advancing by a step on every read, to drive busy-waits).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "TpLog.h"

class FakeLogSink : public TpLogSink {
public:
    bool on = true;
    bool formatsLines = true;
    uint32_t ms = 0;
    uint32_t us = 0;
    uint32_t msStep = 0; // added to ms after each read
    std::vector<std::string> lines;
    std::vector<std::string> asserts; // "module:line"
    std::vector<std::string> assertTexts;
    std::vector<std::string> vprintfs;

    bool IsOn() override { return on; }
    bool FormatsLines() override { return formatsLines; }
    void WriteLine(const char* line) override { lines.emplace_back(line); }
    void VPrintf(int level, const char* format, va_list) override
    {
        vprintfs.push_back(std::to_string(level) + ":" + format);
    }
    uint32_t CurrentMs() override
    {
        uint32_t now = ms;
        ms += msStep;
        return now;
    }
    uint32_t CurrentUs() override { return us; }
    void ReportAssert(const char* module, int line, const char* text) override
    {
        asserts.push_back(std::string(module) + ":" + std::to_string(line));
        assertTexts.emplace_back(text);
    }
    void ReportAssert2(const char*, int, const char*) override { }

    std::string Joined() const
    {
        std::string all;
        for (const std::string& l : lines)
            all += l;
        return all;
    }
};

// A log over a FakeLogSink, published as the process-wide log for the test's lifetime.
struct PublishedLog {
    FakeLogSink sink;
    TpLog log{&sink};

    explicit PublishedLog(uint8_t priorityMask = 0xFF, uint32_t facilityMask = 0xFFFFFFFFu)
    {
        log.SetPriorityMask(priorityMask);
        log.SetFacilityMask(facilityMask);
        TpLog::Publish(&log);
    }
    ~PublishedLog() { TpLog::Publish(nullptr); }
};
