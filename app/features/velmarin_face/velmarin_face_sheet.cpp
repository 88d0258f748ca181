/*
 * Asks in a bottom sheet whether a photo should go on the user's Velmarin, runs the copy or upload
 * after a yes, and reports the result in a snack bar. The sheet's buttons close it with the string
 * "true" or "false", and that string resumes askAndCopyVelmarinFace, which hands over to
 * runVelmarinFaceCopy and records that the question was asked. VelmarinFaceOffer starts the same
 * path by itself when its provider says so. The flows are coroutines that hold the container and
 * the host by reference: the container must outlive them, while the host is checked through
 * OnScreen after a suspension.
 */
#include "app/features/velmarin_face/velmarin_face_sheet.h"

#include <glibmm/main.h>

#include <cmath>

#include "app/features/account/avatar_widget.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/profile_switch.h"
#include "app/providers/velmarin_face_providers.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

using identity::VelmarinFaceFailure;

constexpr int kPictureSide = 96;

// The picked photo, cut to a circle.
class OwnPhotoPicture : public Gtk::DrawingArea {
public:
    // Decodes once, here, so drawing never parses the bytes. If decoding fails, pixbuf_ stays
    // empty and on_draw paints a grey disc instead; the caller is not told.
    explicit OwnPhotoPicture(const std::string& jpeg) {
        set_name("velmarin-face-own-photo");
        set_size_request(kPictureSide, kPictureSide);
        try {
            auto loader = Gdk::PixbufLoader::create();
            loader->write(reinterpret_cast<const guint8*>(jpeg.data()), jpeg.size());
            // close() ends the decoding and throws if the data stops short, so it has to come
            // before get_pixbuf().
            loader->close();
            if (auto p = loader->get_pixbuf())
                pixbuf_ = p->scale_simple(kPictureSide, kPictureSide, Gdk::INTERP_BILINEAR);
        } catch (const Glib::Error&) {
            pixbuf_.reset();
        }
    }

protected:
    // The clip makes the circle: with a side of 96, the arc has its centre at (48, 48) and radius
    // 48, and paint() fills only what lies inside it.
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
        cr->arc(kPictureSide / 2.0, kPictureSide / 2.0, kPictureSide / 2.0, 0, 2 * M_PI);
        cr->clip();
        if (pixbuf_) {
            Gdk::Cairo::set_source_pixbuf(cr, pixbuf_, 0, 0);
        } else {
            cr->set_source_rgb(0.8, 0.8, 0.8);
        }
        cr->paint();
        return true;
    }

private:
    Glib::RefPtr<Gdk::Pixbuf> pixbuf_;
};

Gtk::Label* wrapped(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_line_wrap(true);
    label->set_max_width_chars(52);
    ui::centerText(*label);
    return label;
}

// Gives nothing both on an error and while there is no value yet. The profile is returned as a
// copy, so callers can keep it across a co_await.
std::optional<models::AccountProfile> accountOf(state::ProviderContainer& providers) {
    const auto account = providers.read(providers::accountProvider);
    const auto* value = account.hasError() ? nullptr : account.valueOrNull();
    if (value == nullptr) return std::nullopt;
    return *value;
}

// Whether the view that asked is still shown; the flow outlives sheets.
struct OnScreen {
    // The host gets the raw address of the flag, which is why the flag lives on the heap and this
    // object cannot be copied. The callback only flips the flag; the coroutine finds out when it
    // next looks.
    explicit OnScreen(ui::ViewHost& host) : host_(host) {
        host.add_destroy_notify_callback(alive_.get(), [](void* data) -> void* {
            *static_cast<bool*>(data) = false;
            return nullptr;
        });
    }
    // A host that still exists would keep a pointer to the freed flag, so the callback is taken
    // back. Once the flag is false, host_ dangles and must not be touched.
    ~OnScreen() {
        if (*alive_) host_.remove_destroy_notify_callback(alive_.get());
    }
    // Stricter than exists(): the host must also be mapped. The flag is tested first because
    // get_mapped() on a destroyed host is invalid.
    bool operator()() const { return *alive_ && host_.get_mapped(); }
    bool exists() const { return *alive_; }

    ui::ViewHost& host_;
    std::unique_ptr<bool> alive_ = std::make_unique<bool>(true);
};

}  // namespace

std::string velmarinFaceFailureText(const l10n::AppLocalizations& texts,
                                    VelmarinFaceFailure failure) {
    switch (failure) {
        case VelmarinFaceFailure::download:
            return texts.velmarinFaceFailDownload();
        case VelmarinFaceFailure::tooLarge:
            return texts.velmarinFaceFailTooLarge();
        case VelmarinFaceFailure::upload:
            return texts.velmarinFaceFailUpload();
        case VelmarinFaceFailure::publish:
            return texts.velmarinFaceFailPublish();
        case VelmarinFaceFailure::blocked:
            return texts.velmarinFaceFailBlocked();
    }
    // Reached only by a value outside the enumerators. With no default case above, a compiler can
    // warn when a new enumerator has no text.
    return texts.velmarinFaceFailUpload();
}

// ownPhoto selects the picture, the body and the note together. With it, avatarId and name are not
// used; without it, the account's avatar is shown.
VelmarinFaceSheet::VelmarinFaceSheet(std::optional<std::string> avatarId, std::string name,
                                     std::optional<std::string> ownPhoto,
                                     const l10n::AppLocalizations& texts,
                                     std::function<void(bool)> answer)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL) {
    set_name("velmarin-face-sheet");
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_border_width(16);
    Gtk::Widget* picture =
        ownPhoto ? static_cast<Gtk::Widget*>(Gtk::make_managed<OwnPhotoPicture>(*ownPhoto))
                 : Gtk::make_managed<AvatarWidget>(avatarId, name, kPictureSide);
    picture->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*picture, false, false);
    auto* title = wrapped(texts.velmarinFaceTitle(), ui::TextStyle::title, "velmarin-face-title");
    Pango::AttrList attrs;
    // Pango sizes are in units of 1/PANGO_SCALE point, so this is 18 pt.
    auto size = Pango::Attribute::create_attr_size(18 * PANGO_SCALE);
    auto weight = Pango::Attribute::create_attr_weight(Pango::WEIGHT_SEMIBOLD);
    attrs.insert(size);
    attrs.insert(weight);
    title->set_attributes(attrs);
    column->pack_start(*title, false, false);
    column->pack_start(
        *wrapped(ownPhoto ? texts.velmarinFaceBodyOwn() : texts.velmarinFaceBodyAccount(),
                 ui::TextStyle::body, "velmarin-face-body"),
        false, false);
    column->pack_start(
        *wrapped(ownPhoto ? texts.velmarinFaceNoteOwn() : texts.velmarinFaceNoteAccount(),
                 ui::TextStyle::bodyMuted, "velmarin-face-note"),
        false, false);
    auto* show =
        ui::makeButton(texts.velmarinFaceShow(), ui::ButtonStyle::filled, "velmarin-face-show");
    // The callback is captured by copy, because the constructor's parameter is gone by the time a
    // button is clicked.
    show->signal_clicked().connect([answer] { answer(true); });
    column->pack_start(*show, false, false);
    auto* later =
        ui::makeButton(texts.velmarinFaceNotNow(), ui::ButtonStyle::text, "velmarin-face-not-now");
    later->signal_clicked().connect([answer] { answer(false); });
    column->pack_start(*later, false, false);
    pack_start(*column, true, true);
    show_all();
}

// Texts and photo are taken by value, so the coroutine owns them while it is suspended. A picked
// photo must be JPEG, since it is published with that type.
async::Future<bool> runVelmarinFaceCopy(state::ProviderContainer& providers, ui::ViewHost& host,
                                        l10n::AppLocalizations texts,
                                        std::optional<std::string> ownPhoto) {
    OnScreen onScreen(host);
    auto say = [&](std::string text) {
        // Needs only a living host, not a mapped one. The bar is detached, so the result does not
        // wait for it to go away.
        if (!onScreen.exists()) return;
        ui::SnackBarSpec spec;
        spec.text = std::move(text);
        spec.name = "velmarin-face-notice";
        async::detach(host.showSnackBar(std::move(spec)), "face notice");
    };
    auto copier = providers.read(providers::velmarinFaceCopierProvider);
    const auto account = accountOf(providers);
    const std::optional<std::string> avatarId = account ? account->avatarId : std::nullopt;
    // An account photo needs a non-empty avatar id; a picked photo does not need an account at
    // all. So an id of "" without a picked photo ends here with the download text, and a missing
    // copier with a picked photo ends with the upload text.
    if (!copier || (!ownPhoto && (!avatarId || avatarId->empty()))) {
        say(ownPhoto ? texts.velmarinFaceFailUpload() : texts.velmarinFaceFailDownload());
        co_return false;
    }
    // The failure is kept rather than answered in the handler, so that the share sheet entry is
    // invalidated after a reported failure as well as after a success. Other exception types pass
    // through to the awaiting caller.
    std::optional<VelmarinFaceFailure> failed;
    try {
        auto running = ownPhoto ? copier->publish(std::move(*ownPhoto), "image/jpeg")
                                : copier->copy(*avatarId);
        co_await running;
    } catch (const identity::VelmarinFaceCopyException& e) {
        failed = e.failure();
    }
    providers.invalidate(providers::shareSheetProvider);
    if (failed) {
        say(velmarinFaceFailureText(texts, *failed));
        co_return false;
    }
    say(texts.velmarinFaceDone());
    co_return true;
}

async::Future<bool> askAndCopyVelmarinFace(state::ProviderContainer& providers, ui::ViewHost& host,
                                           const l10n::AppLocalizations& givenTexts,
                                           std::optional<std::string> ownPhoto) {
    // Copied before the first suspension: the reference may belong to a widget, such as the
    // offer's texts_, that goes away while the sheet is open.
    const l10n::AppLocalizations texts = givenTexts;
    OnScreen onScreen(host);
    // Read before asking, so the mark is stored for the owner who saw the question even if the
    // provider's value changes meanwhile.
    const std::string address = providers.read(providers::ownerVelmarinProvider);
    const auto account = accountOf(providers);
    auto* sheet = Gtk::make_managed<VelmarinFaceSheet>(
        account ? account->avatarId : std::nullopt,
        account ? account->displayName.value_or("") : std::string(), ownPhoto, texts,
        [&host](bool yes) { host.closeSheet(yes ? "true" : "false"); });
    auto showing = host.showBottomSheet(*sheet, "velmarin-face");
    const std::optional<std::string> answer = co_await showing;
    // Without an answer, or with the host no longer shown, nothing is marked as asked.
    if (!answer || !onScreen()) co_return false;
    if (*answer == "true") {
        auto copying = runVelmarinFaceCopy(providers, host, texts, ownPhoto);
        const bool copied = co_await copying;
        // Only a successful copy is marked; after a failed one the question stays open.
        if (copied && onScreen()) {
            auto marking = providers::markVelmarinFaceAsked(providers, address);
            co_await marking;
        }
        co_return copied;
    }
    // A "not now" counts as asked only for the account photo. Declining to use a picked photo
    // leaves the mark as it was.
    if (!ownPhoto) {
        auto marking = providers::markVelmarinFaceAsked(providers, address);
        co_await marking;
    }
    co_return false;
}

VelmarinFaceOffer::VelmarinFaceOffer(state::ProviderContainer& providers, ui::ViewHost& host,
                                     const l10n::AppLocalizations& texts)
    : providers_(providers), host_(host), texts_(texts) {
    set_name("velmarin-face-offer");
    set_size_request(0, 0);
    // Shown, though empty: asking waits until it is on screen.
    show();
    offerSub_ = providers_.listen(
        providers::velmarinFaceOfferProvider, [this](const bool*, bool offer) { consider(offer); },
        true);
}

VelmarinFaceOffer::~VelmarinFaceOffer() = default;

void VelmarinFaceOffer::consider(bool offer) {
    if (!offer || asking_) return;
    std::weak_ptr<bool> alive = alive_;
    // After the current frame: the list is being laid out now.
    Glib::signal_idle().connect_once([this, alive] {
        // The idle callback may run after the widget is destroyed, so the token is tested before
        // `this` is used.
        if (alive.lock()) async::detach(ask(this, alive), "velmarin face offer");
    });
}

// Static, with the widget passed as a pointer, because the widget can end during the await. After
// that only `alive`, held in the coroutine's frame, may be used until it has been checked.
async::Future<void> VelmarinFaceOffer::ask(VelmarinFaceOffer* self, std::weak_ptr<bool> alive) {
    // asking_ is tested again because two offers can each queue an idle callback before the first
    // one runs. An unmapped widget returns before the session flag is set, so this attempt does
    // not use up the offer.
    if (self->asking_ || !self->get_mapped()) co_return;
    self->asking_ = true;
    // Set before the sheet opens, so it holds whatever the answer is.
    self->providers_.read(profiles::velmarinFaceOfferedThisSessionProvider.notifier())
        ->setState(true);
    auto asking = askAndCopyVelmarinFace(self->providers_, self->host_, self->texts_);
    co_await asking;
    if (alive.lock()) self->asking_ = false;
}

}  // namespace velmarin::features
