/*
 * Carries out what a conversation row offers, from the bottom sheet or context menu down to the
 * change itself and the snack bar that reports it. Both entry points wait for rowActions(), show
 * the ids it yields and hand the pick to runAction(), which starts the matching flow. The flows
 * are coroutines that take the context and conversations by value, so their data lasts across each
 * wait. The screen may go away during a wait, which is why several steps ask c.mounted() again
 * before they go on.
 */
#include "app/features/conversations/conversation_actions_sheet.h"

#include "app/features/account/account_views.h"
#include "app/features/chat/report_sheet.h"
#include "app/features/conversations/agent_assignment_sheet.h"
#include "app/features/conversations/conversation_list_screen.h"
#include "app/features/conversations/conversation_timestamp.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/mention_providers.h"
#include "app/providers/notification_providers.h"
#include "toolkit/async/combinators.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::conversations {
namespace {

using models::Conversation;
using Conversations = std::vector<Conversation>;

const log::Logger kLog(kConversationActionsLogger);
// The longest that opening a sheet or menu waits for the notification settings.
constexpr auto kPrefsLimit = std::chrono::milliseconds(300);
// A snack bar with an action stays until it is acted on or replaced.
constexpr auto kUntilActedOn = std::chrono::hours(24 * 365);

// Gives the context's clock as a UTC DateTime, the form in which rowActionsOf() compares mute
// ends.
jsonkit::DateTime nowOf(const ActionsContext& c) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(c.clock->now().time_since_epoch());
    return jsonkit::DateTime::fromUnixMicros(micros.count(), jsonkit::DateTime::Zone::Utc);
}

// Takes down the current bar first, so messages replace each other. It does not wait for the new
// bar to close, and without a host it does nothing.
void snack(const ActionsContext& c, std::string text, const std::string& name) {
    if (c.host == nullptr) return;
    c.host->dismissSnackBar();
    ui::SnackBarSpec spec;
    spec.text = std::move(text);
    spec.name = name;
    async::detach(c.host->showSnackBar(std::move(spec)), "row action snack bar");
}

const char* iconOf(RowActionId id) {
    switch (id) {
        case RowActionId::mute:
            return "notifications-disabled-symbolic";
        case RowActionId::muteOff:
            return "preferences-system-notifications-symbolic";
        case RowActionId::hide:
            return "view-conceal-symbolic";
        case RowActionId::assign:
            return "applications-science-symbolic";
        case RowActionId::report:
            return "dialog-warning-symbolic";
        case RowActionId::deleteConversation:
            return "user-trash-symbolic";
        case RowActionId::block:
            return "action-unavailable-symbolic";
    }
    return "view-conceal-symbolic";
}

std::string labelOf(const l10n::AppLocalizations& t, RowActionId id) {
    switch (id) {
        case RowActionId::mute:
            return t.rowMute();
        case RowActionId::muteOff:
            return t.rowMuteOff();
        case RowActionId::hide:
            return t.rowHide();
        case RowActionId::assign:
            return t.rowAssign();
        case RowActionId::report:
            return t.rowReport();
        case RowActionId::deleteConversation:
            return t.rowDelete();
        case RowActionId::block:
            return t.rowBlock();
    }
    return {};
}

// "Cancel" and a confirm button in the danger colour; closing is cancel.
async::Future<bool> askDestructive(Gtk::Window& window, const l10n::AppLocalizations& t,
                                   std::string name, std::string parts, std::string title,
                                   std::string text, std::string confirm) {
    ui::DialogSpec spec;
    spec.name = std::move(name);
    spec.title = std::move(title);
    // parts is the prefix of the inner widget names: "delete-dialog" gives "delete-dialog-body",
    // "delete-dialog-cancel" and "delete-dialog-confirm".
    auto* body = ui::makeLabel(text, ui::TextStyle::body, parts + "-body");
    body->set_line_wrap(true);
    body->set_max_width_chars(48);
    spec.content = body;
    spec.buttons = {{t.dialogCancel(), "cancel", parts + "-cancel"},
                    {confirm, "confirm", parts + "-confirm", "vm-danger"}};
    auto asking = ui::showDialog(window, std::move(spec));
    const std::optional<std::string> answer = co_await asking;
    // An empty optional never equals "confirm", so a dialog that ends without an answer counts as
    // a refusal.
    co_return answer == "confirm";
}

// Every action starts from here once the sheet or menu has closed.
async::Future<void> runAction(ActionsContext c, RowActionId id, std::string name,
                              Conversations conversations, RowActions actions) {
    // The arguments live in this coroutine's frame, so they stay valid until the chosen flow has
    // finished, even if the row that started it is gone.
    switch (id) {
        case RowActionId::mute: {
            auto sheet = showMuteDurationSheet(c, name, conversations);
            co_await sheet;
            break;
        }
        case RowActionId::muteOff: {
            auto lifting = liftConversationMutes(c, conversations);
            co_await lifting;
            break;
        }
        case RowActionId::hide: {
            auto hiding = hideConversationsWithUndo(c, conversations);
            co_await hiding;
            break;
        }
        case RowActionId::assign: {
            // rowActionsOf() offers this for a single conversation only; the check also keeps
            // front() off an empty list.
            if (conversations.size() != 1) break;
            auto sheet = showAgentAssignmentSheet(c, conversations.front());
            co_await sheet;
            break;
        }
        case RowActionId::report: {
            // Both pointers are dereferenced in the call below.
            if (c.host == nullptr || !c.providers) break;
            auto sheet = chat::showReportSheet(*c.host, *c.providers, c.texts,
                                               actions.counterpartyAddress, name, std::nullopt);
            co_await sheet;
            break;
        }
        case RowActionId::deleteConversation: {
            auto deleting = confirmAndDeleteConversations(c, name, conversations);
            co_await deleting;
            break;
        }
        case RowActionId::block: {
            // Uses the address worked out when the sheet or menu was opened, so it acts on the
            // counterparty that was offered.
            auto blocking = confirmAndBlock(c, actions.counterpartyAddress, name);
            co_await blocking;
            break;
        }
    }
}

}  // namespace

Gtk::Box* grabHandle() {
    // A managed widget belongs to the container it is packed into, so each caller must pack the
    // returned handle.
    auto* handle = Gtk::manage(new Gtk::Box());
    handle->set_name("sheet-grab-handle");
    handle->get_style_context()->add_class("vm-grab-handle");
    handle->set_size_request(32, 4);
    handle->set_halign(Gtk::ALIGN_CENTER);
    handle->set_margin_top(8);
    handle->set_margin_bottom(8);
    return handle;
}

namespace {

Gtk::Button* sheetRow(const std::string& icon, const std::string& title,
                      const std::string& subtitle, const std::string& name, bool danger,
                      const std::string& accessibleName) {
    Gtk::Button* row = features::makeTileButton(icon, title, subtitle, "", name);
    if (danger) {
        ui::forEachDescendant(*row, [&](Gtk::Widget& w) {
            // Colours the icon and the title, which is found by its name; a subtitle keeps its
            // normal colour. The name passed in must therefore be the one the tile was built with.
            if (w.get_name() == name + "-title" || dynamic_cast<Gtk::Image*>(&w))
                w.get_style_context()->add_class("vm-danger");
        });
    }
    // An empty text keeps the button's own accessible name; the mute-off and assign rows rely on
    // this.
    if (!accessibleName.empty()) row->get_accessible()->set_name(accessibleName);
    return row;
}

}  // namespace

ActionsContext actionsContextOf(const ListContext& list, std::weak_ptr<void> alive) {
    ActionsContext c;
    c.providers = list.providers;
    c.host = list.host;
    c.texts = list.texts;
    c.clock = list.clock;
    c.window = list.window;
    c.push = list.push;
    // The route callback wins when both are set, since it receives the whole route while the other
    // gets only the conversation id. With neither set, nothing opens.
    c.openChat = [open = list.openChat, route = list.openRoute](const routing::ChatRoute& r) {
        if (route) {
            route(r);
        } else if (open) {
            open(r.conversationId);
        }
    };
    // Held weakly on purpose of the check: a strong copy in the context would keep the object
    // alive itself, and mounted() would stay true.
    c.mounted = [alive] { return !alive.expired(); };
    return c;
}

std::string mutedUntilText(const l10n::AppLocalizations& texts, const jsonkit::DateTime& until) {
    // The value for an endless mute is itself a DateTime, so it has to be caught before it would
    // be formatted as an ordinary end time.
    if (until.unixMicros() == push::NotificationPrefs::indefinitely().unixMicros())
        return texts.rowMutedForever();
    return texts.rowMutedUntil(formatLocalSkeleton(until, "MMMdHm", texts.localeName()));
}

// Gathers what rowActionsOf() needs. The result is none when the owner has gone during the read;
// slow or unreadable settings do not prevent an answer.
async::Future<std::optional<RowActions>> rowActions(ActionsContext c, Conversations conversations) {
    push::NotificationPrefs prefs;
    try {
        auto reading =
            c.providers->read(providers::notificationPrefsProvider.notifier())->current();
        auto limited = async::withTimeout(*c.clock, std::move(reading), kPrefsLimit);
        prefs = co_await limited;
    } catch (...) {
        // After 300 ms or an error the row is treated as not muted, so a muted conversation is
        // then offered mute instead of mute-off.
        prefs = {};
    }
    if (!c.mounted()) co_return std::nullopt;
    bool canAssign = false;
    // The size check comes first because front() needs an element; several conversations leave
    // canAssign false.
    if (conversations.size() == 1)
        canAssign = providers::canAssignToAgent(
            conversations.front(), c.providers->read(providers::chatRepositoryProvider));
    co_return rowActionsOf(conversations, prefs, nowOf(c), canAssign);
}

async::Future<void> showConversationActionsSheet(ActionsContext c, std::string name,
                                                 Conversations conversations) {
    auto computing = rowActions(c, conversations);
    const std::optional<RowActions> actions = co_await computing;
    // Checked only after the wait, since the screen may have closed while the settings were read.
    if (!actions || !c.mounted() || c.host == nullptr) co_return;
    const auto& t = c.texts;
    auto* sheet = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    sheet->pack_start(*grabHandle(), false, false);
    auto* rows = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    rows->set_margin_bottom(12);
    auto chosen = std::make_shared<std::optional<RowActionId>>();
    for (RowActionId id : actions->ids()) {
        std::string subtitle, accessible;
        switch (id) {
            case RowActionId::mute:
                subtitle = t.rowMuteSubtitle();
                accessible = t.rowMuteLabel(name);
                break;
            case RowActionId::muteOff:
                // ids() yields mute-off only when mutedUntil is set, so there is a value to
                // dereference.
                subtitle = mutedUntilText(t, *actions->mutedUntil);
                break;
            case RowActionId::hide:
                subtitle = t.rowHideSubtitle();
                accessible = t.rowHideLabel(name);
                break;
            case RowActionId::assign:
                subtitle = t.rowAssignSubtitle();
                break;
            case RowActionId::report:
                accessible = t.rowReport();
                break;
            case RowActionId::deleteConversation:
                subtitle = t.rowDeleteSubtitle();
                accessible = t.rowDeleteLabel(name);
                break;
            case RowActionId::block:
                subtitle = t.rowBlockSubtitle();
                accessible = t.rowBlockLabel(name);
                break;
        }
        auto* row = sheetRow(iconOf(id), labelOf(t, id), subtitle, "row-sheet-" + toString(id),
                             isDestructive(id), accessible);
        ui::ViewHost* host = c.host;
        // A click only closes the sheet with the id's text. The action starts further down, once
        // the sheet's future has delivered that text, so a flow that opens a sheet of its own does
        // not do so from inside this one.
        row->signal_clicked().connect([host, id] { host->closeSheet(toString(id)); });
        rows->pack_start(*row, false, false);
    }
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The sheet is as tall as its rows need, up to 520 pixels, and scrolls beyond that.
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(520);
    scroller->add(*rows);
    sheet->pack_start(*scroller, true, true);
    auto showing = c.host->showBottomSheet(*sheet, "conversation-actions-sheet");
    const std::optional<std::string> picked = co_await showing;
    // No text means the sheet was closed without a choice.
    if (!picked) co_return;
    // Only offered ids are compared, and their texts differ, so at most one action runs.
    for (RowActionId id : actions->ids())
        if (toString(id) == *picked) {
            auto running = runAction(c, id, name, conversations, *actions);
            co_await running;
        }
}

namespace {

// Where a row's menu opens: at the pointer, or at the row for a key. The
// event that asked for it is kept: the menu opens after the actions are
// read, when GTK no longer has it, and its grab needs it.
struct MenuPlace {
    // In screen coordinates, as showRowMenu() subtracts the window's origin. Unset when the menu
    // is opened for a row.
    std::optional<std::pair<double, double>> point;
    // Weak, because the row may be destroyed while the actions are being read.
    ui::WeakWidget<Gtk::Widget> row;
    std::shared_ptr<GdkEvent> trigger;
};

std::shared_ptr<GdkEvent> currentEvent() {
    GdkEvent* event = gtk_get_current_event();
    if (event == nullptr) return {};
    // GTK returns a copy of the event that the caller has to free, hence the deleter. The shared
    // pointer keeps it until the last MenuPlace holding it is gone.
    return std::shared_ptr<GdkEvent>(event, gdk_event_free);
}

async::Future<void> showRowMenu(ActionsContext c, MenuPlace place, std::string name,
                                Conversations conversations) {
    auto computing = rowActions(c, conversations);
    const std::optional<RowActions> actions = co_await computing;
    Gtk::Window* window = c.window();
    // Besides the window, its GdkWindow must exist, because the menu is placed relative to it.
    if (!actions || !c.mounted() || window == nullptr || !window->get_window()) co_return;
    // Not managed by a container: the idle callback below deletes it once it has closed, so
    // nothing else may do so.
    auto* menu = new Gtk::Menu();
    menu->set_name("conversation-context-menu");
    auto chosen = std::make_shared<std::optional<RowActionId>>();
    for (RowActionId id : actions->ids()) {
        auto* item = Gtk::manage(new Gtk::MenuItem());
        item->set_name("row-menu-" + toString(id));
        item->set_size_request(-1, 48);
        auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name(iconOf(id), Gtk::ICON_SIZE_MENU);
        icon->set_pixel_size(18);
        auto* label = ui::makeLabel(labelOf(c.texts, id), ui::TextStyle::body,
                                    "row-menu-" + toString(id) + "-label");
        label->set_line_wrap(false);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_xalign(0);
        if (isDestructive(id)) {
            icon->get_style_context()->add_class("vm-danger");
            label->get_style_context()->add_class("vm-danger");
        }
        box->pack_start(*icon, false, false);
        box->pack_start(*label, true, true);
        item->add(*box);
        // Only records the choice. The action starts at the end of this function, after the menu
        // has closed.
        item->signal_activate().connect([chosen, id] { *chosen = id; });
        menu->append(*item);
    }
    menu->show_all();
    menu->attach_to_widget(*window);
    async::Completer<std::optional<RowActionId>> closed;
    auto done = closed.future();
    // The chosen item activates after the menu deactivates: look once idle.
    menu->signal_deactivate().connect([menu, chosen, closed]() mutable {
        Glib::signal_idle().connect_once([menu, chosen, closed]() mutable {
            async::DrainOnExit drain;
            // Completes without a pick too, with an empty optional, so that the coroutine waiting
            // below resumes and can end.
            if (!closed.isCompleted()) closed.complete(*chosen);
            // Done in the idle callback and not in the deactivate handler, since the menu must not
            // be destroyed while it is still emitting its own signal.
            delete menu;
        });
    });
    Gtk::Widget* row = place.row.get();
    // Taken for a request without a pointer position whose row still exists and is on screen.
    if (!place.point && row != nullptr && row->get_mapped()) {
        // Where a right click near the row's leading edge would open it. The
        // row has a window of its own, so its place is taken in the toplevel
        // (GTK reads a windowed widget's allocation in the wrong window).
        const bool rtl = row->get_direction() == Gtk::TEXT_DIR_RTL;
        int x = 0, y = 0;
        // The point lies 24 pixels in from the leading edge, halfway down. A row 300 wide and 60
        // high gives 24, 30 when read left to right and 276, 30 when read right to left, before
        // the move into window coordinates.
        row->translate_coordinates(*window, rtl ? row->get_allocated_width() - 24 : 24,
                                   row->get_allocated_height() / 2, x, y);
        menu->popup_at_rect(
            window->get_window(), Gdk::Rectangle(x, y, 1, 1), Gdk::GRAVITY_NORTH_WEST,
            rtl ? Gdk::GRAVITY_NORTH_EAST : Gdk::GRAVITY_NORTH_WEST, place.trigger.get());
        // Opened by a key: the keyboard is in the menu at once.
        menu->select_first(true);
    } else {
        // The fallback applies when a row was to anchor the menu but has since gone or been
        // unmapped; it stands for the screen's origin.
        auto [x, y] = place.point.value_or(std::make_pair(0.0, 0.0));
        int ox = 0, oy = 0;
        window->get_window()->get_origin(ox, oy);
        // Turns screen into window coordinates: a click at 500, 400 with the window's origin at
        // 100, 50 gives 400, 350.
        const Gdk::Rectangle at(static_cast<int>(x) - ox, static_cast<int>(y) - oy, 1, 1);
        menu->popup_at_rect(window->get_window(), at, Gdk::GRAVITY_NORTH_WEST,
                            Gdk::GRAVITY_NORTH_WEST, place.trigger.get());
    }
    const std::optional<RowActionId> picked = co_await done;
    // Ends here when the menu closed without a choice or the screen went away while it was open.
    if (!picked || !c.mounted()) co_return;
    auto running = runAction(c, *picked, name, conversations, *actions);
    co_await running;
}

}  // namespace

async::Future<void> showConversationContextMenu(ActionsContext c, double x, double y,
                                                std::string name, Conversations conversations) {
    // This function is not a coroutine, so the event is captured at once, within the caller's
    // event handler.
    MenuPlace place;
    place.point = std::make_pair(x, y);
    place.trigger = currentEvent();
    return showRowMenu(std::move(c), std::move(place), std::move(name), std::move(conversations));
}

async::Future<void> showConversationContextMenuAt(ActionsContext c, Gtk::Widget& row,
                                                  std::string name, Conversations conversations) {
    MenuPlace place;
    // With no point set, this row is what showRowMenu() places the menu by.
    place.row = ui::WeakWidget<Gtk::Widget>(row);
    place.trigger = currentEvent();
    return showRowMenu(std::move(c), std::move(place), std::move(name), std::move(conversations));
}

async::Future<void> showMuteDurationSheet(ActionsContext c, std::string name,
                                          Conversations conversations) {
    // Runs after an earlier sheet or menu has closed, by which time the screen may be gone too.
    if (!c.mounted() || c.host == nullptr) co_return;
    const auto& t = c.texts;
    auto* sheet = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0));
    sheet->pack_start(*grabHandle(), false, false);
    auto* title = ui::makeLabel(t.muteSheetTitle(name), ui::TextStyle::title, "mute-sheet-title");
    title->set_xalign(0);
    title->set_margin_start(16);
    title->set_margin_bottom(8);
    sheet->pack_start(*title, false, false);
    // The second text is both the tail of the widget name and the answer the sheet closes with.
    // The numbers are seconds and equal kMuteDurations, so the two must change together.
    const std::vector<std::pair<std::string, std::string>> choices = {{t.muteOneHour(), "3600"},
                                                                      {t.muteEightHours(), "28800"},
                                                                      {t.muteOneWeek(), "604800"},
                                                                      {t.muteForever(), "forever"}};
    for (const auto& [label, value] : choices) {
        auto* row = features::makeTileButton("", label, "", "", "mute-for-" + value);
        ui::ViewHost* host = c.host;
        row->signal_clicked().connect([host, v = value] { host->closeSheet(v); });
        sheet->pack_start(*row, false, false);
    }
    auto showing = c.host->showBottomSheet(*sheet, "mute-duration-sheet");
    const std::optional<std::string> picked = co_await showing;
    if (!picked) co_return;
    std::optional<async::Duration> duration;
    // An empty duration is what "forever" passes on. The other answers are the number texts above,
    // so "28800" becomes 28800 seconds, or eight hours.
    if (*picked != "forever") duration = std::chrono::seconds(std::stoll(*picked));
    // Not awaited, so this function ends as soon as the choice is made, while the muting goes on
    // with its own copies and shows its own snack bar.
    async::detach(muteConversations(c, conversations, duration), "mute conversations");
}

async::Future<void> muteConversations(ActionsContext c, Conversations conversations,
                                      std::optional<async::Duration> duration) {
    auto prefs = c.providers->read(providers::notificationPrefsProvider.notifier());
    // Mutes one after another. An exception leaves the function, so the confirmation appears only
    // when every call has succeeded.
    for (const auto& conversation : conversations) {
        auto muting = prefs->mute(conversation.id, duration);
        co_await muting;
    }
    snack(c, c.texts.snackMuted(), "snack-muted");
}

async::Future<void> liftConversationMutes(ActionsContext c, Conversations conversations) {
    auto prefs = c.providers->read(providers::notificationPrefsProvider.notifier());
    // Each conversation is lifted, muted or not, because the row offers this as soon as one of
    // them is muted.
    for (const auto& conversation : conversations) {
        auto lifting = prefs->liftMute(conversation.id);
        co_await lifting;
    }
    snack(c, c.texts.snackUnmuted(), "snack-unmuted");
}

namespace {

async::Future<void> undoHiding(ActionsContext c,
                               std::shared_ptr<providers::ConversationsNotifier> notifier,
                               std::vector<std::string> hidden) {
    // Stops at the first failure: those already brought back stay visible, and the rest stay
    // hidden.
    for (const auto& id : hidden) {
        try {
            auto unhiding = notifier->unhide(id);
            co_await unhiding;
        } catch (const std::exception& e) {
            kLog.warning(std::string("unhide failed: ") + e.what());
            snack(c, c.texts.snackUndoFailed(), "snack-undo-failed");
            co_return;
        }
    }
}

}  // namespace

async::Future<void> hideConversationsWithUndo(ActionsContext c, Conversations conversations) {
    // Kept for the undo as well, which runs on the same notifier after the snack bar has closed.
    auto notifier = c.providers->read(providers::conversationsProvider.notifier());
    std::vector<std::string> hidden;
    for (const auto& conversation : conversations) {
        try {
            auto hiding = notifier->hide(conversation.id);
            co_await hiding;
            // Added only after the hide call has succeeded, so undo touches nothing that this run
            // did not hide.
            hidden.push_back(conversation.id);
        } catch (const providers::ConversationHideUnsupported&) {
            // Has a message of its own and no log entry. The remaining conversations are not
            // tried.
            snack(c, c.texts.snackHideUnsupported(), "snack-hide-unsupported");
            co_return;
        } catch (const std::exception& e) {
            kLog.warning("hide " + conversation.id + " failed: " + e.what());
            snack(c, c.texts.snackHideFailed(), "snack-hide-failed");
            co_return;
        }
    }
    // With nothing hidden there is nothing to undo, and without a host no place to offer it.
    if (hidden.empty() || c.host == nullptr) co_return;
    c.host->dismissSnackBar();
    ui::SnackBarSpec spec;
    spec.text = c.texts.snackHidden();
    spec.actionLabel = c.texts.snackUndo();
    spec.name = "snack-hidden";
    spec.duration = kUntilActedOn;
    auto shown = c.host->showSnackBar(std::move(spec));
    // The coroutine stays suspended here for as long as the bar is up, holding the ids that undo
    // needs.
    const ui::SnackBarClosedReason reason = co_await shown;
    // Closed for any reason other than its action, the hiding stands.
    if (reason != ui::SnackBarClosedReason::action) co_return;
    auto undoing = undoHiding(c, notifier, hidden);
    co_await undoing;
}

// Returns true only when the user agreed and no deletion failed; a refusal, a missing window or a
// closed screen gives false without a message.
async::Future<bool> confirmAndDeleteConversations(ActionsContext c, std::string name,
                                                  Conversations conversations) {
    // mounted() is asked first, so window() is not called for a screen that has gone.
    Gtk::Window* window = c.mounted() ? c.window() : nullptr;
    if (window == nullptr) co_return false;
    const auto& t = c.texts;
    auto asking = askDestructive(*window, t, "delete-conversation-dialog", "delete-dialog",
                                 t.deleteDialogTitle(), t.deleteDialogBody(name), t.dialogDelete());
    const bool yes = co_await asking;
    // The dialog may have been open for long, so the screen is checked again before anything is
    // deleted.
    if (!yes || !c.mounted()) co_return false;
    auto notifier = c.providers->read(providers::conversationsProvider.notifier());
    std::size_t deleted = 0;
    for (const auto& conversation : conversations) {
        std::string failure;
        try {
            auto deleting = notifier->deleteConversation(conversation.id);
            co_await deleting;
            ++deleted;
            // Success skips the failure report that follows the try block.
            continue;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        kLog.warning("delete " + conversation.id + " failed: " + failure);
        // The first failure ends the run, and earlier deletions stand. If the second of three
        // fails, the message is given "1" and "3"; if the first fails, the plain failure text is
        // used.
        snack(c,
              deleted == 0 ? t.snackDeleteFailed()
                           : t.snackDeletePartly(std::to_string(deleted),
                                                 std::to_string(conversations.size())),
              "snack-delete-failed");
        co_return false;
    }
    snack(c, t.snackDeleted(), "snack-deleted");
    co_return true;
}

async::Future<void> confirmAndBlock(ActionsContext c, std::string address, std::string name) {
    Gtk::Window* window = c.mounted() ? c.window() : nullptr;
    // The row does not offer blocking without an address; this check covers other callers.
    if (window == nullptr || address.empty()) co_return;
    const auto& t = c.texts;
    auto asking = askDestructive(*window, t, "block-dialog", "block-dialog",
                                 t.blockDialogTitle(name), t.blockDialogBody(), t.dialogBlock());
    const bool yes = co_await asking;
    // Nothing is blocked unless the user confirmed and the screen is still there.
    if (!yes || !c.mounted()) co_return;
    bool failed = false;
    try {
        auto blocking =
            c.providers->read(providers::blockedSendersProvider.notifier())->block(address);
        co_await blocking;
    } catch (const std::exception& e) {
        kLog.warning("block failed: " + std::string(e.what()));
        // Noted here and reported after the try block; success shows no message from this
        // function.
        failed = true;
    }
    // The screen may have closed during the call, so it is checked once more before the host is
    // used.
    if (failed && c.mounted() && c.host != nullptr) {
        ui::SnackBarSpec failure;
        failure.text = t.snackBlockFailed();
        failure.name = "snack-block-failed";
        // Shown directly and not through snack(), so a bar already on screen is not dismissed
        // first.
        async::detach(c.host->showSnackBar(std::move(failure)), "block failed");
    }
}

}  // namespace velmarin::conversations
