// The library's HTTP client: one worker thread per handle runs one request at a time with
// libcurl and reports it through the caller's callback set on that thread. TLS is verified
// against the system's CA store, or against a bundle the application names explicitly.
#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "letterbase/letterbase.h"

namespace {

// Guards the two values below: workers read them in Perform while an application thread may be
// setting them.
std::mutex g_caLock;
std::string g_caBundle;
bool g_caFromEnvironment = false;

// The environment variable is read once, on the first call, and not at all if emHTTP_SetCABundle
// ran before it. When the result is empty, Perform leaves CURLOPT_CAINFO unset and libcurl's
// default store applies. The path is returned as a copy, so the caller can use it outside the
// lock.
std::string CABundle()
{
    std::lock_guard<std::mutex> guard(g_caLock);
    if (!g_caFromEnvironment) {
        g_caFromEnvironment = true;
        const char* env = getenv("LETTERBASE_CA_BUNDLE");
        if (env && *env && g_caBundle.empty())
            g_caBundle = env;
    }
    return g_caBundle;
}

// The hooks are shared by all handles. A worker copies them once as it starts, so a later change
// does not reach workers that are already running.
std::mutex g_hookLock;
emThreadHook g_onStart = nullptr;
emThreadHook g_onEnd = nullptr;
void* g_hookUser = nullptr;

// Handles may be created on several threads at once; the once_flag makes them share a single
// libcurl initialization, and late callers wait until it has finished.
void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One request as handed to the worker. Either the owned copies or the kept pointers are filled,
// depending on the keep flag, and Perform picks the matching set. bodyLen applies to both.
struct Request {
    std::string url;
    int method = 0;
    std::string headers;
    std::vector<uint8_t> body;
    // Pieces the caller keeps alive for the request's life (keep flag).
    const char* keptUrl = nullptr;
    const char* keptHeaders = nullptr;
    const uint8_t* keptBody = nullptr;
    uint32_t bodyLen = 0;
    bool keep = false;
    emHTTPCallbackSet callbacks{};
    int timeoutSec = 0;
    int32_t reqId = 0;
};

} // namespace

// A handle and its worker thread. emHTTP_StartRequest fills request under the lock and sets busy
// and pending; RunRequests copies the request, clears pending and performs it. The lock guards the
// flags, the proxy and the answer, but it is released before the caller's callbacks run, so a
// callback may call the emHTTP functions on the same handle. wake tells the worker about a new
// request or quit; idle tells waiting threads that a round is over.
struct LetterbaseHttp {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable idle;
    std::thread worker;
    bool quit = false;
    bool busy = false;    // a request is pending or running
    bool pending = false; // handed over, not yet picked up
    bool stop = false;    // the running request is to be abandoned
    Request request;
    std::string proxyHost;
    uint16_t proxyPort = 0;
    std::string responseHeader; // header text of the last answer
    int32_t status = 0;
    bool haveHeader = false;
    bool selfDelete = false; // destroyed from its own callback: the thread frees the handle

    void Run();
    void RunRequests();
    void Perform(Request& req);
};

namespace {

// Passes on each decoded piece of the body as it arrives, without holding the lock. Only a return
// of -1 refuses the data; without a pfnData callback the body is dropped. Reporting fewer bytes
// than were delivered makes libcurl fail the transfer, after which Perform clears header and
// status.
size_t OnBody(char* data, size_t size, size_t n, void* user)
{
    auto* ctx = static_cast<std::pair<LetterbaseHttp*, Request*>*>(user);
    size_t len = size * n;
    if (ctx->second->callbacks.pfnData
        && ctx->second->callbacks.pfnData(ctx->first, data, static_cast<uint32_t>(len)) == -1) {
        return 0; // the receiver refused the data: abort the transfer
    }
    return len;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user)
{
    auto* http = static_cast<LetterbaseHttp*>(user);
    size_t len = size * n;
    // emHTTP_GetResponseHeader may read the text from another thread while lines are still coming
    // in.
    std::lock_guard<std::mutex> guard(http->lock);
    // A new status line starts a new answer (after 100 Continue or a redirect).
    if (len >= 5 && memcmp(data, "HTTP/", 5) == 0)
        http->responseHeader.clear();
    http->responseHeader.append(data, len);
    http->haveHeader = true;
    return len;
}

// This is also where a transfer gets cancelled: a nonzero return makes libcurl abort. libcurl
// calls it repeatedly even while no data moves, so a stop request is noticed on a stalled
// connection too.
int OnProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t, curl_off_t)
{
    auto* ctx = static_cast<std::pair<LetterbaseHttp*, Request*>*>(user);
    {
        // The lock covers the flag test only. Holding it during pfnProgress would deadlock a
        // callback that calls emHTTP_StopRequest.
        std::lock_guard<std::mutex> guard(ctx->first->lock);
        if (ctx->first->stop || ctx->first->quit)
            return 1;
    }
    if (dlnow > 0 && ctx->second->callbacks.pfnProgress)
        ctx->second->callbacks.pfnProgress(
            ctx->first, static_cast<uint32_t>(dlnow), static_cast<uint32_t>(dltotal));
    return 0;
}

} // namespace

void LetterbaseHttp::Perform(Request& req)
{
    CURL* curl = curl_easy_init();
    if (!curl)
        return;
    // Lives on this stack frame, which is enough because curl_easy_perform blocks until the last
    // libcurl callback has returned.
    std::pair<LetterbaseHttp*, Request*> ctx(this, &req);
    const char* url = req.keep ? req.keptUrl : req.url.c_str();
    const char* headerText = req.keep ? req.keptHeaders : req.headers.c_str();
    const uint8_t* body = req.keep ? req.keptBody : req.body.data();

    struct curl_slist* headers = nullptr;
    std::string all = headerText ? headerText : "";
    size_t start = 0;
    // Splits the header text at CRLF and skips empty lines. For "A: 1\r\nB: 2\r\n" (12 characters)
    // the first line ends at 4, the second starts at 6 and ends at 10, and start becomes 12, which
    // ends the loop. A last line without CRLF is taken up to the end of the text.
    while (start < all.size()) {
        size_t end = all.find("\r\n", start);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(start, end - start);
        if (!line.empty())
            headers = curl_slist_append(headers, line.c_str());
        start = end + 2;
    }
    // A header name without a value removes the line libcurl would add itself, so a larger POST
    // does not wait for a 100 Continue before sending its body.
    headers = curl_slist_append(headers, "Expect:");
    // Compressed answers reach the callbacks decoded. The request keeps the caller's own
    // Accept-Encoding line; without one, none is sent (libcurl would add its own list).
    bool callerAccepts = false;
    for (const curl_slist* item = headers; item != nullptr; item = item->next)
        if (strncasecmp(item->data, "Accept-Encoding:", 16) == 0)
            callerAccepts = true;
    if (!callerAccepts)
        headers = curl_slist_append(headers, "Accept-Encoding:");

    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Keeps libcurl from using signals for timeouts, which would affect the whole process and not
    // just this worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ctx);
    // Progress reports are off by default; without this line OnProgress would not run and a stop
    // request would go unnoticed.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // Refuses other schemes libcurl may support, such as file or ftp.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // With zero or a negative value no limit is set, and the request may take as long as the
    // transfer lasts.
    if (req.timeoutSec > 0)
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(req.timeoutSec));
    std::string ca = CABundle();
    if (!ca.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    std::string proxy;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!proxyHost.empty())
            proxy = proxyHost + ":" + std::to_string(proxyPort);
    }
    curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str()); // "" = no proxy, not the environment's

    switch (req.method) {
    case EM_HTTP_METHOD_POST:
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps this pointer and does not copy the data, so req or the caller's kept
        // buffer must stay valid until curl_easy_perform returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body ? reinterpret_cast<const char*>(body) : "");
        // The length is given explicitly because libcurl would otherwise use strlen, which cuts a
        // binary body at its first zero byte.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body ? req.bodyLen : 0));
        break;
    case EM_HTTP_METHOD_OPTIONS:
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "OPTIONS");
        break;
    default:
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        break;
    }
    CURLcode rc = curl_easy_perform(curl);
    long code = 0;
    if (rc == CURLE_OK)
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    bool stopped;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Read once under the lock so that the decision below agrees with the state left here,
        // even if a stop arrives in between.
        stopped = stop || quit;
        // The answer is complete: a new request may be started from the answer's callback on.
        if (!stopped)
            busy = false;
        status = static_cast<int32_t>(code);
        if (rc != CURLE_OK) {
            // No complete answer: the caller sees neither header nor status.
            responseHeader.clear();
            haveHeader = false;
            status = 0;
        }
    }
    // An abandoned request gets neither of these callbacks, only pfnDelete from RunRequests. A
    // transfer that failed by itself does get pfnStop, with status 0. A 401 goes to
    // pfnAuthenticate in place of pfnStop, or to pfnStop if no such callback is set.
    if (!stopped) {
        if (code == 401 && req.callbacks.pfnAuthenticate) {
            req.callbacks.pfnAuthenticate(this);
        } else if (req.callbacks.pfnStop) {
            int32_t id = req.reqId;
            req.callbacks.pfnStop(this, &id);
        }
    }
}

// Thread body: start hook, request loop, end hook, then the release of the handle if it was
// destroyed from one of its own callbacks.
void LetterbaseHttp::Run()
{
    emThreadHook onStart, onEnd;
    void* user;
    {
        std::lock_guard<std::mutex> guard(g_hookLock);
        onStart = g_onStart;
        onEnd = g_onEnd;
        user = g_hookUser;
    }
    if (onStart)
        onStart(user);
    RunRequests();
    if (onEnd)
        onEnd(user);
    // The flag is copied out so that the guard is gone before the delete; unlocking a mutex inside
    // a freed object would be invalid.
    bool orphan;
    {
        std::lock_guard<std::mutex> guard(lock);
        orphan = selfDelete;
    }
    if (orphan)
        delete this;
}

void LetterbaseHttp::RunRequests()
{
    for (;;) {
        Request req;
        {
            std::unique_lock<std::mutex> guard(lock);
            wake.wait(guard, [this] { return quit || pending; });
            if (quit)
                return;
            // The copy lets a callback start the next request, which overwrites the shared one,
            // while this one is still in use.
            req = request;
            pending = false;
            responseHeader.clear();
            haveHeader = false;
            status = 0;
        }
        if (req.callbacks.pfnBeginProtocol)
            req.callbacks.pfnBeginProtocol(this);
        Perform(req);
        // Closes the round for stopped and failed requests as well. The id is passed as a pointer
        // to a local, so it is valid only during the call.
        if (req.callbacks.pfnDelete) {
            int32_t id = req.reqId;
            req.callbacks.pfnDelete(this, &id);
        }
        {
            std::lock_guard<std::mutex> guard(lock);
            // If a callback has started a new request, pending is set again and busy belongs to
            // that request; clearing it would let a third one overwrite it before pickup.
            if (!pending)
                busy = false; // a request started from the callbacks keeps its claim
            stop = false;
        }
        idle.notify_all();
    }
}

void* emHTTP_CreateHandle(void)
{
    GlobalInit();
    auto* http = new (std::nothrow) LetterbaseHttp();
    if (!http)
        return nullptr;
    http->worker = std::thread([http] { http->Run(); });
    return http;
}

namespace {
// Waits until the running request has finished its callbacks, unless called from them.
void WaitIdle(LetterbaseHttp* http, std::unique_lock<std::mutex>& guard)
{
    // On the worker itself the wait could not end, because the worker is the thread that has to
    // clear busy.
    if (std::this_thread::get_id() == http->worker.get_id())
        return;
    http->idle.wait(guard, [http] { return !http->busy; });
}
} // namespace

// From another thread this stops the request, waits, joins the worker and frees the handle. From a
// callback the handle must outlive the return into RunRequests, so the thread is detached and Run
// frees the handle after the loop has seen quit.
void emHTTP_DestroyHandle(void* hHttp)
{
    auto* http = static_cast<LetterbaseHttp*>(hHttp);
    if (!http)
        return;
    bool fromWorker = std::this_thread::get_id() == http->worker.get_id();
    {
        std::unique_lock<std::mutex> guard(http->lock);
        http->stop = true;
        // Clearing busy as well is needed for WaitIdle below, since no round would run to clear
        // it.
        if (http->pending) { // never started: nothing to report
            http->pending = false;
            http->busy = false;
        }
        WaitIdle(http, guard);
        http->quit = true;
        if (fromWorker) {
            http->selfDelete = true;
            http->worker.detach();
        }
    }
    http->wake.notify_all();
    if (fromWorker)
        return;
    // The join waits until the worker has left its last callback and the end hook; only then is
    // the handle free of users.
    http->worker.join();
    delete http;
}

// Sets the flag that OnProgress polls and waits for busy to clear. Called from a callback, it
// returns at once and the transfer ends after that callback. An idle handle gives EM_OK.
int emHTTP_StopRequest(void* hHttp)
{
    auto* http = static_cast<LetterbaseHttp*>(hHttp);
    if (!http)
        return EM_ERR_INVALID_ARG;
    std::unique_lock<std::mutex> guard(http->lock);
    if (!http->busy)
        return EM_OK;
    http->stop = true;
    WaitIdle(http, guard);
    return EM_OK;
}

// Queues a request and returns without waiting for it; results come through the callbacks on the
// worker thread. With bKeep set, the URL, headers and body are used in place and must stay valid
// until the request is over; otherwise they are copied here. The callback set is copied in both
// cases.
int emHTTP_StartRequest(void* hHttp, const char* pcUrl, int nMethod, const char* pcHeaders,
    const void* pBody, uint32_t ulBodyLen, const emHTTPCallbackSet* pCB, int nTimeoutSec,
    int32_t* pnReqId, int bKeep)
{
    auto* http = static_cast<LetterbaseHttp*>(hHttp);
    if (!http || !pcUrl || !pCB)
        return EM_ERR_INVALID_ARG;
    if (nMethod != EM_HTTP_METHOD_GET && nMethod != EM_HTTP_METHOD_POST
        && nMethod != EM_HTTP_METHOD_OPTIONS)
        return EM_ERR_INVALID_ARG;
    {
        std::lock_guard<std::mutex> guard(http->lock);
        if (http->busy)
            return EM_HTTP_BUSY;
        Request& req = http->request;
        // Resets every field, so that nothing of the previous request, such as a kept pointer,
        // remains.
        req = Request();
        req.method = nMethod;
        req.keep = bKeep != 0;
        req.bodyLen = pBody ? ulBodyLen : 0;
        if (req.keep) {
            req.keptUrl = pcUrl;
            req.keptHeaders = pcHeaders;
            req.keptBody = static_cast<const uint8_t*>(pBody);
        } else {
            req.url = pcUrl;
            req.headers = pcHeaders ? pcHeaders : "";
            if (pBody) {
                const uint8_t* p = static_cast<const uint8_t*>(pBody);
                req.body.assign(p, p + ulBodyLen);
            }
        }
        req.callbacks = *pCB;
        req.timeoutSec = nTimeoutSec;
        req.reqId = pnReqId ? *pnReqId : 0;
        http->busy = true;
        http->pending = true;
        http->stop = false;
    }
    http->wake.notify_all();
    return EM_OK;
}

// Takes effect with the next request, as Perform reads the proxy when it sets up a transfer. A
// null host removes the proxy and its port.
int emHTTP_SetProxyHost(void* hHttp, const char* pcHost, uint16_t usPort)
{
    auto* http = static_cast<LetterbaseHttp*>(hHttp);
    if (!http)
        return EM_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> guard(http->lock);
    http->proxyHost = pcHost ? pcHost : "";
    http->proxyPort = pcHost ? usPort : 0;
    return EM_OK;
}

// The buffer must hold 64 bytes, as all of them are cleared. A longer host name is cut to 63
// characters, which leaves the terminator in place. Without a proxy the outputs are still written
// before EM_ERR_NOT_FOUND is returned.
int emHTTP_GetProxyHost(void* hHttp, char* pcBuf64, uint16_t* pusPort)
{
    auto* http = static_cast<LetterbaseHttp*>(hHttp);
    if (!http || !pcBuf64)
        return EM_ERR_INVALID_ARG;
    std::lock_guard<std::mutex> guard(http->lock);
    memset(pcBuf64, 0, 64);
    memcpy(pcBuf64, http->proxyHost.c_str(), strnlen(http->proxyHost.c_str(), 63));
    if (pusPort)
        *pusPort = http->proxyPort;
    return http->proxyHost.empty() ? EM_ERR_NOT_FOUND : EM_OK;
}

// On entry *pulLen is the buffer size, on return the text length without terminator. The status is
// stored even when there is no header and the result is -1.
int emHTTP_GetResponseHeader(void* hHttp, char* pcBuf, uint32_t* pulLen, int32_t* pnStatus)
{
    auto* http = static_cast<LetterbaseHttp*>(hHttp);
    if (!http || !pcBuf || !pulLen)
        return -1;
    std::lock_guard<std::mutex> guard(http->lock);
    if (pnStatus)
        *pnStatus = http->status;
    if (!http->haveHeader || *pulLen == 0) {
        *pulLen = 0;
        return -1;
    }
    uint32_t n = static_cast<uint32_t>(http->responseHeader.size());
    // A longer header is cut without an error: with 200 bytes of text and *pulLen 100, n becomes
    // 99 and the terminator goes to index 99.
    if (n > *pulLen - 1)
        n = *pulLen - 1; // keep room for the terminator
    memcpy(pcBuf, http->responseHeader.data(), n);
    pcBuf[n] = '\0';
    *pulLen = n;
    return 1;
}

void emHTTP_SetCABundle(const char* pcPath)
{
    std::lock_guard<std::mutex> guard(g_caLock);
    // Marks the environment as already consulted, so CABundle does not replace this choice later,
    // even when a null path asks for the default store.
    g_caFromEnvironment = true;
    g_caBundle = pcPath ? pcPath : "";
}

void emHTTP_SetThreadHooks(emThreadHook onStart, emThreadHook onEnd, void* pUser)
{
    std::lock_guard<std::mutex> guard(g_hookLock);
    g_onStart = onStart;
    g_onEnd = onEnd;
    g_hookUser = pUser;
}
