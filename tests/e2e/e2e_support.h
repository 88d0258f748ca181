// What the end-to-end tests share: the test host they run beside (started
// by scripts/test-host-env), what its relay holds, and peers as processes
// (chat_core_peer under tests/e2e/peer-env) that answer lines on stdout.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "toolkit/json/value.h"

namespace velmarin::e2e {

using namespace std::chrono_literals;

// The host's printed lines ($VELMARIN_TEST_HOST_OUT).
struct HostInfo {
    int port = 0;
    std::map<std::string, std::vector<std::string>> links;  // velmarin -> pairing links
    std::string record;                                     // the request log file

    // None when the test does not run beside a host.
    static std::optional<HostInfo> fromEnvironment();
    // GET on the plain port; the body, or throws.
    std::string get(const std::string& path) const;
    // POST of a JSON body on the plain port; the status.
    int post(const std::string& path, const std::string& json) const;
    jsonkit::Value relay() const { return *jsonkit::parse(get("/_test/relay")); }
};

// A line-driven program: its stdout read line by line on a thread.
class LineProcess {
public:
    LineProcess() = default;
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    void start(const std::vector<std::string>& argv, const std::filesystem::path& errorLog);
    bool running() const { return child_ > 0; }
    pid_t pid() const { return child_; }
    void write(const std::string& line);
    // The next line starting with `prefix` (lines before it are skipped);
    // none when the time ran out or the program ended.
    std::optional<std::string> expect(const std::string& prefix,
                                      std::chrono::milliseconds within = 60s);
    // Every line starting with `prefix` seen so far (skipped or not).
    std::vector<std::string> seen(const std::string& prefix) const;
    std::size_t count(const std::string& prefix) const;
    // Waits for the process to end (SIGKILL after `within`).
    int wait(std::chrono::milliseconds within = 20s);
    void signal(pid_t pid, int sig);

private:
    void readLoop(int fd);

    pid_t child_ = -1;
    int in_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

// One device: chat_core_peer over its own HOME.
class Peer {
public:
    Peer(std::string name, std::filesystem::path home, std::string link);
    ~Peer();

    // Starts and waits for "ready"; false (with the output kept) when the
    // peer ended or said "error open".
    bool start(const std::vector<std::string>& extra = {});
    void quit();
    // SIGKILL, then waits for the wrapper to end.
    void kill();
    bool restart(const std::vector<std::string>& extra = {});

    // A command and its answer line.
    std::optional<std::string> ask(const std::string& command, const std::string& answer,
                                   std::chrono::milliseconds within = 60s);
    std::string open(const std::string& velmarin);
    // The ref of the sent message; none on an error.
    std::optional<std::string> send(const std::string& conversation, const std::string& text);
    struct Message {
        int64_t seq = 0;
        std::string from, ref, text;
    };
    std::vector<Message> list(const std::string& conversation);
    // "stored" lines of this run.
    std::size_t storedCount() const { return process_ ? process_->count("stored ") : 0; }
    LineProcess& process() { return *process_; }
    pid_t pid() const { return pid_; }
    const std::string& enrollment() const { return enrollment_; }
    const std::string& name() const { return name_; }
    int starts() const { return starts_; }

private:
    std::string name_;
    std::filesystem::path home_;
    std::string link_;
    std::unique_ptr<LineProcess> process_;
    pid_t pid_ = -1;
    std::string enrollment_;
    int starts_ = 0;
};

// The words of a line.
std::vector<std::string> words(const std::string& line, std::size_t most = 0);

}  // namespace velmarin::e2e
