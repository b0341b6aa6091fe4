// File system adapter of the remote-screen core: UTF-16 paths from the core become UTF-8
// paths of at most 255 bytes (longer ones are refused), files are opened by mode bits, and
// folders are made along a whole path.
#pragma once

#include "zjx/base/export.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

constexpr int32_t RVQ_FS_WRITE = 0x1;      // created or truncated, for writing
constexpr int32_t RVQ_FS_READ_WRITE = 0x2; // truncated, for reading and writing
constexpr int32_t RVQ_FS_READ = 0x4;

extern "C" {
// Makes every missing folder along path with mode; 0 when the path exists at the end, -1 for
// an empty path, a path of 300 bytes or more, or a folder that cannot be made.
ZJX_EXPORT int32_t RVQ_Make_Dir(const char* path, uint32_t mode);
}

void rvq_fs_terminate();
// The default transfer folder as UTF-16 (0-terminated) into out of out_bytes bytes, made
// first when missing; returns 1.
int32_t rvq_fs_get_directory(void* ignored, uint16_t* out, int32_t out_bytes);
const uint16_t* rvq_fs_get_skin_path();
// Opens path by the mode bits under the rule of rvq_fs_open_beneath with the transfer folder,
// as the file transfer does; null (errno set) when refused.
FILE* rvq_fs_open(const uint16_t* path, int32_t mode);
int32_t rvq_fs_read(FILE* handle, void* buffer, int32_t n);
int32_t rvq_fs_write(FILE* handle, const void* buffer, int32_t n);
void rvq_fs_close(FILE* handle);
// Removes path under the same rule; returns 0.
int32_t rvq_fs_unlink(const uint16_t* path);
// The size of the regular file rvq_fs_open would open, or -1 when it cannot be examined.
int64_t rvq_fs_get_size(const uint16_t* path);
int32_t rvq_fs_end_session(void* ignored, int32_t result);

// Opens path with the open(2) flags and mode. A path beneath folder is walked one name at a
// time from the folder and no symbolic link on the way, nor the file itself, is followed (the
// folder may be reached through links); any other path is opened as given. Only a regular
// file is opened (a FIFO or device would hold the command task). -1 with errno when refused.
int rvq_fs_open_beneath(const std::string& folder, const std::string& path, int flags, mode_t mode);
// Removes path under the same rule; 0 when it is gone.
int rvq_fs_unlink_beneath(const std::string& folder, const std::string& path);
// Whether a file (or a link) by that name is there, links not followed.
bool rvq_fs_name_taken(const std::string& path);
