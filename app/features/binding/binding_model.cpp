/*
 * Holds the connect screen's decisions as functions that touch no widget. reactionTo maps a change
 * of the binding state to one reaction, which the screen then carries out; confirmContent and
 * rejectionText supply the wording for links, and probeOperator asks an operator over HTTP whether
 * it answers.
 */
#include "app/features/binding/binding_model.h"

#include "json_core/json.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::binding {

using namespace providers;

BindingReaction reactionTo(const BindingState& previous, const BindingState& next, bool signedIn,
                           const l10n::AppLocalizations& texts) {
    BindingReaction r;
    // An equal state gives the default reaction, so a repeated notification shows no second bar.
    if (previous == next) return r;
    if (std::holds_alternative<BindingRootPinMismatch>(next)) {
        r.kind = BindingReaction::Kind::snackBar;
        r.text = texts.connectRootPinMismatch();
        r.duration = std::chrono::seconds(8);
        r.resetAfter = true;
    } else if (const auto* key = std::get_if<BindingRootKeyMismatch>(&next)) {
        // The names are copied into the reaction because the state they come from is reset before
        // the reaction runs.
        r.resetFirst = true;
        r.velmarin = key->velmarin;
        r.operatorUrl = key->operatorUrl;
        if (signedIn) {
            r.kind = BindingReaction::Kind::joinDevice;
        } else {
            r.kind = BindingReaction::Kind::snackBar;
            r.text = texts.connectRootKeyElsewhere();
            r.action = BindingReaction::Action::askIt;
        }
    } else if (const auto* error = std::get_if<BindingError>(&next)) {
        // No duration is set here, so the bar with its check action stays until it is closed or
        // used.
        r.kind = BindingReaction::Kind::snackBar;
        r.text = error->message;
        r.action = BindingReaction::Action::check;
        r.resetAfter = true;
    } else if (std::holds_alternative<BindingSuccess>(next)) {
        r.kind = BindingReaction::Kind::hideSnackBar;
    }
    return r;
}

std::string rejectionText(models::PairingUriRejection rejection,
                          const l10n::AppLocalizations& texts) {
    return rejection == models::PairingUriRejection::unreachableOperator
               ? texts.connectLinkUnreachable()
               : texts.connectLinkUnreadable();
}

// An address that does not parse is shown as it stands, so the dialog still names the operator.
// The warning needs both a token and a missing root pin; a link without a token gets none.
ConfirmContent confirmContent(const models::PairingCredential& credential,
                              const l10n::AppLocalizations& texts) {
    ConfirmContent c;
    c.velmarin = credential.velmarin;
    if (auto url = net::Url::parse(credential.operatorUrl)) {
        c.host = url->host();
    } else {
        c.host = credential.operatorUrl;
    }
    c.operatorLine = texts.connectConfirmOperator(c.host);
    if (credential.token && !credential.rootPin) c.warning = texts.connectConfirmNoPin(c.host);
    return c;
}

// Both parameters are taken by value because a coroutine outlives the call, and references could
// dangle after the first co_await.
async::Future<ProbeResult> probeOperator(std::string operatorBaseUrl,
                                         std::shared_ptr<async::Clock> clock) {
    std::optional<net::Url> base = net::Url::parse(operatorBaseUrl);
    // An unreadable address counts as silent, and no session is opened for it.
    if (!base) co_return ProbeResult{Probe::silent, false};
    auto session = std::make_shared<net::HttpSession>(clock);
    ProbeResult result;
    try {
        net::RequestOptions options;
        options.timeout = kProbeLimit;
        options.clock = clock;
        auto answer = session->get(base->withRawPath("/v1/chat/clients/config"), options);
        net::HttpResponse response = co_await answer;
        // The status is passed on with the body, so readProbeAnswer also judges answers that are
        // not a success.
        result = readProbeAnswer(response.status, response.body);
    } catch (...) {
        result = ProbeResult{Probe::silent, false};
    }
    // The catch above swallows each failure, timeouts included, so this close is reached whether
    // or not the request worked.
    session->close();
    co_return result;
}

}  // namespace velmarin::binding
