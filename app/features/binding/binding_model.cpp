#include "app/features/binding/binding_model.h"

#include <glib.h>

#include "json_core/json.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::binding {

using namespace providers;

BindingReaction reactionTo(const BindingState& previous, const BindingState& next, bool signedIn,
                           const l10n::AppLocalizations& texts) {
    BindingReaction r;
    if (previous == next) return r;
    if (std::holds_alternative<BindingRootPinMismatch>(next)) {
        r.kind = BindingReaction::Kind::snackBar;
        r.text = texts.connectRootPinMismatch();
        r.duration = std::chrono::seconds(8);
        r.resetAfter = true;
    } else if (const auto* key = std::get_if<BindingRootKeyMismatch>(&next)) {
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

ProbeResult readProbeAnswer(int status, const std::string& body) {
    if (status >= 500 || status < 100) return {Probe::silent, false};
    if (status != 200) return {Probe::answered, false};
    auto parsed = json::parse(body);
    if (!parsed.ok() || !parsed->is_object()) return {Probe::silent, false};
    const json::Value* features = json::find(*parsed, "features");
    if (features == nullptr || features->is_null()) return {Probe::answered, false};
    if (!features->is_object()) return {Probe::silent, false};
    const json::Value* hub = json::find(*features, "hub_enrollment");
    if (hub == nullptr || hub->is_null()) return {Probe::answered, false};
    if (!hub->is_boolean()) return {Probe::silent, false};
    return {Probe::answered, hub->get<bool>()};
}

async::Future<ProbeResult> probeOperator(std::string operatorBaseUrl,
                                         std::shared_ptr<async::Clock> clock) {
    std::optional<net::Url> base = net::Url::parse(operatorBaseUrl);
    if (!base) co_return ProbeResult{Probe::silent, false};
    auto session = std::make_shared<net::HttpSession>(clock);
    ProbeResult result;
    try {
        net::RequestOptions options;
        options.timeout = kProbeLimit;
        options.clock = clock;
        auto answer = session->get(base->withRawPath("/v1/chat/clients/config"), options);
        net::HttpResponse response = co_await answer;
        result = readProbeAnswer(response.status, response.body);
    } catch (...) {
        result = ProbeResult{Probe::silent, false};
    }
    session->close();
    co_return result;
}

std::optional<models::PairingCredential> credentialFromDetections(
    const std::vector<std::optional<std::string>>& texts) {
    for (const auto& text : texts) {
        if (!text || text->empty()) continue;
        GUri* uri = g_uri_parse(text->c_str(), G_URI_FLAGS_NONE, nullptr);
        if (uri == nullptr) continue;
        std::string scheme = g_uri_get_scheme(uri);
        g_uri_unref(uri);
        for (char& ch : scheme)
            ch = static_cast<char>(g_ascii_tolower(ch));
        if (scheme != "velmarin-pair" && scheme != "velmarin-chat") continue;
        if (auto credential = models::PairingUri::parse(*text)) return credential;
    }
    return std::nullopt;
}

}  // namespace velmarin::binding
