/*
 * Hands the fields of a delegation request to the engine binding, parses the text it returns and
 * passes the result on only when it is a JSON object; anything else throws.
 */
#include "app/services/mls/agent_delegation_minter.h"

#include "app/ffi/mls_bindings.h"

namespace velmarin::crypto {

jsonkit::Value nativeAgentDelegationMinter(const AgentDelegationRequest& request) {
    ffi::MlsBindings bindings;
    const std::string text = bindings.mintAgentDelegation(
        request.velmarin, request.deviceId, request.deviceLabel, request.devicePublicKey,
        request.harness, request.issuedAt, request.rootSeed);
    auto value = jsonkit::parse(text);
    if (!value || !value->is_object())
        throw jsonkit::TypeError("the agent delegation is not a JSON object");
    return std::move(*value);
}

}  // namespace velmarin::crypto
