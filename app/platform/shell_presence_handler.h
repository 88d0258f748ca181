// The desktop's side of "co.velmarin.chat/shell_presence": one P-256 key per
// scope, kept in the keyring, that signs only after a verifier says the user
// is present. The verifier is the user's own credential through polkit's
// authentication agent where one runs, else a confirmation dialog; tests
// inject their own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "toolkit/async/chains.h"
#include "toolkit/async/future.h"
#include "toolkit/channels/channels.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::platform {

enum class PresenceVerdict {
    verified,     // sign
    cancelled,    // the user declined: answered null
    failed,       // the user could not prove presence: error "failed"
    unavailable,  // this verifier cannot ask: error "unavailable"
};

using PresenceVerifier =
    std::function<async::Future<PresenceVerdict>(std::string title, std::string subtitle)>;

// `primary`, and `fallback` when the primary cannot ask.
PresenceVerifier chainVerifiers(PresenceVerifier primary, PresenceVerifier fallback);

class ShellPresenceHandler : public std::enable_shared_from_this<ShellPresenceHandler> {
public:
    ShellPresenceHandler(std::shared_ptr<keyring::KeyValueStore> store, PresenceVerifier verifier);

    // "ensureKey" {"scope"} -> {"publicKey": 65 bytes};
    // "sign" {"scope", "message", "title", "subtitle"} -> DER signature, or
    // null when the user cancels. Keyring failures: error "unavailable".
    async::Future<channels::Value> handle(const std::string& method, const channels::Value& args);

    static std::string keyFor(const std::string& scope) { return "shell_presence_key." + scope; }

private:
    static async::Future<channels::Value> ensureKey(std::shared_ptr<ShellPresenceHandler> self,
                                                    std::string scope);
    static async::Future<channels::Value> sign(std::shared_ptr<ShellPresenceHandler> self,
                                               std::string scope, std::vector<uint8_t> message,
                                               std::string title, std::string subtitle);

    std::shared_ptr<keyring::KeyValueStore> store_;
    PresenceVerifier verifier_;
    // One key creation at a time, so two first calls make one key.
    async::SerialChain keys_;
};

// Serves the channel through `handler` on `channels`.
void installShellPresenceHandler(channels::Channels& channels,
                                 std::shared_ptr<ShellPresenceHandler> handler);

// ---- polkit -----------------------------------------------------------------

inline constexpr const char* kShellPresenceAction = "co.velmarin.chat.shell-presence";

// The answer of polkit's CheckAuthorization as a verdict: authorized is
// verified; dismissed by the user is cancelled; a challenge nobody could
// answer (no authentication agent) is unavailable; anything else failed.
PresenceVerdict verdictOfPolkit(bool authorized, bool challenge,
                                const std::map<std::string, std::string>& details);

// Asks polkit on the system bus to authenticate the user for the app's
// presence action (auth_self). No bus, no polkit or an unregistered action:
// unavailable.
async::Future<PresenceVerdict> polkitVerify(std::string title, std::string subtitle);

}  // namespace velmarin::platform
