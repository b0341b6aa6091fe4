// Request dispatch: onRequest's gates, queueing to the DLC handler threads, and the threads
// themselves. A request is completed exactly once: here when it is refused, has no handler or
// cannot be queued, otherwise by its handler; its copy is released here after the handler.
#define LOG_TAG "RIL"

#include "ril_dispatch.h"

#include "at_response.h"
#include "ril_channels.h"
#include "ril_env.h"
#include "ril_recovery.h"
#include "ril_util.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cutils/properties.h>
#include <log/log.h>
#include <new>

namespace {

using ril::dlcBit;

constexpr int kRequestResourceCleanup = 305;
constexpr int kRequestPing = 304;
constexpr int kRequestSendCommand = 323;

std::atomic<const RilHandlerBindings*> s_bindings{nullptr};

// The request's row of the bound table; a row that serves nothing when no table is bound or the
// number is outside it.
const RequestDispatchEntry& entryOf(int request)
{
    static const RequestDispatchEntry kNone = {0, -1, nullptr, nullptr, nullptr};
    const RilHandlerBindings* bindings = s_bindings.load();
    if (bindings == nullptr || bindings->table == nullptr || request < 0
        || request > RIL_REQUEST_LAST) {
        return kNone;
    }
    return bindings->table[request];
}

const char* nameOf(int request)
{
    const RilHandlerBindings* bindings = s_bindings.load();
    return bindings != nullptr && bindings->requestName != nullptr ? bindings->requestName(request)
                                                                   : "UNKNOWN";
}

struct RequestNode {
    int request;
    void* data;
    size_t datalen;
    RIL_Token token;
    RequestNode* next;
};

struct DlcTlsData {
    char commandBuffer[DLC_COMMAND_BUFFER_SIZE];
    std::atomic<int> closed{0};
    int queued = 0;
    std::atomic<int> atInitComplete{0};
    pthread_mutex_t queueMutex;
    pthread_cond_t queueCond;
    RequestNode* head = nullptr;
    RequestNode* tail = nullptr;
    pthread_t thread{};
};

DlcTlsData* s_DLCTlsChannelsData = nullptr;
int s_handlerCount = 0;
std::atomic<int> s_serverReady{0};
uint64_t s_dlc_handler_create_tracker = 0;
pthread_mutex_t s_HandlerTrackerMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_HandlerTrackerCond = PTHREAD_COND_INITIALIZER;
pthread_mutex_t s_InitMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t s_InitCondMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t s_InitCond = PTHREAD_COND_INITIALIZER;
bool s_handlerStarted = false;
int s_handlerDlc = -1;

DlcTlsData* handlerData(int dlc)
{
    if (s_DLCTlsChannelsData == nullptr || dlc < 0 || dlc >= s_handlerCount) {
        return nullptr;
    }
    return &s_DLCTlsChannelsData[dlc];
}

bool inList(int request, std::initializer_list<int> allowed)
{
    for (int value : allowed) {
        if (value == request) {
            return true;
        }
    }
    return false;
}

bool passesRadioStateGate(int request)
{
    switch (currentState()) {
    case RADIO_STATE_UNAVAILABLE:
        return inList(request,
            {1, 28, 38, 39, 51, 80, 81, 107, 117, 120, 136, 137, 138, 152, 175, 281, 283, 290, 296,
                297, 298, 299, 300, 323, 339});
    case RADIO_STATE_OFF:
        return inList(request,
            {1, 23, 28, 38, 39, 51, 103, 107, 117, 120, 136, 137, 138, 152, 175, 262, 281, 283, 290,
                296, 297, 298, 299, 300, 323, 339});
    default:
        return true;
    }
}

// Requests served before every gate. True when the request was served.
bool handleUrgentMessages(int request, void* data, size_t datalen, RIL_Token t)
{
    bool served = false;
    if (request == kRequestResourceCleanup) {
        handleResourceCleanupRequest(t);
        served = true;
    } else if (request == kRequestSendCommand) {
        int value = 0;
        if (!ril::requestInt(data, datalen, 0, &value)) {
            ALOGE("zjx-ril: invalid parameter in RIL_REQUEST_ZJX_SEND_COMMAND request.");
        } else if (value == RIL_RESET_CAUSE_CP_CRASH || value == RIL_RESET_CAUSE_CP_AUTO_SHUTDOWN) {
            handleCpResetRequest(value, 0);
            RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
            served = true;
        }
    } else if (request == kRequestPing) {
        ALOGD("zjx-ril: Reponding to PING request");
        RIL_onRequestComplete(t, RIL_E_SUCCESS, nullptr, 0);
        served = true;
    }
    if (served) {
        ALOGD("zjx-ril: request (%d) is already processed. return from onRequest.", request);
    }
    return served;
}

void releaseRequest(int dlc, RequestNode* node)
{
    // RIL_RequestDataCleanup
    if (node->data != nullptr && node->datalen != 0) {
        const RequestDispatchEntry& entry = entryOf(node->request);
        if (entry.cleanup != nullptr) {
            entry.cleanup(node->data, node->datalen);
        } else {
            ALOGE("dlc[%d] zjx-ril: RIL_RequestDataCleanup: cleanup function is NULL", dlc);
        }
    }
    free(node);
}

RequestNode* getRequestNode(DlcTlsData* record)
{
    pthread_mutex_lock(&record->queueMutex);
    RequestNode* node = record->head;
    if (node != nullptr) {
        record->head = node->next;
        if (record->head == nullptr) {
            record->tail = nullptr;
        }
        record->queued--;
    }
    pthread_mutex_unlock(&record->queueMutex);
    return node;
}

void waitForMessage(DlcTlsData* record)
{
    pthread_mutex_lock(&record->queueMutex);
    if ((record->head == nullptr || s_serverReady.load() == 0) && !isRilRecoveryActivated()) {
        pthread_cond_wait(&record->queueCond, &record->queueMutex);
    }
    pthread_mutex_unlock(&record->queueMutex);
}

void handleRilRecoveryActiveTerminateHandler(int dlc, DlcTlsData* record)
{
    RequestNode* node;
    while ((node = getRequestNode(record)) != nullptr) {
        RIL_onRequestComplete(node->token, RIL_E_RADIO_NOT_AVAILABLE, nullptr, 0);
        releaseRequest(dlc, node);
    }
}

void* requestInterface(void* /*argument*/)
{
    pthread_mutex_lock(&s_InitCondMutex);
    int dlc = s_handlerDlc;
    s_handlerStarted = true;
    pthread_cond_broadcast(&s_InitCond);
    pthread_mutex_unlock(&s_InitCondMutex);

    DlcTlsData* record = handlerData(dlc);
    if (record == nullptr) {
        ALOGE("zjx-ril - requestInterface: NO_DLC :%d. Something goes worng.", dlc);
        return nullptr;
    }
    for (;;) {
        waitForMessage(record);
        if (isRilRecoveryActivated()) {
            handleRilRecoveryActiveTerminateHandler(dlc, record);
            break;
        }
        RequestNode* node = getRequestNode(record);
        if (node == nullptr) {
            ALOGE("dlc[%d] zjx-ril: (ERROR) requestInterface received message is NULL!!!!!!", dlc);
            continue;
        }
        const RequestDispatchEntry& entry = entryOf(node->request);
        if (entry.handler != nullptr) {
            char value[PROPERTY_VALUE_MAX];
            property_get("ril.JavaRILTimeout", value, "0");
            if (strcmp(value, "1") == 0) {
                ALOGD("Triggering JAVA RIL Timeout............ril.JavaRILTimeout is 1");
            } else {
                int handlerDlc = getDlcForRequest(node->request, node->data, node->datalen);
                entry.handler(handlerDlc, node->data, node->datalen, node->token);
            }
        } else {
            ALOGE("dlc[%d]: zjx-ril: %s; ERROR: request function not defined", dlc,
                nameOf(node->request));
            OnRILRequestProcessingError(node->token, RIL_E_GENERIC_FAILURE);
        }
        releaseRequest(dlc, node);
    }
    pthread_mutex_lock(&s_HandlerTrackerMutex);
    s_dlc_handler_create_tracker &= ~dlcBit(dlc);
    if (s_dlc_handler_create_tracker == 0 && isRilRecoveryActivated()) {
        pthread_cond_broadcast(&s_HandlerTrackerCond);
    }
    pthread_mutex_unlock(&s_HandlerTrackerMutex);
    return nullptr;
}

void createDlcHandler(int dlc)
{
    pthread_mutex_lock(&s_InitCondMutex);
    s_handlerDlc = dlc;
    s_handlerStarted = false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int err = pthread_create(&thread, &attributes, requestInterface, nullptr);
    pthread_attr_destroy(&attributes);
    if (err != 0) {
        ALOGE("zjx-ril: createDlcHandler: Error while creating thread for DLC - %d, error - %d. "
              "(%s)",
            dlc, err, strerror(err));
        pthread_mutex_unlock(&s_InitCondMutex);
        return;
    }
    s_DLCTlsChannelsData[dlc].thread = thread;
    while (!s_handlerStarted) {
        pthread_cond_wait(&s_InitCond, &s_InitCondMutex);
    }
    pthread_mutex_unlock(&s_InitCondMutex);

    pthread_mutex_lock(&s_HandlerTrackerMutex);
    s_dlc_handler_create_tracker |= dlcBit(dlc);
    pthread_mutex_unlock(&s_HandlerTrackerMutex);
}

bool handlerCreated(int dlc)
{
    pthread_mutex_lock(&s_HandlerTrackerMutex);
    bool created = (s_dlc_handler_create_tracker & dlcBit(dlc)) != 0;
    pthread_mutex_unlock(&s_HandlerTrackerMutex);
    return created;
}

} // namespace

extern "C" int InitTlsDlcHandlerData(int dlcCount)
{
    if (dlcCount <= 0 || dlcCount > 64) {
        ALOGE("InitTlsDlcHandlerData: Unable to allocate memory of size - %d",
            static_cast<int>(sizeof(DlcTlsData)) * dlcCount);
        return -1;
    }
    // Handler threads keep their record for the life of the process: a second allocation
    // (a second RIL_Init) keeps the first one.
    if (s_DLCTlsChannelsData != nullptr) {
        return dlcCount <= s_handlerCount ? 0 : -1;
    }
    auto* records = new (std::nothrow) DlcTlsData[static_cast<size_t>(dlcCount)];
    if (records == nullptr) {
        ALOGE("InitTlsDlcHandlerData: Unable to allocate memory of size - %d",
            static_cast<int>(sizeof(DlcTlsData)) * dlcCount);
        return -1;
    }
    for (int i = 0; i < dlcCount; i++) {
        memset(records[i].commandBuffer, 0, sizeof(records[i].commandBuffer));
        pthread_mutex_init(&records[i].queueMutex, nullptr);
        pthread_cond_init(&records[i].queueCond, nullptr);
    }
    s_DLCTlsChannelsData = records;
    s_handlerCount = dlcCount;
    return 0;
}

extern "C" void setRilHandlerBindings(const RilHandlerBindings* bindings)
{
    s_bindings.store(bindings);
}

extern "C" const RilHandlerBindings* getRilHandlerBindings(void) { return s_bindings.load(); }

extern "C" int getDlcForRequest(int request, void* data, size_t datalen)
{
    if (request < 1 || request > RIL_REQUEST_LAST) {
        return -1;
    }
    int group = entryOf(request).group;
    if (group < 0) {
        return -1;
    }
    // The first data-call control group: the data-call module picks the control DLC of the cid the request names.
    if (group == IPC_GROUP_DATACALL_CONTROL_1) {
        const RilHandlerBindings* bindings = getRilHandlerBindings();
        return bindings != nullptr && bindings->dataControlDlc != nullptr
            ? bindings->dataControlDlc(getDlcForGroup(group), request, data, datalen)
            : getDlcForGroup(group);
    }
    return getDlcForGroup(group);
}

extern "C" void OnRILRequestProcessingError(RIL_Token t, int error)
{
    RIL_Errno code = error == AT_ERROR_TIMEOUT ? static_cast<RIL_Errno>(RIL_E_AT_COMMAND_TIMEOUT)
                                               : RIL_E_GENERIC_FAILURE;
    RIL_onRequestComplete(t, code, nullptr, 0);
}

extern "C" void runRequestFunction(int request, void* data, size_t datalen, RIL_Token t)
{
    int dlc = getDlcForRequest(request, data, datalen);
    pthread_mutex_lock(&s_InitMutex);
    DlcTlsData* record = handlerData(dlc);
    if (record != nullptr && !handlerCreated(dlc)) {
        createDlcHandler(dlc);
    }
    if (record != nullptr && handlerCreated(dlc)) {
        auto* node = static_cast<RequestNode*>(malloc(sizeof(RequestNode)));
        if (node == nullptr) {
            ALOGE("zjx-ril: runRequestFunction - Unable to allocate memory of size %d bytes.!!!!!!"
                  "!!!! Discarding the request",
                20);
            OnRILRequestProcessingError(t, RIL_E_GENERIC_FAILURE);
        } else {
            const RequestDispatchEntry& entry = entryOf(request);
            node->request = request;
            node->data = data != nullptr && datalen != 0 && entry.copy != nullptr
                ? entry.copy(data, datalen)
                : nullptr;
            node->datalen = datalen;
            node->token = t;
            node->next = nullptr;
            pthread_mutex_lock(&record->queueMutex);
            if (record->tail == nullptr) {
                record->head = node;
                record->tail = node;
                pthread_cond_signal(&record->queueCond);
            } else {
                record->tail->next = node;
                record->tail = node;
            }
            record->queued++;
            pthread_mutex_unlock(&record->queueMutex);
        }
    } else {
        ALOGE("zjx-ril: runRequestFunction(%s) end; NOT SUPPORTED", nameOf(request));
        RIL_onRequestComplete(t, RIL_E_REQUEST_NOT_SUPPORTED, nullptr, 0);
    }
    pthread_mutex_unlock(&s_InitMutex);
}

extern "C" void onRequest(int request, void* data, size_t datalen, RIL_Token t)
{
    int dlc = getDlcForRequest(request, data, datalen);
    if (dlc >= 0) {
        const char* path = getDlcDevicePath(dlc);
        ALOGD("zjx-ril: onRequest(zjx-ril): request:%d (%s), channel:%s", request, nameOf(request),
            path != nullptr ? path : "");
    }
    if (handleUrgentMessages(request, data, datalen, t)) {
        return;
    }
    if (s_serverReady.load() == 0 || isRilRecoveryActivated()) {
        RIL_onRequestComplete(t, RIL_E_RADIO_NOT_AVAILABLE, nullptr, 0);
        return;
    }
    if (!passesRadioStateGate(request)) {
        RIL_onRequestComplete(t, RIL_E_RADIO_NOT_AVAILABLE, nullptr, 0);
        return;
    }
    runRequestFunction(request, data, datalen, t);
}

extern "C" void setServerReady(int ready)
{
    s_serverReady.store(ready);
    if (ready != 0) {
        // Handler threads created before start-up ended hold their queues until now.
        for (int i = 0; i < s_handlerCount; i++) {
            pthread_mutex_lock(&s_DLCTlsChannelsData[i].queueMutex);
            pthread_cond_signal(&s_DLCTlsChannelsData[i].queueCond);
            pthread_mutex_unlock(&s_DLCTlsChannelsData[i].queueMutex);
        }
    }
}

extern "C" int isDlcClosed(int dlc)
{
    DlcTlsData* record = handlerData(dlc);
    return record != nullptr ? record->closed.load() : 0;
}

extern "C" void setDlcClosed(int dlc, int closed)
{
    DlcTlsData* record = handlerData(dlc);
    if (record != nullptr) {
        record->closed.store(closed);
    }
}

extern "C" int getAtInitCmptFlag(int dlc)
{
    DlcTlsData* record = handlerData(dlc);
    return record != nullptr ? record->atInitComplete.load() : 0;
}

extern "C" void setAtInitCmptFlag(int dlc, int value)
{
    DlcTlsData* record = handlerData(dlc);
    if (record != nullptr) {
        record->atInitComplete.store(value);
    }
}

extern "C" char* getDlcCommandBuffer(int dlc)
{
    DlcTlsData* record = handlerData(dlc);
    return record != nullptr ? record->commandBuffer : nullptr;
}

extern "C" void sendSignalToActivateHandlers(void)
{
    pthread_mutex_lock(&s_HandlerTrackerMutex);
    uint64_t alive = s_dlc_handler_create_tracker;
    pthread_mutex_unlock(&s_HandlerTrackerMutex);
    for (int i = 0; i < s_handlerCount; i++) {
        if ((alive & dlcBit(i)) != 0) {
            pthread_mutex_lock(&s_DLCTlsChannelsData[i].queueMutex);
            pthread_cond_signal(&s_DLCTlsChannelsData[i].queueCond);
            pthread_mutex_unlock(&s_DLCTlsChannelsData[i].queueMutex);
        }
    }
}

extern "C" pthread_mutex_t* getHandlerTrackerMutex(void) { return &s_HandlerTrackerMutex; }

extern "C" pthread_cond_t* getHandlerTrackerCond(void) { return &s_HandlerTrackerCond; }

extern "C" uint64_t getHandlerTrackerBits(void) { return s_dlc_handler_create_tracker; }
