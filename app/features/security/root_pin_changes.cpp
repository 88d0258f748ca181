/*
 * Turns the store of changed identity keys into a live list and shows it as a banner and as a
 * screen of tiles. The provider joins the store's first list and its later announcements into one
 * stream, filtered for the current owner. Banner and screen both subscribe through followChanges()
 * and rebuild their children from the full list each time. Accepting a key goes from a tile's
 * button through confirm() to the acknowledge() coroutine, which waits for the dialog's answer and
 * then checks a shared flag, since the screen may be gone by then.
 */
#include "app/features/security/root_pin_changes.h"

#include "app/features/conversations/conversation_timestamp.h"
#include "app/features/recovery/recovery_view_parts.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/mls_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/async/stream.h"

#ifndef VELMARIN_SUPPORT_ADDRESS
// Used unless the build defines the macro itself; a definition must be a string literal, because
// supportAddress() returns it as a std::string.
#define VELMARIN_SUPPORT_ADDRESS "security@velmarin.co"
#endif

namespace velmarin::security {
namespace {

using recovery::addLine;
using recovery::clearChildren;

using crypto::RootPinChange;

// While the provider has no value, whether still loading or failed, this gives an empty list, so
// the views look the same as with nothing pending.
std::vector<RootPinChange> currentChanges(state::ProviderContainer& providers) {
    const auto value = providers.read(rootPinChangesProvider);
    if (const auto* changes = value.valueOrNull()) return *changes;
    return {};
}

// Calls `show` with the current list now and after every change.
state::ProviderSubscription followChanges(
    state::ProviderContainer& providers,
    std::function<void(const std::vector<RootPinChange>&)> show) {
    // The callback holds `providers` by reference and whatever `show` captured, so the caller must
    // keep the subscription no longer than those live.
    auto subscription = providers.listen(
        rootPinChangesProvider,
        [&providers, show](const state::AsyncValue<std::vector<RootPinChange>>*,
                           const state::AsyncValue<std::vector<RootPinChange>>&) {
            show(currentChanges(providers));
        },
        true);
    // Runs before the subscription is returned, so on this first call the caller's own
    // subscription member is still unset and `show` must not rely on it.
    show(currentChanges(providers));
    return subscription;
}

// Shared by the store's listener, the first read and the dispose hook, so that the stream's
// controller outlives whichever of them ends first.
struct PinFeed {
    async::StreamController<std::vector<RootPinChange>> controller;
    async::Subscription watching;
};

// The arguments are taken by value because the coroutine outlives the call that starts it; its own
// reference keeps the feed alive during the read.
async::Future<void> firstList(std::shared_ptr<PinFeed> feed,
                              std::shared_ptr<crypto::PeerRootStore> store, std::string owner) {
    auto reading = store->pendingChanges();
    try {
        const auto changes = co_await reading;
        feed->controller.add(crypto::PeerRootStore::visibleTo(changes, owner));
    } catch (...) {
        // The future is detached, so a failed read is passed into the stream, where the provider's
        // readers can see it as an error.
        feed->controller.addError(std::current_exception());
    }
}

async::Future<void> acknowledge(state::ProviderContainer* providers, ui::ViewHost* host,
                                std::shared_ptr<bool> alive, std::string subject,
                                std::string accepted,
                                async::Future<std::optional<std::string>> asking) {
    const auto answer = co_await asking;
    // Goes on for the confirm button's value "true" alone; "false" or a dialog closed without an
    // answer stops here. The flag is read after the wait because the screen can be destroyed while
    // the dialog is open.
    if (answer != std::optional<std::string>("true") || !*alive) co_return;
    // From here on the coroutine uses the provider container and the host, not the screen, so both
    // must outlive it.
    auto acknowledging = providers->read(providers::peerRootStoreProvider)->acknowledge(subject);
    const bool done = co_await acknowledging;
    if (done) {
        async::detach(host->showSnackBar({accepted, ""}), "key accepted");
    } else {
        // Cleared meanwhile (the host offers the pinned key again): read afresh.
        providers->invalidate(rootPinChangesProvider);
    }
}

}  // namespace

std::string supportAddress() {
    return VELMARIN_SUPPORT_ADDRESS;
}

const state::StreamProvider<std::vector<RootPinChange>> rootPinChangesProvider(
    [](state::Ref& ref) {
        // Watching the store and the owner rebuilds the provider when either changes, with a new
        // feed and a filter for the new owner.
        const auto store = ref.watch(providers::peerRootStoreProvider);
        const std::string owner = ref.watch(providers::ownerVelmarinProvider);
        auto feed = std::make_shared<PinFeed>();
        // The feed owns the subscription, and the subscription owns this callback; a strong
        // pointer in it would form a cycle that keeps the feed alive.
        std::weak_ptr<PinFeed> weak = feed;
        // Listening starts before the first read, so a change announced while that read is under
        // way is not missed.
        feed->watching = store->watchChanges().listen([weak, owner](const auto& changes) {
            if (auto f = weak.lock())
                f->controller.add(crypto::PeerRootStore::visibleTo(changes, owner));
        });
        async::detach(firstList(feed, store, owner), "pin changes");
        // The hook's strong reference holds the feed until disposal. The listener is cancelled
        // before the controller closes, so the store's later announcements do not reach a closed
        // stream.
        ref.onDispose([feed] {
            feed->watching.cancel();
            feed->controller.close();
        });
        return feed->controller.stream();
    },
    {"rootPinChanges"});

async::Future<std::optional<std::any>> openRootPinChanges(
    recovery::RecoveryScreensContext context) {
    // The builder owns a copy of the context, as it may run after this function's argument is
    // gone.
    ui::PageBuilder build = [context]() -> std::unique_ptr<Gtk::Widget> {
        return std::make_unique<RootPinChangeScreen>(context);
    };
    return context.router->pushPage("RootPinChangeScreen", std::move(build));
}

// ---- Banner

RootPinChangeBanner::RootPinChangeBanner(recovery::RecoveryScreensContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(context) {
    set_name("root-pin-change-slot");
    subscription_.emplace(
        followChanges(*context_.providers, [this](const auto& changes) { show(changes); }));
}

void RootPinChangeBanner::show(const std::vector<RootPinChange>& changes) {
    // The slot is rebuilt from nothing on each change; with an empty list it stays without
    // children.
    clearChildren(*this);
    if (changes.empty()) return;
    const auto& texts = *context_.texts;
    auto* banner =
        Gtk::manage(new ui::Banner("dialog-question-symbolic", "root-pin-change-banner"));
    // One change names its subject, while several give just the number: three changes pass "3" to
    // the text.
    banner->addText(changes.size() == 1 ? texts.rootPinBannerOne(changes.front().subject)
                                        : texts.rootPinBannerMany(std::to_string(changes.size())),
                    ui::TextStyle::body, "root-pin-change-banner-text");
    // The click handler gets its own copy, so it does not reach through `this`.
    const auto context = context_;
    banner->addAction(texts.rootPinReview(), ui::ButtonStyle::text, "root-pin-change-review")
        ->signal_clicked()
        .connect([context] {
            // Declared first so that it is destroyed last, after the page has been requested.
            async::DrainOnExit drain;
            async::detach(openRootPinChanges(context), "pin review");
        });
    pack_start(*banner, false, false);
    show_all();
}

// ---- Screen

RootPinChangeScreen::RootPinChangeScreen(recovery::RecoveryScreensContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(context), list_(Gtk::ORIENTATION_VERTICAL) {
    set_name("root-pin-change-screen");
    pack_start(*Gtk::manage(new ui::AppBar(context_.texts->rootPinScreenTitle())), false, false);
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(list_);
    pack_start(*scroller, true, true);
    subscription_.emplace(
        followChanges(*context_.providers, [this](const auto& changes) { show(changes); }));
}

void RootPinChangeScreen::show(const std::vector<RootPinChange>& changes) {
    // Clears the tiles alone; the app bar and the scroller lie outside list_ and stay.
    clearChildren(list_);
    const auto& texts = *context_.texts;
    if (changes.empty()) {
        auto* empty =
            ui::makeLabel(texts.rootPinNone(), ui::TextStyle::bodyMuted, "root-pin-changes-empty");
        empty->set_valign(Gtk::ALIGN_CENTER);
        empty->set_halign(Gtk::ALIGN_CENTER);
        list_.pack_start(*empty, true, true);
        list_.show_all();
        return;
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto& change = changes[i];
        // Names follow the position in the current list, so the second tile's button is
        // "root-pin-tile-1-accept", and a tile's name can shift when an earlier change goes.
        const std::string name = "root-pin-tile-" + std::to_string(i);
        // Separators stand between tiles: three changes get two.
        if (i > 0) list_.pack_start(*Gtk::manage(new Gtk::Separator()), false, false);
        auto* tile = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
        tile->set_name(name);
        tile->set_border_width(16);
        const std::string date =
            conversations::formatLocalSkeleton(change.detected, "yMMMd", texts.localeName());
        addLine(*tile, texts.rootPinTileHeading(change.subject, date), ui::TextStyle::label,
                name + "-heading");
        addLine(*tile, texts.rootPinTileExplain(), ui::TextStyle::body);
        if (change.pinnedSource == crypto::RootPinSource::pairingUri)
            addLine(*tile, texts.rootPinTileScanned(), ui::TextStyle::body, name + "-scanned");
        addLine(*tile, texts.rootPinTileSupport(supportAddress()), ui::TextStyle::body,
                name + "-support");
        auto* accept =
            ui::makeButton(texts.rootPinAccept(), ui::ButtonStyle::outlined, name + "-accept");
        accept->set_halign(Gtk::ALIGN_START);
        // `change` is captured by value, because the list it refers to is a temporary that is gone
        // before the click.
        accept->signal_clicked().connect([this, change] {
            async::DrainOnExit drain;
            confirm(change);
        });
        tile->pack_start(*accept, false, false);
        list_.pack_start(*tile, false, false);
    }
    list_.show_all();
}

void RootPinChangeScreen::confirm(const RootPinChange& change) {
    // A widget outside a window gets a toplevel that is not a Gtk::Window, so the cast gives null
    // and no dialog opens.
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    if (window == nullptr) return;
    const auto& texts = *context_.texts;
    auto* body =
        ui::makeLabel(texts.rootPinAcceptBody(), ui::TextStyle::body, "root-pin-accept-body");
    body->set_line_wrap(true);
    // Caps the label's natural width, so the long text wraps instead of widening the dialog.
    body->set_max_width_chars(60);
    body->set_xalign(0);
    // The second string of each button is the answer the dialog returns; acknowledge() compares it
    // with "true".
    ui::DialogSpec spec{"root-pin-accept-dialog",
                        texts.rootPinAcceptTitle(change.subject),
                        body,
                        {{texts.rootPinNotNow(), "false", "root-pin-accept-not-now"},
                         {texts.rootPinAcceptConfirm(), "true", "root-pin-accept-confirm"}}};
    // The notice text is made now, since the coroutine is not given the texts. It also gets the
    // shared flag that the screen's destructor sets to false.
    async::detach(acknowledge(context_.providers, context_.host, alive_, change.subject,
                              texts.rootPinNowUsing(change.subject),
                              ui::showDialog(*window, std::move(spec))),
                  "pin accept");
}

}  // namespace velmarin::security
