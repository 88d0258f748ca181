/*
 * Gives the general scanner screen a filter that lets scanning go on until a frame holds a join
 * offer, then hands that code's text to onCode and ends the scan.
 */
#include "app/features/settings/join_scanner_page.h"

#include "app/models/device_join_offer.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

// Empty entries and codes that are not offers are passed over: a frame of none, a web address,
// offer A and offer B gives A's raw text.
std::optional<std::string> firstJoinOffer(const binding::QrScanner::Detections& codes) {
    for (const auto& code : codes)
        if (code && models::DeviceJoinOffer::parse(*code)) return *code;
    return std::nullopt;
}

JoinScannerPage::JoinScannerPage(const l10n::AppLocalizations& texts,
                                 std::unique_ptr<binding::QrScanner> scanner,
                                 std::shared_ptr<async::Clock> clock,
                                 std::function<void(std::string code)> onCode)
    : ScannerScreen(texts, std::move(scanner), std::move(clock),
                    [onCode = std::move(onCode)](const binding::QrScanner::Detections& codes) {
                        auto code = firstJoinOffer(codes);
                        if (!code) return false;  // scanning goes on
                        if (onCode) onCode(std::move(*code));
                        return true;
                    }) {
    set_name("join-scanner-page");
    // Without a bar of that name the screen keeps its own title.
    if (auto* bar = dynamic_cast<ui::AppBar*>(ui::findByName(*this, "app-bar")))
        bar->setTitle(texts.devicesScanJoin());
}

}  // namespace velmarin::settings
