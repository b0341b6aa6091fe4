// Writes the movie the binding test plays: two frames at 30 frames a second, each telling the
// host its frame count through an FSCommand; key and mouse listeners report the key code and
// the pointer state, key '0' locks touch input and key '1' unlocks it (the "TouchEvent"
// command, sent with an argument that changes nothing for every other key), and the host
// message "ping" reaches an "ExtendedEvents" broadcaster whose listener reports its argument;
// the message "ask" has its argument sent as a runtime command whose answer goes back, and
// "fetch" loads the variables at its URL and reports the loaded "v"; "edit" gives the input
// field the keyboard focus.
// The stage is white with one coloured square, for the pixels the canvas gets. A second movie
// plays a sound. An input text field takes the host's text input.
#include <cstdio>
#include <cstring>
#include <string>

#include "swf_writer.h"

namespace {

const char* kFrameStart = R"(
    push "n"
    getvariable
    push undefined
    equals2
    not
    if tick
    push "t", 0, "Object"
    newobject
    setvariable
    push "t"
    getvariable
    push 48, "OFF"
    setmember
    push "t"
    getvariable
    push 49, "NO"
    setmember
    push "k", 0, "Object"
    newobject
    setvariable
    push "k"
    getvariable
    push "onKeyDown"
    function -
      push "FSCommand:key", 0, "Key"
      getvariable
      push "getCode"
      callmethod
      geturl2 0
      push "FSCommand:TouchEvent", "t"
      getvariable
      push 0, "Key"
      getvariable
      push "getCode"
      callmethod
      getmember
      geturl2 0
    end
    setmember
    push "k"
    getvariable
    push "onMouseDown"
    function -
      geturl "FSCommand:mouse" "down"
    end
    setmember
    push "k"
    getvariable
    push "onMouseUp"
    function -
      geturl "FSCommand:mouse" "up"
    end
    setmember
    push "k"
    getvariable
    push 1, "Key"
    getvariable
    push "addListener"
    callmethod
    pop
    push "k"
    getvariable
    push 1, "Mouse"
    getvariable
    push "addListener"
    callmethod
    pop
    push "ExtendedEvents", 0, "Object"
    newobject
    setvariable
    push "ExtendedEvents"
    getvariable
    push "ping", 0, "Object"
    newobject
    setmember
    push "ExtendedEvents"
    getvariable
    push "ping"
    getmember
    push 1, "AsBroadcaster"
    getvariable
    push "initialize"
    callmethod
    pop
    push "k"
    getvariable
    push "onEvent"
    function - a
      push "FSCommand:event", "a"
      getvariable
      geturl2 0
    end
    setmember
    push "k"
    getvariable
    push 1, "ExtendedEvents"
    getvariable
    push "ping"
    getmember
    push "addListener"
    callmethod
    pop
)";

// The end of the first run's part: the frame counter starts; then every run counts a frame.
const char* kFrameEnd = R"(
    push "n", 0
    setvariable
  tick:
    push "n", "n"
    getvariable
    increment
    setvariable
    push "FSCommand:frame", "n"
    getvariable
    geturl2 0
)";

// A broadcaster of the host message `name` under "ExtendedEvents", and a listener object in
// the variable `listener` whose onEvent is `handler` (a function record).
std::string hostMessage(const std::string& name, const std::string& listener, const char* handler)
{
    const std::string events = "push \"ExtendedEvents\"\ngetvariable\n";
    const std::string mine = "push \"" + listener + "\"\ngetvariable\n";
    return events + "push \"" + name + "\", 0, \"Object\"\nnewobject\nsetmember\n" + events
        + "push \"" + name
        + "\"\ngetmember\npush 1, \"AsBroadcaster\"\ngetvariable\npush \"initialize\"\n"
          "callmethod\npop\n"
        + "push \"" + listener + "\", 0, \"Object\"\nnewobject\nsetvariable\n" + mine
        + "push \"onEvent\"\n" + handler + "\nsetmember\n" + mine + "push 1, \"ExtendedEvents\"\n"
        + "getvariable\npush \"" + name + "\"\ngetmember\npush \"addListener\"\ncallmethod\npop\n";
}

// "ask": its argument goes as a runtime command whose answer comes back.
const char* kAsk = R"(
function - a
  push "FSCommand:answer", "a"
  getvariable
  push "query", 2, "HNExt"
  getvariable
  push "command"
  callmethod
  geturl2 0
end
)";
// "fetch": the variables at its URL are loaded and the loaded "v" reported.
const char* kFetch = R"(
function - a
  push "lv", 0, "LoadVars"
  newobject
  setvariable
  push "lv"
  getvariable
  push "onLoad"
  function - ok
    push "FSCommand:loaded", "this"
    getvariable
    push "v"
    getmember
    geturl2 0
  end
  setmember
  push "a"
  getvariable
  push 1, "lv"
  getvariable
  push "load"
  callmethod
  pop
end
)";
// "xcall": ExternalInterface.call("hostFn", "s", 7, 2.5, true) and telvane_DataRead("a", "b",
// "c", 1, 2) reach Java; their answers are reported as "r[0][1]/r[1][0]/r.length" and
// "d[0].city/d[0].pop".
const char* kExternal = R"(
function -
  push "r", true, 2.5, 7, "s", "hostFn", 5, "flash"
  getvariable
  push "external"
  getmember
  push "ExternalInterface"
  getmember
  push "call"
  callmethod
  setvariable
  push "FSCommand:xresult", "r"
  getvariable
  push 0
  getmember
  push 1
  getmember
  push "/"
  add2
  push "r"
  getvariable
  push 1
  getmember
  push 0
  getmember
  add2
  push "/"
  add2
  push "r"
  getvariable
  push "length"
  getmember
  add2
  geturl2 0
  push "d", 2, 1, "c", "b", "a", 5, "telvane_DataRead"
  callfunction
  setvariable
  push "FSCommand:dresult", "d"
  getvariable
  push 0
  getmember
  push "city"
  getmember
  push "/"
  add2
  push "d"
  getvariable
  push 0
  getmember
  push "pop"
  getmember
  add2
  geturl2 0
end
)";
// "edit": the input field takes the keyboard focus.
const char* kEdit = R"(
function -
  push "field"
  getvariable
  push 1, "Selection"
  getvariable
  push "setFocus"
  callmethod
  pop
end
)";

// An input field with the text "hi": 100 x 20 pixels, the square font at 16 pixels, colour
// 0x102030.
swfw::Bytes inputField()
{
    swfw::Bytes b = {3, 0};
    const swfw::Bytes box = swfw::rect(0, 2000, 0, 400);
    b.insert(b.end(), box.begin(), box.end());
    const uint16_t flags = 0x0001 | 0x0004 | 0x0080 | 0x0100;
    for (const uint8_t v :
        {uint8_t(flags & 0xFF), uint8_t(flags >> 8), uint8_t(2), uint8_t(0), uint8_t(320 & 0xFF),
            uint8_t(320 >> 8), uint8_t(0x10), uint8_t(0x20), uint8_t(0x30), uint8_t(0xFF)})
        b.push_back(v);
    for (const char* text : {"", "hi"}) {
        b.insert(b.end(), text, text + std::strlen(text));
        b.push_back(0);
    }
    return b;
}

bool write(const char* path, const swfw::Bytes& bytes)
{
    FILE* out = std::fopen(path, "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::perror(path);
        if (out != nullptr)
            std::fclose(out);
        return false;
    }
    return std::fclose(out) == 0;
}

// One frame that starts a sound of 4410 stereo 16-bit frames at 44.1 kHz, left 1000 and right
// -2000 throughout.
swfw::Bytes soundMovie()
{
    swfw::Movie movie;
    movie.version = 6;
    movie.frameCount = 1;
    movie.frameRate = 30 << 8;
    movie.width = 240 * 20;
    movie.height = 320 * 20;
    swfw::Bytes samples;
    for (int i = 0; i < 4410; ++i)
        for (const int16_t v : {int16_t{1000}, int16_t{-2000}}) {
            samples.push_back(static_cast<uint8_t>(v & 0xFF));
            samples.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
        }
    // Uncompressed little-endian (3), 44 kHz (3), 16-bit, stereo.
    movie.add(swfw::tag(14, swfw::defineSound(1, 0x3F, samples), true));
    movie.add(swfw::tag(15, swfw::startSound(1)));
    movie.add(swfw::showFrame()).add(swfw::endTag());
    return movie.file();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s MOVIE SOUND_MOVIE\n", argv[0]);
        return 2;
    }
    swfw::Movie movie;
    movie.version = 6;
    movie.frameCount = 2;
    movie.frameRate = 30 << 8;
    movie.width = 240 * 20;
    movie.height = 320 * 20;
    const swfw::Bytes actions = swfw::actions(std::string(kFrameStart)
        + hostMessage("ask", "q", kAsk) + hostMessage("fetch", "g", kFetch)
        + hostMessage("edit", "editor", kEdit) + hostMessage("xcall", "xc", kExternal) + kFrameEnd);
    // A white stage with a 20 x 20 pixel square of colour 0x204060 at (40, 60).
    movie.add(swfw::tag(9, {0xFF, 0xFF, 0xFF}));
    movie.add(swfw::tag(2, swfw::defineShape(1, 1, 400)));
    movie.add(swfw::tag(26, swfw::placeObject2At(1, 1, 40 * 20, 60 * 20)));
    // An input text field "hi" of 100 x 20 pixels at (100, 200).
    movie.add(swfw::tag(
        48, swfw::defineFont2Squares(2, {'a', 'b', 'c', 'd', 'h', 'i'}, 640, 1024, 1024, 0)));
    movie.add(swfw::tag(37, inputField()));
    movie.add(swfw::tag(26, swfw::placeObject2At(3, 2, 100 * 20, 200 * 20, "field")));
    for (int frame = 0; frame < 2; ++frame)
        movie.add(swfw::tag(12, swfw::doAction(actions))).add(swfw::showFrame());
    movie.add(swfw::endTag());
    return write(argv[1], movie.file()) && write(argv[2], soundMovie()) ? 0 : 1;
}
