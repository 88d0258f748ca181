// The one root reset of this device's Velmarin that its operator host holds
// pending, for the banner and the reset flow: taken from the client-event
// stream at once, read again from the host when the device session changes
// and on every return to the foreground, and mirrored as a desktop notice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/data/api/client_event.h"
#include "app/data/api/root_recovery_api.h"
#include "app/models/session.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/state/providers.h"

namespace velmarin::recovery {

struct PendingRootReset {
    std::string requestId;
    jsonkit::DateTime scheduledFor = jsonkit::DateTime::fromUnixMicros(0);
    std::optional<int64_t> approved;
    std::optional<int64_t> outstanding;

    PendingRootReset withApproval(const data::RecoveryApproval& approval) const;
    friend bool operator==(const PendingRootReset&, const PendingRootReset&) = default;
};

// The session of the authenticated pairing state; none otherwise.
std::optional<models::Session> authenticatedSession(state::ProviderContainer& c);

// Mints at the sign-in issuer; closed with its entry.
extern const state::Provider<std::shared_ptr<data::RootRecoveryApi>> rootRecoveryApiProvider;

class PendingRootResetNotifier : public state::Notifier<std::optional<PendingRootReset>>,
                                 public std::enable_shared_from_this<PendingRootResetNotifier> {
public:
    explicit PendingRootResetNotifier(state::ProviderContainer* c);

    // Each discards a refresh still waiting for the host.
    void set(PendingRootReset reset);
    void clear();
    // Reads the host's pending resets; the newest refresh wins.
    async::Future<void> refresh();

    // Wiring of the entry.
    void onClientEvent(const data::ClientEvent& event);
    void onEnrollment(const std::optional<std::string>& enrollmentId);

private:
    using Self = std::shared_ptr<PendingRootResetNotifier>;
    static async::Future<void> runRefresh(Self self, models::Session session, net::Url operatorUrl,
                                          uint64_t generation);
    // Every change of the state goes through here, so the notices follow it.
    void apply(std::optional<PendingRootReset> next);

    state::ProviderContainer* c_;
    uint64_t generation_ = 0;
    bool sawEnrollment_ = false;
    std::optional<std::string> enrollment_;
};

// Kept for the container's lifetime.
extern const state::NotifierProvider<PendingRootResetNotifier> pendingRootResetProvider;

}  // namespace velmarin::recovery
