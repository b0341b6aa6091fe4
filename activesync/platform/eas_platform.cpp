// Platform layer of the ActiveSync engine: C library, clock, files, log and timers behind the
// EAS_ functions, the device identity strings, the log switch and XML escaping.
#include "eas_platform.h"

#include <android/log.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <chrono>

#include <zjx/base/clock.h>

#include "eas_jni_bridge.h"

extern "C" {

int32_t g_bEnableLog = 0;

const char xml_tab[] = "&#9;";
const char xml_slashn[] = "&#10;";
const char xml_slashr[] = "&#13;";
const char xml_quot[] = "&quot;";
const char xml_amp[] = "&amp;";
const char xml_apos[] = "&apos;";
const char xml_lt[] = "&lt;";
const char xml_gt[] = "&gt;";
}

namespace {
char* g_xmlEscapeBuffer = nullptr;
char* g_strtokPosition = nullptr;
} // namespace

int32_t EAS_LOG_ENABLE(int32_t flag)
{
    g_bEnableLog = flag;
    return flag;
}

void EAS_Log(const char* pcFormat, ...)
{
    if (!g_bEnableLog)
        return;
    va_list args;
    va_start(args, pcFormat);
    __android_log_vprint(ANDROID_LOG_INFO, "EAS_DEBUG", pcFormat, args);
    va_end(args);
}

void OemEAS_GetDevInfo(EASDevInfo* rec)
{
    if (!rec)
        return;
    memset(rec, 0, sizeof(*rec));
    strcpy(rec->pcDeviceIdPrefix, "ZJMC");
    strcpy(rec->pcClientName, "ZJEAS");
    strcpy(rec->pcClientVersion, "S2.77Z");
    strcpy(rec->pcDeviceType, "ZJPhone");
    EAS_LOG("---------- %s ----------", rec->pcClientVersion);
}

// ---- Strings

uint16_t EAS_strlen(const char* text)
{
    if (!text)
        return 0;
    return static_cast<uint16_t>(strlen(text)); // wraps at 65536 as on the phone
}

uint32_t EAS_longstrlen(const char* text) { return text ? static_cast<uint32_t>(strlen(text)) : 0; }

char* EAS_strcpy(char* dst, const char* src) { return strcpy(dst, src); }

char* EAS_strncpy(char* dst, const char* src, uint32_t len)
{
    memset(dst, 0, len);
    uint32_t i = 0;
    if (src) {
        for (; i < len && src[i] != '\0'; ++i)
            dst[i] = src[i];
    }
    dst[len] = '\0';
    return dst;
}

char* EAS_strcat(char* buf, const char* text)
{
    if (!buf || !text)
        return buf;
    uint16_t end = EAS_strlen(buf);
    strcpy(buf + end, text);
    return buf;
}

char* EAS_longstrcat(char* buf, const char* text)
{
    if (!buf || !text)
        return buf;
    strcpy(buf + EAS_longstrlen(buf), text);
    return buf;
}

int EAS_strcmp(const char* a, const char* b)
{
    if (!a || !b)
        return 1;
    return strcmp(a, b) == 0 ? 0 : 1;
}

int EAS_strncmp(const char* a, const char* b, uint32_t len)
{
    if (!a || !b)
        return 1;
    if (len == 0)
        len = 1;
    for (uint32_t i = 0; i < len; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca != cb)
            return ca - cb;
        if (ca == '\0')
            return 0;
    }
    return 0;
}

int EAS_stricmp(const char* a, const char* b)
{
    if (!a || !b)
        return 1;
    for (size_t i = 0;; ++i) {
        unsigned char ca = static_cast<unsigned char>(a[i]);
        unsigned char cb = static_cast<unsigned char>(b[i]);
        if (ca == cb) {
            if (ca == '\0')
                return 0;
            continue;
        }
        if (ca - cb == 32 || cb - ca == 32)
            continue;
        return ca - cb;
    }
}

char* EAS_strchr(const char* text, int c)
{
    if (!text || c == 0)
        return nullptr;
    return const_cast<char*>(strchr(text, c));
}

char* EAS_strrchr(const char* text, int c)
{
    if (!text)
        return nullptr;
    return const_cast<char*>(strrchr(text, c));
}

char* EAS_strstr(const char* text, const char* pattern)
{
    if (!text || !pattern || text[0] == '\0')
        return nullptr;
    return const_cast<char*>(strstr(text, pattern));
}

char* EAS_strrev(char* text)
{
    if (!text)
        return text;
    size_t n = strlen(text);
    for (size_t i = 0; i < n / 2; ++i) {
        char t = text[i];
        text[i] = text[n - 1 - i];
        text[n - 1 - i] = t;
    }
    return text;
}

char* EAS_toLowerStr(char* text)
{
    if (!text)
        return text;
    for (char* p = text; *p; ++p) {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<char>(*p + 32);
    }
    return text;
}

char* EAS_strdup(const char* text)
{
    if (!text)
        return nullptr;
    uint32_t n = EAS_longstrlen(text);
    char* copy = static_cast<char*>(EAS_malloc(n + 1));
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

char* EAS_strbegininsert(char* text, const char* prefix)
{
    if (!text || !prefix)
        return text;
    char* old = EAS_strdup(text);
    if (!old)
        return nullptr;
    strcpy(text, prefix);
    strcat(text, old);
    EAS_free(old);
    return text;
}

char* EAS_strtok(char* text, const char* delims)
{
    char* scan = text ? text : g_strtokPosition;
    if (!scan || !delims)
        return nullptr;
    char* hit = strpbrk(scan, delims);
    if (!hit)
        return nullptr; // the last piece is never a token; position kept
    *hit = '\0';
    g_strtokPosition = hit + 1;
    return scan;
}

char* EAS_strtok_r(char* text, const char* delims, char** pos)
{
    char* scan;
    if (text) {
        if (text[0] == '\0') {
            if (pos)
                *pos = text;
            return text;
        }
        scan = text;
    } else {
        if (!pos || !*pos || **pos == '\0')
            return nullptr;
        scan = *pos;
    }
    if (!delims)
        return nullptr;
    while (*scan && strchr(delims, *scan))
        ++scan;
    if (*scan == '\0') {
        if (pos)
            *pos = scan;
        return scan;
    }
    char* end = scan;
    while (*end && !strchr(delims, *end))
        ++end;
    if (*end) {
        *end = '\0';
        if (pos)
            *pos = end + 1;
    } else if (pos) {
        *pos = end;
    }
    return scan;
}

int32_t EAS_atoi(const char* text)
{
    if (!text)
        return 0;
    bool negative = false;
    if (*text == '-') {
        negative = true;
        ++text;
    }
    uint32_t value = 0; // wraps like the phone's 32-bit arithmetic
    for (; *text; ++text) {
        if (*text >= '0' && *text <= '9') {
            value = value * 10u + static_cast<uint32_t>(*text - '0');
        } else if (value != 0) {
            break;
        }
    }
    return static_cast<int32_t>(negative ? 0u - value : value);
}

char* EAS_itoa(int32_t value, char* buf, int /*radix*/)
{
    if (!buf)
        return buf;
    uint32_t magnitude
        = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    char* p = buf;
    do {
        *p++ = static_cast<char>('0' + magnitude % 10u);
        magnitude /= 10u;
    } while (magnitude);
    if (value < 0)
        *p++ = '-';
    *p = '\0';
    return EAS_strrev(buf);
}

// ---- Memory

void* EAS_malloc(uint32_t size) { return calloc(1, size ? size : 1); }

void* EAS_free(void* p)
{
    if (p)
        free(p);
    return p;
}

void EAS_freemem(void* pp)
{
    if (!pp)
        return;
    void** slot = static_cast<void**>(pp);
    if (*slot)
        free(*slot);
    *slot = nullptr;
}

void* EAS_realloc(void* p, uint32_t size) { return realloc(p, size); }

void* EAS_reallocEX(void* p, uint32_t len, uint32_t size)
{
    void* block = EAS_malloc(size);
    if (!block)
        return nullptr;
    if (p && len) {
        memcpy(block, p, len < size ? len : size);
        free(p);
    }
    return block;
}

void* EAS_memcpy(void* dst, const void* src, uint32_t n) { return memcpy(dst, src, n); }
void* EAS_memmove(void* dst, const void* src, uint32_t n) { return memmove(dst, src, n); }
void* EAS_memset(void* dst, int c, uint32_t n) { return memset(dst, c, n); }
int EAS_memcmp(const void* a, const void* b, uint32_t n) { return memcmp(a, b, n); }
void* EAS_grow(void* p, uint32_t /*n*/) { return p; }

// ---- Files

FILE* EAS_fopen(const char* path, const char* /*mode*/)
{
    return path ? fopen(path, "r+b") : nullptr;
}

FILE* EAS_fcreate(const char* path, const char* /*mode*/)
{
    return path ? fopen(path, "w+b") : nullptr;
}

int EAS_fclose(FILE* file) { return file ? fclose(file) : -1; }

uint32_t EAS_fread(void* buf, uint32_t count, uint32_t size, FILE* file)
{
    if (!buf || !file)
        return 0;
    return static_cast<uint32_t>(fread(buf, size, count, file));
}

uint32_t EAS_fwrite(const void* data, uint32_t count, uint32_t size, FILE* file)
{
    if (!data || !file)
        return 0;
    return static_cast<uint32_t>(fwrite(data, size, count, file));
}

int EAS_fseek(FILE* file, int32_t offset, int whence)
{
    int origin;
    switch (whence) {
    case 0:
        origin = SEEK_SET;
        break;
    case 1:
        origin = SEEK_CUR;
        break;
    case 2:
        origin = SEEK_END;
        break;
    default:
        return -1;
    }
    if (!file)
        return -1;
    return fseek(file, offset, origin) == 0 ? 0 : -1;
}

int32_t EAS_ftell(FILE* file)
{
    if (!file)
        return 0;
    long pos = ftell(file);
    return pos < 0 ? 0 : static_cast<int32_t>(pos);
}

int EAS_FSFileSize(const char* path, uint32_t* size)
{
    if (!path)
        return 0;
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    fseek(f, 0, SEEK_END);
    long end = ftell(f);
    fclose(f);
    if (size)
        *size = end < 0 ? 0 : static_cast<uint32_t>(end);
    return 1;
}

int EAS_FSIsFileExist(const char* path)
{
    if (!path)
        return 0;
    FILE* f = fopen(path, "rb");
    if (!f)
        return 0;
    fclose(f);
    return 1;
}

int EAS_fdelete(const char* path) { return path && remove(path) == 0 ? 1 : 0; }

int EAS_fRename(const char* from, const char* to)
{
    return from && to && rename(from, to) == 0 ? 1 : 0;
}

// ---- Time, timers and chance

uint32_t EAS_GetTimeStampInSec(void) { return static_cast<uint32_t>(time(nullptr)); }

// A pause the engine makes on purpose (after a Ping answer, before a Provision request): a
// stretch of protocol time, so it keeps its length against the peer's timers.
void EAS_Sleep(uint32_t ms)
{
    const int64_t real = zjx::real_wait(std::chrono::milliseconds(ms)).count();
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(real / 1000);
    ts.tv_nsec = static_cast<long>(real % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) { }
}

uint32_t EAS_SetTimer(uint32_t ms) { return JNI_StartEASTimer(ms); }

int EAS_KillTimer(uint32_t id)
{
    JNI_KillEASTimer(id);
    return 1;
}

int EAS_GetTimeSum(void)
{
    EAS_LOG("[EAS_Platform] EAS_GetTimeSum() is not implemented");
    return 1;
}

int EAS_GetTimeFromTimeSum(void)
{
    EAS_LOG("[EAS_Platform] EAS_GetTimeFromTimeSum() is not implemented");
    return 1;
}

int32_t EAS_rand(void) { return static_cast<int32_t>(lrand48()); }

// ---- XML escaping

char* EAS_XmlConvertText(const char* text)
{
    if (!text)
        return nullptr;
    uint16_t len = EAS_strlen(text);
    EAS_XmlConvertFree();
    g_xmlEscapeBuffer = static_cast<char*>(EAS_malloc(6u * len + 1u));
    if (!g_xmlEscapeBuffer)
        return nullptr;
    char* out = g_xmlEscapeBuffer;
    for (uint16_t i = 0; i < len; ++i) {
        const char* replacement = nullptr;
        switch (text[i]) {
        case '\t':
            replacement = xml_tab;
            break;
        case '\n':
            replacement = xml_slashn;
            break;
        case '\r':
            replacement = xml_slashr;
            break;
        case '"':
            replacement = xml_quot;
            break;
        case '&':
            replacement = xml_amp;
            break;
        case '\'':
            replacement = xml_apos;
            break;
        case '<':
            replacement = xml_lt;
            break;
        case '>':
            replacement = xml_gt;
            break;
        default:
            break;
        }
        if (replacement) {
            size_t n = strlen(replacement);
            memcpy(out, replacement, n);
            out += n;
        } else {
            *out++ = text[i];
        }
    }
    return g_xmlEscapeBuffer;
}

void EAS_XmlConvertFree(void) { EAS_freemem(&g_xmlEscapeBuffer); }
