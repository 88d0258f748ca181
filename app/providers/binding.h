// One pairing attempt of this device with a Velmarin, from a pairing
// credential or through the account server, carried to its end and
// reported as the final binding state; and the entries of the device's
// session storage. Attempts run one at a time: a second one waits for the
// first and then runs to its own end.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/data/api/account_wire.h"
#include "app/data/api/enrollment_api.h"
#include "app/data/api/hub_enrollment_api.h"
#include "app/data/multi_session_storage.h"
#include "app/data/pending_revocations.h"
#include "app/models/pairing.h"
#include "app/models/session.h"
#include "toolkit/async/chains.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

class ChatPairingNotifier;

struct BindingIdle {
    friend bool operator==(const BindingIdle&, const BindingIdle&) = default;
};
struct BindingEnrolling {
    friend bool operator==(const BindingEnrolling&, const BindingEnrolling&) = default;
};
struct BindingSuccess {
    friend bool operator==(const BindingSuccess&, const BindingSuccess&) = default;
};
struct BindingError {
    std::string message;
    friend bool operator==(const BindingError&, const BindingError&) = default;
};
// The host publishes another root than the pairing link pins.
struct BindingRootPinMismatch {
    std::string velmarin;
    friend bool operator==(const BindingRootPinMismatch&, const BindingRootPinMismatch&) = default;
};
// The Velmarin's root key lives on another device: add this one from there.
struct BindingRootKeyMismatch {
    std::string velmarin;
    std::string operatorUrl;
    friend bool operator==(const BindingRootKeyMismatch&, const BindingRootKeyMismatch&) = default;
};

using BindingState = std::variant<BindingIdle, BindingEnrolling, BindingSuccess, BindingError,
                                  BindingRootPinMismatch, BindingRootKeyMismatch>;

// A link that carries a session token but no root pin can only be trusted
// for the operator the user was shown and confirmed.
inline constexpr const char* kUncheckedOperatorMessage =
    "This pairing link can't be checked against its operator. Open it again and confirm the "
    "operator it names.";

// The sentence for a refusal of the account server (English only).
std::string hubTokenMessage(const data::HubEnrollmentException& e);

class BindingNotifier : public state::AsyncNotifier<BindingState>,
                        public std::enable_shared_from_this<BindingNotifier> {
public:
    struct Deps {
        std::function<std::shared_ptr<data::EnrollmentApi>()> enrollment;
        std::function<std::shared_ptr<ChatPairingNotifier>()> pairing;
        std::function<async::Future<std::string>()> deviceLabel;
        // The account's access token; fails when nobody is signed in.
        std::function<async::Future<std::string>()> accessToken;
        std::function<std::shared_ptr<data::HubEnrollmentApi>()> hubEnrollment;
        // The "pairing_completed" analytics event (dropped in this build).
        std::function<void(bool fromDeepLink)> pairingCompleted;
    };
    explicit BindingNotifier(Deps deps);

    async::Future<BindingState> build() override;

    // `confirmedOperatorHost`: the operator host the caller showed the user
    // and the user confirmed; needed to adopt a minted session without a
    // root pin.
    async::Future<BindingState> enroll(models::PairingCredential credential,
                                       std::optional<std::string> confirmedOperatorHost = {});
    async::Future<BindingState> enrollWithHub(std::string velmarin, net::Url operatorUrl,
                                              std::optional<std::string> deviceLabel = {});
    void reportRootKeyMismatch(std::string velmarin, std::string operatorUrl);
    void reset();

private:
    using Self = std::shared_ptr<BindingNotifier>;
    static async::Future<BindingState> runEnroll(Self self, models::PairingCredential credential,
                                                 std::optional<std::string> confirmedHost);
    static async::Future<BindingState> runHub(Self self, std::string velmarin, net::Url operatorUrl,
                                              std::optional<std::string> deviceLabel);
    static async::Future<void> adoptAndTransition(Self self, models::Session session);
    static async::Future<BindingState> built(Self self);
    BindingState settle(BindingState state);

    Deps deps_;
    std::optional<BindingState> latest_;
    async::SerialChain attempts_;
};

extern const state::AsyncNotifierProvider<BindingNotifier> bindingNotifierProvider;
// The keyring store of the device's sessions.
extern const state::Provider<std::shared_ptr<data::KeyValueStore>> secureKvProvider;
extern const state::Provider<std::shared_ptr<data::MultiSessionStorage>>
    multiSessionStorageProvider;
extern const state::Provider<std::shared_ptr<data::PendingRevocations>> pendingRevocationsProvider;
// Every stored session, read once per build.
struct StoredSessions {
    std::vector<models::Session> sessions;
};
extern const state::FutureProvider<StoredSessions> allSessionsProvider;

}  // namespace velmarin::providers
