// Writes an extended-ephemeris (PQY) file from a simulated chip scenario, for the daemon's demo
// and tests: GPS predictions of the scenario's satellites every four hours from a day before
// its start time to some days after, each block the data set the satellite would broadcast
// with that reference time, under the header's MD5 digest. A scenario with GLONASS satellites
// also gets their Kepler-form predictions on the same block times (each fitted to the
// satellite's trajectory around its block's time) and the GLONASS time parameters of its
// start day.
//
//   tppqy_write --scenario FILE --out FILE [--days N] [--kind KIND] [--fuzz-mode BYTE]
//
// KIND: good (default); damaged (one byte after the header changed, so the digest fails);
// short (cut inside the predictions); oversized (a further section with a block longer than
// the reader's buffer); expired (the nearest prediction more than three hours from the start
// time). --fuzz-mode writes that byte first, as the reader's fuzz target takes its input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tppqy_file.h"

namespace {

int Usage()
{
    std::fprintf(stderr,
        "usage: tppqy_write --scenario FILE --out FILE [--days N] "
        "[--kind good|damaged|short|oversized|expired] [--fuzz-mode BYTE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string scenarioPath, outPath, kind = "good";
    int days = 2, fuzzMode = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--scenario")
            scenarioPath = argv[i + 1];
        else if (key == "--out")
            outPath = argv[i + 1];
        else if (key == "--kind")
            kind = argv[i + 1];
        else if (key == "--days")
            days = std::atoi(argv[i + 1]);
        else if (key == "--fuzz-mode")
            fuzzMode = static_cast<int>(std::strtol(argv[i + 1], nullptr, 0)) & 0xFF;
        else
            return Usage();
    }
    if (argc % 2 == 0 || scenarioPath.empty() || outPath.empty() || days < 0 || days > 14)
        return Usage();
    std::ifstream in(scenarioPath);
    std::stringstream text;
    text << in.rdbuf();
    TpChipScenario s;
    std::string error;
    if (!in || !TpChipReadScenario(text.str(), &s, &error)) {
        std::fprintf(stderr, "tppqy_write: %s: %s\n", scenarioPath.c_str(),
            error.empty() ? "cannot be read" : error.c_str());
        return 1;
    }
    const TpChipModel model(s);
    std::vector<int> prns;
    if (!s.orbits.empty()) {
        for (const TpChipScenario::Orbit& o : s.orbits)
            prns.push_back(o.prn);
    } else if (!s.almanacPrns.empty()) {
        prns = s.almanacPrns;
    } else {
        for (int prn = 1; prn <= 24; ++prn)
            prns.push_back(prn);
    }
    // Block times on the two-hour marks of the scenario's week.
    const uint32_t weekStart = s.gpsWeek * 604800u;
    const uint32_t mark = weekStart + static_cast<uint32_t>(s.gpsTowS / 7200.0) * 7200u;
    const uint32_t first = kind == "expired" ? mark + 14400u : mark - 86400u;
    const int blocks = kind == "expired" ? 6 * days : 6 * (days + 1);
    TpPqyBytes sections = TpPqyGpsSection(model, s, prns, first, 14400, blocks);
    const TpChipGlonassSky& sky = model.GlonassSky();
    if (!sky.satellites.empty()) {
        const TpPqyBytes glns = TpPqyGlonassSection(sky, first, 14400, blocks);
        // The sky's time: its clocks keep GLONASS time exactly (tau_c and tau_GPS 0, no leap
        // second announced); the day and period of the scenario's start.
        TpPqyGlonassTime t;
        int n4 = 0, nt = 0;
        TpChipGlonassDayOf(sky, s.gpsTowS, &n4, &nt);
        t.n4 = static_cast<uint32_t>(n4);
        t.nt = static_cast<uint32_t>(nt);
        const TpPqyBytes time = TpPqyGlonassTimeSection(t);
        sections.insert(sections.end(), glns.begin(), glns.end());
        sections.insert(sections.end(), time.begin(), time.end());
    }
    if (kind == "oversized") {
        std::vector<TpPqyEphRecord> many;
        for (int i = 0; i < 33; ++i)
            many.push_back(TpPqyRecordOf(model.LnavOrbit(
                prns[static_cast<size_t>(i) % prns.size()], mark - weekStart - 3600.0)));
        const TpPqyBytes big = TpPqySection(0x00BBDD00u,
            TpPqyEphBody(1, {{mark, TpPqyFullBlock(many, kTpPqyEphWidths, true, {})}}));
        sections.insert(sections.end(), big.begin(), big.end());
    }
    TpPqyBytes file = TpPqyFile(sections);
    if (kind == "damaged")
        file[28 + (file.size() - 28) / 2] ^= 0x01;
    else if (kind == "short")
        file.resize(28 + (file.size() - 28) / 2);
    else if (kind != "good" && kind != "oversized" && kind != "expired")
        return Usage();
    std::FILE* out = std::fopen(outPath.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "tppqy_write: %s: %s\n", outPath.c_str(), std::strerror(errno));
        return 1;
    }
    bool ok = fuzzMode < 0 || std::fputc(fuzzMode, out) != EOF;
    ok = ok && std::fwrite(file.data(), 1, file.size(), out) == file.size();
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        std::fprintf(stderr, "tppqy_write: %s: write failed\n", outPath.c_str());
        return 1;
    }
    std::printf("%s: %zu bytes, %zu satellites, %d blocks from %u s\n", outPath.c_str(),
        file.size(), prns.size(), blocks, first);
    return 0;
}
