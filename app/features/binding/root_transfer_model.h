// What the root-transfer screens decide without GTK: the failure texts and
// what counts as an offer in a field or a scanned frame.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/binding/qr_scanner.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/root_transfer.h"
#include "app/services/app_clipboard.h"
#include "app/services/binding/eyeball_codec.h"
#include "app/services/mls/root_transfer.h"

namespace velmarin::binding {

std::string rootTransferFailureMessage(providers::RootTransferFailure failure,
                                       const l10n::AppLocalizations& texts);

// The trimmed field as an offer; none when it is empty or no offer.
std::optional<crypto::RootTransferOffer> offerFromField(const std::string& text);

// The text of the first detected code that is an offer.
std::optional<std::string> firstOffer(const QrScanner::Detections& codes);

}  // namespace velmarin::binding

namespace velmarin::features {

struct RootTransferActions {
    std::shared_ptr<services::AppClipboard> clipboard;
    std::function<services::ClipboardContext()> clipboardContext;
    // Send screen: closes it. Receive screen: back to the first page.
    std::function<void()> leave;

    // A sensitive copy: cleared from the clipboard after a while.
    void copySensitive(const std::string& text) const;
};

}  // namespace velmarin::features
