// Log lines of the algorithm glue: every text starts with "lev %d " and a detail level (0 course
// of processing, 1 context addresses, 2 errors, 3 allocation and parsing errors, 4 fine detail);
// every line goes to the Android log at debug priority under the tag "Pmr".
#pragma once

#include <android/log.h>

#define PMR_TAG "Pmr"
#define PMR_LOG(...) __android_log_print(ANDROID_LOG_DEBUG, PMR_TAG, __VA_ARGS__)
#define PMR_ERROR(...) __android_log_print(ANDROID_LOG_ERROR, PMR_TAG, __VA_ARGS__)
// A failing engine call: its result in decimal and hexadecimal and the call's name.
#define PMR_ENGINE_ERROR(result, call)                                                             \
    PMR_LOG("lev %d Error %ld (%lx) %s\n", 2, static_cast<long>(result),                           \
        static_cast<unsigned long>(static_cast<uint32_t>(result)), "in " call "()")
