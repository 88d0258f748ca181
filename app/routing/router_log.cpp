/*
 * Formats phase changes, redirects, deep-link events and navigator callbacks as single lines and
 * sends them to one logger. Info lines trace the normal flow, while warnings carry the error
 * behind a blocked phase and a failing link source. The router tests compare these texts
 * literally, arrows and brackets included, so rewording a line breaks them.
 */
#include "app/routing/router_log.h"

#include "toolkit/log/logger.h"

namespace velmarin::routing {
namespace {

const log::Logger kLog("velmarin.router");

std::string routeName(const router::Page* page) {
    // A null page is treated like a nameless one, so observers can pass on a missing page
    // unchecked.
    if (page == nullptr || page->name.empty()) return "(unnamed)";
    return page->name;
}

}  // namespace

void logPhase(const providers::AppPhase* previous, const providers::AppPhase& next) {
    std::string line = "phase: " + std::string(previous ? providers::kindName(*previous) : "none") +
                       " → " + std::string(providers::kindName(next));
    // Kept outside an `if` because it is needed twice: for the message in the info line, then for
    // the warning.
    const auto* blocked = std::get_if<providers::PhaseBlocked>(&next);
    if (blocked != nullptr) line += " (" + blocked->message + ")";
    if (const auto* ready = std::get_if<providers::PhaseReady>(&next)) {
        line += " (" + ready->session.enrollmentId + ")";
    }
    kLog.info(line);
    // The error is optional; a block with only a message logs no warning.
    if (blocked != nullptr && blocked->error) {
        kLog.warning("blocked by: " + log::describeException(blocked->error));
    }
}

void logRedirect(const std::string& from, const std::string& to) {
    kLog.info("redirect: " + from + " → " + to);
}

void logDeepLink(const std::string& text, const providers::AppPhase& phase) {
    kLog.info(text + " (phase " + std::string(providers::kindName(phase)) + ")");
}

void logDeepLinkUnavailable(const std::string& error) {
    kLog.warning("deep links unavailable: " + error);
}

void RouterNavigatorObserver::didPush(const router::Page& page, const router::Page*) {
    kLog.info("push: " + routeName(&page));
}

void RouterNavigatorObserver::didPop(const router::Page& page, const router::Page* now) {
    kLog.info("pop: " + routeName(&page) + " → " + routeName(now));
}

void RouterNavigatorObserver::didReplace(const router::Page& newPage, const router::Page* oldPage) {
    kLog.info("replace: " + routeName(oldPage) + " → " + routeName(&newPage));
}

}  // namespace velmarin::routing
