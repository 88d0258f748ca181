/*
 * Makes a throwaway certificate authority with OpenSSL and runs a scripted TLS server on the
 * loopback addresses with GIO. An accepted connection passes through handshake, reading of the
 * request head and scripted answer as a chain of asynchronous callbacks, so a main loop has to
 * run. The listener holds the shared state strongly and the callbacks hold it weakly, so the state
 * can go while calls are still pending. Nothing here locks: setters and callbacks must run on one
 * thread.
 */
#include "test_support/loopback_tls.h"

#include <gio/gio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace velmarin::test {

// ---- certificates ----

namespace {

// Takes over the BIO. The pointer from BIO_get_mem_data leads into it, so the text is copied
// before the free.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

std::string pemOf(X509* certificate) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, certificate);
    return bioText(bio);
}

// No cipher or passphrase is given, so the key is written unencrypted and certificateOf can load
// it unaided.
std::string pemOf(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    return bioText(bio);
}

// Some values are computed from the context: "hash" needs the subject's public key in place,
// "keyid:always" the issuer's key identifier. Call this before X509_sign, because the signature
// covers the extensions.
void extend(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr) throw std::runtime_error("bad certificate extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

X509* newCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
    X509* x = X509_new();
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from one hour ago until 24 hours ahead, so a small clock difference does not make a
    // fresh certificate "not yet valid".
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    return x;
}

}  // namespace

struct TestCa::Keys {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    // Next leaf serial; the CA itself has 1. Mutable because issue() is const yet must not repeat
    // a serial under one issuer.
    mutable long serial = 2;
    ~Keys() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }
};

TestCa::TestCa() : keys_(std::make_unique<Keys>()) {
    keys_->key = EVP_EC_gen("P-256");
    if (keys_->key == nullptr) throw std::runtime_error("no CA key");
    X509* ca = newCertificate(keys_->key, "Velmarin Test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    extend(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    extend(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    extend(ca, ca, NID_subject_key_identifier, "hash");
    X509_sign(ca, keys_->key, EVP_sha256());
    keys_->certificate = ca;
    pem_ = pemOf(ca);
}

TestCa::~TestCa() = default;

void TestCa::writePem(const std::string& path) const {
    std::ofstream(path, std::ios::binary) << pem_;
}

TestCertificate TestCa::issue(const std::string& dnsName) const {
    return issue(std::vector<std::string>{dnsName});
}

// The first name also becomes the common name. The names a.test and b.test give the altNames
// "DNS:a.test,DNS:b.test".
TestCertificate TestCa::issue(const std::vector<std::string>& dnsNames) const {
    if (dnsNames.empty()) throw std::invalid_argument("a certificate needs a name");
    std::string altNames;
    for (const auto& name : dnsNames)
        altNames += (altNames.empty() ? "DNS:" : ",DNS:") + name;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* leaf = newCertificate(key, dnsNames.front(), keys_->serial++);
    X509_set_issuer_name(leaf, X509_get_subject_name(keys_->certificate));
    extend(leaf, keys_->certificate, NID_basic_constraints, "critical,CA:FALSE");
    extend(leaf, keys_->certificate, NID_key_usage, "critical,digitalSignature");
    extend(leaf, keys_->certificate, NID_ext_key_usage, "serverAuth");
    extend(leaf, keys_->certificate, NID_subject_alt_name, altNames.c_str());
    extend(leaf, keys_->certificate, NID_authority_key_identifier, "keyid:always");
    X509_sign(leaf, keys_->key, EVP_sha256());
    TestCertificate out{pemOf(leaf), pemOf(key)};
    X509_free(leaf);
    EVP_PKEY_free(key);
    return out;
}

// ---- the listener ----

struct LoopbackTlsListener::State {
    Script script;
    GTlsCertificate* certificate = nullptr;
    GCancellable* cancellable = g_cancellable_new();
    std::vector<std::shared_ptr<Connection>> connections;
    std::set<GIOStream*> open;  // each with a reference of ours

    // Cancels first so that pending operations give up, then closes what is still open, including
    // connections that a hang script left idle. Callbacks that arrive later find the weak pointer
    // in Peer expired, so finish() does nothing for them. The certificate is null if loading it
    // threw in the listener's constructor.
    ~State() {
        g_cancellable_cancel(cancellable);
        for (GIOStream* stream : open) {
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
        }
        g_object_unref(cancellable);
        if (certificate != nullptr) g_object_unref(certificate);
    }
};

namespace {

using State = LoopbackTlsListener::State;
using Connection = LoopbackTlsListener::Connection;

constexpr std::size_t kFillerChunk = 16 * 1024;

// One accepted connection through its callbacks; each pending call holds it.
struct Peer {
    std::weak_ptr<State> state;
    std::shared_ptr<Connection> record;
    GIOStream* tls = nullptr;  // a reference of its own
    std::string head;
    std::string answer;
    char buffer[4096];

    ~Peer() {
        if (tls != nullptr) g_object_unref(tls);
    }
};

using PeerRef = std::shared_ptr<Peer>;

// Puts a counted reference on the heap to travel as a C callback's data pointer. It keeps the
// Peer's buffers alive during the call, and exactly one take() must free it.
gpointer hold(const PeerRef& peer) {
    return new PeerRef(peer);
}

PeerRef take(gpointer data) {
    std::unique_ptr<PeerRef> held(static_cast<PeerRef*>(data));
    return *held;
}

GCancellable* cancellableOf(const PeerRef& peer) {
    auto state = peer->state.lock();
    return state ? state->cancellable : nullptr;
}

// Closes the stream and drops the open set's reference. The erase result makes a second call do
// nothing; the Peer's own reference goes with the last holder.
void finish(const PeerRef& peer) {
    if (auto state = peer->state.lock()) {
        if (state->open.erase(peer->tls) > 0) {
            g_io_stream_close(peer->tls, nullptr, nullptr);
            g_object_unref(peer->tls);
        }
    }
}

void writeMore(const PeerRef& peer);

void onWritten(GObject* source, GAsyncResult* result, gpointer data) {
    PeerRef peer = take(data);
    gsize written = 0;
    GError* error = nullptr;
    g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, &written, &error);
    // Counted before the error is looked at, because a write that fails midway still reports the
    // bytes that went out.
    peer->record->written += written;
    if (error != nullptr) {
        g_error_free(error);
        peer->record->clientClosed = true;
        finish(peer);
        return;
    }
    auto state = peer->state.lock();
    // The script is read again after each write, so setting one that is not endless lets a running
    // stream finish.
    if (state && state->script.endless) {
        peer->answer.assign(kFillerChunk, 'x');
        writeMore(peer);
        return;
    }
    finish(peer);
}

// The asynchronous write does not copy its data: peer->answer must stay unchanged until onWritten
// runs.
void writeMore(const PeerRef& peer) {
    g_output_stream_write_all_async(g_io_stream_get_output_stream(peer->tls), peer->answer.data(),
                                    peer->answer.size(), G_PRIORITY_DEFAULT, cancellableOf(peer),
                                    onWritten, hold(peer));
}

void readHead(const PeerRef& peer);

// A hang script sends nothing and leaves the connection in the open set. Otherwise the bytes go
// out, followed by filler if the script is endless; an endless script without bytes starts with
// filler, and a script with neither closes without an answer.
void answer(const PeerRef& peer) {
    auto state = peer->state.lock();
    if (!state || state->script.hang) return;
    peer->answer = state->script.bytes;
    if (peer->answer.empty() && state->script.endless) peer->answer.assign(kFillerChunk, 'x');
    if (peer->answer.empty()) {
        finish(peer);
        return;
    }
    writeMore(peer);
}

void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    PeerRef peer = take(data);
    GError* error = nullptr;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    // Zero means the client ended its side, a negative value an error. Cancellation arrives as an
    // error too, so it also sets clientClosed.
    if (error != nullptr || n <= 0) {
        if (error != nullptr) g_error_free(error);
        peer->record->clientClosed = true;
        finish(peer);
        return;
    }
    peer->head.append(peer->buffer, static_cast<std::size_t>(n));
    // The whole head is searched, not just the new bytes, so a blank line split over two reads is
    // found. From 65536 bytes on, reading stops and the request is recorded as it stands.
    if (peer->head.find("\r\n\r\n") == std::string::npos && peer->head.size() < 65536) {
        readHead(peer);
        return;
    }
    peer->record->request = peer->head;
    answer(peer);
}

void readHead(const PeerRef& peer) {
    g_input_stream_read_async(g_io_stream_get_input_stream(peer->tls), peer->buffer,
                              sizeof peer->buffer, G_PRIORITY_DEFAULT, cancellableOf(peer), onRead,
                              hold(peer));
}

void onHandshake(GObject* source, GAsyncResult* result, gpointer data) {
    PeerRef peer = take(data);
    GError* error = nullptr;
    if (!g_tls_connection_handshake_finish(G_TLS_CONNECTION(source), result, &error)) {
        g_error_free(error);
        finish(peer);
        return;
    }
    peer->record->handshakeDone = true;
    readHead(peer);
}

// The record is stored before TLS starts, so a client whose handshake fails still shows up in
// connections(), without handshakeDone being set.
gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* weak = static_cast<std::weak_ptr<State>*>(data);
    auto state = weak->lock();
    if (!state) return FALSE;
    auto record = std::make_shared<Connection>();
    GError* error = nullptr;
    if (GSocketAddress* remote = g_socket_connection_get_remote_address(connection, &error)) {
        gchar* text = g_inet_address_to_string(
            g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote)));
        record->remoteAddress = text;
        g_free(text);
        g_object_unref(remote);
    }
    g_clear_error(&error);
    state->connections.push_back(record);
    GIOStream* tls =
        g_tls_server_connection_new(G_IO_STREAM(connection), state->certificate, &error);
    if (tls == nullptr) {
        g_clear_error(&error);
        return FALSE;
    }
    auto peer = std::make_shared<Peer>();
    peer->state = state;
    peer->record = record;
    peer->tls = tls;
    // The reference from g_tls_server_connection_new belongs to the Peer; this second one belongs
    // to the open set, where finish() or ~State releases it.
    g_object_ref(tls);
    state->open.insert(tls);
    g_tls_connection_handshake_async(G_TLS_CONNECTION(tls), G_PRIORITY_DEFAULT, state->cancellable,
                                     onHandshake, hold(peer));
    return TRUE;
}

GTlsCertificate* certificateOf(const TestCertificate& c) {
    const std::string pem = c.certificatePem + c.keyPem;
    GError* error = nullptr;
    GTlsCertificate* out = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (out == nullptr) {
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("test certificate: " + message);
    }
    return out;
}

// Port 0 lets the system pick a free port, which is reported through bound.
bool listenOn(GSocketListener* listener, const char* literal, int port, int* bound) {
    GInetAddress* address = g_inet_address_new_from_string(literal);
    GSocketAddress* wanted = g_inet_socket_address_new(address, static_cast<guint16>(port));
    GSocketAddress* effective = nullptr;
    GError* error = nullptr;
    const bool ok = g_socket_listener_add_address(
        listener, wanted, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr, &effective, &error);
    g_clear_error(&error);
    if (ok && bound != nullptr) {
        *bound = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
    }
    if (effective != nullptr) g_object_unref(effective);
    g_object_unref(wanted);
    g_object_unref(address);
    return ok;
}

}  // namespace

LoopbackTlsListener::LoopbackTlsListener(TestCertificate certificate)
    : state_(std::make_shared<State>()) {
    state_->certificate = certificateOf(certificate);
    // One port on both loopback addresses; another try when ::1 has it taken.
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
        GSocketService* service = g_socket_service_new();
        int port = 0;
        if (listenOn(G_SOCKET_LISTENER(service), "127.0.0.1", 0, &port) &&
            listenOn(G_SOCKET_LISTENER(service), "::1", port, nullptr)) {
            service_ = service;
            port_ = port;
        } else {
            g_socket_listener_close(G_SOCKET_LISTENER(service));
            g_object_unref(service);
        }
    }
    if (service_ == nullptr) throw std::runtime_error("no loopback port for the TLS listener");
    // The handler gets a weak pointer of its own on the heap; the closure's destroy callback
    // deletes it when the service goes away.
    g_signal_connect_data(
        service_, "incoming", G_CALLBACK(onIncoming), new std::weak_ptr<State>(state_),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); },
        GConnectFlags(0));
    g_socket_service_start(service_);
}

LoopbackTlsListener::~LoopbackTlsListener() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
}

void LoopbackTlsListener::setScript(Script script) {
    state_->script = std::move(script);
}

void LoopbackTlsListener::answerStatus(int status, const std::string& reason) {
    setScript({"HTTP/1.1 " + std::to_string(status) + " " + reason +
                   "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
               false, false});
}

// The new certificate is loaded before the old one is released, so a throw leaves the old one in
// use. Connections accepted later get the new one.
void LoopbackTlsListener::setCertificate(TestCertificate certificate) {
    GTlsCertificate* next = certificateOf(certificate);
    g_object_unref(state_->certificate);
    state_->certificate = next;
}

const std::vector<std::shared_ptr<LoopbackTlsListener::Connection>>&
LoopbackTlsListener::connections() const {
    return state_->connections;
}

namespace {

// Looks in Linux's /proc for a thread of this process named exactly "pool". A thread that exits
// during the walk cannot be read and is skipped; an unreadable folder counts as no such thread.
bool poolThreadAlive() {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "pool") return true;
    }
    return false;
}

}  // namespace

// Pool threads need time to exit, so this polls every 20 ms and returns without a report after
// about 3 seconds. The limit of zero unused threads stays set for the whole process.
void settleTlsThreads() {
    g_thread_pool_set_max_unused_threads(0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (poolThreadAlive() && std::chrono::steady_clock::now() < deadline) {
        g_thread_pool_stop_unused_threads();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace velmarin::test
