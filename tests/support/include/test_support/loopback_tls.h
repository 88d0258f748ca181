// A raw TLS listener for tests: a GSocketService on 127.0.0.1 and ::1 (one
// port) that takes each connection through a TLS handshake with a throwaway
// certificate, reads the request head and answers with scripted bytes. The
// certificates come from a test CA made at run time with libcrypto.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

typedef struct _GSocketService GSocketService;

namespace velmarin::test {

struct TestCertificate {
    std::string certificatePem;
    std::string keyPem;
};

// A certificate authority that lives as long as the object.
class TestCa {
public:
    TestCa();
    ~TestCa();
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;

    const std::string& pem() const { return pem_; }
    // Writes the CA certificate to `path` (for a file trust database).
    void writePem(const std::string& path) const;
    // A server certificate for `dnsName`, valid for a day.
    TestCertificate issue(const std::string& dnsName) const;
    // One certificate for every name of `dnsNames` (the first is its common name).
    TestCertificate issue(const std::vector<std::string>& dnsNames) const;

    struct Keys;

private:
    std::unique_ptr<Keys> keys_;
    std::string pem_;
};

class LoopbackTlsListener {
public:
    // What a connection gets once its request head has arrived.
    struct Script {
        std::string bytes;     // written first
        bool endless = false;  // then filler bytes until the client goes
        bool hang = false;     // nothing at all, the connection stays open
    };

    explicit LoopbackTlsListener(TestCertificate certificate);
    ~LoopbackTlsListener();
    LoopbackTlsListener(const LoopbackTlsListener&) = delete;
    LoopbackTlsListener& operator=(const LoopbackTlsListener&) = delete;

    int port() const { return port_; }
    void setScript(Script script);
    // The answer "HTTP/1.1 <status> <reason>" with an empty body, then close.
    void answerStatus(int status, const std::string& reason);
    void setCertificate(TestCertificate certificate);

    struct Connection {
        std::string remoteAddress;  // "127.0.0.1" or "::1"
        bool handshakeDone = false;
        std::string request;        // the request head as it arrived
        std::size_t written = 0;    // bytes of the answer written
        bool clientClosed = false;  // a write failed or the peer closed
    };
    // Every connection accepted, in order.
    const std::vector<std::shared_ptr<Connection>>& connections() const;

    struct State;

private:
    GSocketService* service_ = nullptr;
    int port_ = 0;
    std::shared_ptr<State> state_;
};

// Waits (at most three seconds) until GLib's pool threads have ended. A
// pool thread that ran while GIO loaded and unloaded its TLS module keeps a
// stale thread-local entry that the leak check at exit cannot scan; tests
// that use TLS call this before they end.
void settleTlsThreads();

}  // namespace velmarin::test
