// The simulated measurement chip: the chip end of the chip link as a byte-in, byte-out model
// with its own clock. It checks every frame it is sent (start, length, marker, CRC-8, end and
// the per-slot sequence numbers), answers the start-up exchange as the chip does (revision,
// processor version, NVRAM and RTC words, reference-time capture, ROM and patch checksums,
// radio readbacks, AGC and register reads, standby), sends a heartbeat on the period it is
// told, and speaks the boot-phase message protocol when its scenario says it boots that way.
// The scenario also places a receiver and carries an almanac; each satellite in view has a
// code phase, a Doppler and a signal strength, and the chip answers the engine's binning
// programs with the bin reports, trigger or no-energy report that this truth gives inside
// the programmed frequency bins (nothing is found outside them). A channel the engine programs
// for tracking starts at its trigger time and reports once per report interval: loop states,
// correlation vectors, lock and the satellite's navigation data bits (tpchip_track.cpp); the
// scenario can fade, block or drop a satellite.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tpchip_nav.h"

// How much shorter the receiver's radio path is for GLONASS than for GPS signals, in metres:
// GLONASS pseudoranges are that much shorter than the geometry and the clock give.
constexpr double kTpChipGlonassPathM = 9.58;

struct TpChipScenario {
    bool bootPhase = false;         // starts in the boot-phase message protocol
    uint32_t revision = 0x200D87F1; // answered to the revision request
    bool hasRom = true;             // answers ROM checksums (chips with a processor patch)
    uint32_t romChecksum = 0x4240C4C1;
    uint32_t ecpuVersion = 2;
    uint32_t changelist = 1234;
    bool rtcOn = true;
    bool nvramValid = true;
    uint32_t heartbeatUnitMs = 0; // one unit of the heartbeat command; 0: the revision's own
    bool silent = false;          // never answers anything
    uint32_t syncinPulseMs = 0;   // pulse on the sync-in input this long after arming; 0: none
    uint16_t bootWord30 = 6;      // boot-phase configuration values (words 30 and 32)
    uint32_t bootWord32 = 0x09001181;
    double rtcStartS = 1000.0; // reference (RTC) time at power-up, seconds
    double latDeg = 48.137;    // receiver
    double lonDeg = 11.575;
    double altM = 520.0;
    double clockBiasNs = 0.0;
    double clockDriftPpb = 0.0;
    // The network frequency on the chip's CNTIN input and the nominal frequency of the chip's
    // reference oscillator (Hz); the oscillator is off its nominal by the clock drift, and a
    // CNTIN count (packet 45) counts its cycles over the CNTIN cycles the packet gives.
    double cntinHz = 26000000.0;
    double refOscHz = 16800000.0;
    uint32_t gpsWeek = 2400;
    double gpsTowS = 345600.0;
    // GPS - UTC of the world (s, a "leap N" line); -1: the leap seconds of the scenario's date.
    int leapSeconds = -1;
    std::vector<int> almanacPrns; // satellites of the built-in almanac in use (empty = all)
    // Keplerian almanac elements of one satellite (full GPS week of the reference time).
    struct Orbit {
        int prn = 0;
        uint32_t week = 0;
        double toaS = 0.0;
        double e = 0.0;
        double inclinationRad = 0.0;
        double omegaDotRadS = 0.0;
        double sqrtA = 0.0;
        double omega0Rad = 0.0;
        double omegaRad = 0.0;
        double m0Rad = 0.0;
    };
    // With orbits the sky is these satellites on their orbits; without, the built-in almanac
    // (six planes of four satellites on circular orbits).
    std::vector<Orbit> orbits;
    // Radio plan the engine programs the carrier NCO against (sample clock and IF in Hz); with
    // no plan (sample clock 0) binning programs find nothing.
    double sampleHz = 0.0;
    double ifHz = 0.0;
    bool smartBinning = false; // coarse bin reports carry their time and code peak
    // Signal strength of single satellites in dBm (others follow their elevation).
    std::vector<std::pair<int, double>> signalDbm;
    // A satellite's signal over time, chip seconds since power-up: weaker by lossDb from
    // startS to endS (a loss of infinity blocks it: no signal at all; an endless block drops it).
    struct Fade {
        int prn = 0;
        double startS = 0.0;
        double endS = 0.0;
        double lossDb = 0.0;
    };
    std::vector<Fade> fades;
    // A moving receiver: its earth-fixed place (m) and velocity (m/s) at GPS times of week of
    // the scenario's week, in time order. Between two points the receiver follows the cubic
    // that meets both places and velocities; before the first and after the last it stands at
    // that point. Without points it stands at the latitude, longitude and height above (which
    // stay the local frame of elevations and azimuths either way).
    struct PathPoint {
        double towS = 0.0;
        double pos[3] = {};
        double vel[3] = {};
    };
    std::vector<PathPoint> path;
    // Tunnels: no satellite's signal reaches the receiver from startS to endS (chip seconds
    // since power-up).
    std::vector<std::pair<double, double>> tunnels;
    // Geostationary SBAS satellites (PRN 120..138) over a longitude in degrees.
    std::vector<std::pair<int, double>> sbas;
    // GLONASS satellites: frequency number k (-7..+6, engine id 59 + k, carrier 1602 MHz +
    // k x 562.5 kHz) starting on a circular orbit (radius 25510 km, inclination 64.8 degrees)
    // with its ascending node's longitude and its argument of latitude at the scenario's start,
    // then moving as the GLONASS equations of motion say (J2 included), as its ephemeris
    // strings describe it.
    using Glonass = TpChipGlonassSky::Satellite;
    std::vector<Glonass> glonass;
    // Continuous-wave tones at the antenna input, as the factory's signal generator feeds them:
    // on the GPS band (L1) or the GLONASS band (1602 MHz), an offset in Hz from that carrier
    // and a level in dBm.
    struct Tone {
        bool glonass = false;
        double offsetHz = 0.0;
        double dbm = -130.0;
    };
    std::vector<Tone> tones;
    // Broadcast ionosphere terms of page 18 of subframe 4 (integers: alpha0..3, beta0..3) and
    // GPS - UTC's A1 and A0 (integers of 2^-50 s/s and 2^-30 s); the leap seconds are the
    // simulated world's (those of the scenario's date), tot and WNt the scenario's start.
    std::array<int8_t, 4> ionoAlpha{};
    std::array<int8_t, 4> ionoBeta{};
    // With broadcast terms (an iono line) and no SBAS ionosphere below, the ionosphere the
    // signals cross is the one the broadcast model describes: every code range is longer by its
    // slant delay and every carrier shorter (GLONASS by the square of the frequency ratio).
    bool ionoBroadcast = false;
    int32_t utcA1 = 0;
    int32_t utcA0 = 0;
    // The ionosphere the signals cross: with it every range is longer by the slant delay of a
    // vertical L1 delay linear around the receiver (GLONASS by the square of the frequency
    // ratio), and the SBAS satellites send its grid (tpchip_nav.h) instead of null messages.
    bool ionosphere = false;
    TpChipIonosphere iono;
    // The troposphere the signals cross (on unless switched off): every range, code and
    // carrier, is longer by the slant delay of a standard atmosphere at the receiver's height
    // (tpchip_nav.h), and the Dopplers follow its change.
    bool troposphere = true;
    uint32_t seed = 1;             // seed of the correlator noise
    double trackNoise = 147000.0;  // noise power of one coherent block in report magnitude units
    double batNoise = 118000.0;    // the same for one millisecond of a block-tracking report
    double fineNoise = 295233.9;   // noise power of one millisecond in the fine stage's sums
    double hsClockHz = 16368000.0; // high-speed clock: time tags count it, the NCOs step on it
    bool pllInverted = false;      // the phase loop locks on the inverted carrier (bits inverted)
};

// Reads a scenario file (format in tpchip_sim.cpp); false with a message on a bad line.
bool TpChipReadScenario(const std::string& text, TpChipScenario* out, std::string* error);

// One satellite of the built-in almanac as seen from the receiver at a time.
struct TpChipSatView {
    int prn;
    double elevationDeg;
    double azimuthDeg;
    double dopplerHz;
};

// What the receiver's antenna gets from one satellite at a receive time: the carrier offset
// as the receiver measures it (satellite motion and receiver clock drift, as a fraction of
// the carrier), the transit time plus clock bias (its part below one millisecond is where the
// code peak lies), and the signal strength.
struct TpChipSatTruth {
    int prn = 0;
    bool visible = false;
    double elevationDeg = 0.0;
    double azimuthDeg = 0.0;
    double doppler = 0.0;      // fraction (1e-9 = 1 ppb)
    double pseudorangeS = 0.0; // transit time plus receiver clock bias
    double codePhaseMs = 0.0;  // pseudorangeS x 1000 modulo 1 ms
    double signalDbm = -200.0; // -200 when not in view or blocked
    double tropoM = 0.0;       // the troposphere's part of the range (m)
    double ionoM = 0.0;        // the ionosphere's part of the code range (m, L1 or the GLONASS
                               // carrier's)
};

// The statistic of a correlation peak over n envelopes of coherent sums whose signal-to-noise
// power ratio is p (before the front end's loss): the rise of the envelopes' sum above the
// noise-only sum, in units of that sum's spread, as a linear ratio.
double TpChipEnvelopeDeflection(double p, double n);

class TpChipModel {
public:
    explicit TpChipModel(const TpChipScenario& scenario);

    // Bytes from the daemon at chip time nowMs; answers are appended to out.
    void Feed(const uint8_t* bytes, size_t count, uint64_t nowMs, std::vector<uint8_t>* out);
    // Time passes: a due heartbeat is appended to out. Returns the ms until the next one
    // (-1 when none is running).
    int64_t Tick(uint64_t nowMs, std::vector<uint8_t>* out);

    // What the chip saw, for its record and for tests.
    struct Counters {
        uint32_t frames = 0;
        uint32_t requests = 0;
        uint32_t crcErrors = 0;
        uint32_t seqErrors = 0;
        uint32_t malformed = 0;
        uint32_t wakeUps = 0;
        uint32_t meifMessages = 0;
        uint32_t heartbeats = 0;
        uint32_t patchBytes = 0;
    };
    const Counters& GetCounters() const { return m_counters; }
    // One text line per packet received ("rx frame ...", "rx request ...", "rx meif ...").
    std::vector<std::string> TakeRecord();
    bool InPacketMode() const { return !m_boot; }
    bool HeartbeatRunning() const { return m_heartbeatMs != 0; }
    uint32_t HeartbeatPeriodMs() const { return m_heartbeatMs; }

    // Highest satellite number of the sky (24 for the built-in almanac).
    int LastPrn() const;
    // The satellites of the almanac above the horizon at a GPS time of week.
    std::vector<TpChipSatView> VisibleSatellites(double towS) const;
    // The truth of one satellite at a GPS time of week, and at a chip time.
    TpChipSatTruth Truth(int prn, double towS) const;
    TpChipSatTruth TruthAtChipMs(int prn, uint64_t chipMs) const;
    // Where the receiver is at a GPS time of week (earth-fixed, metres).
    void ReceiverAt(double towS, double xyz[3]) const;
    // Where a satellite is at a GPS time of week (past the week's end for the next week), in
    // the earth-fixed frame of that time, metres.
    void SatPosition(int prn, double towS, double xyz[3]) const;
    // The carrier NCO word the engine programs for a fractional Doppler, and back (on the
    // GPS carrier, or a GLONASS one).
    double NcoToDoppler(uint32_t word, double carrierHz = 1575.42e6) const;
    uint32_t DopplerToNco(double doppler, double carrierHz = 1575.42e6) const;
    // Binning programs the chip ran (one per channel program), for tests.
    struct BinRun {
        int channel;
        int svId;
        int binClass;
        int startBin;
        int bins;
        int bestBin;
        int bestSnr;
        bool found;
        uint64_t startMs = 0; // chip ms of the program and of its dwell's end (its reports)
        uint64_t endMs = 0;
    };
    const std::vector<BinRun>& GetBinRuns() const { return m_binRuns; }

    // The broadcast orbit of a satellite (from its orbit line, or the built-in circular orbit)
    // in the data set it sends at sentS (seconds from the scenario's week start): a new set
    // every two hours, its reference time the two-hour mark that ends its sending; and the
    // words of one of its subframes (subframe 0 starts the scenario's week).
    TpChipLnavOrbit LnavOrbit(int prn, double sentS) const;
    // The almanac the satellites send in subframes 4 and 5: every GPS satellite of the sky at
    // one reference time, the first multiple of 4096 s from the scenario's start.
    const TpChipLnavAlmanac& Almanac();
    std::array<uint32_t, 10> LnavSubframe(int prn, int64_t subframeOfWeek);
    // The GLONASS sky of the scenario as its satellites' almanac strings describe it.
    const TpChipGlonassSky& GlonassSky() const { return m_glonassSky; }
    // The SBAS ionospheric grid the GEOs send (none without an ionosphere).
    const TpChipSbasGrid* SbasGrid() const { return m_s.ionosphere ? &m_sbasGrid : nullptr; }
    // Chip time (s) at which the satellite's signal sent at millisecond msIndex of the
    // scenario's week (past its end for the next week) reaches the receiver.
    double ArrivalChipS(int prn, int64_t msIndex) const;
    // One tracking report as the chip built it, with the truth behind it, for tests.
    struct TrackReport {
        int channel = 0;
        int svId = 0;
        uint32_t block = 0;       // 1 for the first report after the trigger
        double endS = 0.0;        // chip time of the block's end (the replica's code epoch)
        double codeOffsetS = 0.0; // true code epoch arrival minus endS
        double signalDbm = 0.0;   // the satellite's true strength at the block's end
        bool locked = false;      // the chip's loops held the signal through the block
        int64_t firstMs = 0;      // transmit millisecond (scenario week) of the block's start
        uint32_t symbols = 0;     // data symbols in the report
        bool bat = false;         // a block-tracking report
    };
    const std::vector<TrackReport>& GetTrackReports() const { return m_trackReports; }
    // One timed track start as the chip took it: the trigger against the chip's own time when
    // the start command arrived (both chip seconds).
    struct TrackStart {
        int channel = 0;
        int svId = 0;
        double trigS = 0.0;
        double receivedS = 0.0;
    };
    const std::vector<TrackStart>& GetTrackStarts() const { return m_trackStarts; }

    // Frame a response (chip to daemon): 6-bit address with the address flag, id, words.
    static std::vector<uint8_t> Frame(
        uint8_t addressByte, uint8_t id, uint8_t seq, const std::vector<uint32_t>& words);
    static uint8_t Crc8(const uint8_t* bytes, size_t n);

private:
    void OnFrame(uint8_t address, uint8_t id, const std::vector<uint32_t>& words, uint64_t now,
        std::vector<uint8_t>* out);
    void OnRequest(
        uint8_t address, uint8_t id, uint8_t words, uint64_t now, std::vector<uint8_t>* out);
    void Reply(uint8_t address6, uint8_t id, const std::vector<uint32_t>& words,
        std::vector<uint8_t>* out);
    void Global(uint8_t id, const std::vector<uint32_t>& words, std::vector<uint8_t>* out);
    void CheckSequence(uint8_t address, uint8_t seq);
    void FeedPacket(uint8_t byte, uint64_t now, std::vector<uint8_t>* out);
    void FeedBoot(uint8_t byte, uint64_t now, std::vector<uint8_t>* out);
    void OnMeif(uint16_t type, uint8_t serial, const std::vector<uint8_t>& payload,
        std::vector<uint8_t>* out);
    void SendMeif(uint16_t type, const std::vector<uint8_t>& body, std::vector<uint8_t>* out);
    void Announce(std::vector<uint8_t>* out);
    std::vector<uint32_t> Heartbeat(uint64_t now) const;
    uint8_t SlotOf(uint8_t address) const;
    void OnChannel(uint8_t channel, uint8_t id, const std::vector<uint32_t>& words, uint64_t now);
    void RunBinning(uint8_t channel, const std::vector<uint32_t>& words, uint64_t now);
    void FineStage(uint8_t channel, int svId, uint64_t after);
    // A zoomed trigger (0x2106) at a chip ms, and one code-zoom M1 stage reported at `at`
    // from the satellite as it is at `truthAt`: its SNR with the status byte and the noise
    // sums (0x210D), the zoomed correlation vector around the code peak (0x8723) and the
    // register window with the carrier word of its Doppler, the peak and the noncoherent
    // count (0x890D), for `sums` coherent sums of `cohMs`; the SNR byte it reported.
    void QueueZoomTrigger(uint8_t channel, uint64_t at);
    uint32_t QueueM1Stage(uint8_t channel, int svId, uint64_t at, uint64_t truthAt, uint32_t status,
        uint32_t cohMs, uint32_t sums);
    // Command 5 on a channel whose search found an SBAS satellite: the HSS program, one
    // 420-ms run of 2-ms coherent sums started on the found code epoch (or one millisecond
    // later), answered with its mini correlation vector (0x2101) and its power (0x2105).
    void RunHss(uint8_t channel, const std::vector<uint32_t>& words, uint64_t now);
    void Queue(
        uint64_t due, uint8_t channel, uint8_t address6, uint8_t id, std::vector<uint32_t> words);
    void EmitDue(uint64_t now, std::vector<uint8_t>* out);
    // The look angles at towS - 0.5 s and towS + 0.5 s (the ends of the rate's interval).
    struct LookAround {
        double elevationDeg[2] = {};
        double azimuthDeg[2] = {};
    };
    void Geometry(int prn, double towS, double* elevation, double* azimuth, double* range,
        double* rate, double* satAt = nullptr, LookAround* around = nullptr) const;
    // The troposphere's and the ionosphere's delays (m) of a satellite's code range seen at
    // elevation and azimuth at a GPS time of week.
    void AtmosphereM(int prn, double towS, double elevationDeg, double azimuthDeg, double* tropoM,
        double* ionoM) const;
    void Log(const std::string& line) { m_record.push_back(line); }
    // The elements a GPS satellite flies on, the same orbit described from another reference
    // time (seconds from the scenario's week start), and whether the satellite is in the sky.
    TpChipScenario::Orbit BaseOrbit(int prn) const;
    TpChipLnavOrbit OrbitAt(const TpChipScenario::Orbit& base, double toeFromWeek) const;
    bool InSky(int prn) const;
    // Tracking (tpchip_track.cpp).
    struct TrackChan;
    void OnTrackRegister(uint8_t channel, const std::vector<uint32_t>& words);
    // Another program took the channel's registers: its tracking program ends.
    void EndTrackProgram(uint8_t channel);
    void OnTrackCommand(uint8_t channel, uint8_t id, const std::vector<uint32_t>& words);
    void StartTrack(uint8_t channel, double trigMs, uint64_t now);
    void StopTrack(uint8_t channel);
    void TrackTick(uint64_t now, std::vector<uint8_t>* out);
    int64_t NextTrackMs(uint64_t now) const;
    void NextBlock(TrackChan& t);
    std::vector<uint32_t> TrackReportWords(uint8_t channel, TrackChan& t);
    // One power-save burst of a channel: its M1 window, frequency report and mini vector.
    void PmmBurst(uint8_t channel, TrackChan& t, std::vector<uint8_t>* out);
    // The start tick of a power-save channel's repetition, and the replica epoch of the
    // current one nearest a chip time.
    uint64_t PmmStartTick(const TrackChan& t, uint32_t burst) const;
    void PmmTick(uint8_t channel, TrackChan& t, uint64_t now, std::vector<uint8_t>* out);
    double PmmReplicaEpoch(const TrackChan& t, double chipS) const;
    double Gauss();
    // Programs of the measurement objects other than binning and tracking (BAT, bit-edge
    // searches, power-save reacquisition, CW test), answered through Queue
    // (tpchip_programs.cpp); their state lives in m_objects, made on first use.
    struct ObjectPrograms;
    void OnObjectProgram(
        uint8_t channel, uint8_t id, const std::vector<uint32_t>& words, uint64_t now);
    // A channel's register program (id 0 on its register block, 8 or 10 words), before the
    // tracking correlators read it: the objects' programs take their mode, step and NCO words.
    void OnObjectRegister(uint8_t channel, const std::vector<uint32_t>& words);
    // A channel's carrier NCO moved (word 0 of register block 5) while its program runs, and
    // the M3 frequency word of a CCR program's frequency stage against the NCO it runs at.
    void OnObjectCarrier(uint8_t channel, uint32_t carrierWord);
    uint32_t FrequencyStageWord(uint8_t channel, double doppler, uint32_t cohMs) const;

    TpChipScenario m_s;
    TpChipGlonassSky m_glonassSky;
    Counters m_counters;
    std::vector<std::string> m_record;
    // Packet receive state.
    std::vector<uint8_t> m_frame;
    uint8_t m_expected[32] = {};
    bool m_slotOpen[32] = {};
    uint8_t m_txSeq[32] = {};
    bool m_altAddress = false;
    bool m_syncinArmed = false; // capture of the sync-in input armed (command 43 with 1)
    // Boot phase.
    bool m_boot = false;
    bool m_announced = false;
    std::vector<uint8_t> m_meif;
    int m_meifState = 0;
    uint8_t m_meifSerial = 0; // last accepted daemon serial
    uint8_t m_chipSerial = 0;
    uint32_t m_patchRecords = 0;
    // Patch memory and heartbeat.
    std::vector<uint8_t> m_patch;
    uint64_t m_start = 0;
    bool m_started = false;
    uint32_t m_heartbeatMs = 0;
    uint64_t m_nextHeartbeat = 0;
    // Binning slots as configured by the engine (bin count, coherent ms, coherent sums each bin
    // adds up, frequency step in NCO counts x 256, detection threshold), and the channel reports
    // still to come. A program's bins integrate side by side: its dwell is cohMs x binSums.
    struct BinSlot {
        uint32_t bins = 0;
        uint32_t cohMs = 0;
        uint32_t binSums = 0;
        uint32_t freqStep = 0; // a signed word: a negative step lays the bins the other way
        uint32_t threshold = 0;
    };
    BinSlot m_binSlots[16];
    struct Pending {
        uint64_t due;
        uint8_t channel;
        uint8_t address6;
        uint8_t id;
        std::vector<uint32_t> words;
        // The M3 frequency report of a CCR program's frequency stage: its word 0 is the
        // satellite's Doppler less the channel's NCO at the time it goes out.
        bool frequencyStage = false;
        double doppler = 0.0;
        uint32_t cohMs = 0;
    };
    std::vector<Pending> m_pending;
    std::vector<BinRun> m_binRuns;
    // Tracking channels and their reports; subframes already encoded.
    struct TrackChan {
        // Register program: satellite, code and carrier words, coherent block length.
        bool programmed = false;
        int svId = 0;
        bool gps = false;     // a satellite of the sky (GPS, or SBAS with sbas set)
        bool sbas = false;    // its data are SBAS symbols
        bool glonass = false; // programmed in GLONASS mode: the satellite comes with packet 55
        double carrierHz = 1575.42e6;
        bool wipeOff = false;        // GLONASS: the chip strips the meander (20-ms symbols)
        double sampleHz = 5115000.0; // correlator samples per second (5 per chip)
        uint32_t carrierWord = 0;
        uint32_t codeWord = 0;
        uint32_t cohMs = 5;
        // Loop program: coherent blocks per report and per data symbol.
        bool loop = false;
        uint32_t blocksPerReport = 0;
        uint32_t blocksPerSymbol = 0;
        // Running track.
        bool running = false;
        uint64_t trigTick = 0;
        uint64_t trigDue = 0; // chip ms the trigger report goes out (no report before it)
        double trigS = 0.0;
        int64_t firstMs = 0;   // transmit millisecond the replica's first epoch stands for
        uint32_t blocks = 0;   // reports sent
        double endS = 0.0;     // end of the block in progress (replica epoch)
        double offsetS = 0.0;  // true epoch arrival minus replica epoch at endS
        bool locked = false;   // loops held the signal through the last block
        uint64_t lastTick = 0; // high-speed count of the last report
        uint64_t cycles = 0;   // carrier cycles in 2^-32, modulo 2^48
        uint16_t pllPhase = 0;
        uint16_t fllPhase = 0;
        int lastBit = 0; // last phase-loop data bit (reference of the frequency-loop bits)
        // Discrete (power-save) tracking: the block program (command 20) turns the loop
        // program into a burst of the loop program's length repeated once per interval of
        // pmmBlocks coherent blocks; the chip reports each burst and sleeps between them.
        bool pmm = false;
        uint32_t pmmBlocks = 0;
        uint32_t burstBlocks = 0;  // noncoherent sums of the register program
        int64_t pmmShiftTicks = 0; // repetitions moved by code commands (command 25)
        uint64_t pmmStartTick = 0; // start of the current repetition
        bool pmmTrigSent = false;  // its trigger reported
        // Block tracking (the BAT program: the loop program with a start in mode 2): each
        // report closes with its number in the block of five and the phase-reset mark, and
        // its power is that of the loop program's coherent pattern.
        bool bat = false;
        uint32_t cohPattern = 1; // coherent blocks of the loop program's pattern
        struct Correction {
            uint32_t atBlock; // applied once this many reports have been sent
            bool carrier;
            double codeSamples;
            uint32_t word;
        };
        std::vector<Correction> corrections;
    };
    TrackChan m_track[18];
    // What the fine stage of a channel's last search found: the satellite (0 for none), the
    // transmit millisecond of the code epoch its trigger stands for, the epoch's offset from
    // the trigger tick in samples, and the carrier word the stage ran on.
    struct Found {
        int svId = 0;
        int64_t epochMs = 0;
        double residualSamples = 0.0;
        uint32_t carrierWord = 0;
    };
    Found m_found[18];
    std::vector<TrackReport> m_trackReports;
    std::vector<TrackStart> m_trackStarts;
    std::map<std::pair<int, int64_t>, std::array<uint32_t, 10>> m_subframes;
    TpChipLnavUtc m_utc;
    TpChipSbasGrid m_sbasGrid;
    TpChipLnavAlmanac m_almanac;
    bool m_almanacBuilt = false;
    std::mt19937 m_rng;
    std::shared_ptr<ObjectPrograms> m_objects;
};
