#include "app/providers/push_stand_ins.h"

#include "app/data/local/encrypted_database.h"
#include "app/services/app_logging.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

async::Stream<std::string> NotificationRenderer::taps() {
    return taps_.stream();
}

async::Future<void> NotificationRenderer::initialize() {
    availability_ = NotificationAvailability::available;
    return async::Future<void>::ready();
}

async::Future<std::optional<std::string>> NotificationRenderer::launchConversationId() {
    return async::Future<std::optional<std::string>>::ready(std::nullopt);
}

async::Stream<std::string> PushDistributor::opened() {
    return opened_.stream();
}

const state::Provider<std::shared_ptr<NotificationRenderer>> notificationRendererProvider(
    [](state::Ref&) { return std::make_shared<NotificationRenderer>(); }, {"notificationRenderer"});

const state::Provider<std::shared_ptr<PushDistributor>> pushDistributorProvider(
    [](state::Ref&) { return std::make_shared<PushDistributor>(); }, {"pushDistributor"});

async::Future<void> syncBadge(state::Ref) {
    return async::Future<void>::ready();
}

async::Future<void> unifiedPushBackgroundMain() {
    services::initAppLogging();
    data::initSqlite();
    log::Logger("velmarin.push").info("headless UnifiedPush engine ready (decrypt off)");
    return async::Future<void>::ready();
}

}  // namespace velmarin::providers
