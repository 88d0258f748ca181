// The operator's shells surface and a real shell host behind it, for tests:
// the REST endpoints, device-key registration checked under the enrollment's
// Ed25519 key, a WebSocket relay at "/v1/shells/legs/<id>/stream"
// ("velmarin.shell.v1"; an unknown leg is answered 404 before the upgrade),
// and behind it the shell library's own host end with /bin/sh in a PTY per
// session. Faults are scripted: refusals, any close code and reason, drops,
// text frames, rekey requests, messages of the test's own.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"
#include "toolkit/json/value.h"

namespace velmarin::test {

using ShellBytes = std::vector<uint8_t>;

class LoopbackShellHost {
public:
    LoopbackShellHost();
    ~LoopbackShellHost();
    LoopbackShellHost(const LoopbackShellHost&) = delete;
    LoopbackShellHost& operator=(const LoopbackShellHost&) = delete;

    // ---- configuration ----------------------------------------------------
    // What the client names as "velmarin" in its prologue.
    std::string serverHost = "127.0.0.1";
    // When set, requests (and upgrades) without "Bearer <token>" get 401.
    std::optional<std::string> token;
    // The device: its enrollment id and Ed25519 identity public key.
    std::string enrollmentId;
    // The overview's state of a session ("working" when absent).
    std::map<std::string, std::string> sessionStates;
    ShellBytes identityPublic;

    struct Profile {
        std::string id;
        std::string label;
        std::string kind = "shell";
        std::string state = "ready";
    };
    struct Machine {
        std::string name;
        std::string machineId;
        ShellBytes hostPublic;  // X25519
        std::array<uint8_t, 32> hostSecret{};
        std::optional<bool> enabled = true;
        bool connected = true;
        bool ready = true;
        std::vector<Profile> profiles;
    };
    // A machine with a fresh key pair and the profile "sh".
    Machine& addMachine(const std::string& name, const std::string& machineId);
    Machine* machine(const std::string& name);

    // ---- what arrived -----------------------------------------------------
    struct Registration {
        ShellBytes dhPublic;
        ShellBytes presencePublic;
    };
    std::optional<Registration> registered;
    int registrations = 0;
    int presenceVerified = 0;
    int presenceRefused = 0;
    // Every upgrade request: its path and headers.
    std::vector<RecordedRequest> upgrades;
    // Messages from clients, in their application JSON form, per session.
    std::map<std::string, std::vector<jsonkit::Value>> received;

    // ---- sessions ---------------------------------------------------------
    std::vector<std::string> sessionIds() const;
    bool hasSession(const std::string& id) const;
    // Every byte the session's shell wrote so far.
    std::string output(const std::string& id) const;
    std::optional<int> exitCode(const std::string& id) const;
    // The PTY's size as the kernel holds it.
    std::pair<int, int> ptySize(const std::string& id) const;  // (cols, rows)
    // A command runs in the foreground: not the shell, nor its child
    // before that child execs the command.
    bool commandRunning(const std::string& id) const;
    std::optional<std::string> typist(const std::string& id) const;
    // Legs upgraded and still open.
    int openLegs(const std::string& id) const;
    // Every binary message that reached the session's legs, in order.
    std::vector<ShellBytes> arrivals(const std::string& id) const;
    // Records the host accepted from clients (and sent to them).
    int recordsIn(const std::string& id) const;
    int recordsOut(const std::string& id) const;

    // ---- scripted faults ---------------------------------------------------
    struct Refusal {
        Refusal(int s = 500, std::string c = {}, std::optional<std::string> why = {},
                std::optional<std::string> after = {}, bool dropIt = false)
            : status(s),
              code(std::move(c)),
              reason(std::move(why)),
              retryAfter(std::move(after)),
              drop(dropIt) {}
        int status;
        std::string code;
        std::optional<std::string> reason;
        std::optional<std::string> retryAfter;
        bool drop;  // no answer: the connection closes
    };
    // The next request of `endpoint` ("overview", "open", "legs", "input",
    // "close", "device-keys", "upgrade") is refused so.
    void refuseNext(const std::string& endpoint, Refusal refusal);
    // The newest open leg of the session: closed with a code and reason,
    // dropped without a close frame, sent a text frame, or asked to rekey.
    void closeLeg(const std::string& id, int code, const std::string& reason);
    void dropLeg(const std::string& id);
    void sendText(const std::string& id, const std::string& text);
    void requestRekey(const std::string& id);
    // Inner messages in their application JSON form, sealed on the newest
    // leg as one record.
    void sendMessages(const std::string& id, const std::vector<jsonkit::Value>& messages);
    // A binary message of these bytes as they are (no record), or these
    // bytes sealed as one record's plaintext (not frames, unless they are).
    void sendRaw(const std::string& id, const ShellBytes& bytes);
    void sendPlaintext(const std::string& id, const ShellBytes& plaintext);
    // Output is kept back while held; `sendOut` sends a chunk of the real
    // output at any offset.
    void holdOutput(const std::string& id, bool hold);
    void sendOut(const std::string& id, uint64_t offset, uint64_t length);
    // Resume tickets stop working (the leg closes "shell_resume_expired").
    void expireTickets(const std::string& id);
    // Hands the input role to someone else ("desk": the machine's keyboard).
    void setTypist(const std::string& id, std::optional<std::string> typist);

    struct Impl;
    std::unique_ptr<Impl> impl;
};

// Installs the shells endpoints and the relay on `host`; the state lives in
// host.area<LoopbackShellHost>().
LoopbackShellHost& installShells(LoopbackHost& host);

}  // namespace velmarin::test
