// The client's platform in a test: a millisecond clock the test sets, the log kept as lines,
// the two keys, and the client's files in a scratch folder; bound on construction, unbound on
// destruction.
#ifndef TP_TESTS_LBS_TEST_PLATFORM_H
#define TP_TESTS_LBS_TEST_PLATFORM_H

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "LbsCipher.h"
#include "LbsFileStore.h"
#include "LbsLog.h"
#include "LbsPlatform.h"
#include "zjx/testing/scratch_dir.h"

namespace lbs_test {

inline std::vector<uint8_t> read_file(const std::string& path)
{
    // A file that can't be opened yields an empty vector, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(
        reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The callbacks, log sink and keys are set through free functions, so keep one instance alive at a
// time: destroying either of two clears the bindings for both.
class TestPlatform {
public:
    explicit TestPlatform(
        const char* scratch, const char* key_hex = "00112233445566778899aabbccddeeff")
        : dir(scratch), store(dir.path())
    {
        // One key serves both arguments; a string that fails to parse leaves the keys unset here.
        if (LbsParseKey(key_hex, key))
            TpLbsSetKeys(&key, &key);
        store.Bind(os);
        // A lambda without captures reads the clock, which is why now_ms is static.
        os.cbLbsOsGetMsTime = [](void*) { return now_ms; };
        LbsSetOsCallbacks(&os);
        sink.owner = this;
        sink.write = [](void* o, int level, const char* line) {
            static_cast<TestPlatform*>(o)->lines.emplace_back(line);
            static_cast<TestPlatform*>(o)->levels.push_back(level);
        };
        LbsSetLogSink(&sink);
    }
    ~TestPlatform()
    {
        // Unbinding comes before the members are destroyed, since the sink and callbacks were
        // handed out by address.
        LbsSetLogSink(nullptr);
        LbsSetOsCallbacks(nullptr);
        TpLbsSetKeys(nullptr, nullptr);
    }
    // A copy's sink.owner would still point at the original.
    TestPlatform(const TestPlatform&) = delete;
    TestPlatform& operator=(const TestPlatform&) = delete;

    // A line holding text.
    bool logged(const std::string& text) const
    {
        return std::any_of(lines.begin(), lines.end(),
            [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // Counts lines equal to the whole text, where logged() accepts a part.
    int count_lines(const std::string& line) const
    {
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    // Shared by all instances and not reset on construction, so a time set in one test carries
    // into the next.
    static inline uint32_t now_ms = 1;
    // Declared before store, which is constructed from its path.
    zjx::testing::ScratchDir dir;
    LbsFileStore store;
    LbsOsCallbacks os;
    LbsLogSink sink;
    LbsKey key;
    std::vector<std::string> lines;
    // levels[i] belongs to lines[i], as the sink appends to both.
    std::vector<int> levels; // the priority of each line
};

} // namespace lbs_test

#endif
