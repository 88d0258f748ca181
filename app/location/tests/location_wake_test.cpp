/*
 * Spawns a second process that handles a location wake on the same account database, and checks
 * that neither side loses its row. The peer runs on a worker, so that the test thread is free to
 * hold a write transaction while the peer starts and tries to write. The peer's exit status and
 * printed text come back in a PeerRun and serve as evidence next to the tables themselves.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/data/account/account_repository.h"
#include "app/location/location_store.h"
#include "app/location/tests/wake_env.h"
#include "test_support/test_support.h"
#include "toolkit/async/worker.h"

namespace velmarin::location {
namespace {

using async::waitFor;
using namespace std::chrono_literals;

// The status stays -1 when the process could not be spawned, so a failed start cannot pass for a
// clean exit.
struct PeerRun {
    int status = -1;
    std::string output;
};

PeerRun runPeer(const std::string& dir, int64_t atMs) {
    std::string at = std::to_string(atMs);
    // The list must end in null, and dir and at must outlive the call, because their buffers are
    // passed without a copy.
    std::vector<char*> argv = {const_cast<char*>(WAKE_PEER), const_cast<char*>(dir.c_str()),
                               const_cast<char*>("p1"), at.data(), nullptr};
    PeerRun run;
    gchar* out = nullptr;
    gchar* err = nullptr;
    GError* error = nullptr;
    if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                     &run.status, &error)) {
        run.output = std::string(out ? out : "") + (err ? err : "");
    } else {
        run.output = error->message;
        g_error_free(error);
    }
    g_free(out);
    g_free(err);
    return run;
}

// A wake writes the same account database while this instance holds a
// write transaction: it waits for the lock and its event is kept.
TEST(LocationWakeTest, AWakeQueuesWhileTheMainInstanceWrites) {
    data::testing::StoreFixture files;  // for its directory and SQLite set-up
    auto repository =
        std::make_shared<data::AccountRepository>(testing::wakeEnvironment(files.dir.path(), "p1"));
    LocationStore store([repository] { return repository->locationDatabase(); });
    waitFor(store.putZone({"z_1", "Home", 52.5, 13.4, 100, false}));
    sqlite::Database& db = *waitFor(repository->locationDatabase());

    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    auto peer =
        async::runOnWorker([dir = files.dir.path().string(), now] { return runPeer(dir, now); });
    {
        // Setting the label to itself changes no data, yet the UPDATE takes SQLite's write lock,
        // and the sleep then holds it for a second.
        sqlite::Transaction tx(db);
        db.exec("UPDATE location_zones SET label = label");
        std::this_thread::sleep_for(1s);
        tx.commit();
    }
    waitFor(store.enqueue(LocationEvent::limit(DateTime::nowUtc(), true, "battery_saver")));
    const PeerRun run = waitFor(peer);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(run.output.find("database is locked"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("background wake (transition): queued 1"), std::string::npos)
        << run.output;
    // One row is the limit event enqueued above, the other the transition queued by the peer.
    EXPECT_EQ(db.queryInt64("SELECT COUNT(*) FROM location_outbox"), 2);
    EXPECT_EQ(db.queryInt64("SELECT inside FROM location_zones WHERE id = 'z_1'"), 1);
    waitFor(repository->close());
}

}  // namespace
}  // namespace velmarin::location
