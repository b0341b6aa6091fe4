// Event subscriptions of the control point, outside the UPnP library: SUBSCRIBE, renewal and
// UNSUBSCRIBE go over the bounded HTTP exchanges, and the devices' NOTIFY messages arrive on a
// small listener of the control point's own, where every connection is bounded in header
// bytes, body bytes and time and no connection can hold up another.
#ifndef ZJX_DLNA_UPNPCP_GENA_H
#define ZJX_DLNA_UPNPCP_GENA_H

#include "upnpcp_http.h"

#include <upnp/ixml.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct upnpcp_gena_limits {
    size_t max_header;   // request line and headers of a NOTIFY, with the blank line
    size_t max_body;     // its body once decoded
    int deadline_ms;     // protocol time one connection may last
    int stall_ms;        // protocol time a connection may stay without a byte
    int max_connections; // connections open at once
    int per_peer;        // of which from one address
    int park_ms;         // protocol time a NOTIFY for an unknown SID waits while a subscription
                         // is being answered (the device may notify before its answer is read)
    int max_queued;      // events handed on and not yet released; past it a NOTIFY gets 503
    int request_ms;      // protocol time after which a connection still short of a whole request
                         // gives its slot to a newcomer from a less represented address
};

// 16 KiB of headers, 200 KiB of body, 10 s a connection, 5 s without a byte, 32 connections of
// which 4 from one address, 2 s for a NOTIFY that overtook its subscription's answer, 64 events
// waiting for the controller, 2 s for a whole request before its slot may go to a newcomer.
extern const upnpcp_gena_limits upnpcp_gena_default_limits;

// An event as the listener accepted it: the SID, the event key (SEQ) and the property set. The
// document is the callee's to free.
using upnpcp_gena_deliver_fn = void (*)(const char* sid, uint32_t seq, IXML_Document* doc);

// Starts the listener on every address (port chosen by the system) and the thread that renews
// subscriptions and sends the unsubscriptions; `ip` is the address written in CALLBACK. 0, or
// -1 when already started or the socket cannot be had.
[[nodiscard]] int upnpcp_gena_start(
    const char* ip, upnpcp_gena_deliver_fn deliver, const upnpcp_gena_limits* limits = nullptr);
// Sends UNSUBSCRIBE for the subscriptions kept (3 s of protocol time for all of them), then
// cancels the exchanges still in progress, closes every connection and forgets everything.
void upnpcp_gena_stop();
// The address written in CALLBACK from now on (the controller moved to another address).
[[nodiscard]] int upnpcp_gena_set_address(const char* ip);
// "http://ip:port/" of the listener; 0, or -1 when not started or too small.
[[nodiscard]] int upnpcp_gena_callback_url(char* out, size_t size);

// SUBSCRIBE of an event URL for `timeout` seconds: 0 with the SID (at most sid_size - 1 bytes)
// and the seconds granted (0: no expiry), the subscription then kept and renewed at half its
// time; else an upnpcp_http code, or UPNPCP_HTTP_E_STATUS for any answer but 200 with a SID.
[[nodiscard]] int upnpcp_gena_subscribe(
    const char* event_url, int timeout, char* sid, size_t sid_size, int* granted);
// Renewal of a kept subscription now; a subscription the device refuses is forgotten.
[[nodiscard]] int upnpcp_gena_renew(const char* sid, int timeout, int* granted);
// Forgets the subscription and sends its UNSUBSCRIBE from the renewal thread: 0 once queued.
[[nodiscard]] int upnpcp_gena_unsubscribe(const char* sid);
// The receiver of an event handed on is done with it (processed or dropped): another may come.
void upnpcp_gena_released();
// Forgets the subscription without telling the device.
void upnpcp_gena_forget(const char* sid);
// Whether a SID is kept (for tests and traces).
bool upnpcp_gena_known(const char* sid);

// ---- decoders of what devices send (pure, for the listener, the exchanges and the fuzz target)

// A device's answer to SUBSCRIBE: status 200, a SID, and TIMEOUT "Second-N" or
// "Second-infinite" (granted 0); a missing TIMEOUT grants what was asked. 0, or
// UPNPCP_HTTP_E_STATUS / UPNPCP_HTTP_E_MALFORMED.
[[nodiscard]] int upnpcp_gena_read_grant(
    const upnpcp_http_answer* answer, int asked, char* sid, size_t sid_size, int* granted);

struct upnpcp_gena_notify {
    std::string sid;
    uint32_t seq = 0;
    std::string body;
};

enum { UPNPCP_GENA_MORE = 1 };

// A NOTIFY request from the bytes received so far: 0 when whole (filled in), UPNPCP_GENA_MORE
// when more bytes are needed, else the HTTP status to answer: 400 (broken request, missing NT
// or NTS or SEQ), 405 (another method), 412 (NT or NTS not an event property change, no SID),
// 413 (body over the limit), 431 (headers over the limit).
[[nodiscard]] int upnpcp_gena_parse_notify(
    const char* data, size_t size, size_t max_header, size_t max_body, upnpcp_gena_notify* out);

#endif
