// Shared fixtures of the daemon shell's tests: a scratch directory, a platform object whose log
// goes to standard output (captured per test), and a recording stand-in for the engine.
#ifndef TPSHELL_TEST_UTIL_H
#define TPSHELL_TEST_UTIL_H

#include "GpsHalConfig.h"
#include "GpsHalLog.h"
#include "TpEngine.h"
#include "TpEngineRecords.h"
#include "TpPe_FixStatus.h"

#include "zjx/testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// A fresh directory under TMPDIR, removed with its contents at the end of the test; dir / "x"
// names a file in it.
struct ScratchDir : zjx::testing::ScratchDir {
    ScratchDir() : zjx::testing::ScratchDir("tpshell") { }
    std::string operator/(const std::string& name) const { return file(name); }
};

// A file that cannot be opened gives an empty string, the same as an empty file, so a caller that
// must tell the two apart has to check for existence itself.
inline std::string ReadFile(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[4096];
    size_t got;
    // The byte count, not a terminator, sets how much is appended, so zero bytes in the file
    // survive. A zero count ends the loop at the end of the file and on a read error alike.
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, got);
    fclose(file);
    return text;
}

// Replaces whatever the file held. ASSERT_NE needs a function returning void and leaves only this
// function: the test is marked failed, but its body runs on after the call.
inline void WriteFile(const std::string& path, const std::string& text)
{
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

// Captures standard output (where a console platform logs) for one block; released even when
// an assertion leaves the block early.
struct StdoutCapture {
    // GoogleTest allows one capture of standard output at a time and ends it when the text is
    // fetched, so this flag keeps Take and the destructor from ending it twice.
    bool taken = false;
    StdoutCapture() { testing::internal::CaptureStdout(); }
    std::string Take()
    {
        // A second call gets an empty string, not the captured text again.
        if (taken)
            return {};
        // Text still in the stdio buffer has to reach the captured stream before the capture ends.
        fflush(stdout);
        taken = true;
        return testing::internal::GetCapturedStdout();
    }
    ~StdoutCapture()
    {
        if (!taken)
            Take();
    }
};

inline size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    // The search resumes one character after each hit, so overlapping matches count: "aa" occurs
    // twice in "aaa". An empty needle matches at every position and at the end, giving 4 for
    // "abc".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// A platform object with defaults, logging to the console, its paths in the scratch directory.
inline GpsHalConfig* ConsolePlatform(const ScratchDir& dir)
{
    GpsHalConfig* platform = GpsHalCreate();
    platform->bPrintToConsole = 1;
    platform->logDisabled = 0;
    TpStrCopy(platform->acLogDirectory, sizeof platform->acLogDirectory, (dir / "log").c_str());
    TpStrCopy(platform->ctrlPipe, sizeof platform->ctrlPipe, (dir / "ctrl").c_str());
    TpStrCopy(platform->acNmeaOutName, sizeof platform->acNmeaOutName, (dir / "nmea").c_str());
    // The three directory settings share one path, and it ends in a slash, unlike the log
    // directory above.
    std::string data = dir / "data/";
    TpStrCopy(platform->acNvStoDir, sizeof platform->acNvStoDir, data.c_str());
    TpStrCopy(platform->acPqyDir, sizeof platform->acPqyDir, data.c_str());
    TpStrCopy(platform->acEEDir, sizeof platform->acEEDir, data.c_str());
    platform->gpioDelayMs = 0;
    return platform;
}

// Stand-in engine: records the operations the shell calls, answers 1.
class FakeEngine : public TpEngine {
public:
    // Holds one string per noted call, in call order: the bare name, or the name with its
    // arguments in parentheses, separated by commas without spaces. Several overrides below leave
    // no entry here.
    std::vector<std::string> calls;
    // The length of each OnAsicData call, in order; the bytes themselves are dropped and nothing
    // goes into calls.
    std::vector<uint32_t> asicPieces;
    void* userData = nullptr;
    // This callback and log are kept so that a test can invoke them as the engine would; the other
    // callback setters discard their argument.
    TpEngNextCallCb nextCall = nullptr;
    TpEngLogCb log = nullptr;
    bool flightMode = false;

    void Note(const std::string& call) { calls.push_back(call); }
    // Compares whole strings, arguments included: after Stop(true), Called("Stop(1)") is true and
    // Called("Stop") is false.
    bool Called(const std::string& call) const
    {
        for (const auto& c : calls)
            if (c == call)
                return true;
        return false;
    }

    // Only notes the call and ignores the deallocator, so the object and its records can still be
    // inspected afterwards, and its lifetime stays with whoever created it.
    void Destroy(TpDeallocFn) override { Note("Destroy"); }
    void SetNotifyCallback(TpEngNotifyCb) override { }
    void SetMicrosecondClock(TpEngClockUsCb) override { }
    void SetLogCallback(TpEngLogCb cb) override { log = cb; }
    void SetNextCallCallback(TpEngNextCallCb cb) override { nextCall = cb; }
    void SetRefFreqCallback(TpEngRefFreqCb) override { }
    void SetEngineDataCallback(TpEngDataCb) override { }
    void SetFixReportCallback(TpEngFixReportCb) override { }
    void SetFixEventCallback(TpEngFixEventCb) override { }
    void Tick() override { Note("Tick"); }
    void OnAsicData(const uint8_t*, uint32_t length) override { asicPieces.push_back(length); }
    void OnAsicEvent(uint32_t, uint32_t) override { }
    void RefFreqStatus(const TpRefFreqStatus* s) override
    {
        Note("RefFreqStatus(" + std::to_string(s->offsetPpb) + ","
            + std::to_string(s->uncertaintyPpb) + "," + std::to_string(s->kind) + ")");
    }
    void EnablePowerSave(bool on) override
    {
        Note(on ? "EnablePowerSave(1)" : "EnablePowerSave(0)");
    }
    void SetCpuUsage(uint8_t level) override { Note("SetCpuUsage(" + std::to_string(level) + ")"); }
    // The request's contents are not recorded, only that a start was asked for.
    int StartRequest(TpRequest*) override
    {
        Note("StartRequest");
        return 1;
    }
    int StopRequest(TpRequest*) override
    {
        Note("StopRequest");
        return 1;
    }
    int Stop(bool immediate) override
    {
        Note(immediate ? "Stop(1)" : "Stop(0)");
        return 1;
    }
    int SetAsstTime(const TpAsstTime* t, uint32_t accuracyMs) override
    {
        Note("SetAsstTime(" + std::to_string(t->week) + "," + std::to_string(t->towMs) + ","
            + std::to_string(accuracyMs) + ")");
        return 1;
    }
    int SetAsstLatchedTime(const TpGpsTime*, uint32_t) override { return 1; }
    int SetAsstUtcTime(const TpCalendarTime*, uint32_t) override { return 1; }
    int SetAsstPos(const TpAsstPos* p, uint32_t age) override
    {
        char text[160];
        // The fixed decimals make the entry predictable: 48.1, 11.5, 520, 10, 20 and age 3 become
        // "SetAsstPos(48.100000,11.500000,520.0,10.0,20.0,3)". A text too long for the buffer
        // would be cut, not overrun.
        snprintf(text, sizeof text, "SetAsstPos(%.6f,%.6f,%.1f,%.1f,%.1f,%u)", p->latitude,
            p->longitude, p->altitude, p->horizontalUnc, p->verticalUnc, age);
        Note(text);
        return 1;
    }
    // These assistance setters answer 1 without a trace in calls. AsstRecordingEngine overrides
    // those for ephemeris, almanac and acquisition data to keep the records.
    int SetAsstEph(const TpAsstEph*) override { return 1; }
    int SetAsstAlm(const TpAsstAlm*) override { return 1; }
    int SetAsstIono(const TpAsstIono*) override { return 1; }
    int SetAsstUtc(const TpAsstUtc*) override { return 1; }
    int SetAsstAcq(const TpAsstAcq*) override { return 1; }
    int SetRealTimeIntegrity(const TpAsstRti*) override { return 1; }
    int SetSensorData(const TpSensorBatch*) override { return 1; }
    // The last outside fix handed to the engine.
    TpPe_FixStatus lastFix{};
    // Counts the non-null fixes; a null one still gets the answer 1 but changes neither this count
    // nor lastFix.
    int fixes = 0;
    int SetFixStatus(const TpPe_FixStatus* fix) override
    {
        if (fix != nullptr) {
            lastFix = *fix;
            ++fixes;
        }
        return 1;
    }
    int SetPpsSettings(bool on, int32_t offsetMs, uint32_t width) override
    {
        // The flag is written as 1 or 0, so (true, 100, 5) is noted as "SetPpsSettings(1,100,5)".
        Note("SetPpsSettings(" + std::to_string(on ? 1 : 0) + "," + std::to_string(offsetMs) + ","
            + std::to_string(width) + ")");
        return 1;
    }
    int SetFlightMode(bool on) override
    {
        Note(on ? "SetFlightMode(1)" : "SetFlightMode(0)");
        return 1;
    }
    int WriteNvMem() override { return 1; }
    int ForceReadPQYFile() override { return 1; }
    void SetUserData(void* data) override { userData = data; }
    void* GetUserData() const override { return userData; }
    int SetPpsPlatformTime(const TpPpsTimeStamp*) override { return 1; }
};

// Stand-in engine that also keeps every assistance record it is given, in order.
class AsstRecordingEngine : public FakeEngine {
public:
    std::vector<TpAsstPos> positions;
    std::vector<TpAsstTime> times;
    // Runs parallel to times: entry i is the accuracy passed with times[i], because SetAsstTime
    // appends to both.
    std::vector<uint32_t> timeAccuracies;
    std::vector<TpAsstEph> ephemerides;
    std::vector<TpAsstAlm> almanacs;
    std::vector<TpAsstAcq> acquisitions;
    // Replaces the base version without calling it, so on this engine calls gets no SetAsstPos
    // entry, and the age is dropped. The record is copied, so the caller may reuse its structure.
    int SetAsstPos(const TpAsstPos* position, uint32_t) override
    {
        positions.push_back(*position);
        return 1;
    }
    // As with positions, the record goes into the vectors instead of calls, so Called finds no
    // SetAsstTime entry on this engine.
    int SetAsstTime(const TpAsstTime* time, uint32_t accuracyMs) override
    {
        times.push_back(*time);
        timeAccuracies.push_back(accuracyMs);
        return 1;
    }
    int SetAsstEph(const TpAsstEph* eph) override
    {
        ephemerides.push_back(*eph);
        return 1;
    }
    int SetAsstAlm(const TpAsstAlm* alm) override
    {
        almanacs.push_back(*alm);
        return 1;
    }
    int SetAsstAcq(const TpAsstAcq* acq) override
    {
        acquisitions.push_back(*acq);
        return 1;
    }
};

#endif
