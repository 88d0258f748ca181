/*
 * Shows a form for reporting an address or one of its messages, sends the report, optionally
 * blocks the sender, and tells the user how it went. The widgets write into form_, and sync()
 * carries its state back to them, so form_ decides what can be pressed. The send button starts
 * run(), a detached coroutine that copies what it needs, awaits sendReport() and touches the sheet
 * or the host again only after checking that each still exists. sendReport() files first and
 * blocks second, and folds both outcomes into one ReportResult.
 */
#include "app/features/chat/report_sheet.h"

#include <memory>

#include "app/data/api/chat_repository.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_small_providers.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::chat {
namespace {

const log::Logger& logger() {
    static const log::Logger l("velmarin.chat");
    return l;
}

// Whether a widget that a late answer needs still exists.
class Watch {
public:
    // The callback gets the address of the flag on the heap, which stays put however long the
    // Watch lives, and clears it when the widget is destroyed.
    explicit Watch(Gtk::Widget& widget) : widget_(widget) {
        widget.add_destroy_notify_callback(alive_.get(), [](void* data) -> void* {
            *static_cast<bool*>(data) = false;
            return nullptr;
        });
    }
    ~Watch() {
        // Taken back while the widget lives, or its later destruction would write into a freed
        // flag. Once the flag is false, widget_ refers to a destroyed object and must not be
        // touched.
        if (*alive_) widget_.remove_destroy_notify_callback(alive_.get());
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    bool operator()() const { return *alive_; }

private:
    Gtk::Widget& widget_;
    std::unique_ptr<bool> alive_ = std::make_unique<bool>(true);
};

class ReportSheetView : public Gtk::Box {
public:
    // The host and the providers are kept by reference and have to outlive the view; the texts are
    // copied. Signal handlers that call sync() must not get that far before send_ is set, since
    // sync() uses it unchecked.
    ReportSheetView(ui::ViewHost& host, state::ProviderContainer& providers,
                    const l10n::AppLocalizations& texts, std::string address,
                    const std::string& displayName, std::optional<std::string> messageId)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8),
          host_(host),
          providers_(providers),
          texts_(texts),
          address_(std::move(address)),
          messageId_(std::move(messageId)) {
        set_name("report-sheet-content");
        set_margin_start(16);
        set_margin_end(16);
        set_margin_top(12);
        set_margin_bottom(12);
        auto* title =
            ui::makeLabel(texts_.reportTitle(displayName), ui::TextStyle::title, "report-title");
        title->set_halign(Gtk::ALIGN_START);
        pack_start(*title, false, false);

        Gtk::RadioButton::Group group;
        for (ReportReason reason : kReportReasons) {
            auto* radio = Gtk::make_managed<Gtk::RadioButton>(group, labelOf(texts_, reason));
            radio->set_name("report-reason-" + std::string(wireOf(reason)));
            radio->signal_toggled().connect([this, radio, reason] {
                // A change of choice toggles two buttons, the one left and the one picked; only
                // the picked one may set the reason.
                if (!radio->get_active()) return;
                form_.choose(reason);
                sync();
            });
            pack_start(*radio, false, false);
            radios_.push_back(radio);
        }
        // No reason until one is picked: an inactive member of the group
        // stands for none.
        none_.join_group(*radios_.front());
        none_.set_active(true);

        note_.set_name("report-note");
        note_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
        // Tab moves on to the next control instead of being typed into the note.
        note_.set_accepts_tab(false);
        hint_.set_text(texts_.reportNoteHint());
        hint_.set_name("report-note-hint");
        hint_.set_halign(Gtk::ALIGN_START);
        hint_.set_valign(Gtk::ALIGN_START);
        hint_.set_margin_start(6);
        hint_.set_margin_top(4);
        ui::applyTextStyle(hint_, ui::TextStyle::bodyMuted);
        noteScroll_.add(note_);
        noteScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        noteScroll_.set_shadow_type(Gtk::SHADOW_IN);
        // One to three lines.
        noteScroll_.set_min_content_height(28);
        noteScroll_.set_max_content_height(72);
        // The box follows the note's own height between the two limits; beyond 72 it scrolls.
        noteScroll_.set_propagate_natural_height(true);
        noteFrame_.add(noteScroll_);
        noteFrame_.add_overlay(hint_);
        // The hint lies over the text view; letting the pointer through keeps a click on it
        // landing in the note.
        noteFrame_.set_overlay_pass_through(hint_, true);
        pack_start(noteFrame_, false, false);
        // The buffer is empty at first, so the hint starts visible with show_all() and needs no
        // call here.
        note_.get_buffer()->signal_changed().connect(
            [this] { hint_.set_visible(note_.get_buffer()->size() == 0); });

        auto* privacy =
            ui::makeLabel(texts_.reportPrivacyLine(), ui::TextStyle::caption, "report-privacy");
        privacy->set_halign(Gtk::ALIGN_START);
        pack_start(*privacy, false, false);

        blockToo_.set_label(texts_.reportBlockToo());
        blockToo_.set_name("report-block-too");
        // Set before the handler is connected: a toggle at this point would run sync() while send_
        // is still null.
        blockToo_.set_active(form_.blockToo());
        blockToo_.signal_toggled().connect([this] {
            form_.setBlockToo(blockToo_.get_active());
            sync();
        });
        pack_start(blockToo_, false, false);

        send_ = ui::makeButton(texts_.reportSend(), ui::ButtonStyle::filled, "report-send");
        send_->set_halign(Gtk::ALIGN_END);
        send_->signal_clicked().connect([this] {
            // run() reads the chosen reason without a check, so it must start only when the form
            // says it can send.
            if (form_.canSend()) async::detach(run(), "report");
        });
        pack_start(*send_, false, false);
        show_all();
        sync();
    }

private:
    // Called after each change of form_. During a send it locks the inputs, so the form on screen
    // stays what was sent.
    void sync() {
        send_->set_sensitive(form_.canSend());
        note_.set_sensitive(!form_.sending());
        blockToo_.set_sensitive(!form_.sending());
        // set_active() on a changed value fires the toggle handler, which calls sync() again; by
        // then box and form agree, and the calls end there.
        if (blockToo_.get_active() != form_.blockToo()) blockToo_.set_active(form_.blockToo());
        for (std::size_t i = 0; i < radios_.size(); ++i)
            radios_[i]->set_sensitive(!form_.sending());
    }

    // The sheet can be closed while the answer is awaited, but the coroutine goes on. After the
    // co_await, members may be used only behind sheetShown(), and the host only behind
    // hostShown().
    async::Future<void> run() {
        // Everything the send needs after the sheet may be gone is taken first.
        ui::ViewHost* host = &host_;
        state::ProviderContainer* providers = &providers_;
        const l10n::AppLocalizations texts = texts_;
        const Watch sheetShown(*this);
        const Watch hostShown(host_);
        ReportRequest request;
        request.address = address_;
        request.messageId = messageId_;
        request.note = note_.get_buffer()->get_text().raw();
        request.reason = *form_.reason();
        request.blockToo = form_.blockToo();
        // Set before the request starts, so the controls are locked before the first wait and a
        // second click cannot send the report twice.
        form_.setSending(true);
        sync();
        auto sending = sendReport(*providers, std::move(request));
        const ReportResult result = co_await sending;
        if (result == ReportResult::notSent) {
            // The form stays as it was, to try again.
            if (!sheetShown()) co_return;
            // Unlocks the form with reason, note and block choice kept; the failure notice below
            // is still shown.
            form_.setSending(false);
            sync();
        } else if (sheetShown()) {
            // Closing may destroy this view, so what follows uses only the locals: the host
            // pointer, its watch and the copied texts.
            host->closeSheet(std::string("sent"));
        }
        if (!hostShown()) co_return;
        ui::SnackBarSpec spec;
        spec.text = reportResultText(texts, result);
        spec.name = "report-notice";
        async::detach(host->showSnackBar(std::move(spec)), "report notice");
    }

    ui::ViewHost& host_;
    state::ProviderContainer& providers_;
    l10n::AppLocalizations texts_;
    std::string address_;
    std::optional<std::string> messageId_;
    ReportForm form_;
    std::vector<Gtk::RadioButton*> radios_;
    Gtk::RadioButton none_;
    Gtk::Overlay noteFrame_;
    Gtk::ScrolledWindow noteScroll_;
    Gtk::TextView note_;
    Gtk::Label hint_;
    Gtk::CheckButton blockToo_;
    Gtk::Button* send_ = nullptr;
};

}  // namespace

// These words go to the repository as the report's reason and are independent of the translated
// labels, so rewording a label in labelOf() must not touch them.
std::string_view wireOf(ReportReason reason) {
    switch (reason) {
        case ReportReason::spam:
            return "spam";
        case ReportReason::abuse:
            return "abuse";
        case ReportReason::impersonation:
            return "impersonation";
        case ReportReason::illegal:
            return "illegal";
        case ReportReason::other:
            break;
    }
    return "other";
}

std::string labelOf(const l10n::AppLocalizations& texts, ReportReason reason) {
    switch (reason) {
        case ReportReason::spam:
            return texts.reportReasonSpam();
        case ReportReason::abuse:
            return texts.reportReasonAbuse();
        case ReportReason::impersonation:
            return texts.reportReasonImpersonation();
        case ReportReason::illegal:
            return texts.reportReasonIllegal();
        case ReportReason::other:
            // Leaving the switch here lets the last return also serve a value outside the enum.
            break;
    }
    return texts.reportReasonOther();
}

// The two sent results differ only in who received the report; a failed block has its own text, so
// the user learns that the report itself went through.
std::string reportResultText(const l10n::AppLocalizations& texts, ReportResult result) {
    switch (result) {
        case ReportResult::sentToSupport:
            return texts.reportSentEscalated();
        case ReportResult::sentToOwner:
            return texts.reportSentOwner();
        case ReportResult::sentButNotBlocked:
            return texts.reportBlockFailed();
        case ReportResult::notSent:
            break;
    }
    return texts.reportFailed();
}

// The request is taken by value because the coroutine reads its address again after the first
// wait; the providers are a reference and must live until the end. Exceptions derived from
// std::exception become results and are logged, so callers need no handler for those.
async::Future<ReportResult> sendReport(state::ProviderContainer& providers, ReportRequest request) {
    bool escalated = false;
    try {
        auto filing = providers.read(providers::chatRepositoryProvider)
                          ->fileReport(request.address, request.messageId, request.note,
                                       std::string(wireOf(request.reason)));
        const auto filed = co_await filing;
        escalated = filed.escalated;
    } catch (const std::exception& e) {
        logger().warning("report not sent", e.what());
        co_return ReportResult::notSent;
    }
    // Reached only once the report is filed, so a failed report never blocks anyone. A failure
    // from here on must not come back as notSent, or the form would invite the user to send the
    // same report again.
    if (request.blockToo) {
        try {
            auto blocking = providers.read(providers::blockedSendersProvider.notifier())
                                ->block(request.address);
            co_await blocking;
        } catch (const std::exception& e) {
            logger().warning("report sent, block failed", e.what());
            co_return ReportResult::sentButNotBlocked;
        }
    }
    // A successful block does not show in the result: with or without it, only `escalated`
    // decides.
    co_return escalated ? ReportResult::sentToSupport : ReportResult::sentToOwner;
}

async::Future<void> showReportSheet(ui::ViewHost& host, state::ProviderContainer& providers,
                                    const l10n::AppLocalizations& texts, std::string address,
                                    std::string displayName, std::optional<std::string> messageId) {
    // The view copies the texts and takes over the address and message id before the first wait.
    // The future ends when the host's future for the sheet does.
    auto* sheet = Gtk::make_managed<ReportSheetView>(host, providers, texts, std::move(address),
                                                     displayName, std::move(messageId));
    auto showing = host.showBottomSheet(*sheet, "report-sheet");
    co_await showing;
}

}  // namespace velmarin::chat
