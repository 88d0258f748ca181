// The report sheet in a real window under Xvfb, filing against the loopback
// host: the exact bodies it sends, and what the user sees when the report,
// or the block after it, fails.
#include <gtest/gtest.h>

#include <functional>

#include "app/data/api/api_chat_repository.h"
#include "app/features/chat/report_sheet.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/preferences.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "toolkit/async/clock.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::chat {
namespace {

using namespace std::chrono_literals;
using features::viewtest::pump;
using jsonkit::Value;
using test::Reply;

// The parse result is dereferenced without a check, so the text must be valid JSON; the callers
// here pass literals.
Value json(std::string_view text) {
    return *jsonkit::parse(text);
}
// Compact text, so bodies compare with their member order and print readably.
std::string compact(std::string_view text) {
    // Parsing and writing again drops the line breaks and indentation of the raw literals, so an
    // expected body can be laid out over two lines and still equal what bodies() returns.
    return jsonkit::write(json(text));
}

// Member order matters: clock comes first because server, repo and host are built with it.
// Destruction runs the other way, so the widgets go before the providers, the repository and the
// server behind them.
class ReportSheetTest : public ::testing::Test {
protected:
    // One clock for the loopback server, the repository and the view host, so a single advance()
    // moves time for all three.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost server{test::LoopbackHost::Options{false, clock}};
    std::shared_ptr<data::ApiChatRepository> repo = std::make_shared<data::ApiChatRepository>(
        *net::Url::parse(server.baseUrl()), std::string("tok"), clock);
    // The sheet gets its repository from this container, so the override is what points it at the
    // loopback server. Storage is in memory and made anew with each fixture, so no test sees
    // another's values.
    state::ProviderContainer providers{std::vector<state::Override>{
        providers::chatRepositoryProvider.overrideWith(
            [this](state::Ref&) { return std::static_pointer_cast<data::ChatRepository>(repo); }),
        providers::secureStorageProvider.overrideWithValue(
            std::static_pointer_cast<keyring::KeyValueStore>(
                std::make_shared<keyring::MemoryKeyValueStore>())),
    }};
    Gtk::Window window;
    ui::ViewHost host{clock};
    // Default answers for the two endpoints. They are members so that a test can swap one, even
    // between two sends.
    std::function<Reply()> reportReply = [] { return Reply::json(201, json(R"({"id":"r1"})")); };
    std::function<Reply()> blockReply = [] {
        return Reply::json(
            200, json(R"([{"velmarin":"bob.example","created_at":"2026-03-10T12:00:00Z"}])"));
    };

    void SetUp() override {
        features::viewtest::lightTheme();
        window.set_default_size(520, 640);
        window.add(host);
        window.show_all();
        // The handlers capture this and call the member on each request rather than a copy of it,
        // so a reply assigned after SetUp() takes effect from the next request on.
        server.on("POST", "/v1/chat/reports",
                  [this](const test::HandlerRequest&) { return reportReply(); });
        server.on("POST", "/v1/chat/blocks",
                  [this](const test::HandlerRequest&) { return blockReply(); });
    }
    void TearDown() override {
        // A test may end with the sheet still open, as the failed-report one does. It is closed
        // and pending work run here, while the host and providers that showReportSheet() was given
        // still exist.
        host.closeSheet();
        pump();
    }

    void open(std::optional<std::string> messageId = std::nullopt,
              l10n::Language language = l10n::Language::en) {
        // Detached instead of awaited, because the test itself has to go on and work the sheet;
        // pump() then gives it the chance to appear.
        async::detach(showReportSheet(host, providers, l10n::AppLocalizations{language},
                                      "bob.example", "Bob", std::move(messageId)),
                      "report sheet");
        pump();
    }
    Gtk::Widget* find(const std::string& name) { return ui::findByName(window, name); }
    template <class W>
    W& get(const std::string& name) {
        // A missing widget and one of the wrong type both give null here. Throwing makes
        // GoogleTest fail the test with the widget's name instead of going on to a null
        // dereference.
        auto* w = dynamic_cast<W*>(find(name));
        if (w == nullptr) throw std::runtime_error("no " + name);
        return *w;
    }
    void choose(const std::string& reason) {
        get<Gtk::RadioButton>("report-reason-" + reason).set_active(true);
        pump();
    }
    void note(const std::string& text) {
        get<Gtk::TextView>("report-note").get_buffer()->set_text(text);
    }
    void send() {
        get<Gtk::Button>("report-send").clicked();
        pump();
    }
    bool waitFor(const std::function<bool()>& done) {
        // Pumps before every check, so done() looks at the widgets after pending main loop work
        // has run.
        return test::spinUntil([&] {
            pump();
            return done();
        });
    }
    std::string notice() {
        Gtk::Widget* snack = host.snackBar();
        // The placeholder for a missing snack bar gives waits something to compare with and shows
        // up readably in a failed expectation.
        return snack ? features::viewtest::textOf(*snack, "snack-bar-text") : "<no snack bar>";
    }
    std::vector<std::string> bodies(const char* path) {
        std::vector<std::string> out;
        // Written by the same writer as compact(), so spacing cannot cause a mismatch. Comparing
        // the whole vector also checks how many requests were made.
        for (const auto& r : server.requests("POST", path))
            out.push_back(jsonkit::write(r.json()));
        return out;
    }
};

TEST_F(ReportSheetTest, SendsTheChosenReasonTheTrimmedNoteAndTheBlock) {
    // The id holds a slash and a percent sign, characters that URL escaping would change; the body
    // below must carry them as they are.
    open("m/1%");
    EXPECT_EQ(features::viewtest::textOf(window, "report-title"), "Report Bob");
    EXPECT_FALSE(get<Gtk::Button>("report-send").get_sensitive());
    EXPECT_TRUE(get<Gtk::CheckButton>("report-block-too").get_active());
    choose("abuse");
    EXPECT_TRUE(get<Gtk::Button>("report-send").get_sensitive());
    // The two leading spaces and the trailing newline and space must be gone from the body, while
    // the text between them stays.
    note("  It keeps happening.\n ");
    features::viewtest::saveShot(window, "ReportSheet-en");

    send();
    // The sheet closing marks the end of the exchange, so the requests and the notice are read
    // only after it.
    ASSERT_TRUE(waitFor([&] { return host.sheet() == nullptr; }));
    EXPECT_EQ(bodies("/v1/chat/reports"),
              std::vector<std::string>{compact(R"({"velmarin":"bob.example","reason":"abuse",
                  "message_id":"m/1%","note":"It keeps happening."})")});
    EXPECT_EQ(bodies("/v1/chat/blocks"),
              std::vector<std::string>{compact(R"({"velmarin":"bob.example"})")});
    // An answer without "escalated" went to the owner.
    EXPECT_EQ(notice(), "Report sent to the owner of this velmarin.");
}

TEST_F(ReportSheetTest, ABlankNoteIsLeftOutAndBlockTooOffSendsNoBlock) {
    reportReply = [] { return Reply::json(201, json(R"({"id":"r1","escalated":true})")); };
    // Opened without a message id, so the expected body has no message_id member at all, not an
    // empty one.
    open();
    choose("spam");
    note(" \n\t ");
    get<Gtk::CheckButton>("report-block-too").set_active(false);
    send();
    ASSERT_TRUE(waitFor([&] { return host.sheet() == nullptr; }));
    EXPECT_EQ(bodies("/v1/chat/reports"),
              std::vector<std::string>{compact(R"({"velmarin":"bob.example","reason":"spam"})")});
    EXPECT_TRUE(server.requests("POST", "/v1/chat/blocks").empty());
    EXPECT_EQ(notice(), "Report sent to Velmarin support.");
}

TEST_F(ReportSheetTest, AFailedReportKeepsTheFormForAnotherTry) {
    struct Failure {
        const char* what;
        std::function<Reply()> reply;
    };
    // The html case answers 201, so it checks that a success status with an unreadable body still
    // counts as a failure.
    const Failure failures[] = {
        {"500", [] { return Reply::status(500); }},
        {"html", [] { return Reply::bytes(201, "<html>oops</html>", "text/html"); }},
        {"closed", [] { return Reply::close(); }},
        {"reset", [] { return Reply::reset(); }},
        {"timeout", [] { return Reply::hang(); }},
    };
    open("m1");
    choose("impersonation");
    note("keep this");
    // The server's request list keeps growing over the rounds, so the expected count runs from 1
    // to 5, one request per send.
    std::size_t tries = 0;
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.what);
        reportReply = f.reply;
        send();
        if (std::string(f.what) == "timeout") {
            // The request has to be hanging at the server before the clock moves; the fake clock
            // then brings on the timeout without real waiting.
            ASSERT_TRUE(waitFor([&] { return server.hungCount() == 1; }));
            // Sending: nothing can be changed or sent twice.
            EXPECT_FALSE(get<Gtk::Button>("report-send").get_sensitive());
            EXPECT_FALSE(get<Gtk::TextView>("report-note").get_sensitive());
            EXPECT_FALSE(get<Gtk::CheckButton>("report-block-too").get_sensitive());
            clock->advance(31s);
        }
        ASSERT_TRUE(waitFor([&] { return notice() != "<no snack bar>"; }));
        EXPECT_EQ(notice(), "Could not send the report. Nothing was sent — try again.");
        EXPECT_EQ(server.requests("POST", "/v1/chat/reports").size(), ++tries);
        ASSERT_NE(host.sheet(), nullptr);
        EXPECT_TRUE(get<Gtk::RadioButton>("report-reason-impersonation").get_active());
        EXPECT_EQ(get<Gtk::TextView>("report-note").get_buffer()->get_text(), "keep this");
        EXPECT_TRUE(get<Gtk::Button>("report-send").get_sensitive());
        // Without this, the next round's wait would be met at once by the old message, before its
        // own request had failed.
        host.dismissSnackBar();
        pump();
        server.release();
    }
    // The block box stayed ticked through all five rounds, so this shows that a block is sent only
    // after a report has been filed.
    EXPECT_TRUE(server.requests("POST", "/v1/chat/blocks").empty());
}

TEST_F(ReportSheetTest, AFiledReportWhoseBlockFailsIsNotOfferedAgain) {
    // Only the block fails; the report still gets the default 201. The sheet must close all the
    // same, since a second send would file the report twice.
    blockReply = [] { return Reply::status(500); };
    open("m1", l10n::Language::de);
    EXPECT_EQ(features::viewtest::textOf(window, "report-title"), "Bob melden");
    choose("other");
    features::viewtest::saveShot(window, "ReportSheet-de");
    send();
    ASSERT_TRUE(waitFor([&] { return host.sheet() == nullptr; }));
    EXPECT_EQ(server.requests("POST", "/v1/chat/reports").size(), 1u);
    EXPECT_EQ(server.requests("POST", "/v1/chat/blocks").size(), 1u);
    EXPECT_EQ(notice(), "Meldung gesendet, aber das Blockieren dieser Person hat nicht geklappt.");
}

TEST(ReportFormTest, ChoicesAreIgnoredWhileSending) {
    ReportForm form;
    EXPECT_FALSE(form.canSend());
    form.choose(ReportReason::spam);
    EXPECT_TRUE(form.canSend());
    // From here choose() and setBlockToo() must leave the form as it is: the reason stays spam,
    // the block stays on, and canSend() is false although a reason is set.
    form.setSending(true);
    form.choose(ReportReason::other);
    form.setBlockToo(false);
    EXPECT_EQ(form.reason(), ReportReason::spam);
    EXPECT_TRUE(form.blockToo());
    EXPECT_FALSE(form.canSend());
}

}  // namespace
}  // namespace velmarin::chat

namespace {
// Nothing refers to this object by name; constructing it at program start is what supplies the
// clipboard step for the afterToolkit stage.
const velmarin::test::ProgramStep clipboard(velmarin::test::ProgramStage::afterToolkit,
                                            [] { velmarin::features::installClipboard(); });
}  // namespace
