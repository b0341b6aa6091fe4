// The channel tables and the configuration file reader. The tables are written during start-up
// (before the main loop starts) and only read afterwards; descriptors are atomics because the
// main loop, recovery and the watchdog touch them from their own threads.
#define LOG_TAG "RIL"

#include "ril_channels.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ini/ini.h>
#include <log/log.h>
#include <new>

namespace {

struct DLCChannelData {
    char path[DLC_PATH_SIZE];
    std::atomic<int> fd;
};

const char* const kGroupNames[IPC_GROUP_COUNT] = {
    "IPC_GROUP_UNSOLICITED",
    "IPC_GROUP_INITIALIZATION",
    "IPC_GROUP_SIM",
    "IPC_GROUP_STK",
    "IPC_GROUP_CALL_CONTROL",
    "IPC_GROUP_NETWORK",
    "IPC_GROUP_SMS",
    "IPC_GROUP_SS_USSD",
    "IPC_GROUP_PHONEBOOK",
    "IPC_GROUP_FACTORY_TEST",
    "IPC_GROUP_ME_CONTROL_AND_STATUS",
    "IPC_GROUP_TEMP",
    "IPC_GROUP_DATACALL_CONTROL_1",
    "IPC_GROUP_DATACALL_CONTROL_2",
    "IPC_GROUP_DATACALL_CONTROL_3",
    "IPC_GROUP_DATACALL_CONTROL_4",
    "IPC_GROUP_DATACALL_DATA_1",
    "IPC_GROUP_DATACALL_DATA_2",
    "IPC_GROUP_DATACALL_DATA_3",
    "IPC_GROUP_DATACALL_DATA_4",
    "IPC_GROUP_RESERVED_1",
    "IPC_GROUP_RESERVED_2",
    "IPC_GROUP_RESERVED_3",
    "IPC_GROUP_RESERVED_4",
    "IPC_GROUP_RESERVED_5",
    "IPC_GROUP_RESERVED_6",
    "IPC_GROUP_RESERVED_7",
    "IPC_GROUP_RESERVED_8",
    "IPC_GROUP_RESERVED_9",
    "IPC_GROUP_RESERVED_10",
    "IPC_GROUP_RESERVED_11",
    "IPC_GROUP_RESERVED_12",
};

int s_ipc_group_func[IPC_GROUP_COUNT];
DLCChannelData* s_DLCChannelsData = nullptr;
int s_maxDlc = DEFAULT_MAX_DLC;
int s_ril_channel = RIL_CHANNEL_PTS;
int s_ctrlChannels[4] = {20, 22, 24, 26};
int s_dataChannels[4] = {21, 23, 25, 27};
int s_vtControlChannel = 5;
int s_vtDataChannel = 12;
char s_muxDevicePath[DLC_PATH_SIZE] = "";
std::atomic<int> s_modem_control_fd{-1};
char s_net_dev_name[DLC_PATH_SIZE] = "vsnet%d";

void copyText(char* target, const char* text)
{
    snprintf(target, DLC_PATH_SIZE, "%s", text != nullptr ? text : "");
}

bool isDataControlGroup(int group)
{
    return group >= IPC_GROUP_DATACALL_CONTROL_1 && group <= IPC_GROUP_DATACALL_CONTROL_4;
}

bool isDataDataGroup(int group)
{
    return group >= IPC_GROUP_DATACALL_DATA_1 && group <= IPC_GROUP_DATACALL_DATA_4;
}

int readMuxSection(ini_file* ini)
{
    if (!ini_has_section(ini, "MUX")) {
        ALOGI("zjx-ril: section MUX is absent in the config file! Use HSI!");
        return 0;
    }
    ALOGI("zjx-ril: section MUX is presented in the config file! Use SPI!");
    ini_select_section(ini, "MUX");
    const char* key = ini_first_key(ini);
    if (key == nullptr || strcmp(key, "MUX_27010") != 0) {
        ALOGE("zjx-ril: MUX section is empty. Use default settings!!!");
        return -1;
    }
    copyText(s_muxDevicePath, ini_get_string(ini, key, ""));
    return 0;
}

int readRilBaseSection(ini_file* ini, const char* path)
{
    if (ini_select_section(ini, "RIL_BASE") != 0) {
        ALOGE("zjx-ril: section RIL is absent in the config file! ");
        return -1;
    }
    int groupKeys = 0;
    for (const char* key = ini_first_key(ini); key != nullptr; key = ini_next_key(ini)) {
        if (getIpcGroupByName(key) >= 0) {
            groupKeys++;
        } else if (strcmp(key, "NET_DEV_NAME") != 0) {
            ALOGE("zjx-ril: getDLCConfig() - INVALID KEY: %s", key);
            ALOGE("zjx-ril: getDLCConfig() - Verify config file contained : \"%s\"", path);
            return -1;
        }
    }
    if (initDLCChannelsData(groupKeys) != 0) {
        ALOGE("zjx-ril: ERROR: getDLCConfig()..Unable to allocate memory");
        return -1;
    }
    int nextDlc = 0;
    int lastChannelNumber = 0;
    for (const char* key = ini_first_key(ini); key != nullptr; key = ini_next_key(ini)) {
        if (strcmp(key, "NET_DEV_NAME") == 0) {
            copyText(s_net_dev_name, ini_get_string(ini, key, "vsnet%d"));
            continue;
        }
        int group = getIpcGroupByName(key);
        if (group < 0) {
            ALOGE("zjx-ril: BAD KEY !!!");
            return -1;
        }
        const char* value = ini_get_string(ini, key, "");
        DLCChannelData& record = s_DLCChannelsData[nextDlc];
        copyText(record.path, value);
        char* comma = strchr(record.path, ',');
        if (comma != nullptr) {
            *comma = '\0';
            // The number is read from the value itself: the path copy may have cut it.
            const char* number = strchr(value, ',') + 1;
            if (isDataControlGroup(group)) {
                lastChannelNumber = atoi(number);
                s_ctrlChannels[group - IPC_GROUP_DATACALL_CONTROL_1] = lastChannelNumber;
            } else if (isDataDataGroup(group)) {
                lastChannelNumber = atoi(number);
                s_dataChannels[group - IPC_GROUP_DATACALL_DATA_1] = lastChannelNumber;
            } else {
                ALOGE("zjx-ril: Incorrect data in config file! Use default settings!");
                return -1;
            }
        }
        int shared = -1;
        for (int i = 0; i < nextDlc; i++) {
            if (strcmp(s_DLCChannelsData[i].path, value) == 0) {
                shared = i;
                break;
            }
        }
        if (shared >= 0) {
            s_ipc_group_func[group] = shared;
            record.path[0] = '\0';
        } else {
            s_ipc_group_func[group] = nextDlc;
            nextDlc++;
        }
    }
    if (lastChannelNumber == 0) {
        ALOGE("zjx-ril: Incorrect data for data connection in config file! Use default "
              "settings!");
        return -1;
    }
    s_maxDlc = nextDlc;
    return 0;
}

int readVtSection(ini_file* ini)
{
    if (ini_select_section(ini, "VT_CHANNEL") != 0) {
        ALOGE("zjx-ril: section VT_SECTION is absent in the config file! Use default "
              "settings!!");
        return -1;
    }
    int lastNumber = 0;
    for (const char* key = ini_first_key(ini); key != nullptr; key = ini_next_key(ini)) {
        bool control = strcmp(key, "VT_CONTROL") == 0;
        if (!control && strcmp(key, "VT_DATA") != 0) {
            continue;
        }
        const char* comma = strchr(ini_get_string(ini, key, ""), ',');
        lastNumber = comma != nullptr ? atoi(comma + 1) : 0;
        if (control) {
            s_vtControlChannel = lastNumber;
        } else {
            s_vtDataChannel = lastNumber;
        }
    }
    if (lastNumber == 0) {
        ALOGE("zjx-ril: section VT_SECTION has invalid data! Use default settings!!");
        return -1;
    }
    return 0;
}

DLCChannelData* recordAt(int dlc)
{
    if (s_DLCChannelsData == nullptr || dlc < 0 || dlc >= s_maxDlc) {
        return nullptr;
    }
    return &s_DLCChannelsData[dlc];
}

} // namespace

extern "C" int getIpcGroupByName(const char* name)
{
    if (name == nullptr) {
        return -1;
    }
    for (int i = 0; i < IPC_GROUP_COUNT; i++) {
        if (strcmp(kGroupNames[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

extern "C" int getDlcForGroup(int group)
{
    return group >= 0 && group < IPC_GROUP_COUNT ? s_ipc_group_func[group] : -1;
}

extern "C" int getMaxDlcChannel(void) { return s_maxDlc; }

extern "C" int getRilChannel(void) { return s_ril_channel; }

extern "C" void setRilChannel(int transport) { s_ril_channel = transport; }

extern "C" int getChannelInfo(int n) { return n >= 1 && n <= 4 ? s_ipc_group_func[n + 11] : -1; }

extern "C" int getDlcGroupMeControlStatus(void)
{
    return s_ipc_group_func[IPC_GROUP_ME_CONTROL_AND_STATUS];
}

// reach-kept: accessor of the temperature-charge group DLC; nothing here asks for it
extern "C" int getDlcGroupTempCharge(void) { return s_ipc_group_func[IPC_GROUP_TEMP]; }

extern "C" int isMPDPChannel(int channel)
{
    for (int group = IPC_GROUP_DATACALL_CONTROL_1; group <= IPC_GROUP_DATACALL_DATA_4; group++) {
        if (s_ipc_group_func[group] == channel) {
            return 1;
        }
    }
    return 0;
}

extern "C" int isMPDPDataChannel(int channel)
{
    for (int group = 0; group < IPC_GROUP_COUNT; group++) {
        if (s_ipc_group_func[group] == channel) {
            return isDataDataGroup(group) ? 1 : 0;
        }
    }
    return 0;
}

extern "C" int initDLCChannelsData(int count)
{
    if (s_DLCChannelsData != nullptr) {
        ALOGD("zjx-ril: initDLCChannelsData(). Already memory allocated");
        delete[] s_DLCChannelsData;
        s_DLCChannelsData = nullptr;
    }
    if (count <= 0) {
        ALOGE("zjx-ril: ERROR: initDLCChannelsData()..Unable to allocate memory");
        return -1;
    }
    s_DLCChannelsData = new (std::nothrow) DLCChannelData[static_cast<size_t>(count)];
    if (s_DLCChannelsData == nullptr) {
        ALOGE("zjx-ril: ERROR: initDLCChannelsData()..Unable to allocate memory");
        return -1;
    }
    for (int i = 0; i < count; i++) {
        s_DLCChannelsData[i].path[0] = '\0';
        s_DLCChannelsData[i].fd.store(-1);
    }
    s_maxDlc = count;
    return 0;
}

extern "C" const char* getDlcDevicePath(int dlc)
{
    DLCChannelData* record = recordAt(dlc);
    return record != nullptr ? record->path : nullptr;
}

extern "C" int getDlcFd(int dlc)
{
    DLCChannelData* record = recordAt(dlc);
    return record != nullptr ? record->fd.load() : -1;
}

extern "C" void setDlcFd(int dlc, int fd)
{
    DLCChannelData* record = recordAt(dlc);
    if (record != nullptr) {
        record->fd.store(fd);
    }
}

extern "C" const char* getMuxDevicePath(void) { return s_muxDevicePath; }

extern "C" void setMuxDevicePath(const char* path) { copyText(s_muxDevicePath, path); }

extern "C" int getModemControlFd(void) { return s_modem_control_fd.load(); }

extern "C" void setModemControlFd(int fd) { s_modem_control_fd.store(fd); }

extern "C" int getCtrlChannel(int index)
{
    return index >= 0 && index < 4 ? s_ctrlChannels[index] : -1;
}

extern "C" int getDataChannel(int index)
{
    return index >= 0 && index < 4 ? s_dataChannels[index] : -1;
}

extern "C" int getVtControlChannel(void) { return s_vtControlChannel; }

extern "C" int getVtDataChannel(void) { return s_vtDataChannel; }

extern "C" const char* getNetDevName(void) { return s_net_dev_name; }

extern "C" int readChannelConfig(const char* path)
{
    for (int& dlc : s_ipc_group_func) {
        dlc = -1;
    }
    ini_file* ini = ini_read(path);
    if (ini == nullptr) {
        ALOGE("zjx-ril: ERROR: %s", ini_error());
        return -1;
    }
    int result = readMuxSection(ini);
    if (result == 0) {
        result = readRilBaseSection(ini, path);
    }
    if (result == 0) {
        result = readVtSection(ini);
    }
    ini_free(ini);
    return result;
}

extern "C" void setDefaultSettings(void)
{
    ALOGI("setDefaultSettings - MUX+SPI !!!");
    static const char* const kPaths[20] = {
        "/dev/pts1",
        "/dev/pts2",
        "/dev/pts3",
        "/dev/pts4",
        "/dev/pts5",
        "/dev/pts6",
        "/dev/pts7",
        "/dev/pts8",
        "/dev/pts11",
        "/dev/pts13",
        "/dev/pts28",
        "/dev/pts20",
        "/dev/pts22",
        "/dev/pts24",
        "/dev/pts26",
        "/dev/pts21",
        "/dev/pts23",
        "/dev/pts25",
        "/dev/pts27",
        "/dev/pts29",
    };
    if (initDLCChannelsData(20) == 0) {
        for (int i = 0; i < 20; i++) {
            copyText(s_DLCChannelsData[i].path, kPaths[i]);
        }
    }
    for (int group = 0; group < IPC_GROUP_COUNT; group++) {
        if (group <= 9) {
            s_ipc_group_func[group] = group;
        } else if (group == IPC_GROUP_ME_CONTROL_AND_STATUS) {
            s_ipc_group_func[group] = 1;
        } else if (group == IPC_GROUP_TEMP) {
            s_ipc_group_func[group] = 10;
        } else if (group <= 19) {
            s_ipc_group_func[group] = group - 1;
        } else {
            s_ipc_group_func[group] = -1;
        }
    }
    copyText(s_muxDevicePath, "/dev/ttyspi0");
    copyText(s_net_dev_name, "vsnet%d");
    const int control[4] = {20, 22, 24, 26};
    const int data[4] = {21, 23, 25, 27};
    for (int i = 0; i < 4; i++) {
        s_ctrlChannels[i] = control[i];
        s_dataChannels[i] = data[i];
    }
    s_vtControlChannel = 5;
    s_vtDataChannel = 12;
}
