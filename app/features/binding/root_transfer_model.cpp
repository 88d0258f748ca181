/*
 * Chooses the text for a transfer failure and decides what passes as an offer, with
 * RootTransferOffer::parse as the one test for typed and scanned text alike.
 */
#include "app/features/binding/root_transfer_model.h"

namespace velmarin::binding {

std::string rootTransferFailureMessage(providers::RootTransferFailure failure,
                                       const l10n::AppLocalizations& texts) {
    using F = providers::RootTransferFailure;
    switch (failure) {
        case F::network:
            return texts.rootTransferNetwork();
        case F::noRootKey:
            return texts.rootTransferNoRootKey();
        case F::badPeerKey:
            return texts.rootTransferBadPeerKey();
        case F::unsealFailed:
            return texts.rootTransferUnsealFailed();
        case F::expired:
            return texts.rootTransferExpired();
    }
    // Reached only by a value outside the enumerators, as each of the cases above returns.
    return texts.rootTransferNetwork();
}

std::optional<crypto::RootTransferOffer> offerFromField(const std::string& text) {
    const std::string t = trimmed(text);
    if (t.empty()) return std::nullopt;
    return crypto::RootTransferOffer::parse(t);
}

std::optional<std::string> firstOffer(const QrScanner::Detections& codes) {
    for (const auto& code : codes) {
        // Codes without text are skipped. For the detections none, "hello" and a valid offer, the
        // third one's text is returned, not the parsed offer.
        if (code && crypto::RootTransferOffer::parse(*code)) return *code;
    }
    return std::nullopt;
}

}  // namespace velmarin::binding

namespace velmarin::features {

void RootTransferActions::copySensitive(const std::string& text) const {
    if (!clipboard) return;
    services::CopyOptions options;
    // The context is asked for at the moment of copying, not when the actions are set up.
    if (clipboardContext) options.context = clipboardContext();
    options.sensitive = true;
    async::detach(clipboard->copy(text, options), "a sensitive copy");
}

}  // namespace velmarin::features
