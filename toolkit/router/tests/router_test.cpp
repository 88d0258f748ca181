/*
 * Drives the router through its public calls and compares the stack, the observer lines, the
 * number of listener calls and the results of the futures. One small route table serves all the
 * tests, and a redirect is passed in where a test needs it. Futures are read only after the page
 * has been popped or removed or the router disposed, since that is what completes them.
 */
#include "toolkit/router/router.h"

#include <gtest/gtest.h>

#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::router;

namespace {

struct Recorder : NavigatorObserver {
    std::vector<std::string> lines;
    // "-" stands for no page and "?" for a page without a name, such as an error page.
    static std::string n(const Page* p) { return p ? (p->name.empty() ? "?" : p->name) : "-"; }
    void didPush(const Page& page, const Page* previous) override {
        lines.push_back("push " + n(&page) + " over " + n(previous));
    }
    void didPop(const Page& page, const Page* now) override {
        lines.push_back("pop " + n(&page) + " to " + n(now));
    }
    void didReplace(const Page& page, const Page* old) override {
        lines.push_back("replace " + n(old) + " by " + n(&page));
    }
};

RouterConfig config(std::function<std::optional<std::string>(const std::string&)> redirect = {}) {
    RouterConfig c;
    c.table.add("Home", "/");
    c.table.add("Chat", "/c/:id");
    c.table.add("Login", "/login");
    c.table.add("Scan", "/scan");
    c.redirect = std::move(redirect);
    return c;
}

// Error pages have an empty name, so they are listed as "error" to tell them apart in the expected
// stacks.
std::vector<std::string> names(const Router& r) {
    std::vector<std::string> out;
    for (auto& p : r.pages())
        out.push_back(p.isError ? "error" : p.name);
    return out;
}

}  // namespace

TEST(Router, StackOperationsAndObserverLines) {
    auto rec = std::make_shared<Recorder>();
    auto c = config();
    // The observer must be in the config before the router is built, because the constructor
    // already reports the first page; that is the line "push Home over -".
    c.observers.push_back(rec);
    Router r(std::move(c));
    int changes = 0;
    r.addListener([&] { ++changes; });

    r.push<std::string>("/c/a%2Fb?write=true");
    EXPECT_EQ(r.top()->match.params.at("id"), "a/b");
    EXPECT_EQ(*r.top()->match.location.queryValue("write"), "true");
    r.pushReplacement("/scan");
    EXPECT_EQ(names(r), (std::vector<std::string>{"Home", "Scan"}));
    r.pop();
    EXPECT_FALSE(r.canPop());
    r.pop();  // the last page stays
    r.go("/login");
    EXPECT_EQ(names(r), (std::vector<std::string>{"Login"}));
    // The four changes are the push, the replacement, the first pop and go(). The second pop finds
    // only one page and calls no listener.
    EXPECT_EQ(changes, 4);
    EXPECT_EQ(rec->lines, (std::vector<std::string>{"push Home over -", "push Chat over Home",
                                                    "replace Chat by Scan", "pop Scan to Home",
                                                    "replace Home by Login"}));
}

TEST(Router, PushedPagesReturnTypedResults) {
    Router r(config());
    auto scanned = r.push<std::string>("/scan");
    // The result must be a std::string object: a bare literal would be stored as a const char*,
    // and the cast to the type asked for in push() would give none.
    r.pop(std::string("credential"));
    EXPECT_EQ(async::waitFor(scanned), "credential");

    // The page is popped with a string while the caller asked for an int, so the future completes
    // with none instead of throwing.
    auto wrongType = r.push<int>("/scan");
    r.pop(std::string("text"));
    EXPECT_EQ(async::waitFor(wrongType), std::nullopt);

    auto removed = r.push<std::string>("/scan");
    r.go("/");  // removed without a result
    EXPECT_EQ(async::waitFor(removed), std::nullopt);

    auto disposed = r.push<std::string>("/scan");
    r.dispose();
    EXPECT_EQ(async::waitFor(disposed), std::nullopt);
}

TEST(Router, RedirectsAndErrorPages) {
    std::string target;  // where every location goes, when set
    // `target` is captured by reference, so setting it later changes where the same router
    // redirects.
    Router r(config([&](const std::string& loc) -> std::optional<std::string> {
        if (loc == "/loop") return "/loop2";
        if (loc == "/loop2") return "/loop";
        if (loc.rfind("/hop", 0) == 0) {  // "/hopN" goes to "/hop(N-1)", "/hop0" home
            int n = std::stoi(loc.substr(4));
            return n == 0 ? "/" : "/hop" + std::to_string(n - 1);
        }
        if (!target.empty() && loc != target) return target;
        return std::nullopt;
    }));
    struct Case {
        const char* location;
        const char* page;  // route name or "error"
    } cases[] = {
        {"/nowhere", "error"}, {"/loop", "error"}, {"/hop4", "Home"},  // five redirects: the limit
        {"/hop5", "error"},                                            // six
        {"/c/x", "Chat"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        // go() leaves a single page, so each case starts afresh and one name describes the whole
        // stack. "/hop4" passes 3, 2, 1 and 0 before "/", which makes five redirects; "/hop5"
        // needs one more.
        r.go(c.location);
        EXPECT_EQ(names(r), std::vector<std::string>{c.page});
    }

    // A refresh re-runs the redirect for the current location only when it
    // now moves.
    int changes = 0;
    r.addListener([&] { ++changes; });
    r.push<int>("/scan");
    // The push above counted as a change, so the counter starts again at zero for the refresh.
    changes = 0;
    r.refresh();
    EXPECT_EQ(changes, 0);
    target = "/login";
    // "/scan" now leads to "/login", so the refresh goes there and replaces both pages, Chat and
    // Scan, in one change.
    r.refresh();
    EXPECT_EQ(names(r), std::vector<std::string>{"Login"});
    EXPECT_EQ(changes, 1);
    r.push<int>("/c/y");  // pushes go through the redirect too
    EXPECT_EQ(names(r), (std::vector<std::string>{"Login", "Login"}));
}

TEST(RouterPages, APageWithItsOwnBuilderIsPushedAndPoppedToTheFirst) {
    Router r(config());
    r.go("/c/7");
    auto first = r.pushPage("Options", std::any(1));
    auto second = r.pushPage("Confirm", std::any(2));
    ASSERT_EQ(r.pages().size(), 3u);
    EXPECT_EQ(r.top()->name, "Confirm");
    EXPECT_EQ(std::any_cast<int>(r.top()->builder), 2);
    // A page pushed by name takes over the location of the page under it, here through two pushes
    // in a row.
    EXPECT_EQ(r.top()->location, "/c/7");
    EXPECT_NE(r.pages()[1].key, r.pages()[2].key);
    EXPECT_FALSE(r.pages()[0].builder.has_value());
    // The refresh resolves "/c/7", which still leads to itself, so the pages pushed above the
    // route survive.
    r.refresh();  // a page without a route stays
    EXPECT_EQ(r.pages().size(), 3u);
    r.popToFirst();
    EXPECT_EQ(names(r), std::vector<std::string>{"Chat"});
    EXPECT_EQ(async::waitFor(first), std::nullopt);
    EXPECT_EQ(async::waitFor(second), std::nullopt);
}

TEST(RouterPages, AKeyedPageClosesItselfWithItsResultAndThePagesAboveIt) {
    Router r(config());
    r.go("/c/7");
    std::uint64_t given = 0;
    auto outer = r.pushKeyedPage("AddPerson", [&](std::uint64_t key) {
        given = key;
        return std::any(std::string("builder"));
    });
    // The key handed to the callback before the page existed is the one the page then carries.
    EXPECT_EQ(r.top()->key, given);
    auto inner = r.pushPage("Confirm", std::any(2));
    // A page with a route on top of the others shows that popPage() removes both kinds on its way
    // down. The stack is now Chat, AddPerson, Confirm, Chat.
    auto listed = r.pushAny("/c/8");
    ASSERT_EQ(r.pages().size(), 4u);

    // A refused call must leave the pages above alone too, which the size check below confirms.
    EXPECT_FALSE(r.popPage(r.pages()[0].key, std::any(1)));  // the first page stays
    EXPECT_FALSE(r.popPage(999, std::any(1)));
    EXPECT_EQ(r.pages().size(), 4u);

    // The two pages above are popped first, each with none, and only the page with the key
    // receives "u1".
    EXPECT_TRUE(r.popPage(given, std::any(std::string("u1"))));
    EXPECT_EQ(names(r), std::vector<std::string>{"Chat"});
    EXPECT_EQ(async::waitFor(listed), std::nullopt);
    EXPECT_EQ(async::waitFor(inner), std::nullopt);
    auto result = async::waitFor(outer);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(std::any_cast<std::string>(*result), "u1");
    // The page has left the stack, so its key is no longer found.
    EXPECT_FALSE(r.popPage(given, std::any(1)));  // closed once only
}
