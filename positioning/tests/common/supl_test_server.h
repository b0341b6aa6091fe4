// The test location server: a scripted SUPL server on loopback, over TLS with a certificate made
// at test time (or plain TCP). Each accepted connection runs the test's script on the server's
// thread with a peer object that reads whole ULP PDUs (16-bit length first), sends bytes, stalls
// or closes; every wait has a deadline, so a script never hangs a test.
#ifndef POSITIONING_TESTS_SUPL_TEST_SERVER_H
#define POSITIONING_TESTS_SUPL_TEST_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;

namespace supltest {

// A self-signed server certificate (EC P-256) with the given common name, written as PEM to
// certPath for the daemon's trust store.
class TestCertificate {
public:
    TestCertificate(const std::string& commonName, const std::string& certPath);
    ~TestCertificate();
    TestCertificate(const TestCertificate&) = delete;
    TestCertificate& operator=(const TestCertificate&) = delete;
    EVP_PKEY* key() const { return key_; }
    X509* cert() const { return cert_; }
    const std::string& path() const { return path_; }

private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::string path_;
};

class SuplPeer {
public:
    SuplPeer(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) { }
    // One PDU (its 16-bit length field included); false on a close, an error or the deadline.
    bool ReadPdu(std::vector<uint8_t>& pdu, int timeoutMs = 5000);
    bool Send(const std::vector<uint8_t>& bytes);
    // Waits until the daemon closes the link (true) or the deadline passes (false).
    bool WaitClosed(int timeoutMs = 5000);
    void Close();
    // Whether a read found the link closed or broken (not merely quiet until its deadline).
    bool Gone() const { return gone_; }
    std::vector<std::vector<uint8_t>> received; // every PDU read, in order

private:
    bool ReadSome(uint8_t* out, size_t size, int timeoutMs);
    int fd_;
    SSL* ssl_;
    bool closed_ = false;
    bool gone_ = false;
};

using SuplScript = std::function<void(SuplPeer& peer)>;

class SuplTestServer {
public:
    // certificate none: plain TCP. It listens on the loopback address given (host order) and
    // on the port given, or on one the system picks.
    SuplTestServer(const TestCertificate* certificate, SuplScript script,
        uint32_t address = 0x7F000001, uint16_t port = 0);
    ~SuplTestServer();
    SuplTestServer(const SuplTestServer&) = delete;
    SuplTestServer& operator=(const SuplTestServer&) = delete;
    uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }
    // Whether the handshake of the last connection failed (the daemon refused the server).
    bool handshakeFailed() const { return handshakeFailed_.load(); }
    // The PDUs the scripts read, over all connections.
    std::vector<std::vector<uint8_t>> Received();
    // Waits for the current script to end.
    bool WaitScriptDone(int timeoutMs = 5000);

private:
    void Run();
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    uint16_t port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    SuplScript script_;
    std::thread thread_;
    std::atomic<int> connections_{0};
    std::atomic<int> scriptsDone_{0};
    std::atomic<bool> handshakeFailed_{false};
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<std::vector<uint8_t>> received_;
};

} // namespace supltest

#endif
