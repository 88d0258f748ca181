// A receiving device as a process of its own, for the kill tests: it opens
// its engine, database and keyring under one folder, starts the envelope
// pump against the given host and runs until it is killed, or until it
// stops itself (_exit) at the named step of a received message.
//
//   receive_kill_peer <host url> <velmarin> <enrollment id> <token> <label>
//                     <folder> [<step> [<nth>]]
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/data/api/api_chat_repository.h"
#include "app/data/api/envelope_api.h"
#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/push/conversation_notifier.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/mls/mls_lookups.h"
#include "app/services/mls/mls_session.h"
#include "file_keyring.h"
#include "test_store_environment.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

using namespace velmarin;

// Builds one ClientHeldChatRepository by hand from the command line and then gives the thread to
// the main loop for good. The keyring, message database and engine state all lie under the folder
// argument, so a later run with the same folder picks up what this one left on disk. The MLS
// session is opened to completion before the repository exists, and the pump starts last. The one
// planned way out after that is the receiveStep callback, which ends the process with status 9;
// too few arguments end it with 2.
int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s host velmarin enrollment token label folder [step [nth]]\n",
                     argv[0]);
        return 2;
    }
    const std::string base = argv[1], velmarin = argv[2], enrollment = argv[3], token = argv[4],
                      label = argv[5];
    const std::filesystem::path dir = argv[6];
    const std::string stopAt = argc > 7 ? argv[7] : "";
    const int nth = argc > 8 ? std::atoi(argv[8]) : 1;
    if (std::getenv("VELMARIN_TEST_LOG")) {
        log::setRootLevel(log::Level::all);
        log::subscribe([](const log::LogRecord& r) {
            std::fprintf(stderr, "[peer %d] [%s] %s %s\n", int(getpid()), r.loggerName.c_str(),
                         r.message.c_str(), r.error.c_str());
        });
    }
    data::initSqlite();
    // One instance serves the database, the session, the group directory and the repository.
    // FileKeyring reads its file only in the constructor and rewrites the whole map on every
    // change, so a second instance here would overwrite the keys written through the first.
    auto keys = std::make_shared<data::testing::FileKeyring>(dir / "keyring.json");
    auto clock = async::Clock::system();
    auto db = std::make_shared<data::MessageDb>(data::testing::storeEnvironmentIn(dir, keys));

    crypto::MlsSession::OpenOptions o;
    o.store = keys;
    o.supportDir = dir / "support";
    o.clock = clock;
    o.rootKeyUrlFor = [base](const std::string& s) { return crypto::rootKeyUrlOn(base, s); };
    o.revocationCache = std::make_shared<crypto::MlsRevocationCache>(
        std::set<std::string>{velmarin}, crypto::MlsRevocationCache::routeOn(base), token,
        crypto::httpLookupClient(clock),
        crypto::MlsRevocationCache::Options{[base](const std::string&, const std::string& device) {
                                                return std::optional<std::string>(
                                                    base + "/v1/mls/members/" + device +
                                                    "/revocation");
                                            },
                                            clock});
    auto opening = crypto::MlsSession::open(velmarin, label, nullptr, true, o);
    // Blocks until the session is open, which lets in.mls below hand it out as a ready future.
    auto session = async::waitFor(opening);

    data::ClientHeldChatRepository::Inputs in;
    in.db = db;
    in.deliver = [db, velmarin](std::vector<models::ChatMessage> messages) {
        return push::MessageDelivery(db, nullptr, velmarin, nullptr)
            .deliver(std::move(messages), {.notify = false, .mustStore = true});
    };
    in.ownEnrollmentId = enrollment;
    auto url = *net::Url::parse(base);
    in.envelopes = std::make_shared<data::EnvelopeApi>(url, token, clock);
    in.directory = std::make_shared<crypto::MlsGroupDirectory>(keys);
    in.plainRepository = std::make_shared<data::ApiChatRepository>(url, token, clock);
    in.mls = [session] {
        return async::Future<data::ClientHeldChatRepository::Session>::ready(session);
    };
    // Only one session is opened in this process, so a request for the self engine gets a failed
    // future.
    in.selfMls = [] {
        return async::Future<data::ClientHeldChatRepository::Session>::failedWith(
            ffi::MlsUnavailable("self engine not ready", ffi::MlsUnavailableKind::other));
    };
    in.ownVelmarin = velmarin;
    in.store = keys;
    in.clock = clock;
    // A constant in place of a random draw, so chance does not vary this input between runs.
    in.reconnectRandom = [] { return 0.5; };
    int seen = 0;
    // Captures main's locals by reference, which holds because the loop below never returns. The
    // short circuit counts only calls for the wanted step: with "finished" and 3, two such calls
    // return and the third exits, whatever other steps come between. An nth of 0 stops at the
    // first match, as 1 does.
    in.receiveStep = [&](std::string_view step) {
        if (!stopAt.empty() && step == stopAt && ++seen >= nth) {
            std::fprintf(stderr, "[peer %d] stopping at %s\n", int(getpid()), stopAt.c_str());
            ::_exit(9);
        }
    };
    auto repo = std::make_shared<data::ClientHeldChatRepository>(std::move(in));
    repo->startEnvelopePump();
    std::printf("started\n");
    // Without the flush the line could sit in the buffer when stdout is a pipe, since the process
    // never exits normally.
    std::fflush(stdout);
    for (;;) {
        // Microtasks run first because the next call may sleep until a GLib source is ready,
        // leaving queued work waiting.
        async::drainMicrotasks();
        g_main_context_iteration(nullptr, TRUE);
    }
}
