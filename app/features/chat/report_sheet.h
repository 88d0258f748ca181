// Reporting a person (and, at once, blocking them): the report sheet opened
// from a message's actions and from the conversation actions.
#pragma once

#include <gtkmm.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {

enum class ReportReason { spam, abuse, impersonation, illegal, other };
inline constexpr std::array<ReportReason, 5> kReportReasons = {
    ReportReason::spam, ReportReason::abuse, ReportReason::impersonation, ReportReason::illegal,
    ReportReason::other};
std::string_view wireOf(ReportReason reason);
std::string labelOf(const l10n::AppLocalizations& texts, ReportReason reason);

// What became of a send.
enum class ReportResult { sentToSupport, sentToOwner, sentButNotBlocked, notSent };
// The snack bar's text for a result.
std::string reportResultText(const l10n::AppLocalizations& texts, ReportResult result);

// The sheet's choices without GTK. A choice made while sending is ignored.
class ReportForm {
public:
    std::optional<ReportReason> reason() const { return reason_; }
    bool blockToo() const { return blockToo_; }
    bool sending() const { return sending_; }
    bool canSend() const { return reason_.has_value() && !sending_; }
    void choose(ReportReason reason) {
        if (!sending_) reason_ = reason;
    }
    void setBlockToo(bool on) {
        if (!sending_) blockToo_ = on;
    }
    void setSending(bool sending) { sending_ = sending; }

private:
    std::optional<ReportReason> reason_;
    bool blockToo_ = true;
    bool sending_ = false;
};

struct ReportRequest {
    std::string address;
    std::optional<std::string> messageId;
    std::string note;  // sent trimmed, and only when not blank
    ReportReason reason = ReportReason::other;
    bool blockToo = true;
};

// Files the report through the chat repository, then, when asked, blocks
// the address through the blocked-senders list. A report that was filed is
// never reported as not sent, even when the block after it fails.
async::Future<ReportResult> sendReport(state::ProviderContainer& providers, ReportRequest request);

// Opens the report sheet on `host`; completes when it closes. The result
// is shown in `host`'s snack bar.
async::Future<void> showReportSheet(ui::ViewHost& host, state::ProviderContainer& providers,
                                    const l10n::AppLocalizations& texts, std::string address,
                                    std::string displayName,
                                    std::optional<std::string> messageId = std::nullopt);

}  // namespace velmarin::chat
