// Platform layer of the ActiveSync engine: every module reaches the C library, clock, files,
// log and timers through these EAS_ functions. It also owns the device identity strings, the
// global log switch and XML text escaping. It keeps no session state.
#pragma once

#include <zjx/base/export.h>

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Log switch: non-zero sends engine messages to the Android log (INFO, tag "EAS_DEBUG").
ZJX_EXPORT extern int32_t g_bEnableLog;
ZJX_EXPORT int32_t EAS_LOG_ENABLE(int32_t flag);

// printf-style engine log line; formats nothing while the switch is off.
ZJX_EXPORT void EAS_Log(const char* pcFormat, ...) __attribute__((format(printf, 1, 2)));
#define EAS_LOG(...)                                                                               \
    do {                                                                                           \
        if (g_bEnableLog)                                                                          \
            EAS_Log(__VA_ARGS__);                                                                  \
    } while (0)

// Device identity, filled fresh for each request line and header block.
typedef struct EASDevInfo {
    char pcReserved[32];
    char pcDeviceIdPrefix[8];
    char pcClientName[8];
    char pcClientVersion[16];
    char pcDeviceType[8];
    char pcReservedTail[256];
} EASDevInfo;
void OemEAS_GetDevInfo(EASDevInfo* rec);

// Strings.
ZJX_EXPORT uint16_t EAS_strlen(const char* text);
ZJX_EXPORT uint32_t EAS_longstrlen(const char* text);
ZJX_EXPORT char* EAS_strcpy(char* dst, const char* src);
ZJX_EXPORT char* EAS_strncpy(char* dst, const char* src, uint32_t len);
ZJX_EXPORT char* EAS_strcat(char* buf, const char* text);
ZJX_EXPORT char* EAS_longstrcat(char* buf, const char* text);
[[nodiscard]] ZJX_EXPORT int EAS_strcmp(const char* a, const char* b);
[[nodiscard]] ZJX_EXPORT int EAS_strncmp(const char* a, const char* b, uint32_t len);
[[nodiscard]] ZJX_EXPORT int EAS_stricmp(const char* a, const char* b);
ZJX_EXPORT char* EAS_strchr(const char* text, int c);
ZJX_EXPORT char* EAS_strrchr(const char* text, int c);
ZJX_EXPORT char* EAS_strstr(const char* text, const char* pattern);
ZJX_EXPORT char* EAS_strrev(char* text);
ZJX_EXPORT char* EAS_toLowerStr(char* text);
ZJX_EXPORT char* EAS_strdup(const char* text);
ZJX_EXPORT char* EAS_strbegininsert(char* text, const char* prefix);
ZJX_EXPORT char* EAS_strtok(char* text, const char* delims);
ZJX_EXPORT char* EAS_strtok_r(char* text, const char* delims, char** pos);
[[nodiscard]] ZJX_EXPORT int32_t EAS_atoi(const char* text);
ZJX_EXPORT char* EAS_itoa(int32_t value, char* buf, int radix);

// Memory. Every engine allocation is zero-filled; EAS_freemem drops and clears an owned pointer.
ZJX_EXPORT void* EAS_malloc(uint32_t size);
ZJX_EXPORT void* EAS_free(void* p);
ZJX_EXPORT void EAS_freemem(void* pp); // pp is the address of a pointer variable
ZJX_EXPORT void* EAS_realloc(void* p, uint32_t size);
ZJX_EXPORT void* EAS_reallocEX(void* p, uint32_t len, uint32_t size);
ZJX_EXPORT void* EAS_memcpy(void* dst, const void* src, uint32_t n);
ZJX_EXPORT void* EAS_memmove(void* dst, const void* src, uint32_t n);
ZJX_EXPORT void* EAS_memset(void* dst, int c, uint32_t n);
[[nodiscard]] ZJX_EXPORT int EAS_memcmp(const void* a, const void* b, uint32_t n);
ZJX_EXPORT void* EAS_grow(void* p, uint32_t n);

// Files: C library streams, always binary read/write.
ZJX_EXPORT FILE* EAS_fopen(const char* path, const char* mode);
ZJX_EXPORT FILE* EAS_fcreate(const char* path, const char* mode);
ZJX_EXPORT int EAS_fclose(FILE* file);
ZJX_EXPORT uint32_t EAS_fread(void* buf, uint32_t count, uint32_t size, FILE* file);
ZJX_EXPORT uint32_t EAS_fwrite(const void* data, uint32_t count, uint32_t size, FILE* file);
[[nodiscard]] ZJX_EXPORT int EAS_fseek(FILE* file, int32_t offset, int whence);
[[nodiscard]] ZJX_EXPORT int32_t EAS_ftell(FILE* file);
[[nodiscard]] ZJX_EXPORT int EAS_FSFileSize(const char* path, uint32_t* size);
[[nodiscard]] ZJX_EXPORT int EAS_FSIsFileExist(const char* path);
ZJX_EXPORT int EAS_fdelete(const char* path);
[[nodiscard]] ZJX_EXPORT int EAS_fRename(const char* from, const char* to);

// Time, timers and chance.
ZJX_EXPORT uint32_t EAS_GetTimeStampInSec(void);
ZJX_EXPORT void EAS_Sleep(uint32_t ms);
ZJX_EXPORT uint32_t EAS_SetTimer(uint32_t ms);
ZJX_EXPORT int EAS_KillTimer(uint32_t id);
[[nodiscard]] ZJX_EXPORT int EAS_GetTimeSum(void);
[[nodiscard]] ZJX_EXPORT int EAS_GetTimeFromTimeSum(void);
[[nodiscard]] ZJX_EXPORT int32_t EAS_rand(void);

// XML text escaping into a buffer owned by the layer (valid until the next call).
ZJX_EXPORT extern const char xml_tab[];
ZJX_EXPORT extern const char xml_slashn[];
ZJX_EXPORT extern const char xml_slashr[];
ZJX_EXPORT extern const char xml_quot[];
ZJX_EXPORT extern const char xml_amp[];
ZJX_EXPORT extern const char xml_apos[];
ZJX_EXPORT extern const char xml_lt[];
ZJX_EXPORT extern const char xml_gt[];
ZJX_EXPORT char* EAS_XmlConvertText(const char* text);
ZJX_EXPORT void EAS_XmlConvertFree(void);

#ifdef __cplusplus
}
#endif
