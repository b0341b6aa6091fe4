// The Tasks class of Sync: server adds and changes with categories and the recurrence, the
// ApplicationData of a task made or changed on the device, and the store's text form of the
// nested parts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "eas_engine.h"
#include "eas_item_adapt.h"
#include "eas_platform.h"
#include "eas_sync.h"
#include "eas_sync_walk.h"

namespace {

using namespace eas_walk;

// Element indices of the task table.
enum : int32_t {
    kBody = 0,
    kBodySize = 1,
    kBodyTruncated = 2,
    kCategories = 3,
    kComplete = 4,
    kDateCompleted = 5,
    kDueDate = 6,
    kImportance = 7,
    kIsRecurring = 8,
    kRecurrence = 9,
    kReminderSet = 10,
    kReminderTime = 11,
    kRTF = 12,
    kSensitivity = 13,
    kStartDate = 14,
    kSubject = 15,
    kUtcDueDate = 16,
    kUtcStartDate = 17,
    kCompressedRTF = 18,
    kUTCStartDate = 19,
    kUTCDueDate = 20,
};

// EASTaskChanged slots this module fills.
constexpr int kMaskTaskCount = 0;
constexpr int kMaskTaskList = 1;
constexpr int kMaskRecurrenceCount = 22;
constexpr int kMaskRecurrenceList = 23;
constexpr int kMaskCategoryCount = 45;

void ReadRecurrence(EASXMLData* d, int32_t* pos, EASTaskRecurrence* r, bool take, uint16_t* mask)
{
    while (*pos < d->nCount) {
        EASElemInfo& e = d->pstElemInfo[*pos];
        int32_t idx = Find(g_EASTaskRecurrence, 22, e.pcName);
        // (the WBXML tables spell the long names "Recurrence_Type" and so on)
        if (idx < 0 && e.pcName && strncmp(e.pcName, "Recurrence_", 11) == 0)
            idx = Find(g_EASTaskRecurrence, 11, e.pcName + 11);
        if (idx < 0)
            return;
        ++*pos;
        Append(mask, kMaskRecurrenceCount, kMaskRecurrenceList, 22, idx);
        // Both vocabularies: the short names and the same with "Recurrence" before them.
        const char* n = idx >= 11 ? g_EASTaskRecurrence[idx] + 10 : g_EASTaskRecurrence[idx];
        if (strcmp(n, "Type") == 0)
            PutInt(e, &r->nType);
        else if (strcmp(n, "DayOfMonth") == 0)
            PutInt(e, &r->nDayOfMonth);
        else if (strcmp(n, "DayOfWeek") == 0)
            PutInt(e, &r->nDayOfWeek);
        else if (strcmp(n, "DeadOccur") == 0)
            PutInt(e, &r->nDeadOccur);
        else if (strcmp(n, "Occurrences") == 0)
            PutInt(e, &r->nOccurrences);
        else if (strcmp(n, "Interval") == 0)
            PutInt(e, &r->nInterval);
        else if (strcmp(n, "MonthOfYear") == 0)
            PutInt(e, &r->nMonthOfYear);
        else if (strcmp(n, "Regenerate") == 0)
            PutInt(e, &r->nRegenerate);
        else if (strcmp(n, "Start") == 0)
            PutText(e, &r->pcStart, take);
        else if (strcmp(n, "Until") == 0)
            PutText(e, &r->pcUntil, take);
        else if (strcmp(n, "WeekOfMonth") == 0)
            PutInt(e, &r->nWeekOfMonth);
    }
}

EASResp ReadTask(EASXMLData* d, int32_t* pos, EASTaskItem* t, bool take, uint16_t* mask)
{
    EASResp r = enEASResp_Success;
    while (*pos < d->nCount) {
        EASElemInfo& e = d->pstElemInfo[*pos];
        if (EndsItem(e.pcName))
            break;
        ++*pos;
        if (r != enEASResp_Success)
            continue;
        int32_t idx = Find(g_EASTaskElements, 21, e.pcName);
        if (idx < 0)
            continue;
        Append(mask, kMaskTaskCount, kMaskTaskList, 21, idx);
        if (Empty(e)
            && (idx == kStartDate || idx == kDueDate || idx == kUtcStartDate || idx == kUTCStartDate
                || idx == kUtcDueDate || idx == kUTCDueDate)) {
            r = enEASResp_BadResponse;
            continue;
        }
        switch (idx) {
        case kBody:
            PutText(e, &t->pcBody, take);
            break;
        case kDateCompleted:
            PutText(e, &t->pcDateCompleted, take);
            break;
        case kDueDate:
            PutText(e, &t->pcDueDate, take);
            break;
        case kReminderTime:
            PutText(e, &t->pcReminderTime, take);
            break;
        case kStartDate:
            PutText(e, &t->pcStartDate, take);
            break;
        case kSubject:
            PutText(e, &t->pcSubject, take);
            break;
        case kUtcDueDate:
        case kUTCDueDate:
            PutText(e, &t->pcUtcDueDate, take);
            break;
        case kUtcStartDate:
        case kUTCStartDate:
            PutText(e, &t->pcUtcStartDate, take);
            break;
        case kBodySize:
            PutInt(e, &t->nBodySize);
            break;
        case kBodyTruncated:
            PutInt(e, &t->nBodyTruncated);
            break;
        case kComplete:
            PutInt(e, &t->nComplete);
            break;
        case kImportance:
            PutInt(e, &t->nImportance);
            break;
        case kIsRecurring:
            PutInt(e, &t->nIsRecurring);
            break;
        case kReminderSet:
            PutInt(e, &t->nReminderSet);
            break;
        case kSensitivity:
            PutInt(e, &t->nSensitivity);
            break;
        case kCategories: {
            int32_t slot = 0;
            while (slot < EAS_MAX_CATEGORIES && t->apstCategories[slot])
                ++slot;
            while (*pos < d->nCount && d->pstElemInfo[*pos].pcName
                && strcmp(d->pstElemInfo[*pos].pcName, "Category") == 0) {
                EASElemInfo& c = d->pstElemInfo[(*pos)++];
                if (slot >= EAS_MAX_CATEGORIES)
                    continue;
                if (Empty(c)) {
                    r = enEASResp_BadResponse;
                    break;
                }
                EASCategory* cell = static_cast<EASCategory*>(EAS_malloc(sizeof(EASCategory)));
                if (!cell) {
                    r = enEASResp_ClientError;
                    break;
                }
                t->apstCategories[slot++] = cell;
                PutText(c, &cell->pcCategory, take);
                if (mask)
                    ++mask[kMaskCategoryCount];
            }
            break;
        }
        case kRecurrence:
            ReadRecurrence(d, pos, &t->stRecurrence, take, mask);
            break;
        default: // RTF, CompressedRTF
            break;
        }
    }
    return r;
}

std::string Escape(const char* t)
{
    std::string out;
    for (const char* c = t ? t : ""; *c; ++c)
        out += *c == '|' ? std::string("%7C") : *c == '%' ? std::string("%25") : std::string(1, *c);
    return out;
}

std::vector<std::string> Split(const char* v)
{
    std::vector<std::string> out(1);
    for (const char* c = v; *c; ++c) {
        if (*c == '|') {
            out.emplace_back();
        } else if (*c == '%' && c[1] && c[2]) {
            char hex[3] = {c[1], c[2], 0};
            out.back() += static_cast<char>(strtol(hex, nullptr, 16));
            c += 2;
        } else {
            out.back() += *c;
        }
    }
    return out;
}

} // namespace

extern "C" {

EASResp Sync_AddTasksData(EASXMLData* d, int32_t* pos, const char* sid, const char* coll)
{
    EASRespData wrap = {EAS_malloc(sizeof(EASTaskItem)), nullptr, nullptr};
    if (!wrap.pstItem)
        return enEASResp_ClientError;
    EASTaskItem* t = static_cast<EASTaskItem*>(wrap.pstItem);
    EASResp r = ReadTask(d, pos, t, true, nullptr);
    if (r == enEASResp_Success) {
        wrap.pcCollectionId = EAS_strdup(coll);
        wrap.pcServerId = EAS_strdup(sid);
        r = wrap.pcServerId && wrap.pcCollectionId && TaskAdapt_AddItem(&wrap) == 1
            ? enEASResp_Success
            : enEASResp_ClientError;
    }
    EAS_LOG("[Sync_AddTaskData] pstTaskRespItem = %p", static_cast<void*>(t));
    Sync_FreeTaskClassData(&wrap);
    return r;
}

EASResp Sync_ChangeTasksData(EASXMLData* d, int32_t* pos, const char* sid)
{
    EASTaskItem* t = static_cast<EASTaskItem*>(EAS_malloc(sizeof(EASTaskItem)));
    EASTaskChanged* mask = static_cast<EASTaskChanged*>(EAS_malloc(sizeof(EASTaskChanged)));
    char* id = EAS_strdup(sid);
    EASResp r = enEASResp_ClientError;
    if (t && mask && id) {
        r = ReadTask(d, pos, t, false, mask->ausSlots);
        if (r == enEASResp_Success) {
            EASRespData wrap = {t, id, nullptr};
            r = TaskAdapt_ChangeItem(&wrap, mask) == 1 ? enEASResp_Success : enEASResp_ClientError;
        }
        Sync_FreeContainer(2, nullptr, nullptr, t, nullptr);
    }
    EAS_freemem(&id);
    EAS_freemem(&mask);
    EAS_freemem(&t); // texts were borrowed from the element list
    return r;
}

EASWbxmlDoc* Sync_BuildTaskAppData(EASWbxmlDoc* doc, EASRespData* w)
{
    if (!doc || !w || !w->pstItem)
        return doc;
    EASTaskItem* t = static_cast<EASTaskItem*>(w->pstItem);
    if (Sync_UpdateTaskEleTimeFormatToUTCTime(t) == -1)
        EAS_LOG("[Sync_BuildTaskAppData] the completion date cannot be rewritten");
    auto text = [&](const char* name, const char* value) {
        if (value && value[0])
            EASDoc_Text(doc, name, value);
    };
    EASDoc_Open(doc, "AirSync:ApplicationData");
    text("Tasks:Body", t->pcBody);
    text("Tasks:Subject", t->pcSubject);
    for (const EASCategory* k : t->apstCategories) {
        if (!k)
            break;
        EASDoc_Open(doc, "Tasks:Categories");
        text("Tasks:Category", k->pcCategory);
        EASDoc_Close(doc, "Tasks:Categories");
    }
    if (t->nImportance >= 0 && t->nImportance <= 2)
        EASDoc_Int(doc, "Tasks:Importance", t->nImportance);
    text("Tasks:UTCStartDate", t->pcUtcStartDate);
    text("Tasks:StartDate", t->pcStartDate);
    text("Tasks:UTCDueDate", t->pcUtcDueDate);
    text("Tasks:DueDate", t->pcDueDate);
    const EASTaskRecurrence& r = t->stRecurrence;
    if (r.nType != 0 || r.nOccurrences != 0 || r.nInterval != 0 || r.pcStart) {
        EASDoc_Open(doc, "Tasks:Recurrence");
        if (r.nType >= 0 && r.nType <= 6)
            EASDoc_Int(doc, "Tasks:Recurrence_Type", r.nType);
        text("Tasks:Recurrence_Start", r.pcStart);
        text("Tasks:Recurrence_Until", r.pcUntil);
        if (r.nOccurrences != 0)
            EASDoc_Int(doc, "Tasks:Recurrence_Occurrences", r.nOccurrences);
        if (r.nInterval != 0)
            EASDoc_Int(doc, "Tasks:Recurrence_Interval", r.nInterval);
        if (r.nDayOfWeek >= 1 && r.nDayOfWeek <= 64)
            EASDoc_Int(doc, "Tasks:Recurrence_DayOfWeek", r.nDayOfWeek);
        if (r.nDayOfMonth >= 1 && r.nDayOfMonth <= 31)
            EASDoc_Int(doc, "Tasks:Recurrence_DayOfMonth", r.nDayOfMonth);
        if (r.nWeekOfMonth >= 1 && r.nWeekOfMonth <= 5)
            EASDoc_Int(doc, "Tasks:Recurrence_WeekOfMonth", r.nWeekOfMonth);
        if (r.nMonthOfYear >= 1 && r.nMonthOfYear <= 12)
            EASDoc_Int(doc, "Tasks:Recurrence_MonthOfYear", r.nMonthOfYear);
        EASDoc_Int(doc, "Tasks:Recurrence_Regenerate", r.nRegenerate);
        EASDoc_Int(doc, "Tasks:Recurrence_DeadOccur", r.nDeadOccur);
        EASDoc_Close(doc, "Tasks:Recurrence");
    }
    EASDoc_Int(doc, "Tasks:Complete", t->nComplete);
    if (t->nComplete == 1)
        text("Tasks:DateCompleted", t->pcDateCompleted ? t->pcDateCompleted : t->pcStartDate);
    else
        text("Tasks:DateCompleted", t->pcDateCompleted);
    if (t->nSensitivity >= 0 && t->nSensitivity <= 3)
        EASDoc_Int(doc, "Tasks:Sensitivity", t->nSensitivity);
    text("Tasks:ReminderTime", t->pcReminderTime);
    if (t->nComplete != 0)
        t->nReminderSet = 0;
    EASDoc_Int(doc, "Tasks:ReminderSet", t->nReminderSet);
    return EASDoc_Close(doc, "AirSync:ApplicationData");
}

extern "C++" std::string Sync_TaskPartsText(const EASTaskItem* t)
{
    std::string out;
    if (!t)
        return out;
    const EASTaskRecurrence& r = t->stRecurrence;
    if (r.nType != 0 || r.nOccurrences != 0 || r.nInterval != 0 || r.pcStart) {
        char nums[160];
        snprintf(nums, sizeof(nums), "%d|%d|%d|%d|%d|%d|%d|%d|%d", r.nType, r.nDayOfMonth,
            r.nDayOfWeek, r.nDeadOccur, r.nOccurrences, r.nInterval, r.nMonthOfYear, r.nRegenerate,
            r.nWeekOfMonth);
        out += std::string("Recurrence=") + nums + "|" + Escape(r.pcStart) + "|" + Escape(r.pcUntil)
            + "\n";
    }
    for (int i = 0; i < EAS_MAX_CATEGORIES && t->apstCategories[i]; ++i)
        out += "Category." + std::to_string(i) + "=" + Escape(t->apstCategories[i]->pcCategory)
            + "\n";
    return out;
}

int32_t Sync_TaskPartFromText(EASTaskItem* t, const char* name, const char* value)
{
    if (!t || !name || !value)
        return 0;
    if (strcmp(name, "Recurrence") == 0) {
        std::vector<std::string> p = Split(value);
        p.resize(11);
        EASTaskRecurrence& r = t->stRecurrence;
        int32_t* ints[] = {&r.nType, &r.nDayOfMonth, &r.nDayOfWeek, &r.nDeadOccur, &r.nOccurrences,
            &r.nInterval, &r.nMonthOfYear, &r.nRegenerate, &r.nWeekOfMonth};
        for (int i = 0; i < 9; ++i)
            *ints[i] = atoi(p[static_cast<size_t>(i)].c_str());
        EAS_freemem(&r.pcStart);
        EAS_freemem(&r.pcUntil);
        r.pcStart = p[9].empty() ? nullptr : EAS_strdup(p[9].c_str());
        r.pcUntil = p[10].empty() ? nullptr : EAS_strdup(p[10].c_str());
        return 1;
    }
    if (strncmp(name, "Category.", 9) == 0) {
        int i = atoi(name + 9);
        if (i < 0 || i >= EAS_MAX_CATEGORIES)
            return 1;
        EASCategory*& k = t->apstCategories[i];
        if (!k && !(k = static_cast<EASCategory*>(EAS_malloc(sizeof(EASCategory)))))
            return -1;
        EAS_freemem(&k->pcCategory);
        k->pcCategory = EAS_strdup(Split(value)[0].c_str());
        return 1;
    }
    return 0;
}

} // extern "C"
