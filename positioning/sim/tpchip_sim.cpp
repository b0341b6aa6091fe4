// Simulated measurement chip: the far end of the daemon's chip link, on a pty (the daemon sees
// a serial device) or on a TCP socket (the daemon's "tcp:address:port" link). Without a
// scenario it records every byte the daemon writes, answers the first chunk with scripted
// bytes, and can hang up after a number of bytes to play a chip link that closes. With a
// scenario it is the chip: it checks every frame (CRC-8, sequence numbers), answers the
// start-up exchange, sends its heartbeat and records the packets it received.
//
//   tpchip_sim (--pty PORTFILE | --tcp PORTFILE) [--record FILE] [--reply HEX]
//              [--hangup-after N] [--scenario FILE | --default-sky] [--packets FILE]
//              [--relink]
//   tpchip_sim --print-default-sky
//
// --default-sky is the chip on the built-in default sky, the scenario the daemon's sample
// configuration runs on with the front end TP_RF_FE_B1 at 16.8 MHz (the front end the chip
// answers for): revision 0x200E87F1 without a patch, a receiver standing at 48.137 N,
// 11.575 E, 520 m above the ellipsoid, its oscillator 250 ppb fast, the radio plan the engine
// programs for that front end, GPS week 1653 at 240000 s, and the 29 healthy satellites of the
// engine's factory GPS almanac flown on their own orbits (so the daemon's almanac search order
// finds them). --print-default-sky prints that scenario, a starting point for one's own.
// With --hangup-after 0 on TCP the chip hangs up as soon as the daemon connects.
// With --relink on TCP the chip stays powered when the daemon closes the link: it keeps its
// state and time (packet mode, heartbeat, channels) and takes the next link the daemon opens,
// as after a restart of the daemon's engine; it then ends only on SIGTERM or SIGINT. Without it
// the program ends when the daemon closes the link. On a pty the chip holds the slave open
// itself, so it always stays powered while the daemon closes the port and opens its path again
// (the daemon flushes what the chip sent meanwhile); --relink changes nothing there.
// PORTFILE receives, once the link is ready, the acPortName the daemon must use. --packets
// receives one line per packet received, one "search ch=.. sv=.. found=0|1 ..." line per
// binning program (its bins, best bin and SNR, chip ms of its start and of its last bin, the
// programmed centre and bin step and the satellite's true Doppler in ppb, its true code phase
// in ms and its elevation) and, at the end, the counters ("frames=... crc=... seq=...
// malformed=... heartbeats=..."). The chip sleeps in poll() between events, so it costs next
// to nothing while idle.
//
// Scenario file: one setting per line, "#" starts a comment; every key is optional.
//   chip packet|boot            answers in packet mode from reset, or boots in the message
//                               protocol and switches to packet mode after its patch
//   revision 0x200D87F1         revision word answered to the revision request
//   rom 0x4240C4C1 | none       ROM checksum of a chip with a processor patch; none = no patch
//   ecpu_version 2              processor version word
//   changelist 1234             processor change list
//   rtc on|off                  high-speed RTC present (reference-time capture)
//   nvram valid|invalid         the NVRAM words carry a valid stored time
//   heartbeat_unit_ms 250       length of one unit of the heartbeat command (default: 250 ms
//                               for revisions 0x200E87F1 and 0x200F87F1, else 1000 ms)
//   silent yes|no               the chip never answers
//   syncin_pulse 500            a pulse reaches the sync-in input this many ms after the
//                               capture is armed (command 43 with 1; the arm status query
//                               answers bit 0 while armed): its capture (0x450C, word 0 with
//                               the sync-in bit 2) follows; default none
//   boot_config 6 0x09001181    boot-phase configuration values (words 30 and 32)
//   rtc_start 1000.0            RTC seconds at power-up
//   receiver 48.137 11.575 520  receiver latitude, longitude (degrees) and height (m)
//   clock 0 0                   receiver clock bias (ns) and drift (ppb); the drift is the
//                               reference oscillator's offset
//   cntin 26000000 16800000     network frequency on the CNTIN input and the reference
//                               oscillator's nominal frequency (Hz): a CNTIN count (packet 45)
//                               answers the oscillator's cycles over the CNTIN cycles it gives
//                               (none: one second of them); with the CNTIN switch of the
//                               processor features (command 50) the chip acknowledges (0x2F1C)
//   time 2400 345600            GPS week and time of week at power-up
//   satellites 1 2 3 ...        satellites of the built-in almanac in use (default all 24)
//   orbit PRN WEEK TOA E I OMEGADOT SQRTA OMEGA0 OMEGA M0
//                               a satellite on a Keplerian orbit from almanac elements (full
//                               week, toa in s, angles in rad, rate in rad/s); with any orbit
//                               line the sky is the orbit satellites instead of the built-in one
//   rf 16368000 -1020000        sample clock and IF (Hz) of the engine's radio plan: the
//                               carrier NCO words of binning programs are read against it
//                               (without it no binning program finds anything)
//   smart_binning yes|no        coarse bin reports carry their time and code peak
//   signal 5 -150.0             signal strength of one satellite in dBm (default: from
//                               -125 dBm at the zenith to -137 dBm at 5 degrees elevation)
//   sbas 124 -15.5              a geostationary SBAS satellite over a longitude (degrees)
//   glonass 2 -20 55            a GLONASS satellite on frequency number 2 (engine id 61):
//                               circular orbit, node longitude and argument of latitude
//                               (degrees) at the scenario's start, then the GLONASS
//                               equations of motion; its strings 1..4 carry that orbit
//   fade 5 20 30 25             satellite 5 is 25 dB weaker from 20 s to 30 s after power-up
//   block 5 20 30               satellite 5 sends nothing from 20 s to 30 s (no energy)
//   drop 5 20                   satellite 5 sends nothing from 20 s on
//   tunnel 60 90                no satellite reaches the receiver from 60 s to 90 s after
//                               power-up
//   path TOW X Y Z VX VY VZ     a moving receiver: its earth-fixed place (m) and velocity (m/s)
//                               at a GPS time of week; points in time order, the receiver on
//                               the cubic through neighbouring points, standing at the ends
//                               (the receiver line stays the local frame of elevations)
//   hs_clock 16368000           high-speed clock (Hz): time tags count it, NCOs step on it
//   fine_noise 295233.9         noise power of one ms in the fine stage's power sums
//   seed 1                      seed of the correlator noise of tracking reports
//   track_noise 147000          noise power of one coherent block in tracking-report units
//   bat_noise 118000            the same for one ms of a block-tracking (BAT) report
//                               (the engine's default front end reads strengths true with it)
//   pll_inverted yes|no         the phase loop locks 180 degrees off (data bits inverted)
//   iono 12 8 -64 -64 80 0 -64 0
//                               ionosphere terms of page 18 of subframe 4 (broadcast integers
//                               alpha0..3, beta0..3; default zeros); with this line and no
//                               sbas_iono the ionosphere is the broadcast model's: every code
//                               range is longer by its slant delay, every carrier shorter
//   sbas_iono 6 0.1 -0.05 5     an ionosphere: 6 m of vertical L1 delay at the receiver, 0.1 m
//                               more per degree north and 0.05 m less per degree east (never
//                               below 0) on a shell 350 km up; every range carries its slant
//                               delay and the SBAS satellites send its grid (masks and delays
//                               of the grid points within 25 degrees, GIVEI 5 or the fourth
//                               value) in place of null messages
//   utc -3 5                    GPS - UTC terms A1 and A0 of that page (broadcast integers);
//                               the leap seconds are those of the scenario's date (15 in
//                               2011, 18 since 2017), as in the GLONASS strings' time
//   leap 18                     GPS - UTC of the world in seconds (0..127) in place of the
//                               date's, on the UTC page and in the GLONASS strings' time
//   troposphere on|off          the troposphere (default on): every range, code and carrier,
//                               is longer by Saastamoinen's zenith delay of a standard
//                               atmosphere at the receiver's height (about 2.3 m at sea level)
//                               times 1.001 / sqrt(0.002001 + sin^2(elevation)) (about 10 at 5
//                               degrees), and the Dopplers follow its change
//
// Binning: a channel's binning program (command 3 with the slot configured by command 4)
// searches its frequency bins around the programmed carrier NCO word side by side. The slot
// gives the bins, the coherent ms and the coherent sums each bin adds up (the engine's
// FastBin5000 slot: 39 bins, 125 sums of 2 ms), so every bin integrates over the same dwell
// of coherent ms x sums (250 ms; 2000 ms for SlowBin5000), the time the engine reckons each
// bin's strength with and its program's bin time with. At the dwell's end the chip sends, in
// one write, every bin's report (0x2110, or 0x211E with smart binning, which carries the
// dwell's end as the bin's chip time and the code peak of that time) with the detection statistic of its N sums (the rise of
// their power sum in units of its noise spread: sqrt(N) x C/N0 x coherent time x the
// coherent loss of the bin's Doppler offset x 2/pi), then the end of the bins (0x8323), then
// a trigger (0x2106) when the best bin reached the slot's threshold, else no energy (0x2204).
// After a trigger the chip runs the two code-zoom stages: each reports its SNR (0x210D), the
// zoomed correlation vector around the code peak (0x8723) and the register window with the
// carrier word of the satellite's Doppler and the peak position (0x890D), with a trigger
// between the stages. Then the fine stage: the channel restarts just before the signal's next
// code epoch (trigger with seven delays centred on the prompt) and, 420 ms on, reports the
// mini correlation vector whose peak is that epoch (0x2100), the energy vector (0x2102), the
// fine frequency (0x2103), the bit-edge histogram (0x2104) and the block power with its
// frequency (0x2105), then the end of the stage (0x220B).
// A stop (command 0) on a channel ends its program and is confirmed (0x2205).
//
// Power-save reacquisition: a channel's zoomed M1 register program (8 words), its repetition
// (command 19: the interval in coherent blocks) and a timed start (command 29) run one burst
// of the program's coherent sums at the start and again every interval: a zoomed trigger
// (0x2106), then at the burst's end one code-zoom stage with status 2 (0x210D, 0x8723, 0x890D)
// from the satellite as it is at the end of its dwell (no energy while it is dark). 20 bursts
// are queued; a new channel program or a stop drops the rest. The record gets a "pm1 ch=..
// sv=.. trigger_ms=.. interval_ms=.. coh_ms=.. sums=.. snr=a,b,.." line per program.
//
// Tracking: a channel's register program (10 words: satellite, carrier and code words,
// coherent ms), its loop program (command 12: blocks per report and per data symbol) and a
// timed start (command 29, chip ms) start the channel: a trigger (0x2106, seven delays centred
// on the prompt) at the start tick, then one tracking report (0x210E) per report interval of
// code epochs: the high-speed count of the block's end with its sub-tick part and the carrier
// count, the frequency left over the carrier word, the block power, the loops' phase words,
// the 5-ms and 20-ms correlation vectors (a triangle around the satellite's code epoch with
// seeded noise) and the data symbols (phase bits, weak flags, frequency-loop change bits):
// GPS satellites send LNAV subframes from their orbit, with parity; SBAS satellites (programmed
// with the alternative code) send one CRC-24Q message a second as rate-1/2 convolutional
// symbols of 2 ms; GLONASS satellites (register program in GLONASS mode, 511-chip code at
// five samples a chip, frequency number by command 55) send their 2-s strings as 10-ms
// symbols (relative code on the meander, then the time mark). Code (command 10) and
// carrier (command 11) corrections move the replica at the second block boundary after they
// arrive. Below 22 dB-Hz the loops lose the signal and the replica drifts on the carrier word.
// The record gets a "track ch=.. sv=.. trigger_ms=.. code_offset_ns=.." line per start.
// Block tracking (the BAT program): the same loop program started in mode 2 (command 29,
// w1[29..31] = 2) reports the same words and closes each report with its number in its block
// of five (bits 0-2; bit 4 on the first report after the start); its power sums the coherent
// pattern of the loop program's word 3 (5 ms on a 1-ms loop) over `bat_noise` a millisecond,
// and its code (command 51 with 1 in w0[24..31]) and carrier (command 52 with w1[7] set)
// corrections act as commands 10 and 11 do.
#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tpchip_model.h"
#include "zjx/base/clock.h"

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStop(int) { stopRequested = 1; }

bool WritePortFile(const char* path, const std::string& text)
{
    std::string temporary = std::string(path) + ".tmp";
    FILE* file = fopen(temporary.c_str(), "w");
    if (file == nullptr)
        return false;
    fprintf(file, "%s\n", text.c_str());
    fclose(file);
    return rename(temporary.c_str(), path) == 0;
}

std::vector<unsigned char> DecodeHex(const char* hex)
{
    std::vector<unsigned char> bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], '\0'};
        bytes.push_back((unsigned char)strtoul(pair, nullptr, 16));
    }
    return bytes;
}

// The chip's time: protocol time, so a test can run the chip and the daemon faster together
// (ZJX_TIME_SCALE in both environments).
uint64_t NowMs() { return static_cast<uint64_t>(zjx::now_ms()); }

bool ReadText(const char* path, std::string* text)
{
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return false;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0)
        text->append(buffer, got);
    fclose(file);
    return true;
}

// Writes everything unless the daemon stops reading for two seconds (then the rest is dropped:
// the chip never hangs on a stalled peer).
void WriteAll(int fd, const std::vector<uint8_t>& bytes)
{
    size_t done = 0;
    int idleMs = 0;
    while (done < bytes.size() && idleMs < 2000) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            struct pollfd watch = {fd, POLLOUT, 0};
            poll(&watch, 1, 100);
            idleMs += 100;
            continue;
        }
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
        idleMs = 0;
    }
    if (done < bytes.size())
        fprintf(stderr, "tpchip_sim: the daemon stopped reading; %zu bytes dropped\n",
            bytes.size() - done);
}

int Usage()
{
    fprintf(stderr,
        "usage: tpchip_sim (--pty PORTFILE | --tcp PORTFILE) [--record FILE] [--reply HEX] "
        "[--hangup-after N] [--scenario FILE | --default-sky] [--packets FILE] [--relink]\n"
        "       tpchip_sim --print-default-sky\n");
    return 2;
}

// The default sky's scenario text. The orbits are the engine's factory GPS almanac (toa
// 233472 s of week 1653): six planes of satellites, PRN 27 absent, PRN 1 and 30 unhealthy and
// left out, PRN 2 with elements of its own. The radio plan is the sample clock and IF of the
// engine's plan for TP_RF_FE_B1 with a 16.8 MHz reference (the IF with the rounding of the NCO
// scale folded in, as the chip reads carrier words).
std::string DefaultSky()
{
    constexpr double kPi = 3.14159265358979;
    auto wrap = [&](double x) { return x - 2 * kPi * std::floor((x + kPi) / (2 * kPi)); };
    std::string text = "# tpchip_sim's default sky\n"
                       "revision 0x200E87F1\nrom none\nreceiver 48.137 11.575 520\n"
                       "clock 0 250.0\nrf 74724761.833 -6200001.516014\n"
                       "hs_clock 74724761.832708\ntime 1653 240000.0\n";
    int n = 0;
    for (int prn = 1; prn <= 32; ++prn) {
        if (prn == 27)
            continue;
        const int plane = n % 6, slot = n / 6;
        double e = 0.004 + 0.0005 * (n % 9), i = 0.9599 + 0.001 * (n % 5), rate = -7.9e-9;
        double root = 5153.6, node = wrap(-2.890937 + plane * kPi / 3), perigee = wrap(0.4 * n);
        double anomaly = wrap(slot * 2 * kPi / 6 + plane * 0.3);
        if (prn == 2) {
            e = 0.0104947, i = 0.939362, rate = -7.8860e-9, root = 5153.5229;
            node = -2.890937, perigee = -2.934032, anomaly = 0.785058;
        }
        ++n;
        if (prn == 1 || prn == 30)
            continue;
        char line[256];
        snprintf(line, sizeof line,
            "orbit %d 1653 233472 %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", prn, e, i, rate,
            root, node, perigee, anomaly);
        text += line;
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const char* ptyFile = nullptr;
    const char* tcpFile = nullptr;
    const char* recordPath = nullptr;
    std::vector<unsigned char> reply;
    long hangupAfter = -1;
    const char* scenarioPath = nullptr;
    const char* packetsPath = nullptr;
    bool relink = false;
    bool defaultSky = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--relink") {
            relink = true;
            continue;
        }
        if (option == "--default-sky") {
            defaultSky = true;
            continue;
        }
        if (option == "--print-default-sky" && argc == 2) {
            fputs(DefaultSky().c_str(), stdout);
            return 0;
        }
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        if (option == "--pty")
            ptyFile = value;
        else if (option == "--tcp")
            tcpFile = value;
        else if (option == "--record")
            recordPath = value;
        else if (option == "--reply")
            reply = DecodeHex(value);
        else if (option == "--hangup-after")
            hangupAfter = strtol(value, nullptr, 10);
        else if (option == "--scenario")
            scenarioPath = value;
        else if (option == "--packets")
            packetsPath = value;
        else
            return Usage();
    }
    if ((ptyFile == nullptr) == (tcpFile == nullptr) || (defaultSky && scenarioPath != nullptr))
        return Usage();
    TpChipScenario scenario;
    if (scenarioPath != nullptr || defaultSky) {
        std::string text, error;
        if (defaultSky) {
            text = DefaultSky();
        } else if (!ReadText(scenarioPath, &text)) {
            perror(scenarioPath);
            return 2;
        }
        if (!TpChipReadScenario(text, &scenario, &error)) {
            fprintf(stderr, "tpchip_sim: %s: %s\n", defaultSky ? "default sky" : scenarioPath,
                error.c_str());
            return 2;
        }
    }
    TpChipModel chip(scenario);
    const bool chipMode = scenarioPath != nullptr || defaultSky;

    struct sigaction action = {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    int link = -1;
    int keepSlave = -1;
    int listener = -1;
    if (ptyFile != nullptr) {
        char name[128];
        if (openpty(&link, &keepSlave, name, nullptr, nullptr) != 0) {
            perror("openpty");
            return 1;
        }
        fcntl(link, F_SETFL, fcntl(link, F_GETFL) | O_NONBLOCK);
        struct termios raw;
        tcgetattr(keepSlave, &raw);
        cfmakeraw(&raw);
        tcsetattr(keepSlave, TCSANOW, &raw);
        if (!WritePortFile(ptyFile, name)) {
            perror("port file");
            return 1;
        }
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, (struct sockaddr*)&address, sizeof address) != 0
            || listen(listener, 1) != 0
            || getsockname(listener, (struct sockaddr*)&address, &length) != 0) {
            perror("listen");
            return 1;
        }
        if (!WritePortFile(tcpFile, "tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)))) {
            perror("port file");
            return 1;
        }
    }

    FILE* record = recordPath != nullptr ? fopen(recordPath, "ab") : nullptr;
    FILE* packets = packetsPath != nullptr ? fopen(packetsPath, "w") : nullptr;
    if (chipMode) {
        for (const TpChipSatView& view : chip.VisibleSatellites(scenario.gpsTowS))
            fprintf(stderr, "tpchip_sim: in view PRN %02d el %4.1f az %5.1f doppler %7.1f Hz\n",
                view.prn, view.elevationDeg, view.azimuthDeg, view.dopplerHz);
    }
    int64_t nextTickMs = -1;
    long received = 0;
    bool replied = reply.empty();
    while (!stopRequested) {
        struct pollfd watch = {link >= 0 ? link : listener, POLLIN, 0};
        int timeout = 200;
        if (chipMode && link >= 0 && nextTickMs >= 0 && nextTickMs < timeout)
            timeout = static_cast<int>(nextTickMs);
        int ready = poll(&watch, 1, zjx::real_wait_ms(timeout));
        if (chipMode && link >= 0) {
            std::vector<uint8_t> out;
            nextTickMs = chip.Tick(NowMs(), &out);
            WriteAll(link, out);
            if (packets != nullptr) {
                for (const std::string& line : chip.TakeRecord())
                    fprintf(packets, "%s\n", line.c_str());
                fflush(packets);
            }
        }
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        if (link < 0) {
            link = accept(listener, nullptr, nullptr);
            if (link >= 0)
                fcntl(link, F_SETFL, fcntl(link, F_GETFL) | O_NONBLOCK);
            if (link >= 0 && hangupAfter == 0) {
                fprintf(stderr, "tpchip_sim: hanging up after %ld bytes\n", received);
                break;
            }
            continue;
        }
        unsigned char buffer[4096];
        ssize_t got = read(link, buffer, sizeof buffer);
        if (got <= 0) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR || errno == EIO))
                continue; // a pty whose other side is not open yet
            if (relink && listener >= 0) {
                // The daemon closed the link; the chip stays powered and waits for the next.
                close(link);
                link = -1;
                if (packets != nullptr) {
                    fprintf(packets, "link closed after %ld bytes\n", received);
                    fflush(packets);
                }
                continue;
            }
            break; // the daemon closed the link
        }
        received += got;
        if (record != nullptr) {
            fwrite(buffer, 1, (size_t)got, record);
            fflush(record);
        }
        if (chipMode) {
            std::vector<uint8_t> out;
            chip.Feed(buffer, static_cast<size_t>(got), NowMs(), &out);
            WriteAll(link, out);
            std::vector<uint8_t> due;
            nextTickMs = chip.Tick(NowMs(), &due);
            WriteAll(link, due);
            if (packets != nullptr) {
                for (const std::string& line : chip.TakeRecord())
                    fprintf(packets, "%s\n", line.c_str());
                fflush(packets);
            }
        } else if (!replied) {
            replied = true;
            if (write(link, reply.data(), reply.size()) < 0)
                perror("reply");
        }
        if (hangupAfter >= 0 && received >= hangupAfter) {
            fprintf(stderr, "tpchip_sim: hanging up after %ld bytes\n", received);
            break;
        }
    }
    if (record != nullptr)
        fclose(record);
    if (packets != nullptr) {
        for (const std::string& line : chip.TakeRecord())
            fprintf(packets, "%s\n", line.c_str());
        const TpChipModel::Counters& c = chip.GetCounters();
        fprintf(packets,
            "frames=%u requests=%u crc=%u seq=%u malformed=%u wakeups=%u meif=%u heartbeats=%u "
            "patch=%u\n",
            c.frames, c.requests, c.crcErrors, c.seqErrors, c.malformed, c.wakeUps, c.meifMessages,
            c.heartbeats, c.patchBytes);
        fclose(packets);
    }
    if (link >= 0)
        close(link);
    if (keepSlave >= 0)
        close(keepSlave);
    if (listener >= 0)
        close(listener);
    return 0;
}
