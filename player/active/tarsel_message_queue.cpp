// Out-of-line parts of the message queue: the node's and interface's destructors and the one
// log line the template shares.
#include "tarsel_message_queue.h"

#include <android/log.h>

TarselMessageNode::~TarselMessageNode() = default;
TarselNotificationStrategy::~TarselNotificationStrategy() = default;
TarselMessageQueueBase::~TarselMessageQueueBase() = default;

void tarsel_queue_log_null()
{
    __android_log_print(ANDROID_LOG_ERROR, "Tarsel", "NULL Pointer Error");
}

template class TarselMessageQueueT<TarselMutex>;
