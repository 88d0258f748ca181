// "Scan a join code": the camera scanner, closed with the text of the first
// code that reads as a device-join offer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/binding/binding_screen.h"
#include "app/features/binding/qr_scanner.h"

namespace velmarin::settings {

// The first code of a frame, in detection order, that reads as a join offer.
std::optional<std::string> firstJoinOffer(const binding::QrScanner::Detections& codes);

class JoinScannerPage : public features::ScannerScreen {
public:
    // `onCode` runs once, with the raw text of the accepted code.
    JoinScannerPage(const l10n::AppLocalizations& texts,
                    std::unique_ptr<binding::QrScanner> scanner,
                    std::shared_ptr<async::Clock> clock,
                    std::function<void(std::string code)> onCode);
};

}  // namespace velmarin::settings
