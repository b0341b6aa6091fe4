// Sync time stamps and the time-zone record: a small date arithmetic (a date and time moved by
// an hour and minute offset with carries into day, month and year), the rewriting of stored
// time texts into one canonical form, and the 172-byte time-zone structure of the calendar
// format converted to and from the engine's record (biases kept with the opposite sign).
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include <zjx/base/byte_order.h>

#include "eas_platform.h"
#include "eas_sync.h"

namespace {

constexpr uint32_t kBias = 0;
constexpr uint32_t kStandardName = 4;
constexpr uint32_t kStandardDate = 68;
constexpr uint32_t kStandardBias = 84;
constexpr uint32_t kDaylightName = 88;
constexpr uint32_t kDaylightDate = 152;
constexpr uint32_t kDaylightBias = 168;
constexpr uint32_t kNameSize = 64;
constexpr uint32_t kDateSize = 16;

// Copies one record into the other, negating the three biases (the same layout both ways).
void Convert(const uint8_t* from, uint8_t* to)
{
    memset(to, 0, EAS_TIMEZONE_SIZE);
    for (uint32_t off : {kBias, kStandardBias, kDaylightBias}) {
        uint32_t v = zjx::load_le32(from + off);
        zjx::store_le32(to + off, 0u - v); // 32-bit wrap, as the device computes it
    }
    memcpy(to + kStandardName, from + kStandardName, kNameSize);
    memcpy(to + kDaylightName, from + kDaylightName, kNameSize);
    for (uint32_t i = 0; i < kDateSize; i += 2) {
        zjx::store_le16(to + kStandardDate + i, zjx::load_le16(from + kStandardDate + i));
        zjx::store_le16(to + kDaylightDate + i, zjx::load_le16(from + kDaylightDate + i));
    }
}

// Digits at fixed positions of a working copy (a short text reads its missing digits as 0).
int32_t Digits(const char* text, size_t from, size_t count)
{
    int32_t v = 0;
    for (size_t i = from; i < from + count; ++i)
        v = v * 10 + ((text[i] >= '0' && text[i] <= '9') ? text[i] - '0' : 0);
    return v;
}

// Working copy of at most max characters, padded with zeros.
void Copy(char* buf, size_t size, const char* text, size_t max)
{
    memset(buf, 0, size);
    memcpy(buf, text, strnlen(text, max));
}

// Replaces *field by a new text; -1 when memory fails (the field is then empty).
int32_t Replace(char** field, const char* text)
{
    EAS_freemem(field);
    *field = EAS_strdup(text);
    return *field ? 0 : -1;
}

// Email form "YYYY-MM-DDTHH:MM:SS.mmmZ", moved by 0 hours and 0 minutes.
int32_t RewriteEmailTime(char** field)
{
    if (!*field)
        return 0;
    char w[32];
    Copy(w, sizeof(w), *field, 29);
    int32_t in[5]
        = {Digits(w, 0, 4), Digits(w, 5, 2), Digits(w, 8, 2), Digits(w, 11, 2), Digits(w, 14, 2)};
    int32_t out[5];
    if (Sync_GetUpdatedTimeStamp(in, 0, 0, out) != 0)
        return -1;
    char text[48];
    snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", out[0], out[1], out[2],
        out[3], out[4], Digits(w, 17, 2), Digits(w, 20, 3));
    return Replace(field, text);
}

// Calendar form "YYYYMMDDTHHMM00Z", moved by the given minutes (0, -1 or +1).
int32_t RewriteCalendarTime(char** field, int32_t minutes, bool allDayEnd, bool toLocal)
{
    if (!*field)
        return 0;
    char w[32];
    Copy(w, sizeof(w), *field, 24);
    int32_t in[5]
        = {Digits(w, 0, 4), Digits(w, 4, 2), Digits(w, 6, 2), Digits(w, 9, 2), Digits(w, 11, 2)};
    int32_t out[5];
    if (Sync_GetUpdatedTimeStamp(in, 0, 0, out) != 0)
        return -1;
    if (allDayEnd && (!toLocal || (out[3] == 0 && out[4] == 0))) {
        int32_t step[5];
        memcpy(step, out, sizeof(step));
        if (Sync_GetUpdatedTimeStamp(step, 0, minutes, out) != 0)
            return -1;
    }
    char text[40];
    snprintf(
        text, sizeof(text), "%04d%02d%02dT%02d%02d00Z", out[0], out[1], out[2], out[3], out[4]);
    return Replace(field, text);
}

} // namespace

extern "C" {

int32_t Sync_IsLeapYear(int32_t nYear)
{
    return ((nYear % 4 == 0 && nYear % 100 != 0) || nYear % 400 == 0) ? 1 : 0;
}

int32_t Sync_GetUpdatedTimeStamp(const int32_t* pIn, int32_t nHour, int32_t nMinute, int32_t* pOut)
{
    if (!pIn || !pOut)
        return -1;
    int32_t year = pIn[0], month = pIn[1], day = pIn[2], hour = pIn[3], minute = pIn[4];
    minute += nMinute;
    if (minute >= 60) {
        minute %= 60;
        ++hour;
    } else if (minute < 0) {
        minute = minute % 60 + 60;
        --hour;
    }
    hour += nHour;
    if (hour >= 24) {
        hour %= 24;
        ++day;
    } else if (hour < 0) {
        hour = hour % 24 + 24;
        --day;
    }
    if (day == 0)
        --month;
    switch (month) {
    case 0:
        --year;
        month = 12;
        day = 31;
        break;
    case 1:
    case 3:
    case 5:
    case 7:
    case 8:
    case 10:
    case 12:
        if (day >= 32) {
            day = 1;
            ++month;
        } else if (day == 0) {
            day = 31;
        }
        break;
    case 2:
        if (day > (Sync_IsLeapYear(year) ? 29 : 28)) {
            day = 1;
            month = 3;
        } else if (day == 0) {
            day = Sync_IsLeapYear(year) ? 29 : 28;
        }
        break;
    case 4:
    case 6:
    case 9:
    case 11:
        if (day > 30) {
            day = 1;
            ++month;
        } else if (day == 0) {
            day = 30;
        }
        break;
    default:
        break;
    }
    if (month > 12) {
        month %= 12;
        ++year;
    }
    pOut[0] = year;
    pOut[1] = month;
    pOut[2] = day;
    pOut[3] = hour;
    pOut[4] = minute;
    return 0;
}

int32_t Sync_MakeTimeZoneString(uint8_t** ppOut, uint32_t* pulLen, const EASTimeZone* pstTz)
{
    if (pulLen)
        *pulLen = 0;
    if (!ppOut || !pulLen || !pstTz)
        return 0;
    uint8_t wire[EAS_TIMEZONE_SIZE];
    Convert(pstTz->abData, wire);
    *ppOut = static_cast<uint8_t*>(EAS_malloc(EAS_TIMEZONE_SIZE));
    if (!*ppOut)
        return 0;
    memcpy(*ppOut, wire, EAS_TIMEZONE_SIZE);
    *pulLen = EAS_TIMEZONE_SIZE;
    return 1;
}

int32_t Sync_ParseTimeZoneString(const uint8_t* pWire, uint32_t ulSize, EASTimeZone* pstTz)
{
    if (!pWire || !pstTz || ulSize == 0)
        return 6;
    if (ulSize < EAS_TIMEZONE_SIZE) {
        memset(pstTz, 0, sizeof(*pstTz));
        return 6; // a short structure is refused rather than read past its end
    }
    Convert(pWire, pstTz->abData);
    return 1;
}

int32_t Sync_UpdateEmailEleWithLocalTime(EASEmailItem* pstItem)
{
    if (!pstItem)
        return -1;
    int32_t r = 0;
    for (char** f : {&pstItem->pcDateReceived, &pstItem->stMeetingRequest.pcStartTime,
             &pstItem->stMeetingRequest.pcEndTime, &pstItem->stMeetingRequest.pcDtStamp}) {
        if (*f && (r = RewriteEmailTime(f)) != 0)
            return r;
    }
    return r;
}

int32_t Sync_UpdateCalendarEleWithLocalTime(EASCalendarItem* pstItem)
{
    if (!pstItem)
        return -1;
    int32_t r = 0;
    if ((r = RewriteCalendarTime(&pstItem->pcStartTime, 0, false, true)) != 0
        || (r = RewriteCalendarTime(&pstItem->pcEndTime, -1, pstItem->nAllDayEvent == 1, true)) != 0
        || (r = RewriteCalendarTime(&pstItem->pcDtStamp, 0, false, true)) != 0)
        return r;
    return 0;
}

// reach-kept: adapter and session interface; nothing in the engine calls it
int32_t Sync_UpdateCalendarEleTimeFormatToUTCTime(EASCalendarItem* pstItem)
{
    if (!pstItem)
        return -1;
    EAS_LOG("Sync_UpdateCalendarEleTimeFormatToUTCTime() : HR Diff = %d, Min Diff = %d", 0, 0);
    int32_t r = 0;
    if ((r = RewriteCalendarTime(&pstItem->pcStartTime, 0, false, false)) != 0
        || (r = RewriteCalendarTime(&pstItem->pcEndTime, 1, pstItem->nAllDayEvent == 1, false)) != 0
        || (r = RewriteCalendarTime(&pstItem->pcDtStamp, 0, false, false)) != 0)
        return r;
    return 0;
}

int32_t Sync_UpdateTaskEleTimeFormatToUTCTime(EASTaskItem* pstItem)
{
    if (!pstItem)
        return -1;
    if (pstItem->nComplete != 1 || !pstItem->pcStartDate)
        return 0;
    char w[32];
    Copy(w, sizeof(w), pstItem->pcStartDate, 24);
    int32_t in[5]
        = {Digits(w, 0, 4), Digits(w, 5, 2), Digits(w, 8, 2), Digits(w, 11, 2), Digits(w, 14, 2)};
    int32_t out[5];
    if (Sync_GetUpdatedTimeStamp(in, 0, 0, out) != 0)
        return -1;
    char text[40];
    snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:00.000Z", out[0], out[1], out[2], out[3],
        out[4]);
    return Replace(&pstItem->pcDateCompleted, text);
}

} // extern "C"
