/*
 * Keeps two first-run flags in the keyring store and publishes them as state entries. The
 * onboarding flag is a plain future that is invalidated after a write, whereas the chat-only flag
 * has a notifier that stores the new value and then sets its own state.
 */
#include "app/providers/onboarding.h"

#include <stdexcept>

#include "app/providers/preferences.h"

namespace velmarin::providers {

namespace {

async::Future<bool> readSeen(std::shared_ptr<data::KeyValueStore> store) {
    const std::optional<std::string> stored = co_await store->read(kOnboardingSeenKey);
    co_return stored == "true";
}

// The container is held by raw pointer across the write, so it must outlive the returned future;
// the store is shared and needs no such care.
async::Future<void> writeSeen(state::ProviderContainer* container,
                              std::shared_ptr<data::KeyValueStore> store) {
    co_await store->write(kOnboardingSeenKey, "true");
    // Must follow the write: an earlier invalidation could read the old value back.
    container->invalidate(onboardingSeenProvider);
}

}  // namespace

const state::FutureProvider<bool> onboardingSeenProvider(
    [](state::Ref& ref) { return readSeen(ref.watch(secureStorageProvider)); }, {"onboardingSeen"});

async::Future<void> markOnboardingSeen(state::ProviderContainer& container) {
    return writeSeen(&container, container.read(secureStorageProvider));
}

const state::Provider<std::shared_ptr<data::SimpleFlagStore>> chatOnlyModeStoreProvider(
    [](state::Ref& ref) {
        return std::make_shared<data::SimpleFlagStore>(ref.watch(secureStorageProvider),
                                                       kChatOnlyOptInKey);
    },
    {"chatOnlyModeStore"});

ChatOnlyModeNotifier::ChatOnlyModeNotifier(std::shared_ptr<data::SimpleFlagStore> store)
    : store_(std::move(store)) {}

std::shared_ptr<ChatOnlyModeNotifier> ChatOnlyModeNotifier::answering(
    std::function<async::Future<bool>()> answer) {
    auto notifier = std::make_shared<ChatOnlyModeNotifier>(nullptr);
    notifier->answer_ = std::move(answer);
    return notifier;
}

async::Future<bool> ChatOnlyModeNotifier::build() {
    // Checked first because answering() leaves store_ null.
    if (answer_) return answer_();
    return store_->read();
}

async::Future<void> ChatOnlyModeNotifier::setChatOnly() {
    return change(shared_from_this(), true);
}

async::Future<void> ChatOnlyModeNotifier::clear() {
    return change(shared_from_this(), false);
}

// Static with an owning `self`, so the notifier stays alive while the store is awaited, even if
// its entry is dropped meanwhile. This requires the notifier to be owned by a shared_ptr.
async::Future<void> ChatOnlyModeNotifier::change(std::shared_ptr<ChatOnlyModeNotifier> self,
                                                 bool on) {
    if (!self->store_) throw std::logic_error("no chat-only store");
    auto store = self->store_;
    if (on) {
        co_await store->write();
    } else {
        co_await store->clear();
    }
    // The entry may have been disposed during the await; the stored value then stands and only the
    // state update is skipped.
    if (self->mounted()) self->setState(state::AsyncValue<bool>::data(on));
}

const state::AsyncNotifierProvider<ChatOnlyModeNotifier> chatOnlyModeProvider(
    [](state::Ref& ref) {
        return std::make_shared<ChatOnlyModeNotifier>(ref.watch(chatOnlyModeStoreProvider));
    },
    {"chatOnlyMode"});

}  // namespace velmarin::providers
