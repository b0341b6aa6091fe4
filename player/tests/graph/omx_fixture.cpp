// The real OpenMAX IL set-up shared by the graph tests.
#include "omx_fixture.h"

#include "private_system.h"

#include "zjx/testing/tools.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

// Events are kept for the recorder's whole life and never removed, so one that arrives before
// waitFor is called is still found by it.
void EventRecorder::HandleStatusEvent(int32_t event, int32_t arg1, int32_t arg2)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({event, arg1, arg2});
    cond_.notify_all();
}

void EventRecorder::HandleInfoEvent(int32_t event, void* arg1, int32_t arg2)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The pointer is stored as a plain number and not followed later, so an argument that is
    // really a small integer can be matched by value like a status argument.
    events_.push_back({event, reinterpret_cast<intptr_t>(arg1), arg2});
    cond_.notify_all();
}

// The predicate runs with the lock held and scans the whole history from the oldest event. A match
// is not consumed: a second wait for the same code and argument returns at once with the same
// first event. On a timeout found is left untouched.
bool EventRecorder::waitFor(int32_t code, intptr_t arg1, Event* found, int ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        for (const Event& e : events_) {
            if (e.code == code && e.arg1 == arg1) {
                if (found != nullptr) {
                    *found = e;
                }
                return true;
            }
        }
        return false;
    });
}

std::vector<EventRecorder::Event> EventRecorder::events()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, made under the lock, so the caller can walk it while further events come in.
    return events_;
}

namespace {

// The core and its component libraries stay mapped after the engine closes them, so what they
// never free is reported under their names (and suppressed) instead of an unknown module.
void pin_omx_libraries(const std::string& build)
{
    for (const std::string& lib : {std::string("libomxil-bellagio.so.0"),
             std::string("/usr/lib/x86_64-linux-gnu/libomxil-bellagio0/libomxaudio_effects.so"),
             std::string("/usr/lib/x86_64-linux-gnu/libomxil-bellagio0/libomxclocksrc.so"),
             std::string("/usr/lib/x86_64-linux-gnu/libomxil-bellagio0/libomxvideosched.so"),
             build + "/out/omx/libzjxomx.so"}) {
        // The handle is not kept, because RTLD_NODELETE holds the library in memory whatever later
        // dlclose calls do.
        dlopen(lib.c_str(), RTLD_NOW | RTLD_NODELETE);
    }
}

} // namespace

void OmxGraphTest::SetUp()
{
    ZJX_REQUIRE_TOOL(omxregister, "omxregister-bellagio", "libomxil-bellagio-bin");
    const char* build = getenv("ZJX_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    // The registry lists the same components for every test: it is made once per program, in
    // a folder that lives as long as the program.
    static zjx::testing::ScratchDir shared("omx-registry");
    const std::string registry = shared.file("bellagio-registry");
    // A missing registry reads as an empty string, so the first test of the program registers the
    // components and later tests skip the block.
    if (readFile(registry).find("OMX.zjx.file.reader") == std::string::npos) {
        std::string cmd = "env -u LD_PRELOAD OMX_BELLAGIO_REGISTRY=" + registry + " " + omxregister
            + " /usr/lib/x86_64-linux-gnu/libomxil-bellagio0:" + build
            + "/out/omx > /dev/null 2>&1";
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
        // A zero exit status does not show that our own library was found, so the registry is
        // searched for one of its components before the process is pointed at it.
        ASSERT_EQ(readFile(registry).find("OMX.zjx.file.reader") != std::string::npos, true);
        setenv("OMX_BELLAGIO_REGISTRY", registry.c_str(), 1);
        pin_omx_libraries(build);
    }
    // Done for each test, since useRender and writeEtc overwrite these files and a changed one
    // would otherwise leak into the next test.
    installShippedConfiguration();
}

void OmxGraphTest::installShippedConfiguration()
{
    const char* source = getenv("ZJX_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    for (const char* name :
        {"tarsel_omxcore.cfg", "tarselgraph_component.cfg", "tarselgraph_connect_pcmonly.cfg",
            "tarselgraph_connect_audioonly.cfg", "tarselgraph_connect_videoonly.cfg",
            "tarselgraph_connect_audiovideo.cfg", "tarselgraph_connect_pcmvideo.cfg",
            "tarselgraph_connect_recorder.cfg", "tarselgraph_connect_recorder_audioonly.cfg",
            "tarselgraph_connect_recorder_videoonly.cfg"}) {
        writeEtc(name, readFile(std::string(source) + "/player/config/" + name));
    }
}

void OmxGraphTest::writeEtc(const std::string& name, const std::string& content)
{
    ASSERT_TRUE(write_private_file("/system/etc/" + name, content)) << name;
}

// Works on the installed copy, so it must follow SetUp and come before the graph is built. Only
// the name changes; the section's other lines stay.
void OmxGraphTest::useRender(const std::string& name)
{
    std::string file = readFile("/system/etc/tarselgraph_component.cfg");
    const std::string old = "name=OMX.zjx.pcm.sink";
    size_t at = file.find(old);
    ASSERT_NE(at, std::string::npos);
    file.replace(at, old.size(), "name=" + name);
    writeEtc("tarselgraph_component.cfg", file);
}

namespace {
constexpr size_t kWavHeaderSize = 44;
}

// The file has n bytes for an even n above 44: 100000 gives a body of 99956. An odd n loses one
// byte to keep whole 16-bit samples: 8193 gives 8148 and a file of 8192. Up to 44 only the header
// is written.
std::string OmxGraphTest::makeSource(size_t n)
{
    // 16-bit mono PCM at 8 kHz: a RIFF header, a 16-byte format chunk, then the data chunk.
    const size_t body = n > kWavHeaderSize ? (n - kWavHeaderSize) & ~size_t{1} : 0;
    auto le32 = [](uint32_t v) {
        return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
            static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
    };
    // The RIFF size leaves out the first eight bytes of the file, hence 36 plus the body. 16000 is
    // the byte rate, 8000 samples of two bytes. The explicit length 4 keeps the zero bytes that
    // would otherwise end the literals.
    std::string data = "RIFF" + le32(static_cast<uint32_t>(36 + body)) + "WAVEfmt " + le32(16)
        + std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000)
        + std::string("\x02\x00\x10\x00", 4) + "data" + le32(static_cast<uint32_t>(body));
    while (data.size() < kWavHeaderSize + body) {
        // Each byte depends on its offset: the first, at 44, is 1639 & 0xFF = 103. The pattern
        // repeats every 256 bytes, so data shifted by any other distance fails the comparison.
        data.push_back(static_cast<char>((data.size() * 37 + 11) & 0xFF));
    }
    return dir_.write("source.wav", data);
}

std::string source_pcm(const std::string& path)
{
    const std::string whole = read_whole_file(path);
    return whole.size() > kWavHeaderSize ? whole.substr(kWavHeaderSize) : std::string();
}

std::string read_whole_file(const std::string& path)
{
    // A file that cannot be opened gives an empty string, which callers use as "not there yet".
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
