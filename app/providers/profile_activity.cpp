/*
 * Turns registry entries into display names and keeps activity counts for profiles other than the
 * active one. The provider feeds registry documents and window visibility into update(), which
 * prunes the published map, restarts the periodic timer and queues a first refresh. A refresh
 * loads the stored sessions, pairs them with entries by enrollment, fetches one count after
 * another and then publishes a whole new map. busy_ keeps two passes from overlapping, and the
 * timer, idle and listener callbacks hold weak references so that none of them prolongs the
 * notifier's life.
 */
#include "app/providers/profile_activity.h"

#include <glib.h>
#include <glibmm/main.h>

#include <regex>
#include <stdexcept>

#include "app/providers/binding.h"
#include "app/providers/profile_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::providers {

std::string velmarinShortName(std::string_view address) {
    // Without a dot find() gives npos and the whole address is kept. "a1b2c3d4-e5f6-x.lan" has the
    // first part "a1b2c3d4-e5f6-x", which matches the pattern and gives "a1b2c3d4"; "home.lan"
    // gives "home".
    const std::string first(address.substr(0, address.find('.')));
    static const std::regex uuidLike("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-");
    if (std::regex_search(first, uuidLike)) return first.substr(0, 8);
    return first;
}

std::string profileLabel(const profiles::ProfileEntry& entry) {
    if (entry.label) {
        std::string label = *entry.label;
        // g_strstrip works in place and returns the pointer it was given, so g_free releases the
        // g_strdup copy, after label has taken its own. A label of spaces alone becomes empty and
        // falls through to the short name.
        gchar* stripped = g_strstrip(g_strdup(label.c_str()));
        label = stripped;
        g_free(stripped);
        if (!label.empty()) return label;
    }
    return velmarinShortName(entry.velmarin);
}

std::optional<ProfileRoleKind> roleKind(const std::optional<std::string>& role) {
    if (!role) return std::nullopt;
    // Any string other than exactly "owner", even an empty one, counts as member; only a missing
    // role gives none.
    return *role == "owner" ? ProfileRoleKind::owner : ProfileRoleKind::member;
}

namespace {

async::Future<int> fetchActivity(models::Session session, jsonkit::DateTime since,
                                 std::shared_ptr<async::Clock> clock) {
    auto base = net::Url::parse(session.operatorBaseUrl);
    if (!base) throw std::invalid_argument("the operator URL does not parse");
    auto http = std::make_shared<net::HttpSession>(clock);
    net::HttpRequest request;
    request.url = base->withRawPath("/v1/chat/conversations", {{"limit", "50"}});
    request.header("Authorization", "Bearer " + session.token);
    request.limit = kActivityFetchLimit;
    request.clock = clock;
    // The exception is parked so that close() runs on success and failure alike before the error
    // is passed on.
    std::exception_ptr failure;
    int count = 0;
    try {
        auto answer = http->send(std::move(request));
        net::HttpResponse response = co_await answer;
        if (response.status == 200) count = readActivityCount(response.body, since);
    } catch (...) {
        failure = std::current_exception();
    }
    http->close();
    if (failure) std::rethrow_exception(failure);
    co_return count;
}

}  // namespace

const state::Provider<ProfileActivityFetch> profileActivityFetchProvider(
    [](state::Ref& ref) -> ProfileActivityFetch {
        auto clock = ref.watch(startup::appClockProvider);
        return [clock](models::Session session, jsonkit::DateTime since) {
            return fetchActivity(std::move(session), since, clock);
        };
    },
    {"profileActivityFetch"});

ProfileActivityNotifier::ProfileActivityNotifier(Deps deps)
    : state::Notifier<ProfileActivity>({}), deps_(std::move(deps)) {}

std::vector<profiles::ProfileEntry> ProfileActivityNotifier::others() const {
    std::vector<profiles::ProfileEntry> out;
    for (const auto& e : doc_.entries)
        if (e.id != doc_.activeProfileId) out.push_back(e);
    return out;
}

void ProfileActivityNotifier::update(profiles::ProfileRegistryDoc doc,
                                     startup::AppVisibility visibility) {
    doc_ = std::move(doc);
    visibility_ = visibility;
    // Cancelled first, so that an update leaves at most one timer running. In the background, or
    // with no other profile, none is started and the map is emptied.
    timer_.cancel();
    const auto rest = others();
    if (visibility_ != startup::AppVisibility::foreground || rest.empty()) {
        if (mounted()) setState({});
        return;
    }
    // Counts already known stay visible while the new refresh runs, but only for profiles that are
    // still not active: with {a: 2, b: 5} and a now active, b: 5 is kept.
    ProfileActivity kept;
    for (const auto& e : rest)
        if (auto it = state().find(e.id); it != state().end()) kept.insert(*it);
    if (mounted()) setState(std::move(kept));
    std::weak_ptr<ProfileActivityNotifier> weak = weak_from_this();
    timer_ = deps_.clock->startPeriodic(kActivityPeriod, [weak] {
        if (auto self = weak.lock()) async::detach(self->refresh(), "profile activity");
    });
    // Left to the main loop's next idle moment, because the provider also calls update() while it
    // is still building the notifier. By then the notifier may be gone or unmounted, hence both
    // checks.
    Glib::signal_idle().connect_once([weak] {
        if (auto self = weak.lock(); self && self->mounted())
            async::detach(self->refresh(), "profile activity");
    });
}

async::Future<void> ProfileActivityNotifier::refresh() {
    if (busy_) return async::Future<void>::ready();
    busy_ = true;
    // run() gets a shared pointer that keeps the notifier alive across its suspensions.
    // shared_from_this() needs an owning shared_ptr, which the provider creates with make_shared.
    return run(shared_from_this());
}

async::Future<void> ProfileActivityNotifier::run(std::shared_ptr<ProfileActivityNotifier> self) {
    try {
        auto loading = self->deps_.sessions->loadAll();
        const std::vector<models::Session> sessions = co_await loading;
        ProfileActivity next;
        // others() returns copies, so a registry update that arrives during a co_await does not
        // disturb this loop.
        for (const auto& entry : self->others()) {
            // The entry's own enrollment: another account's profile may use
            // the same Velmarin.
            const models::Session* session = nullptr;
            for (const auto& s : sessions)
                if (s.enrollmentId == entry.enrollmentId) {
                    session = &s;
                    break;
                }
            if (session == nullptr) continue;
            const jsonkit::DateTime since = entry.lastActiveAt.value_or(entry.addedAt);
            // A profile whose fetch fails is left out of the map, as is one without a session, and
            // the rest are still asked. If loading the sessions fails, the outer handler leaves
            // the old state in place.
            try {
                auto fetched = self->deps_.fetch(*session, since);
                const int count = co_await fetched;
                next[entry.id] = count;
            } catch (...) {
            }
        }
        if (self->mounted()) self->setState(std::move(next));
    } catch (...) {
    }
    // Reached after success and failure alike, since both handlers swallow; otherwise refresh()
    // would stay blocked.
    self->busy_ = false;
}

const state::NotifierProvider<ProfileActivityNotifier> profileActivityProvider(
    [](state::Ref& ref) {
        auto notifier = std::make_shared<ProfileActivityNotifier>(ProfileActivityNotifier::Deps{
            ref.read(profileActivityFetchProvider), ref.read(multiSessionStorageProvider),
            ref.read(startup::appClockProvider)});
        std::weak_ptr<ProfileActivityNotifier> weak = notifier;
        ref.listen(profileRegistryDocProvider,
                   [weak](const auto*, const profiles::ProfileRegistryDoc& doc) {
                       if (auto n = weak.lock()) n->setDoc(doc);
                   });
        ref.listen(startup::appLifecycleProvider,
                   [weak](const auto*, const startup::AppVisibility& visibility) {
                       if (auto n = weak.lock()) n->setVisibility(visibility);
                   });
        // Supplies the values present at creation; the listeners above bring the later changes.
        notifier->update(ref.read(profileRegistryDocProvider),
                         ref.read(startup::appLifecycleProvider));
        return notifier;
    },
    {"profileActivity", true});

}  // namespace velmarin::providers
