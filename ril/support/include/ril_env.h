// The radio daemon's environment record, kept for the life of the process, and the calls
// through which every module of the library reaches the daemon (request completion,
// unsolicited events, timed callbacks on the daemon's event thread).
#ifndef ZJX_RIL_RIL_ENV_H
#define ZJX_RIL_RIL_ENV_H

#include <telephony/ril.h>

// This system's own completion code for a request whose AT command timed out.
#define RIL_E_AT_COMMAND_TIMEOUT 17

// Keeps the daemon's record; null forgets it.
void setRilEnv(const struct RIL_Env* env);

// The daemon's callbacks; each does nothing while no environment is kept.
void RIL_onRequestComplete(RIL_Token t, RIL_Errno e, void* response, size_t responselen);
void RIL_onUnsolicitedResponse(int unsolResponse, const void* data, size_t datalen);
void RIL_requestTimedCallback(
    RIL_TimedCallback callback, void* param, const struct timeval* relativeTime);

#endif
