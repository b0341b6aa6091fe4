// The altitude store across a restart of the daemon on the simulated chip: a run's good fixes
// leave the stored altitude in the engine's NV image file (record 70: 44 octets, little-endian,
// read here from its layout on its own: magic "ALTA", version 1, payload size 40, latitude,
// longitude and altitude as doubles, sigma and the square root of the variance as floats, then
// the first four MD5 octets of the 40 before), the next run reads it back at its engine's start
// and keeps it in the image it writes; a damaged record in an otherwise sound image is refused
// after a restart and gone from the next image.
#include "sky_daemon.h"

#include "TpUtlSlogCodec.h"
#include "zjx/base/digest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace skytest;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr uint32_t kAltRecord = 70;
constexpr uint32_t kDigestRecord = 41;
constexpr size_t kAltSize = 44;
using AltBytes = std::array<uint8_t, kAltSize>;

uint64_t Le(const uint8_t* at, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(at[i]) << (8 * i);
    return v;
}

void PutLe(uint8_t* at, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct AltRecord {
    bool checked = false; // magic, version, size and check octets as the layout says
    double lat = 0.0, lon = 0.0, alt = 0.0;
    float sigma = 0.0f, sqrtVar = 0.0f;
};

uint32_t CheckOf(const uint8_t* bytes)
{
    std::array<uint8_t, 16> md5{};
    EXPECT_TRUE(zjx::digest(zjx::DigestKind::Md5, std::span<const uint8_t>(bytes, 40), md5));
    return static_cast<uint32_t>(Le(md5.data(), 4));
}

AltRecord Parse(const AltBytes& b)
{
    AltRecord r;
    r.checked = Le(b.data(), 4) == 0x41544C41u && Le(b.data() + 4, 2) == 1
        && Le(b.data() + 6, 2) == 40 && Le(b.data() + 40, 4) == CheckOf(b.data());
    const uint64_t lat = Le(b.data() + 8, 8), lon = Le(b.data() + 16, 8),
                   alt = Le(b.data() + 24, 8);
    const uint32_t sigma = static_cast<uint32_t>(Le(b.data() + 32, 4));
    const uint32_t sqrtVar = static_cast<uint32_t>(Le(b.data() + 36, 4));
    std::memcpy(&r.lat, &lat, 8);
    std::memcpy(&r.lon, &lon, 8);
    std::memcpy(&r.alt, &alt, 8);
    std::memcpy(&r.sigma, &sigma, 4);
    std::memcpy(&r.sqrtVar, &sqrtVar, 4);
    return r;
}

AltBytes Make(double lat, double lon, double alt, float sigma, float sqrtVar)
{
    AltBytes b{};
    uint64_t v;
    uint32_t f;
    PutLe(b.data(), 0x41544C41u, 4);
    PutLe(b.data() + 4, 1, 2);
    PutLe(b.data() + 6, 40, 2);
    std::memcpy(&v, &lat, 8);
    PutLe(b.data() + 8, v, 8);
    std::memcpy(&v, &lon, 8);
    PutLe(b.data() + 16, v, 8);
    std::memcpy(&v, &alt, 8);
    PutLe(b.data() + 24, v, 8);
    std::memcpy(&f, &sigma, 4);
    PutLe(b.data() + 32, f, 4);
    std::memcpy(&f, &sqrtVar, 4);
    PutLe(b.data() + 36, f, 4);
    PutLe(b.data() + 40, CheckOf(b.data()), 4);
    return b;
}

// The altitude records of an NV image file (the image's own line framing, read with the
// engine's compact-record decoder).
std::vector<AltBytes> AltRecords(const std::string& image)
{
    std::vector<AltBytes> found;
    TpUtlSlogDecoder decoder;
    size_t at = 0;
    while (at < image.size()) {
        size_t end = image.find('\n', at);
        end = end == std::string::npos ? image.size() : end;
        const std::string line = image.substr(at, end - at);
        at = end + 1;
        TpUtlSlogCodec* record = decoder.DecodeLine(line.c_str(), 0);
        if (record == nullptr || record->Type() != kAltRecord)
            continue;
        uint8_t bytes[kAltSize + 8] = {};
        AltBytes b{};
        if (record->GetBytes(bytes, sizeof bytes) == kAltSize)
            std::memcpy(b.data(), bytes, kAltSize);
        found.push_back(b);
    }
    return found;
}

// A sound image holding one altitude record (whatever its octets): the record's lines, then
// the digest record over them, each line digested without its line end.
struct Lines : TpUtlSlogOutput {
    std::string text;
    void WriteNv(uint8_t phase, const uint8_t* bytes, uint32_t length) override
    {
        if (phase == 1 && bytes != nullptr)
            text.append(reinterpret_cast<const char*>(bytes), length);
    }
};

std::string ImageWith(const AltBytes& b)
{
    Lines lines;
    TpUtlSlogCodec record;
    record.StartRecord(kAltRecord, 1);
    record.PutBytes(b.data(), kAltSize);
    record.WriteRecord(&lines);
    zjx::Digest md5(zjx::DigestKind::Md5);
    size_t at = 0;
    while (at < lines.text.size()) {
        const size_t end = lines.text.find('\n', at);
        EXPECT_TRUE(md5.update(lines.text.data() + at, end - at));
        at = end + 1;
    }
    std::array<uint8_t, 16> digest{};
    EXPECT_TRUE(md5.finish(digest));
    TpUtlSlogCodec close;
    close.StartRecord(kDigestRecord, 1);
    for (uint8_t o : digest)
        close.PutU8(o);
    close.WriteRecord(&lines);
    return lines.text;
}

struct AltStore : SkyDaemon {
    AltStore() { timeScale = 5; }
    std::string ImagePath() const { return dir / "data/tpdata.sto"; }

    // The daemon again on the same configuration, files and chip; a fix request starts its
    // engine (which reads the image) and the chip; then it quits and writes its image.
    std::string RestartAndQuit()
    {
        const std::vector<std::string> scaled = {"ZJX_TIME_SCALE=" + std::to_string(timeScale)};
        const size_t before = ReadFile(dir / "packets").size();
        daemon = std::make_unique<RunningDaemon>(
            std::vector<std::string>{"-c", dir / "tp.xml"}, 120000, scaled);
        EXPECT_TRUE(daemon->started());
        EXPECT_TRUE(WaitFor([&] { return access((dir / "ctrl").c_str(), F_OK) == 0; }));
        EXPECT_TRUE(SendControl(dir / "ctrl", "$ptpctr,req_pos_single,alt,acc,50,timeout,30"));
        // The engine has started the chip on its new link (its revision request).
        EXPECT_TRUE(WaitFor([&] {
            return ReadFile(dir / "packets").find("id=1 words=1", before) != std::string::npos;
        }));
        return Quit();
    }
};

// The stored altitude a run's fixes leave in the image is read back by the restarted daemon
// and written again by it octet for octet; it sits on the receiver.
TEST_F(AltStore, StoredAltitudeOfTheFixesComesBackAfterADaemonRestart)
{
    ASSERT_NO_FATAL_FAILURE(Launch(true));
    ASSERT_TRUE(client->Write(lcstest::Msg(LCSAPI_PERIODIC).Int(7).Int(1000).Int(50).bytes));
    int valid = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (valid < 3 && std::chrono::steady_clock::now() < deadline) {
        Reported fix;
        if (NextLocation(*client, &fix) && fix.valid)
            ++valid;
    }
    ASSERT_EQ(valid, 3) << "no fixes";
    ASSERT_TRUE(client->Write(lcstest::Msg(LCSAPI_STOPREQ).Int(7).bytes));
    const std::string first = Quit();
    const std::vector<AltBytes> stored = AltRecords(ReadFile(ImagePath()));
    ASSERT_EQ(stored.size(), 1u) << "no altitude record in the image; the log ends:\n"
                                 << first.substr(first.size() > 6000 ? first.size() - 6000 : 0);
    const AltRecord r = Parse(stored[0]);
    ASSERT_TRUE(r.checked);
    const double north = (r.lat - scenario.latDeg) * kPi / 180.0 * 6371000.0;
    const double east = (r.lon - scenario.lonDeg) * kPi / 180.0 * 6371000.0
        * std::cos(scenario.latDeg * kPi / 180.0);
    EXPECT_LT(std::hypot(north, east), 30.0);
    // The fixes sit about 25 m low (the engine takes a troposphere off ranges that had none).
    EXPECT_LT(std::fabs(r.alt - scenario.altM), 50.0) << r.alt;
    EXPECT_GT(r.sigma, 0.0f);
    EXPECT_LT(r.sigma, 100.0f);

    const std::string second = RestartAndQuit();
    char read[128];
    snprintf(read, sizeof read, "Alt Asst read from NVRAM lla=[%9.5f, %10.5f, %1.0f]", r.lat, r.lon,
        r.alt);
    EXPECT_NE(second.find(read), std::string::npos) << read;
    const std::vector<AltBytes> again = AltRecords(ReadFile(ImagePath()));
    ASSERT_EQ(again.size(), 1u) << "the restarted daemon dropped the altitude record";
    EXPECT_EQ(again[0], stored[0]);
}

// Records the check octets do not vouch for, or whose values no fix gives, are refused by the
// restarted engine and are not in the image it writes; a sound one in the same image frame is
// read back.
TEST_F(AltStore, DamagedAltitudeRecordIsRefusedAfterARestart)
{
    // Launch the chip and a first daemon (which leaves the configuration), then quit it.
    ASSERT_NO_FATAL_FAILURE(Launch(false));
    (void)Quit();
    const AltBytes good = Make(48.137, 11.575, 497.0, 12.0f, 9.5f);
    AltBytes flipped = good;
    flipped[26] ^= 0x10; // the altitude's octets, check left as it was
    AltBytes version = Make(48.137, 11.575, 497.0, 12.0f, 9.5f);
    PutLe(version.data() + 4, 2, 2);
    PutLe(version.data() + 40, CheckOf(version.data()), 4);
    struct Case {
        const char* what;
        AltBytes bytes;
        bool read;
    } cases[] = {
        {"sound", good, true},
        {"an octet of the altitude changed", flipped, false},
        {"version 2", version, false},
        {"an altitude no fix has", Make(48.137, 11.575, 2.5e5, 12.0f, 9.5f), false},
        {"not a number", Make(NAN, 11.575, 497.0, 12.0f, 9.5f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(ImagePath(), ImageWith(c.bytes));
        const std::string log = RestartAndQuit();
        EXPECT_EQ(log.find("NVRAM integrity error"), std::string::npos);
        const bool refused = log.find("Alt Asst record in NVRAM refused") != std::string::npos;
        const bool read = log.find("Alt Asst read from NVRAM") != std::string::npos;
        EXPECT_EQ(read, c.read);
        EXPECT_EQ(refused, !c.read);
        const std::vector<AltBytes> after = AltRecords(ReadFile(ImagePath()));
        if (c.read) {
            ASSERT_EQ(after.size(), 1u);
            EXPECT_EQ(after[0], c.bytes);
        } else {
            EXPECT_TRUE(after.empty());
        }
    }
}

} // namespace
