// What one connection check found, the verdict drawn from it and the plain
// text report the user copies. No network here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/async/clock.h"
#include "toolkit/json/date_time.h"

namespace velmarin::data {
class MessageDb;
}

namespace velmarin::services::diagnostics {

enum class Hop { resolve, connect, tlsHandshake, httpResponse };
inline constexpr Hop kHops[] = {Hop::resolve, Hop::connect, Hop::tlsHandshake, Hop::httpResponse};

enum class HopOutcome { ok, failed, skipped, notApplicable };

struct HopResult {
    Hop hop = Hop::resolve;
    HopOutcome outcome = HopOutcome::skipped;
    std::optional<async::Duration> elapsed;  // none for skipped and not-applicable hops
    std::optional<std::string> detail;

    static HopResult skippedAt(Hop hop) { return {hop, HopOutcome::skipped, {}, {}}; }
};

struct ProbeResult {
    std::optional<std::string> address;  // the first address resolution gave
    std::vector<HopResult> hops;         // in hop order

    // Four not-applicable hops, the first with `reason`, and no address.
    static ProbeResult allNotApplicable(std::string reason);

    // The hop's result, or a skipped one when there is none.
    HopResult hop(Hop hop) const;
    std::optional<Hop> firstFailure() const;
    bool applicable() const;
    bool reachedHttp() const;
};

enum class ResolutionComparison {
    bothOk,
    deviceResolverFailed,
    independentResolverFailed,
    bothFailed
};
ResolutionComparison compareResolutions(bool system, bool independent);

struct DiagnosticReport {
    std::string host;
    jsonkit::DateTime checkedAt = jsonkit::DateTime::fromUnixMicros(0);  // UTC
    std::string appVersion;
    ProbeResult ipv4;  // via the relay
    ProbeResult ipv6;  // direct to the velmarin
    ResolutionComparison resolution = ResolutionComparison::bothOk;
    bool hasIpv6 = false;
    std::string storeLine;
    std::string notificationsLine;
};

enum class Verdict {
    healthy,
    velmarinDnsNotAnswering,
    deviceDnsNotResolving,
    relayUnreachable,
    relayNotCompleting,
    operatorUnreachable,
    operatorErrored,
    noConnectivity,
    inconclusive,
};

Verdict verdictFor(const DiagnosticReport& report);
bool isOurFault(Verdict verdict);
// The sentence shown to the user (English only, on screen and in the report).
std::string verdictSentence(Verdict verdict);

std::string renderReport(const DiagnosticReport& report);

// The state of the active profile's message store; none is a store that was
// never opened.
std::string messageStoreReportLine(const data::MessageDb* store);

// From the notification renderer's availability (an enum with the members
// notInitialized, available and unavailable).
template <class Availability>
std::string notificationsReportLine(Availability availability) {
    if (availability == Availability::available) return "available";
    if (availability == Availability::unavailable) return "unavailable (init failed)";
    return "not initialized";
}

}  // namespace velmarin::services::diagnostics
