/*
 * Translates between typed route values and location strings, and holds the rules for where the
 * router may be. The location() methods write paths that the two pattern tables must be able to
 * read back; nothing but matching text ties them, so a path is changed in both places. The tables
 * feed appRouteTable in order, and the second also answers isReadyShellRoute. redirectFor and
 * pageBackFor are pure functions of their arguments, with the phase passed as a kind name and
 * routes as type names.
 */
#include "app/routing/routes.h"

#include <array>

namespace velmarin::routing {

using router::encodeComponent;
using router::Location;

namespace {

// A path parameter, encoded; one that reads as a sibling page's segment at
// its place gets its first character escaped, which the table decodes back.
std::string parameter(const std::string& value, std::initializer_list<std::string_view> siblings) {
    // The comparison runs on the encoded text. For the group reference "new", 'n' is 0x6E, so the
    // result is "%6Eew": no longer the literal segment, yet decoded to "new" again. An empty value
    // equals no sibling, so out[0] exists whenever it is read.
    std::string out = encodeComponent(value);
    for (std::string_view sibling : siblings) {
        if (out == sibling) {
            static const char* digits = "0123456789ABCDEF";
            const auto first = static_cast<unsigned char>(out[0]);
            return std::string{'%', digits[first >> 4], digits[first & 15]} + out.substr(1);
        }
    }
    return out;
}

// The path must arrive encoded already. The query holds pointers to optionals, which have to
// outlive the call; an unset one is left out, while one set to an empty text still adds its key.
// Order in the list is order in the location.
std::string withQuery(
    std::string path,
    std::initializer_list<std::pair<const char*, const std::optional<std::string>*>> query) {
    Location loc{std::move(path), {}};
    for (const auto& [key, value] : query) {
        if (*value) loc.query.emplace_back(key, **value);
    }
    return loc.toString();
}

}  // namespace

std::string SignInRoute::location() const {
    return withQuery("/sign-in", {{"notice", &notice}});
}

std::string JoinDeviceRoute::location() const {
    // Both parameters are plain strings, so both keys are added even when a value is empty.
    return Location{"/connect/join-device", {{"velmarin", velmarin}, {"operator", operator_}}}
        .toString();
}

std::string DiagnosticsRoute::location() const {
    return withQuery("/diagnostics", {{"velmarin", &velmarin}});
}

std::string ChatRoute::location() const {
    Location loc{"/c/" + encodeComponent(conversationId), {}};
    // False is expressed by leaving the key out, which parseBoolParameter reads back as false.
    if (write) loc.query.emplace_back("write", "true");
    return loc.toString();
}

std::string MessageInfoRoute::location() const {
    return "/c/" + encodeComponent(conversationId) + "/m/" + encodeComponent(messageId);
}

std::string PlacePickerRoute::location() const {
    return "/c/" + encodeComponent(conversationId) + "/place";
}

std::string PlaceMapRoute::location() const {
    return "/c/" + encodeComponent(conversationId) + "/m/" + encodeComponent(messageId) + "/place";
}

std::string LiveMapRoute::location() const {
    return "/c/" + encodeComponent(conversationId) + "/live";
}

std::string GroupInfoRoute::location() const {
    // "/groups/new" is a page of its own in the table, so a group whose reference is "new" has to
    // be told apart from it.
    return "/groups/" + parameter(groupRef, {"new"});
}

std::string EventDetailRoute::location() const {
    return "/events/" + encodeComponent(eventId);
}

std::string InferenceRoute::location() const {
    return "/inference/" + encodeComponent(memberName) + "/" + encodeComponent(model);
}

std::string AppDetailRoute::location() const {
    return "/apps/" + encodeComponent(unit);
}

std::string ShellsRoute::location() const {
    return withQuery(
        "/shells", {{"attention-host", &attentionHost}, {"attention-profile", &attentionProfile}});
}

std::string ShellSessionRoute::location() const {
    // withQuery takes optionals, and profile is a plain string. The local copy is set in every
    // case, so "profile" is part of the query even when empty, unlike "session".
    std::optional<std::string> p = profile;
    return withQuery("/shells/" + encodeComponent(host) + "/session",
                     {{"profile", &p}, {"session", &session}});
}

std::string SendToSurfaceRoute::location() const {
    return withQuery("/surfaces/send", {{"surface", &surface}});
}

std::string SurfaceDetailRoute::location() const {
    return "/surfaces/screen/" + encodeComponent(surface);
}

std::string HomeDetailRoute::location() const {
    return "/homes/" + encodeComponent(name);
}

namespace {

struct RouteDef {
    const char* name;
    const char* path;
};

// The size is part of the type: an extra entry does not compile, but a missing one leaves null
// pointers at the end that the loops below would read as text. Adjust the number with the list.
constexpr std::array<RouteDef, 11> kTopLevel = {{
    {"SplashRoute", "/splash"},
    {"SignInRoute", "/sign-in"},
    {"OnboardingRoute", "/onboarding"},
    {"ConnectRoute", "/connect"},
    {"ScanRoute", "/connect/scan"},
    {"ReceiveDeviceRoute", "/connect/receive-device"},
    {"OfferScanRoute", "/connect/receive-device/scan"},
    {"JoinDeviceRoute", "/connect/join-device"},
    {"BlockedRoute", "/blocked"},
    {"ForeignSessionRoute", "/foreign-session"},
    {"DiagnosticsRoute", "/diagnostics"},
}};

// Order matters where a fixed segment and a parameter share a place: "/groups/new" stands before
// "/groups/:groupRef", otherwise "new" would be taken for a group reference. Membership here is
// also what makes a route a shell route, and the stated size must match the entries.
constexpr std::array<RouteDef, 33> kShell = {{
    {"HomeRoute", "/"},
    {"ChatRoute", "/c/:conversationId"},
    {"MessageInfoRoute", "/c/:conversationId/m/:messageId"},
    {"PlacePickerRoute", "/c/:conversationId/place"},
    {"PlaceMapRoute", "/c/:conversationId/m/:messageId/place"},
    {"LiveMapRoute", "/c/:conversationId/live"},
    {"SearchRoute", "/search"},
    {"NewGroupRoute", "/groups/new"},
    {"GroupInfoRoute", "/groups/:groupRef"},
    {"ShareRoute", "/share"},
    {"SharePlaceRoute", "/share/place"},
    {"SendDeviceRoute", "/share/send-device"},
    {"EventsRoute", "/events"},
    {"EventDetailRoute", "/events/:eventId"},
    {"InferenceRoute", "/inference/:memberName/:model"},
    {"AppsRoute", "/apps"},
    {"AppDetailRoute", "/apps/:unit"},
    {"ShellsRoute", "/shells"},
    {"ShellSessionRoute", "/shells/:host/session"},
    {"SendToSurfaceRoute", "/surfaces/send"},
    {"SurfaceDetailRoute", "/surfaces/screen/:surface"},
    {"HomeDetailRoute", "/homes/:name"},
    {"SettingsRoute", "/settings"},
    {"DevicesRoute", "/settings/devices"},
    {"JoinScanRoute", "/settings/devices/scan-join"},
    {"PrivacyRoute", "/settings/privacy"},
    {"BlockedPeopleRoute", "/settings/blocked"},
    {"DeclinedRequestsRoute", "/settings/declined"},
    {"NotificationSettingsRoute", "/settings/notifications"},
    {"VoiceOverlayRoute", "/settings/voice-overlay"},
    {"LocationSettingsRoute", "/settings/location"},
    {"SharingNowRoute", "/settings/sharing"},
    {"AddVelmarinRoute", "/settings/pair"},
}};

}  // namespace

const router::RouteTable& appRouteTable() {
    // Built on the first call and shared afterwards, so the returned reference stays valid for the
    // rest of the program.
    static const router::RouteTable table = [] {
        router::RouteTable t;
        for (const RouteDef& r : kTopLevel)
            t.add(r.name, r.path);
        for (const RouteDef& r : kShell)
            t.add(r.name, r.path);
        return t;
    }();
    return table;
}

PageBack pageBackFor(std::string_view routeName, bool canPop, bool twoPane) {
    if (!canPop) return PageBack::none;
    // These stay without a way back even when the stack could pop.
    for (std::string_view root : {"SplashRoute", "SignInRoute", "OnboardingRoute", "ConnectRoute",
                                  "BlockedRoute", "ForeignSessionRoute", "HomeRoute"}) {
        if (routeName == root) return PageBack::none;
    }
    // Two panes: the chat is the detail of the list beside it, not a page over it.
    if (twoPane && routeName == "ChatRoute") return PageBack::none;
    // The connect screen's bar has no back arrow, also when pushed from the settings.
    if (routeName == "AddVelmarinRoute") return PageBack::keys;
    return PageBack::button;
}

bool isReadyShellRoute(std::string_view routeName) {
    for (const RouteDef& r : kShell) {
        if (routeName == r.name) return true;
    }
    return false;
}

std::string withoutTrailingSlash(std::string_view location) {
    // The length check keeps "/" itself from becoming empty. Only one slash goes: "/apps//"
    // becomes "/apps/".
    if (location.size() > 1 && location.ends_with('/')) location.remove_suffix(1);
    return std::string(location);
}

namespace {

// `location` is `prefix` or lies below it by whole path segments, so
// "/connect/scan" is inside "/connect" and "/connectX" is not.
bool withinPath(std::string_view location, std::string_view prefix) {
    if (!location.starts_with(prefix)) return false;
    if (location.size() == prefix.size()) return true;
    // The index is in range because the equal-length case has returned already.
    char next = location[prefix.size()];
    return next == '/' || next == '?';
}

}  // namespace

std::optional<std::string> redirectFor(std::string_view phaseKind, std::string_view location) {
    // Tested before the phase, so the diagnostics page can be opened in any of them.
    if (withinPath(location, "/diagnostics")) return std::nullopt;
    const char* target = nullptr;
    if (phaseKind == "blocked") {
        target = "/blocked";
    } else if (phaseKind == "foreign-session") {
        target = "/foreign-session";
    } else if (phaseKind == "pairing" || phaseKind == "unpaired") {
        target = "/connect";
    } else if (phaseKind == "onboarding") {
        target = "/onboarding";
    } else if (phaseKind == "signed-out") {
        target = "/sign-in";
    } else if (phaseKind == "starting") {
        target = "/splash";
    }
    if (target != nullptr) {
        // Pages below the target count as being there: unpaired, "/connect/scan" stays, while
        // "/settings" goes to "/connect". Without this test the target would redirect to itself.
        if (withinPath(location, target)) return std::nullopt;
        return std::string(target);
    }
    // Reached for "ready" and for any kind not named above. The comparison is on the whole path,
    // so "/connect/" is trimmed, matches and goes to "/".
    std::string path = withoutTrailingSlash(location);
    for (const char* gate : {"/splash", "/sign-in", "/onboarding", "/connect", "/blocked"}) {
        if (path == gate) return std::string("/");
    }
    return std::nullopt;
}

bool parseBoolParameter(const std::string* value) {
    // The match is exact: "TRUE", "1" and an empty text all throw.
    if (value == nullptr) return false;
    if (*value == "true") return true;
    if (*value == "false") return false;
    throw RouteParameterError("Cannot convert \"" + *value + "\" into a bool.");
}

// Only absence fails; a key with an empty value is returned as it is. The result is a reference,
// not a copy, so keep the location alive while using it.
const std::string& requiredQuery(const router::Location& location, std::string_view key) {
    const std::string* value = location.queryValue(key);
    if (value == nullptr) {
        throw RouteParameterError("missing required query parameter \"" + std::string(key) + "\"");
    }
    return *value;
}

}  // namespace velmarin::routing
