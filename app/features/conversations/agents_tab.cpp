/*
 * Fills one scrolling list with sections for agent conversations, agent sessions, pool members,
 * apps, screens and homes. A change in a listened provider calls rebuild, which reads all sources
 * afresh, picks the loading, empty or list page and refills items_ with functions that build one
 * widget each; the list calls them by index when it needs a row. Those functions run after rebuild
 * has returned, so they hold copies of what they show and do. Taps open a chat, push a location or
 * first await a conversation id. Agent sessions are read only while the tab is mapped.
 */
#include "app/features/conversations/agents_tab.h"

#include "app/features/apps/apps_model.h"
#include "app/features/apps/apps_provider.h"
#include "app/features/apps/apps_texts.h"
#include "app/features/conversations/agent_sessions.h"
#include "app/features/conversations/conversation_actions_sheet.h"
#include "app/features/conversations/conversation_list_model.h"
#include "app/features/conversations/conversation_timestamp.h"
#include "app/features/desktop/desktop_shortcuts.h"
#include "app/features/homes/homes_provider.h"
#include "app/features/homes/homes_texts.h"
#include "app/features/inference/inference_providers.h"
#include "app/features/surfaces/surfaces_providers.h"
#include "app/providers/binding.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/mention_providers.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::conversations {
namespace {

const char* kSuccessGlyph = "●";

template <class T>
const T* valueOf(const state::AsyncValue<T>& v) {
    // An error counts as no value, so callers test one pointer instead of two states. The caller
    // has to keep v in a named variable for as long as it uses the pointer.
    return v.hasError() ? nullptr : v.valueOrNull();
}

const log::Logger kSessionsLog(kAgentSessionsLogger);

}  // namespace

// Makes one card per conversation or one per group, depending on in.view. The order of the input
// is kept; sorting and grouping are done before the call.
std::vector<AgentCard> agentCards(const l10n::AppLocalizations& texts, const AgentCardInputs& in,
                                  const std::vector<Conversation>& agentConversations,
                                  const ChatGroups& agentGroups) {
    std::vector<AgentCard> cards;
    // Sets the parts that both views share. The caller adds key, title, subtitle and threads,
    // which differ between a single conversation and a group.
    auto base = [&](const Conversation& c) {
        AgentCard card;
        card.conversation = c;
        card.card.identity = c.counterpartyId ? *c.counterpartyId : c.targetVelmarin;
        card.card.kind = EntityKind::agent;
        card.card.trailing = formatConversationTimestamp(texts, c.updatedAt, in.now);
        // The own address marks a card only when several sessions are paired; with one session the
        // badge stays unset.
        if (in.severalPaired) card.card.badge = in.ownAddress;
        card.card.unreadCount = c.unreadCount;
        return card;
    };
    if (in.view == providers::ConversationListView::conversations) {
        for (const auto& c : agentConversations) {
            AgentCard card = base(c);
            card.card.key = "conversation:" + c.id;
            card.card.title = c.title ? *c.title : untitledThreadLabel(texts, c);
            card.card.subtitle = counterpartyName(texts, groupOf({}, c));
            // The menus of a card work on a list of threads, so a single conversation is passed as
            // a list of one.
            card.threads = {c};
            cards.push_back(std::move(card));
        }
        return cards;
    }
    for (std::size_t i = 0; i < agentGroups.size(); ++i) {
        const ChatGroup& group = agentGroups[i];
        // The latest conversation stands for the whole group: the card takes its time from it, and
        // a tap opens it.
        const Conversation& newest = group.latest();
        AgentCard card = base(newest);
        const auto [kind, key] = group.identity();
        card.card.key = "chat-group:" + kind + ":" + key;
        card.card.title = counterpartyName(texts, group);
        // The thread title is shown only when it adds something. In a group named "Ada", a newest
        // thread titled "Plans" gives the subtitle "Plans"; one titled "Ada", or one without a
        // title, gives the request text or an empty subtitle.
        if (newest.title && *newest.title != card.card.title) {
            card.card.subtitle = *newest.title;
        } else {
            card.card.subtitle = newest.isRequest() ? texts.agentsMessageRequest() : "";
        }
        card.threadCount = group.conversations.size();
        card.threads = group.conversations;
        cards.push_back(std::move(card));
    }
    return cards;
}

std::string phaseWord(const l10n::AppLocalizations& t, InferencePhase phase) {
    switch (phase) {
        case InferencePhase::healthy:
            return t.phaseHealthy();
        case InferencePhase::degraded:
            return t.phaseDegraded();
        case InferencePhase::unhealthy:
            return t.phaseUnhealthy();
        case InferencePhase::draining:
            return t.phaseDraining();
        case InferencePhase::pending:
            return t.phasePending();
    }
    return t.phasePending();
}

// Degraded and draining share the half disc; the word that modelSubtitle puts in the subtitle
// tells them apart.
std::string phaseGlyph(InferencePhase phase) {
    switch (phase) {
        case InferencePhase::healthy:
            return "●";
        case InferencePhase::degraded:
        case InferencePhase::draining:
            return "◑";
        case InferencePhase::unhealthy:
            return "⚠";
        case InferencePhase::pending:
            return "○";
    }
    return "○";
}

// Joins the phase word and the model names: a healthy member with "m1" and "m2" gives the healthy
// word followed by " · m1, m2". Without models only the word is left, with no separator.
std::string modelSubtitle(const l10n::AppLocalizations& texts, const InferencePoolMember& member) {
    std::string out = phaseWord(texts, member.phase);
    for (std::size_t i = 0; i < member.advertisedModels.size(); ++i)
        out += (i == 0 ? " · " : ", ") + member.advertisedModels[i];
    return out;
}

// Decides whether a member's card reacts to a tap. The test for at least one model is also what
// allows rebuild to take the first model for the route.
bool modelOpens(const InferencePoolMember& member) {
    return (member.phase == InferencePhase::healthy || member.phase == InferencePhase::degraded) &&
           !member.advertisedModels.empty();
}

// Gets a conversation for a running session that has none yet and opens it. With another kind of
// repository it ends without a message.
async::Future<void> openAgentSession(ActionsContext c, std::string name) {
    auto repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
        c.providers->read(providers::chatRepositoryProvider));
    if (!repository) co_return;
    std::optional<std::string> failure;
    try {
        auto opening = repository->openAgentSession(name);
        const std::string conversationId = co_await opening;
        // Both lists are invalidated before the chat opens and even when the screen has gone, so
        // that the next reading can show the session together with its conversation.
        c.providers->invalidate(providers::agentSessionsProvider);
        c.providers->invalidate(providers::conversationsProvider);
        if (c.mounted()) c.openChat(routing::ChatRoute{conversationId, false});
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    kSessionsLog.warning("opening a conversation with " + name + " failed: " + *failure);
    // The log entry is written before this test, so a failure leaves a trace even when there is no
    // screen to show the message on.
    if (!c.mounted() || c.host == nullptr) co_return;
    ui::SnackBarSpec spec;
    spec.text = c.texts.sessionOpenFailed(name);
    spec.name = "snack-session-open-failed";
    async::detach(c.host->showSnackBar(std::move(spec)), "session open failed");
}

AgentsTab::AgentsTab(ListContext context)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
    set_name("agents-tab");
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_name("agents-loading");
    spinner->start();
    spinner->set_halign(Gtk::ALIGN_CENTER);
    spinner->set_valign(Gtk::ALIGN_CENTER);
    stack_.add(*spinner, "loading");
    auto* empty =
        ui::makeLabel(context_.texts.agentsEmpty(), ui::TextStyle::bodyMuted, "agents-empty");
    empty->set_halign(Gtk::ALIGN_CENTER);
    empty->set_valign(Gtk::ALIGN_CENTER);
    stack_.add(*empty, "empty");
    list_.set_name("agents-list");
    features::applyDesktopScrollBehavior(list_);
    // Scrollable even when it fits; no width of its own beyond the pane's.
    list_.set_policy(Gtk::POLICY_EXTERNAL, Gtk::POLICY_ALWAYS);
    list_.setEstimatedHeight(72);
    // An index past the end gets an empty box, because rebuild clears and refills items_ before it
    // tells the list the new count.
    list_.setBuilder([this](std::size_t i) {
        return i < items_.size() ? items_[i]() : std::make_unique<Gtk::Box>();
    });
    stack_.add(list_, "list");
    stack_.set_transition_type(Gtk::STACK_TRANSITION_TYPE_NONE);
    pack_start(stack_, true, true);

    auto& p = *context_.providers;
    // One handler serves all sources and ignores the changed value, since rebuild reads everything
    // again. A source that rebuild reads needs a subscription here, or its changes would not show
    // until something else changed.
    auto changed = [this](const auto*, const auto&) { rebuild(); };
    subs_.push_back(p.listen(providers::visibleConversationsProvider, changed));
    subs_.push_back(p.listen(agentConversationsProvider, changed));
    subs_.push_back(p.listen(agentGroupsProvider, changed));
    subs_.push_back(p.listen(providers::conversationListViewProvider, changed));
    subs_.push_back(p.listen(providers::allSessionsProvider, changed));
    subs_.push_back(p.listen(providers::ownerVelmarinProvider, changed));
    subs_.push_back(p.listen(inference::inferencePoolProvider, changed));
    subs_.push_back(p.listen(apps::appsProvider, changed));
    subs_.push_back(p.listen(surfaces::surfacesProvider, changed));
    subs_.push_back(p.listen(homes::homesProvider, changed));
    // The sessions are watched (and so re-read every 30 s) only while shown.
    signal_map().connect([this] { watchSessions(true); });
    signal_unmap().connect([this] { watchSessions(false); });
    // The pages have to be shown before rebuild picks one, because a Gtk::Stack switches only to a
    // visible child.
    show_all();
    rebuild();
}

// Starts or ends the subscription to the agent sessions. The flag is kept in step with it, as
// rebuild uses the flag to decide whether to read them at all.
void AgentsTab::watchSessions(bool on) {
    if (!on) {
        sessions_.close();
        watchingSessions_ = false;
        return;
    }
    // A repeated call while watching keeps the existing subscription.
    if (watchingSessions_) return;
    watchingSessions_ = true;
    sessions_ = context_.providers->listen(providers::agentSessionsProvider,
                                           [this](const auto*, const auto&) { rebuild(); });
    // Draws at once, so that sessions already known appear without waiting for the next change.
    rebuild();
}

// Reads every source and draws the tab from nothing. The two early returns come before items_ is
// touched, so the list keeps rows and a count that belong together while another page is shown.
void AgentsTab::rebuild() {
    auto& p = *context_.providers;
    const auto& t = context_.texts;
    const auto visibleValue = p.read(providers::visibleConversationsProvider);
    const std::vector<Conversation>* visible = valueOf(visibleValue);
    // Only a first load shows the spinner page; a reload that still has a value keeps the content
    // in place. A failed load goes on with no conversations, so the other sections still appear.
    if (visibleValue.isLoading() && !visibleValue.hasValue()) {
        stack_.set_visible_child("loading");
        return;
    }
    std::vector<Conversation> conversations;
    if (visible) conversations = *visible;
    std::vector<data::AgentSessionView> sessions;
    if (watchingSessions_) {
        const auto value = p.read(providers::agentSessionsProvider);
        // The value is itself optional, for sessions that are not known. Here that counts as none,
        // and the conversations that name a session then give rows marked as not running.
        if (const auto* known = valueOf(value); known && *known) sessions = **known;
    }
    const auto sessionRows = agentSessionRows(t, conversations, sessions);

    AgentCardInputs in;
    in.view = p.read(providers::conversationListViewProvider);
    const auto storedSessions = p.read(providers::allSessionsProvider);
    if (const auto* stored = valueOf(storedSessions))
        in.severalPaired = stored->sessions.size() > 1;
    in.ownAddress = p.read(providers::ownerVelmarinProvider);
    in.now = context_.clock->now();
    const auto agentConversations = p.read(agentConversationsProvider);
    const auto cards = agentCards(t, in, agentConversations, p.read(agentGroupsProvider));

    const auto pool = p.read(inference::inferencePoolProvider);
    const auto* members = valueOf(pool);
    const bool poolLoading = pool.isLoading();
    // A pool that is loading again after an error counts as loading, so a retry replaces the
    // button with the spinner.
    const bool poolFailed = pool.hasError() && !poolLoading;
    const auto appsValue = p.read(apps::appsProvider);
    const auto* appsState = valueOf(appsValue);
    std::vector<models::AppView> appList;
    // Apps are listed only from a settled answer: the section goes away during a reload, as that
    // of the homes does.
    if (appsState && !appsState->absent && !appsValue.isLoading()) appList = appsState->apps;
    const auto surfacesValue = p.read(surfaces::surfacesProvider);
    const auto* surfacesState = valueOf(surfacesValue);
    std::vector<models::SurfaceView> screens;
    if (surfacesState && !surfacesState->absent) screens = surfacesState->surfaces;
    const auto homesValue = p.read(homes::homesProvider);
    const auto* homesState = valueOf(homesValue);
    std::vector<models::HomeView> homeList;
    if (homesState && !homesState->absent && !homesValue.isLoading()) homeList = homesState->homes;
    const bool noModels = !members || members->empty();
    // The empty page also needs an answer from the pool. While the pool loads, or after it failed
    // without a value, the list page must stay, because the spinner and the retry button are rows
    // of that list.
    if (cards.empty() && sessionRows.empty() && noModels && appList.empty() && screens.empty() &&
        homeList.empty() && !poolLoading && pool.hasValue()) {
        stack_.set_visible_child("empty");
        return;
    }

    // The row functions keep this pointer and use it after rebuild has returned, so it points at
    // the theme object itself and not at a local copy.
    const theme::VelmarinTokens* palette =
        context_.dark ? &theme::VelmarinTokens::dark() : &theme::VelmarinTokens::light();
    const theme::VelmarinTokens& tokens = *palette;
    // There is no return from here on, so the new rows always reach setItemCount at the end.
    items_.clear();
    // Adds a section title as a row of its own, which counts as one item: a section with three
    // cards takes four indexes.
    auto header = [this](const std::string& text, const std::string& name) {
        items_.push_back([text, name] {
            auto* label = ui::makeLabel(text, ui::TextStyle::caption, name);
            label->get_style_context()->add_class("vm-section-header");
            label->set_xalign(0);
            label->set_margin_start(16);
            label->set_margin_top(12);
            label->set_margin_bottom(4);
            auto box = std::make_unique<Gtk::Box>();
            box->pack_start(*label, true, true);
            box->show_all();
            return box;
        });
    };
    // Adds one card row. The optional line becomes a caption inside the card. The specification
    // and the gestures are copied into the function, because the caller's are locals of one loop
    // step.
    auto card = [this, palette](EntityCardSpec spec, RowGestures gestures,
                                std::optional<std::string> line = std::nullopt) {
        items_.push_back([this, palette, spec, gestures, line] {
            std::vector<Gtk::Widget*> children;
            if (line) {
                auto* l = ui::makeLabel(*line, ui::TextStyle::caption, "card-threads");
                l->set_xalign(0);
                children.push_back(l);
            }
            auto box = std::make_unique<Gtk::Box>();
            box->set_border_width(4);
            auto* entity = Gtk::manage(new EntityCard(*palette, spec, gestures, children));
            entity->setItemActions(rowActions(context_.texts, gestures, *entity));
            box->pack_start(*entity, true, true);
            box->show_all();
            return box;
        });
    };
    const ActionsContext actions = this->actions();
    // Returns a function that opens the chat; nothing opens when open itself is called.
    auto open = [actions](const std::string& id) {
        return [actions, id] { actions.openChat(routing::ChatRoute{id, false}); };
    };
    // Adds the long press, the secondary click and the menu key to a tap, all for the same
    // threads. This lambda refers to locals of rebuild and is called only here, while the gestures
    // it returns own copies and can outlive it.
    auto rowGestures = [&](std::function<void()> tap, const std::string& title,
                           std::vector<Conversation> threads) {
        RowGestures g;
        g.onTap = std::move(tap);
        g.onLongPress = [actions, title, threads] {
            async::detach(showConversationActionsSheet(actions, title, threads), "agent card");
        };
        g.onSecondaryTap = [actions, title, threads](double x, double y) {
            async::detach(showConversationContextMenu(actions, x, y, title, threads),
                          "agent card menu");
        };
        g.onMenuKey = [actions, title, threads](Gtk::Widget& row) {
            async::detach(showConversationContextMenuAt(actions, row, title, threads),
                          "agent card menu");
        };
        return g;
    };

    if (!cards.empty()) {
        header(t.agentsHeaderAgents(), "agents-header-agents");
        // The thread count is shown from two threads on; a group of one has no caption.
        for (const AgentCard& c : cards)
            card(c.card, rowGestures(open(c.conversation.id), c.card.title, c.threads),
                 c.threadCount > 1 ? std::optional(t.agentsThreads(std::to_string(c.threadCount)))
                                   : std::nullopt);
    }
    if (!sessionRows.empty()) {
        header(t.agentsHeaderSessions(), "agents-header-sessions");
        for (const SessionRow& row : sessionRows) {
            EntityCardSpec spec;
            spec.identity = row.identity;
            spec.kind = EntityKind::agent;
            spec.title = row.title;
            spec.subtitle = row.subtitle;
            spec.glyph = row.running ? kSuccessGlyph : "○";
            spec.glyphColour = row.running ? tokens.success : tokens.textMuted;
            // Several conversations can name the same absent session, so the conversation id keeps
            // their keys apart: "session-card:bo:c1" and "session-card:bo:c2". The id can be read
            // without a test, as agentSessionRows sets it on each row that is not running.
            spec.key = "session-card:" + row.name + (row.running ? "" : ":" + *row.conversationId);
            RowGestures g;
            // A running session without a conversation goes through the repository, which answers
            // with an id to open. The other rows already have an id and open it directly.
            if (row.running && !row.conversationId) {
                const std::string name = row.name;
                g.onTap = [actions, name] {
                    async::detach(openAgentSession(actions, name), "open agent session");
                };
            } else if (row.conversationId) {
                g.onTap = open(*row.conversationId);
            }
            card(spec, g);
        }
    }
    // Loading is tested before failure and members, so a reload shows the spinner in place of the
    // model cards even if earlier members are still at hand.
    if (poolLoading) {
        items_.push_back([] {
            auto box = std::make_unique<Gtk::Box>();
            auto* spinner = Gtk::manage(new Gtk::Spinner());
            spinner->set_name("agents-models-loading");
            spinner->start();
            box->pack_start(*spinner, true, false, 8);
            box->show_all();
            return box;
        });
    } else if (poolFailed) {
        // The button keeps its own reference to the providers and needs nothing from the tab when
        // it is clicked.
        auto providers = context_.providers;
        const std::string text = t.agentsModelsFailed();
        items_.push_back([providers, text] {
            auto button = std::make_unique<Gtk::Button>();
            button->set_name("agents-models-retry");
            button->set_relief(Gtk::RELIEF_NONE);
            auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
            auto* icon = Gtk::manage(new Gtk::Image());
            icon->set_from_icon_name("dialog-warning-symbolic", Gtk::ICON_SIZE_BUTTON);
            row->pack_start(*icon, false, false);
            row->pack_start(*ui::makeLabel(text, ui::TextStyle::body), false, false);
            button->add(*row);
            button->signal_clicked().connect(
                [providers] { providers->invalidate(inference::inferencePoolProvider); });
            button->show_all();
            return button;
        });
    } else if (members && !members->empty()) {
        header(t.agentsHeaderModels(), "agents-header-models");
        for (const auto& member : *members) {
            EntityCardSpec spec;
            spec.identity = spec.title = member.name;
            spec.kind = EntityKind::poolMember;
            spec.subtitle = modelSubtitle(t, member);
            spec.glyph = phaseGlyph(member.phase);
            spec.glyphColour = inference::inferencePhaseColor(tokens, member.phase);
            spec.key = "model-card:" + member.name;
            RowGestures g;
            if (modelOpens(member)) {
                // Taking the first model is allowed because modelOpens has just made sure that
                // there is one. The route names the member and this model.
                const std::string location =
                    routing::InferenceRoute{member.name, member.advertisedModels.front()}
                        .location();
                g.onTap = [push = context_.push, location] { push(location); };
            }
            card(spec, g);
        }
    }
    if (!appList.empty()) {
        header(t.agentsHeaderApps(), "agents-header-apps");
        for (const auto& app : appList) {
            // The state is computed from a list, so passing this app alone gives the state of the
            // single card.
            const apps::CardState state = apps::cardStateFor({app});
            EntityCardSpec spec;
            spec.identity = spec.title = app.name;
            spec.kind = EntityKind::app;
            spec.subtitle = apps::appUnitSubtitle(t, app);
            spec.glyph = apps::cardGlyph(state);
            spec.glyphColour = apps::appCardColor(tokens, state);
            spec.key = "app-card:" + app.name;
            RowGestures g;
            const std::string location = routing::AppDetailRoute{app.name}.location();
            g.onTap = [push = context_.push, location] { push(location); };
            card(spec, g);
        }
    }
    if (!screens.empty()) {
        header(t.agentsHeaderScreens(), "agents-header-screens");
        for (const auto& screen : screens) {
            EntityCardSpec spec;
            // A screen without an id is identified by its name. It still gets a card, but no tap,
            // since opening its thread requires the id.
            spec.identity = screen.id.empty() ? screen.name : screen.id;
            spec.title = screen.displayName;
            spec.kind = EntityKind::screen;
            spec.subtitle = t.agentsScreenSubtitle();
            spec.glyph = kSuccessGlyph;
            spec.glyphColour = tokens.success;
            spec.key = "screen-card:" + spec.identity;
            RowGestures g;
            if (!screen.id.empty()) {
                auto providers = context_.providers;
                const std::string id = screen.id;
                g.onTap = [actions, providers, id] {
                    // The coroutine takes all it needs as parameters and captures nothing.
                    // Parameters are copied into the coroutine's frame, while captures would live
                    // in this local lambda, which is gone once the tap handler returns during the
                    // wait.
                    auto run = [](ActionsContext a, std::shared_ptr<state::ProviderContainer> c,
                                  std::string sid) -> async::Future<void> {
                        std::optional<std::string> conversation;
                        try {
                            auto opening = surfaces::openSurfaceThread(c, sid);
                            conversation = co_await opening;
                        } catch (...) {
                            // The tap ends without a message; the next one asks again.
                        }
                        // The chat opens only if an id came back and the screen is still there
                        // after the wait; a failed call leaves the optional empty.
                        if (conversation && a.mounted())
                            a.openChat(routing::ChatRoute{*conversation, false});
                    };
                    async::detach(run(actions, providers, id), "open screen thread");
                };
            }
            card(spec, g);
        }
    }
    if (!homeList.empty()) {
        header(t.agentsHeaderHomes(), "agents-header-homes");
        for (const auto& home : homeList) {
            // The home names its conversation by id; the record is looked up among the visible
            // ones for the unread count and the menu. If the home names "c3" and "c3" is not in
            // the list, a tap still opens it, but the count is 0 and there is no menu.
            std::optional<Conversation> conversation;
            if (home.conversation)
                for (const auto& c : conversations)
                    if (c.isHome() && c.id == *home.conversation) conversation = c;
            EntityCardSpec spec;
            spec.identity = "home:" + home.name;
            spec.kind = EntityKind::home;
            spec.title = home.name;
            spec.subtitle = homes::homeRowSubtitle(t, home, in.now);
            spec.glyph = homes::homeGlyph(home);
            spec.glyphColour = homes::homeGlyphColor(tokens, home);
            spec.unreadCount = conversation ? conversation->unreadCount : 0;
            spec.key = "home-card:" + home.name;
            RowGestures g;
            if (home.conversation) {
                g.onTap = open(*home.conversation);
            } else {
                // Without a conversation the tap leads to the home's detail page instead.
                const std::string location = routing::HomeDetailRoute{home.name}.location();
                g.onTap = [push = context_.push, location] { push(location); };
            }
            if (conversation) {
                // The tap chosen above is passed on, so this adds the menus without changing what
                // a tap does.
                RowGestures withMenu = rowGestures(g.onTap, home.name, {*conversation});
                g = withMenu;
            }
            card(spec, g);
        }
    }
    // The count is set once items_ is complete, so each index that the list asks for has its
    // function.
    list_.setItemCount(items_.size());
    stack_.set_visible_child("list");
}

}  // namespace velmarin::conversations
