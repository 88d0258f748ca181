// The view report kept current for windows in a real GTK window: what a
// test driving the real program reads to find widgets after the first page.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "app/features/root/view_report.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/lazy_list.h"
#include "toolkit/ui/rich_text.h"

namespace velmarin::features {
namespace {

// Handles the events already queued and returns when none are left; passing false to iteration
// keeps it from waiting for new ones. The timed helpers below rely on that to get back to their
// clock.
void pump() {
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
}

// A file that does not exist reads as an empty string, so a test can poll for a report before its
// first write without special handling.
std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Pumps the loop until `done` or 5 s passed.
bool until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The condition is tested before the clock, so one that already holds returns true without
    // pumping. The short sleep gives timers time to fall due instead of spinning.
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Only pumps, for `ms`.
void idle(int ms) {
    // Always waits the full time, unlike until(), because its callers want to show that something
    // did not happen.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Each test gets a mapped window with one widget of each kind and a directory of its own. The
// tests create their ViewReport as a local, so it is gone before TearDown deletes the directory
// and before the widgets are destroyed.
class ViewReportWindows : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name keeps tests running in parallel out of each other's files; the
        // removal below clears what an earlier process with the same id may have left.
        dir = std::filesystem::temp_directory_path() /
              ("view-report-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        box.set_name("box");
        label.set_name("greeting");
        label.set_text("Hello");
        rich.set_name("block-text");
        rich.set("First line\nsecond", {}, {});
        rich.set_size_request(200, 40);
        entry.set_name("code");
        entry.set_text("a pairing code");
        hidden.set_name("hidden");
        // Keeps show_all() below from showing this label, so a test can first check that it is
        // absent and then show it.
        hidden.set_no_show_all(true);
        box.pack_start(label);
        box.pack_start(rich);
        box.pack_start(entry);
        box.pack_start(hidden);
        window.set_title("Reported");
        window.add(box);
        window.show_all();
        until([&] { return window.get_mapped(); });
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string text() { return read(dir / "window.txt"); }
    // The added newline ties the match to the end of a line: "greeting\tHello" does not match
    // "greeting\tHello there", and "code\t" matches only when nothing follows the tab.
    bool holds(const std::string& line) { return text().find(line + "\n") != std::string::npos; }

    std::filesystem::path dir;
    Gtk::Window window;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL};
    Gtk::Label label;
    ui::RichText rich;
    Gtk::Entry entry;
    Gtk::Label hidden{"not shown"};
};

TEST_F(ViewReportWindows, WritesWhatIsShownAndWritesAgainOnlyWhenItChanges) {
    ViewReport report(dir.string());
    report.watchWindows();
    ASSERT_TRUE(until([&] { return holds("greeting\tHello"); })) << text();
    EXPECT_TRUE(holds("window\tReported")) << text();
    EXPECT_TRUE(holds("block-text\tFirst line second")) << "a text block reads as one line";
    EXPECT_TRUE(holds("code\t")) << "an entry's text (a code, a secret) stays out";
    EXPECT_EQ(text().find("a pairing code"), std::string::npos);
    EXPECT_EQ(text().find("hidden"), std::string::npos) << "a widget not shown is not listed";
    const std::string places = read(dir / "window.places");
    EXPECT_NE(places.find("greeting\t"), std::string::npos) << places;

    // A redraw that changes nothing writes nothing.
    const auto written = std::filesystem::last_write_time(dir / "window.txt");
    // With the file deleted, any new write of it would show up as the file existing again; the
    // timestamp of window.txt covers the other file.
    std::filesystem::remove(dir / "window.places");
    window.queue_draw();
    idle(600);
    EXPECT_FALSE(std::filesystem::exists(dir / "window.places"));
    EXPECT_EQ(std::filesystem::last_write_time(dir / "window.txt"), written);

    label.set_text("Changed");
    EXPECT_TRUE(until([&] { return holds("greeting\tChanged"); })) << text();
    hidden.show();
    EXPECT_TRUE(until([&] { return holds("hidden\tnot shown"); })) << text();
}

TEST_F(ViewReportWindows, ADialogShownLaterIsReportedBesideTheWindowUntilItCloses) {
    ViewReport report(dir.string());
    report.watchWindows();
    ASSERT_TRUE(until([&] { return holds("greeting\tHello"); }));
    Gtk::Dialog dialog("Asked", window);
    Gtk::Button yes("Yes");
    yes.set_name("dialog-yes");
    dialog.get_content_area()->pack_start(yes);
    dialog.show_all();
    // Both lines are asked for in one condition, so they must be present in the same poll.
    EXPECT_TRUE(until([&] { return holds("window\tAsked") && holds("dialog-yes\tYes"); }))
        << text();
    EXPECT_TRUE(holds("greeting\tHello")) << "the window under it stays reported";
    dialog.hide();
    EXPECT_TRUE(until([&] { return !holds("dialog-yes\tYes"); })) << text();
}

TEST_F(ViewReportWindows, ALongTextIsCutOnACharacterBoundary) {
    std::string longText;
    for (int i = 0; i < 300; ++i)
        longText += "ä";  // two bytes each
    // The one-byte "x" shifts the two-byte characters to odd offsets, so a cut at an even length
    // would split one. At 400 bytes, for example, it would keep "x", 199 whole characters and half
    // of another.
    label.set_text("x" + longText);
    ViewReport report(dir.string());
    report.watchWindows();
    ASSERT_TRUE(until([&] { return text().find("greeting\t") != std::string::npos; }));
    // 9 is the length of "greeting" plus the tab, which leaves the text itself up to the newline.
    std::string line = text().substr(text().find("greeting\t") + 9);
    line = line.substr(0, line.find('\n'));
    EXPECT_LT(line.size(), 410u);
    ASSERT_TRUE(line.ends_with("..."));
    const std::string kept = line.substr(0, line.size() - 3);
    // Validation with an explicit length fails if the last character is incomplete, which is what
    // a cut in mid-character would leave.
    EXPECT_TRUE(g_utf8_validate(kept.data(), static_cast<gssize>(kept.size()), nullptr));
}

TEST_F(ViewReportWindows, AReportGoneBeforeItsWindowLeavesTheWindowWorking) {
    {
        ViewReport report(dir.string());
        report.watchWindows();
        ASSERT_TRUE(until([&] { return holds("greeting\tHello"); }));
        label.set_text("Pending");  // a write is due when the report goes
        // One round of events only, with no wait for the new text to reach the file.
        pump();
    }
    // Removed so that a write after the report's end would recreate it; the redraw and the new
    // dialog then give leftover handlers a reason to run.
    std::filesystem::remove(dir / "window.txt");
    window.queue_draw();
    Gtk::Dialog dialog("Later", window);
    dialog.show_all();
    idle(500);
    EXPECT_FALSE(std::filesystem::exists(dir / "window.txt"));
}

// A thread is a reversed list whose rows are built from the newest up and
// again on each scroll: the report still lists them top to bottom.
TEST_F(ViewReportWindows, ListRowsAreReportedInScreenOrder) {
    Gtk::Window thread;
    thread.set_title("Thread");
    thread.set_default_size(360, 400);
    ui::LazyList list;
    list.setMargin(60);
    list.setBuilder([](std::size_t i) {
        auto row = std::make_unique<Gtk::Label>("m" + std::to_string(i));
        row->set_name("message-" + std::to_string(i));
        // Heights cycle through 30, 40 and 50, so a row's position does not follow from its index
        // alone.
        row->set_size_request(-1, 30 + static_cast<int>(i % 3) * 10);
        return std::unique_ptr<Gtk::Widget>(std::move(row));
    });
    list.setReversed(true);
    list.setItemCount(200);
    thread.add(list);
    thread.show_all();
    ASSERT_TRUE(until([&] { return thread.get_mapped() && list.liveRowCount() > 0; }));
    auto adjustment = list.get_vadjustment();
    const double bottom = adjustment->get_value();
    // Scrolls 500 back and then 300 forward again, before the report exists, so its first write
    // already meets a list that has moved both ways.
    for (double value : {bottom - 500, bottom - 200}) {
        adjustment->set_value(value);
        idle(50);
    }

    ViewReport report(dir.string());
    report.watchWindows();
    // The thread's rows as the report reads them, with their y on screen.
    std::vector<std::pair<std::string, int>> rows;
    // Runs on each poll, so it starts from an empty list. A line "message-7", tab, "12 340"
    // becomes the pair message-7 and 340. Asking for more than five rows keeps the order check
    // below from passing on an almost empty list.
    auto readRows = [&] {
        rows.clear();
        std::istringstream places(read(dir / "window.places"));
        std::string line;
        while (std::getline(places, line)) {
            if (!line.starts_with("message-")) continue;
            std::istringstream fields(line.substr(line.find('\t') + 1));
            int x = 0, y = 0;
            fields >> x >> y;
            rows.emplace_back(line.substr(0, line.find('\t')), y);
        }
        return rows.size() > 5;
    };
    ASSERT_TRUE(until([&] { return holds("window\tThread") && readRows(); })) << text();
    // Strictly increasing, so two rows reported at the same height fail as well.
    for (std::size_t k = 1; k < rows.size(); ++k)
        EXPECT_LT(rows[k - 1].second, rows[k].second)
            << rows[k - 1].first << " before " << rows[k].first;
    std::vector<std::string> listed;
    std::istringstream lines(text());
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("message-")) listed.push_back(line.substr(0, line.find('\t')));
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same k.
    // Equal names at each place carry the top to bottom order proved for window.places over to
    // window.txt.
    ASSERT_EQ(listed.size(), rows.size());
    for (std::size_t k = 0; k < rows.size(); ++k)
        EXPECT_EQ(listed[k], rows[k].first);
}

}  // namespace
}  // namespace velmarin::features
