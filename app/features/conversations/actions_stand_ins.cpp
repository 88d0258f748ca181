/*
 * Answers for the inference pool, the paired screens and the thread of a screen with futures that
 * are ready at once and hold nothing, and maps a pool phase to a theme colour. Nothing here waits,
 * fails or keeps state.
 */
#include "app/features/conversations/actions_stand_ins.h"

#include "toolkit/ui/style.h"

namespace velmarin::conversations {

const state::FutureProvider<std::vector<InferencePoolMemberView>> inferencePoolProvider(
    [](state::Ref&) { return async::Future<std::vector<InferencePoolMemberView>>::ready({}); },
    {"inferencePoolStandIn"});

const state::FutureProvider<SurfacesState> surfacesProvider(
    [](state::Ref&) { return async::Future<SurfacesState>::ready(SurfacesState{}); },
    {"surfacesStandIn"});

// An empty optional is a completed answer and not an error, so a caller that awaits it simply has
// no conversation to open.
async::Future<std::optional<std::string>> openSurfaceThread(state::ProviderContainer&,
                                                            std::string) {
    return async::Future<std::optional<std::string>>::ready(std::nullopt);
}

}  // namespace velmarin::conversations

namespace velmarin::conversations {

theme::Color inferencePhaseColor(const theme::VelmarinTokens& tokens, InferencePhase phase) {
    switch (phase) {
        case InferencePhase::healthy:
            return tokens.success;
        case InferencePhase::degraded:
        case InferencePhase::draining:
            return tokens.warning;
        case InferencePhase::unhealthy:
            return tokens.danger;
        case InferencePhase::pending:
            return tokens.textMuted;
    }
    // The switch names every phase, so only a value outside the enumeration gets here; it looks
    // like pending.
    return tokens.textMuted;
}

}  // namespace velmarin::conversations
