// Threads of the camera framework: a record owned by its user that remembers the routine,
// its argument and how to ask it to stop, so that destroy can stop and join it.
#ifndef CAMERA3A_OSAL_THREAD_H
#define CAMERA3A_OSAL_THREAD_H

#include <pthread.h>

typedef void* (*osal_thread_routine)(void* argument);
typedef void (*osal_thread_stop)(void* argument);

struct osal_thread {
    void* argument;
    osal_thread_routine routine;
    osal_thread_stop stop; // called with `argument` by osal_thread_destroy, may be null
    pthread_attr_t attributes;
    pthread_t id;
};

#define OSAL_THREAD_STACK_SIZE 2097152

[[nodiscard]] int osal_thread_create(
    osal_thread* thread, void* argument, osal_thread_routine routine, osal_thread_stop stop);
[[nodiscard]] int osal_thread_create_fifo(
    osal_thread* thread, void* argument, osal_thread_routine routine, osal_thread_stop stop);
[[nodiscard]] int osal_thread_destroy(osal_thread* thread);

#endif
