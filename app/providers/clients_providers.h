// The entries through which the application reaches the management API of
// the active device session: the client itself, the Velmarin's directory
// publication and device enrollments, the share sheet's record, the
// sub-users, and the principal's own record on the host.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/clients_api.h"
#include "app/data/api/me_api.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// This user's record on the operator host (meProvider).
using MeRecord = data::MeRecord;

// A ClientsApi for the session of the Authenticated pairing state, with its
// operator base URL and token; none otherwise (also for a session whose URL
// is not an http(s) URL). The client is closed when the entry is rebuilt or
// disposed.
extern const state::Provider<std::shared_ptr<data::ClientsApi>> clientsApiProvider;

// The principal's id and role on the active Velmarin ("GET /v1/me"); none
// when not authenticated, on any other answer or on an error.
extern const state::FutureProvider<std::optional<data::MeRecord>> meProvider;

using OwnPublicationValue = std::optional<data::OwnPublication>;

// The Velmarin's own publication; reloaded when the app comes back to the
// foreground and after every change made here.
class OwnPublicationNotifier : public state::AsyncNotifier<OwnPublicationValue>,
                               public std::enable_shared_from_this<OwnPublicationNotifier> {
public:
    OwnPublicationNotifier(state::Ref ref, std::shared_ptr<data::ClientsApi> api);

    async::Future<OwnPublicationValue> build() override;
    // Failures keep the value.
    async::Future<void> refresh();
    // The value is reloaded and the share sheet invalidated whether the
    // change worked or not; then a failure reaches the caller.
    async::Future<void> setPublished(bool published);
    async::Future<void> setPublishedName(std::optional<std::string> name);

private:
    using Self = std::shared_ptr<OwnPublicationNotifier>;
    static async::Future<void> change(Self self, async::Future<void> changing);
    static async::Future<void> runRefresh(Self self);

    state::Ref ref_;
    std::shared_ptr<data::ClientsApi> api_;
};

class EnrollmentsNotifier : public state::AsyncNotifier<std::vector<data::Enrollment>>,
                            public std::enable_shared_from_this<EnrollmentsNotifier> {
public:
    EnrollmentsNotifier(state::Ref ref, std::shared_ptr<data::ClientsApi> api);

    async::Future<std::vector<data::Enrollment>> build() override;
    void refresh();
    // A failed revocation reaches the caller and reloads nothing.
    async::Future<void> revoke(std::string enrollmentId);

private:
    static async::Future<void> runRevoke(std::shared_ptr<EnrollmentsNotifier> self,
                                         std::string enrollmentId);

    state::Ref ref_;
    std::shared_ptr<data::ClientsApi> api_;
};

extern const state::AsyncNotifierProvider<OwnPublicationNotifier> ownPublicationProvider;
extern const state::AsyncNotifierProvider<EnrollmentsNotifier> enrollmentsProvider;
// The host's record of the Velmarin ("getMe"); fails with std::logic_error
// "not authenticated" without a session.
extern const state::FutureProvider<jsonkit::Value> shareSheetProvider;
// The sub-users for the owner; none for anyone else or without a session.
extern const state::FutureProvider<std::optional<std::vector<data::SubUser>>> subUsersProvider;
// Set once the host refused minting a pairing code for another person.
extern const state::StateProvider<bool> namedMintWithdrawnProvider;

using data::openableShareLinkFrom;
using data::shareLinkFrom;

}  // namespace velmarin::providers
