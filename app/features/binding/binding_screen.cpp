/*
 * Builds the connect screen, its code cards, the sheet for one owned Velmarin and the QR scanner
 * screen. Typed codes, scans, links and account enrollment end in the binding notifier, while the
 * manual form goes through the chat pairing notifier. Results do not come back to the caller but
 * through the listeners set up in the BindingScreen constructor, which compare each state with the
 * last one seen. Callbacks that may arrive late check a shared alive flag before they touch the
 * screen. Links wait in providers until consumePending takes them and asks the user.
 */
#include "app/features/binding/binding_screen.h"

#include "app/features/account/account_views.h"
#include "app/features/recovery/recovery_state.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/external_links.h"
#include "app/providers/identity_providers.h"
#include "app/providers/idle_sign_out.h"
#include "app/routing/deep_links.h"
#include "app/routing/routes.h"
#include "app/services/binding/eyeball_codec.h"
#include "app/services/device_label.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

// The logger is a function-local static, built at the first call and shared by all later ones.
const log::Logger& bindingLog() {
    static const log::Logger logger("velmarin.binding");
    return logger;
}

constexpr const char* kOperatorExample = "https://operator.example.org";
constexpr const char* kVelmarinExample = "kitchen.example.org";

// A labelled entry with its error line below.
struct Field {
    // Both pointers refer to managed widgets owned by the form they were packed into, so a Field
    // is valid as long as that form is and can be copied freely.
    Gtk::Entry* entry = nullptr;
    Gtk::Label* error = nullptr;

    std::string text() const { return entry->get_text(); }
    // Passing nothing empties and hides the line, so one call both sets and clears an error.
    void setError(const std::optional<std::string>& text) {
        error->set_text(text.value_or(""));
        error->set_visible(text.has_value());
    }
};

// Packs caption, entry and error line into the form in that order and derives the widget names
// from one base: code-pairing gives code-pairing-label and code-pairing-error. The returned Field
// leaves out the caption, which needs no later change.
Field addField(Gtk::Box& form, const std::string& label, const std::string& hint,
               const std::string& name, Gtk::InputPurpose purpose = Gtk::INPUT_PURPOSE_FREE_FORM) {
    auto* caption = ui::makeLabel(label, ui::TextStyle::label, name + "-label");
    caption->set_xalign(0);
    form.pack_start(*caption, false, false);
    Field f;
    f.entry = Gtk::make_managed<Gtk::Entry>();
    f.entry->set_name(name);
    f.entry->set_placeholder_text(hint);
    f.entry->set_input_purpose(purpose);
    // The caption names the field for screen readers too (labelled-by).
    caption->set_mnemonic_widget(*f.entry);
    form.pack_start(*f.entry, false, false);
    f.error = ui::makeLabel("", ui::TextStyle::danger, name + "-error");
    f.error->set_xalign(0);
    // The show_all calls of the parents would otherwise reveal the empty error line; with this
    // set, only setError shows it.
    f.error->set_no_show_all(true);
    form.pack_start(*f.error, false, false);
    return f;
}

// Text made of whitespace alone counts as empty, in line with the trimming done before values are
// sent.
bool blank(const std::string& text) {
    return binding::trimmed(text).empty();
}

// "Required" under each empty field; true when all are filled.
bool requireFilled(std::initializer_list<Field*> fields, const l10n::AppLocalizations& texts) {
    bool filled = true;
    // The loop does not stop at the first empty field, so all missing ones are marked at once.
    // Filled fields lose their old error in the same pass.
    for (Field* f : fields) {
        const bool empty = blank(f->text());
        f->setError(empty ? std::optional(texts.codeRequired()) : std::nullopt);
        filled = filled && !empty;
    }
    return filled;
}

// The operator field's address, or none with the field's error shown.
std::optional<net::Url> operatorOf(Field& field, const l10n::AppLocalizations& texts) {
    binding::OperatorAddress address = binding::readOperatorAddress(field.text());
    if (address.problem == binding::OperatorAddressProblem::none) return address.url;
    // Insecure has its own text; each other problem is reported as unreadable.
    field.setError(address.problem == binding::OperatorAddressProblem::insecure
                       ? texts.codeOperatorInsecure()
                       : texts.codeOperatorUnreadable());
    return std::nullopt;
}

}  // namespace

// The card for typed codes: a button until it is opened, then the form.
class EyeballCodeCard : public Gtk::Box {
public:
    // Builds the whole form at once and then hides it, so expand only has to switch visibility and
    // typed text is never lost by rebuilding. The enroll callback receives the finished
    // credential; the card itself starts nothing.
    EyeballCodeCard(const l10n::AppLocalizations& texts,
                    std::function<void(models::PairingCredential)> enroll)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL), texts_(texts), enroll_(std::move(enroll)) {
        set_name("code-card");
        open_ =
            ui::makeButton(texts_.connectEnterCode(), ui::ButtonStyle::outlined, "code-card-open");
        open_->set_image_from_icon_name("input-keyboard-symbolic");
        open_->set_always_show_image(true);
        open_->signal_clicked().connect([this] { expand(); });
        pack_start(*open_, false, false);
        // A container's border width lies outside its CSS box, so the card's
        // padding is the border of a column inside it.
        form_.set_orientation(Gtk::ORIENTATION_VERTICAL);
        form_.get_style_context()->add_class("vm-card");
        form_.set_name("code-card-form");
        body_.set_spacing(4);
        body_.set_border_width(16);
        form_.pack_start(body_, true, true);
        operator_ = addField(body_, texts_.codeOperatorUrl(), kOperatorExample, "code-operator",
                             Gtk::INPUT_PURPOSE_URL);
        velmarin_ = addField(body_, texts_.codeVelmarin(), kVelmarinExample, "code-velmarin");
        code_ =
            addField(body_, texts_.codePairingCode(), texts_.codePairingCodeHint(), "code-pairing");
        auto* connect =
            ui::makeButton(texts_.codeConnect(), ui::ButtonStyle::filled, "code-connect");
        connect->set_halign(Gtk::ALIGN_END);
        connect->signal_clicked().connect([this] { submit(); });
        // Enter in the code field connects, as the button does.
        code_.entry->signal_activate().connect([this] { submit(); });
        body_.pack_start(*connect, false, false);
        pack_start(form_, false, false);
        show_all();
        // The order matters: show_all first makes the children visible, then the form is closed to
        // later show_all calls and hidden. Without the flag, the show_all of the surrounding
        // screen would open the form again.
        form_.set_no_show_all(true);
        form_.hide();
    }

    bool expanded() const { return expanded_; }
    void expand() {
        // Expanding works one way and once. revealCodeCard may call this on an open card, and
        // returning here keeps error lines that are already showing.
        if (expanded_) return;
        expanded_ = true;
        open_->hide();
        form_.show();
        for (Field* f : {&operator_, &velmarin_, &code_})
            f->error->hide();
    }

private:
    // Checks run from emptiness over the code to the operator address, and the first that fails
    // ends the attempt with its error shown. The enroll callback is reached only when all three
    // pass.
    void submit() {
        code_.setError(std::nullopt);
        if (!requireFilled({&operator_, &velmarin_, &code_}, texts_)) return;
        // The resolved form of the code goes into the credential, not the typed text; no result
        // means the code could not be read.
        std::optional<std::string> code = binding::resolvePairingCode(code_.text());
        if (!code) {
            code_.setError(texts_.codeUnreadable());
            return;
        }
        // The parsed address serves only as a check here. The credential carries the typed text,
        // trimmed.
        if (!operatorOf(operator_, texts_)) return;
        models::PairingCredential credential;
        credential.operatorUrl = binding::trimmed(operator_.text());
        credential.secret = *code;
        credential.velmarin = binding::trimmed(velmarin_.text());
        credential.source = "qr";
        if (enroll_) enroll_(std::move(credential));
    }

    // Held by value, so the click handlers do not depend on the lifetime of the constructor's
    // argument.
    l10n::AppLocalizations texts_;
    std::function<void(models::PairingCredential)> enroll_;
    Gtk::Button* open_ = nullptr;
    Gtk::Box form_;
    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL};
    Field operator_, velmarin_, code_;
    bool expanded_ = false;
};

// "Advanced": the code exactly as typed, with a device label of one's own,
// through the pairing state's enrollment.
class ManualFormCard : public Gtk::Expander {
public:
    using Submit = std::function<void(std::string velmarin, data::PairingCodeCredential credential,
                                      std::string deviceLabel, net::Url operatorUrl)>;
    ManualFormCard(const l10n::AppLocalizations& texts, state::ProviderContainer& providers,
                   Submit submit)
        : Gtk::Expander(texts.codeAdvanced()), texts_(texts), submit_(std::move(submit)) {
        set_name("manual-card");
        form_.set_orientation(Gtk::ORIENTATION_VERTICAL);
        form_.set_spacing(4);
        form_.set_border_width(16);
        operator_ = addField(form_, texts_.codeOperatorUrl(), kOperatorExample, "manual-operator",
                             Gtk::INPUT_PURPOSE_URL);
        velmarin_ = addField(form_, texts_.codeVelmarin(), kVelmarinExample, "manual-velmarin");
        label_ = addField(form_, texts_.codeDeviceLabel(), texts_.codeDefaultDeviceLabel(),
                          "manual-label");
        // The field starts with the generic label, which also serves as the mark for an untouched
        // field when the device's own label arrives.
        label_.entry->set_text(texts_.codeDefaultDeviceLabel());
        code_ =
            addField(form_, texts_.codePairingCode(), texts_.codePairingCodeHint(), "manual-code");
        auto* pair = ui::makeButton(texts_.codePair(), ui::ButtonStyle::filled, "manual-pair");
        pair->set_halign(Gtk::ALIGN_END);
        pair->signal_clicked().connect([this] { submitForm(); });
        code_.entry->signal_activate().connect([this] { submitForm(); });
        form_.pack_start(*pair, false, false);
        add(form_);
        // The default label arrives later; a label the user typed stays.
        auto label = providers.read(services::defaultDeviceLabelProvider.future());
        // The provider's future can complete after the card is gone. The callback holds a weak
        // reference to the flag, not to the card, and looks at it before it uses any member.
        std::weak_ptr<bool> alive = alive_;
        label.onComplete([this, alive, label] {
            auto live = alive.lock();
            if (!live || !*live || label.hasError()) return;
            // Only a field that still holds the generic label is replaced. Anything else was typed
            // by the user, and that includes a field that was emptied.
            if (label_.text() == texts_.codeDefaultDeviceLabel())
                label_.entry->set_text(*label.peek());
        });
    }
    // Cleared at the start of destruction, while the members still exist, so a callback that runs
    // during teardown already sees the card as gone.
    ~ManualFormCard() override { *alive_ = false; }

private:
    // The label is not among the required fields, so it may be sent empty. Unlike the card for
    // typed codes, this form passes the parsed URL on and only trims the code, without
    // resolvePairingCode.
    void submitForm() {
        if (!requireFilled({&operator_, &velmarin_, &code_}, texts_)) return;
        std::optional<net::Url> url = operatorOf(operator_, texts_);
        if (!url) return;
        data::PairingCodeCredential credential{binding::trimmed(code_.text()), "clipboard",
                                               std::nullopt};
        if (submit_)
            submit_(binding::trimmed(velmarin_.text()), std::move(credential),
                    binding::trimmed(label_.text()), *url);
    }

    l10n::AppLocalizations texts_;
    Submit submit_;
    Gtk::Box form_;
    Field operator_, velmarin_, label_, code_;
    // Callbacks test two things: the weak pointer expires once this member is destroyed, and the
    // value is false from the start of the destructor.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

namespace {

// The sheet of one owned Velmarin: whether its operator answers, and the
// ways to connect it.
class ConnectSheet : public Gtk::Box {
public:
    // The sheet takes copies of the texts, names and callbacks, but holds the host by reference,
    // so the host must outlive it. The probe starts as soon as the widgets exist.
    ConnectSheet(const l10n::AppLocalizations& texts, std::string velmarin, std::string operatorUrl,
                 bool signedIn, std::shared_ptr<async::Clock> clock,
                 std::function<void()> revealCode,
                 std::function<void(std::string, net::Url)> hubEnroll, ui::ViewHost& host)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12),
          texts_(texts),
          velmarin_(std::move(velmarin)),
          operatorUrl_(std::move(operatorUrl)),
          signedIn_(signedIn),
          clock_(std::move(clock)),
          revealCode_(std::move(revealCode)),
          hubEnroll_(std::move(hubEnroll)),
          host_(host) {
        set_border_width(24);
        auto* title = ui::makeLabel(velmarin_, ui::TextStyle::title, "connect-sheet-title");
        title->set_xalign(0);
        pack_start(*title, false, false);
        pack_start(body_, false, false);
        body_.set_orientation(Gtk::ORIENTATION_VERTICAL);
        body_.set_spacing(12);
        show_all();
        // Last, because it renders into body_, which has to be packed and set up by then.
        fetchFlag();
    }
    ~ConnectSheet() override { *alive_ = false; }

private:
    // Runs at opening and again for each retry. The pending result is rendered first, so the
    // spinner replaces the old answer while the new probe runs.
    void fetchFlag() {
        result_ = {binding::Probe::pending, false};
        render();
        auto probe = binding::probeOperator(operatorUrl_, clock_);
        std::weak_ptr<bool> alive = alive_;
        probe.onComplete([this, alive, probe] {
            auto live = alive.lock();
            if (!live || !*live) return;
            // probeOperator turns its own failures into a silent result; should the future fail
            // all the same, a default ProbeResult is used, because peek has no value then.
            result_ = probe.hasError() ? binding::ProbeResult{} : *probe.peek();
            render();
        });
    }

    // Rebuilds the body from result_ alone, so each change of the result needs a call. Pending
    // shows a spinner, silent a message with a retry button, and an answer the account button
    // where it applies. The button for typing a code follows in all cases.
    void render() {
        // gtkmm keeps a managed widget alive when it is removed from its container, so that it can
        // be moved elsewhere. Each old child therefore has to be deleted here, or it would leak at
        // each render. get_children returns a list of its own, so removing while looping is fine.
        for (Gtk::Widget* child : body_.get_children())
            body_.remove(*child), delete child;
        using binding::Probe;
        if (result_.probe == Probe::pending) {
            auto* spinner = Gtk::manage(new Gtk::Spinner());
            spinner->set_name("connect-sheet-pending");
            spinner->start();
            body_.pack_start(*spinner, false, false);
        } else if (result_.probe == Probe::silent) {
            auto* text = ui::makeLabel(texts_.connectNothingAnswers(velmarin_), ui::TextStyle::body,
                                       "connect-sheet-nothing-answers");
            text->set_xalign(0);
            body_.pack_start(*text, false, false);
            auto* retry = ui::makeButton(texts_.connectCheckAgain(), ui::ButtonStyle::outlined,
                                         "connect-sheet-retry");
            retry->signal_clicked().connect([this] { fetchFlag(); });
            body_.pack_start(*retry, false, false);
        } else if (result_.hubEnrollment && signedIn_) {
            auto* hub = ui::makeButton(texts_.connectWithAccount(), ui::ButtonStyle::filled,
                                       "connect-sheet-hub");
            hub->signal_clicked().connect([this] {
                // Everything needed is copied to locals before closeSheet, since closing may
                // destroy the sheet and this handler's members with it. Nothing after that call
                // may use this.
                auto enroll = hubEnroll_;
                auto velmarin = velmarin_;
                auto url = net::Url::parse(operatorUrl_);
                host_.closeSheet();
                if (enroll && url) enroll(velmarin, *url);
            });
            body_.pack_start(*hub, false, false);
        }
        // Typing a code does not depend on the probe, so this button is built for each result.
        // When nothing answers it drops to the plain text style, below the retry button.
        auto* code = ui::makeButton(
            texts_.connectEnterCode(),
            result_.probe == Probe::silent ? ui::ButtonStyle::text : ui::ButtonStyle::outlined,
            "connect-sheet-enter-code");
        code->signal_clicked().connect([this] {
            // As with the account button, the callback is copied before the sheet closes and runs
            // afterwards, when the screen below is visible again.
            auto reveal = revealCode_;
            host_.closeSheet();
            if (reveal) reveal();
        });
        body_.pack_start(*code, false, false);
        body_.show_all();
    }

    l10n::AppLocalizations texts_;
    std::string velmarin_, operatorUrl_;
    // Taken when the sheet opens; a later sign-in or sign-out does not change an open sheet.
    bool signedIn_;
    std::shared_ptr<async::Clock> clock_;
    std::function<void()> revealCode_;
    std::function<void(std::string, net::Url)> hubEnroll_;
    ui::ViewHost& host_;
    Gtk::Box body_;
    binding::ProbeResult result_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// The widgets are built first, then the current states are read, then the listeners are attached,
// and a pending link is taken last. The listeners use the widgets and the remembered states, so
// they must not come earlier.
BindingScreen::BindingScreen(state::ProviderContainer& providers, ui::ViewHost& host,
                             const l10n::AppLocalizations& texts, BindingNavigation navigation,
                             std::shared_ptr<async::Clock> clock)
    : providers_(providers),
      host_(host),
      texts_(texts),
      navigation_(std::move(navigation)),
      clock_(std::move(clock)),
      column_(Gtk::ORIENTATION_VERTICAL, 16),
      account_(Gtk::ORIENTATION_VERTICAL, 12) {
    set_name("binding-screen");
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    page->pack_start(*Gtk::make_managed<ui::AppBar>(texts_.connectTitle()), false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    column_.set_border_width(24);
    auto* intro = ui::makeLabel(texts_.connectIntro(), ui::TextStyle::body, "connect-intro");
    intro->set_xalign(0);
    column_.pack_start(*intro, false, false);
    account_.set_name("connect-account-section");
    column_.pack_start(account_, false, false);

    auto* scan =
        ui::makeButton(texts_.connectScanQr(), ui::ButtonStyle::outlined, "connect-scan-qr");
    scan->set_image_from_icon_name("camera-photo-symbolic");
    scan->set_always_show_image(true);
    scan->signal_clicked().connect([this] {
        // Navigation callbacks may be unset, so each is tested before use; without this one the
        // button does nothing.
        if (!navigation_.scan) return;
        auto scanned = navigation_.scan();
        std::weak_ptr<bool> alive = alive_;
        scanned.onComplete([this, alive, scanned] {
            auto live = alive.lock();
            // Three cases end here without a message: the screen is gone, the scan failed, or it
            // ended without a credential.
            if (!live || !*live || scanned.hasError() || !*scanned.peek()) return;
            // A scanned credential goes straight to enroll and names no confirmed host, while a
            // link first passes through confirmAndEnroll.
            enroll(**scanned.peek());
        });
    });
    column_.pack_start(*scan, false, false);
    auto* receive = ui::makeButton(texts_.connectPairFromOtherDevice(), ui::ButtonStyle::outlined,
                                   "connect-pair-from-other-device");
    receive->signal_clicked().connect([this] {
        if (navigation_.push) navigation_.push(routing::ReceiveDeviceRoute{}.location());
    });
    column_.pack_start(*receive, false, false);
    codeCard_ = Gtk::make_managed<EyeballCodeCard>(
        texts_, [this](models::PairingCredential c) { enroll(std::move(c)); });
    column_.pack_start(*codeCard_, false, false);
    manualCard_ = Gtk::make_managed<ManualFormCard>(
        texts_, providers_,
        [this](std::string velmarin, data::PairingCodeCredential credential, std::string label,
               net::Url url) {
            manualEnroll(std::move(velmarin), std::move(credential), std::move(label),
                         std::move(url));
        });
    column_.pack_start(*manualCard_, false, false);
    scroller_.add(column_);
    page->pack_start(scroller_, true, true);
    add(*page);

    enrolling_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    enrolling_->set_name("binding-enrolling");
    enrolling_->get_style_context()->add_class("vm-busy-scrim");
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    spinner->set_size_request(48, 48);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    inner->set_valign(Gtk::ALIGN_CENTER);
    inner->pack_start(*spinner, false, false);
    inner->pack_start(
        *ui::makeLabel(texts_.connectConnecting(), ui::TextStyle::title, "binding-enrolling-text"),
        false, false);
    enrolling_->pack_start(*inner, true, true);
    add_overlay(*enrolling_);
    show_all();
    // Set after show_all, so the children are visible but the overlay itself appears only through
    // set_visible, as the binding state demands.
    enrolling_->set_no_show_all(true);
    enrolling_->hide();

    // Each reaction compares with the value seen last; nothing runs for the
    // values already there when the screen opens.
    const auto bindingNow = providers_.read(providers::bindingNotifierProvider);
    if (const auto* b = bindingNow.valueOrNull()) binding_ = *b;
    const auto pairingNow = providers_.read(providers::chatPairingProvider);
    if (const auto* p = pairingNow.valueOrNull()) pairing_ = *p;
    // An enrollment that was already running when the screen was built shows the overlay at once,
    // without waiting for the next change.
    enrolling_->set_visible(binding_ &&
                            std::holds_alternative<providers::BindingEnrolling>(*binding_));
    bindingSub_ = providers_.listen(
        providers::bindingNotifierProvider,
        [this](const auto*, const state::AsyncValue<providers::BindingState>& value) {
            // A failed or loading value is skipped as a whole: the overlay and the remembered
            // state stay as they were until a proper value comes.
            const auto* next = value.hasError() ? nullptr : value.valueOrNull();
            if (next == nullptr || value.isLoading()) return;
            // If no state has been seen yet, the change is judged as coming from BindingIdle.
            const providers::BindingState previous = binding_.value_or(providers::BindingIdle{});
            // Stored before the reaction runs, because the reaction may reset the notifier. A
            // notification caused by that reset then compares with this state and not with an
            // outdated one.
            binding_ = *next;
            enrolling_->set_visible(std::holds_alternative<providers::BindingEnrolling>(*next));
            onBindingStateChange(previous, *next);
        });
    pairingSub_ = providers_.listen(
        providers::chatPairingProvider,
        [this](const auto*, const state::AsyncValue<providers::ChatPairingState>& value) {
            const auto* next = value.hasError() ? nullptr : value.valueOrNull();
            if (next == nullptr) return;
            // Guards the failure bar below: the same state reported twice shows one bar. A first
            // state counts as changed.
            const bool changed = !pairing_ || !(*pairing_ == *next);
            // Only the step from PairingInProgress to PairingAuthenticated counts as enrolled. A
            // state that is already authenticated, or becomes so from elsewhere, does not trigger
            // the paired callback. This has to be worked out before pairing_ is overwritten.
            const bool enrolled = pairing_ &&
                                  std::holds_alternative<providers::PairingInProgress>(*pairing_) &&
                                  std::holds_alternative<providers::PairingAuthenticated>(*next);
            pairing_ = *next;
            // The manual form enrolls through the pairing state alone.
            if (enrolled && navigation_.paired) navigation_.paired();
            const auto* error = std::get_if<providers::PairingAuthError>(next);
            if (!changed || error == nullptr) return;
            ui::SnackBarSpec spec;
            spec.text = error->message;
            async::detach(host_.showSnackBar(std::move(spec)), "pairing failure");
            // Going back to PairingUnpaired after the message takes the failure out of the shared
            // state. The next attempt that fails with the same text then counts as a change again
            // and is shown.
            providers_.read(providers::chatPairingProvider.notifier())
                ->transitionTo(providers::PairingUnpaired{});
        });
    // consumePending sets the provider back to none, which notifies this listener once more; the
    // test for a value ends that round.
    pendingSub_ = providers_.listen(
        routing::pendingPairingProvider,
        [this](const auto*, const std::optional<models::PairingCredential>& next) {
            if (next) consumePending();
        });
    rejectionSub_ = providers_.listen(
        routing::pendingPairingRejectionProvider,
        [this](const auto*, const std::optional<models::PairingUriRejection>& next) {
            if (next) consumePending();
        });
    // The account section depends on two providers, the account and the idle sign-out notice. A
    // change of either rebuilds it whole.
    accountSub_ = providers_.listen(providers::accountProvider,
                                    [this](const auto*, const auto&) { showAccountSection(); });
    idleSub_ = providers_.listen(providers::idleSignedOutProvider,
                                 [this](const auto*, const auto&) { showAccountSection(); });
    // The callback is empty on purpose of form only: what counts is the subscription, held for as
    // long as the screen keeps recoverySub_.
    recoverySub_ =
        providers_.listen(recovery::recoveryResumeProvider, [](const auto*, const auto&) {});
    showAccountSection();
    // Links that came before the screen are taken after its first frame.
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
        auto live = alive.lock();
        if (live && *live) consumePending();
    });
}

// Tells waiting callbacks that the screen is gone; each of them holds only a weak reference to
// this flag.
BindingScreen::~BindingScreen() {
    *alive_ = false;
}

// get_toplevel returns the topmost widget, which is no window while the screen is not placed in
// one. The cast gives null then, and callers have to test for it.
Gtk::Window* BindingScreen::window() {
    return dynamic_cast<Gtk::Window*>(get_toplevel());
}

// Two levels have to be present: the provider must have a value, and that value must hold a
// profile. A failed, missing or signed-out account all give false.
bool BindingScreen::signedIn() const {
    const auto account = providers_.read(providers::accountProvider);
    const auto* value = account.hasError() ? nullptr : account.valueOrNull();
    return value != nullptr && value->has_value();
}

void BindingScreen::showAccountSection() {
    // Managed widgets survive their removal in gtkmm, so the old cards are deleted by hand before
    // the new ones are built.
    for (Gtk::Widget* child : account_.get_children())
        account_.remove(*child), delete child;
    const auto account = providers_.read(providers::accountProvider);
    // The spinner stands in only for a first load. During a reload that still has a value, the
    // code goes on and shows the cards from that value.
    if (account.isLoading() && !account.hasValue()) {
        auto* spinner = Gtk::manage(new Gtk::Spinner());
        spinner->set_name("connect-account-loading");
        spinner->start();
        spinner->set_halign(Gtk::ALIGN_START);
        account_.pack_start(*spinner, false, false);
        account_.show_all();
        return;
    }
    const auto* value = account.hasError() ? nullptr : account.valueOrNull();
    // The value is a pointer to an optional, so the first star reaches the optional and the second
    // the profile. profile points into the local account copy and must not be captured by a
    // handler.
    const models::AccountProfile* profile =
        value != nullptr && value->has_value() ? &**value : nullptr;

    // This card is independent of the three cases further down and is placed above whichever of
    // them follows.
    if (auto idle = providers_.read(providers::idleSignedOutProvider)) {
        auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
        card->set_name("idle-signed-out-card");
        card->get_style_context()->add_class("vm-card");
        card->set_border_width(16);
        auto* title = ui::makeLabel(texts_.connectIdleSignedOutTitle(idle->velmarin),
                                    ui::TextStyle::title, "idle-signed-out-title");
        title->set_xalign(0);
        card->pack_start(*title, false, false);
        auto* body = ui::makeLabel(texts_.connectIdleSignedOutBody(), ui::TextStyle::body,
                                   "idle-signed-out-body");
        body->set_xalign(0);
        card->pack_start(*body, false, false);
        auto* ask = ui::makeButton(texts_.connectAskOtherDevice(), ui::ButtonStyle::filled,
                                   "idle-signed-out-ask");
        // Asking another device needs an account, so the button stays grey without a profile.
        // Signing in rebuilds the section and enables it.
        ask->set_sensitive(profile != nullptr);
        ask->set_halign(Gtk::ALIGN_START);
        ask->signal_clicked().connect([this] {
            // The notice is read anew at the click, since it may have been cleared since the card
            // was built. The local copy then feeds the route after the provider has been set to
            // none, which makes the card disappear.
            auto notice = providers_.read(providers::idleSignedOutProvider);
            if (!notice) return;
            providers_.read(providers::idleSignedOutProvider.notifier())->setState(std::nullopt);
            if (navigation_.push)
                navigation_.push(
                    routing::JoinDeviceRoute{notice->velmarin, notice->operatorUrl}.location());
        });
        card->pack_start(*ask, false, false);
        account_.pack_start(*card, false, false);
    }
    // Three cases follow: a profile with Velmarins lists them, a profile without any points to the
    // account site, and no profile offers the sign-in. A failed account falls into the last one.
    if (profile != nullptr && !profile->velmarins.empty()) {
        auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
        card->set_name("velmarin-picker-card");
        card->get_style_context()->add_class("vm-card");
        int i = 0;
        for (const models::OwnedVelmarin& owned : profile->velmarins) {
            auto* row = makeTileButton("network-server-symbolic", owned.velmarin,
                                       owned.resolvedOperatorBaseUrl(), "",
                                       "velmarin-picker-row-" + std::to_string(i++));
            // owned is captured by value, because the profile it comes from goes away when this
            // method returns.
            row->signal_clicked().connect([this, owned] { openConnectSheet(owned); });
            card->pack_start(*row, false, false);
        }
        account_.pack_start(*card, false, false);
    } else if (profile != nullptr) {
        auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
        card->set_name("no-velmarin-card");
        card->get_style_context()->add_class("vm-card");
        card->set_border_width(16);
        auto* title = ui::makeLabel(texts_.connectNoVelmarinTitle(), ui::TextStyle::title,
                                    "no-velmarin-title");
        title->set_xalign(0);
        card->pack_start(*title, false, false);
        auto* body =
            ui::makeLabel(texts_.connectNoVelmarinBody(), ui::TextStyle::body, "no-velmarin-body");
        body->set_xalign(0);
        card->pack_start(*body, false, false);
        auto* open = ui::makeButton(texts_.connectOpenAccount(), ui::ButtonStyle::outlined,
                                    "no-velmarin-open-account");
        open->set_halign(Gtk::ALIGN_START);
        open->signal_clicked().connect([this] { openAccountSite(); });
        card->pack_start(*open, false, false);
        account_.pack_start(*card, false, false);
    } else {
        auto* button = ui::makeButton(texts_.connectSignInForSetup(), ui::ButtonStyle::text,
                                      "connect-sign-in");
        button->set_halign(Gtk::ALIGN_START);
        button->signal_clicked().connect([this] { signIn(); });
        account_.pack_start(*button, false, false);
    }
    account_.show_all();
}

// Resolves the address and the sign-in status at the moment of the click and hands them to the
// sheet. The sheet's callbacks lead back to this screen, to the code card or to enrollment through
// the account.
void BindingScreen::openConnectSheet(const models::OwnedVelmarin& velmarin) {
    auto* sheet = Gtk::manage(new ConnectSheet(
        texts_, velmarin.velmarin, velmarin.resolvedOperatorBaseUrl(), signedIn(), clock_,
        [this] { revealCodeCard(); },
        [this](std::string v, net::Url url) { hubEnroll(std::move(v), std::move(url)); }, host_));
    async::detach(host_.showBottomSheet(*sheet, "connect-sheet"), "connect sheet");
}

void BindingScreen::openAccountSite() {
    std::string uri;
    try {
        // Reading the configuration or building the address may throw. Without an address there is
        // nothing to open or to show, so this is logged and the method ends.
        uri =
            providers::velmarinDashboardUri(providers_.read(providers::oidcConfigProvider).issuer);
    } catch (const std::exception& e) {
        bindingLog().warning("no account server", e.what());
        return;
    }
    // Starts as a finished future holding false. If the launcher throws, this value stays, and a
    // throw ends in the same message as a launcher that reports failure.
    async::Future<bool> opened = async::Future<bool>::ready(false);
    try {
        opened = providers_.read(providers::externalLinkLauncherProvider)(uri);
    } catch (...) {
    }
    std::weak_ptr<bool> alive = alive_;
    opened.onComplete([this, alive, uri, opened] {
        auto live = alive.lock();
        // Nothing is shown after a successful launch. On an error or a false result the bar gives
        // the address, so the user can open it by hand.
        if (!live || !*live || (!opened.hasError() && *opened.peek())) return;
        ui::SnackBarSpec spec;
        spec.text = texts_.manageAccountNoBrowser(uri);
        async::detach(host_.showSnackBar(std::move(spec)), "account site");
    });
}

namespace {

void forgetLink(state::ProviderContainer& providers, const models::PairingCredential& credential) {
    providers.read(routing::deepLinkHandlerProvider)->forgetPairing(credential);
}

// A link that did not pair can be opened again.
async::Future<void> enrollFromLink(state::ProviderContainer& providers,
                                   models::PairingCredential credential,
                                   std::optional<std::string> confirmedHost) {
    // A free coroutine that takes the container and copies of the data but no screen, so an
    // enrollment can finish after the screen was rebuilt. The container is held by reference and
    // has to outlive it.
    bindingLog().info("confirmed, enrolling " + credential.velmarin);
    auto enrolling = providers.read(providers::bindingNotifierProvider.notifier())
                         ->enroll(credential, std::move(confirmedHost));
    // Stays false when the enrollment throws or ends in any state but BindingSuccess. Both then
    // lead to the forgetLink call at the end.
    bool paired = false;
    try {
        const providers::BindingState outcome = co_await enrolling;
        paired = std::holds_alternative<providers::BindingSuccess>(outcome);
    } catch (...) {
    }
    if (!paired) forgetLink(providers, credential);
}

}  // namespace

// Used for scans and typed codes. The result is not awaited; the screen learns of it through
// bindingSub_.
void BindingScreen::enroll(models::PairingCredential credential,
                           std::optional<std::string> confirmedHost) {
    async::detach(enrollFromLink(providers_, std::move(credential), std::move(confirmedHost)),
                  "enroll");
}

// Enrolls through the signed-in account without a code. Its outcome arrives as a binding state,
// like that of enroll.
void BindingScreen::hubEnroll(std::string velmarin, net::Url operatorUrl) {
    async::detach(providers_.read(providers::bindingNotifierProvider.notifier())
                      ->enrollWithHub(std::move(velmarin), std::move(operatorUrl)),
                  "enroll through the account");
}

// Goes to the chat pairing notifier instead of the binding notifier, so success and failure are
// handled by the pairingSub_ listener.
void BindingScreen::manualEnroll(std::string velmarin, data::PairingCodeCredential credential,
                                 std::string deviceLabel, net::Url operatorUrl) {
    async::detach(providers_.read(providers::chatPairingProvider.notifier())
                      ->enroll(std::move(velmarin), std::move(credential), std::move(deviceLabel),
                               std::move(operatorUrl)),
                  "manual enroll");
}

void BindingScreen::signIn() {
    auto done = signIn_.run(providers_);
    std::weak_ptr<bool> alive = alive_;
    done.onComplete([this, alive, done] {
        auto live = alive.lock();
        // Only a failed outcome gets a message. Any other outcome ends silently here, and a new
        // profile shows through the account listener.
        if (!live || !*live || done.hasError() || *done.peek() != SignInOutcome::failed) return;
        // Closes a bar that is still open, so the failure does not have to wait behind it.
        host_.dismissSnackBar();
        ui::SnackBarSpec spec;
        spec.text = texts_.signInFailed();
        spec.danger = true;
        async::detach(host_.showSnackBar(std::move(spec)), "sign-in failure");
    });
}

// Opens the form and then scrolls to it. The card's position is known only after the layout has
// run, hence the idle callback.
void BindingScreen::revealCodeCard() {
    codeCard_->expand();
    std::weak_ptr<bool> alive = alive_;
    // Once the opened form is laid out: its top at a tenth of the view.
    Glib::signal_idle().connect_once([this, alive] {
        auto live = alive.lock();
        if (!live || !*live) return;
        int x = 0, y = 0;
        // Gives the card's top in the coordinates of the scrolled column. It fails when the two
        // share no realized parent, and then the view stays where it is.
        if (!codeCard_->translate_coordinates(column_, 0, 0, x, y)) return;
        auto adjustment = scroller_.get_vadjustment();
        const double visible = adjustment->get_page_size();
        // With the card at 700 and a visible height of 500 the view moves to 650. A card at 30
        // would give -20, which is raised to 0.
        adjustment->set_value(std::max(0.0, y - visible * 0.1));
    });
}

// Asks before a link enrolls. The dialog needs a parent window, so nothing happens while the
// screen is not in one. The answer is handled after this method has returned.
void BindingScreen::confirmAndEnroll(models::PairingCredential credential) {
    Gtk::Window* parent = window();
    if (parent == nullptr) return;
    const binding::ConfirmContent content = binding::confirmContent(credential, texts_);
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    box->set_border_width(16);
    auto* address = ui::makeLabel(content.velmarin, ui::TextStyle::title, "confirm-velmarin");
    address->set_xalign(0);
    box->pack_start(*address, false, false);
    auto* op = ui::makeLabel(content.operatorLine, ui::TextStyle::body, "confirm-operator");
    op->set_xalign(0);
    box->pack_start(*op, false, false);
    // The extra line exists only for links that confirmContent marks with a warning; its width is
    // capped so that the text wraps.
    if (content.warning) {
        auto* warning = ui::makeLabel(*content.warning, ui::TextStyle::danger, "confirm-warning");
        warning->set_xalign(0);
        warning->set_max_width_chars(48);
        box->pack_start(*warning, false, false);
    }
    ui::DialogSpec spec;
    spec.name = "pair-confirm-dialog";
    spec.title = texts_.connectConfirmTitle();
    spec.content = box;
    // The second entry of each button is the string the dialog returns, so the test for true
    // further down depends on these exact words.
    spec.buttons = {
        {texts_.connectCancel(), "false", "confirm-cancel"},
        {texts_.connectConnect(), "true", "confirm-connect", {}, ui::ButtonStyle::filled}};
    auto closed = ui::showDialog(*parent, std::move(spec));
    // The screen may be built anew under the dialog (the pairing state moved):
    // the answer is the user's, whichever screen is shown when it comes.
    state::ProviderContainer* providers = &providers_;
    // Captures the container, the credential and the host by value, but not this, so the alive
    // flag is not needed here. The host is the one the dialog displayed.
    closed.onComplete([providers, closed, credential, host = content.host] {
        // Closing without an answer, or a failed dialog, gives no result and counts as a refusal.
        const std::optional<std::string> result = closed.hasError() ? std::nullopt : *closed.peek();
        bindingLog().info("pair dialog closed with " + result.value_or("null"));
        if (result != "true") {
            // After a refusal the link is forgotten, so opening the same link again asks anew.
            forgetLink(*providers, credential);
            return;
        }
        // The host the user has seen goes along as the confirmed one, unlike for scans and typed
        // codes.
        async::detach(enrollFromLink(*providers, credential, host), "enroll");
    });
}

// Called by both listeners and once after the first frame, so it has to cope with finding nothing.
// A pending link and a pending rejection are handled independently, the link first.
void BindingScreen::consumePending() {
    if (!*alive_) return;
    auto pending = providers_.read(routing::pendingPairingProvider);
    if (pending) {
        // Taken out before the dialog opens, so a second call in the meantime finds nothing and
        // one link opens one dialog. pending is a copy and keeps its value.
        providers_.read(routing::pendingPairingProvider.notifier())->setState(std::nullopt);
        confirmAndEnroll(*pending);
    }
    auto rejection = providers_.read(routing::pendingPairingRejectionProvider);
    if (rejection) {
        providers_.read(routing::pendingPairingRejectionProvider.notifier())
            ->setState(std::nullopt);
        showUriRejection(*rejection);
    }
}

// The old bar is dismissed first, so the rejection of the latest link replaces whatever was
// showing.
void BindingScreen::showUriRejection(models::PairingUriRejection rejection) {
    host_.dismissSnackBar();
    ui::SnackBarSpec spec;
    spec.text = binding::rejectionText(rejection, texts_);
    async::detach(host_.showSnackBar(std::move(spec)), "link rejection");
}

void BindingScreen::onBindingStateChange(const providers::BindingState& previous,
                                         const providers::BindingState& next) {
    using binding::BindingReaction;
    // Runs only on entering BindingSuccess; a repeated success does not report pairing twice.
    if (std::holds_alternative<providers::BindingSuccess>(next) &&
        !std::holds_alternative<providers::BindingSuccess>(previous) && navigation_.paired)
        navigation_.paired();
    // Worked out before any reset, with its own copies of the texts and names, so the steps below
    // no longer depend on next.
    const BindingReaction r = binding::reactionTo(previous, next, signedIn(), texts_);
    auto notifier = providers_.read(providers::bindingNotifierProvider.notifier());
    // A root key mismatch is reset before the reaction, so the state is already cleared when the
    // join route opens or the bar appears.
    if (r.resetFirst) notifier->reset();
    switch (r.kind) {
        case BindingReaction::Kind::none:
            break;
        case BindingReaction::Kind::hideSnackBar:
            host_.dismissSnackBar();
            break;
        case BindingReaction::Kind::joinDevice:
            if (navigation_.push)
                navigation_.push(routing::JoinDeviceRoute{r.velmarin, r.operatorUrl}.location());
            break;
        case BindingReaction::Kind::snackBar: {
            ui::SnackBarSpec spec;
            spec.text = r.text;
            // A bar without a time limit stays until it is dismissed or used.
            spec.duration = r.duration.value_or(std::chrono::hours(24 * 365));
            if (r.action == BindingReaction::Action::check)
                spec.actionLabel = texts_.connectCheck();
            if (r.action == BindingReaction::Action::askIt)
                spec.actionLabel = texts_.connectAskIt();
            auto closed = host_.showSnackBar(std::move(spec));
            std::weak_ptr<bool> alive = alive_;
            // r is captured by value, because the bar may stay open long after this method ends.
            // Names for the recovery options come from that copy.
            closed.onComplete([this, alive, closed, r] {
                auto live = alive.lock();
                // A bar that timed out, was dismissed or was replaced ends here; only a press on
                // its action goes on to navigate.
                if (!live || !*live || closed.hasError() ||
                    *closed.peek() != ui::SnackBarClosedReason::action)
                    return;
                if (r.action == BindingReaction::Action::check && navigation_.push)
                    navigation_.push(routing::DiagnosticsRoute{}.location());
                if (r.action == BindingReaction::Action::askIt && navigation_.recoveryOptions)
                    navigation_.recoveryOptions(r.velmarin, r.operatorUrl);
            });
            break;
        }
    }
    // Done after the bar is shown, so the message stays while the state is cleared. Without it the
    // same failure would compare equal next time and get no reaction.
    if (r.resetAfter) notifier->reset();
}

// Wraps a credential callback into the general form. A frame without a usable credential returns
// false, which keeps the scanner looking; a credential returns true and ends the taking.
ScannerScreen::ScannerScreen(const l10n::AppLocalizations& texts,
                             std::unique_ptr<binding::QrScanner> scanner,
                             std::shared_ptr<async::Clock> clock,
                             std::function<void(models::PairingCredential)> onCredential)
    : ScannerScreen(
          texts, std::move(scanner), std::move(clock),
          [onCredential = std::move(onCredential)](const binding::QrScanner::Detections& codes) {
              auto credential = binding::credentialFromDetections(codes);
              if (!credential) return false;
              if (onCredential) onCredential(std::move(*credential));
              return true;
          }) {}

// Builds the camera area and the view for an unavailable camera side by side; refresh later shows
// one of them. The scanner is started last, since its callbacks use all of these widgets.
ScannerScreen::ScannerScreen(const l10n::AppLocalizations& texts,
                             std::unique_ptr<binding::QrScanner> scanner,
                             std::shared_ptr<async::Clock> clock, Take take)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      texts_(texts),
      scanner_(std::move(scanner)),
      take_(std::move(take)),
      bar_(texts.scanTitle()) {
    set_name("scanner-screen");
    pack_start(bar_, false, false);
    camera_.set_name("scanner-camera");
    // Until the first frame comes, a spinner over the dark picture.
    viewfinder_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    viewfinder_->set_name("scanner-waiting");
    viewfinder_->get_style_context()->add_class("vm-scrim");
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    viewfinder_->pack_start(*spinner, true, false);
    // Without a scanner or a camera session there is no picture to lay the spinner over, so it
    // becomes the main child of the overlay.
    if (platform::camera::CameraSession* session = scanner_ ? scanner_->camera() : nullptr) {
        view_ = std::make_unique<platform::camera::CameraView>(
            *session, platform::camera::CameraFit::cover, false);
        view_->set_name("scanner-view");
        camera_.add(*view_);
        camera_.add_overlay(*viewfinder_);
        // Each new frame is passed on to the view. The listener uses view_, so the destructor
        // takes it away before the view is released.
        scanner_->setFrameListener([this] { view_->frameArrived(); });
        view_->signalFirstFrame().connect([this] { viewfinder_->hide(); });
    } else {
        camera_.add(*viewfinder_);
    }
    hint_ = ui::makeLabel(texts_.scanNoCodeHint(), ui::TextStyle::body, "scanner-hint");
    hint_->get_style_context()->add_class("vm-info-container");
    hint_->set_valign(Gtk::ALIGN_END);
    hint_->set_halign(Gtk::ALIGN_CENTER);
    hint_->set_margin_bottom(48);
    camera_.add_overlay(*hint_);
    pack_start(camera_, true, true);

    unavailableView_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    unavailableView_->set_name("scanner-unavailable");
    unavailableView_->set_valign(Gtk::ALIGN_CENTER);
    unavailableView_->set_border_width(32);
    auto* off = Gtk::make_managed<Gtk::Image>();
    off->set_from_icon_name("camera-disabled-symbolic", Gtk::ICON_SIZE_DIALOG);
    off->set_pixel_size(64);
    unavailableView_->pack_start(*off, false, false);
    auto* title = ui::makeLabel(texts_.scanUnavailableTitle(), ui::TextStyle::headline,
                                "scanner-unavailable-title");
    ui::centerText(*title);
    unavailableView_->pack_start(*title, false, false);
    unavailableMessage_ = ui::makeLabel("", ui::TextStyle::body, "scanner-unavailable-message");
    ui::centerText(*unavailableMessage_);
    unavailableMessage_->set_max_width_chars(48);
    unavailableView_->pack_start(*unavailableMessage_, false, false);
    pack_start(*unavailableView_, true, true);
    show_all();
    // From here on only refresh decides which of these three is visible; a show_all from a parent
    // no longer changes it.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{hint_, unavailableView_, &camera_})
        w->set_no_show_all(true);

    // After ten seconds without a hit the hint comes up. The callback uses this without a check,
    // which is why the destructor cancels the timer.
    hintTimer_ = clock->startTimer(std::chrono::seconds(10), [this] {
        if (taken_) return;
        hintDue_ = true;
        refresh();
    });
    refresh();
    std::weak_ptr<bool> alive = alive_;
    if (scanner_) {
        scanner_->start([this](binding::QrScanner::Detections codes) { onDetect(codes); },
                        [this](binding::ScannerError error) { onError(error); });
    } else {
        // A missing scanner takes the same path as one that reports an error, so the screen shows
        // the message instead of waiting.
        onError({binding::ScannerErrorKind::unsupported, "no scanner"});
    }
}

ScannerScreen::~ScannerScreen() {
    *alive_ = false;
    // The timer, the frame listener and the scanner are stopped in turn before any widget goes,
    // since their callbacks refer to this screen.
    hintTimer_.cancel();
    if (scanner_) {
        scanner_->setFrameListener({});
        scanner_->stop();
    }
    // The view holds the scanner's session: it goes first.
    if (view_) camera_.remove();
    view_.reset();
}

// Frames keep coming while a code is in view. taken_ lets the first accepted one through and
// blocks the others, including any that arrive while take_ is still running.
void ScannerScreen::onDetect(const binding::QrScanner::Detections& codes) {
    if (taken_ || !take_) return;
    // Marked first: taking may close the screen.
    taken_ = true;
    // Only a refused frame writes to a member after the call. After an accepted one the screen may
    // already be gone, so nothing here may touch it.
    if (!take_(codes)) taken_ = false;
}

void ScannerScreen::onError(const binding::ScannerError& error) {
    g_debug("QR scanner unavailable: %s", error.detail.c_str());
    switch (error.kind) {
        case binding::ScannerErrorKind::permissionDenied:
            unavailableMessage_->set_text(texts_.scanDenied());
            break;
        case binding::ScannerErrorKind::unsupported:
            unavailableMessage_->set_text(texts_.scanNoCamera());
            break;
        case binding::ScannerErrorKind::other:
            unavailableMessage_->set_text(texts_.scanCameraFailed());
            break;
    }
    // Takes effect with the refresh at the end of this call: the camera area is hidden and the
    // message appears.
    failed_ = true;
    // The hint timer has no more use once the camera has failed. The second flag is set from the
    // idle loop, behind the alive check, because the screen may close before then.
    if (!unavailable_) {
        hintTimer_.cancel();
        std::weak_ptr<bool> alive = alive_;
        Glib::signal_idle().connect_once([this, alive] {
            auto live = alive.lock();
            if (!live || !*live) return;
            unavailable_ = true;
            refresh();
        });
    }
    refresh();
}

// Derives all visibility from the flags, so each method that changes one calls it. The hint needs
// a due timer and a camera that has not failed.
void ScannerScreen::refresh() {
    camera_.set_visible(!failed_);
    unavailableView_->set_visible(failed_);
    if (failed_) unavailableView_->show_all();
    hint_->set_visible(hintDue_ && !unavailable_ && !failed_);
}

}  // namespace velmarin::features
