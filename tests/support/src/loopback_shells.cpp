/*
 * Plays both the relay and the shell host for tests: REST handlers create sessions and legs, a
 * websocket per leg carries sealed records, and each session runs a real /bin/sh on a PTY. A POST
 * performs the handshake and stores the host's reply in the leg; the device then upgrades on the
 * leg id, gate admits it, onSocket sends the stored reply, and onRecord opens what arrives and
 * passes it to handle. Shell output goes the other way, from readPty into Session::output and
 * through pump to sendRecord. GLib and libsoup callbacks carry ids, not session or leg pointers,
 * and look the object up on each call. The public methods at the end let a test read this state,
 * plan refusals and send unusual traffic.
 */
#include "test_support/loopback_shells.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <stdexcept>

#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "crypto_core/x25519.h"
#include "error.h"
#include "handshake.h"
#include "messages.h"
#include "presence.h"
#include "record.h"
#include "toolkit/async/microtask.h"

namespace velmarin::test {

namespace shell = velmarin::shell;
using jsonkit::Value;

namespace {

// Upper bound for the data in one Out message built by pump. With ample credit, 40000 bytes of new
// output leave as 16384, 16384 and 7232.
constexpr std::size_t kChunk = 16384;
// An attaching device gets at most this many trailing bytes of output. With 250000 bytes stored,
// the copy starts at 50000.
constexpr std::size_t kSnapshotTail = 200000;

std::string b64(const ShellBytes& b) {
    return crypto::base64Encode(b);
}

ShellBytes bytesOf(const std::string& s) {
    return ShellBytes(s.begin(), s.end());
}

// The reason key is written only when one is given, so it is absent, not null, in a plain error.
Reply errorReply(int status, const std::string& code,
                 const std::optional<std::string>& reason = {}) {
    Value error = Value::object();
    error["code"] = code;
    if (reason) error["reason"] = *reason;
    Value body = Value::object();
    body["error"] = error;
    return Reply::json(status, body);
}

std::string messageJson(const shell::Message& m) {
    std::string out;
    shell::writeMessageJson(m, out);
    return out;
}

}  // namespace

// All state lives here. A leg is reachable both by its id in the legs map and through its
// session's list, hence the shared pointers. The owner pointer is set by the LoopbackShellHost
// constructor, while host stays null until install runs.
struct LoopbackShellHost::Impl {
    // One device connection, created by the REST call before any socket exists. The fields sent
    // and acked are absolute offsets into Session::output, while credit is a byte count beyond
    // acked; pump may send while sent is below acked + credit.
    struct Leg {
        std::string id;
        std::string sessionId;
        shell::PrologueAction action = shell::PrologueAction::Open;
        // The host's handshake reply, made during the REST call and kept until the socket opens.
        ShellBytes msg2;
        // Null until a handshake succeeds. An expired leg has none, so code that seals or opens
        // records checks it first.
        std::unique_ptr<shell::Channel> channel;
        std::string device;
        bool expired = false;  // closes "shell_resume_expired" at once
        bool used = false;     // upgraded once
        // Holds its own reference, taken in onSocket and given back in release.
        SoupWebsocketConnection* conn = nullptr;
        gulong messageHandler = 0;
        gulong closedHandler = 0;
        // Set by a verified Presence message or, on a resumed leg, by the first Ack. Until then
        // pump and broadcastRoles skip the leg.
        bool authorized = false;
        bool open = false;
        // Tells onClosed which side ended the leg, because only a close by the device can give up
        // the typist role.
        bool closedByHost = false;
        // Many events call pump, so this keeps Exit to one per leg.
        bool exitSent = false;
        uint64_t acked = 0;
        // With acked 1000, credit 4096 and sent 3000, another 2096 bytes may go out.
        uint64_t credit = 0;
        uint64_t sent = 0;
    };
    // One shell process and its history. The entry stays in the sessions map after the shell ends,
    // so a test can still read its output and exit code, and the id can't be opened again.
    struct Session {
        std::string id;
        std::string machine;
        std::string profile;
        pid_t pid = -1;
        int master = -1;
        guint ioWatch = 0;
        guint childWatch = 0;
        // Everything read from the terminal since the start. It is only appended to, so an offset
        // handed to a device stays a valid index.
        std::string output;
        std::optional<int> exit;
        // No more output is expected. Exit is sent only when this and the exit code are both set.
        bool eof = false;
        // Set by closeSession. It hides the session from the overview and refuses new legs at
        // once, without waiting for the process to exit.
        bool ended = false;
        // While true, pump sends no output, but the shell keeps running and output keeps growing.
        bool hold = false;
        bool ticketsExpired = false;
        // The device whose input reaches the shell; empty when nobody holds the role. It names a
        // device and not a leg, so the role covers all legs of that device.
        std::optional<std::string> typist;
        int cols = 80;
        int rows = 24;
        int in = 0;
        int out = 0;
        // Raw records as they came in, including those that later fail to open.
        std::vector<ShellBytes> arrivals;
        std::vector<std::shared_ptr<Leg>> legs;
    };
    // Lets a device resume: the secret becomes the pre-shared key of the next handshake, and only
    // for the session named here.
    struct Ticket {
        std::string session;
        shell::Key32 secret;
    };

    using Ctx = std::pair<Impl*, std::string>;

    LoopbackShellHost* owner = nullptr;
    LoopbackHost* host = nullptr;
    std::vector<std::unique_ptr<Machine>> machines;
    std::map<std::string, std::shared_ptr<Leg>> legs;
    std::map<std::string, std::unique_ptr<Session>> sessions;
    std::map<std::string, Ticket> tickets;
    // Planned failures by endpoint name, filled by refuseNext and used up in order, one per
    // request.
    std::map<std::string, std::vector<Refusal>> refusals;
    int nextLeg = 1;

    // Signal handlers and GLib sources hold a raw pointer to this object, so they must be gone
    // before it is. Releasing the legs disconnects the former, stopping the sessions removes the
    // latter and ends the processes.
    ~Impl() {
        for (auto& [id, leg] : legs)
            release(*leg);
        for (auto& [id, s] : sessions)
            stop(*s);
    }

    // ---- helpers ----------------------------------------------------------

    Session* session(const std::string& id) {
        auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : it->second.get();
    }
    const Session* session(const std::string& id) const {
        auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : it->second.get();
    }
    Machine* machineNamed(const std::string& name) {
        for (auto& m : machines)
            if (m->name == name) return m.get();
        return nullptr;
    }
    // Takes the next planned refusal for the endpoint, if there is one. The REST handlers ask here
    // before they look at the token, so a planned refusal wins whatever the request holds. With
    // drop set, the connection closes with no answer.
    std::optional<Reply> refused(const std::string& endpoint) {
        auto& queue = refusals[endpoint];
        if (queue.empty()) return std::nullopt;
        Refusal r = queue.front();
        queue.erase(queue.begin());
        if (r.drop) return Reply::close();
        Reply reply = errorReply(r.status, r.code, r.reason);
        if (r.retryAfter) reply.header("Retry-After", *r.retryAfter);
        return reply;
    }
    bool authorized(const RecordedRequest& r) const {
        // A test that sets no token lets every request through. Otherwise the header must match
        // exactly, scheme and single space included.
        if (!owner->token) return true;
        const std::string* h = r.header("Authorization");
        return h != nullptr && *h == "Bearer " + *owner->token;
    }
    // Searches from the back, so the leg created last wins among those that can still be written
    // to. A leg whose socket has not been upgraded yet is passed over, and the result is null when
    // none is left.
    std::shared_ptr<Leg> newestLeg(const std::string& sessionId) {
        Session* s = session(sessionId);
        if (s == nullptr) return nullptr;
        for (auto it = s->legs.rbegin(); it != s->legs.rend(); ++it)
            if (writable(**it)) return *it;
        return nullptr;
    }
    // ---- the PTY ----------------------------------------------------------

    void spawn(Session& s) {
        // The size goes to forkpty, so the terminal has it before the shell first asks.
        struct winsize ws {};
        ws.ws_col = static_cast<unsigned short>(s.cols);
        ws.ws_row = static_cast<unsigned short>(s.rows);
        // Everything the child needs is made before the fork.
        static const char* const env[] = {"PS1=$ ",       "TERM=xterm-256color", "HOME=/tmp",
                                          "LANG=C.UTF-8", "PATH=/usr/bin:/bin",  nullptr};
        int master = -1;
        const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
        if (pid < 0) throw std::runtime_error("forkpty failed");
        if (pid == 0) {
            // The signal mask and ignored signals survive exec. Without this reset the shell would
            // inherit what the test process blocks or ignores, and an ignored SIGINT, for
            // instance, would leave its commands deaf to an interrupt.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE})
                signal(sig, SIG_DFL);
            execle("/bin/sh", "sh", "-i", static_cast<char*>(nullptr), const_cast<char**>(env));
            // Reached only if exec fails. _exit skips the exit handlers and stdio buffers copied
            // from the parent, which exit would run and flush a second time.
            _exit(127);
        }
        s.pid = pid;
        s.master = master;
        // readPty reads until the call would block; on a blocking descriptor that last read would
        // stall the main loop.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        // Keeps shells started later from inheriting this master and holding the terminal open.
        fcntl(master, F_SETFD, FD_CLOEXEC);
        // Carries the session id, so a callback finds its session by lookup. The source's destroy
        // notify frees it, which is why each of the two sources needs its own.
        auto* ctx = new Ctx(this, s.id);
        s.ioWatch = g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, master, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
            [](int fd, GIOCondition, gpointer data) -> gboolean {
                async::DrainOnExit drain;
                auto* c = static_cast<Ctx*>(data);
                return c->first->readPty(c->second, fd);
            },
            ctx, [](gpointer data) { delete static_cast<Ctx*>(data); });
        auto* ctx2 = new Ctx(this, s.id);
        // GLib reaps the child before it calls back, and this source fires once. After that there
        // is nothing left for waitpid in stop.
        s.childWatch = g_child_watch_add_full(
            G_PRIORITY_DEFAULT, pid,
            [](GPid, gint status, gpointer data) {
                async::DrainOnExit drain;
                auto* c = static_cast<Ctx*>(data);
                c->first->childExited(c->second, status);
            },
            ctx2, [](gpointer data) { delete static_cast<Ctx*>(data); });
    }

    // Reads all that is available, then pumps once for the whole batch. It is the watch's callback
    // and is also called directly by childExited; the return value tells GLib whether to keep the
    // source.
    gboolean readPty(const std::string& id, int fd) {
        Session* s = session(id);
        if (s == nullptr) return G_SOURCE_REMOVE;
        char buf[8192];
        while (true) {
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) {
                s->output.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            // Leaving on EINTR loses nothing: the watch fires again while data is waiting.
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            // EIO once the shell and its children let go of the terminal.
            s->eof = true;
            // GLib destroys the source on G_SOURCE_REMOVE, so the id is cleared to keep stop from
            // removing one that no longer exists.
            s->ioWatch = 0;
            pump(*s);
            return G_SOURCE_REMOVE;
        }
        pump(*s);
        return G_SOURCE_CONTINUE;
    }

    void childExited(const std::string& id, int status) {
        Session* s = session(id);
        if (s == nullptr) return;
        s->childWatch = 0;
        // The pid has been reaped and the system may reuse it, so neither stop nor closeSession
        // may signal it after this.
        s->pid = -1;
        // Follows the shell convention: exit 3 gives 3, and death by SIGKILL, number 9, gives 137.
        s->exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // What the shell wrote last may still be in the terminal.
        if (s->master >= 0 && !s->eof) (void)readPty(id, s->master);
        // A background job can keep the terminal open after the shell is gone, in which case no
        // EIO comes. Setting the flag here keeps Exit from waiting for that job.
        s->eof = true;
        pump(*s);
    }

    // The child watch goes first, so that GLib can't reap the process ahead of the waitpid below.
    // Each id, pid and descriptor is reset once dealt with, which makes a second call do nothing.
    void stop(Session& s) {
        if (s.ioWatch != 0) g_source_remove(s.ioWatch);
        s.ioWatch = 0;
        if (s.childWatch != 0) g_source_remove(s.childWatch);
        s.childWatch = 0;
        if (s.pid > 0) {
            // The forkpty child leads its own session, so its pid also names its process group.
            // The second kill covers the short time before the child has become group leader.
            kill(-s.pid, SIGKILL);
            kill(s.pid, SIGKILL);
            int status = 0;
            waitpid(s.pid, &status, 0);
            s.pid = -1;
        }
        if (s.master >= 0) close(s.master);
        s.master = -1;
    }

    // ---- records ------------------------------------------------------------

    static bool writable(const Leg& leg) {
        // The open flag alone isn't enough: a socket that has begun to close leaves the OPEN state
        // before onClosed clears the flag.
        return leg.open && leg.conn != nullptr &&
               soup_websocket_connection_get_state(leg.conn) == SOUP_WEBSOCKET_STATE_OPEN;
    }

    // Encodes all given messages into one sealed record, so a list of three still adds one to the
    // session's out count. A leg that can't be written to is skipped without an error.
    void sendRecord(Leg& leg, const std::vector<shell::Message>& messages) {
        if (!writable(leg) || !leg.channel) return;
        const ShellBytes frames = shell::encodeFrames(messages);
        const ShellBytes record = shell::sealRecord(*leg.channel, frames.data(), frames.size(), 0);
        soup_websocket_connection_send_binary(leg.conn, record.data(), record.size());
        if (Session* s = session(leg.sessionId)) ++s->out;
    }

    // Viewers are the open, authorized legs whose device is not the typist, one entry per leg.
    // With A typing and legs from A and B, the list holds just B; with no typist it holds both.
    shell::msg::Roles roles(const Session& s) const {
        shell::msg::Roles r;
        r.typist = s.typist;
        for (const auto& leg : s.legs)
            if (leg->open && leg->authorized && (!s.typist || leg->device != *s.typist))
                r.viewers.push_back({leg->device, leg->device});
        return r;
    }

    // Every authorized open leg gets the same message, the typist's own included, so a device also
    // learns that it has gained or lost the role.
    void broadcastRoles(Session& s) {
        const shell::msg::Roles r = roles(s);
        for (auto& leg : s.legs)
            if (leg->open && leg->authorized) sendRecord(*leg, {r});
    }

    // Sends each leg as much stored output as its window allows, then Exit once that leg has
    // everything. It must be called after anything that can unblock output: new bytes, credit, an
    // ack, authorization, the end of a hold or the shell's exit. With nothing to do it has no
    // effect.
    void pump(Session& s) {
        for (auto& leg : s.legs) {
            if (!leg->open || !leg->authorized) continue;
            while (!s.hold && leg->sent < s.output.size() && leg->sent < leg->acked + leg->credit) {
                // With 50000 bytes stored, sent 40000, acked 30000 and credit 12000, the terms are
                // 16384, 10000 and 2000, so 2000 bytes go out and the loop stops at 42000. The
                // loop condition keeps both differences above zero, so the unsigned subtraction
                // can't wrap.
                const uint64_t n = std::min<uint64_t>(
                    {kChunk, s.output.size() - leg->sent, leg->acked + leg->credit - leg->sent});
                const ShellBytes data(
                    s.output.begin() + static_cast<std::ptrdiff_t>(leg->sent),
                    s.output.begin() + static_cast<std::ptrdiff_t>(leg->sent + n));
                sendRecord(*leg, {shell::msg::Out{leg->sent, data}});
                leg->sent += n;
            }
            // Waiting for sent to reach the end puts Exit after the last output byte, even for a
            // leg that is short of credit.
            if (s.exit && s.eof && leg->sent >= s.output.size() && !leg->exitSent) {
                leg->exitSent = true;
                sendRecord(*leg, {shell::msg::Exit{*s.exit, std::nullopt}});
            }
        }
    }

    // Finishes what handle began when it accepted a leg. The order matters to the device: an
    // attaching leg gets its snapshot first, then come the roles, then live output.
    void authorize(Leg& leg, Session& s) {
        leg.authorized = true;
        if (leg.action == shell::PrologueAction::Attach) {
            const std::size_t from =
                s.output.size() > kSnapshotTail ? s.output.size() - kSnapshotTail : 0;
            // The first field is the total output size, not where the tail begins. For 250000
            // stored bytes the snapshot holds 50000 through 249999 and says 250000, the offset of
            // the next Out.
            shell::msg::Snapshot snap{
                s.output.size(), static_cast<uint16_t>(s.cols), static_cast<uint16_t>(s.rows),
                ShellBytes(s.output.begin() + static_cast<std::ptrdiff_t>(from), s.output.end())};
            // Moves the leg past the snapshot, so pump doesn't repeat those bytes and credit
            // counts from here on.
            leg.sent = s.output.size();
            leg.acked = leg.sent;
            sendRecord(leg, {snap});
        }
        // Opening a session brings the input role unless someone already holds it; attaching or
        // resuming doesn't. This comes before the broadcast so that the roles sent out include it.
        if (leg.action == shell::PrologueAction::Open && !s.typist) s.typist = leg.device;
        broadcastRoles(s);
        pump(s);
    }

    // Applies one decoded message. Presence, Credit and Ack are accepted before the leg is
    // authorized, and anything else closes it. The message is added to the test's received list
    // first, so ignored and refused ones show up there too.
    void handle(Leg& leg, Session& s, const shell::Message& m) {
        owner->received[s.id].push_back(*jsonkit::parse(messageJson(m)));
        const bool typist = s.typist && *s.typist == leg.device;
        if (const auto* p = std::get_if<shell::msg::Presence>(&m)) {
            // A repeated Presence is ignored. A resumed leg needs none, since its handshake was
            // keyed with the ticket's secret.
            if (leg.authorized || leg.action == shell::PrologueAction::Resume) return;
            try {
                if (!owner->registered || !p->sig) shell::fail(shell::Kind::Presence);
                // The handshake hash of this channel is part of the check, which ties the
                // signature to this connection.
                shell::verifyPresence(owner->registered->presencePublic,
                                      leg.channel->handshakeHash.data(), p->action, *p->sig);
                // The signed action must also be the one the leg was created for, so a presence
                // for Attach doesn't authorize an Open leg. Each of these failures ends in the
                // same catch, with one close code.
                if (p->action != leg.action) shell::fail(shell::Kind::Presence);
            } catch (const shell::ShellError&) {
                ++owner->presenceRefused;
                closeLegWith(leg, 4003, "shell_presence_required");
                return;
            }
            ++owner->presenceVerified;
            leg.acked = leg.sent;
            leg.authorized = true;  // roles and output follow after the record
            return;
        }
        if (const auto* c = std::get_if<shell::msg::Credit>(&m)) {
            // Replaces the window and doesn't add to it. With acked at 5000, a credit of 2000
            // allows output up to offset 7000, however often it is repeated.
            leg.credit = c->bytes;
            return;
        }
        if (const auto* a = std::get_if<shell::msg::Ack>(&m)) {
            if (leg.action == shell::PrologueAction::Resume && !leg.authorized) {
                // A resume picks up where the device's ack says it is.
                leg.sent = std::min<uint64_t>(a->offset, s.output.size());
                leg.acked = leg.sent;
                leg.authorized = true;
                return;
            }
            // Acks only move forward, so a late, lower one doesn't shrink the window.
            leg.acked = std::max(leg.acked, a->offset);
            return;
        }
        if (!leg.authorized) {
            closeLegWith(leg, 4003, "shell_presence_required");
            return;
        }
        if (const auto* in = std::get_if<shell::msg::In>(&m)) {
            // Input from a device that isn't the typist is dropped without an answer. The ! lets
            // the cast discard write's result without an unused-result warning.
            if (typist && s.master >= 0) (void)!write(s.master, in->data.data(), in->data.size());
        } else if (const auto* r = std::get_if<shell::msg::Resize>(&m)) {
            if (typist && s.master >= 0) {
                struct winsize ws {};
                ws.ws_col = r->cols;
                ws.ws_row = r->rows;
                // The kernel tells the foreground programs with SIGWINCH. The copies in the
                // session are what later snapshots report.
                ioctl(s.master, TIOCSWINSZ, &ws);
                s.cols = r->cols;
                s.rows = r->rows;
            }
        } else if (std::holds_alternative<shell::msg::Signal>(m)) {
            if (typist && s.master >= 0) {
                // Like Ctrl-C at a keyboard, the interrupt goes to the terminal's foreground
                // group: the running command, or the shell itself when it sits at its prompt.
                const pid_t group = tcgetpgrp(s.master);
                if (group > 0) kill(-group, SIGINT);
            }
        } else if (std::holds_alternative<shell::msg::TakeInput>(m)) {
            // Any authorized leg can take the role without the holder's consent; the broadcast
            // tells the previous typist.
            s.typist = leg.device;
            broadcastRoles(s);
        } else if (const auto* k = std::get_if<shell::msg::Rekey>(&m)) {
            shell::notePeerRekey(*leg.channel, k->switch_at);
        }
    }

    // Entry point for each binary frame from a device: look up the leg, open the record, handle
    // its messages in order, then let output move.
    void onRecord(const std::string& legId, const uint8_t* data, std::size_t n) {
        auto it = legs.find(legId);
        if (it == legs.end()) return;
        std::shared_ptr<Leg> leg = it->second;
        Session* s = session(leg->sessionId);
        if (s == nullptr) return;
        // Stored before opening, so a test also sees records that are rejected below.
        s->arrivals.emplace_back(data, data + n);
        if (!leg->channel) return;
        std::vector<shell::Message> messages;
        try {
            const shell::Opened opened = shell::openRecord(*leg->channel, data, n);
            messages = shell::decodeFrames(opened.plaintext.data(), opened.plaintext.size());
        } catch (const shell::ShellError&) {
            return;  // a rejected record is dropped, as the device drops ours
        }
        // Counts only records that were opened and decoded, so it can be lower than the number of
        // arrivals.
        ++s->in;
        const bool before = leg->authorized;
        for (const auto& m : messages) {
            if (!leg->open) return;
            handle(*leg, *s, m);
        }
        // Sending waits until the whole record has been handled. If Presence and a Credit of 65536
        // share a record, the first pump already sees that credit, whichever came first. Only the
        // record that flips the flag takes this branch.
        if (!before && leg->authorized) {
            leg->authorized = false;
            authorize(*leg, *s);
        } else {
            pump(*s);
        }
    }

    // Marks the leg before closing it, so onClosed knows that the host did it. A leg without an
    // open socket, or one already closing, is left as it is.
    void closeLegWith(Leg& leg, int code, const std::string& reason) {
        if (!writable(leg)) return;
        leg.closedByHost = true;
        soup_websocket_connection_close(leg.conn, static_cast<gushort>(code), reason.c_str());
    }

    void onClosed(const std::string& legId) {
        auto it = legs.find(legId);
        if (it == legs.end()) return;
        Leg& leg = *it->second;
        // Cleared before the search below, so the closing leg doesn't count as another leg of its
        // device. The connection reference stays until release.
        leg.open = false;
        Session* s = session(leg.sessionId);
        if (s == nullptr) return;
        // A device that lets go of its last leg gives up the input role; a
        // relay that drops the leg does not take it away.
        if (!leg.closedByHost && s->typist && *s->typist == leg.device) {
            bool another = false;
            for (const auto& other : s->legs)
                another = another || (other->open && other->device == leg.device);
            if (!another) {
                // The role becomes free, and the remaining legs are told so.
                s->typist.reset();
                broadcastRoles(*s);
            }
        }
    }

    // Disconnects the handlers before closing, so the close can't call back into an object that is
    // being destroyed; disconnecting also frees their contexts. Legs without a socket, or released
    // before, return at once.
    void release(Leg& leg) {
        if (leg.conn == nullptr) return;
        g_signal_handler_disconnect(leg.conn, leg.messageHandler);
        g_signal_handler_disconnect(leg.conn, leg.closedHandler);
        if (soup_websocket_connection_get_state(leg.conn) == SOUP_WEBSOCKET_STATE_OPEN)
            soup_websocket_connection_close(leg.conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
        g_object_unref(leg.conn);
        leg.conn = nullptr;
        leg.open = false;
    }

    // ---- the relay --------------------------------------------------------

    static std::string legIdOf(const char* path) {
        // "/v1/shells/legs/<id>/stream"
        std::string p = path != nullptr ? path : "";
        const std::string prefix = "/v1/shells/legs/";
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        if (p.rfind(prefix, 0) != 0) return {};
        p = p.substr(prefix.size());
        const auto slash = p.find('/');
        // The path must be one segment followed by exactly /stream. "/v1/shells/legs/leg-3/stream"
        // gives "leg-3", while the same path without the ending gives an empty string, which no
        // leg has as its id.
        if (slash == std::string::npos || p.substr(slash) != "/stream") return {};
        // Returns null on a malformed escape, which also becomes the empty id.
        char* id = g_uri_unescape_string(p.substr(0, slash).c_str(), nullptr);
        std::string out = id != nullptr ? id : "";
        g_free(id);
        return out;
    }

    // Decides on an upgrade while it is still an HTTP request. Setting a status makes libsoup
    // answer with it and stops the upgrade. A planned refusal comes first, then the token, then
    // the leg.
    static void gate(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
        async::DrainOnExit drain;
        auto* self = static_cast<Impl*>(data);
        RecordedRequest r;
        r.method = soup_server_message_get_method(msg);
        r.path = path != nullptr ? path : "";
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, soup_server_message_get_request_headers(msg));
        const char* name = nullptr;
        const char* value = nullptr;
        while (soup_message_headers_iter_next(&it, &name, &value))
            r.headers.emplace_back(name, value);
        // Recorded before any check, so refused upgrades are visible to the test as well.
        self->owner->upgrades.push_back(r);
        auto refuse = [msg](int status, const std::string& body) {
            soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
            // The body is a temporary at the call sites, so libsoup has to copy it.
            soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(),
                                             body.size());
        };
        // Read directly because refused builds a Reply, which this libsoup callback doesn't
        // return. Of the planned refusal only the status and code are used here.
        auto& queue = self->refusals["upgrade"];
        if (!queue.empty()) {
            Refusal x = queue.front();
            queue.erase(queue.begin());
            refuse(x.status, "{\"error\":{\"code\":\"" + x.code + "\"}}");
            return;
        }
        if (!self->authorized(r)) {
            refuse(401, "{\"error\":{\"code\":\"unauthorized\"}}");
            return;
        }
        auto leg = self->legs.find(legIdOf(path));
        // A leg id is good for one upgrade; a second attempt gets the same 404 as an unknown id.
        if (leg == self->legs.end() || leg->second->used) {
            refuse(404, "{\"error\":{\"code\":\"shell_leg_not_found\"}}");
            return;
        }
        // No status: the upgrade goes on.
    }

    // Binds the new socket to its leg. Handlers are connected before anything is sent or closed,
    // so no message or close event of this socket is missed.
    static void onSocket(SoupServer*, SoupServerMessage*, const char* path,
                         SoupWebsocketConnection* conn, gpointer data) {
        async::DrainOnExit drain;
        auto* self = static_cast<Impl*>(data);
        auto it = self->legs.find(legIdOf(path));
        if (it == self->legs.end()) {
            soup_websocket_connection_close(conn, 4004, "shell_leg_not_found");
            return;
        }
        Leg& leg = *it->second;
        leg.used = true;
        leg.open = true;
        // libsoup doesn't keep the connection alive for us after this callback, so the leg takes a
        // reference of its own.
        leg.conn = G_TYPE_CHECK_INSTANCE_CAST(g_object_ref(conn), SOUP_TYPE_WEBSOCKET_CONNECTION,
                                              SoupWebsocketConnection);
        // The extra 64 bytes let a record slightly over the limit reach onRecord instead of being
        // stopped by libsoup.
        soup_websocket_connection_set_max_incoming_payload_size(conn, shell::kMaxRecord + 64);
        auto* id1 = new Ctx(self, leg.id);
        leg.messageHandler = g_signal_connect_data(
            conn, "message",
            G_CALLBACK(+[](SoupWebsocketConnection*, gint type, GBytes* message, gpointer d) {
                async::DrainOnExit drain;
                // Records travel as binary frames; text from a device is ignored and not stored in
                // arrivals.
                if (type != SOUP_WEBSOCKET_DATA_BINARY) return;
                auto* c = static_cast<Ctx*>(d);
                gsize size = 0;
                const auto* bytes = static_cast<const uint8_t*>(g_bytes_get_data(message, &size));
                c->first->onRecord(c->second, bytes, size);
            }),
            id1, [](gpointer d, GClosure*) { delete static_cast<Ctx*>(d); }, GConnectFlags(0));
        auto* id2 = new Ctx(self, leg.id);
        leg.closedHandler = g_signal_connect_data(
            conn, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer d) {
                async::DrainOnExit drain;
                auto* c = static_cast<Ctx*>(d);
                c->first->onClosed(c->second);
            }),
            id2, [](gpointer d, GClosure*) { delete static_cast<Ctx*>(d); }, GConnectFlags(0));
        // addLeg answers a failed resume with a normal leg, and the device learns of it here
        // through the close code.
        if (leg.expired) {
            self->closeLegWith(leg, 4009, "shell_resume_expired");
            return;
        }
        // The handshake reply is the first frame from the host. It is sent as it is, not as a
        // sealed record, and isn't counted in out.
        soup_websocket_connection_send_binary(conn, leg.msg2.data(), leg.msg2.size());
    }

    // ---- REST -------------------------------------------------------------

    std::shared_ptr<Leg> newLeg(Session& s, shell::PrologueAction action) {
        auto leg = std::make_shared<Leg>();
        leg->id = "leg-" + std::to_string(nextLeg++);
        leg->sessionId = s.id;
        leg->action = action;
        legs[leg->id] = leg;
        s.legs.push_back(leg);
        return leg;
    }

    // Handshake with a fresh ticket in the host hello.
    bool handshake(Leg& leg, const Machine& m, Session& s, const ShellBytes& msg1,
                   const shell::Key32* psk, std::string* refusal) {
        // Host, machine, session, profile and action all go into the prologue, so the handshake is
        // tied to this exact request.
        shell::Prologue p{owner->serverHost, m.machineId, s.id, s.profile, leg.action};
        std::array<uint8_t, 12> raw{};
        crypto::randomBytes(raw.data(), raw.size());
        // 12 random bytes make 24 hex digits after the prefix.
        const std::string ticket = "tkt-" + crypto::hexEncode(raw);
        shell::HostHello hello;
        hello.hostVersion = "loopback";
        hello.resumeTicket = ticket;
        try {
            auto rng = shell::makeHandshakeResolver().takeHandshakeSeed();
            shell::Responded r = shell::respondToInitiator(
                m.hostSecret.data(), shell::prologueBytes(p), msg1, hello, psk, *rng, 0);
            // The device's static key is known only after responding. It has to equal the
            // registered DH key, and the check below also wants the enrolled device id.
            const bool known =
                owner->registered &&
                std::equal(r.deviceStatic.begin(), r.deviceStatic.end(),
                           owner->registered->dhPublic.begin(), owner->registered->dhPublic.end());
            if (!known || r.deviceHello.device != owner->enrollmentId) {
                *refusal = "shell_device_not_introduced";
                return false;
            }
            // The leg is filled in only once the device has been accepted. The ticket is stored
            // last, with the secret of the channel just made, so a failed handshake leaves no
            // usable ticket behind.
            leg.device = r.deviceHello.device;
            leg.msg2 = r.msg2;
            leg.channel = std::move(r.channel);
            tickets[ticket] = Ticket{s.id, leg.channel->resumeSecret};
        } catch (const shell::ShellError&) {
            *refusal = "shell_handshake_failed";
            return false;
        }
        return true;
    }

    Reply open(const HandlerRequest& hr) {
        if (auto r = refused("open")) return *r;
        if (!authorized(hr.request)) return errorReply(401, "unauthorized");
        Machine* m = machineNamed(hr.param("host"));
        if (m == nullptr) return errorReply(404, "shell_host_not_found");
        // An optional with no value doesn't compare equal to false, so only a machine explicitly
        // disabled is refused.
        if (m->enabled == false) return errorReply(403, "shell_host_disabled");
        if (!m->connected) return errorReply(409, "shell_host_offline");
        const Value body = hr.request.json();
        const std::string id = body.value("session", "");
        const std::string profile = body.value("profile", "");
        bool knownProfile = false;
        for (const auto& p : m->profiles)
            knownProfile = knownProfile || p.id == profile;
        if (!knownProfile) return errorReply(404, "shell_profile_unknown");
        // The device picks the id, so clashes are possible. Ended sessions stay in the map and
        // still count.
        if (sessions.count(id) != 0) return errorReply(409, "shell_session_exists");
        auto msg1 = crypto::base64Decode(body.value("handshake", ""));
        if (!msg1) return errorReply(400, "shell_handshake_failed");
        auto s = std::make_unique<Session>();
        s->id = id;
        s->machine = m->name;
        s->profile = profile;
        s->cols = body.value("cols", 80);
        s->rows = body.value("rows", 24);
        auto leg = newLeg(*s, shell::PrologueAction::Open);
        std::string refusal;
        if (!handshake(*leg, *m, *s, *msg1, nullptr, &refusal)) {
            // The new session isn't in the map yet and dies with this scope, together with its leg
            // list; only the entry in the legs map needs removing.
            legs.erase(leg->id);
            return errorReply(refusal == "shell_handshake_failed" ? 400 : 403, refusal);
        }
        // Started after the handshake, so a refused device never causes a process to run. The
        // watches fire from the main loop, after the session has been stored below.
        spawn(*s);
        sessions[id] = std::move(s);
        Value answer = Value::object();
        answer["session"] = id;
        answer["leg"] = leg->id;
        return Reply::json(200, answer);
    }

    // Adds a leg to a running session: a resume when the body has that key, otherwise an attach.
    Reply addLeg(const HandlerRequest& hr) {
        if (auto r = refused("legs")) return *r;
        if (!authorized(hr.request)) return errorReply(401, "unauthorized");
        Session* s = session(hr.param("id"));
        if (s == nullptr) return errorReply(404, "shell_session_not_found");
        if (s->ended || (s->exit && s->eof))
            return errorReply(410, "shell_session_ended", std::string("exited"));
        Machine* m = machineNamed(s->machine);
        if (!m->connected) return errorReply(409, "shell_host_offline");
        const Value body = hr.request.json();
        std::shared_ptr<Leg> leg;
        std::string refusal;
        if (body.contains("resume")) {
            const Value& resume = body["resume"];
            leg = newLeg(*s, shell::PrologueAction::Resume);
            auto msg1 = crypto::base64Decode(resume.value("handshake", ""));
            auto t = tickets.find(resume.value("ticketId", ""));
            // A resume that can't work still gets a 200 and a leg id. The leg is marked expired
            // and closes with 4009 once its socket opens.
            if (!msg1 || t == tickets.end() || t->second.session != s->id || s->ticketsExpired) {
                leg->expired = true;
            } else if (!handshake(*leg, *m, *s, *msg1, &t->second.secret, &refusal)) {
                leg->expired = true;
            } else {
                // The iterator is still valid although handshake added a new ticket, as inserting
                // into a std::map moves no elements. Removing the old ticket makes it single use;
                // one whose handshake failed stays.
                tickets.erase(t);
            }
        } else {
            leg = newLeg(*s, shell::PrologueAction::Attach);
            auto msg1 = crypto::base64Decode(body.value("handshake", ""));
            if (!msg1) return errorReply(400, "shell_handshake_failed");
            if (!handshake(*leg, *m, *s, *msg1, nullptr, &refusal)) {
                legs.erase(leg->id);
                // newLeg has just appended this leg, so it is the last one.
                s->legs.pop_back();
                return errorReply(refusal == "shell_handshake_failed" ? 400 : 403, refusal);
            }
        }
        Value answer = Value::object();
        answer["leg"] = leg->id;
        return Reply::json(200, answer);
    }

    // The REST way to take the input role, with the same effect as a TakeInput message. The leg
    // must belong to this session and be open.
    Reply takeInput(const HandlerRequest& hr) {
        if (auto r = refused("input")) return *r;
        if (!authorized(hr.request)) return errorReply(401, "unauthorized");
        Session* s = session(hr.param("id"));
        if (s == nullptr) return errorReply(404, "shell_session_not_found");
        const Value body = hr.request.json();
        auto leg = legs.find(body.value("leg", ""));
        if (leg == legs.end() || leg->second->sessionId != s->id || !leg->second->open)
            return errorReply(404, "shell_leg_not_found");
        s->typist = leg->second->device;
        broadcastRoles(*s);
        return Reply::status(204);
    }

    Reply closeSession(const HandlerRequest& hr) {
        if (auto r = refused("close")) return *r;
        if (!authorized(hr.request)) return errorReply(401, "unauthorized");
        Session* s = session(hr.param("id"));
        if (s == nullptr) return errorReply(404, "shell_session_not_found");
        // The process may take a while to go: SIGHUP only asks, and the exit code arrives later
        // through childExited. New legs are refused from this point on.
        s->ended = true;
        for (auto& leg : s->legs)
            closeLegWith(*leg, 4000, "session_ended");
        if (s->pid > 0) kill(s->pid, SIGHUP);
        return Reply::status(204);
    }

    Reply registerKeys(const HandlerRequest& hr) {
        if (auto r = refused("device-keys")) return *r;
        if (!authorized(hr.request)) return errorReply(401, "unauthorized");
        const Value body = hr.request.json();
        auto dh = crypto::base64Decode(body.value("dhPublic", ""));
        auto presence = crypto::base64Decode(body.value("presencePublic", ""));
        auto sig = crypto::base64Decode(body.value("sig", ""));
        if (!dh || !presence || !sig || dh->size() != 32 || body.value("presenceAlg", "") != "p256")
            return errorReply(400, "shell_device_keys_invalid");
        // The statement as the device builds it, checked under its identity.
        ShellBytes statement = bytesOf("velmarin.shell.device-keys.v1");
        statement.push_back(0);
        std::string hex;
        // Dashes are dropped, so an id in UUID form, 36 characters long, becomes 32 hex digits and
        // then 16 bytes.
        for (char c : owner->enrollmentId)
            if (c != '-') hex += c;
        auto id = crypto::hexDecode(hex);
        if (!id || id->size() != 16) return errorReply(400, "shell_device_keys_invalid");
        statement.insert(statement.end(), id->begin(), id->end());
        statement.insert(statement.end(), dh->begin(), dh->end());
        for (char c : std::string("p256"))
            statement.push_back(static_cast<uint8_t>(c));
        statement.push_back(0);
        statement.insert(statement.end(), presence->begin(), presence->end());
        if (!crypto::ed25519VerifyStrict(owner->identityPublic, statement, *sig))
            return errorReply(403, "shell_device_keys_invalid");
        // Replaces any earlier registration. Later handshakes and presence checks use the new keys
        // at once.
        owner->registered = Registration{*dh, *presence};
        ++owner->registrations;
        return Reply::status(204);
    }

    Reply overview(const HandlerRequest& hr) {
        if (auto r = refused("overview")) return *r;
        if (!authorized(hr.request)) return errorReply(401, "unauthorized");
        Value hosts = Value::array();
        for (const auto& m : machines) {
            Value h = Value::object();
            h["name"] = m->name;
            h["machine"] = m->machineId;
            // The key is left out when the test hasn't set it, which a client can tell apart from
            // false.
            if (m->enabled) h["enabled"] = *m->enabled;
            h["connected"] = m->connected;
            h["ready"] = m->ready;
            h["shellKeyPublic"] = b64(m->hostPublic);
            Value profiles = Value::array();
            for (const auto& p : m->profiles) {
                Value o = Value::object();
                o["id"] = p.id;
                o["label"] = p.label;
                o["kind"] = p.kind;
                o["state"] = p.state;
                profiles.push_back(o);
            }
            h["profiles"] = profiles;
            Value list = Value::array();
            for (const auto& [id, s] : sessions) {
                // Lists a session under its own machine only, and only while it is neither closed
                // nor finished.
                if (s->machine != m->name || s->ended || (s->exit && s->eof)) continue;
                Value o = Value::object();
                o["id"] = id;
                o["profile"] = s->profile;
                // Counts open sockets, whether or not they are authorized yet.
                int attached = 0;
                for (const auto& leg : s->legs)
                    attached += leg->open ? 1 : 0;
                o["attached"] = attached;
                if (s->typist) {
                    o["typist"] = *s->typist;
                } else {
                    // Written as an explicit null, so the key is present even when nobody types.
                    o["typist"] = nullptr;
                }
                auto st = owner->sessionStates.find(id);
                o["state"] = st == owner->sessionStates.end() ? "working" : st->second;
                list.push_back(o);
            }
            h["sessions"] = list;
            hosts.push_back(h);
        }
        Value body = Value::object();
        body["hosts"] = hosts;
        return Reply::json(200, body);
    }

    // Registers the REST routes and the websocket endpoint. The handlers keep a raw pointer to
    // this object, so it has to outlive the requests they serve.
    void install(LoopbackHost& h) {
        host = &h;
        h.on("GET", "/v1/shells", [this](const HandlerRequest& r) { return overview(r); });
        h.on("POST", "/v1/shells/:host/sessions",
             [this](const HandlerRequest& r) { return open(r); });
        h.on("POST", "/v1/shells/sessions/:id/legs",
             [this](const HandlerRequest& r) { return addLeg(r); });
        h.on("POST", "/v1/shells/sessions/:id/input",
             [this](const HandlerRequest& r) { return takeInput(r); });
        h.on("DELETE", "/v1/shells/sessions/:id",
             [this](const HandlerRequest& r) { return closeSession(r); });
        h.on("POST", "/v1/shells/device-keys",
             [this](const HandlerRequest& r) { return registerKeys(r); });
        SoupServer* server = h.soupServer();
        // Shares its path with the websocket handler below, so gate sees each upgrade request
        // before onSocket gets a connection.
        soup_server_add_handler(server, "/v1/shells/legs", &Impl::gate, this, nullptr);
        char protocol[] = "velmarin.shell.v1";
        char* protocols[] = {protocol, nullptr};
        soup_server_add_websocket_handler(server, "/v1/shells/legs", nullptr, protocols,
                                          &Impl::onSocket, this, nullptr);
    }
};

// ---- LoopbackShellHost -------------------------------------------------------

LoopbackShellHost::LoopbackShellHost() : impl(std::make_unique<Impl>()) {
    impl->owner = this;
}

LoopbackShellHost::~LoopbackShellHost() {
    // The handlers on this path point into impl, so they are removed here, before the member is
    // destroyed. If install never ran, there is nothing to remove.
    if (impl->host != nullptr) {
        SoupServer* server = impl->host->soupServer();
        soup_server_remove_handler(server, "/v1/shells/legs");
    }
}

LoopbackShellHost::Machine& LoopbackShellHost::addMachine(const std::string& name,
                                                          const std::string& machineId) {
    auto m = std::make_unique<Machine>();
    m->name = name;
    m->machineId = machineId;
    auto pair = crypto::x25519Generate();
    if (!pair) throw std::runtime_error("no host key");
    std::memcpy(m->hostSecret.data(), pair->secret.data(), 32);
    m->hostPublic.assign(pair->publicKey.begin(), pair->publicKey.end());
    m->profiles.push_back({"sh", "Shell", "shell", "ready"});
    impl->machines.push_back(std::move(m));
    // The vector holds pointers, so this reference stays valid when more machines are added.
    return *impl->machines.back();
}

LoopbackShellHost::Machine* LoopbackShellHost::machine(const std::string& name) {
    return impl->machineNamed(name);
}

// In id order, as the map keeps them, with ended sessions included.
std::vector<std::string> LoopbackShellHost::sessionIds() const {
    std::vector<std::string> out;
    for (const auto& [id, s] : impl->sessions)
        out.push_back(id);
    return out;
}

bool LoopbackShellHost::hasSession(const std::string& id) const {
    return impl->session(id) != nullptr;
}

std::string LoopbackShellHost::output(const std::string& id) const {
    const auto* s = impl->session(id);
    return s != nullptr ? s->output : std::string();
}

// An empty result means either an unknown session or a shell that hasn't exited.
std::optional<int> LoopbackShellHost::exitCode(const std::string& id) const {
    const auto* s = impl->session(id);
    return s != nullptr ? s->exit : std::nullopt;
}

// Asks the kernel, not the session's own copy, so a test sees the size that programs in the
// terminal see. An unknown session gives 0 by 0.
std::pair<int, int> LoopbackShellHost::ptySize(const std::string& id) const {
    const auto* s = impl->session(id);
    if (s == nullptr || s->master < 0) return {0, 0};
    struct winsize ws {};
    ioctl(s->master, TIOCGWINSZ, &ws);
    return {ws.ws_col, ws.ws_row};
}

// True once a foreground command has really taken over the terminal, so a test can wait for it
// before sending a signal.
bool LoopbackShellHost::commandRunning(const std::string& id) const {
    const auto* s = impl->session(id);
    if (s == nullptr || s->master < 0 || s->pid <= 0) return false;
    const pid_t group = tcgetpgrp(s->master);
    // At its prompt the shell's own group holds the terminal, so an equal id means no command is
    // in front.
    if (group <= 0 || group == s->pid) return false;
    // The shell hands the terminal to its forked child before that child
    // execs the command; a signal then reaches a copy of the shell, which
    // may lose it.
    auto exe = [](pid_t pid) {
        char buf[PATH_MAX] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        // readlink adds no terminating zero, so the string is built from the returned length.
        const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    };
    const std::string command = exe(group);
    // An empty name means the process is gone or can't be inspected, which counts as not running.
    return !command.empty() && command != exe(s->pid);
}

std::optional<std::string> LoopbackShellHost::typist(const std::string& id) const {
    const auto* s = impl->session(id);
    return s != nullptr ? s->typist : std::nullopt;
}

int LoopbackShellHost::openLegs(const std::string& id) const {
    const auto* s = impl->session(id);
    if (s == nullptr) return 0;
    int n = 0;
    for (const auto& leg : s->legs)
        n += leg->open ? 1 : 0;
    return n;
}

std::vector<ShellBytes> LoopbackShellHost::arrivals(const std::string& id) const {
    const auto* s = impl->session(id);
    return s != nullptr ? s->arrivals : std::vector<ShellBytes>{};
}

int LoopbackShellHost::recordsIn(const std::string& id) const {
    const auto* s = impl->session(id);
    return s != nullptr ? s->in : 0;
}

int LoopbackShellHost::recordsOut(const std::string& id) const {
    const auto* s = impl->session(id);
    return s != nullptr ? s->out : 0;
}

// Queued, so three calls for one endpoint fail its next three requests in that order.
void LoopbackShellHost::refuseNext(const std::string& endpoint, Refusal refusal) {
    impl->refusals[endpoint].push_back(std::move(refusal));
}

void LoopbackShellHost::closeLeg(const std::string& id, int code, const std::string& reason) {
    if (auto leg = impl->newestLeg(id)) impl->closeLegWith(*leg, code, reason);
}

void LoopbackShellHost::dropLeg(const std::string& id) {
    auto leg = impl->newestLeg(id);
    if (!leg) return;
    // Set by hand because closeLegWith isn't used here. It lets the device keep the input role
    // while it reconnects.
    leg->closedByHost = true;
    // Gone without a close frame.
    g_io_stream_close(soup_websocket_connection_get_io_stream(leg->conn), nullptr, nullptr);
}

void LoopbackShellHost::sendText(const std::string& id, const std::string& text) {
    if (auto leg = impl->newestLeg(id))
        soup_websocket_connection_send_text(leg->conn, text.c_str());
}

// sealRekey returns a finished record, so this bypasses sendRecord and does the counting itself.
void LoopbackShellHost::requestRekey(const std::string& id) {
    auto leg = impl->newestLeg(id);
    if (!leg || !leg->channel) return;
    // The announcement goes out under the old key; the switch follows it.
    const ShellBytes record = shell::sealRekey(*leg->channel, true, 0);
    soup_websocket_connection_send_binary(leg->conn, record.data(), record.size());
    if (auto* s = impl->session(id)) ++s->out;
}

void LoopbackShellHost::sendMessages(const std::string& id,
                                     const std::vector<jsonkit::Value>& messages) {
    auto leg = impl->newestLeg(id);
    if (!leg) return;
    std::vector<shell::Message> list;
    for (const auto& m : messages) {
        // All messages are parsed before anything is sent, so one bad entry throws and nothing
        // goes out.
        auto parsed = shell::readMessageJson(shell::Json::parse(jsonkit::write(m)));
        if (!parsed) throw std::invalid_argument("not an inner message: " + jsonkit::write(m));
        list.push_back(std::move(*parsed));
    }
    impl->sendRecord(*leg, list);
}

// Puts the bytes on the wire unsealed, and they don't show up in recordsOut.
void LoopbackShellHost::sendRaw(const std::string& id, const ShellBytes& bytes) {
    if (auto leg = impl->newestLeg(id))
        soup_websocket_connection_send_binary(leg->conn, bytes.data(), bytes.size());
}

// Seals the bytes but skips the frame encoder, so a test can give the device a valid record with
// any content inside. It isn't counted in recordsOut.
void LoopbackShellHost::sendPlaintext(const std::string& id, const ShellBytes& plaintext) {
    auto leg = impl->newestLeg(id);
    if (!leg || !leg->channel) return;
    const ShellBytes record =
        shell::sealRecord(*leg->channel, plaintext.data(), plaintext.size(), 0);
    soup_websocket_connection_send_binary(leg->conn, record.data(), record.size());
}

void LoopbackShellHost::holdOutput(const std::string& id, bool hold) {
    auto* s = impl->session(id);
    if (s == nullptr) return;
    s->hold = hold;
    // Output gathered during the hold goes out now, within each leg's credit.
    if (!hold) impl->pump(*s);
}

// Sends a stored range whatever the hold or the credit, so a test can produce repeats and gaps. A
// range reaching past the stored output is ignored.
void LoopbackShellHost::sendOut(const std::string& id, uint64_t offset, uint64_t length) {
    auto leg = impl->newestLeg(id);
    auto* s = impl->session(id);
    if (!leg || s == nullptr || offset + length > s->output.size()) return;
    const ShellBytes data(s->output.begin() + static_cast<std::ptrdiff_t>(offset),
                          s->output.begin() + static_cast<std::ptrdiff_t>(offset + length));
    impl->sendRecord(*leg, {shell::msg::Out{offset, data}});
    // Repeating old bytes doesn't rewind the leg. Jumping ahead does move it: from sent 100,
    // offset 200 with length 50 gives 250, and pump won't send 100 through 199.
    leg->sent = std::max(leg->sent, offset + length);
}

// Holds for the rest of the session, including tickets issued after this call.
void LoopbackShellHost::expireTickets(const std::string& id) {
    if (auto* s = impl->session(id)) s->ticketsExpired = true;
}

// An empty value frees the role. The change is announced like any other.
void LoopbackShellHost::setTypist(const std::string& id, std::optional<std::string> typist) {
    if (auto* s = impl->session(id)) {
        s->typist = std::move(typist);
        impl->broadcastRoles(*s);
    }
}

// Machines can be added through the returned reference after this call, since the handlers look
// them up on each request.
LoopbackShellHost& installShells(LoopbackHost& host) {
    auto& shells = host.area<LoopbackShellHost>();
    shells.impl->install(host);
    return shells;
}

}  // namespace velmarin::test
