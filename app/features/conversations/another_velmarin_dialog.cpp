/*
 * Shows a modal dialog that asks for another host's address and answers through a future with the
 * checked address, or none. Start and Enter both run submit, which parses the text, refuses the
 * user's own address and then awaits the reachability look-up. Refusals and failed look-ups keep
 * the dialog open with an error, while a found host or a cancel goes through finish. The state
 * object and the dialog are heap-allocated and freed together on an idle turn after finish, so
 * code resuming from the look-up must first check that they still exist.
 */
#include "app/features/conversations/another_velmarin_dialog.h"

#include "app/features/conversations/another_velmarin.h"

#include <algorithm>
#include <cctype>

#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::conversations {
namespace {

// The dialog's state; it goes with the dialog.
struct AnotherVelmarinDialog {
    ActionsContext context;
    std::string ownAddress;
    // Completed once, by finish; isCompleted also tells a resuming submit that the dialog has
    // already been answered.
    async::Completer<std::optional<std::string>> done;
    Gtk::Dialog* dialog = nullptr;
    Gtk::Entry* field = nullptr;
    Gtk::Label* error = nullptr;
    Gtk::Button* cancel = nullptr;
    Gtk::Button* start = nullptr;
    Gtk::Stack* startFace = nullptr;
    bool busy = false;
    // Only this struct owns it, so a weak pointer to it expires when the struct is deleted.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    void showError(const std::optional<std::string>& text) {
        error->set_text(text.value_or(""));
        error->set_visible(text.has_value());
    }
    // Locks the field and both buttons during a look-up. Esc and closing the window still work
    // then, so finish can run while submit is waiting.
    void setBusy(bool on) {
        busy = on;
        field->set_sensitive(!on);
        cancel->set_sensitive(!on);
        start->set_sensitive(!on);
        startFace->set_visible_child(on ? "busy" : "label");
    }
    void finish(std::optional<std::string> address) {
        // The first answer wins. It also keeps the deletion below from being scheduled twice, for
        // instance when a close follows a response.
        if (done.isCompleted()) return;
        done.complete(std::move(address));
        dialog->hide();
        // finish runs inside the dialog's own signal handlers, so deleting here would destroy the
        // widget that is still emitting. The dialog goes before the state because its handlers
        // hold a raw pointer to that state.
        Glib::signal_idle().connect_once([d = dialog, self = this] {
            delete d;
            delete self;
        });
    }

    // Static with an explicit pointer, because the coroutine can outlive the object: after the
    // await, self may be used only once alive has been checked.
    static async::Future<void> submit(AnotherVelmarinDialog* self) {
        // Keeps a second Start or Enter from launching a parallel look-up.
        if (self->busy) co_return;
        const auto& t = self->context.texts;
        const std::string example(exampleShortName()), suffix(personalHostSuffix());
        const VelmarinAddressParse parsed = parseVelmarinAddress(self->field->get_text().raw());
        if (const auto* refused = std::get_if<VelmarinAddressRefused>(&parsed)) {
            // An invalid address and a ".local" one share a single text; only empty input has its
            // own.
            self->showError(refused->problem == VelmarinAddressProblem::empty
                                ? t.anotherEmpty()
                                : t.anotherInvalid(example, suffix));
            co_return;
        }
        const std::string address = std::get<VelmarinAddress>(parsed).address;
        std::string own = self->ownAddress;
        // The parsed address is already lower case, so the own address is lowered to compare
        // equal. The unsigned char parameter keeps std::tolower within its defined range.
        std::transform(own.begin(), own.end(), own.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        if (address == own) {
            self->showError(t.anotherOwn());
            co_return;
        }
        self->setBusy(true);
        self->showError(std::nullopt);
        // Taken before the await, since self may be gone afterwards.
        std::weak_ptr<int> alive = self->alive;
        auto lookup = self->context.providers->read(velmarinLookupProvider);
        auto checking = lookup->check(address);
        const VelmarinReachability answer = co_await checking;
        // The order matters: an expired alive means self is deleted and must not be read. When it
        // is still alive, a completed answer means the dialog was dismissed and only awaits its
        // idle deletion, so the late result is dropped.
        if (alive.expired() || self->done.isCompleted()) co_return;
        switch (answer) {
            case VelmarinReachability::found:
                self->finish(address);
                break;
            case VelmarinReachability::noDevice:
                // Unlocks the dialog with the typed text still in place, so the user can correct
                // it or try again.
                self->setBusy(false);
                self->showError(t.anotherNoDevice(address));
                break;
            case VelmarinReachability::unreachable:
                self->setBusy(false);
                self->showError(t.anotherUnreachable(address));
                break;
        }
    }
};

}  // namespace

async::Future<std::optional<std::string>> showAnotherVelmarinDialog(ActionsContext c,
                                                                    std::string ownAddress) {
    Gtk::Window* window = c.mounted() ? c.window() : nullptr;
    // Without a window to attach to, the caller gets the same answer as for a cancel, and nothing
    // is allocated.
    if (window == nullptr) return async::Future<std::optional<std::string>>::ready(std::nullopt);
    const auto& t = c.texts;
    const std::string example(exampleShortName()), suffix(personalHostSuffix());
    // Owned by no caller: finish is what frees it, so every way out of the dialog has to lead
    // there.
    auto* self = new AnotherVelmarinDialog();
    self->context = c;
    self->ownAddress = std::move(ownAddress);
    // Taken before any handler is connected, and returned from this local so that the return does
    // not read self.
    auto future = self->done.future();
    self->dialog = new Gtk::Dialog(t.anotherTitle(), *window, true);
    self->dialog->set_name("another-velmarin-dialog");
    self->dialog->get_style_context()->add_class("vm-dialog");
    auto* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    content->set_border_width(12);
    auto* explanation = ui::makeLabel(t.anotherExplanation(example, suffix),
                                      ui::TextStyle::bodyMuted, "another-velmarin-explanation");
    explanation->set_line_wrap(true);
    explanation->set_max_width_chars(44);
    explanation->set_xalign(0);
    content->pack_start(*explanation, false, false);
    self->field = Gtk::manage(new Gtk::Entry());
    self->field->set_name("anotherVelmarinField");
    self->field->set_placeholder_text(t.anotherHint(suffix));
    self->field->set_input_purpose(Gtk::INPUT_PURPOSE_URL);
    // These only advise the input method; parseVelmarinAddress does the actual lowering and
    // checking.
    self->field->set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI |
                                 Gtk::INPUT_HINT_LOWERCASE);
    content->pack_start(*self->field, false, false);
    self->error = ui::makeLabel("", ui::TextStyle::danger, "another-velmarin-error");
    self->error->set_line_wrap(true);
    // GTK applies the line limit only to a label that both wraps and ellipsizes, so the three
    // settings belong together.
    self->error->set_lines(3);
    self->error->set_ellipsize(Pango::ELLIPSIZE_END);
    self->error->set_max_width_chars(44);
    self->error->set_xalign(0);
    content->pack_start(*self->error, false, false);
    self->dialog->get_content_area()->pack_start(*content, true, true);

    self->cancel = self->dialog->add_button(t.dialogCancel(), 0);
    self->cancel->set_name("another-velmarin-cancel");
    // Packed into the action area by hand instead of through add_button, so a click emits no
    // response. A response would reach the handler below and finish the dialog with none before
    // the look-up ran.
    self->start = Gtk::manage(new Gtk::Button());
    self->start->set_name("anotherVelmarinStart");
    self->startFace = Gtk::manage(new Gtk::Stack());
    self->startFace->add(*Gtk::manage(new Gtk::Label(t.anotherStart())), "label");
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_name("another-velmarin-busy");
    spinner->start();
    self->startFace->add(*spinner, "busy");
    self->start->add(*self->startFace);
    self->dialog->get_action_area()->pack_end(*self->start, false, false);

    // "Cancel", Esc and closing the window all answer none.
    self->dialog->signal_response().connect([self](int) {
        // Declared first so that its destructor runs last, once finish has completed the future.
        async::DrainOnExit drain;
        self->finish(std::nullopt);
    });
    // Connected ahead of the default handler by the false argument; returning true then stops
    // GTK's own close handling, leaving destruction to finish.
    self->dialog->signal_delete_event().connect(
        [self](GdkEventAny*) {
            async::DrainOnExit drain;
            self->finish(std::nullopt);
            return true;
        },
        false);
    self->start->signal_clicked().connect([self] {
        async::DrainOnExit drain;
        async::detach(AnotherVelmarinDialog::submit(self), "another velmarin");
    });
    self->field->signal_activate().connect([self] {
        async::DrainOnExit drain;
        async::detach(AnotherVelmarinDialog::submit(self), "another velmarin");
    });
    // An error describes the text that was submitted, so it disappears at the first edit.
    self->field->signal_changed().connect([self] {
        if (self->error->get_visible()) self->showError(std::nullopt);
    });
    self->dialog->show_all();
    // Has to follow show_all, which would otherwise leave the empty error label visible.
    self->showError(std::nullopt);
    self->startFace->set_visible_child("label");
    self->field->grab_focus();
    return future;
}

}  // namespace velmarin::conversations
