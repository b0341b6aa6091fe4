// Directory utilities of the imaging platform base: listing a directory through a wildcard
// pattern, testing, creating and removing directories, reading a file's status and comparing
// paths. Exported for the library's callers; the imaging engines themselves never call them.
#pragma once

#include <dirent.h>

#include "quavix_types.h"

// Status of a file as the platform base reports it.
#define MFILE_ATTRIBUTE_DIRECTORY 8
#define MFILE_ATTRIBUTE_NORMAL 16

typedef struct __tag_file_status {
    MDWord attribute;  // MFILE_ATTRIBUTE_DIRECTORY, MFILE_ATTRIBUTE_NORMAL or 0
    MDWord fileSize;   // size in bytes, low 32 bits
    MDWord changeTime; // seconds since 1970
    MDWord accessTime;
    MDWord modifyTime;
} MFileStatus;
static_assert(sizeof(MFileStatus) == 20, "file status is five 32-bit words");

// Kinds of entries a search returns (kindFilter) and reports.
#define MDIR_KIND_FILE 0
#define MDIR_KIND_DIRECTORY 1
#define MDIR_KIND_BOTH 2

// The caller's path buffer holds this many bytes, terminator included.
#define MDIR_MAX_PATH 256

// Search handle, a heap record.
typedef struct __tag_dir_search {
    MLong kindFilter; // MDIR_KIND_*
    MChar* directory; // opened, and prefixed to every returned name
    MChar* pattern;   // lower-case name pattern, or 0 when every name matches
    DIR* dirStream;
    struct dirent* entry; // entry read last
} MDirSearch;

QUAVIX_API MDirSearch* MDirStartFindS(const MChar* path, const MLong* pKind);
QUAVIX_API MDirSearch* MDirStartFindExS(const MChar* path, const MLong* pKind);
QUAVIX_STATUS_API MBool MDirFindNextS(MDirSearch* search, MChar* path, MLong* pKind);
QUAVIX_STATUS_API MBool MDirFindNextExS(MDirSearch* search, MChar* path, MFileStatus* pStatus);
QUAVIX_API void MDirEndFind(MDirSearch* search);
QUAVIX_API void MDirEndFindEx(MDirSearch* search);

QUAVIX_STATUS_API MBool MIsDirectoryS(const MChar* path);
QUAVIX_STATUS_API MBool MDirectoryCreateS(const MChar* path);
QUAVIX_STATUS_API MBool MDirectoryRemoveS(const MChar* path);
QUAVIX_STATUS_API MBool MGetFileInfoS(MFileStatus* pStatus, const MChar* path);
// Paths are compared as text, ignoring ASCII case; nothing is resolved.
QUAVIX_STATUS_API MBool MIsSameFileS(const MChar* a, const MChar* b);
QUAVIX_STATUS_API MBool MIsSameFileW(const MWChar* a, const MWChar* b);

// Internal steps of a search (not exported; reachable by the library and its tests).
extern "C" MBool MInitDirInfo(MDirSearch* search, const MChar* path);
extern "C" MBool MIsMatchingString(const MChar* name, const MChar* pattern);
extern "C" MBool MIsMatchingStringEx(const MChar* name, const MChar* pattern);
