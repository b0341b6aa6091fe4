// The camera framework's OS abstraction in one include: devices and processes, mailboxes
// over named pipes, threads, time and sleeps, embedded lists.
#ifndef CAMERA3A_OSAL_H
#define CAMERA3A_OSAL_H

#include "osal_device.h"
#include "osal_list.h"
#include "osal_mailbox.h"
#include "osal_thread.h"
#include "osal_time.h"

#endif
