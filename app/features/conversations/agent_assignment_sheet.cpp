/*
 * Shows a bottom sheet with one row per assignable agent and a button that assigns the agent to
 * the conversation or takes the assignment back. The loader widget draws from two sources: the
 * enrollments, which it listens to, and the assignments, which it reads in coroutines. Each action
 * ends in a new reading, so the rows show what the repository answers and not what was clicked.
 * The coroutines can outlast the widget, so they carry a weak token and test it after waiting,
 * before they touch the widget again.
 */
#include "app/features/conversations/agent_assignment_sheet.h"

#include "app/features/conversations/agent_sessions.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::conversations {
namespace {

const log::Logger kLog(kAgentAssignmentLogger);

// The sheet's content: it reads the assignments when it opens and after
// every action, for as long as it stands.
class AgentAssignmentLoader : public Gtk::Box {
public:
    AgentAssignmentLoader(ActionsContext context,
                          std::shared_ptr<data::ClientHeldChatRepository> repository,
                          std::string conversationId)
        : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
          context_(std::move(context)),
          repository_(std::move(repository)),
          conversationId_(std::move(conversationId)) {
        set_name("agent-assignment-sheet");
        set_border_width(16);
        enrollments_ = context_.providers->listen(providers::enrollmentsProvider,
                                                  [this](const auto*, const auto&) { render(); });
        // Draws the title and a spinner, because assignments_ is empty until the first reading
        // ends.
        render();
        async::detach(reload(this, alive_), "agent assignments");
    }

private:
    // The repository and the id are copied out before the first wait, so the reading itself does
    // not need the widget to live on. After a wait, self may be used only once the token has been
    // tested.
    static async::Future<void> reload(AgentAssignmentLoader* self, std::weak_ptr<void> alive) {
        auto repository = self->repository_;
        const std::string id = self->conversationId_;
        try {
            auto reading = repository->assignmentsOf(id);
            auto assignments = co_await reading;
            auto holding = repository->holdsGroupOf(id);
            const bool holds = co_await holding;
            // Both answers are stored after one test, since the sheet can close during either
            // wait.
            if (alive.expired()) co_return;
            self->assignments_ = std::move(assignments);
            self->holdsGroup_ = holds;
            self->render();
            // While the repository runs a pass, the first reading is already on screen; the
            // assignments are read once more when the pass ends, so that its results show without
            // a click.
            if (auto pass = repository->runningAssignmentPass()) {
                co_await *pass;
                auto again = repository->assignmentsOf(id);
                auto after = co_await again;
                if (alive.expired()) co_return;
                self->assignments_ = std::move(after);
                self->render();
            }
        } catch (const std::exception& e) {
            kLog.warning(std::string("reading assignments failed: ") + e.what());
            if (alive.expired()) co_return;
            // After a failed first reading an empty list takes the place of the missing one, or
            // the spinner would turn for good. If a later reading fails, the last known list
            // stays.
            if (!self->assignments_) self->assignments_.emplace();
            self->render();
        }
    }

    // Carries out one click: an enrollment id assigns, an assignment id takes back. A failure does
    // not end it early, as the rows are read again either way.
    static async::Future<void> run(AgentAssignmentLoader* self, std::weak_ptr<void> alive,
                                   std::optional<std::string> enrollmentId,
                                   std::optional<std::string> assignmentId) {
        auto repository = self->repository_;
        // These copies let the action finish and report a failure after the sheet has closed.
        const ActionsContext c = self->context_;
        const std::string id = self->conversationId_;
        std::optional<std::string> failure;
        try {
            if (enrollmentId) {
                auto assigning = repository->assignToAgent(id, *enrollmentId);
                co_await assigning;
            } else if (assignmentId) {
                auto taking = repository->takeBackFromAgent(id, *assignmentId);
                co_await taking;
            }
        } catch (const data::EnvelopeApiException& e) {
            // This handler stands before the general one so that the error is told in the words of
            // message() and not of what().
            failure = e.message();
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (failure && c.host != nullptr) {
            ui::SnackBarSpec spec;
            spec.text = c.texts.assignmentFailed(*failure);
            spec.name = "snack-assignment-failed";
            async::detach(c.host->showSnackBar(std::move(spec)), "assignment failed");
        }
        // reload reads members of the widget as soon as it is called, so the token has to be
        // tested before the call.
        if (alive.expired()) co_return;
        auto reloading = reload(self, alive);
        co_await reloading;
    }

    // Rebuilds the whole content from the current members: it may be called at any time, also
    // before the first reading ends or when only the enrollments changed.
    void render() {
        for (Gtk::Widget* child : get_children())
            remove(*child);
        const auto& t = context_.texts;
        auto* title =
            ui::makeLabel(t.assignmentTitle(), ui::TextStyle::title, "agent-assignment-title");
        title->set_xalign(0);
        pack_start(*title, false, false);
        // No list yet is different from an empty list: the first means still reading, the second
        // means that no agent is assigned.
        if (!assignments_) {
            auto* spinner = Gtk::manage(new Gtk::Spinner());
            spinner->set_name("agent-assignment-loading");
            spinner->start();
            pack_start(*spinner, false, false, 16);
            show_all();
            return;
        }
        const auto value = context_.providers->read(providers::enrollmentsProvider);
        // Enrollments that failed or are not loaded count as none, which leads to the line that
        // there is no agent; the listener draws again when they change.
        const auto* enrollments = value.hasError() ? nullptr : value.valueOrNull();
        const auto agents =
            assignableAgents(enrollments ? *enrollments : std::vector<data::Enrollment>{});
        if (agents.empty()) {
            auto* none = ui::makeLabel(t.assignmentNoAgent(), ui::TextStyle::bodyMuted,
                                       "agent-assignment-none");
            none->set_xalign(0);
            pack_start(*none, false, false);
        }
        for (const auto& agent : agents) {
            const AssignmentRow row = assignmentRowOf(t, agent, *assignments_, holdsGroup_);
            const std::string name = "agent-row-" + agent.id;
            auto* line = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
            line->set_name(name);
            line->set_border_width(6);
            auto* icon = Gtk::manage(new Gtk::Image());
            icon->set_from_icon_name("applications-science-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
            line->pack_start(*icon, false, false);
            auto* texts = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
            auto* label = ui::makeLabel(agent.deviceLabel, ui::TextStyle::body, name + "-title");
            label->set_xalign(0);
            texts->pack_start(*label, false, false);
            if (row.subtitle) {
                auto* sub =
                    ui::makeLabel(*row.subtitle, ui::TextStyle::bodyMuted, name + "-subtitle");
                sub->set_xalign(0);
                sub->set_line_wrap(true);
                sub->set_max_width_chars(44);
                texts->pack_start(*sub, false, false);
            }
            line->pack_start(*texts, true, true);
            auto* button = ui::makeButton(row.button, ui::ButtonStyle::text, name + "-action");
            button->set_valign(Gtk::ALIGN_CENTER);
            // Exactly one of the two ids is set, and run decides by it. An agent "a1" without an
            // open assignment passes "a1" and no assignment id; with the open assignment "x" it
            // passes only "x".
            std::optional<std::string> enrollmentId, assignmentId;
            if (row.assignment) {
                assignmentId = row.assignment->id;
            } else {
                enrollmentId = agent.id;
            }
            button->signal_clicked().connect([this, enrollmentId, assignmentId] {
                async::detach(run(this, alive_, enrollmentId, assignmentId), "agent assignment");
            });
            line->pack_end(*button, false, false);
            pack_start(*line, false, false);
        }
        show_all();
    }

    ActionsContext context_;
    std::shared_ptr<data::ClientHeldChatRepository> repository_;
    std::string conversationId_;
    std::optional<std::vector<data::AgentAssignment>> assignments_;
    std::optional<bool> holdsGroup_;
    state::ProviderSubscription enrollments_;
    // The widget is the only owner of this token. Coroutines hold it weakly, so it expires when
    // the widget is destroyed.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace

async::Future<void> showAgentAssignmentSheet(ActionsContext c, models::Conversation conversation) {
    auto repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
        c.providers->read(providers::chatRepositoryProvider));
    // These tests come before the loader is made, because a managed widget needs a container that
    // will delete it.
    if (!repository || c.host == nullptr || !c.mounted()) co_return;
    auto* loader = Gtk::manage(new AgentAssignmentLoader(c, repository, conversation.id));
    auto showing = c.host->showBottomSheet(*loader, "agent-assignment");
    co_await showing;
}

}  // namespace velmarin::conversations
