/*
 * Satisfies callers of analytics without sending anything: track ignores its event, and both
 * functions return completed futures, so waiting on them never blocks.
 */
#include "app/services/analytics.h"

namespace velmarin::services {

// No analytics client is part of this build.
static_assert(!kAnalyticsEnabled, "this build carries no analytics client");

const state::Provider<std::shared_ptr<Analytics>> analyticsProvider(
    [](state::Ref& ref) { return std::make_shared<Analytics>(ref); }, {"analytics"});

async::Future<void> Analytics::track(const AnalyticsEvent&) {
    return async::Future<void>::ready();
}

async::Future<void> setupAnalytics() {
    return async::Future<void>::ready();
}

}  // namespace velmarin::services
