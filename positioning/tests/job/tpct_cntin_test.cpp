// CNTIN end to end in-process: the job's real engine (navigation parts, a chip stand-in that
// records its counter switch), the job's engine callbacks and the AT control plane on a real
// socket with a modem-side peer. The engine's CNTIN query goes out to the modem as AT commands,
// the modem's +CREG: answers come back as reference-frequency status events, the chip's count
// (handed over as the measurement engine does) calibrates the oscillator model, and the
// calibrated offset is read back by a new engine from the NV file the platform wrote.
#include "cplane_modem.h"
#include "shell_test_util.h"

#include "GpsHal3GPPAT.h"
#include "GpsHalCntin.h"
#include "GpsHalFiles.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "InertChip.h"
#include "TpEngineImplStd.h"
#include "TpEngineRecords.h"
#include "TpMem.h"
#include "TpPeNavEngine.h"
#include "TpPosEng.h"
#include "TpRequest.h"
#include "TpSettings.h"
#include "TpctEngCb.h"
#include "TpctJob.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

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

// The job's settings, with a frequency plan whose network reference is CNTIN (16.8 MHz
// oscillator, 26 MHz reference within 100 ppb); no chip link is opened.
uint16_t Settings(TpEngine*, TpSettings* settings, int32_t)
{
    settings->SetFrqPlan(23);
    return 0;
}

std::vector<int32_t>* g_cntin = nullptr;
void OnCntin(TpRequest*, int32_t status, double, double) { g_cntin->push_back(status); }

struct CntinJob : testing::Test {
    ScratchDir dir;
    TpctJob* job = nullptr;
    GpsHalConfig* platform = nullptr;
    GpsHal3GPPAT* adapter = nullptr;
    TpEngine* engine = nullptr;
    std::vector<int32_t> results;

    void SetUp() override
    {
        TpMemInit();
        TpctConnectPlatform();
        InstallCountingChip();
        job = TpctGetJob();
        memset(job, 0, sizeof *job);
        platform = job->platform = ConsolePlatform(dir);
        GpsHalFilesOpen(platform); // the NV file's path, as the platform's open makes it
        job->running = 1;
        TpctEngSettingsDefaults(&job->settings);
        GpsHalClearHandlers();
        tpgps_event_init();
        adapter = static_cast<GpsHal3GPPAT*>(GpsHal3GPPATCreate());
        GpsHal3GPPATConfigKey(adapter, "cp-socket-path", (dir / "3gpp.socket").c_str());
        g_cntin = &results;
    }
    void TearDown() override
    {
        g_cntin = nullptr;
        DestroyEngine();
        GpsHal3GPPATDestroy(adapter, nullptr);
        tpgps_event_exit();
        memset(job, 0, sizeof *job);
    }
    // The engine object; it builds its parts at its first operation (LoadEngine).
    void CreateEngine()
    {
        TpEngineCallbacks callbacks;
        TpctEngineCallbacks(&callbacks);
        callbacks.settings = Settings;
        engine = TpEngine::Create(callbacks);
        ASSERT_NE(engine, nullptr);
        engine->SetUserData(job);
        TpctInstallOptionalCallbacks(engine, false);
        job->engine = engine;
        adapter->engine = engine;
    }
    void LoadEngine()
    {
        TpAsstTime load;
        ASSERT_EQ(engine->SetAsstTime(&load, 1000), 1);
        ASSERT_NE(PosEng(), nullptr);
        ASSERT_NE(PosEng()->GetNavParts(), nullptr);
    }
    void DestroyEngine()
    {
        if (engine != nullptr)
            engine->Destroy(nullptr);
        engine = nullptr;
        job->engine = nullptr;
    }
    TpPosEng* PosEng() { return static_cast<TpEngineImplStd*>(engine)->GetPosEng(); }
    double OscOffsetPpb(double* uncertaintyPpb = nullptr)
    {
        double offset = 0.0, uncertainty = 0.0;
        uint32_t stamp = 0;
        static_cast<TpPeNavEngine*>(PosEng()->GetNavParts())
            ->GetOscOff(&offset, &uncertainty, &stamp);
        if (uncertaintyPpb != nullptr)
            *uncertaintyPpb = uncertainty * 1e9;
        return offset * 1e9;
    }
    // Reactor passes as the daemon's loop makes them: modem text into the adapter, the
    // reference-frequency events to the engine, an engine tick after each pass.
    void Pump(int passes = 5)
    {
        for (int i = 0; i < passes; ++i) {
            tpgps_event_wait(platform, 10);
            while (const GpsHalEvent* event = GpsHalEventTake()) {
                GpsHalEvent copy = *event;
                if (copy.type == GPSHAL_EVT_REF_FREQ)
                    engine->RefFreqStatus(static_cast<const TpRefFreqStatus*>(copy.data));
                else
                    GpsHal3GPPATOnEvent(adapter, engine, &copy);
            }
            engine->Tick();
        }
    }
    void Expect(const Modem& modem, const std::vector<std::string>& commands)
    {
        for (const std::string& want : commands) {
            std::string got;
            ASSERT_TRUE(modem.Receive(&got)) << "waiting for " << want;
            EXPECT_EQ(got, want);
        }
    }
};

TEST_F(CntinJob, ModemAnswersCalibrateTheOscillatorAndTheOffsetSurvivesARestart)
{
    ASSERT_NO_FATAL_FAILURE(CreateEngine());
    GpsHal3GPPATStart(adapter, engine);
    ASSERT_GE(adapter->listenFd.get(), 0);
    Modem modem(dir / "3gpp.socket");
    ASSERT_GE(modem.fd, 0);
    for (int i = 0; i < 100 && adapter->connFd.get() < 0; ++i)
        tpgps_event_wait(platform, 10);
    ASSERT_GE(adapter->connFd.get(), 0);
    ASSERT_NO_FATAL_FAILURE(Expect(modem, {"AT+CPOSR=1", "AT+CMTLR=1"}));
    EXPECT_EQ(GpsHalPlatfRefFreqOpen(platform), 1); // as at the platform's start with a chip
    ASSERT_NO_FATAL_FAILURE(Expect(modem, {"AT+CCLOCK=1\r"}));

    // Loaded with an oscillator less certain than the CNTIN reference, the engine calibrates
    // at once; a CNTIN query waits for the result.
    ASSERT_NO_FATAL_FAILURE(LoadEngine());
    double uncertainty = 0.0;
    const double before = OscOffsetPpb(&uncertainty);
    ASSERT_GT(uncertainty, 100.0);
    TpRequest* query = TpRequest::CreateQueryCntin(nullptr, nullptr, nullptr);
    ASSERT_NE(query, nullptr);
    query->SetCntinCallback(OnCntin);
    ASSERT_EQ(engine->StartRequest(query), 1);
    Pump();
    // The engine asks for the reference: registration reports on, and a query.
    ASSERT_NO_FATAL_FAILURE(Expect(modem, {"AT+CREG=2\r", "AT+CREG?\r"}));
    modem.Send("+CREG: 2,1\r");
    Pump();
    ASSERT_EQ(Chip()->counter, (std::vector<bool>{true})) << "the chip counts once granted";
    PosEng()->SetCntinResult(1, 180e-9, 1000.0);
    Pump();
    // The count is in: is the reference still locked?
    ASSERT_NO_FATAL_FAILURE(Expect(modem, {"AT+CREG?\r"}));
    modem.Send("+CREG: 2,5\r");
    Pump();
    ASSERT_NO_FATAL_FAILURE(Expect(modem, {"AT+CREG=0\r", "AT+CCLOCK=0\r"}));
    ASSERT_EQ(results, (std::vector<int32_t>{1}));
    EXPECT_NEAR(OscOffsetPpb(&uncertainty), 180.0, 0.5);
    EXPECT_NE(before, OscOffsetPpb());
    EXPECT_NEAR(uncertainty, 97.0, 0.5);

    // The platform's NV file carries it into the next engine.
    ASSERT_EQ(engine->WriteNvMem(), 1);
    DestroyEngine();
    ASSERT_NO_FATAL_FAILURE(CreateEngine());
    ASSERT_NO_FATAL_FAILURE(LoadEngine());
    ASSERT_TRUE(PosEng()->ReadNvram());
    EXPECT_NEAR(OscOffsetPpb(), 180.0, 0.5);
}

} // namespace
