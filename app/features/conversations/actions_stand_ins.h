// STAND-INS for neighbours of the row actions and the agents tab that other
// work builds: each answers empty or does nothing, under the name the real
// one will have. Replace each with the real one of the same name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::conversations {

// STAND-IN: the members of the host's inference pool (hosted resources).
enum class InferencePhase { healthy, degraded, unhealthy, draining, pending };
struct InferencePoolMemberView {
    std::string name;
    InferencePhase phase = InferencePhase::pending;
    std::vector<std::string> models;
    friend bool operator==(const InferencePoolMemberView&,
                           const InferencePoolMemberView&) = default;
};
// STAND-IN: loaded at once with no members.
extern const state::FutureProvider<std::vector<InferencePoolMemberView>> inferencePoolProvider;

// STAND-IN: the paired screens; absent.
struct SurfaceEntry {
    std::string id, name, displayName;
    friend bool operator==(const SurfaceEntry&, const SurfaceEntry&) = default;
};
struct SurfacesState {
    std::vector<SurfaceEntry> surfaces;
    bool absent = true;
    friend bool operator==(const SurfacesState&, const SurfacesState&) = default;
};
extern const state::FutureProvider<SurfacesState> surfacesProvider;
// STAND-IN: the conversation with a screen; never yields one.
async::Future<std::optional<std::string>> openSurfaceThread(state::ProviderContainer& providers,
                                                            std::string surfaceId);

}  // namespace velmarin::conversations

namespace velmarin::conversations {
// STAND-IN: the colour of a pool member's phase glyph (hosted resources).
theme::Color inferencePhaseColor(const theme::VelmarinTokens& tokens, InferencePhase phase);
}  // namespace velmarin::conversations
