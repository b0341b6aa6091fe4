// A test platform for the engine: the ten creation callbacks and the optional ones, recording
// every call, with a clock the test moves and hooks to call back into the engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "TpEngine.h"
#include "TpSettings.h"

struct EngineTestClient {
    struct State {
        int32_t state;
        std::string module;
        int32_t line;
    };
    struct NextCall {
        uint32_t ms;
        uint32_t zero;
        uint32_t pending;
    };

    uint32_t nowMs = 1000;
    uint16_t settingsResult = 0;
    int settingsCalls = 0;
    std::function<void(TpEngine*, TpSettings*)> onSettings;
    // Called after each state report (the engine's user may call the engine from there).
    std::function<void(TpEngine*, int32_t)> onState;
    std::vector<State> states;
    std::vector<NextCall> nextCalls;
    std::vector<std::string> logLines;
    std::string pqyPath;
    int pqyReads = 0;
    std::vector<uint8_t> chipBytes;
    std::vector<std::pair<int32_t, std::vector<uint8_t>>> nvWrites;
    std::vector<int32_t> refFreqKinds;
    std::vector<std::pair<uint32_t, uint32_t>> notifies;
    std::vector<std::pair<uint32_t, uint32_t>> fixEvents;
    int eeReads = 0;
    bool eeCorrupt = false; // the EE read marks the sink corrupt

    static EngineTestClient* current;

    static uint16_t Settings(TpEngine* engine, TpSettings* settings, int32_t zero)
    {
        EXPECT_EQ(zero, 0);
        ++current->settingsCalls;
        if (current->onSettings)
            current->onSettings(engine, settings);
        return current->settingsResult;
    }
    static void StateReport(TpEngine* engine, int32_t state, const char* module, int32_t line)
    {
        current->states.push_back({state, module != nullptr ? module : "", line});
        if (current->onState)
            current->onState(engine, state);
    }
    static uint32_t ClockMs(TpEngine*, TpPeCallbacks*) { return current->nowMs; }
    static uint32_t ClockUs(TpEngine*, TpPeCallbacks*) { return current->nowMs * 1000u; }
    static void ChipWrite(TpEngine*, const uint8_t* bytes, uint32_t length)
    {
        current->chipBytes.insert(current->chipBytes.end(), bytes, bytes + length);
    }
    static void NvRead(TpEngine*, TpNvMem*) { }
    static void NvWrite(TpEngine*, int32_t phase, const uint8_t* bytes, uint32_t length)
    {
        current->nvWrites.emplace_back(phase,
            bytes != nullptr ? std::vector<uint8_t>(bytes, bytes + length)
                             : std::vector<uint8_t>());
    }
    // The PQY file the platform reads (path empty: none), in 8192-byte pieces as the daemon does.
    static void PqyRead(TpEngine*, TpPePqySink* sink)
    {
        ++current->pqyReads;
        std::FILE* f
            = current->pqyPath.empty() ? nullptr : std::fopen(current->pqyPath.c_str(), "rb");
        if (f == nullptr)
            return;
        uint8_t piece[8192];
        size_t got = 0;
        while ((got = std::fread(piece, 1, sizeof piece, f)) > 0)
            sink->Feed(piece, static_cast<uint32_t>(got));
        std::fclose(f);
    }
    static int32_t EeRead(TpEngine*, int32_t, TpPeEeSink* sink)
    {
        ++current->eeReads;
        if (sink != nullptr)
            sink->SetCorrupt(current->eeCorrupt);
        return 7;
    }
    static void Log(TpEngine*, const char* text) { current->logLines.emplace_back(text); }
    static void NextCallCb(TpEngine*, uint32_t ms, uint32_t zero, uint32_t pending)
    {
        current->nextCalls.push_back({ms, zero, pending});
    }
    static void RefFreq(TpEngine*, int32_t kind) { current->refFreqKinds.push_back(kind); }
    static void Notify(TpEngine*, uint32_t a, uint32_t b) { current->notifies.emplace_back(a, b); }
    static void FixEvent(TpEngine*, uint32_t a, uint32_t b)
    {
        current->fixEvents.emplace_back(a, b);
    }

    static TpEngineCallbacks Callbacks()
    {
        TpEngineCallbacks cb;
        cb.settings = Settings;
        cb.state = StateReport;
        cb.clockMs = ClockMs;
        cb.chipWrite = ChipWrite;
        cb.nvRead = NvRead;
        cb.nvWrite = NvWrite;
        cb.pqyRead = PqyRead;
        cb.alloc = nullptr;
        cb.dealloc = nullptr;
        cb.eeRead = EeRead;
        return cb;
    }

    // Log text without the nine-character prefix, all lines joined.
    std::string LogText() const
    {
        std::string text;
        for (const std::string& l : logLines)
            text += l.size() > 9 ? l.substr(9) : l;
        return text;
    }
    bool Logged(const std::string& chunk) const
    {
        for (const std::string& l : logLines) {
            if (l.find(chunk) != std::string::npos)
                return true;
        }
        return false;
    }
};

inline EngineTestClient* EngineTestClient::current = nullptr;
