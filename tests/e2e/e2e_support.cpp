/*
 * Parses the test host's printed lines, speaks HTTP to that host, and runs programs that take
 * commands on stdin and answer in lines on stdout. Peer is built on LineProcess: it writes a
 * command, then reads lines until the answer or an error turns up. A reader thread appends to a
 * shared list of lines under a mutex, while the calling thread moves a cursor through that list,
 * so a line passed over is not returned again by expect but still counts in seen and count. A
 * process must be started before it is written to, and wait is the step that reaps it and joins
 * the reader.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_support/test_support.h"

namespace velmarin::e2e {

// With `most` set, the last word takes the rest of the line, blanks included: "pair a b c d" with
// 4 gives "pair", "a", "b", "c d". Zero means no limit. Two blanks in a row give an empty word,
// but a blank at the end adds none.
std::vector<std::string> words(const std::string& line, std::size_t most) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < line.size()) {
        if (most != 0 && out.size() + 1 == most) {
            out.push_back(line.substr(at));
            break;
        }
        const auto blank = line.find(' ', at);
        // Without a further blank the length is huge, and substr cuts it to the end of the line.
        out.push_back(line.substr(at, blank - at));
        if (blank == std::string::npos) break;
        at = blank + 1;
    }
    return out;
}

// ---- HostInfo

std::optional<HostInfo> HostInfo::fromEnvironment() {
    const char* out = std::getenv("VELMARIN_TEST_HOST_OUT");
    if (out == nullptr) return std::nullopt;
    std::ifstream in(out);
    if (!in) return std::nullopt;
    HostInfo info;
    if (const char* record = std::getenv("VELMARIN_TEST_HOST_RECORD")) info.record = record;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("port=", 0) == 0) info.port = std::stoi(line.substr(5));
        if (line.rfind("pair ", 0) == 0) {
            // At most four pieces, so whatever follows the link stays out of it. Several links of
            // one velmarin keep the order in which they were printed.
            const auto w = words(line, 4);
            if (w.size() >= 3) info.links[w[1]].push_back(w[2]);
        }
    }
    // Zero stands for no "port=" line read, and without a port there is nothing to talk to.
    if (info.port == 0) return std::nullopt;
    return info;
}

std::string HostInfo::get(const std::string& path) const {
    SoupSession* session = soup_session_new();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    SoupMessage* message = soup_message_new("GET", url.c_str());
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read(session, message, nullptr, &error);
    std::string text;
    if (body != nullptr) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
        // GBytes may give a null pointer for an empty body, which must not reach assign.
        text.assign(data != nullptr ? data : "", size);
        g_bytes_unref(body);
    }
    const guint status = soup_message_get_status(message);
    g_object_unref(message);
    g_object_unref(session);
    // The message and session are already released here, so neither throw below leaks them.
    if (error != nullptr) {
        std::string why = error->message;
        g_error_free(error);
        throw std::runtime_error("GET " + path + ": " + why);
    }
    if (status != 200) throw std::runtime_error("GET " + path + ": HTTP " + std::to_string(status));
    return text;
}

// Unlike get, this does not throw on a refusal: an HTTP error comes back as its status, and -1
// means that no answer came at all.
int HostInfo::post(const std::string& path, const std::string& json) const {
    SoupSession* session = soup_session_new();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    SoupMessage* message = soup_message_new("POST", url.c_str());
    GBytes* body = g_bytes_new(json.data(), json.size());
    soup_message_set_request_body_from_bytes(message, "application/json", body);
    // The message holds its own reference to the body.
    g_bytes_unref(body);
    GError* error = nullptr;
    GBytes* answer = soup_session_send_and_read(session, message, nullptr, &error);
    if (answer != nullptr) g_bytes_unref(answer);
    const int status = error ? -1 : static_cast<int>(soup_message_get_status(message));
    g_clear_error(&error);
    g_object_unref(message);
    g_object_unref(session);
    return status;
}

// ---- LineProcess

LineProcess::~LineProcess() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        wait(5s);
    }
    // After a wait the reader is already joined and this does nothing. A thread still joinable
    // when destroyed would end the whole test program.
    if (reader_.joinable()) reader_.join();
    if (in_ >= 0) close(in_);
}

void LineProcess::start(const std::vector<std::string>& argv,
                        const std::filesystem::path& errorLog) {
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps these ends out of other children. A second program holding a copy of a
    // write end would keep the reader from seeing the end of output. The dup2 copies on 0, 1 and 2
    // do not carry the flag.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    const int err = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // Built before the fork, since a child forked from a threaded program should not allocate
    // memory. The pointers lead into argv's strings, which outlive the execv.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    child_ = fork();
    if (child_ == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        if (err >= 0) dup2(err, 2);
        // Its own process group, so nothing of ours gets its signals.
        setpgid(0, 0);
        execv(args[0], args.data());
        // Leaves without running the parent's exit handlers or flushing its copied buffers. The
        // caller sees a failed execv only as output that ends at once.
        _exit(127);
    }
    // The parent drops the child's ends; its own copy of the write end would keep read from ever
    // returning 0.
    close(toChild[0]);
    close(fromChild[1]);
    if (err >= 0) close(err);
    in_ = toChild[1];
    reader_ = std::thread([this, fd = fromChild[0]] { readLoop(fd); });
}

// A read may stop in the middle of a line, so the tail waits in `pending`: "rea" and then "dy\npi"
// give the line "ready" and keep "pi". A last piece without a newline is dropped.
void LineProcess::readLoop(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            changed_.notify_all();
        }
    }
    close(fd);
    std::lock_guard<std::mutex> lock(mutex_);
    // Set after the last line is stored, so whoever sees it under the lock has all the lines.
    ended_ = true;
    changed_.notify_all();
}

void LineProcess::write(const std::string& line) {
    const std::string text = line + "\n";
    std::size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = ::write(in_, text.data() + at, text.size() - at);
        if (n <= 0) return;  // the program is gone; the answer never comes
        at += static_cast<std::size_t>(n);
    }
}

std::optional<std::string> LineProcess::expect(const std::string& prefix,
                                               std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    // One deadline for the whole call, so lines that do not match cannot prolong it.
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        while (next_ < lines_.size()) {
            const std::string& line = lines_[next_++];
            if (line.rfind(prefix, 0) == 0) return line;
        }
        // Looked at only once the stored lines are used up, so the last words of an ended program
        // are still found.
        if (ended_) return std::nullopt;
        if (changed_.wait_until(lock, until) == std::cv_status::timeout && next_ >= lines_.size())
            return std::nullopt;
    }
}

// Leaves the cursor alone, so it can be called between two expects. An empty prefix matches every
// line.
std::vector<std::string> LineProcess::seen(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& line : lines_)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

std::size_t LineProcess::count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& line : lines_)
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

// Returns the raw waitpid status, not the exit code: an exit with 127 reads as 32512, a death by
// SIGKILL as 9. With no child it returns -1.
int LineProcess::wait(std::chrono::milliseconds within) {
    if (child_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + within;
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child_, &status, WNOHANG);
        if (done == child_) break;
        // Past the deadline the signal goes to the whole process group made in start, so what the
        // wrapper started in that group dies too.
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(-child_, SIGKILL);
            waitpid(child_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // From here running() is false, and a later call cannot signal a pid the system has given to
    // another process.
    child_ = -1;
    if (in_ >= 0) {
        close(in_);
        in_ = -1;
    }
    // Joining drains the output, so seen holds the final lines once wait returns.
    if (reader_.joinable()) reader_.join();
    return status;
}

void LineProcess::signal(pid_t pid, int sig) {
    // For kill, zero and negative numbers mean groups of processes, so an unset pid of -1 must not
    // get through.
    if (pid > 0) ::kill(pid, sig);
}

// ---- Peer

Peer::Peer(std::string name, std::filesystem::path home, std::string link)
    : name_(std::move(name)), home_(std::move(home)), link_(std::move(link)) {
    std::filesystem::create_directories(home_);
}

Peer::~Peer() {
    if (process_ && process_->running()) kill();
}

bool Peer::start(const std::vector<std::string>& extra) {
    // A fresh LineProcess for each start, so storedCount and seen begin again from nothing.
    process_ = std::make_unique<LineProcess>();
    std::vector<std::string> argv = {(test::sourceDir() / "tests/e2e/peer-env").string(),
                                     home_.string(),
                                     "--",
                                     (test::binaryDir() / "bin/chat_core_peer").string(),
                                     "--home",
                                     home_.string(),
                                     "--label",
                                     name_,
                                     "--link",
                                     link_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_->start(argv, home_ / "peer.log");
    ++starts_;
    const auto failed = [this] {
        for (const auto& line : process_->seen(""))
            std::fprintf(stderr, "%s: %s\n", name_.c_str(), line.c_str());
        const int status = process_->wait(5s);
        std::fprintf(stderr, "%s: ended with status %d\n", name_.c_str(), status);
        return false;
    };
    // The lines are awaited in the order the peer prints them; expect skips what it passes, so
    // asking in another order would lose one.
    const auto pid = process_->expect("pid ", 30s);
    if (!pid) return failed();
    // This is the peer's own pid, while process_ holds that of the peer-env wrapper.
    pid_ = std::stoi(pid->substr(4));
    const auto session = process_->expect("session ", 60s);
    if (!session) return failed();
    const auto w = words(*session);
    if (w.size() >= 3) enrollment_ = w[2];
    // A peer told to die at an arrival may do so before it is ready.
    for (;;) {
        const auto line = process_->expect("", 60s);
        if (!line) return failed();
        if (*line == "ready" || line->rfind("dying ", 0) == 0) return true;
        if (line->rfind("error open", 0) == 0) return failed();
    }
}

void Peer::quit() {
    if (!process_ || !process_->running()) return;
    process_->write("quit");
    process_->expect("bye", 20s);
    process_->wait(20s);
}

void Peer::kill() {
    if (!process_ || !process_->running()) return;
    // Aims at the peer itself and leaves the wrapper to end by its own steps.
    process_->signal(pid_, SIGKILL);
    process_->wait(20s);
}

bool Peer::restart(const std::vector<std::string>& extra) {
    // Does nothing when the peer is already dead, so restart also serves after a kill. Home and
    // link stay the same.
    quit();
    return start(extra);
}

std::optional<std::string> Peer::ask(const std::string& command, const std::string& answer,
                                     std::chrono::milliseconds within) {
    process_->write(command);
    // The command must not be empty. For "send c hi" the verb is "send", and a line starting with
    // "error send " ends the wait.
    const std::string verb = words(command, 2).front();
    // The answer, or the command's error, whichever comes first.
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        // Each round gets only the time left. Other lines read here are used up for later expects.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        const auto line = process_->expect("", left);
        if (!line) return std::nullopt;
        if (line->rfind(answer, 0) == 0) return line;
        if (line->rfind("error " + verb + " ", 0) == 0) return line;
    }
}

std::string Peer::open(const std::string& velmarin) {
    const auto line = ask("open " + velmarin, "conversation ");
    // ask may also return the error line, so the prefix is checked again before cutting.
    if (!line || line->rfind("conversation ", 0) != 0) return "";
    return line->substr(13);
}

std::optional<std::string> Peer::send(const std::string& conversation, const std::string& text) {
    const auto line = ask("send " + conversation + " " + text, "sent ");
    if (!line || line->rfind("sent ", 0) != 0) return std::nullopt;
    const auto w = words(*line);
    return w.size() >= 4 ? std::optional<std::string>(w[3]) : std::nullopt;
}

// An error or a timeout ends the list early, and the caller gets the messages read up to then.
std::vector<Peer::Message> Peer::list(const std::string& conversation) {
    process_->write("list " + conversation);
    std::vector<Message> out;
    for (;;) {
        const auto line = process_->expect("", 60s);
        if (!line) break;
        if (line->rfind("listed ", 0) == 0 || line->rfind("error list", 0) == 0) break;
        if (line->rfind("message ", 0) != 0) continue;
        // Five pieces keep the blanks of the text: "message 3 bob r9 see you" ends in "see you".
        // An empty text leaves four words and is still listed.
        const auto w = words(*line, 5);
        if (w.size() < 4) continue;
        out.push_back({std::stoll(w[1]), w[2], w[3], w.size() > 4 ? w[4] : ""});
    }
    return out;
}

}  // namespace velmarin::e2e
