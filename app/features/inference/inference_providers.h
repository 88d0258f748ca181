// The inference pool as the screens read it: the client, the member list
// (fetched again when the session or the client changes, or on demand) and
// the colour of each health phase.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/data/api/inference_api_client.h"
#include "app/models/inference_pool_member.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/providers.h"

namespace velmarin::inference {

using PoolMembers = std::vector<models::InferencePoolMember>;

class InferencePoolNotifier : public state::AsyncNotifier<PoolMembers> {
public:
    InferencePoolNotifier(state::Ref ref, bool signedIn);
    // Signed out: an empty pool and no request. A failed fetch is the entry's
    // error; the last list is kept until a fetch succeeds.
    async::Future<PoolMembers> build() override;

private:
    state::Ref ref_;
    bool signedIn_;
};

extern const state::Provider<std::shared_ptr<data::InferenceApiClient>> inferenceApiClientProvider;
extern const state::AsyncNotifierProvider<InferencePoolNotifier> inferencePoolProvider;

theme::Color inferencePhaseColor(const theme::VelmarinTokens& tokens, models::InferencePhase phase);

// "Healthy", "Degraded", … (the same words in both languages).
std::string_view phaseWord(models::InferencePhase phase);

// "<n>s ago", "<n>m ago", "<n>h ago", "<n>d ago", each unit truncated; a
// time in the future reads "0s ago".
std::string probeAge(async::WallTime now, async::WallTime probedAt);

}  // namespace velmarin::inference
