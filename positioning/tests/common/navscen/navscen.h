// Test-side access to the navigation scenarios of navscen.py: runs the generator into a folder
// and reads back its truth, measurement and ephemeris files as plain records. Nothing here
// depends on the engine; tests turn the records into the engine's own types.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace navscen {

// Paths given by the build (see navscen.cmake).
inline std::string PythonPath() { return NAVSCEN_PYTHON; }
inline std::string ScriptPath() { return NAVSCEN_SCRIPT; }

// Runs the generator with the given extra options ("--duration 30 --iono ...") into dir.
// Returns the exit status (0 on success).
inline int Generate(const std::string& dir, const std::string& options)
{
    std::string cmd
        = "'" + PythonPath() + "' '" + ScriptPath() + "' --out '" + dir + "' " + options;
    return std::system(cmd.c_str());
}

struct SatTruth {
    int k = 0;
    int prn = 0;
    int week = 0;
    double tow = 0; // transmit time (true GPS time), s
    std::array<double, 3> pos{};
    std::array<double, 3> vel{};
    double clockBias = 0;
    double clockDrift = 0;
    double az = 0, el = 0, ionoMetres = 0;
};

struct RxTruth {
    int k = 0;
    int week = 0;
    double tow = 0; // true GPS time of the epoch, s
    std::array<double, 3> pos{};
    std::array<double, 3> vel{};
    double clockBias = 0;
    double clockDrift = 0;
};

struct SatMeas {
    int prn = 0;
    double txTow = 0;       // transmit time of week as the satellite clock reads it, s
    double pseudorange = 0; // m
    double rangeRate = 0;   // pseudorange rate, m/s (clock drift included)
    double dopplerHz = 0;   // L1 Doppler, Hz (= -rangeRate / wavelength)
    double cn0 = 0;         // dB-Hz
};

struct Epoch {
    int k = 0;
    uint32_t lms = 0;
    int week = 0;
    double tow = 0; // receiver clock time of the epoch, s
    std::vector<SatMeas> sats;
};

struct EphWords {
    int prn = 0;
    int fullWeek = 0;
    std::array<int32_t, 35> words{}; // the assistance ephemeris record, in order
};

// One navigation subframe as transmitted: ten 30-bit words, the data bits of a word
// complemented when the previous word's last parity bit is 1.
struct Subframe {
    int prn = 0;
    int week = 0;
    int sow = 0; // time of week of the subframe's start, s
    int sf = 0;  // 1..5
    int page = 0;
    std::array<uint32_t, 10> words{};

    // Word i (0..9) with its data bits restored (parity bits kept below them).
    uint32_t DataWord(int i) const
    {
        const uint32_t prevD30 = i == 0 ? 0u : (words[i - 1] & 1u);
        return prevD30 ? (words[i] ^ 0x3FFFFFC0u) : words[i];
    }
};

// Ionosphere and UTC terms of the navigation message, as broadcast integers.
struct Models {
    std::array<int, 8> iono{}; // alpha0..3, beta0..3
    std::array<int, 8> utc{};  // A1, A0, t_ot (4096 s), WN_t, dt_LS, WN_LSF, DN, dt_LSF
};

struct Scenario {
    Models models;
    std::vector<RxTruth> rx;
    std::vector<SatTruth> sats;
    std::vector<Epoch> epochs;
    std::vector<EphWords> ephs;
    std::vector<Subframe> subframes;
};

inline bool Load(const std::string& dir, Scenario* out)
{
    std::ifstream truth(dir + "/truth.txt");
    std::ifstream meas(dir + "/meas.txt");
    std::ifstream eph(dir + "/eph.txt");
    if (!truth || !meas || !eph)
        return false;
    std::string line;
    while (std::getline(truth, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "R") {
            RxTruth r;
            in >> r.k >> r.week >> r.tow >> r.pos[0] >> r.pos[1] >> r.pos[2] >> r.vel[0] >> r.vel[1]
                >> r.vel[2] >> r.clockBias >> r.clockDrift;
            out->rx.push_back(r);
        } else if (tag == "V") {
            SatTruth s;
            in >> s.k >> s.prn >> s.week >> s.tow >> s.pos[0] >> s.pos[1] >> s.pos[2] >> s.vel[0]
                >> s.vel[1] >> s.vel[2] >> s.clockBias >> s.clockDrift >> s.az >> s.el
                >> s.ionoMetres;
            out->sats.push_back(s);
        }
    }
    while (std::getline(meas, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag == "E") {
            Epoch e;
            int count = 0;
            in >> e.k >> e.lms >> e.week >> e.tow >> count;
            out->epochs.push_back(e);
        } else if (tag == "S" && !out->epochs.empty()) {
            SatMeas s;
            in >> s.prn >> s.txTow >> s.pseudorange >> s.rangeRate >> s.dopplerHz >> s.cn0;
            out->epochs.back().sats.push_back(s);
        }
    }
    while (std::getline(eph, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        EphWords e;
        in >> e.prn >> e.fullWeek;
        for (auto& w : e.words)
            in >> w;
        out->ephs.push_back(e);
    }
    std::ifstream models(dir + "/models.txt");
    while (std::getline(models, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        auto& target = tag == "IONO" ? out->models.iono : out->models.utc;
        if (tag == "IONO" || tag == "UTC") {
            for (auto& v : target)
                in >> v;
        }
    }
    std::ifstream sub(dir + "/subframes.txt");
    while (std::getline(sub, line)) {
        std::istringstream in(line);
        std::string tag;
        in >> tag;
        if (tag != "F")
            continue;
        Subframe f;
        in >> f.prn >> f.week >> f.sow >> f.sf >> f.page;
        for (auto& w : f.words)
            in >> std::hex >> w;
        out->subframes.push_back(f);
    }
    return !out->rx.empty() && out->rx.size() == out->epochs.size();
}

// One solution line of an rnx2rtkp position file written with out-solformat=xyz and
// out-timeform=tow: week, tow, x, y, z, quality, satellites.
struct RefFix {
    int week = 0;
    double tow = 0;
    std::array<double, 3> pos{};
    int quality = 0;
    int sats = 0;
};

inline std::vector<RefFix> LoadRefFixes(const std::string& path)
{
    std::vector<RefFix> fixes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '%')
            continue;
        std::istringstream s(line);
        RefFix f;
        if (s >> f.week >> f.tow >> f.pos[0] >> f.pos[1] >> f.pos[2] >> f.quality >> f.sats)
            fixes.push_back(f);
    }
    return fixes;
}

} // namespace navscen
