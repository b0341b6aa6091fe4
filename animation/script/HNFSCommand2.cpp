// The FSCommand2 action: a command name and string arguments from the stack, looked up
// without regard to case in a table sorted by name, answered with an integer that is pushed.
// The phone services behind them are the host's (through the FSCommand2 service table, else
// the older callbacks); the clock, time zone, memory and text escapes are answered here. An
// unknown command consumes its arguments and pushes undefined.
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <utility>

#include "HNCore.h"
#include "HNPlayer.h"
#include "HNView.h"
#include "YLDisplay.h"
#include "HNScript.h"
#include "vzHAL.h"

namespace {

struct Call {
    HNPlayer* player;
    int32_t count; // the name included
    YLString** args;
    HNProgram* target;
    const char* arg(int32_t i) const
    {
        return i < count && args[i] != nullptr ? YLString_text(args[i]) : nullptr;
    }
    HNVariablePool* pool() const { return target != nullptr ? target->members : nullptr; }
    void store(const char* name, const char* text) const
    {
        if (name != nullptr && text != nullptr && pool() != nullptr)
            (void)HNVariablePool_assignCString(pool(), name, text); // read-only stays as it is
    }
    vzHALSpare service(int i) const { return player->host.fsCommand2.entries[i]; }
    vzHALSpare older(int i) const { return player->fsCommand2Table[i]; }
};

using Handler = int32_t (*)(const Call& c);

// Plain queries: the service's integer, else the older callback's, else -1.
template <int Service, int Older> int32_t query(const Call& c)
{
    return hncb_FLNoArgReturnIntVZ(
        c.player, c.service(Service), Older < 0 ? nullptr : c.older(Older));
}

// Quit and ResetSoftKeys: a service's non-zero answer is 0, zero is -1.
template <int Service, int Older> int32_t action(const Call& c)
{
    if (auto entry = reinterpret_cast<int32_t (*)(void*)>(c.service(Service)))
        return entry(c.player->userData) != 0 ? 0 : -1;
    return hncb_FLNoArgReturnIntVZ(c.player, nullptr, c.older(Older));
}

// GetDevice, GetDeviceID and GetPlatform: the host's text into the variable named.
template <int Service, int Older> int32_t textQuery(const Call& c)
{
    if (c.count < 2 || c.arg(1) == nullptr || c.pool() == nullptr)
        return 0;
    return hncb_FLReturnStringToVarVZ(
        c.player, c.service(Service), c.older(Older), c.pool(), c.arg(1));
}

int32_t get(const Call& c)
{
    if (c.count < 3)
        return 0;
    YLString* out = nullptr;
    const int32_t answer = hncb_FLGetSet(c.player, c.count - 2, c.args + 1, &out, 0);
    if (out != nullptr) {
        c.store(c.arg(c.count - 1), YLString_text(out));
        YLString_unref(out);
    }
    return answer;
}

int32_t getVars(const Call& c)
{
    if (c.count < 3)
        return 0;
    YLString* out = nullptr;
    const int32_t answer = hncb_FLGetSet(c.player, c.count - 2, c.args + 1, &out, 1);
    if (out != nullptr) {
        HNProgram* into = c.target;
        if (c.target != nullptr && c.target->node != nullptr && c.arg(c.count - 1) != nullptr)
            if (HNProgram* found = hn_program_get_by_path(c.target, c.arg(c.count - 1)))
                into = found;
        if (into != nullptr)
            HNVariablePool_putUrlencodedString(into->members, YLString_text(out));
        YLString_unref(out);
    }
    return answer;
}

int32_t set(const Call& c)
{
    return c.count < 2 ? 0 : hncb_FLGetSet(c.player, c.count - 1, c.args + 1, nullptr, 0);
}
int32_t setVars(const Call& c)
{
    return c.count < 2 ? 0 : hncb_FLGetSet(c.player, c.count - 1, c.args + 1, nullptr, 1);
}
int32_t send(const Call& c)
{
    return c.count < 2 ? 0 : hncb_FLSend(c.player, c.count - 1, c.args + 1);
}
int32_t setSoftKeys(const Call& c)
{
    return c.count < 2 ? 0 : hncb_FLSetSoftKeys(c.player, c.count - 1, c.args + 1);
}

int32_t escapeText(const Call& c, bool escape)
{
    if (c.count != 3 || c.args[1] == nullptr)
        return 0;
    YLString* s = escape ? YLString_quoteSpace(c.args[1], true, c.player->heap)
                         : YLString_unquote(c.args[1], c.player->heap);
    if (s != nullptr) {
        c.store(c.arg(2), YLString_text(s));
        YLString_unref(s);
    }
    return 1;
}
int32_t escape(const Call& c) { return escapeText(c, true); }
int32_t unescape(const Call& c) { return escapeText(c, false); }

template <int Field> int32_t dateField(const Call& c)
{
    HNDate d{};
    hncb_GetDate(c.player, &d);
    const int32_t fields[] = {d.day, d.month, d.weekDay, d.year, d.hour, d.minute, d.second};
    return fields[Field];
}

int32_t timezoneOffset(const Call& c)
{
    if (c.arg(1) != nullptr && c.pool() != nullptr)
        // A read-only variable keeps its value.
        (void)HNVariablePool_assignInt32(c.pool(), c.arg(1), c.player->timezoneOffset);
    return 0;
}

int32_t language(const Call& c)
{
    if (c.arg(1) == nullptr)
        return -1;
    if (auto entry = reinterpret_cast<int32_t (*)(HNPlayer*, char**)>(c.older(24))) {
        char* text = nullptr;
        (void)entry(c.player, &text); // the text is the answer
        if (text != nullptr) {
            c.store(c.arg(1), text);
            hncb_MemFree(c.player, text);
        }
        return 0;
    }
    if (c.player->language == nullptr)
        return -1;
    c.store(c.arg(1), c.player->language);
    return 0;
}

// The host's locale text of the host's current date into the variable: 0 when stored, -1 when
// the host has no formatter, did not answer or there is no variable.
template <int Form> int32_t localeText(const Call& c)
{
    if (c.arg(1) == nullptr)
        return -1;
    HNDate date{};
    hncb_GetDate(c.player, &date);
    bool asked = false;
    char* text = HNScript_localeText(c.player, &date, Form, &asked);
    if (text == nullptr)
        return -1;
    c.store(c.arg(1), text);
    YLMemoryManager::free(text);
    return 0;
}

int32_t totalMemory(const Call& c) { return static_cast<int32_t>(c.player->heapSize / 1024); }

// Entries of the older FSCommand2 table for the commands below (the others are named where
// they are used).
enum : int {
    kOlderBacklight = 19,
    kOlderFullScreen = 20,
    kOlderCallerInfo = 23,
    kOlderConnectionName = 25,
    kOlderNetworkName = 28
};

int32_t freeMemory(const Call& c)
{
    uint32_t freeLarge = 0, total = 0;
    c.player->heap->getMemoryUsage(&freeLarge, &total);
    return static_cast<int32_t>((uint64_t{freeLarge} + c.player->heapSize - total) / 1024);
}

// A whole decimal number (an optional sign, then digits only); false otherwise.
bool decimal(const char* text, int32_t* out)
{
    if (text == nullptr)
        return false;
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == 0)
        return false;
    int64_t v = 0;
    for (; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return false;
        if (v < 0x80000000LL)
            v = v * 10 + (*p - '0');
    }
    v = negative ? -v : v;
    *out = v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int32_t>(v);
    return true;
}

int32_t extendBacklight(const Call& c)
{
    auto service = reinterpret_cast<int32_t (*)(void*, int32_t, int32_t)>(c.service(15));
    auto older
        = reinterpret_cast<int32_t (*)(HNPlayer*, int32_t, int32_t)>(c.older(kOlderBacklight));
    if (c.arg(1) == nullptr || (service == nullptr && older == nullptr))
        return -1;
    int32_t seconds = 0;
    if (!decimal(c.arg(1), &seconds) || seconds < 0)
        return 0;
    if (seconds > 60)
        seconds = 60;
    if (service != nullptr)
        return service(c.player->userData, seconds, 10) != 0 ? 1 : -1;
    return older(c.player, seconds, 10);
}

int32_t fullScreen(const Call& c)
{
    const char* a = c.arg(1);
    const int32_t on = a != nullptr && (std::strcmp(a, "true") == 0 || std::strcmp(a, "1") == 0);
    if (c.player->host.canvas.setFullScreen != nullptr) {
        (void)hncb_SetFullScreen(c.player, on, static_cast<const YLRect*>(nullptr));
        return 0;
    }
    if (auto older = reinterpret_cast<int32_t (*)(HNPlayer*, int32_t)>(c.older(kOlderFullScreen)))
        return older(c.player, on);
    return -1;
}

// The caller's number and name into two variables; the flags tell which were unavailable.
int32_t callerInfo(const Call& c)
{
    if (c.count < 3)
        return -1;
    if (auto service = reinterpret_cast<int32_t (*)(void*, _vzString*, _vzString*)>(c.service(9))) {
        _vzString number{}, name{};
        int32_t flags = service(c.player->userData, &number, &name);
        const struct {
            _vzString* text;
            int32_t bit;
            const char* variable;
        } parts[] = {{&number, 1, c.arg(1)}, {&name, 2, c.arg(2)}};
        for (const auto& part : parts) {
            if ((flags & part.bit) != 0 || (flags & ~3) != 0)
                continue;
            char* text = hncb_DescriptorToContent(c.player, part.text);
            if (text == nullptr) {
                flags |= part.bit;
                continue;
            }
            c.store(part.variable, text);
            YLMemoryManager::free(text);
        }
        return flags;
    }
    if (auto older
        = reinterpret_cast<int32_t (*)(HNPlayer*, char**, char**)>(c.older(kOlderCallerInfo))) {
        char* number = nullptr;
        char* name = nullptr;
        const int32_t answer = older(c.player, &number, &name);
        for (auto [text, variable] : {std::pair{number, c.arg(1)}, std::pair{name, c.arg(2)}})
            if (text != nullptr) {
                c.store(variable, text);
                hncb_MemFree(c.player, text);
            }
        return answer;
    }
    return -1;
}

// GetNetworkConnectionName and GetNetworkName: the service's answer, the text stored when
// there is one.
template <int Service, int Older> int32_t networkText(const Call& c)
{
    if (c.arg(1) == nullptr)
        return -1;
    if (auto service = reinterpret_cast<int32_t (*)(void*, _vzString*)>(c.service(Service))) {
        _vzString reply{};
        const int32_t answer = service(c.player->userData, &reply);
        char* text = hncb_DescriptorToContent(c.player, &reply);
        const bool kind = reply.kind != 0;
        if (text == nullptr)
            return -1;
        if (kind)
            c.store(c.arg(1), text);
        YLMemoryManager::free(text);
        return answer;
    }
    if (auto older = reinterpret_cast<int32_t (*)(HNPlayer*, char**)>(c.older(Older))) {
        char* text = nullptr;
        const int32_t answer = older(c.player, &text);
        if (text != nullptr) {
            c.store(c.arg(1), text);
            hncb_MemFree(c.player, text);
        }
        return answer;
    }
    return -1;
}

int32_t setFocusRectColor(const Call& c)
{
    if (c.count < 4 || c.player->core == nullptr)
        return 0;
    YLDisplay& display = c.player->core->display;
    for (int i = 0; i < 3; ++i)
        display.focusColour[i]
            = static_cast<uint8_t>(c.arg(i + 1) != nullptr ? std::atoi(c.arg(i + 1)) : 0);
    const HNCoreFocus& focus = c.player->core->focus;
    if (focus.focus != nullptr && focus.focusMark == 1)
        focus.focus->markModified();
    return 1;
}

int32_t setInputTextType(const Call& c)
{
    static const struct {
        const char* name;
        uint32_t bits;
    } kTypes[] = {{"Numeric", 0x10000}, {"Alpha", 0x60000}, {"Alphanumeric", 0x70000},
        {"Latin", 0x170000}, {"NonLatin", 0x80000}, {"NoRestriction", 0x1F0000}};
    if (c.arg(1) == nullptr || c.arg(2) == nullptr || c.pool() == nullptr)
        return 0;
    uint32_t bits = 0;
    bool known = false;
    for (const auto& t : kTypes)
        if (strcasecmp(c.arg(2), t.name) == 0) {
            bits = t.bits;
            known = true;
        }
    const HNTextFieldOps* ops = HNProgram_textFieldOps();
    HNVariable* v = HNVariablePool_findVariable(c.pool(), c.arg(1), false);
    if (!known || v == nullptr || ops == nullptr || ops->setInputType == nullptr)
        return 0;
    for (auto* field = static_cast<HNProgram*>(v->boundFields); field != nullptr;
         field = field->nextBound)
        if (field->node != nullptr)
            ops->setInputType(field->node, bits);
    return 0;
}

int32_t setQuality(const Call& c)
{
    static const char* const kLevels[] = {"LOW", "MEDIUM", "HIGH"};
    if (c.arg(1) == nullptr || c.player->core == nullptr)
        return 0;
    for (int8_t i = 0; i < 3; ++i)
        if (strcasecmp(c.arg(1), kLevels[i]) == 0)
            c.player->core->display.setQuality(i);
    return 0;
}
int32_t nothing(const Call&) { return 0; }

struct Row {
    const char* name;
    Handler handler;
};
// Sorted by name without regard to case.
const Row kCommands[] = {
    {"escape", escape},
    {"extendbacklightduration", extendBacklight},
    {"fullscreen", fullScreen},
    {"get", get},
    {"getbatterylevel", query<10, 9>},
    {"getcallerinfo", callerInfo},
    {"getdateday", dateField<0>},
    {"getdatemonth", dateField<1>},
    {"getdateweekday", dateField<2>},
    {"getdateyear", dateField<3>},
    {"getdevice", textQuery<6, 16>},
    {"getdeviceid", textQuery<7, 17>},
    {"getfreeplayermemory", freeMemory},
    {"getlanguage", language},
    {"getlocalelongdate", localeText<1>},
    {"getlocaleshortdate", localeText<0>},
    {"getlocaletime", localeText<-1>},
    {"getmaxbatterylevel", query<11, 10>},
    {"getmaxsignallevel", query<17, 12>},
    {"getmaxvolumelevel", query<14, 14>},
    {"getnetworkconnectionname", networkText<18, kOlderConnectionName>},
    {"getnetworkconnectstatus", query<19, 26>},
    {"getnetworkgeneration", query<20, 27>},
    {"getnetworkname", networkText<21, kOlderNetworkName>},
    {"getnetworkrequeststatus", query<22, 29>},
    {"getnetworkstatus", query<23, 30>},
    {"getplatform", textQuery<8, 18>},
    {"getpowersource", query<12, 15>},
    {"getsignallevel", query<16, 11>},
    {"getsoftkeylocation", query<25, -1>},
    {"gettimehours", dateField<4>},
    {"gettimeminutes", dateField<5>},
    {"gettimeseconds", dateField<6>},
    {"gettimezoneoffset", timezoneOffset},
    {"gettotalplayermemory", totalMemory},
    {"getvars", getVars},
    {"getvolumelevel", query<13, 13>},
    {"quit", action<5, 8>},
    {"resetsoftkeys", action<27, 32>},
    {"send", send},
    {"set", set},
    {"setfocusrectcolor", setFocusRectColor},
    {"setinputtexttype", setInputTextType},
    {"setquality", setQuality},
    {"setsoftkeys", setSoftKeys},
    {"setvars", setVars},
    {"startvibrate", nothing},
    {"stopvibrate", nothing},
    {"unescape", unescape},
};

Handler find(const char* name)
{
    if (name == nullptr)
        return nullptr;
    int32_t low = 0, high = static_cast<int32_t>(sizeof kCommands / sizeof kCommands[0]) - 1;
    while (low <= high) {
        const int32_t middle = (low + high) / 2;
        const int c = strcasecmp(name, kCommands[middle].name);
        if (c == 0)
            return kCommands[middle].handler;
        if (c < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return nullptr;
}

} // namespace

void HNScript_doFSCommand2(HNActionStackFrame* f, HNProgram* target, HNPlayer* player)
{
    if (f->top <= 0)
        return;
    HNValue countValue = HNActionStackFrame_popValue(f);
    const int32_t n = HNValue_getInteger(countValue, f->machine);
    HNValue_free(&countValue);
    if (n <= 0)
        return;
    auto* args = static_cast<YLString**>(YLMemoryManager::allocClear(
        player->heap, static_cast<uint32_t>(n) * static_cast<uint32_t>(sizeof(YLString*))));
    if (args == nullptr)
        return;
    if (f->top > 0)
        args[0] = HNActionStackFrame_popString(f);
    const Handler handler = find(args[0] != nullptr ? YLString_text(args[0]) : nullptr);
    for (int32_t i = 1; i < n; ++i) {
        if (f->top <= 0)
            break;
        if (handler == setSoftKeys) {
            const HNValue v = HNActionStackFrame_peek(f, 1);
            if (v == kHNValueUndefined || v == kHNValueNull) {
                HNActionStackFrame_popOnly(f);
                continue;
            }
        }
        args[i] = HNActionStackFrame_popString(f);
    }
    HNValue result = kHNValueUndefined;
    if (handler != nullptr)
        HNValue_setInteger(&result, handler(Call{player, n, args, target}), f->machine);
    for (int32_t i = 0; i < n; ++i)
        if (args[i] != nullptr)
            YLString_unref(args[i]);
    YLMemoryManager::free(args);
    HNActionStackFrame_pushOwned(f, result);
}
