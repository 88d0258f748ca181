// The block views in a real GTK window: one reversed LazyList row per block
// kind, the link sheet and the real GIO launcher, the CLIPBOARD, mentions
// on a fake clock, voice transmissions, quotes and images from the loopback
// host.
#include <gtest/gtest.h>
#include <webp/encode.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/audio/memory_audio.h"
#include "app/features/chat/block_views.h"
#include "app/features/chat/burst_views.h"
#include "app/features/chat/image_loader.h"
#include "app/features/chat/mention_views.h"
#include "app/features/chat/reply_quote.h"
#include "app/features/chat/url_launcher.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/test_browser.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "toolkit/net/http_client.h"
#include "toolkit/ui/lazy_list.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {
namespace {

namespace fs = std::filesystem;
using models::Block;
namespace vt = velmarin::shells::test;
using vt::pump;

// The process id keeps test programs that run at once from reading each other's launches. The
// steps at the end of the file use the same path to install the test browser and to clean up.
std::string launchedFile() {
    return std::string(g_get_tmp_dir()) + "/velmarin-blocks-launched-" + std::to_string(getpid());
}

using features::testing::readFile;

models::TextBlock text(std::string t, std::vector<models::Annotation> a = {}) {
    models::TextBlock b;
    b.text = std::move(t);
    b.annotations = std::move(a);
    return b;
}

// One span with its style flags off. Level and depth go in as given, so what a test sees comes
// from the kind's own handling of them.
models::RichTextBlock rich(models::RichBlockKind kind, int64_t level, int64_t depth,
                           std::string t) {
    models::RichTextBlock b;
    b.kind = kind;
    b.level = level;
    b.depth = depth;
    b.spans = {{std::move(t), false, false, false, false, std::nullopt}};
    return b;
}

// `type` picks the format, whatever the function's name says: the JPEG case passes "jpeg".
std::string pngBytes(int w, int h, const char* type = "png") {
    return features::testing::imageBytes(w, h, type);
}

// Every byte of the picture, alpha included, is 200. The stride is w * 4 because a pixel takes
// four bytes.
std::string webpBytes(int w, int h) {
    std::vector<uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 200);
    uint8_t* out = nullptr;
    std::size_t n = WebPEncodeRGBA(rgba.data(), w, h, w * 4, 80, &out);
    std::string s(reinterpret_cast<char*>(out), n);
    // The encoder allocated the buffer, so it must be freed with WebP's own function, and only
    // after the bytes are copied into the string.
    WebPFree(out);
    return s;
}

// Members die in reverse order, so the context and the mentions, which hold pointers to the host
// and lambdas over the fixture, go before the host and the window. Time moves only when a test
// advances the fake clock.
class BlocksTest : public ::testing::Test {
protected:
    Gtk::Window window;
    ui::ViewHost host;
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    std::vector<std::string> inserted;
    std::shared_ptr<MentionInteractions> mentions;
    ThreadContext context;

    void SetUp() override { theme(false); }

    // Also does the wiring of the context, so it must run before a block is built. A second call
    // swaps the CSS, the tokens and the mentions but keeps the window.
    void theme(bool dark) {
        const auto& t = dark ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light();
        ui::installScreenCss(theme::velmarinTheme(t, true));
        context.tokens = t;
        // A widget can have only one parent, so the host is added on the first call and skipped on
        // later ones.
        if (!window.get_child()) {
            window.set_default_size(640, 720);
            window.add(host);
            window.show_all();
        }
        // Made anew for each theme. "scout" is the one known name and lives on "laptop"; a click
        // on a mention ends up in `inserted`, where a test can read it.
        mentions = std::make_shared<MentionInteractions>(
            context.l10n, std::vector<std::string>{"scout"},
            std::map<std::string, std::string>{{"scout", "laptop"}},
            [this](const std::string& n) { inserted.push_back(n); }, clock);
        mentions->setOverlay(&host);
        mentions->setTokens(t);
        context.knownNames = mentions->names();
        context.mentions = mentions;
        context.launcher = gioUrlLauncher();
        context.host = [this]() { return &host; };
        context.clock = clock;
        context.clipboardContext = [this]() {
            services::ClipboardContext c;
            c.confirm = [this](const std::string& t) {
                ui::SnackBarSpec spec;
                spec.text = t;
                // The confirm callback returns nothing to wait on, so the snack bar's future is
                // detached and the bar runs by itself.
                async::detach(host.showSnackBar(spec), "snack");
            };
            return c;
        };
    }

    // Puts one block into the host in place of what was there and returns the block's own widget,
    // or null when the kind builds none. The closing pump lets GTK allocate sizes, so callers may
    // measure at once.
    Gtk::Widget* show(const Block& block, const BlockArgs& args = {}) {
        Gtk::Widget* w = buildBlockWidget(block, context, args);
        if (w == nullptr) return nullptr;
        auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        frame->set_border_width(12);
        // Neither expanding nor filling, so the block keeps its natural height instead of
        // stretching down the window.
        frame->pack_start(*w, false, false);
        host.setContent(*frame);
        frame->show_all();
        pump();
        return w;
    }

    // Searches from the window, not from the block, so sheets, snack bars and hover cards laid
    // over the content are found too. Null when the name is absent, which tests use to prove that
    // something is closed.
    Gtk::Widget* find(const std::string& name) { return ui::findByName(window, name); }
    template <class T>
    T* findAs(const std::string& name) {
        return dynamic_cast<T*>(find(name));
    }
    // A link is told by its underline; the first one wins, and a text without links gives null.
    const ui::TextRun* linkRun(ui::RichText& t) {
        for (const ui::TextRun& r : t.runs())
            if (r.underline) return &r;
        return nullptr;
    }
};

// The name ends up in failure messages and in screenshot names, so it should be unique and fit a
// file name.
struct Kind {
    std::string name;
    Block block;
};

// Fifteen blocks in a fixed order; the list test uses the index as the row number, so moving an
// entry changes which kinds it photographs.
std::vector<Kind> fixtureKinds() {
    using models::RichBlockKind;
    // The middle line is 138 characters long, 18 of code and 120 dashes, so that the block has
    // something wide to hold.
    models::CodeBlock code{"int main() {\n    return 0;  // " + std::string(120, '-') + "\n}",
                           "cpp"};
    models::ToolUseBlock tool{
        "t1", "search", *jsonkit::parse(R"({"query":"velmarin","limit":3,"opts":{"deep":true}})")};
    // A result holds blocks of its own: here a text and a code block without a language.
    models::ToolResultBlock result{
        "t1",
        {Block(text("Found 3 results.")), Block(models::CodeBlock{"ok()", std::nullopt})},
        true};
    models::AudioBurstBlock burst;
    burst.opus = "AAAA";
    burst.durationMs = 12000;
    burst.envelope =
        "AAgQGCAoMDhASFBYYGhweICIkJigqLC4wMjQ2ODw+P/49vTy8O7s6ujm5OLg3tza2NbU0tDOzMrIxsTCwL68urg=";
    // A copy of the playable burst, so it still has its sound and envelope; only the absence and
    // the transcript differ.
    models::AudioBurstBlock absent = burst;
    absent.absence = models::AudioAbsence::expired;
    absent.transcript = "Meet at the gate in ten minutes.";
    // The bold annotation counts from the start of the text: "Hi @scout, " is 11 characters, "see
    // " 4, the address 24, the full stop 1 and " Then " 6, which makes 46. "**bold**" is 8 long
    // with its stars, so the end, which is exclusive, is 54.
    return {
        {"text", text("Hi @scout, see https://example.com/docs. Then **bold**.",
                      {{"bold", 46, 54, std::nullopt}})},
        {"code", code},
        {"heading", rich(RichBlockKind::heading, 1, 0, "A level-one heading")},
        {"list", rich(RichBlockKind::listItem, 2, 2, "A nested list item")},
        {"quote", rich(RichBlockKind::quote, 0, 2, "A quoted line")},
        {"system", models::SystemBlock{"Scout joined the conversation"}},
        {"divider", models::DividerBlock{}},
        {"tool-use", tool},
        {"tool-result", result},
        {"burst", burst},
        {"burst-absent", absent},
        {"undecryptable", models::UndecryptableBlock{}},
        {"unknown", models::UnknownBlock{}},
        {"image-broken", models::ImageBlock{"file:///etc/passwd", std::nullopt}},
        {"pad", models::PadBlock{}},
    };
}

// Builds the rows the way a thread does, through a list that asks for them by index, in both
// themes.
TEST_F(BlocksTest, EveryKindInAReversedLazyList) {
    for (bool dark : {false, true}) {
        theme(dark);
        std::vector<Kind> kinds = fixtureKinds();
        auto* list = Gtk::make_managed<ui::LazyList>();
        list->setReversed(true);
        // Captures `kinds` by reference, so the list must not ask for a row once this pass of the
        // loop is over.
        list->setBuilder([&](std::size_t i) -> std::unique_ptr<Gtk::Widget> {
            auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
            row->set_border_width(8);
            // A block may build no widget; its row then stays empty but still exists, so the
            // indexes keep matching.
            if (Gtk::Widget* w = buildBlockWidget(kinds[i].block, context))
                row->pack_start(*w, false, false);
            row->show_all();
            return row;
        });
        list->setItemCount(kinds.size());
        host.setContent(*list);
        list->show_all();
        pump(10);
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            // The list need not hold a widget for a row that is out of view, so each row is
            // brought to the middle and given time to be built before it is asked for.
            list->scrollToItem(i, 0.5);
            pump(3);
            ASSERT_NE(list->rowWidget(i), nullptr) << kinds[i].name;
        }
        // Every third kind is enough here: 0, 3, 6, 9 and 12 are the text, the list item, the
        // divider, the burst and the unknown block.
        for (std::size_t i = 0; i < kinds.size(); i += 3) {
            list->scrollToItem(i, 0.0);
            pump(3);
            vt::shoot(window, "Blocks-" + kinds[i].name + (dark ? "-dark" : "-light"));
        }
        // Takes the list out of the host while `kinds`, which its builder reads, is still alive.
        host.setContent(*Gtk::make_managed<Gtk::Box>());
        pump();
    }
}

TEST_F(BlocksTest, OneShotPerKind) {
    for (bool dark : {false, true}) {
        theme(dark);
        for (const Kind& k : fixtureKinds()) {
            // Holds for the pad too: a block that draws nothing still gets a widget.
            ASSERT_NE(show(k.block), nullptr) << k.name;
            vt::shoot(window, "Blocks-" + k.name + (dark ? "-dark" : "-light"));
        }
    }
}

TEST_F(BlocksTest, RichTextSizesAndIndents) {
    using models::RichBlockKind;
    // Heading sizes fall from 23 points at level 1 to 16 at level 6. Each widget is checked before
    // the next show() replaces it.
    auto* h1 = dynamic_cast<ui::RichText*>(show(rich(RichBlockKind::heading, 1, 0, "Title")));
    ASSERT_NE(h1, nullptr);
    EXPECT_DOUBLE_EQ(h1->style().points, 23);
    EXPECT_EQ(h1->style().weight, 700);
    auto* h6 = dynamic_cast<ui::RichText*>(show(rich(RichBlockKind::heading, 6, 0, "Small")));
    EXPECT_DOUBLE_EQ(h6->style().points, 16);
    // Both blocks have depth 2, yet the list item is pushed in by 40 px and the quote by only 16:
    // the two kinds indent by different steps.
    Gtk::Widget* item = show(rich(RichBlockKind::listItem, 0, 2, "item"));
    EXPECT_EQ(item->get_margin_start(), 40);
    Gtk::Widget* quote = show(rich(RichBlockKind::quote, 0, 2, "quote"));
    EXPECT_EQ(quote->get_margin_start(), 16);
    auto* pad = show(models::PadBlock{});
    // GTK allocates at least one pixel, so an empty pad has a height of 1, not 0.
    EXPECT_EQ(pad->get_allocated_height() > 1, false);
    // The box around the pad hands it the full width, so its allocation says nothing here; the
    // natural width shows that it asks for none.
    int minW = 0, natW = 0;
    pad->get_preferred_width(minW, natW);
    EXPECT_EQ(natW, 0);
    show(models::UnknownBlock{});
    auto* unknown = findAs<ui::RichText>("unknown-line-text");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->text(), "Unsupported content");
    show(models::UndecryptableBlock{});
    EXPECT_EQ(findAs<ui::RichText>("block-undecryptable-text")->text(),
              "This message couldn't be decrypted.");
}

// A text's accessible is named when first asked for, whenever that is, and
// follows the text after that; a name is cut at 4,096 bytes.
TEST_F(BlocksTest, RichTextAccessibleCarriesItsTextHoweverLateItIsAsked) {
    // Asking is itself part of the test, since the first get_accessible() call creates the
    // accessible.
    auto nameOf = [](ui::RichText& t) { return std::string(t.get_accessible()->get_name()); };
    ui::RichText before;
    EXPECT_EQ(nameOf(before), "");
    before.set("Asked before", {}, {});
    EXPECT_EQ(nameOf(before), "Asked before");
    // Two texts are set before the first question, so the name must come from the latest text and
    // not from the first one.
    ui::RichText after;
    after.set("First", {}, {});
    after.set("Asked after a second text", {}, {});
    EXPECT_EQ(nameOf(after), "Asked after a second text");
    after.set("Changed once asked", {}, {});
    EXPECT_EQ(nameOf(after), "Changed once asked");
    // Plain ASCII, so a byte is a character: of 5,000 the first 4,096 remain.
    ui::RichText longText;
    longText.set(std::string(5000, 'x'), {}, {});
    EXPECT_EQ(nameOf(longText), std::string(4096, 'x'));
    // A bubble's texts read as before in the window's accessible tree.
    auto* shown = dynamic_cast<ui::RichText*>(
        show(rich(models::RichBlockKind::heading, 1, 0, "Shown title")));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(nameOf(*shown), "Shown title");
}

// A text lays itself out for the screen it is on: when the desktop's text
// resolution changes, a text already shown grows with it, as GTK's own
// labels do.
TEST_F(BlocksTest, RichTextFollowsTheScreensResolution) {
    auto* shown = dynamic_cast<ui::RichText*>(
        show(rich(models::RichBlockKind::heading, 1, 0, "Shown title")));
    ASSERT_NE(shown, nullptr);
    // Measures for a fixed width of 300 px, so the answer depends on the text's layout and not on
    // what the window last allocated.
    auto heightOf = [](Gtk::Widget& w) {
        int minimum = 0, natural = 0;
        w.get_preferred_height_for_width(300, minimum, natural);
        return natural;
    };
    const int before = heightOf(*shown);
    auto settings = Gtk::Settings::get_default();
    const int dpi = settings->property_gtk_xft_dpi();
    // GTK counts this setting in 1,024ths of a dot per inch, and a value of zero or less means
    // that none is set. 96 dpi is then assumed: 96 * 1024 = 98,304, doubled to 196,608.
    settings->property_gtk_xft_dpi() = 2 * (dpi > 0 ? dpi : 96 * 1024);
    // The change arrives through the main loop, so the test spins for up to three seconds. Half as
    // tall again is enough: a 30 px title must pass 45, which leaves room for rounding and for
    // parts that don't scale.
    EXPECT_TRUE(test::spinUntil([&] { return heightOf(*shown) > before * 3 / 2; }, 3000))
        << "still " << heightOf(*shown) << " against " << before;
    // The settings object is shared by the whole program, so the old value must go back or later
    // tests would measure doubled text. The check above is an EXPECT so that this line is reached
    // even when it fails.
    settings->property_gtk_xft_dpi() = dpi;
    EXPECT_TRUE(test::spinUntil([&] { return heightOf(*shown) == before; }, 3000));
}

TEST_F(BlocksTest, LongCodeScrollsSidewaysAndCopies) {
    // One text that is merely wider than the window, and one whose width in pixels passes 32,767,
    // the largest signed 16-bit number.
    for (std::size_t length : {5000u, 200000u}) {
        show(models::CodeBlock{std::string(length, 'x'), std::nullopt});
        auto* code = findAs<ui::RichText>("code-text");
        ASSERT_NE(code, nullptr);
        // The widget stays within the window however long its text is; the hidden part is reached
        // through the scroll bar's adjustment.
        EXPECT_LE(code->get_allocated_width(), window.get_allocated_width());
        Gtk::Widget* bar = find("code-scrollbar");
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->get_visible());
        auto* scroll = dynamic_cast<Gtk::Scrollbar*>(bar);
        // For 5,000 characters the bound is 32767 * 0, so any positive range will do; for 200,000
        // the range must pass 32,767.
        EXPECT_GT(scroll->get_adjustment()->get_upper(), 32767.0 * (length > 5000 ? 1 : 0));
        // The width may exist only as a number in the adjustment: no widget in the window may be
        // allocated that wide itself.
        ui::forEachDescendant(window,
                              [](Gtk::Widget& w) { EXPECT_LT(w.get_allocated_width(), 32767); });
        // The block was given no language, so the label isn't built at all, rather than left
        // empty.
        EXPECT_EQ(find("code-language"), nullptr);
    }
    show(models::CodeBlock{"let x = 1;", std::string("rust")});
    auto* copy = findAs<Gtk::Button>("code-copy");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->get_tooltip_text(), "Copy code");
    copy->clicked();
    pump(10);
    // Read back through GTK and not through the application's clipboard service, which proves that
    // the text reached the CLIPBOARD selection.
    auto clip = Gtk::Clipboard::get(GDK_SELECTION_CLIPBOARD);
    EXPECT_EQ(clip->wait_for_text(), "let x = 1;");
    // Comes from the confirm callback that theme() put into the context.
    ASSERT_NE(find("snack-bar-text"), nullptr);
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(find("snack-bar-text"))->get_text(), "Code copied");
}

TEST_F(BlocksTest, AutolinkOpensTheSheetWithoutWarningAndReachesTheHandler) {
    // A file left by an earlier launch in this process would end the wait below before the new
    // launch has written anything.
    std::remove(launchedFile().c_str());
    show(text("Read https://example.com/docs."));
    auto* t = findAs<ui::RichText>("block-text");
    const ui::TextRun* link = linkRun(*t);
    ASSERT_NE(link, nullptr);
    // The full stop that ends the sentence isn't part of the link: the run covers 5 to 29, the 24
    // characters of the address.
    EXPECT_EQ(t->text().substr(link->start, link->end - link->start), "https://example.com/docs");
    // Calls what a click on the run would call, without sending pointer events.
    link->action();
    pump();
    ASSERT_NE(find("link-sheet"), nullptr);
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(find("link-sheet-title"))->get_text(), "Open this link?");
    // The text of an automatic link is its own address, so there is nothing to warn about.
    EXPECT_EQ(find("link-sheet-warning"), nullptr);
    vt::shoot(window, "Blocks-link-sheet");
    findAs<Gtk::Button>("link-sheet-open")->clicked();
    pump();
    EXPECT_EQ(find("link-sheet"), nullptr);
    // The handler is another process and sends no signal back, so its file is polled for at most
    // 200 pumps.
    for (int i = 0; i < 200 && readFile(launchedFile()).empty(); ++i)
        pump(1);
    EXPECT_EQ(readFile(launchedFile()), "https://example.com/docs\n");
}

TEST_F(BlocksTest, AnnotationLinkWarnsAndUnsafeTargetsArePlain) {
    // The first link covers 0 to 14, the blanks on both sides included; the warning below quotes
    // the words without them.
    show(text("  click here  and file", {{"link", 0, 14, std::string("https://evil.example/x")},
                                         {"link", 19, 23, std::string("file:///etc/passwd")}}));
    auto* t = findAs<ui::RichText>("block-text");
    const auto* targets = linkTargetsOf(*t);
    ASSERT_NE(targets, nullptr);
    ASSERT_EQ(targets->size(), 1u);  // the file: link is plain text
    EXPECT_EQ((*targets)[0].url, "https://evil.example/x");
    int underlined = 0;
    for (const ui::TextRun& r : t->runs())
        underlined += r.underline ? 1 : 0;
    // Looks at the drawn runs as well as the targets: the refused link must not even look like
    // one.
    EXPECT_EQ(underlined, 1);
    (*targets)[0].open();
    pump();
    auto* warning = dynamic_cast<Gtk::Label*>(find("link-sheet-warning"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->get_text(),
              "The link text says “click here”, which is not the destination.");
    vt::shoot(window, "Blocks-link-sheet-warning");
    findAs<Gtk::Button>("link-sheet-cancel")->clicked();
    pump();
    EXPECT_EQ(find("link-sheet"), nullptr);
    EXPECT_FALSE(linkTextWarns(" example.com ", "https://example.com/"));
    EXPECT_FALSE(linkTextWarns("https://a.b", "https://a.b"));
}

TEST_F(BlocksTest, SelectionEndsBeforeALinkOpens) {
    int selections = 1;
    // True on the first call and false after it: 1 > 0, then 0 > 0. The first click therefore only
    // ends the selection and the second one opens the sheet.
    context.clearIfSelected = [&]() { return selections-- > 0; };
    show(text("go https://a.b now"));
    const ui::TextRun* link = linkRun(*findAs<ui::RichText>("block-text"));
    link->action();
    pump();
    EXPECT_EQ(find("link-sheet"), nullptr);
    link->action();
    pump();
    EXPECT_NE(find("link-sheet"), nullptr);
}

// "scout" is the only known name. "@Scout" matches it despite the capital, while "@nobody" stays
// plain text, so exactly one run is coloured.
TEST_F(BlocksTest, MentionClickAndHoverCard) {
    show(text("ask @Scout and @nobody"));
    auto* t = findAs<ui::RichText>("block-text");
    const ui::TextRun* mention = nullptr;
    int coloured = 0;
    for (const ui::TextRun& r : t->runs()) {
        if (r.action) mention = &r;
        coloured += r.foreground ? 1 : 0;
    }
    ASSERT_NE(mention, nullptr);
    EXPECT_EQ(coloured, 1);
    EXPECT_EQ(mentions->accessibleLabel("@Scout"), "@Scout, add to your message");
    // Hover positions are given in screen coordinates, so the host's origin is added to place the
    // pointer 2 px from its left edge and 300 px down.
    int ox = 0, oy = 0;
    host.get_window()->get_origin(ox, oy);
    // A pass of 200 ms shows nothing.
    mention->hover(true, ox + 2, oy + 300);
    clock->advance(std::chrono::milliseconds(200));
    mention->hover(false, ox + 2, oy + 300);
    // 700 ms have now passed since the pointer came, twice the delay, so a timer that outlived the
    // pointer's leaving would show up here.
    clock->advance(std::chrono::milliseconds(500));
    pump();
    EXPECT_EQ(find("mention-hover-card"), nullptr);
    // Resting shows it after 350 ms, 8 px from the left edge, above the pointer.
    mention->hover(true, ox + 2, oy + 300);
    // One millisecond short of the delay; the next advance completes it, which pins the delay from
    // both sides.
    clock->advance(std::chrono::milliseconds(349));
    pump();
    EXPECT_EQ(find("mention-hover-card"), nullptr);
    clock->advance(std::chrono::milliseconds(1));
    pump();
    Gtk::Widget* card = find("mention-hover-card");
    ASSERT_NE(card, nullptr);
    std::optional<CardRect> placed = mentions->cardRect();
    ASSERT_TRUE(placed);
    // The pointer is only 2 px in, so the card is held back at the 8 px margin instead of
    // following it.
    EXPECT_EQ(placed->x, 8);
    int x = 0, y = 0;
    // Checks the widget as GTK laid it out against the rectangle that was worked out for it.
    card->translate_coordinates(host, 0, 0, x, y);
    EXPECT_EQ(x, 8);
    // Top plus height is the card's lower edge, which has to end above the pointer at 300.
    EXPECT_LT(placed->y + card->get_allocated_height(), 300);
    vt::shoot(window, "Blocks-mention-hover-card");
    // Clicking also closes the card, and the name is inserted as the message spells it, "Scout",
    // not as the known name is stored.
    mention->action();
    pump();
    EXPECT_EQ(find("mention-hover-card"), nullptr);
    EXPECT_EQ(inserted, (std::vector<std::string>{"Scout"}));

    // A home conversation: coloured, inert.
    context.mentions =
        std::make_shared<MentionInteractions>(context.l10n, std::vector<std::string>{"scout"},
                                              std::map<std::string, std::string>{}, nullptr, clock);
    show(text("ask @scout"));
    for (const ui::TextRun& r : findAs<ui::RichText>("block-text")->runs()) {
        EXPECT_FALSE(r.action);
        EXPECT_FALSE(r.hover);
    }
}

TEST_F(BlocksTest, MentionSuggestionRows) {
    // The second candidate has no machine and both flags off; its row is drawn faded.
    std::vector<MentionCandidate> c = {{"scout", std::string("laptop"), true, true},
                                       {"idle", std::nullopt, false, false}};
    std::string picked;
    Gtk::Widget* list = makeMentionSuggestions(context.l10n, context.tokens, c, 0,
                                               [&](const std::string& n) { picked = n; }, {});
    host.setContent(*list);
    list->show_all();
    pump();
    ASSERT_NE(find("mention-row:scout"), nullptr);
    // GTK keeps opacity in 255 steps: 0.55 * 255 = 140.25 is stored as 140 and read back as 0.549,
    // so an exact comparison would fail.
    EXPECT_NEAR(find("mention-row:idle")->get_opacity(), 0.55, 0.01);
    // The pick happens on the button's release, so no press is sent first.
    vt::deliver(vt::pointerEvent(GDK_BUTTON_RELEASE, *find("mention-row:scout"), 5, 5));
    EXPECT_EQ(picked, "scout");
    // Without candidates there is no list at all, so a caller must check for null before showing
    // it.
    EXPECT_EQ(makeMentionSuggestions(context.l10n, context.tokens, {}, 0, {}, {}), nullptr);
}

TEST_F(BlocksTest, VoiceTransmission) {
    models::AudioBurstBlock b;
    b.opus = "AAAA";
    b.durationMs = 12000;
    // The engine plays nothing aloud: a test sets the position by hand and the widget reads it
    // through the queue.
    auto engine = std::make_shared<audio::MemoryPlaybackEngine>();
    auto queue = audio::PttPlaybackQueue::create(audio::PttPlayer::create(engine, clock));
    // Bursts without frames: nothing to decode and a sound of no length, so
    // the block's duration stands.
    auto replay = [&](const std::string& id) {
        // The queue's current burst is compared by pointer, so two replays with the same id would
        // still be told apart.
        auto queued = std::make_shared<audio::QueuedBurst>(audio::QueuedBurst{{}, id});
        // Detached, since the test needs the moment at which playing starts; the spin below waits
        // for the queue and the engine to agree on it.
        async::detach(queue->replay(queued), "replay");
        ASSERT_TRUE(test::spinUntil([&] {
            pump();
            return queue->current() == queued && engine->playingNow();
        }));
    };
    std::vector<int64_t> plays;
    // "m1" is matched with the id of the queue's current burst, which is how the row knows that
    // the sound being played is its own.
    auto* progress = Gtk::make_managed<BurstProgress>(
        "m1", b, true, std::string("Ada"),
        [&](const models::AudioBurstBlock& x) { plays.push_back(x.durationMs); }, context, queue);
    host.setContent(*progress);
    progress->show_all();
    pump();
    auto* meta = findAs<ui::RichText>("audio-burst-meta");
    ASSERT_NE(meta, nullptr);
    // At rest the line shows just the length: 12,000 ms is "0:12".
    EXPECT_EQ(meta->text(), "0:12");
    EXPECT_NE(find("audio-burst-no-transcript"), nullptr);
    EXPECT_NE(find("audio-burst-avatar"), nullptr);
    EXPECT_NE(find("audio-burst-rail"), nullptr);  // no envelope: the plain rail
    int reserved = 0, unused = 0;
    // The width of the longest form is reserved beforehand, so the line doesn't change size when
    // playing turns "0:12" into "0:03 of 0:12".
    meta->get_size_request(reserved, unused);
    ui::RichText probe;
    probe.set("0:12 of 0:12", {}, meta->style());
    EXPECT_EQ(reserved, probe.naturalWidth() + 1);
    EXPECT_FALSE(progress->ticking());

    // Queued but not current: nothing moves.
    replay("other");
    EXPECT_FALSE(progress->ticking());
    replay("m1");
    engine->instances[*engine->playingNow()].position = std::chrono::milliseconds(3000);
    // Reads the position right now; without this the row would wait for the queue's next change or
    // the next tick.
    progress->refresh();
    EXPECT_TRUE(progress->ticking());
    EXPECT_EQ(meta->text(), "0:03 of 0:12");
    // Seconds are rounded, not cut off: 4,500 ms shows as 0:05. No refresh() this time, so the
    // ticker alone has to bring the new text.
    engine->instances[*engine->playingNow()].position = std::chrono::milliseconds(4500);
    clock->advance(BurstProgress::kTick);
    pump();
    EXPECT_EQ(meta->text(), "0:05 of 0:12");
    // Paused: the clock gives way to the duration, the ticker goes on.
    async::waitFor(queue->setPaused(true));
    clock->advance(BurstProgress::kTick);
    EXPECT_EQ(meta->text(), "0:12");
    async::waitFor(queue->setPaused(false));
    replay("m2");
    // Another message took over the queue, so the ticker has to stop although something is still
    // playing.
    EXPECT_FALSE(progress->ticking());
    findAs<Gtk::Button>("audio-burst-play")->clicked();
    // The callback gets the block itself, recognised here by its length.
    EXPECT_EQ(plays, (std::vector<int64_t>{12000}));
    // A control with a name of its own, not only a tooltip.
    EXPECT_EQ(findAs<Gtk::Button>("audio-burst-play")->get_accessible()->get_name(),
              context.l10n.burstPlay());

    // Absent audio: disabled play, the cover, the transcript.
    b.absence = models::AudioAbsence::undelivered;
    // 604 characters, long enough that the transcript is shortened and gets its expand button.
    b.transcript = std::string(600, 'w') + " end";
    BlockArgs args;
    // A handler is supplied, so the button below is insensitive because the sound is absent and
    // not because nobody would answer a click.
    args.onPlayBurst = [](const models::AudioBurstBlock&) {};
    show(b, args);
    EXPECT_FALSE(findAs<Gtk::Button>("audio-burst-play")->get_sensitive());
    EXPECT_NE(find("audio-burst-absence"), nullptr);
    EXPECT_NE(find("audio-burst-rule"), nullptr);
    EXPECT_EQ(find("audio-burst-no-transcript"), nullptr);
    auto* expand = findAs<Gtk::Button>("audio-burst-expand");
    ASSERT_NE(expand, nullptr);
    expand->clicked();
    EXPECT_EQ(expand->get_label(), "Show less");
    vt::shoot(window, "Blocks-burst-absent-expanded");
    // Undecodable envelope, negative and huge durations.
    for (int64_t ms : {int64_t{-5}, int64_t{0}, INT64_MAX}) {
        models::AudioBurstBlock odd;
        odd.opus = "%%%";
        odd.envelope = "%%%";
        odd.durationMs = ms;
        ASSERT_NE(show(odd), nullptr);
        EXPECT_NE(find("audio-burst-rail"), nullptr);
    }
}

TEST_F(BlocksTest, ReplyQuote) {
    // Two pairs of author and text. The updates below leave the first pair empty and still get the
    // right label, so the label is taken from the second.
    QuoteInput in{"Ada", "Photo", "Ada", "Photo", false, false};
    auto* quote = Gtk::make_managed<ReplyQuote>(context.l10n, context.tokens,
                                                context.tokens.bubbleIn, in, [] {});
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->set_border_width(12);
    box->pack_start(*quote, false, false);
    host.setContent(*box);
    box->show_all();
    pump();
    int before = quote->get_allocated_width();
    // The vertical box offers the window's whole width; the quote takes only what it measured for
    // itself.
    EXPECT_EQ(before, quote->measuredWidth());
    EXPECT_EQ(quote->get_allocated_height(), 44);
    EXPECT_EQ(quote->accessibleLabel(), "Reply to Ada: Photo");
    vt::shoot(window, "Blocks-reply-quote");
    quote->update(
        {"", "", "Ada Lovelace", "A much longer resolved text than the stored one", false, false});
    pump();
    // The width is settled when the quote is made. A longer text that arrives later must fit into
    // it, so the bubble around it doesn't jump.
    EXPECT_EQ(quote->get_allocated_width(), before);
    // The fifth value marks the original as missing, which adds a line to the quote and a sentence
    // to its label.
    quote->update({"", "", "Ada", "Photo", true, false});
    pump();
    EXPECT_NE(find("reply-quote-missing"), nullptr);
    EXPECT_EQ(quote->accessibleLabel(),
              "Reply to Ada: Photo. The original message isn't on this device");
    vt::shoot(window, "Blocks-reply-quote-missing");
    // Its accessible is named when first asked, and follows the texts after.
    EXPECT_EQ(quote->get_accessible()->get_name(), quote->accessibleLabel());
    EXPECT_EQ(quote->get_accessible()->get_description(), context.l10n.quoteShowOriginal());
    quote->update({"", "", "Ada", "Photo", false, false});
    EXPECT_EQ(quote->get_accessible()->get_name(), "Reply to Ada: Photo");

    // Never put into the window: the accessible name is available without the mark being shown.
    auto* mark =
        Gtk::make_managed<CheckMark>(context.l10n, context.tokens, models::DeliveryStatus::read);
    EXPECT_EQ(mark->get_accessible()->get_name(), "Read");
}

// Real requests to a server in this process, so the loader runs on the system clock while the
// views keep the fake one. The context gets no loader by itself; tests that show an image set it.
class ImagesTest : public BlocksTest {
protected:
    test::LoopbackHost images;
    std::shared_ptr<net::HttpSession> http = std::make_shared<net::HttpSession>();
    std::shared_ptr<ImageLoader> loader =
        std::make_shared<ImageLoader>(http, async::Clock::system());

    // Runs the request to its end and gives null when it fails, so tests can treat failures as
    // plain values.
    Glib::RefPtr<Gdk::Pixbuf> load(const std::string& url, int width = 300) {
        return async::waitFor(loader->load(url, width));
    }
};

TEST_F(ImagesTest, FormatsAtBubbleWidth) {
    images.on("GET", "/a.png", test::Reply::bytes(200, pngBytes(600, 300), "image/png"));
    images.on("GET", "/a.jpg", test::Reply::bytes(200, pngBytes(600, 300, "jpeg"), "image/jpeg"));
    images.on("GET", "/a.webp", test::Reply::bytes(200, webpBytes(600, 300), "image/webp"));
    images.on("GET", "/small.png", test::Reply::bytes(200, pngBytes(100, 50), "image/png"));
    for (const char* path : {"/a.png", "/a.jpg", "/a.webp"}) {
        // 600 by 300 brought down to a width of 300 gives a height of 150, whatever the format.
        auto image = load(images.url(path));
        ASSERT_TRUE(image) << path;
        EXPECT_EQ(image->get_width(), 300) << path;
        EXPECT_EQ(image->get_height(), 150) << path;
    }
    EXPECT_EQ(load(images.url("/small.png"))->get_width(), 100);  // never scaled up
    // Cached: a second build draws at once without a request.
    images.clearRequests();
    context.images = loader;
    context.bubbleWidth = 300;
    show(models::ImageBlock{images.url("/a.webp"), std::nullopt});
    EXPECT_TRUE(images.requests().empty());
    EXPECT_EQ(find("block-image")->get_allocated_height(), 150);
    vt::shoot(window, "Blocks-image");
}

TEST_F(ImagesTest, ALateImageRemeasuresItsRowAndTheListStaysPut) {
    // The delay leaves time to measure the row while the image is still on its way.
    images.on("GET", "/late.png",
              test::Reply::after(std::chrono::milliseconds(150),
                                 test::Reply::bytes(200, pngBytes(300, 300), "image/png")));
    context.images = loader;
    context.bubbleWidth = 300;
    std::vector<Block> rows = {Block(text("newest")),
                               Block(models::ImageBlock{images.url("/late.png"), std::nullopt}),
                               Block(text("oldest"))};
    auto* list = Gtk::make_managed<ui::LazyList>();
    list->setReversed(true);
    // Only row 1 holds an image, so the index is fixed. Without this call the list would keep the
    // height it measured before the image came.
    context.rowResized = [list](Gtk::Widget&) { list->itemChanged(1); };
    list->setBuilder([&](std::size_t i) -> std::unique_ptr<Gtk::Widget> {
        auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        row->pack_start(*buildBlockWidget(rows[i], context), false, false);
        row->show_all();
        return row;
    });
    list->setItemCount(rows.size());
    host.setContent(*list);
    list->show_all();
    pump();
    // The room kept for an image that hasn't arrived; the square image then needs 300 at a width
    // of 300.
    EXPECT_EQ(list->itemHeight(1), 150);
    int x = 0, before = 0, after = 0;
    // Row 0 is the newest and lies at the bottom of the reversed list, so it must not move when
    // the row above it grows.
    list->rowWidget(0)->translate_coordinates(*list, 0, 0, x, before);
    for (int i = 0; i < 200 && list->itemHeight(1) == 150; ++i)
        pump(1);
    EXPECT_EQ(list->itemHeight(1), 300);
    list->rowWidget(0)->translate_coordinates(*list, 0, 0, x, after);
    EXPECT_EQ(after, before);
}

TEST_F(ImagesTest, FailuresShowTheBrokenBox) {
    std::string png = pngBytes(64, 64);
    std::string huge = pngBytes(8, 8);
    // In a PNG the width starts at byte 16, after 8 bytes of signature, 4 of chunk length and 4 of
    // chunk type, and the height follows it. Both are big-endian: 00 00 4E 20 is 20,000. The
    // length 8 is spelled out because the text contains zero bytes.
    huge.replace(16, 8, std::string("\0\0N\x20\0\0N\x20", 8));  // declares 20,000 × 20,000
    images.on("GET", "/404", test::Reply::status(404));
    images.on("GET", "/html", test::Reply::bytes(200, "<html><body>hi</body></html>", "text/html"));
    images.on("GET", "/truncated",
              test::Reply::bytes(200, png.substr(0, png.size() / 2), "image/png"));
    images.on("GET", "/huge", test::Reply::bytes(200, huge, "image/png"));
    auto endless = std::make_shared<test::EventChannel>();
    images.on("GET", "/endless", test::Reply::events(endless));
    int dead = 0;
    {
        test::LoopbackHost gone;
        // The host is gone at the end of this block, so its port is one on which nothing listens
        // any more.
        dead = gone.port();
    }
    std::vector<std::string> urls = {images.url("/404"), images.url("/html"),
                                     images.url("/truncated"), images.url("/huge"),
                                     "http://127.0.0.1:" + std::to_string(dead) + "/x.png"};
    for (const std::string& url : urls)
        EXPECT_FALSE(load(url)) << url;
    // 20,000 by 20,000 is 400 million pixels, ten times the 40 million passed here, while the file
    // itself is tiny: the declared size has to be checked, not the byte count.
    EXPECT_FALSE(decodeImage(huge, 300, 40'000'000));

    // An endless body stops at 10 MiB.
    auto future = loader->load(images.url("/endless"), 300);
    std::string chunk(1024 * 1024, 'x');
    // The body opens with the first bytes of a real PNG, so it can't be turned away at once for
    // not being an image. As many bytes go in as come out, so the chunk stays at 1 MiB.
    chunk.replace(0, png.size() > 64 ? 64 : png.size(), png.substr(0, 64));
    // Twelve chunks would come to 12 MiB, past the limit; the loop ends early once the loader has
    // given up.
    for (int i = 0; i < 12 && !future.isReady(); ++i) {
        endless->write(i == 0 ? chunk : std::string(1024 * 1024, 'y'));
        pump(2);
    }
    // The channel is never closed, so this wait returns only because the loader stops by itself.
    EXPECT_FALSE(async::waitFor(future));

    // data: and file: never make a request, nor plain HTTP to a name: a
    // peer's image travels over TLS, and in the clear only to loopback.
    images.clearRequests();
    // The name leads to the running host, so a request that did go out would be recorded and fail
    // the check below.
    EXPECT_FALSE(load("http://localhost:" + std::to_string(images.port()) + "/404"));
    EXPECT_FALSE(load("data:image/png;base64,iVBORw0KGgo="));
    EXPECT_FALSE(load("file:///etc/hostname"));
    EXPECT_TRUE(images.requests().empty());

    context.images = loader;
    Gtk::Widget* view = show(models::ImageBlock{images.url("/404"), std::nullopt});
    // The view keeps its widget and changes its name when the load fails, so the name is what to
    // wait for.
    for (int i = 0; i < 100 && view->get_name() != "block-image-broken"; ++i)
        pump(1);
    EXPECT_EQ(view->get_name(), "block-image-broken");
    // As tall as the room kept while loading, so a failed image doesn't move the rows around it.
    EXPECT_EQ(view->get_allocated_height(), 150);
    vt::shoot(window, "Blocks-image-broken");
}

}  // namespace
}  // namespace velmarin::chat

namespace {
// A throwaway desktop whose browser and mail handler note what they got.
const velmarin::test::ProgramStep desktop(velmarin::test::ProgramStage::beforeToolkit, [] {
    velmarin::features::testing::installTestBrowser(velmarin::test::programHome() / "desktop",
                                                    velmarin::chat::launchedFile(),
                                                    {"http", "https", "mailto"});
});
// Has to wait for the toolkit, since GTK's clipboard belongs to an open display; the copy test
// depends on it.
const velmarin::test::ProgramStep clipboard(velmarin::test::ProgramStage::afterToolkit,
                                            [] { velmarin::features::installClipboard(); });
const velmarin::test::ProgramStep launched(velmarin::test::ProgramStage::end, [] {
    std::remove(velmarin::chat::launchedFile().c_str());
});
}  // namespace
