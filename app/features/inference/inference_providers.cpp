/*
 * Supplies the pool's member list through a chain of providers, from the signed-in session and
 * host client to a notifier that fetches, and turns phases and probe times into colours and words
 * for display.
 */
#include "app/features/inference/inference_providers.h"

#include "app/features/hosted/hosted_session.h"

namespace velmarin::inference {

using models::InferencePhase;

InferencePoolNotifier::InferencePoolNotifier(state::Ref ref, bool signedIn)
    : ref_(std::move(ref)), signedIn_(signedIn) {}

async::Future<PoolMembers> InferencePoolNotifier::build() {
    // Returns before the client is watched, so while signed out this notifier does not depend on
    // the client.
    if (!signedIn_) return async::Future<PoolMembers>::ready({});
    return ref_.watch(inferenceApiClientProvider)->fetchPool();
}

const state::Provider<std::shared_ptr<data::InferenceApiClient>> inferenceApiClientProvider(
    [](state::Ref& ref) { return hosted::watchHostClient<data::InferenceApiClient>(ref); },
    {"inferenceApiClient"});

const state::AsyncNotifierProvider<InferencePoolNotifier> inferencePoolProvider(
    [](state::Ref& ref) {
        // Reduced to a flag here and passed in, so a sign-in or sign-out makes a new notifier with
        // the right value instead of changing an existing one.
        const bool signedIn = hosted::watchSignedInSession(ref).has_value();
        return std::make_shared<InferencePoolNotifier>(ref, signedIn);
    },
    {"inferencePool"});

// Draining and pending share the muted colour. With no default label, a compiler that checks
// switches can point out a phase added later; until it gets a case, it would also come out muted.
theme::Color inferencePhaseColor(const theme::VelmarinTokens& tokens, InferencePhase phase) {
    switch (phase) {
        case InferencePhase::healthy:
            return tokens.success;
        case InferencePhase::degraded:
            return tokens.warning;
        case InferencePhase::unhealthy:
            return tokens.danger;
        case InferencePhase::draining:
        case InferencePhase::pending:
            break;
    }
    return tokens.textMuted;
}

// The views point at string literals, so callers may keep them for as long as they like.
std::string_view phaseWord(InferencePhase phase) {
    switch (phase) {
        case InferencePhase::healthy:
            return "Healthy";
        case InferencePhase::degraded:
            return "Degraded";
        case InferencePhase::unhealthy:
            return "Unhealthy";
        case InferencePhase::draining:
            return "Draining";
        case InferencePhase::pending:
            break;
    }
    return "Pending";
}

std::string probeAge(async::WallTime now, async::WallTime probedAt) {
    using namespace std::chrono;
    // The clamp covers a probe stamped ahead of the local clock: -5 seconds becomes 0.
    const auto seconds =
        std::max<int64_t>(0, duration_cast<std::chrono::seconds>(now - probedAt).count());
    // Each limit is the first value of the next unit: 3599 seconds gives 59m, 3600 gives 1h, and
    // 90000 gives 1d with the remaining hour dropped.
    if (seconds < 60) return std::to_string(seconds) + "s ago";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m ago";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h ago";
    return std::to_string(seconds / 86400) + "d ago";
}

}  // namespace velmarin::inference
