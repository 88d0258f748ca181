/*
 * Checks the routing rules as tables of inputs and expected results: redirects by phase, the
 * locations that route values build, the table that maps locations back to routes, parameter
 * parsing and the kind of back control a page gets. Locations built by the route values are fed
 * straight into the route table, so escaping and matching are tested against each other and a
 * change to one side alone shows up here.
 */
#include <gtest/gtest.h>

#include "app/routing/routes.h"

using namespace velmarin::routing;

// Before ready, a location outside the phase's own pages is sent to that phase's root, while
// diagnostics stays open even when starting. In ready, the listed roots lead home but pages below
// them may stay: "/connect/" loses its slash and goes to "/", whereas "/connect/scan" is kept.
TEST(RedirectFor, KeepsEveryLocationConsistentWithThePhase) {
    struct Case {
        const char* phase;
        const char* location;
        const char* to;  // nullptr: stays
    } cases[] = {
        {"starting", "/diagnostics", nullptr},
        {"starting", "/diagnostics?velmarin=ann", nullptr},
        {"starting", "/", "/splash"},
        {"starting", "/settings", "/splash"},
        {"starting", "/splash", nullptr},
        {"unpaired", "/connect/join-device", nullptr},
        {"unpaired", "/settings", "/connect"},
        {"pairing", "/connect/scan", nullptr},
        {"signed-out", "/", "/sign-in"},
        {"onboarding", "/c/x", "/onboarding"},
        {"foreign-session", "/", "/foreign-session"},
        {"blocked", "/blocked", nullptr},
        {"blocked", "/", "/blocked"},
        {"ready", "/connect/", "/"},
        {"ready", "/sign-in", "/"},
        {"ready", "/splash", "/"},
        {"ready", "/blocked", "/"},
        {"ready", "/onboarding", "/"},
        {"ready", "/", nullptr},
        {"ready", "/foreign-session", nullptr},
        {"ready", "/connect/scan", nullptr},
        {"ready", "/settings/", nullptr},
        {"ready", "/diagnostics", nullptr},
        // Prefixes count by whole path segments.
        {"unpaired", "/connectX", "/connect"},
        {"starting", "/splashy", "/splash"},
        {"starting", "/diagnosticsX", "/splash"},
    };
    for (const auto& c : cases) {
        auto to = redirectFor(c.phase, c.location);
        if (c.to == nullptr) {
            // Reading the optional in the message is fine, because gtest evaluates the streamed
            // part only on failure, and failure here means a value is present.
            EXPECT_FALSE(to.has_value()) << c.phase << " " << c.location << " -> " << *to;
        } else {
            // The fallback text turns a missing redirect into a readable mismatch instead of a
            // read of an empty optional.
            EXPECT_EQ(to.value_or("(stays)"), c.to) << c.phase << " " << c.location;
        }
    }
    // The root keeps its slash, as removing it would leave an empty path.
    EXPECT_EQ(withoutTrailingSlash("/"), "/");
    EXPECT_EQ(withoutTrailingSlash("/a/"), "/a");
}

// Path and query values are both percent-encoded, so "a/b c" becomes "a%2Fb%20c" and cannot add a
// segment or start a query.
TEST(RouteValues, LocationsEncodeParametersAndAddSetQueriesInOrder) {
    // A false write flag is left out of the location rather than written as write=false.
    EXPECT_EQ((ChatRoute{"x", false}.location()), "/c/x");
    EXPECT_EQ((ChatRoute{"a/b c", true}.location()), "/c/a%2Fb%20c?write=true");
    EXPECT_EQ((JoinDeviceRoute{"ann", "https://op.example/x?y"}.location()),
              "/connect/join-device?velmarin=ann&operator=https%3A%2F%2Fop.example%2Fx%3Fy");
    EXPECT_EQ(ShellsRoute{}.location(), "/shells");
    EXPECT_EQ((ShellsRoute{"box", "work"}.location()),
              "/shells?attention-host=box&attention-profile=work");
    // Unset queries are skipped one by one, and the first one present takes the question mark,
    // whichever it is.
    EXPECT_EQ((ShellsRoute{std::nullopt, "work"}.location()), "/shells?attention-profile=work");
    EXPECT_EQ((ShellSessionRoute{"my box", "p", std::nullopt}.location()),
              "/shells/my%20box/session?profile=p");
    EXPECT_EQ((ShellSessionRoute{"b", "p", "s1"}.location()),
              "/shells/b/session?profile=p&session=s1");
    EXPECT_EQ(DiagnosticsRoute{}.location(), "/diagnostics");
    EXPECT_EQ(SendToSurfaceRoute{"tv"}.location(), "/surfaces/send?surface=tv");
    EXPECT_EQ((PlaceMapRoute{"c", "m"}.location()), "/c/c/m/m/place");
    EXPECT_EQ((InferenceRoute{"gpu 1", "llama:7b"}.location()), "/inference/gpu%201/llama%3A7b");
    EXPECT_EQ(SignInRoute{"expired"}.location(), "/sign-in?notice=expired");
}

TEST(RouteTable, EveryLocationMatchesItsOwnRoute) {
    const auto& t = appRouteTable();
    // Pins the size of the table, so adding or removing a route means updating this number as
    // well.
    EXPECT_EQ(t.size(), 44u);
    struct Case {
        // Owns its text, because location() returns a temporary string that a plain pointer would
        // outlive.
        std::string location;
        const char* name;
    } cases[] = {
        {ChatRoute{"a/b", true}.location(), "ChatRoute"},
        {MessageInfoRoute{"c", "m"}.location(), "MessageInfoRoute"},
        {PlaceMapRoute{"c", "m"}.location(), "PlaceMapRoute"},
        {LiveMapRoute{"c"}.location(), "LiveMapRoute"},
        {NewGroupRoute{}.location(), "NewGroupRoute"},
        {GroupInfoRoute{"new "}.location(), "GroupInfoRoute"},
        {OfferScanRoute{}.location(), "OfferScanRoute"},
        {JoinScanRoute{}.location(), "JoinScanRoute"},
        {ShellSessionRoute{"h", "p", {}}.location(), "ShellSessionRoute"},
        {SurfaceDetailRoute{"s"}.location(), "SurfaceDetailRoute"},
        {HomeRoute{}.location(), "HomeRoute"},
        {AddVelmarinRoute{}.location(), "AddVelmarinRoute"},
    };
    for (const auto& c : cases) {
        auto m = t.match(c.location);
        // Stops the test on a missing match, since the next line reads through the optional.
        ASSERT_TRUE(m.has_value()) << c.location;
        EXPECT_EQ(m->name, c.name) << c.location;
    }
    // Matching gives the parameter back decoded: the path holds "a%2Fb", the map "a/b". The write
    // query does not get in the way of the match.
    EXPECT_EQ(t.match(ChatRoute{"a/b", true}.location())->params.at("conversationId"), "a/b");
    EXPECT_TRUE(isReadyShellRoute("ChatRoute"));
    EXPECT_FALSE(isReadyShellRoute("SplashRoute"));
    EXPECT_FALSE(t.match("/nowhere").has_value());
}

TEST(RouteTable, AParameterSpelledLikeASiblingPageStillLeadsToItsOwnRoute) {
    // A group is named by its id in base64url, which a peer who makes the
    // group chooses; "new" is such a name.
    const auto& t = appRouteTable();
    struct Case {
        std::string location;
        const char* name;
        const char* param;
        const char* value;
    } cases[] = {
        {GroupInfoRoute{"new"}.location(), "GroupInfoRoute", "groupRef", "new"},
        {GroupInfoRoute{"newer"}.location(), "GroupInfoRoute", "groupRef", "newer"},
        {NewGroupRoute{}.location(), "NewGroupRoute", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        auto m = t.match(c.location);
        ASSERT_TRUE(m.has_value()) << c.location;
        EXPECT_EQ(m->name, c.name) << c.location;
        // NewGroupRoute carries no parameter, and its null must not be used as a key.
        if (c.param != nullptr) {
            EXPECT_EQ(m->params[c.param], c.value) << c.location;
        }
    }
}

TEST(RouteParameters, WriteFlagAndRequiredQueries) {
    // A null pointer stands for an absent query and reads as false, whereas text other than the
    // two accepted words throws.
    EXPECT_FALSE(parseBoolParameter(nullptr));
    std::string t = "true", f = "false", bad = "yes";
    EXPECT_TRUE(parseBoolParameter(&t));
    EXPECT_FALSE(parseBoolParameter(&f));
    // Caught by hand rather than with EXPECT_THROW because the wording is checked too. FAIL is
    // reached only if nothing was thrown.
    try {
        parseBoolParameter(&bad);
        FAIL();
    } catch (const RouteParameterError& e) {
        EXPECT_STREQ(e.what(), "Cannot convert \"yes\" into a bool.");
    }
    // The operator query is left out on purpose, so one required value is found and the other
    // throws.
    auto loc = velmarin::router::Location::parse("/connect/join-device?velmarin=a");
    EXPECT_EQ(requiredQuery(loc, "velmarin"), "a");
    EXPECT_THROW(requiredQuery(loc, "operator"), RouteParameterError);
}

// A page that cannot pop gets no back control, and phase roots get none even when they could pop.
// Two panes remove the button from ChatRoute only, while MessageInfoRoute keeps it. A page with an
// empty route name still gets a button, so pages pushed without a named route can be left.
TEST(PageBack, RootsOfAPhaseStayAndPushedPagesLeaveByTheirBackButton) {
    struct Case {
        std::string route;
        bool canPop;
        bool twoPane;
        PageBack back;
    };
    // The braces form an initializer list whose rows live until the loop ends, so binding each by
    // reference is valid.
    for (const Case& c : {
             Case{"SearchRoute", true, false, PageBack::button},
             Case{"SearchRoute", false, false, PageBack::none},
             Case{"ChatRoute", true, false, PageBack::button},
             Case{"ChatRoute", true, true, PageBack::none},
             Case{"MessageInfoRoute", true, true, PageBack::button},
             Case{"AddVelmarinRoute", true, false, PageBack::keys},
             Case{"ScanRoute", true, false, PageBack::button},
             Case{"AddPersonScreen", true, true, PageBack::button},
             Case{"", true, false, PageBack::button},
             Case{"HomeRoute", true, false, PageBack::none},
             Case{"ConnectRoute", true, false, PageBack::none},
             Case{"SplashRoute", true, false, PageBack::none},
             Case{"SignInRoute", true, false, PageBack::none},
             Case{"OnboardingRoute", true, false, PageBack::none},
             Case{"BlockedRoute", true, false, PageBack::none},
             Case{"ForeignSessionRoute", true, false, PageBack::none},
         }) {
        EXPECT_EQ(pageBackFor(c.route, c.canPop, c.twoPane), c.back)
            << c.route << " " << c.canPop << " " << c.twoPane;
    }
}
