// Feeds arbitrary text, as if read back from the keyring or from a file of
// the device, through the readers of stored values: the MLS group directory
// and the engine's ".engine-instance" anchor, the root key store, a group
// thread's names and invitation, the location track records and cell, the
// system's release file behind the device label, and the UnifiedPush
// record. The first byte picks the reader; whatever reads must write back
// to itself, and only the readers' own errors may come out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/location/coarsener.h"
#include "app/location/track_records.h"
#include "app/platform/unified_push_wire.h"
#include "app/services/device_label.h"
#include "app/services/groups/group_thread_records.h"
#include "app/services/mls/mls_group_directory.h"
#include "app/storage/root_key_store.h"
#include "toolkit/async/future.h"
#include "toolkit/json/value.h"
#include "toolkit/keyring/key_value_store.h"

namespace {

using namespace velmarin;
namespace fs = std::filesystem;

// A folder of this process for files the readers open, removed at exit.
struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("velmarin_stored_fuzz." + std::to_string(getpid()));
    Scratch() { fs::create_directories(dir); }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

const fs::path& scratch() {
    static const Scratch s;
    return s.dir;
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

template <class F>
void swallowing(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
        // A refused value is an answer; a crash or another throw is a fault.
    }
}

void groupDirectory(const std::string& text) {
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    const std::string v = "alice.example";
    for (const std::string key :
         {"mls_group.v1." + v + "|conv:c1", "mls_group_scope.v1." + v + "|AQID",
          "mls_group_index.v1." + v, "mls_deleted_conversations.v1." + v,
          "mls_engine_anchor.v1." + v, "mls_kp_published.v1." + v, "mls_kp_retired.v1." + v})
        store->put(key, text);
    crypto::MlsGroupDirectory directory(store);
    swallowing([&] { (void)async::waitFor(directory.groupFor(v, "conv:c1")); });
    swallowing([&] { (void)async::waitFor(directory.scopeForGroup(v, {1, 2, 3})); });
    swallowing([&] { (void)async::waitFor(directory.isDeletedConversation(v, "c1")); });
    swallowing([&] { (void)async::waitFor(directory.keyPackagesPublishedBy(v)); });
    swallowing([&] { (void)async::waitFor(directory.ownPoolRetired(v, text)); });
    (void)crypto::MlsGroupDirectory::conversationOfScope(text);
    const fs::path stateDir = scratch() / "mls";
    fs::create_directories(stateDir);
    writeFile(stateDir / crypto::MlsGroupDirectory::kAnchorFile, text);
    swallowing([&] { (void)async::waitFor(directory.reconcileEngineAnchor(v, stateDir)); });
    swallowing([&] { async::waitFor(directory.forgetConversation(v, "c1")); });
    swallowing([&] { (void)async::waitFor(directory.record(v, "conv:c2", {4, 5})); });
}

void rootKeys(const std::string& text) {
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    const std::string v = "alice.example";
    store->put(crypto::RootKeyStore::seedKeyFor(v), text);
    store->put(crypto::RootKeyStore::personScopeKeyFor(v), text);
    store->put(crypto::RootKeyStore::seedKeyFor(crypto::RootKeyStore::personRootName(v, text)),
               text);
    crypto::RootKeyStore roots(store);
    swallowing([&] {
        if (auto seed = async::waitFor(roots.loadSeed(v)); seed && seed->size() != 32) std::abort();
    });
    swallowing([&] { (void)async::waitFor(roots.load(v)); });
    swallowing([&] { (void)async::waitFor(roots.personIdFor(v)); });
    swallowing([&] { (void)async::waitFor(roots.pinSubjectFor(v)); });
}

void groupThread(const std::string& text) {
    swallowing([&] {
        const auto names = groups::decodeGroupNames(text, "g1");
        jsonkit::Value object = jsonkit::Value::object();
        for (const auto& [id, name] : names)
            object[id] = name;
        if (groups::decodeGroupNames(jsonkit::write(object), "g1") != names) std::abort();
    });
    (void)groups::decodeInviter(text);
}

void locationTrack(const std::string& text) {
    if (auto track = location::RunningTrack::decode(text)) {
        if (location::RunningTrack::decode(track->encode()) != track) std::abort();
    }
    const auto counts = location::TrackCounts::decode(text);
    const auto again = location::TrackCounts::decode(counts.encode());
    if (again.queued != counts.queued || again.sameCell != counts.sameCell) std::abort();
    location::LocationCoarsener coarsener;
    coarsener.restore(text);
}

void deviceLabel(const std::string& text) {
    const fs::path release = scratch() / "os-release";
    writeFile(release, text);
    swallowing([&] {
        const std::string label = services::defaultDeviceLabel(release, scratch() / "absent");
        if (label.empty()) std::abort();
    });
    (void)services::cleanDeviceLabel(text);
}

void unifiedPush(const std::string& text) {
    const auto record = platform::readUnifiedPushRecord(text);
    const auto again = platform::readUnifiedPushRecord(platform::writeUnifiedPushRecord(record));
    if (again.distributor != record.distributor || again.token != record.token) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 6) {
        case 0:
            groupDirectory(text);
            break;
        case 1:
            rootKeys(text);
            break;
        case 2:
            groupThread(text);
            break;
        case 3:
            locationTrack(text);
            break;
        case 4:
            deviceLabel(text);
            break;
        default:
            unifiedPush(text);
            break;
    }
    return 0;
}
