#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/router/route_table.h"

namespace velmarin::routing {

// The typed route values. Each carries its route's parameters and knows its
// location: the path with parameters in URI component encoding, then the
// query parameters that are set, in a fixed order.

struct SplashRoute {
    std::string location() const { return "/splash"; }
};
struct SignInRoute {
    std::optional<std::string> notice;
    std::string location() const;
};
struct OnboardingRoute {
    std::string location() const { return "/onboarding"; }
};
struct ConnectRoute {
    std::string location() const { return "/connect"; }
};
struct ScanRoute {
    std::string location() const { return "/connect/scan"; }
};
struct ReceiveDeviceRoute {
    std::string location() const { return "/connect/receive-device"; }
};
struct OfferScanRoute {
    std::string location() const { return "/connect/receive-device/scan"; }
};
struct JoinDeviceRoute {
    std::string velmarin;
    std::string operator_;  // the query parameter "operator"
    std::string location() const;
};
struct BlockedRoute {
    std::string location() const { return "/blocked"; }
};
struct ForeignSessionRoute {
    std::string location() const { return "/foreign-session"; }
};
struct DiagnosticsRoute {
    std::optional<std::string> velmarin;
    std::string location() const;
};
struct HomeRoute {
    std::string location() const { return "/"; }
};
struct ChatRoute {
    std::string conversationId;
    bool write = false;
    std::string location() const;
};
struct MessageInfoRoute {
    std::string conversationId, messageId;
    std::string location() const;
};
struct PlacePickerRoute {
    std::string conversationId;
    std::string location() const;
};
struct PlaceMapRoute {
    std::string conversationId, messageId;
    std::string location() const;
};
struct LiveMapRoute {
    std::string conversationId;
    std::string location() const;
};
struct SearchRoute {
    std::string location() const { return "/search"; }
};
struct NewGroupRoute {
    std::string location() const { return "/groups/new"; }
};
struct GroupInfoRoute {
    std::string groupRef;
    std::string location() const;
};
struct ShareRoute {
    std::string location() const { return "/share"; }
};
struct SharePlaceRoute {
    std::string location() const { return "/share/place"; }
};
struct SendDeviceRoute {
    std::string location() const { return "/share/send-device"; }
};
struct EventsRoute {
    std::string location() const { return "/events"; }
};
struct EventDetailRoute {
    std::string eventId;
    std::string location() const;
};
struct InferenceRoute {
    std::string memberName, model;
    std::string location() const;
};
struct AppsRoute {
    std::string location() const { return "/apps"; }
};
struct AppDetailRoute {
    std::string unit;
    std::string location() const;
};
struct ShellsRoute {
    std::optional<std::string> attentionHost, attentionProfile;
    std::string location() const;
};
struct ShellSessionRoute {
    std::string host;
    std::string profile;
    std::optional<std::string> session;
    std::string location() const;
};
struct SendToSurfaceRoute {
    std::optional<std::string> surface;
    std::string location() const;
};
struct SurfaceDetailRoute {
    std::string surface;
    std::string location() const;
};
struct HomeDetailRoute {
    std::string name;
    std::string location() const;
};
struct SettingsRoute {
    std::string location() const { return "/settings"; }
};
struct DevicesRoute {
    std::string location() const { return "/settings/devices"; }
};
struct JoinScanRoute {
    std::string location() const { return "/settings/devices/scan-join"; }
};
struct PrivacyRoute {
    std::string location() const { return "/settings/privacy"; }
};
struct BlockedPeopleRoute {
    std::string location() const { return "/settings/blocked"; }
};
struct DeclinedRequestsRoute {
    std::string location() const { return "/settings/declined"; }
};
struct NotificationSettingsRoute {
    std::string location() const { return "/settings/notifications"; }
};
struct VoiceOverlayRoute {
    std::string location() const { return "/settings/voice-overlay"; }
};
struct LocationSettingsRoute {
    std::string location() const { return "/settings/location"; }
};
struct SharingNowRoute {
    std::string location() const { return "/settings/sharing"; }
};
struct AddVelmarinRoute {
    std::string location() const { return "/settings/pair"; }
};

// Every route of the application in the order the router tries them: the
// top-level routes, then the signed-in shell's routes (parents before their
// children). Route names are the value type names.
const router::RouteTable& appRouteTable();

// True for the routes inside the signed-in shell.
bool isReadyShellRoute(std::string_view routeName);

// How the user can leave the top page: not at all (the root of a phase, the
// first page, the chat beside the list of two panes), by the back keys only
// (a bar drawn without a back arrow), or by the bar's back button too.
enum class PageBack { none, keys, button };
PageBack pageBackFor(std::string_view routeName, bool canPop, bool twoPane);

// Drops one trailing "/" from a location longer than one character.
std::string withoutTrailingSlash(std::string_view location);

// Where the router sends `location` (a path without query) in the phase of
// the given kind name ("starting", "ready", ...), or nullopt to stay.
std::optional<std::string> redirectFor(std::string_view phaseKind, std::string_view location);

// A page's parameter could not be read from its location.
class RouteParameterError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The "write" flag of the chat route: absent false, "true", "false", any
// other text fails with "Cannot convert \"<value>\" into a bool.".
bool parseBoolParameter(const std::string* value);
// A required query parameter, or RouteParameterError naming it.
const std::string& requiredQuery(const router::Location& location, std::string_view key);

}  // namespace velmarin::routing
