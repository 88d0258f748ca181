/*
 * Turns overview data into the words the host list shows and picks the session an attention link
 * opens. The functions keep no state and work only from their arguments, so the same input gives
 * the same answer. Where the data is ambiguous or missing, the choice falls back to a neutral word
 * or to none.
 */
#include "app/features/shells/screens/shells_screen.h"

namespace velmarin::shells {

std::string hostConditionWord(const l10n::AppLocalizations& texts, ShellHostCondition condition) {
    switch (condition) {
        case ShellHostCondition::ready:
            return texts.shellConditionReady();
        case ShellHostCondition::offline:
            return texts.shellConditionOffline();
        case ShellHostCondition::disabled:
            return texts.shellConditionDisabled();
        case ShellHostCondition::starting:
            return texts.shellConditionStarting();
        case ShellHostCondition::unknown:
            return texts.shellConditionUnknown();
    }
    // Reached only by a value outside the named enumerators. With no default case, the compiler
    // can still warn when a new enumerator isn't handled.
    return texts.shellConditionUnknown();
}

std::string sessionStateWord(const l10n::AppLocalizations& texts, ShellSessionState state) {
    switch (state) {
        case ShellSessionState::working:
            return texts.shellStateWorking();
        case ShellSessionState::needsYou:
            return texts.shellStateNeedsYou();
        case ShellSessionState::done:
            return texts.shellStateDone();
        case ShellSessionState::idle:
            return texts.shellStateIdle();
        case ShellSessionState::unknown:
            return texts.shellStateUnknown();
    }
    return texts.shellStateUnknown();
}

std::string profileLine(const l10n::AppLocalizations& texts, const ShellProfileView& profile) {
    // State comes first: a profile that isn't ready shows its state, whether it is a harness or a
    // plain shell.
    if (profile.state != "ready") return texts.shellProfileNotReady(profile.state);
    if (!profile.isHarness()) return texts.shellProfileShell();
    // Prefers the harness name, then its kind, then empty text.
    return texts.shellProfileHarness(
        profile.harnessName.value_or(profile.harnessKind().value_or("")));
}

std::vector<std::string> profileNotes(const l10n::AppLocalizations& texts,
                                      const ShellProfileView& profile) {
    std::vector<std::string> notes;
    // The checks are independent, so a profile can collect several notes; their order here is
    // their order on the card.
    if (profile.offersStructured()) notes.push_back(texts.shellNoteConversation());
    const auto kind = profile.harnessKind();
    if (kind == "gemini") notes.push_back(texts.shellNoteGemini());
    if (kind == "opencode") notes.push_back(texts.shellNoteOpencode());
    if (profile.isHarness() && profile.signedIn == "no") notes.push_back(texts.shellNoteSignIn());
    return notes;
}

std::optional<std::string> typistChip(const l10n::AppLocalizations& texts,
                                      const ShellSessionView& session,
                                      const std::string& enrollmentId) {
    if (!session.typist) return std::nullopt;
    // The own enrollment is compared before the fixed "desk" value, and whatever matches neither
    // counts as someone else.
    if (*session.typist == enrollmentId) return texts.shellTypistYou();
    if (*session.typist == "desk") return texts.shellTypistDesk();
    return texts.shellTypistOther();
}

std::string sessionTitle(const ShellHostView& host, const ShellSessionView& session) {
    const ShellProfileView* profile = host.profile(session.profile);
    return profile ? profile->label : session.profile;
}

// Opens a session only if the choice is unambiguous. Without a label the host must have exactly
// one session. With a label, a single match wins whatever its state; among several, exactly one
// must be in needsYou or done. Three matches that are working, idle and done give the done one;
// two done ones give none.
std::optional<ShellSessionView> attentionSession(const ShellHostView& host,
                                                 const std::optional<std::string>& profileLabel) {
    if (!profileLabel) {
        if (host.sessions.size() == 1) return host.sessions.front();
        return std::nullopt;
    }
    std::vector<const ShellSessionView*> matching;
    // Matching goes through the label, so sessions of different profiles with the same label all
    // count, and a session whose profile the host doesn't list can't match.
    for (const ShellSessionView& session : host.sessions) {
        const ShellProfileView* profile = host.profile(session.profile);
        if (profile && profile->label == *profileLabel) matching.push_back(&session);
    }
    if (matching.size() == 1) return *matching.front();
    if (matching.empty()) return std::nullopt;
    std::vector<const ShellSessionView*> wanting;
    for (const ShellSessionView* session : matching)
        if (session->state == ShellSessionState::needsYou ||
            session->state == ShellSessionState::done)
            wanting.push_back(session);
    if (wanting.size() == 1) return *wanting.front();
    return std::nullopt;
}

}  // namespace velmarin::shells
