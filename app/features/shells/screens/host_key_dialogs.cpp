/*
 * Asks the user about a host's key and gives the answer as a future bool. The first-use question
 * is a bottom sheet whose closing value is a string, and "matches" is the one that means yes. A
 * changed key is shown on a cover over the whole window, where trusting takes a second
 * confirmation in a dialog. The cover manages its own lifetime: its first final answer completes
 * the future, takes it off the host and has it deleted.
 */
#include "app/features/shells/screens/host_key_dialogs.h"

#include <memory>

#include "toolkit/ui/style.h"

namespace velmarin::shells {

namespace {

Gtk::Label* wrapped(const std::string& text, ui::TextStyle style, const std::string& name = {}) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_xalign(0);
    label->set_line_wrap(true);
    // Breaks inside a word when it does not fit a line, which a fingerprint or long host name
    // without spaces needs.
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    label->set_max_width_chars(60);
    return label;
}

// The texts and strings are taken by value, because the coroutine uses them past the caller's
// return. The host is a bare pointer and must outlive the answer.
async::Future<bool> firstUse(ui::ViewHost* host, l10n::AppLocalizations texts,
                             std::string fingerprint, std::string hostName) {
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    content->pack_start(*wrapped(texts.shellFirstUseTitle(hostName), ui::TextStyle::title,
                                 "shell-host-key-first-use-title"),
                        false, false);
    content->pack_start(*wrapped(texts.shellFirstUseText(hostName), ui::TextStyle::body), false,
                        false);
    content->pack_start(
        *fingerprintBlock(texts.shellHostKey(), fingerprint, "shell-host-key-fingerprint"), false,
        false);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_halign(Gtk::ALIGN_END);
    auto* cancel = ui::makeButton(texts.shellCancel(), ui::ButtonStyle::text,
                                  "shell-host-key-first-use-cancel");
    auto* matches =
        ui::makeButton(texts.shellItMatches(), ui::ButtonStyle::filled, "shell-host-key-matches");
    buttons->pack_start(*cancel, false, false);
    buttons->pack_start(*matches, false, false);
    content->pack_start(*buttons, false, false);

    // A click beside the sheet dismisses it.
    auto beside = std::make_unique<Gtk::EventBox>();
    beside->set_name("shell-host-key-first-use-outside");
    // Catches clicks without drawing anything over the view below.
    beside->set_visible_window(false);
    beside->signal_button_press_event().connect([host](GdkEventButton*) {
        host->closeSheet(std::nullopt);
        // Marks the press as handled, so it goes no further.
        return true;
    });
    host->add_overlay(*beside);
    beside->show();

    cancel->signal_clicked().connect([host] { host->closeSheet(std::nullopt); });
    matches->signal_clicked().connect([host] { host->closeSheet(std::string("matches")); });
    async::Future<std::optional<std::string>> answer =
        host->showBottomSheet(*content, "shell-host-key-first-use");
    std::optional<std::string> result;
    // A failed sheet leaves result empty, which compares unequal to "matches" and so counts as no.
    // Catching here also makes sure that the overlay is removed below.
    try {
        result = co_await answer;
    } catch (const std::exception&) {
    }
    // The coroutine owns this widget, so it leaves the host before the unique_ptr destroys it.
    host->Gtk::Container::remove(*beside);
    co_return result == "matches";
}

// Created with new and deleted by finish, not by its container. The children are managed and go
// with it.
class ChangedKeyCover : public Gtk::EventBox {
public:
    ChangedKeyCover(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                    const std::string& hostName, const std::string& trusted,
                    const std::string& reported)
        : host_(host) {
        set_name("shell-host-key-changed");
        get_style_context()->add_class("vm-error-container");
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        // Scrolls vertically when the window is too low, so the buttons at the bottom stay
        // reachable.
        scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
        auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
        column->set_border_width(24);
        column->set_halign(Gtk::ALIGN_CENTER);
        auto* icon = Gtk::make_managed<Gtk::Image>();
        icon->set_from_icon_name("security-low-symbolic", Gtk::ICON_SIZE_DIALOG);
        icon->set_pixel_size(48);
        icon->set_name("shell-host-key-changed-icon");
        icon->get_style_context()->add_class("vm-icon-danger");
        column->pack_start(*icon, false, false);
        column->pack_start(*wrapped(texts.shellKeyChangedHeadline(hostName),
                                    ui::TextStyle::headline, "shell-host-key-changed-headline"),
                           false, false);
        column->pack_start(*wrapped(texts.shellKeyChangedText(hostName), ui::TextStyle::body),
                           false, false);
        column->pack_start(
            *fingerprintBlock(texts.shellTrustedKey(), trusted, "shell-host-key-trusted"), false,
            false);
        column->pack_start(
            *fingerprintBlock(texts.shellKeyReportedNow(), reported, "shell-host-key-reported"),
            false, false);
        auto* back = ui::makeButton(texts.shellGoBack(), ui::ButtonStyle::filled,
                                    "shell-host-key-changed-back");
        auto* trust = ui::makeButton(texts.shellTrustNewKey(hostName), ui::ButtonStyle::text,
                                     "shell-host-key-changed-trust");
        // The caption contains the host name and can be long, so it wraps. A button whose child is
        // not a plain label is left as it is.
        if (auto* l = dynamic_cast<Gtk::Label*>(trust->get_child())) {
            l->set_line_wrap(true);
            ui::centerText(*l);
        }
        // pack_end fills from the bottom up, so the trust button, packed first, ends up lowest
        // with "Go back" above it.
        column->pack_end(*trust, false, false);
        column->pack_end(*back, false, false);
        scroller->add(*column);
        add(*scroller);
        back->signal_clicked().connect([this] { finish(false); });
        // Copies the texts and the name, since the constructor's references may be gone by the
        // time of the click.
        trust->signal_clicked().connect([this, texts, hostName] { confirm(texts, hostName); });
    }

    async::Future<bool> result() { return done_.future(); }

private:
    void confirm(l10n::AppLocalizations texts, std::string hostName) {
        auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
        // A cover that is not inside a window has no parent for the dialog. It then stays up,
        // unanswered.
        if (window == nullptr) return;
        auto* text = wrapped(texts.shellTrustConfirm(hostName), ui::TextStyle::body);
        text->set_margin_start(16);
        text->set_margin_end(16);
        async::Future<std::optional<std::string>> asking = ui::showDialog(
            *window, {"shell-host-key-changed-confirmation",
                      texts.shellTrust(),
                      text,
                      {{texts.shellCancel(), "cancel", "shell-host-key-changed-confirm-cancel"},
                       {texts.shellTrust(), "trust", "shell-host-key-changed-confirm"}},
                      420,
                      -1});
        // The dialog may be answered after the cover is gone. finish resets alive_, so an expired
        // pointer tells the callback not to touch this.
        std::weak_ptr<bool> alive = alive_;
        asking.onComplete([this, alive, asking] {
            if (alive.expired() || !asking.hasValue()) return;
            // Any other answer leaves the cover up, and the user can still go back or press trust
            // again.
            if (*asking.peek() == std::optional<std::string>("trust")) finish(true);
        });
    }

    void finish(bool trusted) {
        // The cover stays alive until the main loop is idle, so a second answer can still arrive.
        // It must not complete the future again or schedule a second delete.
        if (done_.isCompleted()) return;
        done_.complete(trusted);
        alive_.reset();
        host_.Gtk::Container::remove(*this);
        // finish can run inside the click handler of a child button. Deleting at once would
        // destroy that button while its signal is still being emitted, so the delete waits for the
        // idle loop.
        Glib::signal_idle().connect_once([self = this] { delete self; });
    }

    ui::ViewHost& host_;
    async::Completer<bool> done_;
    // Its value is not read; what counts is whether the object still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

Gtk::Widget* fingerprintBlock(const std::string& label, const std::string& fingerprint,
                              const std::string& name) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    box->set_name(name);
    box->pack_start(*wrapped(label, ui::TextStyle::label), false, false);
    // The text gets its own widget name: "shell-host-key-trusted" gives
    // "shell-host-key-trusted-text".
    auto* text = wrapped(fingerprint, ui::TextStyle::mono, name + "-text");
    text->set_selectable(true);
    box->pack_start(*text, false, false);
    return box;
}

async::Future<bool> showHostKeyFirstUse(ui::ViewHost& host, l10n::AppLocalizations texts,
                                        std::string fingerprint, std::string hostName) {
    return firstUse(&host, std::move(texts), std::move(fingerprint), std::move(hostName));
}

async::Future<bool> showHostKeyChanged(ui::ViewHost& host, l10n::AppLocalizations texts,
                                       std::string hostName, std::string trusted,
                                       std::string reported) {
    auto* cover = new ChangedKeyCover(host, texts, hostName, trusted, reported);
    host.add_overlay(*cover);
    cover->show_all();
    return cover->result();
}

}  // namespace velmarin::shells
