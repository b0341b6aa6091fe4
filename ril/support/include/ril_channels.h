// The modem's logical channels (DLCs) and the channel groups that route requests to them: the
// DLC table with device paths and descriptors, the group-to-DLC map, the data-call and
// video-telephony channel numbers, and the reading of "/system/etc/ipc_channels.config" with
// its built-in fallback.
#ifndef ZJX_RIL_RIL_CHANNELS_H
#define ZJX_RIL_RIL_CHANNELS_H

#ifdef __cplusplus
extern "C" {
#endif

#define RIL_CHANNEL_CONFIG_FILE "/system/etc/ipc_channels.config"
#define IPC_GROUP_COUNT 32
#define DLC_PATH_SIZE 32
#define DEFAULT_MAX_DLC 16

// Transport of the DLCs.
#define RIL_CHANNEL_PTS 0 // pseudo terminals of a 27.010 multiplexer started by the library
#define RIL_CHANNEL_HSI 1 // device nodes of the modem's high-speed link

typedef enum {
    IPC_GROUP_UNSOLICITED = 0,
    IPC_GROUP_INITIALIZATION = 1,
    IPC_GROUP_SIM = 2,
    IPC_GROUP_STK = 3,
    IPC_GROUP_CALL_CONTROL = 4,
    IPC_GROUP_NETWORK = 5,
    IPC_GROUP_SMS = 6,
    IPC_GROUP_SS_USSD = 7,
    IPC_GROUP_PHONEBOOK = 8,
    IPC_GROUP_FACTORY_TEST = 9,
    IPC_GROUP_ME_CONTROL_AND_STATUS = 10,
    IPC_GROUP_TEMP = 11,
    IPC_GROUP_DATACALL_CONTROL_1 = 12,
    IPC_GROUP_DATACALL_CONTROL_4 = 15,
    IPC_GROUP_DATACALL_DATA_1 = 16,
    IPC_GROUP_DATACALL_DATA_4 = 19,
    IPC_GROUP_RESERVED_1 = 20,
    IPC_GROUP_RESERVED_12 = 31
} IpcGroup;

// The group number of a key name, or -1.
int getIpcGroupByName(const char* name);

// The DLC of a group (-1: none, also for a group outside 0-31).
int getDlcForGroup(int group);

int getMaxDlcChannel(void);
int getRilChannel(void);
void setRilChannel(int transport);
// The DLC of data-call control group n (n 1-4), -1 outside.
int getChannelInfo(int n);
int getDlcGroupMeControlStatus(void);
int getDlcGroupTempCharge(void);
int isMPDPChannel(int channel);
int isMPDPDataChannel(int channel);

// Frees an existing DLC table and allocates count empty records. 0 or -1.
[[nodiscard]] int initDLCChannelsData(int count);
// The DLC's device path ("" = no device; null outside the table) and recorded descriptor.
const char* getDlcDevicePath(int dlc);
int getDlcFd(int dlc);
void setDlcFd(int dlc, int fd);

// Multiplexer device and its descriptor (the modem control descriptor).
const char* getMuxDevicePath(void);
void setMuxDevicePath(const char* path);
int getModemControlFd(void);
void setModemControlFd(int fd);

// Multiplexer channel numbers of the data-call control / data DLCs (index 0-3).
int getCtrlChannel(int index);
int getDataChannel(int index);
int getVtControlChannel(void);
int getVtDataChannel(void);
const char* getNetDevName(void);

// Reads the configuration file into the tables. 0, or -1 (the tables are then to be replaced
// by setDefaultSettings).
[[nodiscard]] int readChannelConfig(const char* path);
// The built-in configuration ("MUX+SPI").
void setDefaultSettings(void);

#ifdef __cplusplus
}
#endif

#endif
