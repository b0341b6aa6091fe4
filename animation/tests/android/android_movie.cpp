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
// "d[0].city/d[0].pop/d[0].nick" (nick a script string Java had the runtime make).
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
  push "/"
  add2
  push "d"
  getvariable
  push 0
  getmember
  push "nick"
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

// The service class `name` of the sub-package: com.ferrowright.vzruntime.<sub>.<name>, on
// the stack; `pkg` leaves the package and the class name for newobject-style calls.
std::string pkg(const std::string& sub)
{
    return "push \"com\"\ngetvariable\npush \"ferrowright\"\ngetmember\npush \"vzruntime\"\n"
           "getmember\npush \""
        + sub + "\"\ngetmember\n";
}
std::string instance(const std::string& var, const std::string& sub, const std::string& name)
{
    return "push \"" + var + "\", 0\n" + pkg(sub) + "push \"" + name
        + "\"\ngetmember\npush \"getInstance\"\ncallmethod\nsetvariable\n";
}
// Calls var.member(arguments, pushed last to first by `pushed`, count n); the result stays.
std::string call(
    const std::string& var, const std::string& member, const std::string& pushed, int n)
{
    return pushed + "push " + std::to_string(n) + ", \"" + var + "\"\ngetvariable\npush \"" + member
        + "\"\ncallmethod\n";
}
std::string report(const std::string& command, const std::string& value)
{
    return "push \"FSCommand:" + command + "\"\n" + value + "geturl2 0\n";
}

// "svc": the phone-service classes. Battery's shared instance twice and one made with new, a
// plain call of the class, members with each result kind, listeners, the Vibrator's argument
// conversions, a sensor triple, a location service without bearingTo, Wifi's null and empty
// strings, and Bluetooth, whose Java class is missing.
std::string services()
{
    std::string s = "function -\n" + instance("b1", "system", "Battery")
        + instance("b2", "system", "Battery")
        + report("same", "push \"b1\"\ngetvariable\npush \"b2\"\ngetvariable\nequals2\n")
        + "push \"b3\", 0\n" + pkg("system") + "push \"Battery\"\nnewmethod\nsetvariable\n"
        + report("other", "push \"b1\"\ngetvariable\npush \"b3\"\ngetvariable\nequals2\n")
        + "push 0\n" + pkg("system") + "push \"Battery\"\ncallmethod\npop\n"
        + report("charging",
            call("b1", "isCharging", "", 0) + "typeof\npush \":\"\nadd2\n"
                + call("b1", "isCharging", "", 0) + "add2\n")
        + report("level", call("b1", "getBatteryLevel", "", 0))
        + "push \"l\", 0, \"Object\"\nnewobject\nsetvariable\npush \"l\"\ngetvariable\n"
          "push \"tag\", \"L\"\nsetmember\n"
        + call("b1", "addListener",
            "function - a b\n"
                + report("bevent",
                    "push \"this\"\ngetvariable\npush \"tag\"\ngetmember\npush \"a\"\n"
                    "getvariable\nadd2\npush \"b\"\ngetvariable\nadd2\n")
                + "end\npush \"l\"\ngetvariable\n",
            2)
        + "pop\n" + call("b1", "removeListener", "push \"l\"\ngetvariable\n", 1) + "pop\n"
        + instance("v", "system", "Vibrator")
        + call("v", "startWithPattern", "push -1, 300, 200, 100, 3\ninitarray\n", 2) + "pop\n"
        + call("v", "startWithPattern", "push 5, 0\ninitarray\n", 2) + "pop\n"
        + call("v", "startWithPattern", "push 0, 2.5, 1\ninitarray\n", 2) + "pop\n"
        + call("v", "start", "push \"7\"\n", 1) + "pop\n" + call("v", "start", "push 2.5\n", 1)
        + "pop\n" + call("v", "start", "push -2.5\n", 1) + "pop\n"
        + call("v", "startWithCount", "push 3, 2, 1\n", 3) + "pop\n"
        + instance("sm", "uix", "SensorManager") + "push \"sv\"\n"
        + call("sm", "getSensorValue", "", 0) + "setvariable\n"
        + report("sensor",
            "push \"sv\"\ngetvariable\npush \"x\"\ngetmember\npush \"/\"\nadd2\npush \"sv\"\n"
            "getvariable\npush \"y\"\ngetmember\nadd2\npush \"/\"\nadd2\npush 9.81, "
            "\"sv\"\ngetvariable\npush \"z\"\ngetmember\n"
            "less2\nadd2\npush \"/\"\nadd2\npush \"sv\"\ngetvariable\npush \"z\"\n"
            "getmember\npush 9.8100005\nless2\nadd2\n")
        + call("sm", "addListener", "push 9\nfunction -\nend\npush \"l\"\ngetvariable\n", 3)
        + "pop\n" + instance("lm", "uix", "LocationManager")
        + report("distance", call("lm", "toDistance", "push \"b\", \"a\"\n", 2))
        + report("between", call("lm", "distanceBetween", "push 4, 3, 2, 1\n", 4))
        + report("bearing", call("lm", "bearingTo", "push 2, 1\n", 2) + "typeof\n")
        + report("location", call("lm", "getLocationValue", "", 0) + "typeof\n")
        + call("lm", "addListener", "push 4\nfunction -\nend\npush \"l\"\ngetvariable\n", 3)
        + "pop\n" + instance("w", "net", "Wifi")
        + report("wifi",
            call("w", "getWifiConnectedName", "", 0) + "typeof\npush \"/\"\nadd2\n"
                + call("w", "getWifiConnectedName", "", 0) + "typeof\nadd2\n")
        + call("w", "getWepkey", "push 5\n", 1) + "pop\n"
        + report("wepkey", call("w", "getWepkey", "push \"k\xc3\xa9y\"\n", 1))
        + instance("bt", "net", "Bluetooth")
        + report("bt",
            call("bt", "getBluetoothCount", "", 0)
                + "typeof\npush \"/\"\nadd2\npush \"bt\"\n"
                  "getvariable\ntypeof\nadd2\n")
        + instance("am", "app", "AppManager")
        + report("start",
            call("am", "startActivity", "push \"p\"\n", 1) + "typeof\npush \"/\"\nadd2\n"
                + call("am", "startActivity", "push \"c\", \"p\"\n", 2) + "add2\n")
        + report("policy", call("am", "uninstallApplication", "push \"x\"\n", 1) + "typeof\n")
        + call("am", "runDialActivity", "push true, 5\n", 2) + "pop\n"
        + report("info",
            call("am", "getApplicationInfo", "push \"none\"\n", 1) + "typeof\npush \"/\"\nadd2\n"
                + call("am", "getActivityInfo", "push \"c\", \"p\"\n", 2)
                + "push \"name\"\ngetmember\nadd2\n"
                + call("am", "getActivityInfo", "push \"c\", \"p\"\n", 2)
                + "push \"size\"\ngetmember\nadd2\npush \"/\"\nadd2\n"
                + call("am", "getAllMainActivityInfo", "", 0)
                + "push 1\ngetmember\npush \"name\"\ngetmember\nadd2\n"
                + call("am", "getAllMainActivityInfo", "", 0)
                + "push \"length\"\ngetmember\nadd2\n")
        + "push \"r\", 0, \"Object\"\nnewobject\nsetvariable\n"
        + call("am", "registerBroadCastReceiver",
            "push \"s\"\nfunction -\nend\npush 7, \"y\", \"x\", 2\ninitarray\npush \"r\"\n"
            "getvariable\n",
            5)
        + "pop\n"
        + call("am", "regBroadcastReceiver", "push \"s\", 7, 7, 7, \"r\"\ngetvariable\n", 5)
        + "pop\n"
        + report(
            "receiver", "push \"r\"\ngetvariable\npush \"onEventFunction\"\ngetmember\ntypeof\n")
        + instance("ctl", "system", "Control")
        + call("ctl", "addListener", "function -\nend\npush \"l\"\ngetvariable\n", 2) + "pop\n"
        + instance("cal", "util", "Calendars")
        + report("calendar",
            call("cal", "get", "push 5\n", 1) + "push \"/\"\nadd2\n"
                + call("cal", "getAvailableLocales", "", 0) + "push \"length\"\ngetmember\n"
                + "add2\npush \"/\"\nadd2\n" + call("cal", "getAvailableLocales", "", 0)
                + "push 2\ngetmember\npush 0\ngetmember\nadd2\n"
                + call("cal", "getAvailableLocales", "", 0)
                + "push 2\ngetmember\npush 1\ngetmember\nadd2\n")
        + instance("clk", "system", "Clock")
        + report("millis", call("clk", "getCurrentTimeMillis", "", 0))
        + instance("sms", "messaging", "Sms")
        + report("sms",
            call("sms", "setMessage", "push 5\n", 1) + "typeof\npush \"/\"\nadd2\n"
                + call("sms", "send", "", 0) + "typeof\nadd2\n")
        + call("sms", "runSmsView", "push \"b\", \"a\", 2\ninitarray\n", 1) + "pop\n"
        + call("sms", "runSmsView", "push \"t\", \"x\"\n", 2) + "pop\n"
        + call("sms", "addListener", "function -\nend\npush \"l\"\ngetvariable\n", 2)
        + "pop\n"
        // A listener of its own, registered and removed: its handle is released with it.
        + "push \"l2\", 0, \"Object\"\nnewobject\nsetvariable\n"
        + call("sms", "addListener",
            "function -\n" + report("stale", "push \"l2\"\n") + "end\npush \"l2\"\ngetvariable\n",
            2)
        + "pop\n" + call("sms", "removeListener", "push \"l2\"\ngetvariable\n", 1) + "pop\n"
        + instance("fv", "io", "FileVz")
        + report("file",
            call("fv", "deleteFile", "push \"/sdcard/other/a\"\n", 1) + "typeof\npush \"/\"\nadd2\n"
                + call("fv", "deleteFile", "push \"/sdcard/movie/a\"\n", 1) + "add2\n")
        + instance("reg", "system", "Registry")
        + report("registry",
            call("reg", "getNumber", "push 0, \"n\"\n", 2) + "push \"/\"\nadd2\n"
                + call("reg", "getBoolean", "push 1, \"b\"\n", 2) + "add2\n")
        + instance("slog", "db", "SmsLog") + "push \"rec\"\n"
        + call("slog", "getRecord", "push 1\n", 1) + "setvariable\n"
        + report("record",
            "push \"rec\"\ngetvariable\npush 0\ngetmember\npush \"/\"\nadd2\npush \"rec\"\n"
            "getvariable\npush 1\ngetmember\nadd2\npush \"/\"\nadd2\npush \"rec\"\ngetvariable\n"
            "push \"length\"\ngetmember\nadd2\n")
        + report("records",
            call("slog", "getRecords", "push 5, 10, 0\n", 3) + "push \"length\"\ngetmember\n"
                + call("slog", "getRecords", "push 5, 10, 0\n", 3)
                + "push 1\ngetmember\npush 0\ngetmember\nadd2\n")
        + call("slog", "setSortBasis", "push \"b\", 3, \"a\", 3\ninitarray\n", 1) + "pop\n"
        + call("slog", "registerObserver",
            "function - a\n"
                + report("obs",
                    "push \"this\"\ngetvariable\npush \"tag\"\ngetmember\npush \"a\"\n"
                    "getvariable\nadd2\n")
                + "end\npush \"l\"\ngetvariable\npush \"s\"\n",
            3)
        + "pop\n" + instance("cb", "db", "CalendarBook")
        + call("cb", "registerObserver", "function -\nend\npush 5\n", 2) + "pop\n"
        + call("cb", "runNewEventWithDurationAll", "push 10, 9, 8, 7, 6, 5, 4, 3, 2, 1\n", 10)
        + "pop\n"
        + report(
            "range", call("cb", "getFormattedDateRange", "push \"b\", \"a\"\n", 2) + "typeof\n")
        + instance("cdb", "db", "CustomDB")
        + report("created", call("cdb", "createDB", "push 3, \"a\", 2\ninitarray\npush \"d\"\n", 2))
        + instance("au", "media", "AudioManager") + call("au", "setVolume", "push 3, 2, 1\n", 3)
        + "pop\n" + call("au", "setVolume", "push 2, 1\n", 2) + "pop\n"
        + call("au", "setStreamMute", "push 1, 1\n", 2) + "pop\n"
        + call("au", "setStreamMute", "push true, 1\n", 2) + "pop\n"
        + report("ringtones", call("au", "getRingtoneInfo", "", 0) + "push \"length\"\ngetmember\n")
        + instance("mp", "media", "Mp3Manager") + call("mp", "setRepeatMode", "push 2\n", 1)
        + "pop\n" + call("mp", "setRepeatMode", "push true\n", 1) + "pop\n"
        + report("music",
            call("mp", "seekTo", "", 0) + "typeof\npush \"/\"\nadd2\n"
                + call("mp", "seekTo", "push 9\n", 1) + "add2\npush \"/\"\nadd2\n"
                + call("mp", "isPlaying", "", 0) + "typeof\nadd2\n")
        + instance("img", "mediastore", "Images") + "push \"pic\"\n"
        + call("img", "createBitmapFromPath", "push 2, 3, \"p\"\n", 3) + "setvariable\n"
        + report("picture",
            "push \"pic\"\ngetvariable\npush \"width\"\ngetmember\npush \"x\"\nadd2\npush \"pic\"\n"
            "getvariable\npush \"height\"\ngetmember\nadd2\npush \"/\"\nadd2\n"
                + call("img", "decodeFile", "push \"none\"\n", 1) + "typeof\nadd2\n")
        + report("async",
            call("img", "asyncCreateBitmapFromPath",
                "push \"t\"\nfunction -\nend\npush \"l\"\ngetvariable\npush 1, 1, \"p\"\n", 6))
        + call("img", "asyncCreateBitmapFromPath",
            "push \"t\"\nfunction -\nend\npush 5, 1, 1, \"q\"\n", 6)
        + "pop\n"
        + report("insert", call("cdb", "insertRecord", "push 0\ninitarray\npush 0\ninitarray\n", 2))
        + "end\n";
    return s;
}

// "svcthrow": a service method that throws; what the script does afterwards cannot reach Java
// while the exception is pending: an asynchronous picture request then stores no handler on
// its target (a "stale" report), while the music listener stores its one ("kept") all the same.
std::string throwingService()
{
    return "function -\n" + instance("w", "net", "Wifi") + call("w", "getStatus", "", 0) + "pop\n"
        + report("after", "push \"x\"\n")
        + call("img", "asyncCreateBitmapFromPath",
            "push \"t\"\nfunction -\n" + report("stale", "push \"x\"\n")
                + "end\npush \"l\"\ngetvariable\npush 1, 1, \"p\"\n",
            6)
        + "pop\n"
        + call("mp", "addListener",
            "function -\n" + report("kept", "push \"x\"\n") + "end\npush \"l\"\ngetvariable\n", 2)
        + "pop\nend\n";
}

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
    const swfw::Bytes actions
        = swfw::actions(std::string(kFrameStart) + hostMessage("ask", "q", kAsk)
            + hostMessage("fetch", "g", kFetch) + hostMessage("edit", "editor", kEdit)
            + hostMessage("xcall", "xc", kExternal) + hostMessage("svc", "sv1", services().c_str())
            + hostMessage("svcthrow", "sv2", throwingService().c_str()) + kFrameEnd);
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
