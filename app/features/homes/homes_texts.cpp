/*
 * Turns a hub's times and versions into the mark, colour and sentences shown for it. All of them
 * put connectedSince first, so a connected hub never shows its last-seen time. Without it the two
 * text functions fall through the same cases in the same order: last seen, no version reported,
 * and otherwise plainly not connected.
 */
#include "app/features/homes/homes_texts.h"

#include "app/features/conversations/conversation_timestamp.h"

namespace velmarin::homes {

std::string homeHubName(const std::string& kind) {
    return kind == "homeAssistant" ? "Home Assistant" : kind;
}

bool homeConnected(const models::HomeView& home) {
    return home.connectedSince.has_value();
}

std::string homeGlyph(const models::HomeView& home) {
    return homeConnected(home) ? "●" : "○";
}

theme::Color homeGlyphColor(const theme::VelmarinTokens& tokens, const models::HomeView& home) {
    return homeConnected(home) ? tokens.success : tokens.textMuted;
}

std::string homeRowSubtitle(const l10n::AppLocalizations& texts, const models::HomeView& home,
                            async::WallTime now) {
    const std::string hub = homeHubName(home.kind);
    if (home.connectedSince) return texts.homeSubtitleConnected(hub);
    if (home.lastSeenAt)
        return texts.homeSubtitleLastSeen(
            hub, conversations::formatConversationTimestamp(texts, *home.lastSeenAt, now));
    // Neither time is known here, and the versions decide: a hub with version "2025.2" but no
    // times gets homeSubtitleNot, one without any version homeSubtitleNotYet.
    if (!home.version && !home.integrationVersion) return texts.homeSubtitleNotYet(hub);
    return texts.homeSubtitleNot(hub);
}

std::string homeConnectionValue(const l10n::AppLocalizations& texts, const models::HomeView& home) {
    if (home.connectedSince) return texts.homeConnected();
    if (home.lastSeenAt) {
        const std::string locale = texts.localeName();
        return texts.homeLastSeen(
            conversations::formatLocalSkeleton(*home.lastSeenAt, "yMMMd", locale) + " " +
            conversations::formatLocalSkeleton(*home.lastSeenAt, "Hm", locale));
    }
    if (!home.version && !home.integrationVersion) return texts.homeNotConnectedYet();
    return texts.homeNotConnected();
}

}  // namespace velmarin::homes
