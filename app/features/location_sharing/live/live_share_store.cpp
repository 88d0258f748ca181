#include "app/features/location_sharing/live/live_share_store.h"

#include "app/providers/chat_pairing.h"
#include "app/providers/chat_state.h"
#include "app/providers/database_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::sharing {

namespace {

const log::Logger kRecoveryLog("LiveShareRecovery");

std::string_view modeName(models::LiveMode mode) {
    return mode == models::LiveMode::whileOpen ? "whileOpen" : "duration";
}

std::optional<models::LiveMode> modeFromName(const std::string& name) {
    if (name == "whileOpen") return models::LiveMode::whileOpen;
    if (name == "duration") return models::LiveMode::duration;
    return std::nullopt;
}

std::optional<PlacePrecision> precisionFromName(const std::string& name) {
    if (name == "precise") return PlacePrecision::precise;
    if (name == "approximate") return PlacePrecision::approximate;
    return std::nullopt;
}

std::optional<std::string> textOf(const data::ColumnMap& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

std::optional<int64_t> integerOf(const data::ColumnMap& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end() || !it->second.is_number_integer()) return std::nullopt;
    return jsonkit::asInt(it->second);
}

}  // namespace

LiveShareRecord LiveShareRecord::of(const SenderShare& share, std::string conversationId) {
    LiveShareRecord r;
    r.shareId = share.shareId();
    r.conversationId = std::move(conversationId);
    r.mode = models::LiveMode::whileOpen;
    r.endsAt = share.endsAt();
    r.precision = share.precision();
    r.lastSeq = share.seq();
    r.state = share.state();
    r.batteryWarned = share.batteryWarned();
    return r;
}

data::ColumnMap LiveShareRecord::toRow() const {
    const int64_t micros = endsAt.unixMicros();
    const int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return {
        {"share_id", jsonkit::Value(shareId)},
        {"conversation_id", jsonkit::Value(conversationId)},
        {"mode", jsonkit::Value(std::string(modeName(mode)))},
        {"ends_at", jsonkit::Value(millis)},
        {"precision", jsonkit::Value(std::string(models::wireOf(precision)))},
        {"last_seq", jsonkit::Value(lastSeq)},
        {"state", jsonkit::Value(std::string(stateName(state)))},
        {"battery_warned", jsonkit::Value(int64_t{batteryWarned ? 1 : 0})},
    };
}

std::optional<LiveShareRecord> LiveShareRecord::fromRow(const data::ColumnMap& row) {
    auto id = textOf(row, "share_id");
    auto conversation = textOf(row, "conversation_id");
    auto mode = textOf(row, "mode");
    auto precision = textOf(row, "precision");
    auto state = textOf(row, "state");
    auto endsAt = integerOf(row, "ends_at");
    auto lastSeq = integerOf(row, "last_seq");
    auto warned = integerOf(row, "battery_warned");
    if (!id || !conversation || !mode || !precision || !state || !endsAt || !lastSeq || !warned)
        return std::nullopt;
    auto m = modeFromName(*mode);
    auto p = precisionFromName(*precision);
    auto s = stateFromName(*state);
    if (!m || !p || !s) return std::nullopt;
    if (*endsAt > 8'640'000'000'000'000 || *endsAt < -8'640'000'000'000'000) return std::nullopt;
    LiveShareRecord r;
    r.shareId = *id;
    r.conversationId = *conversation;
    r.mode = *m;
    r.endsAt = jsonkit::DateTime::fromUnixMicros(*endsAt * 1000);
    r.precision = *p;
    r.lastSeq = *lastSeq;
    r.state = *s;
    r.batteryWarned = *warned != 0;
    return r;
}

async::Future<void> LiveShareStore::put(LiveShareRecord record) {
    auto db = co_await database_();
    if (!db) co_return;
    const auto row = record.toRow();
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

async::Future<int64_t> stopLeftBehind(std::shared_ptr<LiveShareStore> store, SendBlocksTo send) {
    auto reading = store->leftBehind();
    const auto records = co_await reading;
    int64_t handled = 0;
    for (const auto& r : records) {
        std::vector<models::Block> blocks{
            models::Block(LiveShareBlock::stop(r.shareId, LiveStopReason::interrupted))};
        try {
            auto sending = send(r.conversationId, std::move(blocks));
            co_await sending;
        } catch (...) {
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

async::Future<void> sendThrough(std::shared_ptr<providers::ChatStateNotifier> notifier,
                                std::vector<models::Block> blocks) {
    auto sending = notifier->sendBlocks(std::move(blocks));
    co_await sending;
}

}  // namespace

SendBlocksTo chatStateSender(state::ProviderContainer& container) {
    return [&container](std::string conversationId, std::vector<models::Block> blocks) {
        return sendThrough(container.read(providers::chatStateProvider(conversationId).notifier()),
                           std::move(blocks));
    };
}

const state::Provider<bool> liveShareRecoveryProvider(
    [](state::Ref& ref) {
        auto ran = std::make_shared<bool>(false);
        auto* container = &ref.container();
        ref.listen(
            providers::chatPairingProvider,
            [ran, container](const state::AsyncValue<providers::ChatPairingState>*,
                             const state::AsyncValue<providers::ChatPairingState>& next) {
                if (*ran || !next.hasValue() ||
                    !std::holds_alternative<providers::PairingAuthenticated>(next.value()))
                    return;
                *ran = true;
                auto running =
                    stopLeftBehind(liveShareStoreOf(*container), chatStateSender(*container));
                async::detach(running, "live share recovery");
            },
            true);
        return true;
    },
    {"liveShareRecovery"});

}  // namespace velmarin::sharing
