// A host for the animation runtime outside the phone: fills the host abstraction table with
// plain functions over malloc, stdio files and counters, records what the engine asks of it
// (timers, notifications, sounds) and lets a test hook its callbacks to call back into the
// player. One TestHost serves one player; it is the user data of every entry. Making one
// installs the SWF-family content as the loader's movie kind, the text field nodes and the
// software render driver, as the Java binding does.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "vzHAL.h"
#include "zjx/base/fd.h"

// The largest picture the host decodes, in pixel bytes: a phone's decoder refuses pictures
// it cannot hold, and the engine refuses anything of 2 GB or more itself.
constexpr uint64_t kTestHostMaxImageBytes = uint64_t{64} << 20;

struct TestHost {
    TestHost();
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;
    // The table to hand to vzCore_new; `withX` false leaves that sub-table null.
    const _vzHAL* table() const { return &hal; }
    void dropSubTable(int word); // 1 time ... 18 spare, as in the table
    // Fills the socket and browser sub-tables (left null otherwise, so the older table's
    // entries answer).
    void enableNetwork()
    {
        hal.socket = &socket;
        hal.browser = &browser;
    }

    // Fills the device entries: the misc sub-table's capability bits and screen entries, the
    // FSCommand2 sub-table, the runtime-extension command and the page's script evaluation (left
    // null otherwise, so those services are absent).
    void enableDevice();

    _vzHAL hal{};
    _vzHALTime time{};
    _vzHALMemory memory{};
    _vzHALFile file{};
    _vzHALMisc misc{};
    _vzHALCompression compression{};
    _vzHALSound sound{};
    _vzHALText text{};
    _vzHALInputText inputText{};
    _vzHALSocket socket{};
    _vzHALBrowser browser{};
    _vzHALCanvas canvas{};
    _vzHALCommand command{};
    _vzHALFSCommand2 fsCommand2{};
    _vzHALExternal external{};

    // Device (see enableDevice): the capability bits and how often they were asked for, the
    // screen's values with the entry's answer, and the soft-key count of FSCommand2 entry 24.
    uint32_t capabilityBits = 0x1F;
    int32_t capabilityQueries = 0;
    int32_t screenWidth = 240, screenHeight = 320, screenDPI = 160, screenOrientation = 90;
    int32_t screenAnswer = 1;
    int32_t softKeyCount = 2;
    // FSCommand2 services (see enableDevice): every call with its entry number and arguments
    // (UTF-8); the Get services answer `fsAnswer` with `fsAnswerText`, the integer queries
    // `fsLevel`, the device text services "TestPhone".
    std::vector<std::pair<int32_t, std::vector<std::string>>> fsCalls;
    int32_t fsAnswer = 1;
    std::string fsAnswerText = "v=1";
    int32_t fsLevel = 7;
    // Page scripts the external interface asked the host to evaluate (text, flag; see
    // enableDevice), each answered 1.
    std::vector<std::pair<std::string, int32_t>> evaluated;
    // Runs inside each evaluation (a test stores the page's return value there).
    std::function<void(const std::string& script)> onEvaluate;
    // Runtime-extension commands handed to the host (command, argument) and its answer.
    std::vector<std::pair<std::string, std::string>> hnCommands;
    std::string hnAnswer;

    // Memory: blocks handed out and not yet freed; allocations beyond `allocLimit` fail.
    std::map<void*, uint32_t> liveBlocks;
    uint64_t allocLimit = UINT64_MAX;
    uint64_t allocatedBytes = 0;
    uint64_t peakBytes = 0;
    // The largest picture decoded, in pixel bytes (fuzz targets lower it to bound an input's
    // work).
    uint64_t maxImageBytes = kTestHostMaxImageBytes;
    uint32_t ticks = 1000;
    uint32_t tickStep = 1; // added after every reading of the clock (0: the test moves it)
    // The calendar date the host reports (month 1-12), fixed unless the test changes it, and
    // the locale formatters after the date entry: every record they were asked to format, and
    // whether they answer (with "short", "long" or "time" and the record's fields).
    HNDate date{2026, 12, 15, 2, 21, 33, 5, 250};
    // Saved data (the save-data service): kept as files NAME.KIND in `storageDir` (nothing
    // is kept while it is empty; a name that is not one plain file name is refused), with
    // every load asked for and every save made.
    std::string storageDir;
    struct SavedData {
        std::string name;
        int32_t kind;
        std::vector<uint8_t> bytes;
    };
    std::vector<std::string> loadRequests;
    std::vector<SavedData> saves;
    std::vector<HNDate> localeRequests;
    bool localeFormatting = true;
    std::string localeText;
    // Canvas: its size and every refresh the engine asks for.
    uint16_t canvasWidth = 240, canvasHeight = 320;
    // When not empty: the canvas's pixels (A8R8G8B8, canvasWidth x canvasHeight, the caller
    // sizes it); the text-out entry then paints each run's rectangle, cut to its clip, in the
    // run's colour.
    std::vector<uint8_t> canvasPixels;
    std::vector<YLRect> refreshes;
    // Canvas locks and unlocks in the order asked (true a lock), and the lock's answer.
    std::vector<bool> canvasLocks;
    int32_t canvasLockAnswer = 1;
    bool fullScreen = false;
    bool acceptFullScreen = true;
    // Every switch the engine asks for: on, and the stage size in pixels to fill the screen
    // with (0 by 0 for the whole stage).
    struct FullScreenRequest {
        int32_t on, width, height;
    };
    std::vector<FullScreenRequest> fullScreenRequests;
    // Host text input: the text of every begin, the flag of every end, the answer to begin.
    std::vector<std::string> inputBegins;
    std::vector<uint32_t> inputFlags;   // the input flags of every begin
    std::vector<void*> inputFonts;      // the host font of every begin, or null
    std::vector<uint32_t> inputColours; // red | green << 8 | blue << 16 of every begin
    std::vector<int32_t> inputEnds;
    int32_t textInputAnswer = 0;
    // MP3 decoders made over the platform decoder and not yet destroyed.
    int32_t decodersMade = 0;
    int32_t timerRequests = 0;
    int32_t timerKills = 0;
    uint32_t lastTimer = 0;
    std::vector<int32_t> notifications;
    int32_t notifyAnswer = 1;       // answer to notification 6 (newer version, unknown tag)
    int32_t bitmapMemoryAnswer = 1; // answer to notification 5 (0: go on without the bitmap)
    std::vector<int32_t> soundsPlayed;
    std::vector<std::vector<uint8_t>> soundData; // each event's data, read through its handle
    // Audio device: opens (with the format asked), closes, and every buffer handed to it.
    int32_t deviceOpens = 0;
    int32_t deviceCloses = 0;
    bool refuseDevice = false;
    std::vector<std::vector<uint8_t>> playedBuffers;
    std::vector<std::pair<int32_t, int32_t>> soundsStopped;
    int32_t callerFlags = 0; // the answer of the caller-information service
    std::vector<std::pair<int32_t, int32_t>> selections;
    int32_t selectionAnswer = 1; // the editor's answer to a selection (0: refused)
    int32_t openFiles = 0;
    // When not 0: the answer of every file write (a host reporting an error with -1).
    int32_t fileWriteAnswer = 0;
    std::vector<std::pair<std::string, int32_t>> fileOpens; // every open: path, mode
    int32_t fontsMade = 0;
    std::vector<std::string> debugLines;
    std::vector<std::pair<int32_t, std::string>> leveledDebugLines; // level and text of each
    // Pages the engine asks the host to open (URL, window; browser sub-table, see
    // enableNetwork) and fscommands handed to the host (command, argument).
    std::vector<std::pair<std::string, std::string>> browserRequests;
    std::vector<std::pair<std::string, std::string>> fsCommands;
    // Sockets: real TCP connections (non-blocking connect); a handle is a Connection. The
    // engine's sends are written whole; the test polls `fd` and reports back to the player.
    struct Connection {
        zjx::unique_fd fd; // closed with the connection
        std::string host;
        int32_t port = 0;
        int32_t flag = 0;
        bool reported = false; // the test told the player it is connected
    };
    std::vector<Connection*> connections; // open ones
    int32_t connectsRefused = 0;
    int32_t disconnects = 0;
    std::vector<std::string> sent; // every send, in order
    // Host HTTP downloads: refused unless `acceptHTTP`; accepted ones are recorded and their
    // handle is 1, 2, ... in order.
    struct HTTPRequest {
        std::string url;
        bool post = false;
        std::string body;
        std::string headers;
    };
    bool acceptHTTP = false;
    std::vector<HTTPRequest> httpRequests;
    std::vector<intptr_t> httpCancelled;
    // Device fonts: a fixed-metric face whose characters all advance half the font's pixel
    // size and stand the pixel size high. The text extent and text-out entries are those of
    // the older callback table (`older`, for players made with both tables); every run drawn
    // is recorded.
    std::map<intptr_t, uint16_t> fontSizes; // live host font handle -> pixel size
    struct FontFace {
        std::string name; // as the record names it in UTF-8
        uint8_t bold = 0, italic = 0;
    };
    std::map<intptr_t, FontFace> fontFaces; // live host font handle -> its face
    // Runs drawn off screen name their target pixels, the target's pixel format (1 R5G6B5, 12
    // R, G, B, A bytes, 20 coverage bytes) and row stride; the host paints them there.
    struct TextRun {
        std::u16string text;
        int32_t xmin, ymin, xmax, ymax;
        uint8_t red, green, blue, alpha;
        YLRect clip;
        void* target;
        uint32_t flags;
        int32_t format, stride;
        uint16_t fontPixels; // the size of the host font the run is drawn in
        FontFace face;       // and its face
    };
    std::vector<TextRun> textRuns;
    HNCallBacks older{};
    // Hooks run inside the callbacks, for re-entrancy tests.
    std::function<void()> onSetTimer;
    std::function<void(int32_t)> onNotify;
    std::function<void()> onCanvasRefresh;
    // Called at the end of the canvas get, to change what the host reports.
    std::function<void(HNCanvas*)> onCanvasGet;
    // Runs inside a send on a connection, before the bytes are written.
    std::function<void(void* handle)> onSend;

    // Empties the lists that record what the engine asked for (calls, traces, sounds, sends,
    // requests, runs drawn, ...), keeping their storage; live blocks, connections, saved data
    // and the settings stay. A host that outlives many contents (a fuzz target) calls it
    // between them, so its records neither grow without end nor leave allocations behind.
    void clearRecords();
};

// An image format the host decodes for tests: "TIMG", width (8 bits), height (8 bits), alpha
// flag, then width x height RGBA pixels.
std::vector<uint8_t> TestHost_makeImage(
    uint8_t width, uint8_t height, bool alphaFlag, uint8_t alpha);
// A large image of one repeated pixel: "TIMW", width and height (16 bits each, little-endian),
// alpha flag, then the RGBA pixel.
std::vector<uint8_t> TestHost_makeWideImage(
    uint16_t width, uint16_t height, bool alphaFlag, uint8_t alpha);
