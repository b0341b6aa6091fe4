// The location-server client's files as the daemon keeps them: the descriptor table of its
// file callbacks (six file kinds of up to 30 tiles each; kind 0 is the engine's PQY file in the
// PQY folder, the others "NAME-TTT.sto" in the NVRAM folder), the PQY status file written when
// the PQY file is closed (the download time as decimal seconds in a 21-octet field), and the
// age check that says whether a PQY synchronisation is due.
#ifndef TPHAL_GPSHALLBSDATA_H
#define TPHAL_GPSHALLBSDATA_H

#include <cstdint>
#include <ctime>
#include <string>
#include "zjx/base/fd.h"

struct GpsHalConfig;

constexpr int TPLBS_FILE_COUNT = 6;
constexpr int LBSHAL_MAX_FILE_PER_ID_COUNT = 30;
constexpr int LBSHAL_PQY_STATUS_SIZE = 21;
inline constexpr const char* kLbsPqyStatusName = "pqyStatus.txt";

class GpsHalLbsFiles {
public:
    // The folders end with '/' (as the platform's keys give them); the PQY re-read is called
    // after a PQY file that was written is closed (none: nobody is told).
    void Reset(GpsHalConfig* log, const std::string& pqyDir, const std::string& pqyName,
        const std::string& nvDir, void (*pqyReread)());
    // Mode bits: 1 read, 2 write. 1 on success, 0 on failure.
    int Open(int id, int index, int mode);
    int Read(int id, int index, uint8_t* buffer, int length);
    int Write(int id, int index, const uint8_t* data, int length);
    void Close(int id, int index);
    void CloseAll();
    // The file of (id, index); empty for a kind without a name.
    std::string PathOf(int id, int index) const;
    std::string StatusPath() const { return pqyDir_ + kLbsPqyStatusName; }
    // Whether the PQY file is older than thresholdDays (or its status file unreadable).
    bool PqyDue(int thresholdDays, time_t now) const;
    bool PqyWritten() const { return pqyWritten_; }

private:
    struct Slot {
        zjx::unique_fd fd;
        bool replacing = false; // written beside the file, renamed over it when closed whole
        bool failed = false;
    };
    void WriteStatus();

    GpsHalConfig* log_ = nullptr;
    std::string pqyDir_, pqyName_, nvDir_;
    void (*pqyReread_)() = nullptr;
    bool pqyWritten_ = false;
    Slot slots_[TPLBS_FILE_COUNT][LBSHAL_MAX_FILE_PER_ID_COUNT];
};

#endif
