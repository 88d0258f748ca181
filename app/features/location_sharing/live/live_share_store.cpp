/*
 * Stores share records in the live_shares table and closes the shares that are still recorded
 * there as not stopped. Each LiveShareStore call asks for the database anew, and without one
 * writes do nothing and reads come back empty. Once pairing is authenticated,
 * liveShareRecoveryProvider starts stopLeftBehind, which posts an "interrupted" stop to each such
 * share's conversation and then deletes its row. The remaining functions connect the store and the
 * sender to the provider container.
 */
#include "app/features/location_sharing/live/live_share_store.h"

#include "app/providers/chat_pairing.h"
#include "app/providers/chat_state.h"
#include "app/providers/database_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::sharing {

namespace {

const log::Logger kRecoveryLog("LiveShareRecovery");

}  // namespace

async::Future<void> LiveShareStore::put(LiveShareRecord record) {
    auto db = co_await database_();
    if (!db) co_return;
    // Mode, end time, precision and state are bound from this row, so the names and the rounding
    // stored are those that fromRow expects.
    const auto row = record.toRow();
    // Parameters count from 1 and must follow the order of the column list. REPLACE swaps out the
    // whole conflicting row, so each column is given a value again.
    db->prepare(
          "INSERT OR REPLACE INTO live_shares (share_id, conversation_id, mode, ends_at, "
          "precision, last_seq, state, battery_warned) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
        .bind(1, record.shareId)
        .bind(2, record.conversationId)
        .bind(3, row.at("mode").get<std::string>())
        .bind(4, *jsonkit::asInt(row.at("ends_at")))
        .bind(5, row.at("precision").get<std::string>())
        .bind(6, record.lastSeq)
        .bind(7, row.at("state").get<std::string>())
        .bind(8, int64_t{record.batteryWarned ? 1 : 0})
        .run();
}

async::Future<void> LiveShareStore::remove(std::string shareId) {
    auto db = co_await database_();
    if (!db) co_return;
    db->prepare("DELETE FROM live_shares WHERE share_id = ?").bind(1, shareId).run();
}

async::Future<std::vector<LiveShareRecord>> LiveShareStore::all() {
    auto db = co_await database_();
    std::vector<LiveShareRecord> out;
    if (!db) co_return out;
    auto s = db->prepare("SELECT * FROM live_shares");
    // A row that fromRow rejects is skipped but stays in the table, so leftBehind does not report
    // it either.
    while (s.step())
        if (auto r = LiveShareRecord::fromRow(data::columnMapOf(s))) out.push_back(std::move(*r));
    co_return out;
}

async::Future<std::vector<LiveShareRecord>> LiveShareStore::leftBehind() {
    auto reading = all();
    auto records = co_await reading;
    std::vector<LiveShareRecord> out;
    for (auto& r : records)
        if (r.state != ShareState::stopped) out.push_back(std::move(r));
    co_return out;
}

// Takes the store and the sender by value so that both live through the suspensions. The result
// counts records handled, not stops delivered: with three records and one failed send it is still
// 3, and all three rows are gone.
async::Future<int64_t> stopLeftBehind(std::shared_ptr<LiveShareStore> store, SendBlocksTo send) {
    auto reading = store->leftBehind();
    const auto records = co_await reading;
    int64_t handled = 0;
    for (const auto& r : records) {
        std::vector<models::Block> blocks{
            models::Block(LiveShareBlock::stop(r.shareId, LiveStopReason::interrupted))};
        // Covers both the call and the await, so one failing conversation does not keep the others
        // from being handled. The removal comes after the catch, which gives each share a single
        // attempt. An exception from the removal is not caught here and ends the loop.
        try {
            auto sending = send(r.conversationId, std::move(blocks));
            co_await sending;
        } catch (...) {
            // Logs just the exception's type, leaving out its message and the ids of the share and
            // conversation.
            kRecoveryLog.info("interrupted stop not sent: " +
                              log::exceptionTypeName(std::current_exception()));
        }
        auto removing = store->remove(r.shareId);
        co_await removing;
        ++handled;
    }
    co_return handled;
}

}  // namespace velmarin::sharing

namespace velmarin::sharing {

namespace {

std::shared_ptr<LiveShareStore> storeOver(std::shared_ptr<data::AccountRepository> repository) {
    // The captured pointer keeps the repository alive as long as the store. A null repository
    // yields a null database, which the store's methods treat as nothing to do.
    return std::make_shared<LiveShareStore>([repository]() {
        return repository ? repository->liveShareDatabase()
                          : async::Future<std::shared_ptr<sqlite::Database>>::ready(nullptr);
    });
}

}  // namespace

std::shared_ptr<LiveShareStore> liveShareStoreOf(state::ProviderContainer& container) {
    return storeOver(container.read(providers::accountRepositoryProvider));
}

namespace {

// As a coroutine parameter, the notifier stays owned until the send completes. The caller holds it
// only as a temporary.
async::Future<void> sendThrough(std::shared_ptr<providers::ChatStateNotifier> notifier,
                                std::vector<models::Block> blocks) {
    auto sending = notifier->sendBlocks(std::move(blocks));
    co_await sending;
}

}  // namespace

SendBlocksTo chatStateSender(state::ProviderContainer& container) {
    // Captures the container by reference, so the returned callable must not outlive it.
    return [&container](std::string conversationId, std::vector<models::Block> blocks) {
        return sendThrough(container.read(providers::chatStateProvider(conversationId).notifier()),
                           std::move(blocks));
    };
}

const state::Provider<SendBlocksTo> liveShareRecoverySendProvider(
    [](state::Ref& ref) { return chatStateSender(ref.container()); }, {"liveShareRecoverySend"});

const state::Provider<bool> liveShareRecoveryProvider(
    [](state::Ref& ref) {
        // Shared because the listener outlives this function and may be copied: all copies see the
        // same flag.
        auto ran = std::make_shared<bool>(false);
        auto* container = &ref.container();
        ref.listen(
            providers::chatPairingProvider,
            [ran, container](const state::AsyncValue<providers::ChatPairingState>*,
                             const state::AsyncValue<providers::ChatPairingState>& next) {
                // hasValue() must come before value(), since a loading or failed state has none to
                // read.
                if (*ran || !next.hasValue() ||
                    !std::holds_alternative<providers::PairingAuthenticated>(next.value()))
                    return;
                *ran = true;
                auto running = stopLeftBehind(liveShareStoreOf(*container),
                                              container->read(liveShareRecoverySendProvider));
                async::detach(running, "live share recovery");
            },
            true);
        // Returned without waiting for the detached recovery, so true says that the listener is in
        // place, not that the old shares have been stopped.
        return true;
    },
    {"liveShareRecovery"});

}  // namespace velmarin::sharing
