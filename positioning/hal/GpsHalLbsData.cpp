// The location-server client's files. A file opened for writing only is written beside the one
// it replaces and renamed over it when it is closed whole, so a write cut short (a full disk, a
// failed write, the daemon ending) leaves the previous database or PQY file as it was.
#include "GpsHalLbsData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "GpsHalFiles.h"
#include "GpsHalLog.h"

namespace {

const char* const kNames[TPLBS_FILE_COUNT]
    = {nullptr, "lbsdata", nullptr, "lbsdata1", "lbsdata2", "lbsdata3"};

} // namespace

void GpsHalLbsFiles::Reset(GpsHalConfig* log, const std::string& pqyDir, const std::string& pqyName,
    const std::string& nvDir, void (*pqyReread)())
{
    CloseAll();
    log_ = log;
    pqyDir_ = pqyDir;
    pqyName_ = pqyName;
    nvDir_ = nvDir;
    pqyReread_ = pqyReread;
    pqyWritten_ = false;
}

std::string GpsHalLbsFiles::PathOf(int id, int index) const
{
    if (id == 0)
        return pqyDir_ + pqyName_;
    if (id < 0 || id >= TPLBS_FILE_COUNT || kNames[id] == nullptr)
        return std::string();
    char tail[32];
    std::snprintf(tail, sizeof tail, "-%03d.sto", index);
    return nvDir_ + kNames[id] + tail;
}

int GpsHalLbsFiles::Open(int id, int index, int mode)
{
    if (id < 0 || id >= TPLBS_FILE_COUNT) {
        GpsHalLog(log_, "LBS_ASSERT: %s:%d:%s\n", __FILE__, __LINE__, "file_id < TPLBS_FILE_COUNT");
        return 0;
    }
    if (index < 0 || index >= LBSHAL_MAX_FILE_PER_ID_COUNT) {
        GpsHalLog(log_, "Reach max %d tiles\n", LBSHAL_MAX_FILE_PER_ID_COUNT);
        return 0;
    }
    if (id != 0 && kNames[id] == nullptr) {
        GpsHalLog(log_, "LBS_ASSERT: %s:%d:%s\n", __FILE__, __LINE__, "*name");
        return 0;
    }
    if (id == 0)
        (void)GpsHalMakeDirs(pqyDir_.c_str()); // a failure shows in the open below
    Slot& slot = slots_[id][index];
    if (slot.fd.ok()) { // opened again without a close: the earlier use ends here
        if (slot.replacing)
            ::unlink((PathOf(id, index) + ".new").c_str());
        slot = Slot{};
    }
    const std::string path = PathOf(id, index);
    const bool read = (mode & 1) != 0, write = (mode & 2) != 0;
    zjx::unique_fd fd;
    if (read && write)
        fd.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    else if (write)
        fd.reset(::open((path + ".new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    else
        fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        GpsHalLog(log_, "LBS file <%s> fails to open! Errno = %d\n", path.c_str(), errno);
        return 0;
    }
    slot.fd = std::move(fd);
    slot.replacing = write && !read;
    slot.failed = false;
    return 1;
}

int GpsHalLbsFiles::Read(int id, int index, uint8_t* buffer, int length)
{
    if (id < 0 || id >= TPLBS_FILE_COUNT || index < 0 || index >= LBSHAL_MAX_FILE_PER_ID_COUNT) {
        GpsHalLog(log_, "LBS_ASSERT: %s:%d:%s\n", __FILE__, __LINE__,
            "file_id < TPLBS_FILE_COUNT && index < LBSHAL_MAX_FILE_PER_ID_COUNT");
        return 0;
    }
    GpsHalLog(log_, "HalLbsOsNvsFileRead: Read file  %d-%d\n", id, index);
    const Slot& slot = slots_[id][index];
    if (!slot.fd.ok()) {
        GpsHalLog(log_, "Index Error to read from file id = %d-%d\n", id, index);
        return 0;
    }
    const ssize_t n = buffer != nullptr && length > 0
        ? ::read(slot.fd.get(), buffer, static_cast<size_t>(length))
        : 0;
    if (n <= 0) {
        GpsHalLog(log_, "Error to read from file id = %d-%d (%s)\n", id, index,
            n < 0 ? strerror(errno) : "end of file");
        return 0;
    }
    return static_cast<int>(n);
}

int GpsHalLbsFiles::Write(int id, int index, const uint8_t* data, int length)
{
    if (id < 0 || id >= TPLBS_FILE_COUNT || index < 0 || index >= LBSHAL_MAX_FILE_PER_ID_COUNT) {
        GpsHalLog(log_, "LBS_ASSERT: %s:%d:%s\n", __FILE__, __LINE__,
            "file_id < TPLBS_FILE_COUNT && index < LBSHAL_MAX_FILE_PER_ID_COUNT");
        return 0;
    }
    GpsHalLog(log_, "HalLbsOsNvsFileWrite : Persist file  %d-%d\n", id, index);
    if (id == 0)
        pqyWritten_ = true;
    Slot& slot = slots_[id][index];
    if (!slot.fd.ok()) {
        GpsHalLog(log_, "Index Error to write to file id = %d-%d\n", id, index);
        return 0;
    }
    const ssize_t n = data != nullptr && length > 0
        ? ::write(slot.fd.get(), data, static_cast<size_t>(length))
        : 0;
    if (n <= 0) {
        slot.failed = true;
        GpsHalLog(log_, "Error to write to file id = %d-%d (%s)\n", id, index,
            n < 0 ? strerror(errno) : "nothing written");
        return 0;
    }
    if (n < length)
        slot.failed = true; // the file would be cut: it does not replace the previous one
    return static_cast<int>(n);
}

void GpsHalLbsFiles::Close(int id, int index)
{
    if (id < 0 || id >= TPLBS_FILE_COUNT || index < 0 || index >= LBSHAL_MAX_FILE_PER_ID_COUNT) {
        GpsHalLog(log_, "LBS_ASSERT: %s:%d:%s\n", __FILE__, __LINE__,
            "file_id < TPLBS_FILE_COUNT && index < LBSHAL_MAX_FILE_PER_ID_COUNT");
        return;
    }
    GpsHalLog(log_, "HalLbsOsNvsFileClose: Close file  %d-%d\n", id, index);
    Slot& slot = slots_[id][index];
    if (slot.fd.ok()) {
        bool whole = !slot.failed && (!slot.replacing || ::fsync(slot.fd.get()) == 0);
        whole = ::close(slot.fd.release()) == 0 && whole; // a failed close loses the copy
        if (slot.replacing) {
            const std::string path = PathOf(id, index);
            if (!whole || ::rename((path + ".new").c_str(), path.c_str()) != 0) {
                GpsHalLog(
                    log_, "LBS file <%s> kept: its new copy was not written whole\n", path.c_str());
                ::unlink((path + ".new").c_str());
            }
        }
        slot = Slot{};
    }
    if (id == 0)
        WriteStatus();
}

void GpsHalLbsFiles::CloseAll()
{
    for (int id = 0; id < TPLBS_FILE_COUNT; ++id)
        for (int index = 0; index < LBSHAL_MAX_FILE_PER_ID_COUNT; ++index) {
            Slot& slot = slots_[id][index];
            if (!slot.fd.ok())
                continue;
            if (slot.replacing) // never closed by the client: not whole
                ::unlink((PathOf(id, index) + ".new").c_str());
            slot = Slot{};
        }
}

void GpsHalLbsFiles::WriteStatus()
{
    const std::string path = StatusPath();
    GpsHalLog(log_, "PQY file path : %s \n", path.c_str());
    const zjx::unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777));
    if (!fd.ok()) {
        GpsHalLog(log_, "Error <%d> to open PQY status file\n", errno);
    } else {
        char field[LBSHAL_PQY_STATUS_SIZE] = {};
        std::snprintf(field, sizeof field, "%lu", static_cast<unsigned long>(std::time(nullptr)));
        if (::write(fd.get(), field, sizeof field) != static_cast<ssize_t>(sizeof field))
            GpsHalLog(log_, "Error <%d> to write PQY status file\n", errno);
        GpsHalLog(log_, "PQY downloaded at %s\n", field);
    }
    if (pqyWritten_) {
        if (pqyReread_ != nullptr)
            pqyReread_();
        pqyWritten_ = false;
    }
}

bool GpsHalLbsFiles::PqyDue(int thresholdDays, time_t now) const
{
    GpsHalLog(log_, "LBS: ChkDoLbsSync Entry \n");
    const std::string path = StatusPath();
    const zjx::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.ok()) {
        GpsHalLog(log_, "LBS: PQY Status file failed to open! Path: %s Errno = %d\n", path.c_str(),
            errno);
        return true;
    }
    char text[20] = {};
    const ssize_t n = ::read(fd.get(), text, 19);
    const time_t at = n > 0 ? static_cast<time_t>(std::strtoul(text, nullptr, 10)) : 0;
    struct tm local = {};
    (void)localtime_r(&at, &local);
    GpsHalLog(log_, "LBS: PQY last downloaded at %d/%d/%d %d:%02d:%02d\n", local.tm_mon + 1,
        local.tm_mday, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
    const long long age = static_cast<long long>(now) - static_cast<long long>(at);
    const long long limit = static_cast<long long>(thresholdDays) * 86400;
    GpsHalLog(log_, "LBS: ChkDoLbsSync : %d %d %d\n", static_cast<int>(now), static_cast<int>(at),
        static_cast<int>(limit));
    if (age <= limit) {
        GpsHalLog(log_, "LBS: No need to download PQY now\n");
        return false;
    }
    GpsHalLog(log_, "LBS: Download PQY now\n");
    return true;
}
