/*
 * Turns the apps state into the plain models behind the apps screen, the detail screen and the
 * card. appsBodyOf picks one kind of body and fills rows when there are apps, appDetailOf builds
 * titled sections for one named app, and appsCardOf sums up the whole list in one sentence plus at
 * most two rows. The functions work on their arguments alone and keep no state, so a changed value
 * needs a fresh call. Glyph and colour come from cardStateFor in all three, which gives an app the
 * same look in each place.
 */
#include "app/features/apps/apps_view_model.h"

namespace velmarin::apps {

using models::AppView;

// An exception_ptr can be read only by rethrowing it. Null gives an empty string, a std::exception
// its what() text, and anything else passes through the empty handler to the fixed text at the
// end.
std::string failureText(std::exception_ptr failure) {
    if (!failure) return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

namespace {

// cardStateFor takes a list, so a list of one app yields the state of that app alone, not the
// summary over all apps.
AppRowModel rowOf(const Texts& t, const AppView& app) {
    const CardState state = cardStateFor({app});
    return {app.name, cardGlyph(state), cardColorRole(state), appUnitSubtitle(t, app)};
}

}  // namespace

// The order of the tests decides: loading wins over failure, and failure over a value, so a value
// kept during a reload is not shown here. If no test applies, kind stays nothing.
AppsBody appsBodyOf(const Texts& t, const state::AsyncValue<AppsState>& value) {
    AppsBody body;
    if (value.isLoading()) {
        body.kind = AppsBodyKind::loading;
    } else if (value.hasError()) {
        body.kind = AppsBodyKind::failure;
        body.failure = failureText(value.error());
    } else if (const AppsState* s = value.valueOrNull()) {
        if (s->absent) {
            body.kind = AppsBodyKind::absent;
        } else if (s->apps.empty()) {
            body.kind = AppsBodyKind::empty;
        } else {
            body.kind = AppsBodyKind::rows;
            for (const AppView& app : s->apps)
                body.rows.push_back(rowOf(t, app));
        }
    }
    return body;
}

// The result points into state->apps, so it is valid only while that vector lives unchanged. A
// null state or an unknown name gives null.
const AppView* appNamed(const AppsState* state, const std::string& name) {
    if (state == nullptr) return nullptr;
    const AppView* found = nullptr;
    for (const AppView& app : state->apps)
        if (app.name == name) found = &app;
    return found;
}

AppDetailModel appDetailOf(const Texts& t, const AppsState* state, const std::string& name,
                           bool busy, const std::optional<std::string>& error) {
    AppDetailModel m;
    const AppView* found = appNamed(state, name);
    // For an unknown app the default model goes back with found false and no sections; error and
    // busy are then not used.
    if (found == nullptr) return m;
    const AppView& app = *found;
    m.found = true;
    const CardState card = cardStateFor({app});
    m.glyph = cardGlyph(card);
    m.color = cardColorRole(card);

    // Sections appear in the order they are pushed. State and storage are there for each found
    // app, the others depend on its data.
    DetailSection stateSection{"state", t.appsSectionState(), {}};
    stateSection.lines.push_back({appStateSentence(t, app), LineLook::body, "app-state-sentence"});
    if (app.message && !app.message->empty())
        stateSection.lines.push_back({*app.message, LineLook::muted, "app-state-message"});
    m.sections.push_back(std::move(stateSection));

    // Endpoints are listed only for a ready session; in any other phase the section is left out
    // even if endpoints are present.
    if (sessionPhaseOf(app.phase) == SessionPhase::ready && !app.endpoints.empty()) {
        DetailSection s{"connection", t.appsSectionConnection(), {}};
        // The index makes the widget names unique: two endpoints become app-endpoint-0 and
        // app-endpoint-1.
        for (std::size_t i = 0; i < app.endpoints.size(); ++i)
            s.lines.push_back({endpointLine(app.endpoints[i]), LineLook::body,
                               "app-endpoint-" + std::to_string(i)});
        s.lines.push_back({t.appsConnectionNote(), LineLook::muted, {}});
        m.sections.push_back(std::move(s));
    }

    const Remedy remedy = remedyFor(app);
    if (remedy != Remedy::none) {
        DetailSection s{"needs", t.appsSectionNeeds(), {}};
        if (auto memory = memorySentence(app))
            s.lines.push_back({*memory, LineLook::body, "app-memory"});
        if (auto line = remedyLine(t, remedy, app.name, firstMissingVolume(app)))
            s.lines.push_back({*line, LineLook::body, "app-remedy"});
        m.sections.push_back(std::move(s));
    }

    if (!app.ceremonies.empty()) {
        DetailSection s{"steps", t.appsSectionSteps(), {}};
        for (std::size_t i = 0; i < app.ceremonies.size(); ++i) {
            const models::Ceremony& c = app.ceremonies[i];
            const std::string prefix = "app-ceremony-" + std::to_string(i);
            // A ceremony without a title shows its id, so the semibold line is not blank.
            s.lines.push_back({c.title.empty() ? c.id : c.title, LineLook::semibold, prefix});
            if (!c.summary.empty()) s.lines.push_back({c.summary, LineLook::muted, {}});
            for (const models::CeremonyCheck& check : c.checks) {
                // Pass and fail have their own glyph; each other check state falls to the open
                // circle.
                const char* glyph = check.state == models::CheckState::pass   ? "●"
                                    : check.state == models::CheckState::fail ? "⚠"
                                                                              : "○";
                s.lines.push_back({std::string(glyph) + "  " + check.name, LineLook::body, {}});
            }
            if (auto link = recipeUrlFor(c))
                s.lines.push_back({*link, LineLook::accent, prefix + "-link"});
        }
        m.sections.push_back(std::move(s));
    }

    DetailSection storage{"storage", t.appsSectionStorage(), {}};
    storage.lines.push_back(
        {storageSentence(t, storageStateFor(app), app.name), LineLook::body, "app-storage"});
    storage.lines.push_back({t.appsStorageNote(), LineLook::muted, {}});
    m.sections.push_back(std::move(storage));

    // A spec that is missing or is not a JSON object adds no section.
    if (app.spec && app.spec->is_object()) {
        DetailSection s{"definition", t.appsSectionDefinition(), {}};
        s.lines.push_back({definitionText(*app.spec), LineLook::mono, "app-definition"});
        m.sections.push_back(std::move(s));
    }
    m.error = error;

    const ActionState start = startAvailability(app, busy);
    const ActionState stop = stopAvailability(app, busy);
    m.startEnabled = start.availability == ActionAvailability::available;
    m.stopEnabled = stop.availability == ActionAvailability::available;
    // Start and stop can be disabled for the same reason, which would give the same sentence
    // twice. The sentence text is compared, so the first one stays and the start reason precedes
    // the stop reason.
    for (const ActionState& a : {start, stop}) {
        if (!a.reason) continue;
        std::string sentence = disabledSentence(t, *a.reason, app.name);
        bool seen = false;
        for (const std::string& s : m.disabledSentences)
            seen = seen || s == sentence;
        if (!seen) m.disabledSentences.push_back(std::move(sentence));
    }
    return m;
}

AppsCardModel appsCardOf(const Texts& t, const state::AsyncValue<AppsState>& value) {
    AppsCardModel m;
    // Loading and failure are not told apart here: without a value, or with an absent one, the
    // card stays invisible.
    const AppsState* s = value.valueOrNull();
    if (s == nullptr || s->absent) return m;
    m.visible = true;
    m.state = cardStateFor(s->apps);
    m.glyph = cardGlyph(m.state);
    m.color = cardColorRole(m.state);
    const AppView* subject = cardSubjectOf(s->apps);
    std::optional<std::string> endpoint;
    // The port of the first endpoint enters the sentence only if the subject's session is ready;
    // otherwise endpoint stays empty.
    if (subject != nullptr && sessionPhaseOf(subject->phase) == SessionPhase::ready &&
        !subject->endpoints.empty())
        endpoint = t.appsCardPort(std::to_string(subject->endpoints.front().port));
    // There may be no subject, so each detail taken from it is passed as an empty optional in that
    // case.
    m.sentence = cardSentence(t, m.state, subject ? subject->startDeadline : std::nullopt,
                              subject ? subject->message : std::nullopt,
                              subject ? std::optional<std::string>(subject->name) : std::nullopt,
                              static_cast<int64_t>(s->apps.size()), endpoint,
                              subject ? subject->connectedClients : std::nullopt);
    if (subject != nullptr) m.subject = subject->name;
    if (auto label = cardActionLabel(t, m.state)) {
        m.actionLabel = *label;
        // States without a label keep action none. With a label, noUnits leads to learnHow, idle
        // to start, and the rest to open.
        m.action = m.state == CardState::noUnits ? CardAction::learnHow
                   : m.state == CardState::idle  ? CardAction::start
                                                 : CardAction::open;
    }
    m.expandable = !s->apps.empty();
    for (std::size_t i = 0; i < s->apps.size() && i < 2; ++i) {
        const AppView& app = s->apps[i];
        const CardState state = cardStateFor({app});
        // Unlike rowOf, the subtitle is made from the unit phase alone, with the raw phase passed
        // beside the parsed one.
        m.expandedRows.push_back({app.name, cardGlyph(state), cardColorRole(state),
                                  unitSubtitle(t, unitPhaseOf(app.unitPhase), app.unitPhase)});
    }
    // With five apps two are rows and this says 3; with two or fewer it stays empty.
    if (s->apps.size() > 2) m.more = t.appsCardMore(std::to_string(s->apps.size() - 2));
    return m;
}

}  // namespace velmarin::apps
