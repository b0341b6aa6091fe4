// Directory utilities of the imaging platform base. A search opens the directory part of its
// path once and filters the entries by kind and by a case-blind wildcard pattern ("*" any
// run, "?" one character) on the last path component; matching is greedy and never backtracks.
#include "mdir.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstring>

#include "mmem.h"
#include "mstring.h"

namespace {

bool IsSeparator(MChar c) { return c == '/' || c == '\\'; }

bool IsWildcard(MChar c) { return c == '*' || c == '?'; }

// Patterns are held in lower case, so an upper-case ASCII letter of a name matches its
// lower-case form; '?' matches any one character.
bool CharMatches(MChar name, MChar pattern)
{
    if (name == pattern || pattern == '?')
        return true;
    return name >= 'A' && name <= 'Z' && name - 'A' + 'a' == pattern;
}

MChar* CopyToHeap(const MChar* text, MLong length, MLong capacity)
{
    auto copy = static_cast<MChar*>(MMemAlloc(nullptr, capacity));
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}

void FillStatus(MFileStatus* status, const struct stat& info)
{
    if (S_ISDIR(info.st_mode))
        status->attribute = MFILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(info.st_mode))
        status->attribute = MFILE_ATTRIBUTE_NORMAL;
    else
        status->attribute = 0;
    status->fileSize = static_cast<MDWord>(info.st_size);
    status->changeTime = static_cast<MDWord>(info.st_ctime);
    status->accessTime = static_cast<MDWord>(info.st_atime);
    status->modifyTime = static_cast<MDWord>(info.st_mtime);
}

// One step of a search shared by the kind and status forms: the next entry that passes the
// filter and the pattern, with its stat record. False at the end of the directory or when an
// entry's status cannot be read; kind and status are stored for every file or directory read.
bool FindNext(MDirSearch* search, MChar* path, MLong* pKind, MFileStatus* pStatus)
{
    if (path != nullptr)
        path[0] = '\0';
    if (search == nullptr || search->dirStream == nullptr || path == nullptr)
        return false;
    size_t directoryLength = strlen(search->directory);
    for (;;) {
        search->entry = readdir(search->dirStream);
        if (search->entry == nullptr)
            return false;
        const MChar* name = search->entry->d_name;
        size_t nameLength = strlen(name);
        // A full path that does not fit the caller's buffer cannot be returned whole; such an
        // entry is passed over rather than written beyond the buffer.
        if (directoryLength + nameLength >= MDIR_MAX_PATH)
            continue;
        MChar fullPath[MDIR_MAX_PATH];
        memcpy(fullPath, search->directory, directoryLength);
        memcpy(fullPath + directoryLength, name, nameLength + 1);

        struct stat info;
        if (stat(fullPath, &info) != 0)
            return false;
        MLong kind;
        if (S_ISDIR(info.st_mode))
            kind = MDIR_KIND_DIRECTORY;
        else if (S_ISREG(info.st_mode))
            kind = MDIR_KIND_FILE;
        else
            continue;
        if (pKind != nullptr)
            *pKind = kind;
        if (pStatus != nullptr)
            FillStatus(pStatus, info);

        if (search->kindFilter != MDIR_KIND_BOTH && search->kindFilter != kind)
            continue;
        if (search->pattern != nullptr && !MIsMatchingStringEx(name, search->pattern))
            continue;
        memcpy(path, fullPath, directoryLength + nameLength + 1);
        return true;
    }
}

} // namespace

MBool MInitDirInfo(MDirSearch* search, const MChar* path)
{
    if (search == nullptr || path == nullptr)
        return MFalse;
    MLong length = MSCsLen(path);
    search->directory = CopyToHeap(path, length, length + 4);
    if (search->directory == nullptr)
        return MFalse;

    MLong componentStart = length;
    while (componentStart > 0 && !IsSeparator(path[componentStart - 1]))
        --componentStart;
    const MChar* component = path + componentStart;
    bool hasWildcard = false;
    for (const MChar* c = component; *c != '\0'; ++c)
        hasWildcard = hasWildcard || IsWildcard(*c);
    if (!hasWildcard)
        return MTrue;

    if (strcmp(component, "*.*") != 0 && strcmp(component, "*") != 0) {
        MLong componentLength = length - componentStart;
        search->pattern = CopyToHeap(component, componentLength, componentLength + 1);
        if (search->pattern == nullptr)
            return MFalse;
        for (MChar* c = search->pattern; *c != '\0'; ++c)
            if (*c >= 'A' && *c <= 'Z')
                *c = static_cast<MChar>(*c - 'A' + 'a');
    }
    search->directory[componentStart] = '\0';
    return MTrue;
}

MDirSearch* MDirStartFindS(const MChar* path, const MLong* pKind)
{
    if (path == nullptr || pKind == nullptr)
        return nullptr;
    auto search = static_cast<MDirSearch*>(MMemAlloc(nullptr, sizeof(MDirSearch)));
    if (search == nullptr)
        return nullptr;
    memset(search, 0, sizeof(MDirSearch));
    if (MInitDirInfo(search, path))
        search->dirStream = opendir(search->directory);
    if (search->dirStream == nullptr) {
        MDirEndFind(search);
        return nullptr;
    }
    search->kindFilter = *pKind;
    return search;
}

MDirSearch* MDirStartFindExS(const MChar* path, const MLong* pKind)
{
    return MDirStartFindS(path, pKind);
}

MBool MDirFindNextS(MDirSearch* search, MChar* path, MLong* pKind)
{
    return FindNext(search, path, pKind, nullptr) ? MTrue : MFalse;
}

MBool MDirFindNextExS(MDirSearch* search, MChar* path, MFileStatus* pStatus)
{
    return FindNext(search, path, nullptr, pStatus) ? MTrue : MFalse;
}

void MDirEndFind(MDirSearch* search)
{
    if (search == nullptr)
        return;
    if (search->directory != nullptr)
        MMemFree(nullptr, search->directory);
    if (search->pattern != nullptr)
        MMemFree(nullptr, search->pattern);
    if (search->dirStream != nullptr)
        closedir(search->dirStream);
    MMemFree(nullptr, search);
}

void MDirEndFindEx(MDirSearch* search) { MDirEndFind(search); }

MBool MIsDirectoryS(const MChar* path)
{
    if (path == nullptr)
        return MFalse;
    DIR* directory = opendir(path);
    if (directory == nullptr)
        return MFalse;
    closedir(directory);
    return MTrue;
}

MBool MDirectoryCreateS(const MChar* path)
{
    return path != nullptr && mkdir(path, 0775) == 0 ? MTrue : MFalse;
}

MBool MDirectoryRemoveS(const MChar* path)
{
    return path != nullptr && rmdir(path) == 0 ? MTrue : MFalse;
}

MBool MGetFileInfoS(MFileStatus* pStatus, const MChar* path)
{
    if (pStatus == nullptr || path == nullptr)
        return MFalse;
    struct stat info;
    if (stat(path, &info) != 0)
        return MFalse;
    FillStatus(pStatus, info);
    return MTrue;
}

MBool MIsSameFileS(const MChar* a, const MChar* b)
{
    if (a == nullptr || b == nullptr)
        return MFalse;
    return MSCsICmp(a, b) == 0 ? MTrue : MFalse;
}

// The wide comparison of this platform base reports every pair as equal.
MBool MIsSameFileW(const MWChar* a, const MWChar* b)
{
    return MWCsICmp(a, b) == 0 ? MTrue : MFalse;
}

// Forward pass: a '*' stops at the first name character that matches the pattern character
// after it.
MBool MIsMatchingString(const MChar* name, const MChar* pattern)
{
    const MLong n = MSCsLen(name);
    const MLong m = MSCsLen(pattern);
    MLong i = 0, j = 0;
    while (i < n && j < m) {
        if (CharMatches(name[i], pattern[j])) {
            ++i;
            ++j;
        } else if (pattern[j] != '*') {
            return MFalse;
        } else {
            if (j + 1 == m)
                return MTrue;
            MLong k = i;
            while (k < n && !CharMatches(name[k], pattern[j + 1]))
                ++k;
            if (k < n) {
                i = k + 1;
                j += 2;
            } else {
                i = n;
                j += 1;
            }
        }
    }
    if (i == n && j == m)
        return MTrue;
    return i == n && j == m - 1 && pattern[j] == '*' ? MTrue : MFalse;
}

// Backward pass from the ends of name and pattern; names it gives up on go to the forward pass.
MBool MIsMatchingStringEx(const MChar* name, const MChar* pattern)
{
    MLong i = MSCsLen(name) - 1;
    MLong j = MSCsLen(pattern) - 1;
    while (i >= 0 && j >= 0) {
        if (CharMatches(name[i], pattern[j])) {
            --i;
            --j;
        } else if (pattern[j] != '*') {
            return MIsMatchingString(name, pattern);
        } else {
            if (j == 0)
                return MTrue;
            MLong k = i;
            while (k >= 0 && !CharMatches(name[k], pattern[j - 1]))
                --k;
            if (k >= 0) {
                i = k - 1;
                j -= 2;
            } else {
                i = -1;
                j -= 1;
            }
        }
    }
    if (i == -1 && j == -1)
        return MTrue;
    if (i < 0 && j == 0 && pattern[0] == '*')
        return MTrue;
    return MIsMatchingString(name, pattern);
}
