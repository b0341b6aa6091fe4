// Identity, versions, battery, clock, alarms and the remaining device requests of the modem.
#define LOG_TAG "RIL"

#include "ril_device.h"

#include "at_channel.h"
#include "at_tok.h"
#include "ril_channels.h"
#include "ril_dispatch.h"
#include "ril_env.h"
#include "ril_helpers.h"
#include "ril_recovery.h"
#include "ril_request_copy.h"
#include "ril_request_util.h"
#include "ril_util.h"
#include "zjx/base/fd.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <log/log.h>
#include <string>
#include <unistd.h>
#include <vector>

using ril::Command;
using ril::countCommas;
using ril::failRequest;
using ril::failureOf;
using ril::isHexText;
using ril::isQuotableText;
using ril::Result;

namespace {

constexpr off_t kSoftwareVersionOffset = 0x1A00;
constexpr size_t kSoftwareVersionRecord = 39;
constexpr off_t kImeiOffset = 0x1000;
constexpr size_t kImeiRecord = 16;
constexpr int kRequestPollBatteryCapacity = 295;

std::atomic<int> s_pbReady{-1};

// Writes a record of the identity partition: characters 2.. of the text, zero-filled, then a
// line feed as the record's last byte.
int writeIdentityRecord(const char* text, off_t offset, size_t size)
{
    char record[64] = {};
    if (text != nullptr && text[0] != '\0') {
        strncpy(record, text + 1, size - 1);
    }
    record[size - 1] = '\n';
    const zjx::unique_fd fd(open(RIL_IDENTITY_PARTITION, O_RDWR | O_CLOEXEC));
    if (fd < 0) {
        ALOGE("fail intVal : %s", record);
        return 0;
    }
    int ok = lseek(fd.get(), offset, SEEK_SET) == offset
            && write(fd.get(), record, size) == static_cast<ssize_t>(size)
        ? 1
        : 0;
    if (ok == 0) {
        ALOGE("fail intVal : %s", record);
    }
    return ok;
}

int battDlc() { return getDlcForGroup(IPC_GROUP_TEMP); }

[[nodiscard]] bool writeValue(int fd, int value)
{
    char text[16];
    int n = snprintf(text, sizeof(text), "%d\n", value);
    return write(fd, text, static_cast<size_t>(n)) == n;
}

int openBatteryFile(const char* path) { return open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC); }

// Single-line query answered with the whole first line (prefix included).
void lineQuery(int dlc, RIL_Token t, const char* command, const char* prefix, const char* name)
{
    std::string missing = std::string(name) + ": response contains NULL pointer";
    ril::queryLineAndComplete(dlc, t, command, prefix, missing.c_str());
}

// The phone-book-ready query; true when the modem answered it.
[[nodiscard]] bool queryPbReady(int dlc, int* value)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+XSIMSTATE?", "+XSIMSTATE:", result.out());
    char* cursor = result.firstLine();
    int first = 0;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &first) < 0 || at_tok_nextint(&cursor, value) < 0) {
        return false;
    }
    s_pbReady.store(1);
    return true;
}

// A single-line query whose missing line is logged with the handler's name.
void namedIntQuery(
    int dlc, RIL_Token t, const char* command, const char* prefix, int count, const char* name)
{
    std::string missing = std::string(name) + ": response contains NULL pointer";
    ril::queryIntsAndComplete(dlc, t, command, prefix, count, 0, missing.c_str());
}

} // namespace

// ---- Identity and versions ----

extern "C" void requestGetIMEI(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryLineAndComplete(dlc, t, "AT+CGSN", nullptr, nullptr, 1);
}

extern "C" void requestGetIMEISV(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_numeric(dlc, "AT%IMESV", result.out());
    char* line = result.firstLine();
    if (err < 0 || !result.ok() || line == nullptr) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, line, sizeof(char*));
}

extern "C" void requestGetImsi(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryLineAndComplete(dlc, t, "AT+CIMI", nullptr, nullptr, 1);
}

extern "C" void requestZjxGetBasebandManufacturer(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryLineAndComplete(dlc, t, "AT+CGMI", "");
}

extern "C" void requestZjxBasebandModel(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryLineAndComplete(dlc, t, "AT+CGMM", "");
}

extern "C" void requestZjxCompleteCapabilitiesList(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+GCAP", "+GCAP:", result.out());
    char* line = result.firstLine();
    if (err < 0 || !result.ok() || line == nullptr) {
        failRequest(t, failureOf(err),
            "requestZjxCompleteCapabilitiesList: response contains NULL pointer");
        return;
    }
    ALOGD("requestZjxCompleteCapabilitiesList line: %s", line);
    char* rest = strchr(line, ' ');
    if (rest == nullptr) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    rest++;
    ALOGD("requestZjxCompleteCapabilitiesList line: %s", rest);
    std::vector<char*> entries(static_cast<size_t>(countCommas(rest)) + 1, nullptr);
    size_t entry = 0;
    for (char* p = rest; *p != '\0'; p++) {
        if (*p == ',') {
            *p = '\0';
            entry++;
        } else if (*p != ' ' && entries[entry] == nullptr) {
            entries[entry] = p;
        }
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, entries.data(), entries.size() * sizeof(char*));
}

extern "C" void requestZjxGetATCommandsList(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_multiline(dlc, "AT+CLAC", "", result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    std::vector<char*> lines = result.lines();
    ALOGD("requestZjxGetATCommandsList count = %d", static_cast<int>(lines.size()));
    std::vector<char*> entries;
    for (char* line : lines) {
        char* entry = line;
        if (strchr(line, '"') != nullptr) {
            char* cursor = line;
            if (ril::nextStr(&cursor, &entry) < 0 || entry == nullptr) {
                failRequest(t, AT_ERROR_GENERIC);
                return;
            }
        } else {
            ALOGD("requestZjxGetATCommandsList NO quotes!");
        }
        ALOGD("requestZjxGetATCommandsList response[%d] = %s", static_cast<int>(entries.size()),
            entry);
        entries.push_back(entry);
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, entries.empty() ? nullptr : entries.data(),
        entries.size() * sizeof(char*));
}

namespace {

void cardIdentification(int dlc, RIL_Token t, const char* command, bool exactZero, const char* name)
{
    Result result;
    int err = at_send_command_singleline(dlc, command, "+CCID:", result.out());
    char* cursor = result.firstLine();
    char* iccid = nullptr;
    bool sent = exactZero ? err == 0 : err >= 0;
    if (sent && result.ok() && cursor == nullptr) {
        ALOGE("%s: response contains NULL pointer", name);
    }
    if (!sent || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || ril::nextStr(&cursor, &iccid) < 0 || iccid == nullptr) {
        ALOGE("ERROR: %s failed\n", name);
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, iccid, sizeof(char*));
}

} // namespace

extern "C" void requestZjxGetCardIdentification(int dlc, void*, size_t, RIL_Token t)
{
    cardIdentification(dlc, t, "AT+CCID?", true, "requestZjxGetCardIdentification");
}

extern "C" void requestZjxSetCardIdentification(int dlc, void*, size_t, RIL_Token t)
{
    cardIdentification(dlc, t, "AT+CCID", false, "requestZjxSetCardIdentification");
}

extern "C" int writeSWV(const char* text)
{
    return writeIdentityRecord(text, kSoftwareVersionOffset, kSoftwareVersionRecord);
}

extern "C" int writeIMEI(const char* text)
{
    return writeIdentityRecord(text, kImeiOffset, kImeiRecord);
}

// ---- Battery, clock and alarms ----

extern "C" void requestZjxBatteryChargeStatus(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CBC", "+CBC:", 2);
}

// The library runs 294 and 295 itself, without a token, and completes nothing then; one that
// came from the daemon still gets its single completion.
extern "C" void requestZjxInternalPollBatteryState(int, void*, size_t, RIL_Token t)
{
    ALOGD("--- REQUEST POLL BATTERY STATE START ---");
    ALOGD("--- REQUEST POLL BATTERY STATE END ---");
    if (t != nullptr) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    }
}

extern "C" void requestZjxInternalPollBatteryCapacity(int, void*, size_t, RIL_Token t)
{
    ALOGD("--- REQUEST POLL BATTERY CAPACITY START ---");
    getBatteryCapacity();
    ALOGD("--- REQUEST POLL BATTERY CAPACITY END ---");
    if (t != nullptr) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
    }
}

extern "C" int getBatteryCapacity(void)
{
    ALOGD("getBatteryCapacity :  Openning gauge_if sysfs for battery \n");
    zjx::unique_fd gauge(openBatteryFile(RIL_BATTERY_GAUGE_FILE));
    if (gauge < 0) {
        ALOGE("/bat_gauge was not open. Failed to execute fuel gauge IC calibration\n");
        return 1;
    }
    const zjx::unique_fd voltage(openBatteryFile(RIL_BATTERY_VOLTAGE_FILE));
    if (voltage < 0) {
        ALOGE("/bat_voltage was not open. Failed to execute fuel gauge IC calibration\n");
        return 1;
    }
    ALOGD("getBatteryCapacity : SEND AT%%FUELVAL \n");
    Result result;
    int err = at_send_command_singleline(battDlc(), "AT+CBC", "", result.out());
    if (err < 0 || !result.ok()) {
        ALOGE("Failed to read battery direct value via AT+CBC \n");
    }
    int level = -1;
    char* line = result.firstLine();
    if (line == nullptr) {
        ALOGE("getBatteryCapacity : response contains NULL pointer");
    } else {
        ALOGD("getBatteryCapacity : response AT%%FUELVAL(+CBC) success \n");
        ALOGD("at_tok_nextint AT%%FUELVAL = [%s] \n", line);
        if (strStartsWith(line, "+CBC:")) {
            char* cursor = line;
            int millivolts = 0;
            if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &millivolts) < 0) {
                ALOGE("getBatteryVoltage : 1:Invalid CBC line %s", line);
            } else {
                ALOGD("getBatteryVoltage : AT%%FUELVAL(+CBC) = %d from CP \n", millivolts);
                if (!writeValue(voltage, millivolts)) {
                    ALOGE("getBatteryVoltage : Failed to write battery level to gauge_if sysfs \n");
                }
                if (at_tok_nextint(&cursor, &level) < 0) {
                    ALOGE("getBatteryCapacity : 2:Invalid CBC line %s", line);
                    level = -1;
                } else {
                    ALOGD("getBatteryCapacity : AT%%FUELVAL(+CBC) = %d from CP \n", level);
                    if (!writeValue(gauge, level)) {
                        ALOGE("getBatteryCapacity : Failed to write battery level to gauge_if "
                              "sysfs \n");
                    }
                }
            }
        }
    }
    ALOGD("getBatteryCapacity : Battery_level = %d from FUELVAL \n", level);
    return 1;
}

extern "C" int getBatteryState(void)
{
    zjx::unique_fd gauge(openBatteryFile(RIL_BATTERY_GAUGE_FILE));
    if (gauge < 0) {
        ALOGE("/bat_gauge was not open. Failed to execute fuel gauge IC calibration\n");
        return 0;
    }
    char text[4] = {};
    ssize_t got = read(gauge.get(), text, 3);
    int value = 0;
    if (got > 0) {
        text[got] = '\0';
        ALOGD("getBatteryState : buf AT%%FUELRST = [%s] \n", text);
        value = atoi(text);
    }
    bool reset = value == 199;
    if (reset) {
        ALOGD("getBatteryState : SEND AT%%FUELRST");
        ril::sleepMilliseconds(1000);
        Result result;
        // Best effort: the gauge is written next whatever the reset answered.
        (void)at_send_command(battDlc(), "AT%FUELRST", result.out());
        ril::sleepMilliseconds(1000);
        lseek(gauge.get(), 0, SEEK_SET);
        if (!writeValue(gauge, 198)) {
            ALOGE("BatteryRESET::failed to write battery level of AT FUELVAL to gauge_if sysfs \n");
        }
    }
    gauge.reset();
    if (reset) {
        getBatteryCapacity();
    }
    return 1;
}

extern "C" void unsolicitedBattValue(const char* line)
{
    std::string copy = line;
    char* cursor = copy.data();
    int millivolts = 0;
    int level = 0;
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &millivolts) < 0) {
        ALOGE("unsolicitedBattValue : Invalid CBC line %s", line);
        millivolts = 0;
    }
    if (at_tok_nextint(&cursor, &level) < 0) {
        ALOGE("unsolicitedBattValue : Invalid CBC line %s", line);
        return;
    }
    ALOGD("unsolicitedBattValue : Batt CBC value =  %d\n", level);
    struct Target {
        const char* path;
        int value;
        bool gauge;
    } targets[]
        = {{RIL_BATTERY_VOLTAGE_FILE, millivolts, false}, {RIL_BATTERY_GAUGE_FILE, level, true}};
    for (const Target& target : targets) {
        const zjx::unique_fd fd(openBatteryFile(target.path));
        if (fd < 0) {
            ALOGE("unsolicitedBattValue : /bat_gauge was not open, can't execute battery capacity "
                  "update\n");
            continue;
        }
        if (!writeValue(fd, target.value) && target.gauge) {
            ALOGE("unsolicitedBattValue : Failed to write battery level to gauge_if sysfs \n");
        }
        ALOGD(
            "unsolicitedBattValue : /bat_gauge was successfully opened and now will be closed \n");
    }
    getBatteryState();
}

extern "C" void requestZjxSetClock(int dlc, void* data, size_t /*datalen*/, RIL_Token t)
{
    auto* time = static_cast<const char*>(data);
    if (!isQuotableText(time)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command;
    command.append("AT+CCLK=\"%s\"", time);
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetClock(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CCLK?", "+CCLK:", result.out());
    char* cursor = result.firstLine();
    char* time = nullptr;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || ril::nextStr(&cursor, &time) < 0 || time == nullptr) {
        failRequest(t, failureOf(err));
        return;
    }
    // The daemon takes the text as it is; the length given is 0.
    RIL_onRequestComplete(t, RIL_E_SUCCESS, time, 0);
}

extern "C" void requestZjxSetAlarm(int dlc, void* data, size_t datalen, RIL_Token t)
{
    auto* alarm = static_cast<ZjxAlarm*>(data);
    if (alarm == nullptr || datalen != requestRecordSize("Alarm") || alarm->time == nullptr
        || alarm->time[0] == '\0') {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    for (const char* text : {alarm->time, alarm->text, alarm->recurrence}) {
        if (text != nullptr && !isQuotableText(text)) {
            RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
            return;
        }
    }
    Command command;
    command.append("AT+CALA=\"%s\"", alarm->time);
    if (alarm->index != -1) {
        command.append(",%d", alarm->index);
        if (alarm->type != -1) {
            command.append(",%d", alarm->type);
            if (alarm->text != nullptr && alarm->text[0] != '\0') {
                command.append(",\"%s\"", alarm->text);
                if (alarm->recurrence != nullptr && alarm->recurrence[0] != '\0') {
                    command.append(",\"%s\"", alarm->recurrence);
                    if (alarm->silent != -1) {
                        command.append(",%d", alarm->silent);
                    }
                }
            }
        }
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetAlarm(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_multiline(dlc, "AT+CALA?", "+CALA:", result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    std::vector<char*> lines = result.lines();
    ALOGD("Alarm count = %d", static_cast<int>(lines.size()));
    static char empty[] = "";
    std::vector<ZjxAlarm> alarms(lines.size(), {empty, -1, -1, empty, empty, -1});
    for (size_t i = 0; i < lines.size(); i++) {
        ZjxAlarm& a = alarms[i];
        char* cursor = lines[i];
        if (at_tok_start(&cursor) < 0 || ril::nextStr(&cursor, &a.time) < 0 || a.time == nullptr
            || at_tok_nextint(&cursor, &a.index) < 0 || at_tok_nextint(&cursor, &a.type) < 0) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
        char* text = nullptr;
        if (ril::nextStr(&cursor, &text) >= 0 && text != nullptr) {
            a.text = text;
        }
        if (ril::nextStr(&cursor, &text) >= 0 && text != nullptr) {
            a.recurrence = text;
        }
        if (at_tok_nextint(&cursor, &a.silent) < 0) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
    }
    std::vector<ZjxAlarm*> pointers;
    for (ZjxAlarm& a : alarms) {
        pointers.push_back(&a);
    }
    // The length given is the number of records.
    RIL_onRequestComplete(
        t, RIL_E_SUCCESS, pointers.empty() ? nullptr : pointers.data(), pointers.size());
}

extern "C" void requestDeleteAlarm(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+CALD=%d", data, datalen);
}

extern "C" void unsolicitedTimeZoneReportingCTZV(const char* line)
{
    std::string copy = line;
    char* cursor = copy.data();
    static char empty[] = "";
    ZjxTimeZoneReport report = {-1, empty};
    if (at_tok_start(&cursor) < 0 || at_tok_nextint(&cursor, &report.timeZone) < 0) {
        ALOGE("unsolicitedTimeZoneReportingCTZV Invalid CTZV line %s", line);
        report.timeZone = -1;
    }
    char* time = nullptr;
    if (ril::nextStr(&cursor, &time) < 0 || time == nullptr) {
        ALOGE("unsolicitedTimeZoneReportingCTZV Invalid CTZV line %s", line);
    } else {
        report.time = time;
    }
    ALOGD("unsolicitedTimeZoneReportingCTZV timezone= %d, %s ", report.timeZone, report.time);
    RIL_onUnsolicitedResponse(RIL_UNSOL_NITZ_TIME_RECEIVED, &report, sizeof(report));
}

// ---- Device control and status ----

extern "C" void requestScreenState(int dlc, void* data, size_t datalen, RIL_Token t)
{
    const char* failed = "ERROR: requestScreenState failed";
    int on = -1;
    if (!ril::requestInt(data, datalen, 0, &on) || (on != 0 && on != 1)) {
        failRequest(t, AT_ERROR_GENERIC, failed);
        return;
    }
    // Best effort: the registration reports below are set up either way.
    (void)at_send_command(dlc, on == 1 ? "AT+XMER=1" : "AT+XMER=0", nullptr);
    for (const char* command : on == 1 ? std::vector<const char*>{"AT+CREG=2", "AT+CGREG=2"}
                                       : std::vector<const char*>{"AT+CREG=0", "AT+CGREG=0"}) {
        Result result;
        int err = at_send_command(dlc, command, result.out());
        if (err < 0 || !result.ok()) {
            failRequest(t, failureOf(err), failed);
            return;
        }
    }
    if (on == 1) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_INDICATOR_LEVEL, nullptr, 0);
        RIL_onUnsolicitedResponse(RIL_UNSOL_RESPONSE_NETWORK_STATE_CHANGED, nullptr, 0);
        runRequestFunction(kRequestPollBatteryCapacity, nullptr, 0, nullptr);
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestSetTtyMode(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ALOGD("requestSetTtyMode\n");
    ril::setIntAndComplete(dlc, t, "AT+XCTMS=%d", data, datalen);
}

extern "C" void requestQueryTtyMode(int dlc, void*, size_t, RIL_Token t)
{
    namedIntQuery(dlc, t, "AT+XCTMS?", "CTM/TTY mode:", 1, "requestQueryTtyMode");
}

extern "C" void requestZjxSetSpeakerphone(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = -1;
    // A value the request lacks keeps its default.
    (void)ril::requestInt(data, datalen, 0, &value);
    ALOGD(" speakerphoneOn = %d", value);
    if (value < 0 || value > 10 || value == 9) {
        ALOGE(" speakerphoneOn = data error returns");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    static const char* const kPaths[]
        = {"AT%CPATH=0", "AT%CPATH=1", "AT%CPATH=2", "AT%CPATH=3", "AT%CPATH=4", "AT%CPATH=5",
            "AT%CPATH=6", "AT%CPATH=7", "AT%CPATH=8", nullptr, "AT%CPATH=10"};
    Result result;
    int err = at_send_command(dlc, kPaths[value], result.out());
    if (err != 0 || !result.ok()) {
        failRequest(t, failureOf(err), "ERROR: requestZjxSetSpeakerphone failed");
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxSetAlertSoundMode(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+CALM=%d", data, datalen);
}

extern "C" void requestZjxGetAlertSoundMode(int dlc, void*, size_t, RIL_Token t)
{
    namedIntQuery(dlc, t, "AT+CALM?", "+CALM:", 1, "requestZjxGetAlertSoundMode");
}

extern "C" void requestZjxSetRingerSoundLevel(int dlc, void* data, size_t datalen, RIL_Token t)
{
    ril::setIntAndComplete(dlc, t, "AT+CRSL=%d", data, datalen);
}

extern "C" void requestZjxGetRingerSoundLevel(int dlc, void*, size_t, RIL_Token t)
{
    namedIntQuery(dlc, t, "AT+CRSL?", "+CRSL:", 1, "requestZjxGetRingerSoundLevel");
}

extern "C" void requestZjxSetGreetingText(int dlc, void* data, size_t datalen, RIL_Token t)
{
    struct Greeting {
        int mode;
        char* text;
    };
    auto* greeting = static_cast<Greeting*>(data);
    if (greeting == nullptr || datalen != requestRecordSize("IntString")
        || (greeting->text != nullptr && !isQuotableText(greeting->text))) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command;
    command.append("AT+CSGT=%d", greeting->mode);
    if (greeting->text != nullptr && greeting->text[0] != '\0') {
        command.append(",\"%s\"", greeting->text);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetGreetingText(int dlc, void*, size_t, RIL_Token t)
{
    struct Greeting {
        int mode;
        char* text;
    } answer = {0, nullptr};
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CSGT?", "+CSGT:", result.out());
    char* cursor = result.firstLine();
    if (err >= 0 && result.ok() && cursor == nullptr) {
        ALOGE("requestZjxGetGreetingText: response contains NULL pointer");
    }
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || ril::nextStr(&cursor, &answer.text) < 0 || at_tok_nextint(&cursor, &answer.mode) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
}

extern "C" void requestZjxSetDisplayControl(int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = ril::stringCount(data, datalen);
    Command command("AT+CDIS=");
    for (size_t i = 0; i < count; i++) {
        const char* text = ril::stringArg(data, datalen, i);
        if (!isQuotableText(text)) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
        command.append("\"%s\",", text);
    }
    command.dropLast();
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetDisplayControl(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CDIS?", "+CDIS:", result.out());
    char* cursor = result.firstLine();
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    std::vector<char*> fields(static_cast<size_t>(countCommas(cursor)) + 1, nullptr);
    for (char*& field : fields) {
        if (at_tok_nextstr(&cursor, &field) < 0) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, fields.data(), fields.size() * sizeof(char*));
}

extern "C" void requestZjxSetCharacterSet(int dlc, void* data, size_t /*datalen*/, RIL_Token t)
{
    auto* set = static_cast<const char*>(data);
    if (set == nullptr) {
        ALOGE("requestSetCharacterSet:data is null");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    ALOGD("requestSetCharacterSet:data not null");
    if (!isQuotableText(set)) {
        ALOGE("requestSetCharacterSet:chset is null");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    ALOGD("chset = %s", set);
    Command command;
    command.append("AT+CSCS=\"%s\"", set);
    ril::sendAndComplete(dlc, t, command, "ERROR: requestZjxSetCharacterSet failed\n");
}

extern "C" void requestZjxGetCharacterSet(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryTextAndComplete(dlc, t, "AT+CSCS?", "+CSCS:");
}

extern "C" void requestZjxPreferredMemoryStorage(int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = ril::stringCount(data, datalen);
    if (count < 1 || count > 3) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command("AT+CPMS=");
    for (size_t i = 0; i < count; i++) {
        const char* memory = ril::stringArg(data, datalen, i);
        if (!isQuotableText(memory)) {
            RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
            return;
        }
        command.append(i == 0 ? "\"%s\"" : ",\"%s\"", memory);
    }
    Result result;
    int err = at_send_command_singleline(dlc, command.c_str(), "+CPMS:", result.out());
    if (err < 0 || !result.ok()) {
        ALOGE("CPMS returned error or p_response is NULL: err=%d", err);
        failRequest(t, failureOf(err));
        return;
    }
    char* cursor = result.firstLine();
    if (cursor == nullptr || at_tok_start(&cursor) < 0) {
        failRequest(t, AT_ERROR_GENERIC, "requestMemoryStorage: response contains NULL pointer");
        return;
    }
    std::vector<int> values(2 * count, 0);
    for (size_t i = 0; i < values.size(); i++) {
        if (at_tok_nextint(&cursor, &values[i]) < 0) {
            ALOGE("Error parce response[%d]", static_cast<int>(i));
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, values.data(), values.size() * sizeof(int));
}

extern "C" void requestZjxGetPreferredMemoryStorage(int dlc, void*, size_t, RIL_Token t)
{
    struct Memory {
        char* name;
        int used;
        int total;
    } memories[3] = {};
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CPMS?", "+CPMS:", result.out());
    char* cursor = result.firstLine();
    if (err >= 0 && result.ok() && cursor == nullptr) {
        ALOGE("requestGetMemoryStorage: response contains NULL pointer");
    }
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    for (Memory& m : memories) {
        if (ril::nextStr(&cursor, &m.name) < 0 || at_tok_nextint(&cursor, &m.used) < 0
            || at_tok_nextint(&cursor, &m.total) < 0) {
            failRequest(t, AT_ERROR_GENERIC);
            return;
        }
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, memories, sizeof(memories));
}

extern "C" void requestZjxSetReportMobileTermErr(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = 0;
    if (!ril::requestInt(data, datalen, 0, &value)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command("AT+CMEE=");
    if (value != -1) {
        command.append("%d", value);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetReportMobileTermErr(int dlc, void*, size_t, RIL_Token t)
{
    namedIntQuery(dlc, t, "AT+CMEE?", "+CMEE:", 1, "requestZjxGetReportMobileTermErr");
}

extern "C" void requestZjxSetMessageServiceSettings(
    int dlc, void* data, size_t datalen, RIL_Token t)
{
    int value = 0;
    if (!ril::requestInt(data, datalen, 0, &value)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    Command command("AT+CSAS");
    if (value != -1) {
        command.append("=%d", value);
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxSetBearerServiceType(int dlc, void* data, size_t datalen, RIL_Token t)
{
    size_t count = ril::intCount(data, datalen);
    int first = -1;
    // A value the request lacks keeps its default.
    (void)ril::requestInt(data, datalen, 0, &first);
    ALOGD("requestZjxSetBearerServiceType num=%d, data=%x", static_cast<int>(count), first);
    Command command("AT+CBST=");
    for (size_t i = 0; i < count; i++) {
        int value = 0;
        // A value the request lacks keeps its default.
        (void)ril::requestInt(data, datalen, i, &value);
        if (value != -1) {
            command.append("%d", value);
        }
        command.append(",");
    }
    if (count > 0) {
        command.dropTrailingCommas();
    }
    ril::sendAndComplete(dlc, t, command);
}

extern "C" void requestZjxGetBearerServiceType(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CBST?", "+CBST:", 3);
}

extern "C" void requestZjxSetServiceLine(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int line = 0;
    Result result;
    int err = AT_ERROR_GENERIC;
    if (ril::requestInt(data, datalen, 0, &line)) {
        Command command;
        command.append("AT+XLIN=%d", line);
        err = at_send_command(dlc, command.c_str(), result.out());
    }
    if (err != 0 || !result.ok()) {
        ALOGE("[requestZjxSetServiceLine] Error or p_response is NULL. err: %d", err);
        int cause = result.get() != nullptr ? at_get_cme_error(result.get()) : -1;
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, &cause, sizeof(cause));
        return;
    }
    int zero = 0;
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &zero, sizeof(zero));
}

extern "C" void requestZjxGetServiceLine(int dlc, void*, size_t, RIL_Token t)
{
    namedIntQuery(dlc, t, "AT+XLIN?", "+XLIN:", 1, "requestZjxGetServiceLine");
}

extern "C" void requestZjxGetALSList(int dlc, void*, size_t, RIL_Token t)
{
    lineQuery(dlc, t, "AT+XLIN=?", "+XLIN:", "requestZjxGetALSList");
}

extern "C" void requestZjxTransmitCommandToSIM(int dlc, void* data, size_t datalen, RIL_Token t)
{
    struct RawCommand {
        int length;
        char* command;
    };
    auto* raw = static_cast<RawCommand*>(data);
    if (raw == nullptr || datalen != requestRecordSize("IntString") || !isHexText(raw->command)) {
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    Command command;
    command.append("AT+CSIM=%d,\"%s\"", raw->length, raw->command);
    Result result;
    int err = at_send_command_singleline(dlc, command.c_str(), "+CSIM:", result.out());
    char* cursor = result.firstLine();
    int length = 0;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &length) < 0 || cursor == nullptr) {
        failRequest(t, failureOf(err));
        return;
    }
    skipWhiteSpace(&cursor);
    RIL_onRequestComplete(t, RIL_E_SUCCESS, cursor, sizeof(char*));
}

extern "C" void requestZjxRepeatLastCommand(int dlc, void*, size_t, RIL_Token t)
{
    ril::sendAndComplete(dlc, t, "A/");
}

extern "C" void requestZjxSwitchOffMS(int dlc, void*, size_t, RIL_Token t)
{
    ril::sendAndComplete(dlc, t, "AT+CFUN=0");
}

extern "C" void requestZjxPing(int, void*, size_t, RIL_Token t)
{
    ALOGD("[zjx-ril] requestZjxPing");
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxResetTelephony(int, void*, size_t, RIL_Token t)
{
    ALOGD(" requestZjxResetTelephony ");
    setRadioState(RADIO_STATE_OFF);
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" void requestZjxGetPINCount(int dlc, void*, size_t, RIL_Token t)
{
    namedIntQuery(dlc, t, "AT+XPINCNT", "+XPINCNT:", 4, "requestZjxGetPINCount");
}

extern "C" void requestZjxQueryPhoneActivityStatus(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryIntsAndComplete(dlc, t, "AT+CPAS", "+CPAS", 1);
}

extern "C" void requestZjxReadLanguage(int dlc, void*, size_t, RIL_Token t)
{
    lineQuery(dlc, t, "AT+CLAN?", "+CLAN:", "requestZjxReadLanguage");
}

extern "C" void requestLastFailCause(int dlc, void*, size_t, RIL_Token t)
{
    Result result;
    int err = at_send_command_singleline(dlc, "AT+CEER", "+CEER:", result.out());
    char* cursor = result.firstLine();
    char* report = nullptr;
    int cause = 0;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || ril::nextStr(&cursor, &report) < 0 || at_tok_nextint(&cursor, &cause) < 0) {
        failRequest(t, failureOf(err));
        return;
    }
    if (cause == 279) {
        cause = 241; // fixed dialling blocked the call
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &cause, sizeof(cause));
}

extern "C" void requestZjxPBReadyInformation(int dlc, void*, size_t, RIL_Token t)
{
    int value = 0;
    if (!queryPbReady(dlc, &value)) {
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
        return;
    }
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &value, sizeof(value));
}

extern "C" void requestGetPbreadyState(int, void*, size_t, RIL_Token t)
{
    if (s_pbReady.load() == 1) {
        ALOGD(" SIM PB is ready ");
    } else {
        ALOGD(" Query PBready");
        int value = 0;
        (void)queryPbReady(getDlcForGroup(IPC_GROUP_SIM), &value); // the state tells
        if (s_pbReady.load() != 1) {
            ALOGD("SIM PB is not ready");
        }
    }
    int state = s_pbReady.load();
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &state, sizeof(state));
}

extern "C" void requestSetRefreshPbready(int, void*, size_t, RIL_Token t)
{
    int previous = s_pbReady.exchange(-1);
    ALOGD("requestSetRefreshPbready: was %s, now %d", previous == 1 ? "ready" : "not ready", -1);
    int state = s_pbReady.load();
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &state, sizeof(state));
}

extern "C" void unsolicitedXCIEV(const char* line)
{
    std::string copy = line;
    char* cursor = copy.data();
    int value = 0;
    if (at_tok_start(&cursor) < 0) {
        ALOGE("Invalid XCIEV line %s", line);
        return;
    }
    if (at_tok_nextint(&cursor, &value) >= 0) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_INDICATOR_LEVEL, &value, sizeof(value));
    } else if (at_tok_nextint(&cursor, &value) >= 0) {
        RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_INDICATOR_EVENT, &value, sizeof(value));
    } else {
        ALOGE("Invalid XCIEV line %s", line);
    }
}

extern "C" void unsolicitedFactoryTestRequest(const char* line)
{
    RIL_onUnsolicitedResponse(RIL_UNSOL_ZJX_FACTORY_TEST_REQUEST, line, strlen(line));
}

// ---- Modem commands by number, USIM authentication, baseband version ----

extern "C" void requestZjxSendCommand(int dlc, void* data, size_t datalen, RIL_Token t)
{
    int number = 0;
    if (!ril::requestInt(data, datalen, 0, &number)) {
        ALOGE("requestZjxSendCommand(): invalid parameter. Return GENERIC_FAILURE error.");
        RIL_onRequestComplete(t, RIL_E_GENERIC_FAILURE, nullptr, 0);
        return;
    }
    ALOGD("requestZjxSendCommand(): command_number[%d]", number);
    if (number == 1) {
        ril::sendAndComplete(dlc, t, "AT+XRAT=1,2");
        return;
    }
    Result result;
    int err = at_send_command(dlc, number == 0 ? "AT%READY=1" : "AT", result.out());
    if (err < 0 || !result.ok()) {
        failRequest(t, failureOf(err));
        return;
    }
    err = at_send_command_singleline(dlc, "AT%IMEI", "", result.out());
    if (err < 0 || !result.ok() || result.firstLine() == nullptr) {
        failRequest(t, failureOf(err), "get imei error");
        return;
    }
    ALOGD("%s", writeIMEI(result.firstLine()) == 1 ? "writeIMEI ok" : "writeIMEI ng");
    err = at_send_command_singleline(dlc, "AT%SWV", "", result.out());
    if (err < 0 || !result.ok() || result.firstLine() == nullptr) {
        failRequest(t, failureOf(err));
        return;
    }
    ALOGD("%s", writeSWV(result.firstLine()) == 1 ? "writeSWV ok" : "writeSWV ng");
    RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
}

extern "C" int parseStatusWord(char* text)
{
    int sw1 = hex2char(text);
    int sw2 = hex2char(text + 2);
    memset(text, 0, 4);
    switch (sw1) {
    case 0x90:
        return 0;
    case 0x62:
        return sw2 == 0x00 ? 3 : sw2 == 0x82 ? 4 : sw2 == 0x83 ? 5 : 6;
    case 0x64:
    case 0x65:
        return 5;
    case 0x67:
        return 4;
    case 0x68:
        return 2;
    case 0x69:
        if (sw2 == 0x00) {
            return 3;
        }
        if (sw2 == 0x81) {
            return 9;
        }
        return sw2 >= 0x82 && sw2 <= 0x86 ? 10 : 6;
    case 0x6A:
        if (sw2 == 0x80 || sw2 == 0x85 || sw2 == 0x86 || sw2 == 0x87) {
            return 7;
        }
        return sw2 == 0x82 || sw2 == 0x83 ? 8 : 6;
    case 0x6B:
        return 7;
    case 0x6D:
    case 0x6E:
        return 11;
    case 0x6F:
        return 12;
    case 0x98:
        return sw2 == 0x62 ? 13 : sw2 == 0x64 ? 14 : 6;
    case 0x00:
        return sw2 == 0x00 ? 15 : 6;
    default:
        return 6;
    }
}

extern "C" void requestZjxUsimAuthentication(int dlc, void* data, size_t datalen, RIL_Token t)
{
    struct Authentication {
        int length;
        char* command;
    };
    auto* request = static_cast<Authentication*>(data);
    if (request == nullptr || datalen != requestRecordSize("IntString")
        || !isHexText(request->command)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    // The command and the answer carry authentication material: neither is logged here, and
    // the channel layer masks the command.
    Command command;
    command.append("AT+CSIM=%d,\"%s\"", request->length, request->command);
    Result result;
    int err = at_send_command_singleline(dlc, command.c_str(), "+CSIM:", result.out());
    command.wipe();
    char* cursor = result.firstLine();
    int length = 0;
    char* response = nullptr;
    if (err < 0 || !result.ok() || cursor == nullptr || at_tok_start(&cursor) < 0
        || at_tok_nextint(&cursor, &length) < 0 || ril::nextStr(&cursor, &response) < 0
        || response == nullptr) {
        failRequest(t, failureOf(err));
        return;
    }
    // The status word ends the response: a length that does not match the text is refused
    // rather than read outside it.
    if (length <= 3 || static_cast<size_t>(length) > strlen(response)) {
        failRequest(t, AT_ERROR_GENERIC);
        return;
    }
    RIL_Zjx_UsimLibAuthResult answer = {parseStatusWord(response + length - 4), response};
    RIL_onRequestComplete(t, RIL_E_SUCCESS, &answer, sizeof(answer));
    explicit_bzero(response, strlen(response));
}

extern "C" void requestBasebandVersion(int dlc, void*, size_t, RIL_Token t)
{
    ril::queryLineAndComplete(dlc, t, "AT+CGMR", "");
}
