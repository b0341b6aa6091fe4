// A CNTIN calibration through a whole position engine (inert chip, navigation parts): a CNTIN
// query starts the CNTIN manager, which asks the platform for the network reference, has the
// chip count it and asks whether the reference stayed locked; the platform's answers are the
// reference-frequency status records the AT control plane's CNTIN session posts (stability 1,
// good and stable). The count calibrates the oscillator model, whose offset then survives an
// engine restart through the NV image; the failure paths end the calibration with their code
// and leave the model alone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "EngineTestClient.h"
#include "InertChip.h"
#include "TpEngineImplStd.h"
#include "TpMem.h"
#include "TpNvMem.h"
#include "TpPeCallbacks.h"
#include "TpPeNavEngine.h"
#include "TpPosEng.h"
#include "TpRequest.h"

namespace {

// The chip stand-in with the CNTIN counter switch recorded.
class CountingChip : public InertChip {
public:
    using InertChip::InertChip;
    void MeasureCNTIN(bool on) override { counter.push_back(on); }
    std::vector<bool> counter;
};

CountingChip*& Chip()
{
    static CountingChip* chip = nullptr;
    return chip;
}

void InstallCountingChip()
{
    static const TpMeasEngMaker maker
        = {[](TpHsmEventPump*, TpMePeLink* engine, uint8_t, uint32_t) -> TpMeasEng* {
               Chip() = new CountingChip(static_cast<TpPosEng*>(engine));
               return Chip();
           },
            [] {
                delete Chip();
                Chip() = nullptr;
            }};
    TpPosEngSetMeasEngMaker(&maker);
}

// The platform's NV storage: the last write session, fed back in small pieces.
std::string g_image;
std::string g_session;
void NvRead(TpEngine*, TpNvMem* image)
{
    for (size_t at = 0; at < g_image.size(); at += 13) {
        const std::string chunk = g_image.substr(at, 13);
        image->FeedBytes(
            reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<uint32_t>(chunk.size()));
    }
}
void NvWrite(TpEngine*, int32_t phase, const uint8_t* bytes, uint32_t length)
{
    if (phase == TP_NV_BEGIN)
        g_session.clear();
    else if (phase == TP_NV_END)
        g_image = g_session;
    else if (bytes != nullptr)
        g_session.append(reinterpret_cast<const char*>(bytes), length);
}

struct CntinResult {
    int32_t status;
    double offsetPpb, uncertaintyPpb;
};
std::vector<CntinResult>* g_results = nullptr;
void OnCntin(TpRequest*, int32_t status, double offsetPpb, double uncertaintyPpb)
{
    g_results->push_back({status, offsetPpb, uncertaintyPpb});
}

// One engine with a frequency plan that has a CNTIN reference (16.8 MHz oscillator, 26 MHz
// network reference, 100 ppb).
struct CntinEngine {
    EngineTestClient client;
    TpEngine* api = nullptr;
    TpPosEng* pe = nullptr;

    // platform: whether the platform takes the engine's frequency requests.
    explicit CntinEngine(bool platform = true)
    {
        TpMemInit();
        InstallCountingChip();
        TpNavInstall();
        EngineTestClient::current = &client;
        client.onSettings = [](TpEngine*, TpSettings* s) { s->SetFrqPlan(23); };
        TpEngineCallbacks cb = EngineTestClient::Callbacks();
        cb.nvRead = NvRead;
        cb.nvWrite = NvWrite;
        api = TpEngine::Create(cb);
        api->SetUserData(&client);
        api->SetLogCallback(EngineTestClient::Log);
        if (platform)
            api->SetRefFreqCallback(EngineTestClient::RefFreq);
        TpAsstTime load;
        EXPECT_EQ(api->SetAsstTime(&load, 1000), 1);
        pe = static_cast<TpEngineImplStd*>(api)->GetPosEng();
    }
    ~CntinEngine()
    {
        api->Destroy(nullptr);
        EngineTestClient::current = nullptr;
    }
    CntinEngine(const CntinEngine&) = delete;
    CntinEngine& operator=(const CntinEngine&) = delete;

    void Osc(double* offsetPpb, double* uncertaintyPpb)
    {
        double offset = 0.0, uncertainty = 0.0;
        uint32_t stamp = 0;
        static_cast<TpPeNavEngine*>(pe->GetNavParts())->GetOscOff(&offset, &uncertainty, &stamp);
        *offsetPpb = offset * 1e9;
        *uncertaintyPpb = uncertainty * 1e9;
    }
    // The platform's answer: stability (1 good and stable, 2 unstable) and flags.
    void Answer(int32_t stability, uint32_t flags = 0)
    {
        TpRefFreqStatus status{};
        status.kind = stability;
        status.flags = flags;
        api->RefFreqStatus(&status);
    }
    // The chip's count, handed over as the measurement engine does, then a pump pass.
    void Count(int status, double offset)
    {
        pe->SetCntinResult(status, offset, 1000.0);
        api->Tick();
    }
    void Query()
    {
        TpRequest* r = TpRequest::CreateQueryCntin(nullptr, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        r->SetCntinCallback(OnCntin);
        ASSERT_EQ(api->StartRequest(r), 1);
        for (int i = 0; i < 5; ++i)
            api->Tick();
        for (int i = 0; i < 3; ++i) {
            ++client.nowMs; // a timer armed for 0 ms expires once the clock has moved on
            api->Tick();
        }
    }
};

TEST(CntinCalibration, CountCalibratesTheOscillatorModelAndSurvivesARestart)
{
    g_image.clear();
    std::vector<CntinResult> results;
    g_results = &results;
    {
        CntinEngine e;
        ASSERT_NE(e.pe, nullptr);
        ASSERT_NE(e.pe->GetNavParts(), nullptr);
        double offset = 0.0, uncertainty = 0.0;
        e.Osc(&offset, &uncertainty);
        ASSERT_GT(uncertainty, 100.0) << "the model starts less certain than the reference";
        ASSERT_NO_FATAL_FAILURE(e.Query());
        ASSERT_EQ(e.client.refFreqKinds, (std::vector<int32_t>{TP_FREQ_REQUEST}));
        e.Answer(1); // granted: the chip counts
        ASSERT_EQ(Chip()->counter, (std::vector<bool>{true}));
        e.Count(1, -250e-9);
        EXPECT_EQ(Chip()->counter, (std::vector<bool>{true, false}));
        ASSERT_EQ(e.client.refFreqKinds, (std::vector<int32_t>{TP_FREQ_REQUEST, TP_FREQ_QUERY}));
        e.Answer(1); // still locked: the count stands
        EXPECT_EQ(e.client.refFreqKinds,
            (std::vector<int32_t>{TP_FREQ_REQUEST, TP_FREQ_QUERY, TP_FREQ_OFF}));
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, 1);
        EXPECT_NEAR(results[0].offsetPpb, -250.0, 1e-6);
        EXPECT_NEAR(results[0].uncertaintyPpb, 100.0, 1e-6);
        // The model takes the offset with the reference's tolerance less 3 ppb.
        e.Osc(&offset, &uncertainty);
        EXPECT_NEAR(offset, -250.0, 0.5);
        EXPECT_NEAR(uncertainty, 97.0, 0.5);
        EXPECT_EQ(e.api->WriteNvMem(), 1);
    }
    ASSERT_FALSE(g_image.empty());
    {
        CntinEngine e;
        ASSERT_NE(e.pe, nullptr);
        ASSERT_TRUE(e.pe->ReadNvram());
        double offset = 0.0, uncertainty = 0.0;
        e.Osc(&offset, &uncertainty);
        EXPECT_NEAR(offset, -250.0, 0.5) << "the calibrated offset comes back from the image";
    }
    g_results = nullptr;
}

TEST(CntinCalibration, FailuresEndWithTheirCodeAndLeaveTheModel)
{
    struct Case {
        const char* what;
        int32_t startAnswer; // stability of the first answer
        int countStatus;     // 0: no count
        int32_t stopAnswer;  // 0: no second answer
        uint32_t stopFlags;
        int32_t code;
    } cases[] = {
        {"the reference is unstable from the start", 2, 0, 0, 0, 5},
        {"the chip's count fails", 1, 3, 0, 0, 3},
        {"the reference broke during the count", 1, 1, 1, 0x1, 5},
    };
    for (const Case& c : cases) {
        std::vector<CntinResult> results;
        g_results = &results;
        CntinEngine e;
        ASSERT_NE(e.pe, nullptr);
        double before = 0.0, beforeUnc = 0.0;
        e.Osc(&before, &beforeUnc);
        ASSERT_NO_FATAL_FAILURE(e.Query());
        e.Answer(c.startAnswer);
        if (c.countStatus != 0)
            e.Count(c.countStatus, -250e-9);
        if (c.stopAnswer != 0)
            e.Answer(c.stopAnswer, c.stopFlags);
        ASSERT_EQ(results.size(), 1u) << c.what;
        EXPECT_EQ(results[0].status, c.code) << c.what;
        EXPECT_EQ(e.client.refFreqKinds.back(), TP_FREQ_OFF) << c.what;
        double after = 0.0, afterUnc = 0.0;
        e.Osc(&after, &afterUnc);
        EXPECT_EQ(before, after) << c.what;
        EXPECT_EQ(beforeUnc, afterUnc) << c.what;
        g_results = nullptr;
    }
    // A count whose confirmation never came (the stop wait timed out) does not hold back the
    // next calibration's count.
    {
        std::vector<CntinResult> results;
        g_results = &results;
        CntinEngine e;
        ASSERT_NE(e.pe, nullptr);
        ASSERT_NO_FATAL_FAILURE(e.Query());
        e.Answer(1);
        e.Count(1, -250e-9);
        e.client.nowMs += 2500;
        e.api->Tick();
        ASSERT_NO_FATAL_FAILURE(e.Query());
        e.Answer(1);
        e.Count(1, 120e-9);
        e.Answer(1);
        ASSERT_EQ(results.size(), 2u);
        EXPECT_EQ(results[0].status, 4);
        EXPECT_EQ(results[1].status, 1);
        EXPECT_NEAR(results[1].offsetPpb, 120.0, 1e-6);
        g_results = nullptr;
    }
    // Without a platform to take the request the start times out at once: response time-out.
    std::vector<CntinResult> results;
    g_results = &results;
    {
        CntinEngine e(false);
        ASSERT_NE(e.pe, nullptr);
        ASSERT_NO_FATAL_FAILURE(e.Query());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].status, 4);
        EXPECT_TRUE(Chip()->counter.empty());
    }
    g_results = nullptr;
}

} // namespace
