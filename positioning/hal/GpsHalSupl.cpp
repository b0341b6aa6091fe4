// The SUPL transport: the connection state machine of a SUPL session's record (resolving,
// connecting, TLS handshake, connected), the process-wide name cache, the certificate checks,
// reads and writes on the reactor and the SUPL events posted to the adapter. Every failure
// ends in connect_failed or waits for the adapter's connection timer; nothing here blocks.
#include "GpsHalSupl.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GpsHalConfig.h"
#include "GpsHalLcsApi.h"
#include "GpsHalLog.h"
#include "GpsHalNr.h"
#include "GpsHalPlatform.h"
#include "GpsHalReactor.h"
#include "GpsHalResolv.h"

namespace {

// Hooks the adapter installs through GpsHalSuplSetTransportOps, one set for the whole process.
// Each hook may be null, so each use tests the pointer first; a new call site has to do the same.
GpsHalSuplTransportOps ops;

// A single entry, shared by all sessions. The host it was resolved for is kept with it, because an
// address may serve a session only when the names match; connect_status_update drops the entry
// when they differ.
struct DnsCache {
    bool valid;
    char host[GPSHAL_SUPL_HOST_SIZE];
    // Holds a sockaddr_in as raw bytes, so it is copied in and out with memcpy rather than read
    // through a cast pointer. Its port is not relied on: each user sets the port of its own
    // record.
    uint8_t address[16];
    // Time of the last successful answer, compared with GPSHAL_SUPL_DNS_MAX_AGE_MS. An entry past
    // that age is still used once more while a new query refreshes it.
    uint32_t timeMs;
};
DnsCache dnsCache;

// The SUPL events in flight: a ring as deep as the reactor's queue, so a posted record stays put
// until the job has taken it.
GpsHalSuplEvent eventRing[GPSHAL_EVENT_QUEUE];
// Next slot of eventRing to fill. It wraps to 0 after GPSHAL_EVENT_QUEUE - 1 and moves on even
// when the queue refuses the event.
int eventNext;

// Fills the next ring slot and queues a pointer to it. The data is not copied here: the event
// carries the caller's pointer, so those bytes must stay in place until the receiver has used
// them. This is why the callers pass a record's buffer or static storage and not a local variable.
void Post(uint32_t kind, TpSuplSession* session, const uint8_t* data, uint16_t length,
    uint32_t result = 0)
{
    GpsHalSuplEvent& e = eventRing[eventNext];
    eventNext = (eventNext + 1) % GPSHAL_EVENT_QUEUE;
    e.kind = kind;
    e.result = result;
    e.session = session;
    e.data = data;
    e.length = length;
    // Slots are reused, so the fields this function has no argument for are cleared; otherwise a
    // value from an earlier event in the same slot would travel along.
    e.need = 0;
    e.accuracyM = 0;
    (void)GpsHalEventPost(GPSHAL_EVT_SUPL, &e, GPSHAL_SUPL_EVENT_SIZE); // a full queue drops it
}

// Empties OpenSSL's error queue for this thread while logging it, oldest entry first.
// ERR_get_error removes what it returns, so a later failure does not log these entries a second
// time. With an empty queue just the heading line is written.
void LogSslErrors(GpsHalConfig* platform, const char* where, int line, const char* what)
{
    GpsHalLog(platform, "SUPL: SSL_ERROR_LOG: %s: %d\n", where, line);
    unsigned long code;
    while ((code = ERR_get_error()) != 0) {
        // Both lookups return null for a code OpenSSL has no text for, hence the empty-string
        // fallbacks before the values reach %s.
        const char* library = ERR_lib_error_string(code);
        const char* reason = ERR_reason_error_string(code);
        GpsHalLog(platform, "%s%ld %s %s %s\n", what, (long)code, library != nullptr ? library : "",
            "", reason != nullptr ? reason : "");
    }
}

// Finds the connection record of a session, or null. The null test matters because a free record
// has a null owner: without it, a null session would match an unused record (GpsHalSuplSetServer
// searches with null on purpose to get one).
GpsHalSuplConn* RecordOf(GpsHalConfig* platform, TpSuplSession* session)
{
    if (session == nullptr)
        return nullptr;
    return GpsHalSuplFindByOwner(platform, session);
}

// Declared early because the handlers below report their progress to the state machine, while the
// state machine in turn starts the functions that register those handlers.
void connect_status_update(GpsHalConfig* platform, TpSuplSession* session, int32_t event);

// Common end of a failed attempt: aborts the session through the hook, reports the failure and,
// when an APN is in use, ends the platform's data connection. It does not touch the socket or the
// TLS objects, so a caller that has opened them runs CloseLink first.
void connect_failed(GpsHalConfig* platform, TpSuplSession* session)
{
    GpsHalLog(platform, "SUPL: (%s)\n", "connect_failed");
    if (ops.abortSession != nullptr)
        ops.abortSession(platform, session);
    GpsHalNrProtocol(GPSHAL_NR_FAILURE, 5);
    if (platform->suplUseApn)
        GpsHalLcsApi_supl_session_ended(platform);
}

// Closes the socket and the TLS link of a record; the record stays with its session.
void CloseLink(GpsHalSuplConn* conn)
{
    // A descriptor below 0 means there is no link, so a second call does nothing. It also means
    // that the TLS objects are released here just while the descriptor is still set; fd must not
    // be cleared anywhere ahead of this function.
    if (conn->fd < 0)
        return;
    if (conn->tls != nullptr) {
        // The TLS side goes first because SSL_shutdown still writes its closing message through
        // the descriptor, which is closed further down.
        SSL* ssl = static_cast<SSL*>(conn->tls);
        (void)SSL_shutdown(ssl); // one non-blocking attempt: the peer's answer is not awaited
        SSL_free(ssl);
        conn->tls = nullptr;
    }
    if (conn->tlsContext != nullptr) {
        // The context is tested separately from the SSL object: a failure in connect_ssl_start
        // between creating the two leaves a context alone.
        SSL_CTX_free(static_cast<SSL_CTX*>(conn->tlsContext));
        conn->tlsContext = nullptr;
    }
    (void)tpgps_event_remove(GPSHAL_EV_READ, conn->fd, nullptr); // either may be registered
    (void)tpgps_event_remove(GPSHAL_EV_WRITE, conn->fd, nullptr);
    // Plain in the platform record (GpsHalConfig.h): the reactor and the lookups go by its fd.
    close(conn->fd);
    // Clearing fd marks the link as gone for the guard above and for GpsHalSuplFindByFd. The
    // system may hand the same number to the next socket, which is also why the watches are
    // removed before the close.
    conn->fd = -1;
    conn->state = GPSHAL_SUPL_STATE_NO_CONNECTED;
}

// Reactor handler for an established link. It takes at most one buffer per call, from TLS or from
// the plain socket, and reduces each outcome to a count: above 0 is posted as data, 0 closes the
// link and is posted as a disconnect. Outcomes that merely mean "try again" return early and leave
// the watch in place.
int GpsHalSuplRetrieveDataEvent(GpsHalConfig* platform, int fd, uint32_t)
{
    GpsHalSuplConn* conn = GpsHalSuplFindByFd(platform, fd);
    // The record can be released or closed while a readable event is still on its way, so the
    // lookup by descriptor may fail.
    if (conn == nullptr) {
        GpsHalLog(platform, "SUPL: Supl session not associated to the socket anymore\n");
        (void)tpgps_event_remove(GPSHAL_EV_READ, fd, nullptr); // nothing else to do with it
        return -1;
    }
    // Read before the link is closed, since the disconnect event at the end still has to name the
    // session.
    auto* session = static_cast<TpSuplSession*>(conn->owner);
    int count;
    if (conn->tls != nullptr) {
        // SSL_get_error also looks at the thread's error queue. An entry left by an earlier call
        // would turn a harmless "want read" into a reported failure.
        ERR_clear_error();
        count = SSL_read(static_cast<SSL*>(conn->tls), conn->buffer, GPSHAL_SUPL_RX_SIZE);
        if (count <= 0) {
            // A TLS record may have arrived only in part, so a readable socket does not promise
            // application data. The two WANT results mean exactly that and must not end the link.
            int error = SSL_get_error(static_cast<SSL*>(conn->tls), count);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                return 0; // retried at the next readable event
            // Two endings are treated as ordinary and not logged: the peer's TLS close message
            // (ZERO_RETURN) and a socket that ended without one (SYSCALL with count 0). Other
            // errors are logged, and all of them continue as a closed link.
            if (error != SSL_ERROR_ZERO_RETURN && !(error == SSL_ERROR_SYSCALL && count == 0)) {
                LogSslErrors(platform, "GpsHalSuplRetrieveDataEvent", __LINE__, "Unexpected error");
                // A link that fails mid-record is over: the session hears it as closed.
            }
            count = 0;
        }
    } else {
        ssize_t got = read(fd, conn->buffer, GPSHAL_SUPL_RX_SIZE);
        if (got < 0) {
            int error = errno;
            if (error == EINTR || error == EAGAIN)
                return 0;
            GpsHalLog(platform, "SUPL: unexpected error %d(%s)\n", error, strerror(error));
            got = 0; // a reset link is a closed one
        }
        count = (int)got;
    }
    if (count > 0) {
        // The event points into the record's own buffer. The next read into this record overwrites
        // it, so the receiver has to take the bytes before that.
        Post(GPSHAL_SUPL_EV_DATA, session, conn->buffer, (uint16_t)count);
        return 0;
    }
    GpsHalLog(platform, "SUPL: reading socket closed\n");
    // The link is closed before the event is posted, so the session finds the record already in
    // the unconnected state when it handles the disconnect and can start a new connection on it.
    CloseLink(conn);
    Post(GPSHAL_SUPL_EV_DISCONNECTED, session, nullptr, 0);
    return 0;
}

// Last step of the state machine, reached with the state already CONNECTED. The read watch is
// added here and not earlier, because during the handshake the incoming bytes belong to
// SSL_connect and not to the data handler.
void connect_established(GpsHalConfig* platform, GpsHalSuplConn* conn)
{
    GpsHalLog(platform, "SUPL: entering %s()\n", "connect_established");
    GpsHalLog(platform, "SUPL: tpgps_event_add: supl(read): flags=0x%x, event=%d, callback=%p\n",
        (unsigned)GPSHAL_EV_READ, conn->fd, (void*)GpsHalSuplRetrieveDataEvent);
    if (conn->fd >= 0
        && tpgps_event_add(GPSHAL_EV_READ, conn->fd, GpsHalSuplRetrieveDataEvent) != 0)
        GpsHalLog(platform, "SUPL: no reactor slot for the connection\n");
    // The event's result is 1 when the record has an open descriptor and 0 when it has none.
    Post(GPSHAL_SUPL_EV_CONNECTED, static_cast<TpSuplSession*>(conn->owner), nullptr, 0,
        conn->fd >= 0 ? 1 : 0);
}

// The peer certificate's name against the host: the subject's alternative names, else its
// common name, compared without letter case; wildcard patterns never match.
int checkSSLPeerCert(GpsHalConfig* platform, SSL* ssl, const char* host)
{
    const char* name = "checkSSLPeerCert";
    // This call returns a reference of its own, which the X509_free below gives back. The return
    // for a missing certificate comes before it, as there is nothing to free then.
    X509* cert = SSL_get1_peer_certificate(ssl);
    if (cert == nullptr) {
        GpsHalLog(platform, "%s: no peer-cert\n", name);
        return 0;
    }
    // The common name is fetched for the log. The decision is made by X509_check_host alone.
    char commonName[512] = {};
    X509_NAME* subject = X509_get_subject_name(cert);
    if (subject != nullptr)
        (void)X509_NAME_get_text_by_NID(subject, NID_commonName, commonName, sizeof commonName);
    GpsHalLog(platform, "%s: peer cert's common name=%s\n", name, commonName);
    GpsHalLog(platform, "%s: peer's domain name=%s\n", name, host);
    // Length 0 tells OpenSSL that host is a null-terminated string. The call returns 1 for a
    // match, 0 for a mismatch and a negative value for an error; comparing with 1 makes an error
    // count as a mismatch.
    int ok = X509_check_host(cert, host, 0, X509_CHECK_FLAG_NO_WILDCARDS, nullptr) == 1;
    X509_free(cert);
    GpsHalLog(platform, ok ? "%s: returns OK\n" : "%s: returns NOK\n", name);
    return ok ? 1 : 0;
}

// A certificate that does not name the server: once per record, the home server address.
int connect_ssl_failed(GpsHalConfig* platform, GpsHalSuplConn* conn)
{
    GpsHalLog(platform, "SUPL: (%s)\n", "connect_ssl_failed");
    // Limits the fallback to one attempt, since the home server could fail the same check and the
    // two would call each other without end. The return value 0 leaves closing and reporting to
    // the caller. GpsHalSuplSetServer clears the flag again.
    if (conn->autoSlpTried)
        return 0;
    conn->autoSlpTried = 1;
    // The record is about to get another host name, so the cached address must not be used for it;
    // this forces a fresh lookup.
    GpsHalSuplDnsCacheInvalidate();
    GpsHalSuplAutoSlp(platform, conn);
    auto* session = static_cast<TpSuplSession*>(conn->owner);
    // With no HMAC key configured, or no hook to ask, the new host name is handed to the serverKey
    // hook so that the session works with the name now in use.
    if (ops.hmacKeyConfigured == nullptr || !ops.hmacKeyConfigured()) {
        GpsHalLog(platform, "SUPL: (%s): Key=(%s)\n", "connect_ssl_failed", conn->host);
        if (ops.serverKey != nullptr)
            ops.serverKey(session, conn->host);
    }
    // The link to the wrong server is closed before the new one is opened.
    CloseLink(conn);
    conn->hostPtr = conn->host;
    // START is acted on in this state and ignored or treated as a failure in the others, so the
    // state has to be set before the call below.
    conn->state = GPSHAL_SUPL_STATE_NO_CONNECTED;
    // Runs the attempt again from name resolution. It may get as far as opening a new socket
    // before it returns, so the caller must not use its old descriptor or SSL pointer afterwards.
    connect_status_update(platform, session, GPSHAL_SUPL_STATUS_START);
    return 1;
}

// Drives SSL_connect one step per reactor event. The watch is removed on entry and added again for
// whichever direction OpenSSL asks for: a handshake may start on a writable event, ask for
// WANT_READ while it waits for the server's answer, and continue on the next readable event.
// Ending without a new watch means the handshake is finished, one way or the other.
int GpsHalSuplSSLHandShake(GpsHalConfig* platform, int fd, uint32_t which)
{
    GpsHalLog(platform, "SUPL: entering %s()\n", "GpsHalSuplSSLHandShake");
    (void)tpgps_event_remove(which, fd, GpsHalSuplSSLHandShake); // re-registered as asked below
    GpsHalSuplConn* conn = GpsHalSuplFindByFd(platform, fd);
    if (conn == nullptr || conn->tls == nullptr)
        return -1;
    SSL* ssl = static_cast<SSL*>(conn->tls);
    auto* session = static_cast<TpSuplSession*>(conn->owner);
    ERR_clear_error();
    int result = SSL_connect(ssl);
    // 1 is the single success value; 0 and negative results are told apart by SSL_get_error.
    if (result != 1) {
        int error = SSL_get_error(ssl, result);
        if (error == SSL_ERROR_WANT_READ) {
            (void)tpgps_event_add(GPSHAL_EV_READ, fd, GpsHalSuplSSLHandShake); // slot exists
            return 0;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            (void)tpgps_event_add(GPSHAL_EV_WRITE, fd, GpsHalSuplSSLHandShake);
            return 0;
        }
        // The verify result is logged before CloseLink, which frees the SSL object it is read
        // from.
        GpsHalLog(platform, "SUPL: CERT error %d\n", (int)SSL_get_verify_result(ssl));
        LogSslErrors(platform, "GpsHalSuplSSLHandShake", __LINE__, "Error creating SSL connection");
        CloseLink(conn);
        connect_failed(platform, session);
        return -1;
    }
    // SSL_connect has checked the certificate's chain by now, but a valid chain says nothing about
    // which server it belongs to. The name is compared here, before the state machine is told that
    // TLS is done and before any SUPL bytes are sent.
    if (checkSSLPeerCert(platform, ssl, conn->hostPtr) == 1) {
        char description[256] = {};
        const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
        if (cipher != nullptr)
            SSL_CIPHER_description(cipher, description, sizeof description);
        GpsHalLog(platform, "SUPL: supl SSL desc: %s\n", description);
        connect_status_update(platform, session, GPSHAL_SUPL_STATUS_TLS_DONE);
        return 0;
    }
    // A return of 1 means that a new attempt on the home server has been started and the old link
    // is gone, so nothing more may be done with this one. On 0 the old link is still open and is
    // closed here.
    if (connect_ssl_failed(platform, conn) == 0) {
        LogSslErrors(platform, "GpsHalSuplSSLHandShake", __LINE__, "Error creating ssl connection");
        CloseLink(conn);
        connect_failed(platform, session);
    }
    return 0;
}

// Prepares TLS on a connected socket and leaves the handshake itself to GpsHalSuplSSLHandShake.
// The context and the SSL object are stored in the record as soon as they exist, so that on each
// later failure CloseLink can release them.
void connect_ssl_start(GpsHalConfig* platform, GpsHalSuplConn* conn)
{
    auto* session = static_cast<TpSuplSession*>(conn->owner);
    // Without TLS the machine moves straight on to the connected state. A null tls is also what
    // the read and write functions go by to use the plain socket.
    if (GpsHalLcsApiSuplSettings()->tlsEnabled == 0) {
        conn->tls = nullptr;
        connect_status_update(platform, session, GPSHAL_SUPL_STATUS_TLS_DONE);
        return;
    }
    GpsHalLog(platform, "SUPL: SuplForNTTDocomo %d \n", (int)platform->SuplForNTTDocomo);
    GpsHalLog(platform, "SUPL: m_eSSLMethod : %d \n", (int)platform->suplSslMethod);
    // SSLv3, "any version" and TLSv1 all map to the library's version-flexible client method;
    // versions below TLS 1.2 are not offered.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        GpsHalLog(platform, "SUPL: %s:%d (%s)\n", "tpgps_hal_supl", __LINE__, "connect_ssl_start");
        LogSslErrors(platform, "connect_ssl_start", __LINE__, "Error creating context:");
        return; // the connection time-out ends the attempt
    }
    (void)SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION); // always supported
    // From here on the record owns the context; the error paths below rely on CloseLink to free
    // it.
    conn->tlsContext = context;
    // The configured value is written to the log and has no influence on the mode, which is set to
    // a fixed SSL_VERIFY_PEER below.
    GpsHalLog(platform,
        "SUPL: arp-supl-ssl-verify is (%d) (SSL_VERIFY_NONE 0, SSL_VERIFY_PEER 1, "
        "SSL_VERIFY_FAIL_IF_NO_PEER_CERT 2, SSL_VERIFY_CLIENT_ONCE 4)\n",
        (int)platform->suplSslVerify);
    // The server's certificate is always checked: against the configured trust store, or the
    // system's when none is configured or the configured one cannot be read.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    const char* path = platform->tlsCertPath;
    struct stat info;
    // Stays false when no configured store was tried, which selects the system's store further
    // down.
    bool loaded = false;
    if (path[0] != '\0') {
        if (stat(path, &info) != 0) {
            int error = errno;
            GpsHalLog(platform,
                "SUPL: Security Warning: The target TLS path (%s) is inaccessible. (The errno of "
                "stat() = %d.) Verifying the server certificate against the system's trust "
                "store.\n",
                path, error);
            // The setting decides between ending the attempt and falling back to the system's
            // store when the configured path cannot be reached.
            if (platform->tlsStopForInvPath) {
                GpsHalLog(platform, "SUPL: %s:%d (%s)\n", "tpgps_hal_supl", __LINE__,
                    "connect_ssl_start");
                LogSslErrors(platform, "connect_ssl_start", __LINE__,
                    "Error TLS certificate path inaccessible:");
                CloseLink(conn);
                connect_failed(platform, session);
                return;
            }
        } else {
            // Keeps -1 when the path is neither a directory nor a regular file. OpenSSL takes the
            // two kinds through different arguments: a file holds the certificates together, while
            // in a directory they are looked up by hashed file names.
            int status = -1;
            if (S_ISDIR(info.st_mode))
                status = SSL_CTX_load_verify_locations(context, nullptr, path);
            else if (S_ISREG(info.st_mode))
                status = SSL_CTX_load_verify_locations(context, path, nullptr);
            GpsHalLog(platform, "SUPL: arp-supl-ssl-verify is (%d)\n", (int)SSL_VERIFY_PEER);
            GpsHalLog(platform,
                "SUPL: SSL_CTX_load_verify_locations from %s, verification status is %d \n", path,
                status);
            loaded = true; // a store that failed to load verifies nothing: the handshake fails
        }
    } else {
        GpsHalLog(platform,
            "SUPL: Security Warning: No certificate path: the server's certificate is verified "
            "against the system's trust store.\n");
        if (platform->tlsStopForInvPath) {
            GpsHalLog(
                platform, "SUPL: %s:%d (%s)\n", "tpgps_hal_supl", __LINE__, "connect_ssl_start");
            LogSslErrors(platform, "connect_ssl_start", __LINE__,
                "Error TLS certificate path not available:");
            CloseLink(conn);
            if (ops.abortSession != nullptr)
                ops.abortSession(platform, session);
            return;
        }
    }
    // Reached with loaded false when the path is empty or unreachable and the settings allow going
    // on. A failure is just logged; with no trusted certificates the handshake then fails by
    // itself.
    if (!loaded && SSL_CTX_set_default_verify_paths(context) != 1)
        LogSslErrors(platform, "connect_ssl_start", __LINE__, "Error loading the system store:");
    SSL* ssl = SSL_new(context);
    if (ssl == nullptr) {
        LogSslErrors(platform, "connect_ssl_start", __LINE__, "Error creating SSL");
        CloseLink(conn);
        connect_failed(platform, session);
        return;
    }
    // Stored before the next call can fail, so that CloseLink frees it.
    conn->tls = ssl;
    // The SSL object uses the descriptor without owning it, so SSL_free does not close the socket
    // and CloseLink does that separately.
    if (SSL_set_fd(ssl, conn->fd) != 1) {
        LogSslErrors(platform, "connect_ssl_start", __LINE__, "Error setting fd to SSL");
        CloseLink(conn);
        connect_failed(platform, session);
        return;
    }
    (void)SSL_set_tlsext_host_name(ssl, conn->hostPtr); // the name is only a hint to the server
    // A connected socket is normally writable at once, so the reactor calls the handshake soon
    // after this returns. Starting from the reactor keeps the first step on the same path as the
    // later ones.
    if (tpgps_event_add(GPSHAL_EV_WRITE, conn->fd, GpsHalSuplSSLHandShake) != 0)
        GpsHalLog(platform, "SUPL: no reactor slot for the handshake\n");
}

// Runs when the connecting socket becomes writable, which a non-blocking connect signals for
// success and for failure alike. The socket's pending error tells which of the two it was.
int GpsHalSuplHandShakeStatus(GpsHalConfig* platform, int fd, uint32_t)
{
    GpsHalLog(platform, "SUPL: entering %s()\n", "GpsHalSuplHandShakeStatus");
    GpsHalSuplConn* conn = GpsHalSuplFindByFd(platform, fd);
    if (conn == nullptr) {
        GpsHalLog(platform, "SUPL: SUPL session lost while trying to connect to server\n");
        (void)tpgps_event_remove(GPSHAL_EV_WRITE, fd, GpsHalSuplHandShakeStatus); // closed below
        close(fd); // a record reset while connecting let go of it: this watch is its last holder
        return -1;
    }
    int pending = 0;
    socklen_t size = sizeof pending;
    // Reading SO_ERROR also clears it, so the value is fetched once and kept in pending for the
    // tests and the log.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) != 0) {
        int error = errno;
        GpsHalLog(platform, "SUPL: Error quering sock opt %d(%s)\n", error, strerror(error));
        return -1;
    }
    // The connect is still under way: the watch stays and the next writable event asks again.
    if (pending == EINTR || pending == EINPROGRESS) {
        GpsHalLog(platform, "SUPL: TCP connection not ready yet\n");
        return 0;
    }
    (void)tpgps_event_remove(GPSHAL_EV_WRITE, fd, GpsHalSuplHandShakeStatus); // one answer only
    auto* session = static_cast<TpSuplSession*>(conn->owner);
    if (pending != 0) {
        GpsHalLog(platform, "SUPL: Error connecting to supl server: %d(%s) aborting SUPL session\n",
            pending, strerror(pending));
        // The link is closed before the session is aborted, so the hook finds the record without a
        // socket.
        CloseLink(conn);
        connect_failed(platform, session);
        return -1;
    }
    GpsHalLog(platform, "SUPL: TCP handshake finished\n");
    connect_status_update(platform, session, GPSHAL_SUPL_STATUS_TCP_CONNECTED);
    return 0;
}

// Opens an IPv4 socket to the address in the record and starts a non-blocking connect. Called with
// the state already CONNECTING, because the connect may finish at once and report that before this
// function returns.
void StartTcp(GpsHalConfig* platform, GpsHalSuplConn* conn)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        int error = errno;
        GpsHalLog(platform, "SUPL: Connect error %d(%s)\n", error, strerror(error));
        return;
    }
    sockaddr_in address;
    // The record keeps the address as bytes; it already contains the record's port in network byte
    // order.
    memcpy(&address, conn->address, sizeof address);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    GpsHalLog(platform, "SUPL: Trying to connect to (%s) %s:%d\n", conn->hostPtr, text,
        (int)ntohs(address.sin_port));
    GpsHalLog(platform, "SUPL: Device Name %s\n", platform->suplInterfaceDevice);
    if (!platform->suplDisableDevice && platform->suplInterfaceDevice[0] != '\0') {
        // Binding to the interface is a preference: when it is refused, the connection goes on
        // over whatever route the system picks.
        if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, platform->suplInterfaceDevice,
                (socklen_t)strlen(platform->suplInterfaceDevice) + 1)
            != 0) {
            int error = errno;
            GpsHalLog(platform, "SUPL: Warning: binding to the device failed...%d(%s) \n", error,
                strerror(error));
        }
    } else {
        GpsHalLog(platform, "SUPL: m_device_name is null or not found.\n");
    }
    // Set before connect, which would otherwise hold up the reactor's thread until the server
    // answers.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Stored before connect because the next steps depend on it: the immediate path gives conn->fd
    // to OpenSSL, and the reactor's handler finds the record by this descriptor.
    conn->fd = fd;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        // Done at once: go on as after a finished handshake.
        connect_status_update(
            platform, static_cast<TpSuplSession*>(conn->owner), GPSHAL_SUPL_STATUS_TCP_CONNECTED);
        return;
    }
    int error = errno;
    // The usual result for a non-blocking connect. GpsHalSuplHandShakeStatus takes over when the
    // socket becomes writable.
    if (error == EINPROGRESS) {
        if (tpgps_event_add(GPSHAL_EV_WRITE, fd, GpsHalSuplHandShakeStatus) != 0)
            GpsHalLog(platform, "SUPL: no reactor slot for the connection\n");
        return;
    }
    // The connection time-out of the adapter ends the attempt.
    GpsHalLog(platform, "SUPL: Error connecting to supl server %d(%s)\n", error, strerror(error));
}

// Receives the resolver's answer. It is given the session and not the record, and looks the record
// up again, because the session may have let go of it while the query ran; conn can therefore be
// null throughout.
void OnResolved(GpsHalConfig* platform, const sockaddr_in* address, void* data)
{
    auto* session = static_cast<TpSuplSession*>(data);
    GpsHalSuplConn* conn = RecordOf(platform, session);
    // INADDR_NONE is the mark for a failed lookup.
    if (address->sin_addr.s_addr == INADDR_NONE) {
        GpsHalLog(
            platform, "SUPL: Error resolving domain: %s\n", conn != nullptr ? conn->hostPtr : "");
        // With a valid cache entry a failed refresh changes nothing, since the connection is going
        // ahead on the cached address. The failure is passed on when there is no address to fall
        // back on.
        if (!dnsCache.valid && conn != nullptr)
            connect_status_update(platform, session, GPSHAL_SUPL_STATUS_RESOLVE_FAILED);
        return;
    }
    // Remembered before the cache is updated, because it decides below whether this answer moves
    // the state machine.
    bool wasValid = dnsCache.valid;
    sockaddr_in resolved = *address;
    uint16_t port = conn != nullptr ? conn->port : GPSHAL_SUPL_DEFAULT_PORT;
    resolved.sin_port = htons(port);
    if (conn != nullptr)
        memcpy(conn->address, &resolved, sizeof resolved);
    // The address is cached as the resolver gave it, without this record's port, since another
    // session may use the same host with a different one.
    memcpy(dnsCache.address, address, sizeof dnsCache.address);
    if (conn != nullptr)
        snprintf(dnsCache.host, sizeof dnsCache.host, "%.127s", conn->hostPtr);
    dnsCache.timeMs = GpsHalGetMs();
    // When an aged entry was in use, connect_status_update has already continued with it, and the
    // answer just refreshes the cache. A second RESOLVED would reach a record in the CONNECTING
    // state or later, where it has no meaning.
    if (!wasValid) {
        dnsCache.valid = true;
        if (conn != nullptr)
            connect_status_update(platform, session, GPSHAL_SUPL_STATUS_RESOLVED);
    }
}

// The state machine: each state accepts the event it waits for, and most others are ignored. The
// new state is stored before the next step starts, because that step may report back by calling
// this function again. With a fresh cache entry, an immediate connect and TLS switched off, one
// START runs through all states to CONNECTED in nested calls.
void connect_status_update(GpsHalConfig* platform, TpSuplSession* session, int32_t event)
{
    GpsHalSuplConn* conn = RecordOf(platform, session);
    if (conn == nullptr) {
        GpsHalLog(platform, "SUPL: Error getting instance of supl_session\n");
        return;
    }
    switch (conn->state) {
    case GPSHAL_SUPL_STATE_NO_CONNECTED: {
        if (event == GPSHAL_SUPL_STATUS_DATA_CONN_FAILED
            || event == GPSHAL_SUPL_STATUS_DATA_CONN_CLOSED) {
            GpsHalLog(platform,
                "SUPL: connect_status_update : GPS_HAL_SUPL_STATUS_DATA_CONN_FAILED or "
                "GPS_HAL_SUPL_STATUS_DATA_CONN_CLOSED \n");
            connect_failed(platform, session);
            return;
        }
        if (event != GPSHAL_SUPL_STATUS_START)
            return;
        GpsHalLog(platform, "SUPL: connect_status_update : GPS_HAL_SUPL_STATE_NO_CONNECTED\n");
        // The cache has one entry, so a different host name replaces it instead of being stored
        // beside it.
        if (dnsCache.valid && strncmp(dnsCache.host, conn->hostPtr, GPSHAL_SUPL_HOST_SIZE) != 0) {
            GpsHalLog(platform, "SUPL: connect_status_update : <%s>, <%s>,\n", dnsCache.host,
                conn->hostPtr);
            GpsHalSuplDnsCacheInvalidate();
        }
        // An aged entry is not discarded. It starts a new query, but the connection continues
        // below with the old address instead of waiting for the answer.
        bool old = dnsCache.valid && GpsHalGetMs() - dnsCache.timeMs > GPSHAL_SUPL_DNS_MAX_AGE_MS;
        if (!dnsCache.valid || old) {
            GpsHalLog(platform, "SUPL: connect_status_update : call tpgps_hal_getaddrinfo\n");
            // A query that cannot be started ends the attempt when there is no cached address;
            // with an aged one the attempt goes on.
            if (resolv_query(platform, conn->hostPtr, OnResolved, session) != 0
                && !dnsCache.valid) {
                // RESOLVE_FAILED is handled in the RESOLVING state and ignored in this one, so the
                // state is moved first; the nested call then ends in connect_failed.
                conn->state = GPSHAL_SUPL_STATE_RESOLVING;
                connect_status_update(platform, session, GPSHAL_SUPL_STATUS_RESOLVE_FAILED);
                return;
            }
            conn->state = GPSHAL_SUPL_STATE_RESOLVING;
            // Without an address the attempt pauses here until OnResolved is called. The cache is
            // tested again because a callback that ran inside resolv_query may have filled it: its
            // RESOLVED was ignored in the old state, and the code below makes up for that.
            if (!dnsCache.valid)
                return;
        }
        GpsHalLog(platform, "SUPL: connect_status_update : DNS cache is used.\n");
        sockaddr_in cached;
        memcpy(&cached, dnsCache.address, sizeof cached);
        // The cached bytes are shared between sessions, so the port is filled in from this record.
        cached.sin_port = htons(conn->port);
        memcpy(conn->address, &cached, sizeof cached);
        conn->state = GPSHAL_SUPL_STATE_RESOLVING;
        connect_status_update(platform, session, GPSHAL_SUPL_STATUS_RESOLVED);
        return;
    }
    case GPSHAL_SUPL_STATE_RESOLVING:
        // In this state each event other than RESOLVED counts as a failure, including a data
        // connection that goes down.
        if (event == GPSHAL_SUPL_STATUS_RESOLVED) {
            conn->state = GPSHAL_SUPL_STATE_CONNECTING;
            GpsHalLog(platform, "SUPL: connect_status_update : GPS_HAL_SUPL_STATE_RESOLVING \n");
            StartTcp(platform, conn);
        } else {
            GpsHalLog(platform, "SUPL: connect_status_update : tpsupl_Abort \n");
            connect_failed(platform, session);
        }
        return;
    case GPSHAL_SUPL_STATE_CONNECTING:
        GpsHalLog(platform, "SUPL: connect_status_update : GPS_HAL_SUPL_STATE_CONNECTING \n");
        if (event == GPSHAL_SUPL_STATUS_TCP_CONNECTED) {
            // Must precede the call: with TLS switched off, connect_ssl_start reports TLS_DONE at
            // once, and that event is accepted in the TLS state alone.
            conn->state = GPSHAL_SUPL_STATE_TLS;
            connect_ssl_start(platform, conn);
        }
        return;
    case GPSHAL_SUPL_STATE_TLS:
        if (event == GPSHAL_SUPL_STATUS_TLS_DONE) {
            // GpsHalSuplWrite and GpsHalSuplReadPending work in this state alone, so it is set
            // before the session hears that it is connected.
            conn->state = GPSHAL_SUPL_STATE_CONNECTED;
            GpsHalNrProtocol(GPSHAL_NR_SUCCESS, 0);
            connect_established(platform, conn);
        }
        return;
    default:
        return;
    }
}

// Gets the session as its data pointer. If the session has lost its record by the time the
// platform answers, connect_status_update logs that and does nothing more.
void OnDataConnection(GpsHalConfig* platform, int32_t answer, void* data)
{
    // The platform's client answers with the data connection's status (0 up).
    connect_status_update(platform, static_cast<TpSuplSession*>(data),
        answer == 0 ? GPSHAL_SUPL_STATUS_START : GPSHAL_SUPL_STATUS_DATA_CONN_FAILED);
}

// Turns the user's answer into an event for the session that asked: nonzero is accepted, 0
// refused. The session pointer comes back from GpsHalSuplForwardNotification unchanged.
void OnVerification(GpsHalConfig*, int32_t answer, void* data)
{
    Post(answer != 0 ? GPSHAL_SUPL_EV_VERIFY_ACCEPTED : GPSHAL_SUPL_EV_VERIFY_REFUSED,
        static_cast<TpSuplSession*>(data), nullptr, 0);
}

// Three-digit MNC country codes.
constexpr int THREE_DIGIT_MNC[] = {200, 302, 310, 338, 342, 344, 346, 348, 350, 356, 358, 360, 364,
    365, 366, 376, 405, 467, 722, 732};

// Reads one decimal digit from packed data with two digits per byte, the lower half first. With
// bytes 0x13 0x20, indexes 0 to 3 give 3, 1, 0, 2.
int Digit(const uint8_t* bcd, int index)
{
    uint8_t b = bcd[index / 2];
    return (index % 2 == 0 ? b : b >> 4) & 0xF;
}

// The set ID type whose value is read as packed digits by GpsHalSuplHomeSlpName. An ID of another
// type cannot be used to build the home server's name.
constexpr uint32_t SETID_IMSI = 4;

// Static because the posted event points to it and is handled after GpsHalSuplGetLocationId has
// returned.
TpSuplLocationId fixedLocation;

} // namespace

// Copies the table, so the caller's structure need not outlive the call. A null argument removes
// all hooks.
void GpsHalSuplSetTransportOps(const GpsHalSuplTransportOps* o)
{
    if (o != nullptr)
        ops = *o;
    else
        ops = {};
}

// Puts a record into its empty form. fd has to be -1 and not 0, because 0 is a valid descriptor:
// the tests for fd >= 0 would take the record for an open link, and CloseLink would close
// descriptor 0.
void GpsHalSuplInitConnection(GpsHalConfig* platform, GpsHalSuplConn* conn)
{
    conn->fd = -1;
    conn->owner = nullptr;
    conn->tls = nullptr;
    conn->tlsContext = nullptr;
    GpsHalLog(platform, "SUPL: Certificate Path : %s\n", platform->tlsCertPath);
    GpsHalLog(platform, "SUPL: TLS enable = %d\n", (int)GpsHalLcsApiSuplSettings()->tlsEnabled);
    // Loads the texts that LogSslErrors prints. OpenSSL does this once per process, so calling it
    // for each record is harmless.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// Binds a record to the session and loads the configured server into it. A record the session
// already has is reused, otherwise a free one is taken. This has to come before
// GpsHalSuplRequestConnection, which finds its record by owner and gives up without one.
void GpsHalSuplSetServer(GpsHalConfig* platform, TpSuplSession* session)
{
    GpsHalSuplConn* conn = GpsHalSuplFindByOwner(platform, session);
    if (conn == nullptr)
        conn = GpsHalSuplFindByOwner(platform, nullptr);
    if (conn == nullptr) {
        GpsHalLog(platform, "SUPL: Error getting instance of supl_session\n");
        return;
    }
    // A reused record may still have a link to the previous server.
    if (conn->fd >= 0)
        CloseLink(conn);
    conn->owner = session;
    // An empty server setting becomes "localhost", so the host is not left blank.
    snprintf(conn->host, sizeof conn->host, "%s",
        platform->acSuplServer[0] != '\0' ? platform->acSuplServer : "localhost");
    conn->port = platform->SuplPort != 0 ? (uint16_t)platform->SuplPort : GPSHAL_SUPL_DEFAULT_PORT;
    conn->hostPtr = conn->host;
    conn->state = GPSHAL_SUPL_STATE_NO_CONNECTED;
    // A newly set server gets its own single fallback to the home server address.
    conn->autoSlpTried = 0;
    bool autoSlp = ops.autoSlp != nullptr && ops.autoSlp();
    GpsHalLog(platform, "SUPL: UseAutoSlp %d\n", autoSlp ? 1 : 0);
    // Done last because it overwrites both the host and the port taken from the settings above.
    if (autoSlp)
        GpsHalSuplAutoSlp(platform, conn);
    GpsHalLog(platform, "SUPL: FQDN: %s:%d\n", conn->host, (int)conn->port);
}

// With automatic addressing the answer is the record's host, which can differ from the setting; it
// is null if the session has no record. The returned pointer refers to the record or to the
// platform settings, so a later change to either shows through it.
const char* GpsHalSuplGetServerInfo(GpsHalConfig* platform, TpSuplSession* session)
{
    if (ops.autoSlp != nullptr && ops.autoSlp()) {
        GpsHalSuplConn* conn = RecordOf(platform, session);
        if (conn == nullptr)
            return nullptr;
        GpsHalLog(platform, "SUPL: GpsHalSuplGetServerInfo %s\n", conn->host);
        return conn->host;
    }
    return platform->acSuplServer;
}

void GpsHalSuplRequestConnection(GpsHalConfig* platform, TpSuplSession* session, const void*)
{
    // The server address of the request is not used: the record's host is.
    GpsHalSuplConn* conn = RecordOf(platform, session);
    if (conn == nullptr) {
        GpsHalLog(platform, "SUPL: Error getting instance of supl_session\n");
        return;
    }
    // A new request starts from nothing: an older link of the same session is closed first.
    if (conn->fd >= 0)
        CloseLink(conn);
    // Set again here, since OnResolved, the TLS server name and the certificate check all read the
    // name through this pointer.
    conn->hostPtr = conn->host;
    conn->state = GPSHAL_SUPL_STATE_NO_CONNECTED;
    // With an APN the platform has to bring up the data connection first. The attempt stays in the
    // unconnected state until OnDataConnection delivers START or a failure.
    if (platform->suplUseApn) {
        GpsHalLcsApi_request_connection(platform, OnDataConnection, session);
        return;
    }
    connect_status_update(platform, session, GPSHAL_SUPL_STATUS_START);
}

void GpsHalSuplWrite(
    GpsHalConfig* platform, TpSuplSession* session, const uint8_t* bytes, int length)
{
    GpsHalSuplConn* conn = RecordOf(platform, session);
    if (conn == nullptr || conn->fd < 0 || bytes == nullptr || length <= 0)
        return;
    // Only an established link carries bytes. While it is still being resolved, connected or
    // TLS-handshaken (a push answered during a session's start), bytes sent raw would break the
    // TLS handshake, and an SSL write would step into it: the session would fail and the next
    // push open a new connection. They are dropped, as without a descriptor.
    if (conn->state != GPSHAL_SUPL_STATE_CONNECTED) {
        GpsHalLog(platform, "SUPL: link not up (state %d), %d bytes not written\n",
            (int)conn->state, length);
        return;
    }
    if (conn->tls == nullptr) {
        // MSG_NOSIGNAL turns a write to a link the peer has closed into an error return; without
        // it the SIGPIPE signal would by default end the process.
        if (send(conn->fd, bytes, (size_t)length, MSG_NOSIGNAL) < 0)
            GpsHalLog(platform, "SUPL: Socket error\n");
        return;
    }
    // Cleared so that a failure below logs the errors of this write and not those of an earlier
    // call.
    ERR_clear_error();
    if (SSL_write(static_cast<SSL*>(conn->tls), bytes, length) <= 0)
        LogSslErrors(platform, "GpsHalSuplWrite", __LINE__, "Error writting");
}

// Closes the link but leaves the record with its session, so the session can connect again. The
// APN's data connection is ended even when no record is found.
void GpsHalSuplClose(GpsHalConfig* platform, TpSuplSession* session)
{
    GpsHalSuplConn* conn = RecordOf(platform, session);
    if (conn != nullptr)
        CloseLink(conn);
    if (platform->suplUseApn)
        GpsHalLcsApi_supl_session_ended(platform);
}

void GpsHalSuplReleaseSession(GpsHalConfig* platform, TpSuplSession* session)
{
    GpsHalSuplConn* conn = RecordOf(platform, session);
    if (conn == nullptr)
        return;
    // A session that ended on a time-out leaves its link open: it goes with the record.
    if (conn->fd >= 0)
        GpsHalSuplClose(platform, session);
    // Comes last because GpsHalSuplClose finds the record through its owner.
    GpsHalSuplRelease(platform, session);
}

// Picks up data that OpenSSL has already decrypted. One read may take less than a whole TLS
// record, and the rest then waits inside the SSL object where the reactor cannot see it: the
// socket need not become readable again. It is meant to be called once the buffer's previous
// content has been taken, since the read reuses that buffer.
void GpsHalSuplReadPending(GpsHalConfig* platform, TpSuplSession* session)
{
    GpsHalSuplConn* conn = RecordOf(platform, session);
    if (conn == nullptr || conn->fd < 0 || conn->tls == nullptr
        || conn->state != GPSHAL_SUPL_STATE_CONNECTED)
        return;
    // SSL_pending counts bytes ready for reading without touching the socket. At 0 the read watch
    // is enough.
    if (SSL_pending(static_cast<SSL*>(conn->tls)) > 0)
        (void)GpsHalSuplRetrieveDataEvent(platform, conn->fd, GPSHAL_EV_READ); // posts or closes
}

void GpsHalSuplGetCapabilities(GpsHalConfig*, int32_t capabilities[11])
{
    // The size in the parameter is not enforced by the language, so the caller must really supply
    // room for 11 values.
    memcpy(capabilities, GpsHalLcsApiSuplSettings()->capabilities, 11 * sizeof(int32_t));
}

void GpsHalSuplGetSetId(GpsHalConfig*, TpSuplSetId* id) { *id = GpsHalLcsApiSuplSettings()->setId; }

// Answers a request for the current cell, either at once from the fixedCell hook or later through
// the platform. Both ways are meant to end in a location ID event for the session.
void GpsHalSuplGetLocationId(GpsHalConfig* platform)
{
    int32_t mcc = 0, mnc = 0, lac = 0, cellId = 0;
    // A cell ID of 0 counts as "no fixed cell", even when the hook reports success, and the
    // platform is asked instead.
    if (ops.fixedCell != nullptr && ops.fixedCell(&mcc, &mnc, &lac, &cellId) && cellId != 0) {
        fixedLocation = {};
        fixedLocation.status = 1; // current
        // The area code decides the kind of cell: a nonzero one fills the gsm member, 0 the wcdma
        // member, which is given no area code. cellType has to agree, because it tells the reader
        // which member is filled.
        if (lac != 0) {
            fixedLocation.cellType = 1;
            fixedLocation.cell.gsm.refMCC = (uint16_t)mcc;
            fixedLocation.cell.gsm.refMNC = (uint16_t)mnc;
            fixedLocation.cell.gsm.refLAC = (uint16_t)lac;
            fixedLocation.cell.gsm.refCI = (uint16_t)cellId;
        } else {
            fixedLocation.cellType = 2;
            fixedLocation.cell.wcdma.refMCC = (uint16_t)mcc;
            fixedLocation.cell.wcdma.refMNC = (uint16_t)mnc;
            fixedLocation.cell.wcdma.refUC = (uint32_t)cellId;
        }
        GpsHalSuplDeliverLocationId(platform, &fixedLocation);
        return;
    }
    GpsHalLcsApi_send_reqcellid(platform);
}

void GpsHalSuplForwardNotification(
    GpsHalConfig* platform, TpSuplSession* session, const TpSuplNotification* notification)
{
    // The session travels as the callback's data pointer, so that OnVerification can address its
    // answer.
    GpsHalLcsApi_send_reqnotifverif(platform, notification, OnVerification, session);
}

void GpsHalSuplDeliverLocationId(GpsHalConfig*, const TpSuplLocationId* id)
{
    // The location does not come with a session, so the event goes to the one the hook names as
    // current, or to null without a hook.
    TpSuplSession* session = ops.currentSession != nullptr ? ops.currentSession() : nullptr;
    // The event refers to the caller's structure, which must therefore stay unchanged until the
    // event has been handled. A null ID is posted with length 0.
    Post(GPSHAL_SUPL_EV_LOCATION_ID, session, reinterpret_cast<const uint8_t*>(id),
        id != nullptr ? (uint16_t)sizeof *id : 0);
}

// Posts a message that does not belong to a session yet, hence the null session. The event points
// to the message bytes, so they have to outlive this call.
void GpsHalSuplPostNetworkInitiated(GpsHalConfig*, const uint8_t* message, int length)
{
    // The event's length field has 16 bits; a longer message would be cut to a wrong length by the
    // cast, so it is dropped.
    if (length < 0 || length > 0xFFFF)
        return;
    Post(GPSHAL_SUPL_EV_NETWORK_INITIATED, nullptr, message, (uint16_t)length);
}

// Builds the home server's name from the country and network codes at the start of the IMSI. An ID
// of another type is replaced in place by a default IMSI, so the caller can see from the changed
// ID that this happened.
void GpsHalSuplHomeSlpName(TpSuplSetId* id, char* host, size_t size)
{
    if (id->type != SETID_IMSI) {
        *id = {};
        id->type = SETID_IMSI;
        const uint8_t imsi[8] = {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
        memcpy(id->value, imsi, sizeof imsi);
    }
    const uint8_t* bcd = id->value;
    int mcc = Digit(bcd, 0) * 100 + Digit(bcd, 1) * 10 + Digit(bcd, 2);
    bool threeDigits = false;
    // The IMSI does not say whether its network code has two or three digits; the country code
    // decides.
    for (int code : THREE_DIGIT_MNC)
        threeDigits = threeDigits || code == mcc;
    // Digits 310123 give country 310, which is in the table, so the network code grows from 12 to
    // 123. Digits 262019 give country 262, which is not, so it stays at 01 and is printed as
    // mnc001 because both codes are padded to three digits.
    int mnc = Digit(bcd, 3) * 10 + Digit(bcd, 4);
    if (threeDigits)
        mnc = mnc * 10 + Digit(bcd, 5);
    snprintf(host, size, "h-slp.mnc%03d.mcc%03d.pub.3gppnetwork.org", mnc, mcc);
}

void GpsHalSuplAutoSlp(GpsHalConfig* platform, GpsHalSuplConn* conn)
{
    // Works on a copy, and the type is looked at before the call, because GpsHalSuplHomeSlpName
    // may replace the ID and its type with it.
    TpSuplSetId id = GpsHalLcsApiSuplSettings()->setId;
    bool replaced = id.type != SETID_IMSI;
    GpsHalSuplHomeSlpName(&id, conn->host, sizeof conn->host);
    if (replaced)
        GpsHalLcsApiSuplStore()->setId = id; // later sessions use it too
    // The home server is reached on the default port, so a configured port is overridden as well.
    conn->port = GPSHAL_SUPL_DEFAULT_PORT;
    GpsHalLog(platform, "SUPL: Auto SLP: %s:%d\n", conn->host, (int)conn->port);
}

// Clearing the flag is enough, as the cached host and address are not read while it is false. The
// next successful answer in OnResolved sets it again.
void GpsHalSuplDnsCacheInvalidate() { dnsCache.valid = false; }
