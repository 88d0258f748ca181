/*
 * Backs the opened-push stream with a broadcast controller that a subclass can feed, and gives the
 * headless entry a fixed order: logging is set up first, so the closing "ready" line has somewhere
 * to go.
 */
#include "app/providers/push_stand_ins.h"

#include "app/data/local/encrypted_database.h"
#include "app/services/app_logging.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

async::Stream<std::string> PushDistributor::opened() {
    return opened_.stream();
}

const state::Provider<std::shared_ptr<PushDistributor>> pushDistributorProvider(
    [](state::Ref&) { return std::make_shared<PushDistributor>(); }, {"pushDistributor"});

async::Future<void> unifiedPushBackgroundMain() {
    services::initAppLogging();
    data::initSqlite();
    log::Logger("velmarin.push").info("headless UnifiedPush engine ready (decrypt off)");
    return async::Future<void>::ready();
}

}  // namespace velmarin::providers
