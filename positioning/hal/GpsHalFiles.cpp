// File sessions for the engine. Every failure is one log line and a 0 result; what a missing
// file means is the engine's to decide.
#include "GpsHalFiles.h"

#include "GpsHalConfig.h"
#include "GpsHalLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int GpsHalMakeDirs(const char* path)
{
    if (path == nullptr)
        return -1;
    size_t length = strlen(path);
    if (length >= 256) {
        errno = ENAMETOOLONG;
        return -1;
    }
    struct stat info;
    if (stat(path, &info) == 0)
        return 0;
    char prefix[256];
    for (size_t i = 1; i < length; ++i) {
        if (path[i] != '/')
            continue;
        memcpy(prefix, path, i);
        prefix[i] = '\0';
        if (mkdir(prefix, 0700) != 0 && errno != EEXIST)
            return -1;
    }
    if (mkdir(path, 0700) != 0 && errno != EEXIST)
        return -1;
    return 0;
}

void GpsHalFilesOpen(GpsHalConfig* platform)
{
    TpStrCopy(platform->pqyPath, sizeof platform->pqyPath, platform->acPqyDir);
    TpStrAppend(platform->pqyPath, sizeof platform->pqyPath, platform->pqyFileName);
    platform->pqyFd = -1;

    errno = 0;
    (void)GpsHalMakeDirs(platform->acNvStoDir); // errno is logged below
    int error = errno;
    GpsHalLog(platform, "NVRAM directory [%s] created (%d:%s)!\n", platform->acNvStoDir, error,
        strerror(error));
    TpStrCopy(platform->nvPath, sizeof platform->nvPath, platform->acNvStoDir);
    TpStrAppend(platform->nvPath, sizeof platform->nvPath, platform->acNvStoName);
    platform->nvFile = nullptr;

    (void)GpsHalMakeDirs(platform->acEEDir); // opening the file reports a missing folder
    TpStrCopy(platform->eePath, sizeof platform->eePath, platform->acEEDir);
    TpStrAppend(platform->eePath, sizeof platform->eePath, platform->acEEFileName);
    platform->eeFd = -1;
}

int GpsHalNvOpenWrite(GpsHalConfig* platform)
{
    if (platform->cSuppressNvmemWrite) {
        GpsHalLog(platform, "Create NVRAM file - suppressed\n");
        return 1;
    }
    if (platform->nvFile != nullptr)
        fclose(platform->nvFile);
    platform->nvFile = fopen(platform->nvPath, "w+");
    if (platform->nvFile == nullptr) {
        int error = errno;
        GpsHalLog(platform, "NVRAM file [%s] open(w+) error (%d:%s)\n", platform->nvPath, error,
            strerror(error));
        return 0;
    }
    GpsHalLog(platform, "NVRAM file open([%s],w+) OK\n", platform->nvPath);
    return 1;
}

int GpsHalNvOpenRead(GpsHalConfig* platform)
{
    if (platform->nvFile != nullptr)
        fclose(platform->nvFile);
    platform->nvFile = fopen(platform->nvPath, "r");
    if (platform->nvFile == nullptr) {
        int error = errno;
        GpsHalLog(platform, "NVRAM file [%s] open(r) error (%d:%s)\n", platform->nvPath, error,
            strerror(error));
        return 0;
    }
    GpsHalLog(platform, "NVRAM file [%s] opened for reading\n", platform->nvPath);
    return 1;
}

uint16_t GpsHalNvWrite(GpsHalConfig* platform, const void* bytes, uint16_t length)
{
    if (platform->cSuppressNvmemWrite) {
        GpsHalLog(platform, "Write NVRAM file - suppressed\n");
        return length;
    }
    if (platform->nvFile == nullptr) {
        GpsHalLog(platform, "Attempt to write to not opened NV storage file\n");
        return 0;
    }
    return (uint16_t)fwrite(bytes, 1, length, platform->nvFile);
}

uint16_t GpsHalNvRead(GpsHalConfig* platform, void* buffer, uint16_t size)
{
    if (platform->nvFile == nullptr) {
        GpsHalLog(platform, "Attempt to read from  not opened NV storage file\n");
        return 0;
    }
    return (uint16_t)fread(buffer, 1, size, platform->nvFile);
}

void GpsHalNvClose(GpsHalConfig* platform)
{
    if (platform->nvFile != nullptr) {
        fclose(platform->nvFile);
        platform->nvFile = nullptr;
        GpsHalLog(platform, "Closed NVRAM file\n");
    } else if (platform->cSuppressNvmemWrite) {
        GpsHalLog(platform, "Close NVRAM file - suppressed\n");
    } else {
        GpsHalLog(platform, "Attempt to close not opened NV storage file\n");
    }
}

bool GpsHalNvIsOpen(const GpsHalConfig* platform) { return platform->nvFile != nullptr; }

int GpsHalEeOpen(GpsHalConfig* platform)
{
    if (platform->eeFd >= 0)
        close(platform->eeFd); // the platform record keeps its descriptors plain (GpsHalConfig.h)
    platform->eeFd = open(platform->eePath, O_RDONLY | O_CLOEXEC);
    if (platform->eeFd < 0) {
        GpsHalLog(platform, "CBEE file [%s] open failed %s!\n", platform->eePath, strerror(errno));
        return 0;
    }
    GpsHalLog(
        platform, "CBEE file [%s] opened for reading (fd=%d)\n", platform->eePath, platform->eeFd);
    return 1;
}

uint16_t GpsHalEeRead(GpsHalConfig* platform, void* buffer, uint16_t size)
{
    if (platform->eeFd < 0) {
        GpsHalLog(platform, "Attempt to read from  not opened CBEE file\n");
        return 0;
    }
    ssize_t got = read(platform->eeFd, buffer, size);
    return got > 0 ? (uint16_t)got : 0;
}

void GpsHalEeSeek(GpsHalConfig* platform, uint32_t offset)
{
    if (platform->eeFd >= 0)
        lseek(platform->eeFd, (off_t)offset, SEEK_SET);
}

void GpsHalEeClose(GpsHalConfig* platform)
{
    if (platform->eeFd < 0) {
        GpsHalLog(platform, "Attempt to close unopened CBEE storage file\n");
        return;
    }
    GpsHalLog(platform, "Closed CBEE file (fd=%d)\n", platform->eeFd);
    close(platform->eeFd); // the platform record keeps its descriptors plain (GpsHalConfig.h)
    platform->eeFd = -1;
}

int GpsHalPqyOpen(GpsHalConfig* platform)
{
    if (platform->pqyFd >= 0)
        close(platform->pqyFd); // the platform record keeps its descriptors plain (GpsHalConfig.h)
    platform->pqyFd = open(platform->pqyPath, O_RDONLY | O_CLOEXEC);
    if (platform->pqyFd < 0) {
        GpsHalLog(platform, "PQY file was not found!\n");
        return 0;
    }
    GpsHalLog(
        platform, "PQY file [%s] opened for reading (fd=%d)\n", platform->pqyPath, platform->pqyFd);
    return 1;
}

uint16_t GpsHalPqyRead(GpsHalConfig* platform, void* buffer, uint16_t size)
{
    if (platform->pqyFd < 0)
        return 0;
    ssize_t got = read(platform->pqyFd, buffer, size);
    return got > 0 ? (uint16_t)got : 0;
}

void GpsHalPqyClose(GpsHalConfig* platform)
{
    if (platform->pqyFd < 0) {
        GpsHalLog(platform, "Attempt to close not opened PQY file\n");
        return;
    }
    GpsHalLog(platform, "Closed PQY  file (fd=%d)\n", platform->pqyFd);
    close(platform->pqyFd); // the platform record keeps its descriptors plain (GpsHalConfig.h)
    platform->pqyFd = -1;
}
