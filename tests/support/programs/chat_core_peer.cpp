// One device's headless chat core for end-to-end tests: the device-held
// repository over the real MLS engine, its message database and its keyring
// under its own HOME, enrolled once by a pairing link and opened again over
// the same files on every later start. Driven by lines on stdin, answering
// on stdout; it may be SIGKILLed at any moment.
//
//   chat_core_peer --home DIR [--link LINK] [--label LABEL]
//                  [--keyring secret|memory] [--die-at STAGE:N]
//
// Commands (one a line):
//   open <velmarin>              -> "conversation <id>"
//   send <conversation> <text>   -> "sent <conversation> <seq> <ref>"
//   image <conversation> <url>   -> "sent <conversation> <seq> <ref>" (an image block)
//   list <conversation>          -> "message <seq> <from> <ref> <text>"... "listed <n>"
//   share start <conversation>   -> "sharing <share id>" (an update every 2 s)
//   share stop                   -> "share stopped <share id>"
//   found <person> [title]       -> "group <group ref> <conversation>"
//   group accept <ref>           -> "accepted <ref> <conversation>"
//   group add|remove <ref> <person>, group admin <ref> <person>
//                                -> "changed <ref> <epoch>"
//   group view <ref>             -> "view <ref> epoch <n>; <member>[/admin]..."
//   group say <ref> <text>       -> "said <ref>"
//   quit                         -> "bye", then exit 0
// Unprompted: "pid <n>", "session <velmarin> <enrollment>", "ready", and
// "stored <conversation> <seq> <from> <ref> <text>" for every message stored
// on arrival, "share <conversation> <from> <block JSON>" for every live-share
// block that arrives, and "left-behind <n>" once the stops of shares a
// killed run left running are sent, "invited <ref> <by>", "removed <ref>"
// "membership <ref>" and "group-message <ref> <from> <text>" as group
// events arrive. Errors: "error <command> <what>".
// --die-at kills the process itself at its N-th arrival (from 1): "store"
// before the batch is stored, "stored" after it is stored and before the
// envelope is acknowledged.
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/data/account/account_repository.h"
#include "app/data/api/api_chat_repository.h"
#include "app/data/api/enrollment_api.h"
#include "app/data/api/envelope_api.h"
#include "app/data/api/groups_api.h"
#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/features/groups/group_info_model.h"
#include "app/features/location_sharing/live/live_share_store.h"
#include "app/models/pairing.h"
#include "app/models/place_blocks.h"
#include "app/push/conversation_notifier.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/groups/group_lane.h"
#include "app/services/groups/group_service.h"
#include "app/services/groups/group_thread_store.h"
#include "app/services/mls/mls_lookups.h"
#include "app/services/mls/mls_session.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"
#include "toolkit/json/value.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/keyring/secret_service_store.h"
#include "toolkit/log/logger.h"

using namespace velmarin;

namespace {

// The enrolled session is kept as JSON under this keyring entry. Changing the key makes a home
// that is already enrolled look new, so its next start asks for --link again.
constexpr const char* kSessionKey = "chat_core_peer.session";

// Values keep their defaults unless parse sets them. The home directory is the one option that
// parse itself insists on; a missing link is refused later, and only when no session is stored.
struct Options {
    std::filesystem::path home;
    std::string link;
    std::string label = "Peer";
    bool memoryKeyring = false;
    std::string dieStage;
    // Zero means no planned death: deliver raises its counter before comparing, so the counter is
    // at least 1 there and never equals 0.
    int dieAt = 0;
};

// Exits with 2, while a failed open makes main return 1, so a caller can tell a bad command line
// from a failed start. Being noreturn, it lets the lambda in parse end a branch without a value.
[[noreturn]] void usage(const std::string& why) {
    std::cerr << "chat_core_peer: " << why
              << "\nusage: chat_core_peer --home DIR [--link LINK] [--label LABEL]"
                 " [--keyring secret|memory] [--die-at store|stored:N]\n";
    std::exit(2);
}

// Reads the options from left to right, and a repeated option overwrites the earlier one. Each
// mistake ends the process through usage, so a returned Options has a home and, if a stage is set,
// a known one.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference and moves it on, so the loop does not read the value again as an
        // option. It must be called once per option: a second call would swallow the next
        // argument.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--home") {
            o.home = value();
        } else if (a == "--link") {
            o.link = value();
        } else if (a == "--label") {
            o.label = value();
        } else if (a == "--keyring") {
            const std::string k = value();
            if (k != "secret" && k != "memory") usage("unknown keyring " + k);
            o.memoryKeyring = k == "memory";
        } else if (a == "--die-at") {
            const std::string v = value();
            // For "stored:3" the colon is at 6, which gives the stage "stored" and the count 3.
            const auto colon = v.find(':');
            if (colon == std::string::npos) usage("--die-at wants STAGE:N");
            o.dieStage = v.substr(0, colon);
            if (o.dieStage != "store" && o.dieStage != "stored") usage("unknown stage " + v);
            // std::stoi throws on text without a leading number and on a number too large for int;
            // both end in the usage message instead of an uncaught exception.
            try {
                o.dieAt = std::stoi(v.substr(colon + 1));
            } catch (...) {
                usage("bad --die-at count " + v);
            }
        } else {
            usage("unknown option " + a);
        }
    }
    if (o.home.empty()) usage("--home is required");
    return o;
}

// std::endl flushes each line. Into a pipe the output would otherwise sit in the buffer, where the
// reader waits for it in vain and a SIGKILL loses it.
void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Text on one line: blanks for line breaks.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    return text;
}

// Joins the text blocks with nothing between them, so blocks "a" and "b" give "ab". A block that
// could not be decrypted leaves a visible mark; other kinds, such as an image, add nothing.
std::string textOf(const models::ChatMessage& m) {
    std::string t;
    for (const auto& b : m.blocks) {
        if (const auto* text = b.as<models::TextBlock>()) t += text->text;
        if (b.is<models::UndecryptableBlock>()) t += "<undecryptable>";
    }
    return oneLine(t);
}

// A missing sender or ref is written as "-" so the fields keep their places: seq 4 without a
// sender gives "4 - r9 hi". The text comes last because it may itself contain blanks.
std::string describe(const models::ChatMessage& m) {
    return std::to_string(m.seq) + " " + m.fromVelmarin.value_or("-") + " " + m.ref.value_or("-") +
           " " + textOf(m);
}

// Rethrowing is the way to reach the type behind an exception_ptr. The pointer must not be null,
// so call this with std::current_exception() inside a catch block, as the callers do. Line breaks
// in the message are blanked to keep the answer on one line.
std::string errorText(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return oneLine(x.what());
    } catch (...) {
        return "unknown error";
    }
}

// The base is built from a plain reference to the session, so this type adds a shared pointer that
// keeps the session alive as long as the engine. Bases are initialised before members, so *s is
// read before s is moved from.
struct HeldEngine final : groups::SessionGroupEngine {
    explicit HeldEngine(std::shared_ptr<crypto::MlsSession> s)
        : SessionGroupEngine(*s), session(std::move(s)) {}
    std::shared_ptr<crypto::MlsSession> session;
};

// Turns the send, whose result is the stored message, into the Future<void> that the left-behind
// pass takes. The parameters are by value on purpose: they live in the coroutine frame, so the
// repository outlasts the suspension.
async::Future<void> sendBlocks(std::shared_ptr<data::ClientHeldChatRepository> repo,
                               std::string conversation, std::vector<models::Block> blocks) {
    auto sending = repo->sendMessage(std::move(conversation), std::move(blocks));
    co_await sending;
}

// Owns the whole client stack of one device. Call open once and let it finish before the first
// run, since the commands use the members it fills without checking them.
class Peer {
public:
    explicit Peer(Options options) : options_(std::move(options)) {}

    // Builds the stack bottom up, as each part takes the ones before it: keyring, session,
    // database, MLS engine, group lane, repository, group service, share store. An exception from
    // here reaches main, which reports it and ends the program.
    void open() {
        std::filesystem::create_directories(options_.home);
        if (options_.memoryKeyring) {
            // A memory keyring starts empty in each process, so loadOrEnroll finds no session and
            // every start with it needs a fresh --link.
            keyring_ = std::make_shared<keyring::MemoryKeyValueStore>();
        } else {
            keyring_ = std::make_shared<keyring::SecretServiceStore>();
        }
        // Needs the keyring, and must come before everything below that takes the address, the
        // token or the operator's URL from the session.
        session_ = loadOrEnroll();
        say("session " + session_.velmarin + " " + session_.enrollmentId);

        data::StoreEnvironment env;
        // The profile is a constant and the file names below ignore the id they are given, so each
        // start under the same home opens the same databases and cache key.
        env.resolveProfile = [] {
            return async::Future<data::ProfileId>::ready(std::string("peer"));
        };
        const std::filesystem::path documents = options_.home / "documents";
        std::filesystem::create_directories(documents);
        env.documentsDirectory = [documents] { return documents; };
        env.names = [](const data::ProfileId&) {
            return data::ProfileStoreNames{"velmarin_messages.peer.db", "velmarin_account.peer.db",
                                           "db_cache_key.peer"};
        };
        env.keyring = keyring_;
        // env is passed without a move because the account repository further down is built from
        // it too; both then share the profile, the directory and the keyring.
        db_ = std::make_shared<data::MessageDb>(env);

        const auto base = net::Url::parse(session_.operatorBaseUrl);
        if (!base) throw std::runtime_error("the session's operator URL does not parse");
        crypto::MlsSession::OpenOptions o;
        o.store = keyring_;
        o.supportDir = options_.home / "support";
        o.clock = clock_;
        const std::string own = session_.velmarin;
        const std::string baseText = base->toString();
        // The peer's own root key, asked for by its own address or by the self name, comes from
        // the session's operator URL. Another address takes the default route: with own
        // "alice.test", a look-up of "bob.test" goes to defaultRootKeyUrl. The strings are
        // captured by value because the callback outlives open.
        o.rootKeyUrlFor = [baseText, own](const std::string& address) {
            if (address == crypto::MlsSession::kSelfVelmarin || address == own)
                return crypto::rootKeyUrlOn(baseText, address);
            return crypto::defaultRootKeyUrl(address);
        };
        o.revocationCache = std::make_shared<crypto::MlsRevocationCache>(
            std::set<std::string>{own}, crypto::MlsRevocationCache::routeOn(baseText),
            session_.token, crypto::httpLookupClient(clock_),
            crypto::MlsRevocationCache::Options{{}, clock_});
        mls_ = async::waitFor(
            crypto::MlsSession::open(own, session_.deviceLabel, nullptr, true, std::move(o)));

        data::ClientHeldChatRepository::Inputs in;
        in.db = db_;
        // Arriving batches come back into this object, where deliver stores and prints them. The
        // callback holds a bare this, so the Peer must outlive the repository's work.
        in.deliver = [this](std::vector<models::ChatMessage> messages) {
            return deliver(std::move(messages));
        };
        in.ownEnrollmentId = session_.enrollmentId;
        in.envelopes = std::make_shared<data::EnvelopeApi>(*base, session_.token, clock_);
        in.directory = std::make_shared<crypto::MlsGroupDirectory>(keyring_);
        in.plainRepository =
            std::make_shared<data::ApiChatRepository>(*base, session_.token, clock_);
        // Asked for at the time of use instead of handing over the pointer once, so after quit has
        // disposed the engine a late caller gets a failed future and not a dead session.
        in.mls = [this]() -> async::Future<data::ClientHeldChatRepository::Session> {
            if (!mls_ || mls_->disposed())
                return async::Future<data::ClientHeldChatRepository::Session>::failedWith(
                    ffi::MlsUnavailable("engine not ready", ffi::MlsUnavailableKind::other));
            return async::Future<data::ClientHeldChatRepository::Session>::ready(mls_);
        };
        // This peer runs no self engine, so each request for one fails at once.
        in.selfMls = [] {
            return async::Future<data::ClientHeldChatRepository::Session>::failedWith(
                ffi::MlsUnavailable("self engine not ready", ffi::MlsUnavailableKind::other));
        };
        in.ownVelmarin = own;
        in.store = keyring_;
        in.clock = clock_;
        lane_ = std::make_shared<groups::GroupLane>(clock_);
        in.groupLane = lane_;
        threads_ = std::make_shared<groups::GroupThreadStore>(db_, keyring_, own, clock_);
        // The recorder is attached to the lane before the envelope pump starts, so group events
        // from the first envelopes are already recorded in the thread store.
        recorder_ = groups::GroupThreadRecorder::start(threads_, lane_->threadEvents());
        lane_->setRecorder(recorder_);
        // An event holds one alternative of the variant, so at most one of these four tests
        // matches and prints; other kinds of event pass silently.
        groupEvents_ = lane_->events().listen([](const groups::GroupEvent& e) {
            if (const auto* invited = std::get_if<groups::GroupInvited>(&e))
                say("invited " + invited->groupRef + " " + invited->by);
            if (std::holds_alternative<groups::GroupRemovedMe>(e))
                say("removed " + groups::groupRefOf(e));
            if (std::holds_alternative<groups::GroupMembershipChanged>(e))
                say("membership " + groups::groupRefOf(e));
            if (const auto* m = std::get_if<groups::GroupMessageReceived>(&e)) {
                std::string text;
                for (const auto& b : m->blocks)
                    if (const auto* t = b.as<models::TextBlock>()) text += t->text;
                say("group-message " + m->groupRef + " " + m->from + " " + oneLine(text));
            }
        });
        // The inputs are moved away here, so everything in them has to be set above this line.
        repo_ = std::make_shared<data::ClientHeldChatRepository>(std::move(in));
        shareEvents_ = repo_->liveShareEvents().listen([](const data::LiveShareReceived& r) {
            say("share " + r.conversationId + " " + r.senderAddress.value_or("-") + " " +
                jsonkit::write(r.block.toJson()));
        });
        // Envelopes may arrive from here on. The delivery callback, the recorder and both
        // listeners are therefore in place already, and "stored" lines can come out before
        // "ready".
        repo_->startEnvelopePump();
        async::waitFor(repo_->checkKeyPackagePool());

        groups::GroupService::Inputs g;
        // The group service works on the same MLS session as the repository, so the epochs that
        // group() reads from mls_ are the ones this service has moved.
        g.engine = std::make_shared<HeldEngine>(mls_);
        // Captured by the key package callback below, whose shared pointer keeps this API object
        // alive as long as the groups API may call it.
        auto envelopes = std::make_shared<data::EnvelopeApi>(*base, session_.token, clock_);
        g.api = std::make_shared<data::GroupsApi>(
            *base, session_.token,
            [envelopes](std::string a) { return envelopes->fetchPeerKeyPackage(a); }, clock_);
        g.db = db_;
        g.dbOwner = own;
        // Both sides use the lane's held commits, so the lane must exist before the service is
        // built.
        g.heldCommits = lane_->heldCommits();
        g.clock = clock_;
        groupService_ = std::make_shared<groups::GroupService>(std::move(g));
        // Welcomes a killed run did not post yet.
        async::detach(groupService_->postOwedWelcomes(std::nullopt), "owed welcomes");

        account_ = std::make_shared<data::AccountRepository>(env);
        // The callback carries its own reference to the account repository, so the store can ask
        // for its database at any later time.
        shares_ = std::make_shared<sharing::LiveShareStore>(
            [account = account_] { return account->liveShareDatabase(); });
        // This run has started no share yet, so the rows found here come from earlier runs. It has
        // to stay ahead of the first command, or a share of this run would be stopped as left
        // behind.
        const auto handled = async::waitFor(sharing::stopLeftBehind(
            shares_, [repo = repo_](std::string conversation, std::vector<models::Block> blocks) {
                return sendBlocks(repo, std::move(conversation), std::move(blocks));
            }));
        // Printed for zero as well, so a test can wait for this line on every start.
        say("left-behind " + std::to_string(handled));
        say("ready");
    }

    // Answers one command line; false for quit.
    bool run(const std::string& line) {
        // Only the first blank splits: "send c1 hello there" gives the verb "send" and the rest
        // "c1 hello there". Without a blank, substr takes the whole line as the verb.
        const auto blank = line.find(' ');
        const std::string verb = line.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        try {
            if (verb == "quit") {
                // Dropping the timer first keeps a live update from starting during the waits
                // below. The repository and the engine go last, after the recorder and the lane
                // that were set up over them.
                shareTimer_ = {};
                if (recorder_) recorder_->close();
                if (lane_) async::waitFor(lane_->close());
                repo_->close();
                mls_->dispose();
                say("bye");
                return false;
            }
            if (verb == "open") {
                const auto c = async::waitFor(repo_->createNewVelmarinConversation(rest));
                say("conversation " + c.id);
            } else if (verb == "send") {
                // The text is everything after the second blank of the line, inner blanks
                // included, which is why split is not used here.
                const auto at = rest.find(' ');
                if (at == std::string::npos)
                    throw std::invalid_argument("send <conversation> <text>");
                const std::string conversation = rest.substr(0, at);
                const auto m = async::waitFor(repo_->sendMessage(
                    conversation, {models::TextBlock{rest.substr(at + 1), {}, {}, {}, {}}}));
                say("sent " + conversation + " " + std::to_string(m.seq) + " " +
                    m.ref.value_or("-"));
            } else if (verb == "image") {
                const auto w = split(rest);
                if (w.size() != 2) throw std::invalid_argument("image <conversation> <url>");
                const auto m = async::waitFor(
                    repo_->sendMessage(w[0], {models::ImageBlock{w[1], std::nullopt}}));
                say("sent " + w[0] + " " + std::to_string(m.seq) + " " + m.ref.value_or("-"));
            } else if (verb == "found") {
                // The words come from split, so the title is a single word; without one the group
                // is called "Group".
                const auto w = split(rest);
                if (w.empty()) throw std::invalid_argument("found <person> [title]");
                const auto created = async::waitFor(groupService_->create(
                    {w[0]}, options_.label, sequencer(), w.size() > 1 ? w[1] : "Group"));
                say("group " + groups::groupRefOf(created.groupId) + " " + created.conversationId);
            } else if (verb == "group") {
                group(rest);
            } else if (verb == "share") {
                share(rest);
            } else if (verb == "list") {
                // The whole rest of the line is the conversation id. This reads the local
                // database, so it shows what was stored, without asking the host.
                const auto messages = async::waitFor(db_->getMessages(rest));
                for (const auto& m : messages)
                    say("message " + describe(m));
                say("listed " + std::to_string(messages.size()));
            } else if (verb.empty()) {
                // Reached by an empty line and by one that starts with a blank, as the verb is
                // then empty. Both are passed over without an answer.
                return true;
            } else {
                say("error " + verb + " unknown command");
            }
        } catch (...) {
            // A failing command is answered and the loop goes on, so one bad line does not end the
            // peer.
            say("error " + verb + " " + errorText(std::current_exception()));
        }
        return true;
    }

private:
    // At most one share runs at a time. Its database row spans the whole exchange, written before
    // the start message and removed after the stop message, so a run that dies in between leaves a
    // row for the next open to handle.
    void share(const std::string& rest) {
        if (rest.rfind("start ", 0) == 0) {
            if (sharing_) throw std::runtime_error("already sharing");
            sharing::LiveShareRecord record;
            auto id = crypto::randomVector(16);
            if (!id) throw std::runtime_error("no random bytes");
            record.shareId = crypto::base64UrlEncode(*id);
            // Skips the six characters of "start ": "start c1" leaves "c1".
            record.conversationId = rest.substr(6);
            record.mode = models::LiveMode::duration;
            record.endsAt =
                jsonkit::DateTime::fromSystemTime(clock_->now() + std::chrono::hours(1));
            // The row first: a run killed from here on leaves it behind.
            async::waitFor(shares_->put(record));
            async::waitFor(repo_->sendMessage(
                record.conversationId,
                {models::Block(models::LiveShareBlock::start(
                    record.shareId, record.mode, record.endsAt, record.precision, 2))}));
            // Set only after the start message went through. If that send throws, no timer runs
            // and a new start is allowed, while the row stays for the next run's left-behind pass.
            sharing_ = record;
            shareTimer_ = clock_->startPeriodic(std::chrono::seconds(2), [this] { sendUpdate(); });
            say("sharing " + record.shareId);
        } else if (rest == "stop") {
            if (!sharing_) throw std::runtime_error("not sharing");
            // A copy, because sharing_ is cleared before the record is used. The timer and
            // sharing_ go first so that no update can slip out while the stop message is being
            // sent.
            const auto record = *sharing_;
            shareTimer_ = {};
            sharing_.reset();
            async::waitFor(repo_->sendMessage(
                record.conversationId, {models::Block(models::LiveShareBlock::stop(
                                           record.shareId, models::LiveStopReason::stopped))}));
            // Removed last: a run killed before this point still has the row, and the next start
            // sends the stop again.
            async::waitFor(shares_->remove(record.shareId));
            say("share stopped " + record.shareId);
        } else {
            throw std::invalid_argument("share start <conversation> | share stop");
        }
    }

    // Runs of blanks count as one. For "a  b" the blank at 1 ends "a", the blank at 2 equals at
    // and adds nothing, and the last round takes "b" from 3 to the end.
    static std::vector<std::string> split(const std::string& text) {
        std::vector<std::string> out;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto blank = text.find(' ', at);
            if (blank != at) out.push_back(text.substr(at, blank - at));
            if (blank == std::string::npos) break;
            at = blank + 1;
        }
        return out;
    }

    // The sequencer the test host's configuration names
    // ("group_sequencer").
    static groups::GroupSequencer sequencer() { return {"operator.example", "seq-1"}; }

    // Each form needs a ref as its second word, so that is checked before anything else. The
    // engine and service take the id decoded from the ref, while answers repeat the ref as typed.
    void group(const std::string& rest) {
        const auto w = split(rest);
        if (w.size() < 2)
            throw std::invalid_argument("group accept|add|remove|admin|view <ref> ...");
        const std::string& ref = w[1];
        const groups::Bytes id = groups::groupIdOf(ref);
        if (w[0] == "accept") {
            const auto conversation = async::waitFor(groupService_->accept(id));
            // The thread store is told only after the service has accepted, so a failed accept
            // leaves the thread unmarked.
            async::waitFor(threads_->accepted(ref));
            say("accepted " + ref + " " + conversation);
            return;
        }
        if (w[0] == "view") {
            // Reads the state already held, without waiting, so the view shows what this device
            // has processed so far and not what the host may still deliver.
            const auto state = groupService_->stateNow(id);
            std::string out =
                "view " + ref + " epoch " + std::to_string(mls_->groupEpoch(id)) + ";";
            for (const auto& member : state.members)
                out += " " + member.pinSubject + (member.isAdmin ? "/admin" : "");
            say(out);
            return;
        }
        if (w[0] == "say" && w.size() >= 3) {
            // Cut from the raw line so that inner blanks survive: in "say R1 a  b" the ref starts
            // at 4, and 4 + 2 + 1 = 7 is where "a  b" begins.
            const std::string text = rest.substr(rest.find(ref) + ref.size() + 1);
            async::waitFor(groupService_->sendBlocks(
                id, {models::Block(models::TextBlock{text, {}, {}, {}, {}})}, std::nullopt));
            say("said " + ref);
            return;
        }
        if (w.size() < 3) throw std::invalid_argument("group " + w[0] + " <ref> <person>");
        const std::string& person = w[2];
        if (w[0] == "add") {
            async::waitFor(groupService_->addPeople(id, {person}));
        } else if (w[0] == "remove") {
            async::waitFor(groupService_->removePerson(id, person));
        } else if (w[0] == "admin") {
            // Person is captured by value because the edit runs inside the service's asynchronous
            // change, which hands it the extensions and state to work from.
            async::waitFor(groupService_->change(
                id, [person](const groups::GroupExtensions& e, const groups::GroupState& state) {
                    return groups::withAdmin(e, state, person, true);
                }));
        } else {
            throw std::invalid_argument("unknown group command " + w[0]);
        }
        // Read after the wait above, so this is the engine's epoch once the change has finished.
        say("changed " + ref + " " + std::to_string(mls_->groupEpoch(id)));
    }

    // Called by the timer every two seconds while a share runs. Position and accuracy stay fixed;
    // the sequence number and the times are what differ between updates.
    void sendUpdate() {
        if (!sharing_) return;
        const auto now = jsonkit::DateTime::fromSystemTime(clock_->now());
        // Thirty seconds cover fifteen ticks of the timer, so a few lost updates do not make the
        // position stale.
        const auto stale =
            jsonkit::DateTime::fromSystemTime(clock_->now() + std::chrono::seconds(30));
        // The number is raised before use and kept in sharing_, so each update of a share carries
        // one more than the last. The database row is not rewritten.
        auto block = models::LiveShareBlock::update(sharing_->shareId, ++sharing_->lastSeq, 52.52,
                                                    13.405, 10, now, stale);
        // Detached because this runs in a timer callback: waiting here would nest the main loop
        // inside the timer.
        async::detach(repo_->sendLiveUpdate(sharing_->conversationId, std::move(block), false),
                      "live update");
    }

    // A stored session wins and --link is then ignored, so a test can pass the same arguments on
    // every start. A stored value that does not parse is an error, not a reason to enroll again
    // over it.
    models::Session loadOrEnroll() {
        if (auto stored = async::waitFor(keyring_->read(kSessionKey))) {
            if (auto json = jsonkit::parse(*stored)) return models::Session::fromJson(*json);
            throw std::runtime_error("the stored session does not parse");
        }
        if (options_.link.empty()) usage("no session yet: give --link");
        const auto credential = models::PairingUri::parse(options_.link);
        if (!credential) usage("not a pairing link this client takes: " + options_.link);
        const auto url = net::Url::parse(credential->operatorUrl);
        if (!url) usage("the link's operator does not parse");
        data::EnrollmentApi api(data::EnrollmentApi::Options{keyring_, clock_});
        auto session = async::waitFor(api.enroll(
            credential->velmarin,
            data::PairingCodeCredential{credential->secret, "clipboard", credential->person},
            options_.label, *url));
        api.close();
        // Written only after enrollment has succeeded, so a refused link leaves no session behind.
        async::waitFor(keyring_->write(kSessionKey, jsonkit::write(session.toJson())));
        return session;
    }

    // Called by the repository with each arriving batch. The future yields the messages that the
    // delivery reports as stored, and only those are printed.
    async::Future<std::vector<models::ChatMessage>> deliver(
        std::vector<models::ChatMessage> messages) {
        // Counts batches, not messages: three messages in one batch raise it by one, so "store:2"
        // dies at the second batch.
        ++arrivals_;
        // Decided before the co_await, because another batch may raise arrivals_ while this one is
        // being stored.
        const bool dying = options_.dieAt == arrivals_;
        if (dying && options_.dieStage == "store") {
            say("dying store");
            // SIGKILL cannot be caught and runs no destructors, so the files stay as a crash would
            // leave them. The line above is already flushed by say.
            raise(SIGKILL);
        }
        auto storing = push::MessageDelivery(db_, nullptr, session_.velmarin, nullptr)
                           .deliver(std::move(messages), {.notify = false, .mustStore = true});
        auto stored = co_await storing;
        for (const auto& m : stored)
            say("stored " + m.conversationId + " " + describe(m));
        if (dying && options_.dieStage == "stored") {
            say("dying stored");
            raise(SIGKILL);
        }
        co_return stored;
    }

    Options options_;
    std::shared_ptr<async::Clock> clock_ = async::Clock::system();
    std::shared_ptr<data::KeyValueStore> keyring_;
    models::Session session_;
    // One database object for the repository, the group threads and the group service, so all
    // three see the same messages.
    std::shared_ptr<data::MessageDb> db_;
    std::shared_ptr<crypto::MlsSession> mls_;
    std::shared_ptr<data::ClientHeldChatRepository> repo_;
    std::shared_ptr<groups::GroupLane> lane_;
    std::shared_ptr<groups::GroupThreadStore> threads_;
    std::shared_ptr<groups::GroupThreadRecorder> recorder_;
    std::shared_ptr<groups::GroupService> groupService_;
    async::Subscription groupEvents_;
    std::shared_ptr<data::AccountRepository> account_;
    std::shared_ptr<sharing::LiveShareStore> shares_;
    // Empty when no share runs. It also carries the sequence number of the last update sent.
    std::optional<sharing::LiveShareRecord> sharing_;
    async::Timer shareTimer_;
    async::Subscription shareEvents_;
    int arrivals_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options options = parse(argc, argv);
    // Comes before open, so a test can signal the process even while it is still starting.
    say("pid " + std::to_string(getpid()));
    // Must run before the first database is opened, which happens inside Peer::open.
    data::initSqlite();
    // Warnings always go to stderr (the tests keep it); everything with
    // VELMARIN_PEER_LOG set.
    const char* everything = std::getenv("VELMARIN_PEER_LOG");
    // A variable set to empty text counts as unset.
    log::setRootLevel(everything && *everything ? log::Level::all : log::Level::info);
    log::subscribe([](const log::LogRecord& r) {
        // Logs go to stderr so that they never mix with the answers a test reads from stdout.
        std::fprintf(stderr, "[%s] %s %s\n", r.loggerName.c_str(), r.message.c_str(),
                     r.error.c_str());
    });
    Peer peer(std::move(options));
    try {
        peer.open();
    } catch (...) {
        say("error open " + errorText(std::current_exception()));
        return 1;
    }

    // Lines from stdin are queued by a watch and answered from the top of
    // the loop, so a command's own waiting never nests inside the watch.
    std::deque<std::string> lines;
    // Set by the watch and read by the loop. Input may end while lines are still queued, so this
    // alone does not stop the program.
    bool eof = false;
    GIOChannel* in = g_io_channel_unix_new(0);
    struct Reading {
        std::deque<std::string>* lines;
        bool* eof;
    } reading{&lines, &eof};
    // GLib takes a plain function pointer, so the lambda captures nothing and gets its state
    // through data. That state lives in main's frame, which outlasts every turn of the loop.
    g_io_add_watch(
        in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](GIOChannel* channel, GIOCondition, gpointer data) -> gboolean {
            auto* r = static_cast<Reading*>(data);
            // Lines already in the channel's buffer raise no new event.
            do {
                gchar* text = nullptr;
                gsize length = 0;
                const GIOStatus status =
                    g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
                if (status == G_IO_STATUS_NORMAL && text != nullptr) {
                    std::string line(text, length);
                    // The line arrives with its terminator, so "quit\r\n" must be cut to "quit" or
                    // the verb would not match.
                    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
                        line.pop_back();
                    r->lines->push_back(std::move(line));
                }
                g_free(text);
                if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
                    *r->eof = true;
                    // Takes the watch off at the end of input; a closed pipe would otherwise stay
                    // ready and fire on every turn.
                    return G_SOURCE_REMOVE;
                }
            } while ((g_io_channel_get_buffer_condition(channel) & G_IO_IN) != 0);
            return G_SOURCE_CONTINUE;
        },
        &reading);
    bool running = true;
    // GLib runs this handler from the main loop and not in signal context, and its dispatch also
    // wakes the blocking iteration below. Leaving this way skips "quit", so no "bye" is printed.
    g_unix_signal_add(
        SIGTERM,
        +[](gpointer data) -> gboolean {
            *static_cast<bool*>(data) = false;
            return G_SOURCE_REMOVE;
        },
        &running);
    while (running) {
        while (running && !lines.empty()) {
            // Copied before the pop, because the command's waiting runs the main loop, and the
            // watch may then change the queue.
            const std::string line = lines.front();
            lines.pop_front();
            running = peer.run(line);
        }
        // Without this, a finished quit would go on to the blocking iteration and hang until some
        // event came.
        if (!running) break;
        // Only once the queued lines are answered does the end of input act like a quit command,
        // with the same shutdown and "bye".
        if (eof && lines.empty()) {
            peer.run("quit");
            break;
        }
        // Runs the continuations the last command left queued. They raise no GLib event, so the
        // blocking call below could otherwise sleep with work still pending.
        async::drainMicrotasks();
        g_main_context_iteration(nullptr, TRUE);
    }
    g_io_channel_unref(in);
    // Lets remaining work finish while peer and the locals that the callbacks point to still
    // exist.
    async::runUntilIdle();
    return 0;
}
