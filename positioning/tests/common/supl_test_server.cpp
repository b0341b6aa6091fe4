// The test location server: loopback listener, TLS server side over OpenSSL with a certificate
// made at test time, and the scripted peer of each connection.
#include "supl_test_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace supltest {

namespace {

// The steady clock does not jump when the system time is set, so deadlines built on it hold. Its
// values mean something only relative to each other.
int64_t NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The deadline is a point on the NowMs scale, not a duration, so a caller can pass the same one to
// several waits and bound their sum. A hangup or socket error also counts as ready; the caller's
// next read or write then reports it.
bool WaitFd(int fd, short events, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - NowMs();
        if (left <= 0)
            return false;
        pollfd p = {fd, events, 0};
        int n = poll(&p, 1, (int)left);
        if (n > 0)
            return true;
        // After a signal or a poll timeout the loop goes round again and works out the remaining
        // time afresh.
        if (n < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

TestCertificate::TestCertificate(const std::string& commonName, const std::string& certPath)
    : path_(certPath)
{
    key_ = EVP_EC_gen("P-256");
    cert_ = X509_new();
    if (key_ == nullptr || cert_ == nullptr)
        throw std::runtime_error("test certificate: no key");
    // The version field counts from zero, so 2 stands for X.509 v3.
    X509_set_version(cert_, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
    // Validity starts an hour in the past, which leaves room for small clock differences, and ends
    // a day after creation.
    X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert_), 24 * 3600);
    X509_set_pubkey(cert_, key_);
    X509_NAME* name = X509_get_subject_name(cert_);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
        reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Issuer and subject are the same name, which makes the certificate self-issued. The name is
    // copied here, so its entry must be added first.
    X509_set_issuer_name(cert_, name);
    // The signature covers the fields set above, so a field changed after this point would
    // invalidate it.
    if (X509_sign(cert_, key_, EVP_sha256()) == 0)
        throw std::runtime_error("test certificate: not signed");
    FILE* file = fopen(certPath.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("test certificate: cannot write " + certPath);
    PEM_write_X509(file, cert_);
    fclose(file);
}

TestCertificate::~TestCertificate()
{
    X509_free(cert_);
    EVP_PKEY_free(key_);
}

// Succeeds only when all size bytes have arrived, with one deadline over the whole read. A timeout
// leaves gone_ unset, which lets a script tell a quiet link from a lost one.
bool SuplPeer::ReadSome(uint8_t* out, size_t size, int timeoutMs)
{
    int64_t deadline = NowMs() + timeoutMs;
    size_t got = 0;
    while (got < size) {
        // TLS decrypts whole records: after the 2 length bytes of a 100-byte record are read, 98
        // wait inside the library and the socket may stay silent. Polling then would time out on
        // data already here.
        if (ssl_ != nullptr && SSL_pending(ssl_) == 0 && !WaitFd(fd_, POLLIN, deadline))
            return false;
        if (ssl_ == nullptr && !WaitFd(fd_, POLLIN, deadline))
            return false;
        int n;
        if (ssl_ != nullptr) {
            n = SSL_read(ssl_, out + got, (int)(size - got));
            if (n <= 0) {
                int error = SSL_get_error(ssl_, n);
                // Part of a record, or only protocol traffic, has arrived; the loop waits again
                // under the same deadline.
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                    continue;
                gone_ = true;
                return false;
            }
        } else {
            n = (int)read(fd_, out + got, size - got);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN))
                    continue;
                gone_ = true;
                return false;
            }
        }
        got += (size_t)n;
    }
    return true;
}

bool SuplPeer::ReadPdu(std::vector<uint8_t>& pdu, int timeoutMs)
{
    uint8_t head[2];
    if (!ReadSome(head, 2, timeoutMs))
        return false;
    // The length is big-endian and counts its own two bytes: 0x01 0x2C means 300, so 298 more are
    // read.
    size_t length = (size_t)(head[0] << 8 | head[1]);
    // A smaller value could not cover the field itself, and length - 2 would wrap to a huge size.
    if (length < 2)
        return false;
    pdu.assign(head, head + 2);
    pdu.resize(length);
    // The body gets a fresh timeout, so one call can last up to twice timeoutMs. On failure pdu
    // holds the header and an incomplete body, and nothing is added to received.
    if (!ReadSome(pdu.data() + 2, length - 2, timeoutMs))
        return false;
    received.push_back(pdu);
    return true;
}

bool SuplPeer::Send(const std::vector<uint8_t>& bytes)
{
    // SSL_write has no defined behaviour for a length of zero.
    if (bytes.empty())
        return true;
    if (ssl_ != nullptr) {
        size_t sent = 0;
        int64_t deadline = NowMs() + 5000;
        while (sent < bytes.size()) {
            int n = SSL_write(ssl_, bytes.data() + sent, (int)(bytes.size() - sent));
            if (n > 0) {
                sent += (size_t)n;
                continue;
            }
            int error = SSL_get_error(ssl_, n);
            // A retry must repeat the same data; it does, because sent moves only after a
            // successful write.
            if (error == SSL_ERROR_WANT_WRITE && WaitFd(fd_, POLLOUT, deadline))
                continue;
            if (error == SSL_ERROR_WANT_READ && WaitFd(fd_, POLLIN, deadline))
                continue;
            return false;
        }
        return true;
    }
    size_t sent = 0;
    int64_t deadline = NowMs() + 5000;
    while (sent < bytes.size()) {
        // With MSG_NOSIGNAL a link closed by the other side gives an error here instead of a
        // SIGPIPE that would end the test process.
        ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && WaitFd(fd_, POLLOUT, deadline))
            continue;
        return false;
    }
    return true;
}

// Data that still arrives is read and thrown away, without being added to received.
bool SuplPeer::WaitClosed(int timeoutMs)
{
    int64_t deadline = NowMs() + timeoutMs;
    uint8_t scratch[256];
    for (;;) {
        if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
            if (!WaitFd(fd_, POLLIN, deadline))
                return false;
        }
        int n = ssl_ != nullptr ? SSL_read(ssl_, scratch, sizeof scratch)
                                : (int)read(fd_, scratch, sizeof scratch);
        if (n <= 0) {
            if (ssl_ != nullptr) {
                int error = SSL_get_error(ssl_, n);
                if (error == SSL_ERROR_WANT_READ)
                    continue;
            } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            return true;
        }
    }
}

// Shuts down both directions but keeps the descriptor open; Run closes it after the script
// returns, so its number cannot be reused while the script still holds the peer.
void SuplPeer::Close()
{
    if (closed_)
        return;
    closed_ = true;
    shutdown(fd_, SHUT_RDWR);
}

SuplTestServer::SuplTestServer(
    const TestCertificate* certificate, SuplScript script, uint32_t host, uint16_t port)
    : script_(std::move(script))
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Only a fixed port needs this: it can be bound again while connections of an earlier server
    // linger in TIME_WAIT.
    if (port != 0 && listenFd_ >= 0)
        (void)setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || listen(listenFd_, 4) != 0
        || getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("test location server: no listener");
    // getsockname has overwritten address with the bound one, so this is the real port even when 0
    // was asked for.
    port_ = ntohs(address.sin_port);
    if (pipe(wakeFds_) != 0)
        throw std::runtime_error("test location server: no pipe");
    // Without a certificate ctx_ stays null, which Run takes as plain TCP.
    if (certificate != nullptr) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (ctx_ == nullptr || SSL_CTX_use_certificate(ctx_, certificate->cert()) != 1
            || SSL_CTX_use_PrivateKey(ctx_, certificate->key()) != 1)
            throw std::runtime_error("test location server: no TLS context");
    }
    // Started last, because Run uses the listener, the pipe and the TLS context set up above.
    thread_ = std::thread([this] { Run(); });
}

SuplTestServer::~SuplTestServer()
{
    if (write(wakeFds_[1], "x", 1) != 1) {
        // The thread then ends at its next deadline.
    }
    // The join comes before the closes because the thread still uses these descriptors. A running
    // script is finished first, as Run looks at the pipe only between connections.
    thread_.join();
    close(wakeFds_[0]);
    close(wakeFds_[1]);
    close(listenFd_);
    SSL_CTX_free(ctx_);
}

void SuplTestServer::Run()
{
    for (;;) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno == EINTR)
            continue;
        // Checked before the listener, so a stop request wins over a connection that is also
        // waiting.
        if (p[1].revents != 0)
            return;
        if ((p[0].revents & POLLIN) == 0)
            continue;
        // Non-blocking, so that every wait of a script is bounded by its deadline.
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // Counted before the handshake, so a refused one counts too. Connections are served one at
        // a time; later ones wait in the listen queue.
        connections_++;
        SSL* ssl = nullptr;
        bool ok = true;
        if (ctx_ != nullptr) {
            ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, fd);
            int64_t deadline = NowMs() + 5000;
            for (;;) {
                int r = SSL_accept(ssl);
                if (r == 1)
                    break;
                int error = SSL_get_error(ssl, r);
                if ((error == SSL_ERROR_WANT_READ && WaitFd(fd, POLLIN, deadline))
                    || (error == SSL_ERROR_WANT_WRITE && WaitFd(fd, POLLOUT, deadline)))
                    continue;
                ok = false;
                break;
            }
        }
        // Set before scriptsDone_ goes up, so a test returning from WaitScriptDone sees this
        // connection's result.
        handshakeFailed_ = !ok;
        if (ok) {
            SuplPeer peer(fd, ssl);
            script_(peer);
            // PDUs are merged only after the script returns, so Received shows nothing of a script
            // still running.
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& pdu : peer.received)
                received_.push_back(pdu);
        }
        if (ssl != nullptr)
            SSL_free(ssl);
        // SSL_free does not close a descriptor given through SSL_set_fd, so it is closed here in
        // both modes.
        close(fd);
        {
            // Raising the count under the mutex keeps a waiter from missing the notification
            // between testing its condition and going to sleep.
            std::lock_guard<std::mutex> lock(mutex_);
            scriptsDone_++;
        }
        done_.notify_all();
    }
}

std::vector<std::vector<uint8_t>> SuplTestServer::Received()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool SuplTestServer::WaitScriptDone(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Needing at least one connection makes a call made before the daemon connects wait for it.
    // With two accepted and one done, it waits for the second; a timeout gives false.
    return done_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
        [this] { return connections_.load() > 0 && scriptsDone_.load() >= connections_.load(); });
}

} // namespace supltest
