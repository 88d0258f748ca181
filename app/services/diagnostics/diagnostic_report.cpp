/*
 * Turns the results of one connection check into a verdict and a plain text report. A ProbeResult
 * holds the hops of one address family; verdictFor weighs the resolver comparison first and the
 * probes after it, and renderReport prints both probes, the comparison and the state lines before
 * the verdict's sentence. Everything is computed from the report passed in, so the same report
 * gives the same verdict on screen and in the text.
 */
#include "app/services/diagnostics/diagnostic_report.h"

#include <chrono>

#include "app/data/local/message_db.h"
#include "app/l10n/app_localizations.h"

namespace velmarin::services::diagnostics {

ProbeResult ProbeResult::allNotApplicable(std::string reason) {
    ProbeResult r;
    for (Hop hop : kHops) {
        HopResult h{hop, HopOutcome::notApplicable, {}, {}};
        // Only the first hop carries the reason, so the report prints it once and not on four
        // lines.
        if (hop == Hop::resolve) h.detail = reason;
        r.hops.push_back(std::move(h));
    }
    return r;
}

// A missing hop reads as skipped, which lets block() print its four lines even for a probe with no
// hops at all.
HopResult ProbeResult::hop(Hop which) const {
    for (const HopResult& h : hops)
        if (h.hop == which) return h;
    return HopResult::skippedAt(which);
}

// Goes by the order of the vector, so the hops must be stored in path order for this to be the
// earliest failure.
std::optional<Hop> ProbeResult::firstFailure() const {
    for (const HopResult& h : hops)
        if (h.outcome == HopOutcome::failed) return h.hop;
    return std::nullopt;
}

// One not-applicable hop is enough for false. A probe with no hops counts as applicable.
bool ProbeResult::applicable() const {
    for (const HopResult& h : hops)
        if (h.outcome == HopOutcome::notApplicable) return false;
    return true;
}

bool ProbeResult::reachedHttp() const {
    return hop(Hop::httpResponse).outcome == HopOutcome::ok;
}

ResolutionComparison compareResolutions(bool system, bool independent) {
    if (system && independent) return ResolutionComparison::bothOk;
    if (!system && independent) return ResolutionComparison::deviceResolverFailed;
    // The independent answer is known to be false from here on, so the system's result alone
    // separates the last two cases.
    if (system) return ResolutionComparison::independentResolverFailed;
    return ResolutionComparison::bothFailed;
}

// The order of the tests is the ranking of causes. A failed device resolver ends the matter before
// any probe is looked at, even one that got through. A failure of the independent resolver alone
// does not decide anything, and the IPv4 probe is judged as usual.
Verdict verdictFor(const DiagnosticReport& r) {
    if (r.resolution == ResolutionComparison::bothFailed) return Verdict::noConnectivity;
    if (r.resolution == ResolutionComparison::deviceResolverFailed) {
        return Verdict::deviceDnsNotResolving;
    }
    // IPv4 alone makes a healthy verdict; a broken IPv6 path still shows in the report's AAAA
    // block but does not change it.
    if (r.ipv4.reachedHttp()) return Verdict::healthy;
    if (auto failed = r.ipv4.firstFailure()) {
        switch (*failed) {
            case Hop::resolve:
                return Verdict::velmarinDnsNotAnswering;
            case Hop::connect:
                return Verdict::relayUnreachable;
            case Hop::tlsHandshake:
                return Verdict::relayNotCompleting;
            case Hop::httpResponse:
                return Verdict::operatorErrored;
        }
    }
    // Reached only when IPv4 neither got an HTTP answer nor recorded a failure, for example when
    // its hops were all skipped. IPv6 can then still point at the operator, provided that the
    // device has it and the probe applied.
    if (!r.hasIpv6) return Verdict::inconclusive;
    if (r.ipv6.applicable() && !r.ipv6.reachedHttp()) return Verdict::operatorUnreachable;
    return Verdict::inconclusive;
}

bool isOurFault(Verdict verdict) {
    switch (verdict) {
        case Verdict::healthy:
        case Verdict::deviceDnsNotResolving:
        case Verdict::noConnectivity:
            return false;
        // Covers inconclusive too, and a verdict added later counts as ours until it is listed
        // above.
        default:
            return true;
    }
}

std::string verdictSentence(Verdict verdict) {
    // The check is English in every language of the interface.
    const l10n::AppLocalizations en(l10n::Language::en);
    // There is no default, so a compiler that checks switches over enums can point out a verdict
    // without a sentence. Inconclusive shares the final return.
    switch (verdict) {
        case Verdict::healthy:
            return en.verdictHealthy();
        case Verdict::velmarinDnsNotAnswering:
            return en.verdictVelmarinDnsNotAnswering();
        case Verdict::deviceDnsNotResolving:
            return en.verdictDeviceDnsNotResolving();
        case Verdict::relayUnreachable:
            return en.verdictRelayUnreachable();
        case Verdict::relayNotCompleting:
            return en.verdictRelayNotCompleting();
        case Verdict::operatorUnreachable:
            return en.verdictOperatorUnreachable();
        case Verdict::operatorErrored:
            return en.verdictOperatorErrored();
        case Verdict::noConnectivity:
            return en.verdictNoConnectivity();
        case Verdict::inconclusive:
            break;
    }
    return en.verdictInconclusive();
}

namespace {

std::string_view hopName(Hop hop) {
    switch (hop) {
        case Hop::resolve:
            return "resolve";
        case Hop::connect:
            return "connect";
        case Hop::tlsHandshake:
            return "tls";
        case Hop::httpResponse:
            break;
    }
    return "http";
}

// Cuts to whole milliseconds: 1.9 ms prints as " (1ms)". The leading blank lets callers append it
// directly.
std::string millis(async::Duration d) {
    return " (" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) +
           "ms)";
}

std::string outcomeLabel(const HopResult& h) {
    switch (h.outcome) {
        case HopOutcome::ok:
            // A detail on a successful hop, such as "HTTP 200", is left out of the report; only
            // failed and not-applicable hops print theirs.
            return "ok" + (h.elapsed ? millis(*h.elapsed) : "");
        case HopOutcome::failed: {
            std::string out = "FAILED";
            if (h.elapsed) out += millis(*h.elapsed);
            if (h.detail) out += " — " + *h.detail;
            return out;
        }
        case HopOutcome::skipped:
            return "not attempted";
        case HopOutcome::notApplicable:
            break;
    }
    return "not applicable" + (h.detail ? " (" + *h.detail + ")" : "");
}

void block(std::string& out, std::string_view label, const ProbeResult& probe,
           std::string_view description) {
    out += "  ";
    out += label;
    if (probe.address) out += "  " + *probe.address;
    out += "  ";
    out += description;
    out += "\n";
    for (Hop hop : kHops) {
        std::string name(hopName(hop));
        // Pads the name to a column of eight, so "tls" gets five blanks and "connect" one. A hop
        // name of more than eight characters would be cut here.
        name.resize(8, ' ');
        out += "      " + name + outcomeLabel(probe.hop(hop)) + "\n";
    }
}

std::string_view comparisonText(ResolutionComparison c) {
    switch (c) {
        case ResolutionComparison::bothOk:
            return "system ok · independent ok";
        case ResolutionComparison::deviceResolverFailed:
            return "system FAILED · independent ok";
        case ResolutionComparison::independentResolverFailed:
            return "system ok · independent FAILED";
        case ResolutionComparison::bothFailed:
            break;
    }
    return "system FAILED · independent FAILED";
}

}  // namespace

std::string renderReport(const DiagnosticReport& r) {
    std::string out = "velmarin diagnostics — " + r.checkedAt.toUtc().toIso8601() + " — app " +
                      r.appVersion + "\n";
    out += "velmarin: " + r.host + "\n";
    // The label is padded to the width of "AAAA", so that what follows lines up in both blocks.
    block(out, "A   ", r.ipv4, "via the relay");
    block(out, "AAAA", r.ipv6, "direct to the velmarin");
    out += "  dns  ";
    out += comparisonText(r.resolution);
    out += "\n  ipv6 ";
    out += r.hasIpv6 ? "available" : "not available";
    out += "\n  store " + r.storeLine + "\n";
    out += "  notifications " + r.notificationsLine + "\n";
    out += "verdict: ";
    out += verdictSentence(verdictFor(r));
    out += "\n";
    return out;
}

std::string messageStoreReportLine(const data::MessageDb* store) {
    if (store == nullptr) return "not opened";
    // Asked before isOpen(), so that a store that failed to open is reported with its failure and
    // not as "not opened".
    if (auto failure = store->openFailure()) {
        return "unavailable (" + std::string(data::nameOf(*failure)) + ")";
    }
    if (!store->isOpen()) return "not opened";
    std::string line = "encrypted (" + store->cipherName().value_or("unknown cipher") + "), open";
    if (store->cacheWasReset()) line += " (cache was reset)";
    return line;
}

}  // namespace velmarin::services::diagnostics
