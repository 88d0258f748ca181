/*
 * Fills a table of notification texts from a message catalogue: fixed texts become strings, and
 * texts with arguments become functions that call the catalogue when used. Those functions own
 * what they need, so the table may outlive the catalogue it was made from. Scheduled times go
 * through ICU, with a plain ISO text when that fails. The catalogue for the desktop's language is
 * picked separately, from GLib's language list.
 */
#include "app/push/notification_strings.h"

#include <glib.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include <memory>

namespace velmarin::push {
namespace {

// A skeleton names only the wanted fields; the generator turns it into a pattern with the locale's
// order and punctuation, so "yMMMd" becomes "MMM d, y" in US English. ICU calls do nothing once
// `status` holds a failure, so one check after both steps is enough. The empty result on failure
// means nothing by itself: the caller has to look at `status`.
std::string formatSkeleton(icu::DateTimePatternGenerator& generator, const icu::Locale& locale,
                           const char* skeleton, UDate when, UErrorCode& status) {
    const icu::UnicodeString pattern = generator.getBestPattern(skeleton, status);
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString text;
    format.format(when, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string shellTitle(const l10n::AppLocalizations& t, std::string_view host,
                       std::string_view state, const std::optional<std::string>& profile) {
    // An empty label names no profile.
    const bool withProfile = profile && !profile->empty();
    // "done" and "bell" have their own titles, and any other state gets the one saying the shell
    // needs the user. For "done" with an empty label, `withProfile` is false and the title names
    // the host alone.
    if (state == "done") {
        return withProfile ? t.notificationShellDoneProfileTitle(*profile, host)
                           : t.notificationShellDoneTitle(host);
    }
    if (state == "bell") {
        return withProfile ? t.notificationShellBellProfileTitle(*profile, host)
                           : t.notificationShellBellTitle(host);
    }
    return withProfile ? t.notificationShellNeedsYouProfileTitle(*profile, host)
                       : t.notificationShellNeedsYouTitle(host);
}

}  // namespace

std::string formatScheduledTime(const jsonkit::DateTime& time, std::string_view locale) {
    UErrorCode status = U_ZERO_ERROR;
    // A string_view need not end in a null character, which ICU's constructor relies on, hence the
    // temporary string.
    const icu::Locale icuLocale(std::string(locale).c_str());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(icuLocale, status));
    if (U_SUCCESS(status) && generator) {
        // UDate counts milliseconds since the epoch and the input counts microseconds: 1,500,000
        // becomes 1,500.
        const auto when = static_cast<UDate>(time.unixMicros() / 1000);
        std::string date = formatSkeleton(*generator, icuLocale, "yMMMd", when, status);
        std::string clock = formatSkeleton(*generator, icuLocale, "jm", when, status);
        // Both calls share `status`, so a failure in either the date or the clock drops both, and
        // a half-formatted time is never returned.
        if (U_SUCCESS(status)) return date + " " + clock;
    }
    return time.toLocal().toIso8601();
}

NotificationStrings notificationStringsFrom(const l10n::AppLocalizations& localizations) {
    // Each function below captures its own copy of this catalogue. Capturing the parameter by
    // reference would leave them dangling once the caller's object is gone.
    const l10n::AppLocalizations t = localizations;
    NotificationStrings s;
    s.messagesChannelName = t.notificationMessagesChannelName();
    s.messagesChannelDescription = t.notificationMessagesChannelDescription();
    s.agentsChannelName = t.notificationAgentsChannelName();
    s.agentsChannelDescription = t.notificationAgentsChannelDescription();
    s.securityChannelName = t.notificationSecurityChannelName();
    s.securityChannelDescription = t.notificationSecurityChannelDescription();
    s.appName = t.appTitle();
    s.oneNewMessage = t.notificationNewMessageTitle();
    s.newMessagesCount = [t](int64_t n) { return t.notificationNewMessagesCount(n); };
    s.conversationsSummary = [t](int64_t n) { return t.notificationConversationsSummary(n); };
    s.you = t.notificationYou();
    s.deviceJoinedTitle = t.notificationDeviceEnrolledTitle();
    s.deviceJoinedBody = [t](std::string_view device, std::string_view address) {
        return t.notificationDeviceEnrolledBody(device, address);
    };
    s.resetScheduledTitle = t.notificationResetScheduledTitle();
    s.resetScheduledBody = [t](std::string_view address, std::string_view when) {
        return t.notificationResetScheduledBody(address, when);
    };
    s.joinRequestedTitle = t.notificationJoinRequestedTitle();
    s.joinRequestedBody = [t](std::string_view device, std::string_view address) {
        return t.notificationJoinRequestedBody(device, address);
    };
    s.agentJoinTitle = t.notificationAgentJoinTitle();
    s.agentJoinBody = [t](std::string_view agent, std::string_view address) {
        return t.notificationAgentJoinBody(agent, address);
    };
    s.agentRenewalTitle = [t](std::string_view agent) {
        return t.notificationAgentRenewalTitle(agent);
    };
    s.agentRenewalBody = t.notificationAgentRenewalBody();
    s.machineLinkedTitle = t.notificationShellHostLinkedTitle();
    s.machineLinkedBody = [t](std::string_view machine, std::string_view address) {
        return t.notificationShellHostLinkedBody(machine, address);
    };
    // The state is passed on unchecked, because shellTitle() has a title for every value.
    s.shellAttentionTitle = [t](std::string_view host, std::string_view state,
                                const std::optional<std::string>& profile) {
        return shellTitle(t, host, state, profile);
    };
    s.shellAttentionBody = t.notificationShellAttentionBody();
    // Captured as an owned string, so the view that formatScheduledTime() receives points at live
    // text on every call.
    const std::string locale = t.localeName();
    s.scheduledTime = [locale](const jsonkit::DateTime& time) {
        return formatScheduledTime(time, locale);
    };
    return s;
}

l10n::AppLocalizations platformLocalizations() {
    // GLib owns this list and sorts it by preference, so it must not be freed. Only the first
    // entry counts: for a list of "fr" then "de", just "fr" is passed on and German is not
    // considered. A missing list is treated as the "C" locale.
    const char* const* names = g_get_language_names();
    const std::string_view first = names != nullptr && names[0] != nullptr ? names[0] : "C";
    return l10n::AppLocalizations(l10n::notificationLanguage(first));
}

}  // namespace velmarin::push
