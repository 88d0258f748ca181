/*
 * Draws two banners that follow shared state, and the column that holds them with two further
 * slots. Each banner subscribes in its constructor, and every delivery makes show() clear the box
 * and draw it anew or leave it empty. Repairing and deciding run in detached coroutines that can
 * outlast the widget, so they work on copies and pointers and reach the widget only through
 * callbacks that test the shared alive flag, which the destructor clears. Container, host and
 * texts are held by reference and must outlive the widgets.
 */
#include "app/features/recovery/recovery_banners.h"

#include "app/features/recovery/recovery_state.h"
#include "app/features/recovery/recovery_view_parts.h"
#include "app/providers/chat_repository_providers.h"
#include "app/push/notification_strings.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::recovery {
namespace {

const log::Logger kLog("velmarin.recovery");

}  // namespace

std::string recoveryDateText(const jsonkit::DateTime& time, const l10n::AppLocalizations& texts) {
    return push::formatScheduledTime(time, texts.localeName());
}

// ---- Degraded

MlsDegradedBanner::MlsDegradedBanner(state::ProviderContainer& providers, ui::ViewHost& host,
                                     const l10n::AppLocalizations& texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), providers_(providers), host_(host), texts_(texts) {
    set_name("mls-degraded-slot");
    // Subscribed in the constructor's body, when all members are initialised, because show()
    // writes shown_, which is declared after subscription_.
    subscription_.emplace(providers_.listen(
        providers::mlsDegradedStateProvider,
        [this](const std::optional<providers::MlsDegraded>*,
               const std::optional<providers::MlsDegraded>& next) { show(next); },
        true));
}

void MlsDegradedBanner::show(const std::optional<providers::MlsDegraded>& degraded) {
    clearChildren(*this);
    // Set before the early return, so a repair dialog still open can tell that the banner has
    // gone.
    shown_ = degraded.has_value();
    if (!degraded) return;
    auto* banner = Gtk::manage(new ui::Banner("changes-prevent-symbolic", "mls-degraded-banner"));
    banner->addText(texts_.mlsDegradedTitle(), ui::TextStyle::body);
    const bool missing = degraded->kind == ffi::MlsUnavailableKind::libraryMissing;
    banner->addText(missing ? texts_.mlsDegradedHintLibraryMissing() : texts_.mlsDegradedHint(),
                    ui::TextStyle::caption, "mls-degraded-hint");
    banner->addText(degraded->message, ui::TextStyle::mono, "mls-degraded-reason");
    const auto actions = mlsDegradedActions(degraded->kind);
    if (actions.count(MlsDegradedAction::retry)) {
        banner->addAction(texts_.mlsDegradedRetry(), ui::ButtonStyle::text, "mls-degraded-retry")
            ->signal_clicked()
            .connect([this] {
                // Declared first, so it is destroyed after retry() has returned.
                async::DrainOnExit drain;
                retry();
            });
    }
    if (actions.count(MlsDegradedAction::repair)) {
        banner->addAction(texts_.mlsDegradedRepair(), ui::ButtonStyle::text, "mls-degraded-repair")
            ->signal_clicked()
            .connect([this] {
                async::DrainOnExit drain;
                confirmRepair();
            });
    }
    pack_start(*banner, false, false);
    show_all();
}

// Nothing is awaited here: the banner changes only when the subscription delivers a new degraded
// state.
void MlsDegradedBanner::retry() {
    providers_.invalidate(providers::selfMlsRuntimeProvider);
    providers_.invalidate(providers::mlsRuntimeProvider);
}

namespace {

// A free function, so no this is at hand after a wait. asking is the open dialog's future, and
// repaired is the finished text, copied while the banner still exists.
async::Future<void> runRepair(state::ProviderContainer* providers, ui::ViewHost* host,
                              std::shared_ptr<bool> alive, std::string repaired,
                              async::Future<std::optional<std::string>> asking,
                              std::function<bool()> stillShown) {
    const auto answer = co_await asking;
    // Only the confirm button's "true" goes on; "false" or no answer ends here. The degraded state
    // may also have cleared while the dialog was open, and then nothing is repaired.
    if (answer != std::optional<std::string>("true") || !*alive || !stillShown()) co_return;
    auto repairing = providers->read(providers::mlsRuntimeProvider.notifier())->repairLocalState();
    co_await repairing;
    if (!*alive) co_return;
    providers->invalidate(providers::chatRepositoryProvider);
    if (stillShown()) async::detach(host->showSnackBar({repaired, ""}), "repaired");
}

}  // namespace

void MlsDegradedBanner::confirmRepair() {
    // get_toplevel() gives the topmost widget even when that is no window, so the cast yields null
    // for a banner outside a window and no dialog opens.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr) return;
    auto* body = ui::makeLabel(texts_.mlsRepairDialogBody(), ui::TextStyle::body,
                               "mls-degraded-repair-body");
    body->set_line_wrap(true);
    body->set_max_width_chars(60);
    body->set_xalign(0);
    ui::DialogSpec spec{"mls-degraded-repair-dialog",
                        texts_.mlsRepairDialogTitle(),
                        body,
                        {{texts_.mlsRepairCancel(), "false", "mls-degraded-repair-cancel"},
                         {texts_.mlsRepairConfirm(), "true", "mls-degraded-repair-confirm"}}};
    // The check passed below reads *alive before shown_, because shown_ is reached through this.
    auto alive = alive_;
    async::detach(runRepair(&providers_, &host_, alive, texts_.mlsRepaired(),
                            ui::showDialog(*window, std::move(spec)),
                            [this, alive] { return *alive && shown_; }),
                  "repair");
}

// ---- Pending reset

PendingResetBanner::PendingResetBanner(state::ProviderContainer& providers, ui::ViewHost& host,
                                       const l10n::AppLocalizations& texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), providers_(providers), host_(host), texts_(texts) {
    set_name("pending-reset-slot");
    subscription_.emplace(providers_.listen(
        pendingRootResetProvider,
        [this](const std::optional<PendingRootReset>*,
               const std::optional<PendingRootReset>& next) { show(next); },
        true));
}

void PendingResetBanner::show(const std::optional<PendingRootReset>& reset) {
    clearChildren(*this);
    // decide() later takes the request id from this copy. The button pointers are reset along with
    // it, since the buttons they named went with the cleared children.
    reset_ = reset;
    cancel_ = approve_ = nullptr;
    if (!reset) return;
    const std::string date = recoveryDateText(reset->scheduledFor, texts_);
    auto* banner = Gtk::manage(new ui::Banner("security-high-symbolic", "pending-reset-banner"));
    banner->addText(texts_.pendingResetTitle(date), ui::TextStyle::body,
                    "pending-reset-banner-title");
    // Needs both counts and an approval still lacking: approved 1 with outstanding 2 shows the
    // line; 2 with 2, or a missing count, doesn't.
    if (reset->approved && reset->outstanding && *reset->approved < *reset->outstanding) {
        banner->addText(texts_.pendingResetApprovalRecorded(date), ui::TextStyle::body,
                        "pending-reset-approval-recorded");
    }
    banner->addText(texts_.pendingResetPasswordHint(), ui::TextStyle::caption);
    cancel_ = banner->addAction(texts_.pendingResetCancel(), ui::ButtonStyle::outlined,
                                "pending-reset-cancel");
    approve_ = banner->addAction(texts_.pendingResetApprove(), ui::ButtonStyle::filled,
                                 "pending-reset-approve");
    cancel_->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        decide(true);
    });
    approve_->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        decide(false);
    });
    pack_start(*banner, false, false);
    show_all();
    // New buttons start enabled, so a redraw during a decision must disable them again. The
    // approve path causes one itself: set() changes the state while busy_ is still true.
    setBusy(busy_);
}

void PendingResetBanner::setBusy(bool busy) {
    busy_ = busy;
    if (cancel_) cancel_->set_sensitive(!busy);
    if (approve_) approve_->set_sensitive(!busy);
}

namespace {

// What runDecide() needs from the banner, taken beforehand. The two callbacks guard themselves
// with the alive flag; the texts are plain copies.
struct Decision {
    state::ProviderContainer* providers;
    ui::ViewHost* host;
    std::shared_ptr<bool> alive;
    std::function<void(bool)> setBusy;
    std::string stopped, goingAhead, failed;
    std::function<std::string(const jsonkit::DateTime&)> recorded;
};

async::Future<void> runDecide(Decision d, models::Session session, net::Url url,
                              std::string requestId, bool cancel) {
    d.setBusy(true);
    try {
        const auto api = d.providers->read(rootRecoveryApiProvider);
        const auto pending = d.providers->read(pendingRootResetProvider.notifier());
        if (cancel) {
            auto cancelling = api->cancel(session.token, url, requestId);
            co_await cancelling;
            // Cleared only after the host accepted the cancel: if the call throws, the pending
            // reset stays and the failure text is shown.
            pending->clear();
            async::detach(d.host->showSnackBar({d.stopped, ""}), "reset stopped");
        } else {
            auto approving = api->approve(session.token, url, requestId);
            const auto counts = co_await approving;
            // Counts mean the approval was recorded and the reset stays pending; none means it
            // goes ahead, so the pending entry is dropped.
            if (counts) {
                // The state is read after the wait, as another request may have taken its place;
                // the counts are then not applied to it.
                const auto& now = pending->state();
                if (now && now->requestId == requestId) pending->set(now->withApproval(*counts));
                const auto& shown = pending->state();
                const auto when =
                    shown ? shown->scheduledFor
                          : jsonkit::DateTime::fromSystemTime(std::chrono::system_clock::now());
                async::detach(d.host->showSnackBar({d.recorded(when), ""}), "approval recorded");
            } else {
                pending->clear();
                async::detach(d.host->showSnackBar({d.goingAhead, ""}), "reset going ahead");
            }
        }
    } catch (...) {
        kLog.warning("pending reset decision failed: " +
                     log::exceptionTypeName(std::current_exception()));
        async::detach(d.host->showSnackBar({d.failed, ""}), "decision failed");
    }
    // Placed after the try block, so the buttons come back on success and on failure alike.
    if (*d.alive) d.setBusy(false);
}

}  // namespace

void PendingResetBanner::decide(bool cancel) {
    // A click with no reset, or while a decision runs, does nothing; so does a missing session or
    // an unusable host URL. Session, URL and id are copied, so a later change of state doesn't
    // redirect the running call.
    if (!reset_ || busy_) return;
    const auto session = authenticatedSession(providers_);
    if (!session) return;
    const auto url = net::Url::parse(session->operatorBaseUrl);
    if (!url) return;
    auto alive = alive_;
    // Filled by position: the three texts have the same type, and swapping them would still
    // compile.
    Decision d{&providers_,
               &host_,
               alive,
               [this, alive](bool busy) {
                   if (*alive) setBusy(busy);
               },
               texts_.pendingResetStopped(),
               texts_.pendingResetGoingAhead(),
               texts_.pendingResetFailed(),
               [this, alive](const jsonkit::DateTime& when) {
                   // Formatting needs the banner's texts_, so once the banner is gone the text is
                   // empty.
                   return *alive
                              ? texts_.pendingResetApprovalRecorded(recoveryDateText(when, texts_))
                              : std::string();
               }};
    async::detach(runDecide(std::move(d), *session, *url, reset_->requestId, cancel), "decide");
}

// ---- The column

SecureMessagingBanners::SecureMessagingBanners(state::ProviderContainer& providers,
                                               ui::ViewHost& host,
                                               const l10n::AppLocalizations& texts,
                                               Gtk::Widget* pinChanges)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      degraded_(providers, host, texts),
      missingRoot_(Gtk::ORIENTATION_VERTICAL),
      pending_(providers, host, texts),
      pinChanges_(Gtk::ORIENTATION_VERTICAL) {
    set_name("secure-messaging-banners");
    missingRoot_.set_name("mls-root-missing-slot");
    pinChanges_.set_name("root-pin-changes-slot");
    // All four slots are packed once and stay, so the order holds whichever of them has content.
    pack_start(degraded_, false, false);
    pack_start(missingRoot_, false, false);
    pack_start(pending_, false, false);
    pack_start(pinChanges_, false, false);
    if (pinChanges != nullptr) pinChanges_.pack_start(*pinChanges, false, false);
}

}  // namespace velmarin::recovery
