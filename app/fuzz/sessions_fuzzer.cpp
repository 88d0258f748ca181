// Feeds arbitrary text, as if read back from the keyring, through the stores
// of device sessions and owed revocations: the session list, the legacy
// single session and the owed list. Whatever the text, what read is kept
// through the next change, the damaged text is kept aside, and nothing is
// deleted on a read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/data/multi_session_storage.h"
#include "app/data/pending_revocations.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmarin;
    using data::MultiSessionStorage;
    using data::PendingRevocations;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    const bool legacy = size % 2 == 1;
    store->put(legacy ? MultiSessionStorage::kLegacyKey : MultiSessionStorage::kSessionsKey, text);
    store->put(PendingRevocations::kKey, text);

    models::Session added;
    added.enrollmentId = "fuzz-enrollment";
    added.velmarin = "fuzz.humans.example";
    added.token = "t";
    added.operatorBaseUrl = "https://ops.example";
    added.account = models::NoAccount{};

    MultiSessionStorage sessions(store);
    const auto before = async::waitFor(sessions.loadAll());
    if (!legacy && store->entries().at(MultiSessionStorage::kSessionsKey) != text) std::abort();
    async::waitFor(sessions.add(added));
    const auto after = async::waitFor(sessions.loadAll());
    bool placed = false;
    for (const auto& s : before)
        placed = placed || MultiSessionStorage::samePlace(s, added);
    if (after.size() != before.size() + (placed ? 0 : 1)) std::abort();

    const auto owedBefore = data::readOwedList(text);
    bool listed = false;
    for (const auto& o : owedBefore.entries)
        listed = listed || o.enrollmentId == added.enrollmentId;
    async::waitFor(PendingRevocations(store).record(added));
    const auto& entries = store->entries();
    const auto owedAfter = data::readOwedList(entries.at(PendingRevocations::kKey));
    if (owedAfter.entries.empty()) std::abort();
    if (!listed) {
        if (owedAfter.damaged) std::abort();
        const auto copy = entries.find(std::string(PendingRevocations::kKey) + ".damaged");
        if (owedBefore.damaged.has_value() != (copy != entries.end())) std::abort();
        if (owedBefore.damaged && copy->second != text) std::abort();
    }
    return 0;
}
