// SIM files, the SIM's short-message store, the phonebook, and the country of the inserted card
// derived from its ICCID at start-up, so that one image can adapt to the card's country and
// notice a change of card.
#define LOG_TAG "RIL"

#include "ril_simfile.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_request_util.h"
#include "ril_sim.h"
#include "ril_util.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <cutils/properties.h>
#include <log/log.h>
#include <array>
#include <memory>
#include <string>
#include <vector>

using ril::Command;
using ril::failRequest;
using ril::failureOf;
using ril::isHexText;
using ril::isQuotableText;
using ril::Result;

namespace {

constexpr int kReadBinary = 176;
constexpr int kChunk = 255;

std::atomic<bool> s_iccidDone{false};

// Country code of the ICCID (one to three digits) to MCC; an empty MCC is a known code
// without one.
struct CountryPair {
    const char* code;
    const char* mcc;
};

// clang-format off
const CountryPair kMap2[] = {
    {"20", "602"}, {"212", "604"}, {"213", "603"}, {"216", "605"}, {"218", "606"}, {"220", "607"},
    {"221", "608"}, {"222", "609"}, {"223", "610"}, {"224", "611"}, {"225", "612"}, {"226", "613"},
    {"227", "614"}, {"228", "615"}, {"229", "616"}, {"230", "617"}, {"231", "618"}, {"232", "619"},
    {"233", "620"}, {"234", "621"}, {"235", "622"}, {"236", "623"}, {"237", "624"}, {"238", "625"},
    {"239", "626"}, {"240", "627"}, {"241", "628"}, {"242", "629"}, {"243", "630"}, {"244", "631"},
    {"245", "632"}, {"246", ""}, {"247", ""}, {"248", "633"}, {"249", "634"}, {"250", "635"},
    {"251", "636"}, {"252", "637"}, {"253", "638"}, {"254", "639"}, {"255", "640"}, {"256", "641"},
    {"257", "642"}, {"258", "643"}, {"259", "640"}, {"260", "645"}, {"261", "646"}, {"262", "647"},
    {"263", "648"}, {"264", "649"}, {"265", "650"}, {"266", "651"}, {"267", "652"}, {"268", "653"},
    {"269", "654"}, {"27", "655"}, {"290", "356"}, {"291", "657"}, {"297", "363"}, {"298", "288"},
    {"299", "290"},
};
const CountryPair kMap3[] = {
    {"30", "202"}, {"31", "204"}, {"32", "206"}, {"33", "208"}, {"34", "214"}, {"350", "266"},
    {"351", "268"}, {"352", "270"}, {"353", "272"}, {"354", "274"}, {"355", "276"}, {"356", "278"},
    {"357", "280"}, {"358", "244"}, {"359", "284"}, {"36", "216"}, {"370", "246"}, {"371", "247"},
    {"372", "248"}, {"373", "259"}, {"374", "283"}, {"375", "257"}, {"376", "213"}, {"377", "212"},
    {"378", "292"}, {"379", "225"}, {"380", "255"}, {"381", "220"}, {"382", "297"}, {"385", "219"},
    {"386", "293"}, {"387", "218"}, {"389", "294"}, {"39", "222"},
};
const CountryPair kMap4[] = {
    {"40", "226"}, {"41", "228"}, {"420", "230"}, {"421", "231"}, {"423", "295"}, {"43", "232"},
    {"44", "234"}, {"45", "238"}, {"46", "240"}, {"47", "242"}, {"48", "260"}, {"49", "262"},
};
const CountryPair kMap5[] = {
    {"500", ""}, {"501", "702"}, {"502", "704"}, {"503", "706"}, {"504", "708"}, {"505", "710"},
    {"506", "712"}, {"507", "714"}, {"508", "308"}, {"509", "372"}, {"51", "716"}, {"52", "334"},
    {"53", "368"}, {"54", "722"}, {"55", "724"}, {"56", "730"}, {"57", "732"}, {"58", "734"},
    {"590", "340"}, {"591", "736"}, {"592", "738"}, {"593", "740"}, {"594", ""}, {"595", "744"},
    {"596", "340"}, {"597", "746"}, {"598", "748"},
};
const CountryPair kMap6[] = {
    {"60", "502"}, {"61", "505"}, {"62", "510"}, {"63", "515"}, {"64", "530"}, {"65", "525"},
    {"66", "520"}, {"670", "514"}, {"671", "310"}, {"672", "505"}, {"673", "528"}, {"674", "536"},
    {"675", "537"}, {"676", "539"}, {"677", "540"}, {"678", "541"}, {"679", "542"}, {"680", "552"},
    {"681", ""}, {"682", "548"}, {"683", ""}, {"684", "310"}, {"685", "549"}, {"686", "545"},
    {"687", "546"}, {"688", "553"}, {"689", "547"}, {"690", ""}, {"691", "550"}, {"692", ""},
};
const CountryPair kMap8[] = {
    {"800", ""}, {"808", ""}, {"81", "440"}, {"82", "450"}, {"84", "452"}, {"850", "467"},
    {"852", "454"}, {"853", "455"}, {"855", "456"}, {"856", "457"}, {"857", ""}, {"858", ""},
    {"86", "460"}, {"870", ""}, {"871", ""}, {"872", ""}, {"873", ""}, {"874", ""}, {"875", ""},
    {"876", ""}, {"877", ""}, {"878", ""}, {"879", ""}, {"880", "470"}, {"881", ""}, {"882", ""},
    {"883", ""}, {"886", "466"}, {"888", ""},
};
const CountryPair kMap9[] = {
    {"90", "286"}, {"91", "404"}, {"92", "410"}, {"93", "412"}, {"94", "413"}, {"95", "414"},
    {"960", "472"}, {"961", "415"}, {"962", "416"}, {"963", "417"}, {"964", "418"}, {"965", "419"},
    {"966", "420"}, {"967", "421"}, {"968", "422"}, {"969", "421"}, {"970", "425"}, {"971", "424"},
    {"972", "425"}, {"973", "426"}, {"974", "427"}, {"975", "402"}, {"976", "428"}, {"977", "429"},
    {"978", "424"}, {"979", ""}, {"98", "432"}, {"991", ""}, {"992", "436"}, {"993", "438"},
    {"994", "400"}, {"995", "282"}, {"996", "437"}, {"998", "434"},
};
// clang-format on

struct CountryMap {
    const CountryPair* pairs;
    size_t count;
};

template <size_t N> constexpr CountryMap mapOf(const CountryPair (&pairs)[N]) { return {pairs, N}; }

const CountryMap kMaps[10] = {
    {nullptr, 0},
    {nullptr, 0},
    mapOf(kMap2),
    mapOf(kMap3),
    mapOf(kMap4),
    mapOf(kMap5),
    mapOf(kMap6),
    {nullptr, 0},
    mapOf(kMap8),
    mapOf(kMap9),
};

const char* findKey(const CountryMap& map, const std::string& key)
{
    for (size_t i = 0; i < map.count; i++) {
        if (key == map.pairs[i].code) {
            return map.pairs[i].mcc;
        }
    }
    return nullptr;
}

std::string property(const char* key, const char* fallback)
{
    char value[PROPERTY_VALUE_MAX];
    property_get(key, value, fallback);
    return value;
}

void checkFirstNoSim()
{
    std::string tmp = property("persist.radio.tmp_first_no_sim", "0");
    std::string boot = property("persist.radio.first-boot", "0");
    if (tmp.size() == 2 || boot.size() == 2) {
        property_set("persist.radio.first_no_sim", "");
    } else {
        property_set("persist.radio.first_no_sim", "11");
        property_set("persist.radio.tmp_first_no_sim", "11");
    }
}

void setMccToSystemProperty(const char* mcc)
{
    property_set("ril.temp.countrycodeforoneimage", mcc);
    std::string previous = property("persist.radio.tmp-mcc", "0");
    property_set("persist.radio.prev-mcc", previous.c_str());
    if (previous == mcc) {
        ALOGD("[UICC] Same MCC before & now - SET(same-mcc 1) !!!");
        property_set("persist.radio.same-mcc", "1");
    } else {
        ALOGD("[UICC] Different MCC before & now - SET(same-mcc 0) : first boot or new sim card "
              "inserted !!!");
        property_set("persist.radio.same-mcc", "0");
    }
    property_set("persist.radio.tmp-mcc", mcc);
    if (property("persist.radio.first-boot", "0").size() != 2) {
        property_set("persist.radio.first-mcc", mcc);
        property_set("persist.radio.first-boot", "11");
    }
}

void simFastIccid(int dlc)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CCID", "+CCID:", result.out());
    char* cursor = result.firstLine();
    char* iccid = nullptr;
    if (err < 0 || !result.ok() || cursor == nullptr) {
        ALOGE("[UICC] : iccid error !!!");
        return;
    }
    if (at_tok_start(&cursor) < 0 || ril::nextStr(&cursor, &iccid) < 0 || iccid == nullptr) {
        ALOGE("[UICC] : iccid error !!!");
        return;
    }
    std::string text = iccid;
    if (text.empty()) {
        property_set("persist.radio.same-mcc", "0");
        property_set("persist.radio.tmp-mcc", "");
        return;
    }
    if (text.size() >= 6 && text[0] == '9' && text[2] != '6' && text[3] != '8' && text[4] != '6') {
        ALOGD("[UICC] : Out of Spec ICCID but change it right !!!");
        std::swap(text[2], text[3]);
        std::swap(text[4], text[5]);
    }
    if (text.size() < 5) {
        ALOGE("[UICC] : iccid error !!!");
        return;
    }
    const char* mcc = searchMccFromMap(text.substr(2, 3).c_str());
    // A card of an unknown country is published as such rather than keeping another card's.
    setMccToSystemProperty(mcc != nullptr ? mcc : "");
}

// Reads the +CRSM / +CRLA answer: sw1, sw2 and the optional response text.
[[nodiscard]] bool readSimIoAnswer(const Result& result, ZjxSimIoResponse* answer, const char* name)
{
    char* cursor = result.firstLine();
    if (cursor == nullptr) {
        ALOGE("%s: response contains NULL pointer", name);
        return false;
    }
    answer->simResponse = nullptr;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &answer->sw1) < 0
        || at_tok_nextint(&cursor, &answer->sw2) < 0) {
        return false;
    }
    if (at_tok_hasmore(&cursor) && ril::nextStr(&cursor, &answer->simResponse) < 0) {
        return false;
    }
    return true;
}

// Checks PIN2 with a change to the same value.
[[nodiscard]] bool checkPin2(int dlc, const char* pin2)
{
    if (!isQuotableText(pin2)) {
        return false;
    }
    Command command;
    command.append("AT+CPWD=\"P2\",\"%s\",\"%s\"", pin2, pin2);
    if (!command.ok()) {
        return false;
    }
    Result result;
    int err = at_send_command(dlc, command.c_str(), result.out());
    return err >= 0 && result.ok();
}

const char* text(const char* value) { return value != nullptr ? value : ""; }

// The AT+CPBW command of a phonebook entry; false when a text cannot be quoted or it does not
// fit the command buffer.
[[nodiscard]] bool composePhonebookWrite(const ZjxPhonebookEntry* e, Command* command)
{
    const char* texts[] = {e->number, e->text, e->group, e->adNumber, e->secondText, e->email};
    for (const char* value : texts) {
        if (value != nullptr && !isQuotableText(value)) {
            ALOGE("zjx-ril: phonebook text with a quote or control character refused");
            return false;
        }
    }
    if (e->index != -1) {
        command->append("%d", e->index);
    }
    if (text(e->number)[0] != '\0' || text(e->text)[0] != '\0') {
        command->append(",");
        if (text(e->number)[0] != '\0') {
            command->append("\"%s\"", e->number);
        }
        command->append(",");
        if (e->type != -1) {
            command->append("%d", e->type);
        }
        command->append(",");
        if (text(e->text)[0] != '\0') {
            command->append("\"%s\"", e->text);
        }
        if (text(e->group)[0] != '\0' || text(e->adNumber)[0] != '\0'
            || text(e->secondText)[0] != '\0' || text(e->email)[0] != '\0') {
            command->append(",");
            if (text(e->group)[0] != '\0') {
                command->append("\"%s\"", e->group);
            }
            command->append(",");
            if (text(e->adNumber)[0] != '\0') {
                command->append("\"%s\"", e->adNumber);
            }
            command->append(",");
            if (e->adType != -1) {
                command->append("%d", e->adType);
            }
            command->append(",");
            if (text(e->secondText)[0] != '\0') {
                command->append("\"%s\"", e->secondText);
            }
            command->append(",");
            if (text(e->email)[0] != '\0') {
                command->append("\"%s\"", e->email);
            }
            if (e->hidden != -1) {
                command->append(",%d", e->hidden);
            }
        }
    }
    return command->ok();
}

// Entries of a +CPBR / +CPBF answer; texts point into the answer lines.
[[nodiscard]] bool readPhonebookEntries(
    const Result& result, std::vector<ZjxPhonebookEntry>* entries)
{
    static char empty[] = "";
    for (char* line : result.lines()) {
        ZjxPhonebookEntry e = {-1, empty, -1, empty, -1, empty, empty, -1, empty, empty};
        char* cursor = line;
        if (at_tok_start(&cursor) < 0 || !at_tok_hasmore(&cursor)) {
            continue;
        }
        if (at_tok_nextint(&cursor, &e.index) < 0 || ril::nextStr(&cursor, &e.number) < 0) {
            return false;
        }
        int value = -1;
        if (at_tok_nextint(&cursor, &value) >= 0) {
            e.type = value;
        }
        if (ril::nextStr(&cursor, &e.text) < 0) {
            return false;
        }
        if (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &value) >= 0) {
            e.hidden = value;
        }
        char** texts[] = {&e.group, &e.adNumber};
        for (char** field : texts) {
            if (at_tok_hasmore(&cursor) && ril::nextStr(&cursor, field) < 0) {
                return false;
            }
        }
        if (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &value) >= 0) {
            e.adType = value;
        }
        char** more[] = {&e.secondText, &e.email};
        for (char** field : more) {
            if (at_tok_hasmore(&cursor) && ril::nextStr(&cursor, field) < 0) {
                return false;
            }
        }
        for (char** field : {&e.number, &e.text, &e.group, &e.adNumber, &e.secondText, &e.email}) {
            if (*field == nullptr) {
                *field = empty;
            }
        }
        entries->push_back(e);
    }
    return true;
}

void readPhonebook(int dlc, RIL_Token t, const Command& command, const char* prefix)
{
    Result result;
    int err = command.ok() ? at_send_command_multiline(dlc, command.c_str(), prefix, result.out())
                           : AT_ERROR_GENERIC;
    std::vector<ZjxPhonebookEntry> entries;
    if (err < 0 || !result.ok() || !readPhonebookEntries(result, &entries)) {
        failRequest(t, failureOf(err));
        return;
    }
    std::vector<ZjxPhonebookEntry*> pointers;
    for (ZjxPhonebookEntry& e : entries) {
        pointers.push_back(&e);
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, pointers.empty() ? nullptr : pointers.data(),
        pointers.size() * sizeof(ZjxPhonebookEntry*));
}

} // namespace

extern "C" const char* searchMccFromMap(const char* code)
{
    if (code == nullptr || code[0] < '0' || code[0] > '9') {
        return nullptr;
    }
    switch (code[0]) {
    case '0':
        return "310";
    case '1':
        return "450";
    case '7':
        return "250";
    default:
        break;
    }
    const CountryMap& map = kMaps[code[0] - '0'];
    std::string three(code, strnlen(code, 3));
    const char* mcc = findKey(map, three);
    if (mcc == nullptr && three.size() >= 2) {
        mcc = findKey(map, three.substr(0, 2));
    }
    return mcc;
}

extern "C" void requestSIM_IO(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* io = static_cast<ZjxSimIo*>(data);
    if (io == nullptr || datalen < sizeof(ZjxSimIo)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    // Path and data go into quoted command fields: hexadecimal digits only.
    if ((io->path != nullptr && !isHexText(io->path))
        || (io->data != nullptr && !isHexText(io->data))) {
        ALOGE("requestSIM_IO: path or data is not hexadecimal");
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    if (io->pin2 != nullptr && !checkPin2(dlc, io->pin2)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    std::string joined;
    int chunks = io->command == kReadBinary ? (io->p3 - 1) / kChunk + 1 : 1;
    ZjxSimIoResponse answer = {0, 0, nullptr};
    for (int i = 0; i < chunks; i++) {
        int offset = kChunk * i;
        Command command;
        if (io->data == nullptr) {
            int p1 = io->p1;
            int p2 = io->p2;
            int length = io->p3;
            if (io->command == kReadBinary) {
                p1 = io->p1 + ((io->p2 + offset) >> 8);
                p2 = (io->p2 + offset) & 0xFF;
                length = i < chunks - 1 ? kChunk : (io->p3 - 1) % kChunk + 1;
            }
            command.append("AT+CRSM=%d,%d,%d,%d,%d", io->command, io->fileid, p1, p2, length);
            if (io->path != nullptr) {
                command.append(",\"\",\"%s\"", io->path);
            }
        } else {
            command.append("AT+CRSM=%d,%d,%d,%d,%d,\"%s\"", io->command, io->fileid, io->p1, io->p2,
                io->p3, io->data);
            if (io->path != nullptr) {
                command.append(",\"%s\"", io->path);
            }
        }
        Result result;
        int err = command.ok()
            ? at_send_command_singleline(dlc, command.c_str(), "+CRSM:", result.out())
            : AT_ERROR_GENERIC;
        if (err < 0 || !result.ok() || !readSimIoAnswer(result, &answer, "requestSIM_IO")) {
            failRequest(t, failureOf(err));
            return;
        }
        if (answer.simResponse != nullptr) {
            joined += answer.simResponse;
        }
    }
    ZjxSimIoResponse response = {answer.sw1, answer.sw2, joined.data()};
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &response, sizeof(response));
}

extern "C" void requestZjxRestrictedUiccIo(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* io = static_cast<ZjxRestrictedUiccIo*>(data);
    if (io == nullptr || datalen < sizeof(ZjxRestrictedUiccIo)
        || (io->data != nullptr && !isHexText(io->data))) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append(
        "AT+CRLA=%d,%d,%d,%d,%d,%d", io->session, io->command, io->fileid, io->p1, io->p2, io->p3);
    if (io->data != nullptr) {
        command.append(",%s", io->data);
    }
    Result result;
    int err = command.ok()
        ? at_send_command_singleline(dlc, command.c_str(), "+CRLA:", result.out())
        : AT_ERROR_GENERIC;
    ZjxSimIoResponse answer = {0, 0, nullptr};
    if (err < 0 || !result.ok()
        || !readSimIoAnswer(result, &answer, "requestZjxRestrictedUiccIo")) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
}

extern "C" void requestWriteSmsToSim(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* args = static_cast<ZjxSmsWriteArgs*>(data);
    if (args == nullptr || datalen < sizeof(ZjxSmsWriteArgs) || !isHexText(args->pdu)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CMGW=%d,%d", static_cast<int>(strlen(args->pdu) / 2), args->status);
    Result result;
    int err = at_send_command_sms(dlc, command.c_str(), args->pdu, "+CMGW:", result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxWritePhonebookEntry(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* entry = static_cast<ZjxPhonebookEntry*>(data);
    Command command("AT+CPBW=");
    if (entry == nullptr || datalen < sizeof(ZjxPhonebookEntry)
        || !composePhonebookWrite(entry, &command)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxWritePhonebookEntryExt(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* entry = static_cast<ZjxPhonebookEntry*>(data);
    Command command("AT+CPBW=");
    if (entry == nullptr || datalen < sizeof(ZjxPhonebookEntry)
        || !composePhonebookWrite(entry, &command)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Result result;
    int err = at_send_command_singleline(dlc, command.c_str(), "+CPBW:", result.out());
    char* cursor = result.firstLine();
    int index = 0;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &index) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &index, sizeof(index));
}

extern "C" void requestZjxReadPhoneBookEntries(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int first = 0;
    int second = -1;
    if (!ril::requestInt(data, datalen, 0, &first)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    // A value the request lacks keeps its default.
    (void)ril::requestInt(data, datalen, 1, &second);
    Command command;
    command.append("AT+CPBR=%d", first);
    if (second != -1) {
        command.append(",%d", second);
    }
    readPhonebook(dlc, t, command, "+CPBR");
}

extern "C" void requestZjxFindPhonebookEntry(int dlc, void* data, size_t /*datalen*/, RIL_Token t)
{
    auto* search = static_cast<const char*>(data);
    if (search == nullptr || !isQuotableText(search)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CPBF=\"%s\"", search);
    readPhonebook(dlc, t, command, "+CPBF");
}

extern "C" void requestZjxSetPhonebookMemoryStorage(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = ril::stringCount(data, datalen);
    const char* storage = ril::stringArg(data, datalen, 0);
    Command command;
    if (count == 1 && isQuotableText(storage)) {
        command.append("AT+CPBS=\"%s\"", storage);
    } else if (count == 2 && isQuotableText(storage)
        && isQuotableText(ril::stringArg(data, datalen, 1))) {
        const char* pin2 = ril::stringArg(data, datalen, 1);
        if (!checkPin2(dlc, pin2)) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
        command.append("AT+CPBS=\"%s\",\"%s\"", storage, pin2);
    } else {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetPhonebookMemoryStorage(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CPBS?", "+CPBS:", result.out());
    char* cursor = result.firstLine();
    ZjxPhonebookStorage answer = {nullptr, 0, 0};
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || ril::nextStr(&cursor, &answer.storage) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    if (at_tok_hasmore(&cursor) && at_tok_nextint(&cursor, &answer.used) >= 0
        && at_tok_hasmore(&cursor)) {
        // An optional field: a missing one keeps its default.
        (void)at_tok_nextint(&cursor, &answer.total);
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
}

extern "C" void requestZjxGetPhonebookAlphasLength(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CPBR=?", "+CPBR:", result.out());
    char* cursor = result.firstLine();
    int values[5] = {0, 0, 0, 0, 0};
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    // The index range "(1-250)" holds a comma-free text; skip it as one field.
    char* range = nullptr;
    if (ril::nextStr(&cursor, &range) < 0 || at_tok_nextint(&cursor, &values[0]) < 0
        || at_tok_nextint(&cursor, &values[1]) < 0) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    for (int i = 2; i < 5 && at_tok_hasmore(&cursor); i++) {
        if (at_tok_nextint(&cursor, &values[i]) < 0) {
            values[i] = 0;
        }
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, values, sizeof(values));
}

extern "C" void requestZjxGetErrorCauseForWriteUsimPB(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+XEER", "+XEER:", result.out());
    char* cursor = result.firstLine();
    char* category = nullptr;
    char* description = nullptr;
    int cause = 0;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || ril::nextStr(&cursor, &category) < 0 || at_tok_nextint(&cursor, &cause) < 0
        || ril::nextStr(&cursor, &description) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    ALOGD("[ZJX_USIM] category: %s, cause: %d, description: %s", text(category), cause,
        text(description));
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &cause, sizeof(cause));
}

extern "C" void requestZjxGetPhonebookMemStorageExt(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_multiline(dlc, "AT+XPBS?", "+XPBS:", result.out());
    std::vector<char*> lines = result.lines();
    if (err < 0 || !result.ok() || lines.size() < 2) {
        failRequest(t, failureOf(err));
        return;
    }
    std::vector<std::array<int, ZJX_XPBS_VALUES>> records;
    for (size_t i = 1; i < lines.size(); i++) {
        char* cursor = lines[i];
        if (at_tok_start(&cursor) < 0 || !at_tok_hasmore(&cursor)) {
            continue;
        }
        std::array<int, ZJX_XPBS_VALUES> record{};
        for (int& value : record) {
            if (at_tok_nextint(&cursor, &value) < 0) {
                failRequest(t, AT_ERROR_GENERIC);
                return;
            }
        }
        records.push_back(record);
    }
    std::vector<int*> pointers;
    for (auto& record : records) {
        pointers.push_back(record.data());
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, pointers.empty() ? nullptr : pointers.data(),
        pointers.size() * sizeof(int*));
}

extern "C" void requestMccList(int dlc)
{
    ALOGD("[NTLIST] : Go Go Go NTLIST start !!!");
    Result result;
    int err = at_send_command_singleline(dlc, "AT%NTLIST", "+NTLIST: ", result.out());
    if (err < 0) {
        ALOGE("[NTCODE] : NTCODE error1 !!!");
        return;
    }
    if (result.get() == nullptr) {
        ALOGE("[NTLIST] NTLIST : p_response NULL");
        return;
    }
    char* line = result.firstLine();
    if (line == nullptr) {
        ALOGE("[NTLIST]NTLIST : p_response->p_intermediates is NULL");
        return;
    }
    if (!result.ok()) {
        ALOGE("[NTLIST] : NTLIST error2 !!!");
        return;
    }
    const char* colon = strchr(line, ':');
    if (colon == nullptr) {
        ALOGE("[NTLIST]: NTLIST NULL");
        return;
    }
    const char* list = colon[1] == ' ' ? colon + 2 : colon + 1;
    property_set("persist.radio.mcc-list", list[0] != '\0' ? list : "FFF");
}

extern "C" void requestIccidForOneImage(int dlc)
{
    if (s_iccidDone.load()) {
        return;
    }
    ALOGD("[UICC] : Go Go Go ICCID start !!!");
    int state = getXsimStateForOneImage();
    if (state == -1) {
        ALOGE("[UICC] : ERROR ==> Must receive xsimstate... Re-try.... !!!");
        return;
    }
    if (state == 0) {
        checkFirstNoSim();
        property_set("persist.radio.same-mcc", "0");
        property_set("persist.radio.tmp-mcc", "");
    } else {
        property_set("persist.radio.first_no_sim", "");
        simFastIccid(dlc);
    }
    s_iccidDone.store(true);
}

extern "C" void afterDlcInitialized(int dlc)
{
    if (dlc == 1) {
        requestMccList(dlc);
    } else if (dlc > 1) {
        requestIccidForOneImage(2);
    }
}

// reach-kept: test hook, lets a test read the ICCID again
extern "C" void resetIccidForOneImage(void) { s_iccidDone.store(false); }
