/*
 * Tests TermLibrary and the FfiTerminalModel on top of it against the real terminal library, with
 * selected calls counted on the way through. The resolver hands out wrappers that add to `calls`
 * and forward, while other names resolve directly. The fixture clears the counters, binds a
 * library, creates a model and only then adds a listener, so a test sees binding calls in `calls`
 * but no early notifications. The loading tests use their own resolver or an environment variable.
 */
#include "app/ffi/term_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "app/features/shells/terminal/terminal_model.h"

using namespace velmarin;
using namespace velmarin::ffi;
using velmarin::shells::FfiTerminalModel;

namespace {

// The real library with the calls that matter counted, and a snapshot status
// that can be forced.
std::map<std::string, int> calls;
// Any non-zero value is returned by cSnapshot() in place of calling the library; SetUp() puts it
// back to 0.
int forcedSnapshotStatus = 0;
intptr_t lastSnapshotCount = 0;
// Opened on first use and kept open, so all wrappers and tests share one copy of the library.
void* handle() {
    static void* h = dlopen(TERM_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return h;
}
// Callers give F as decltype of the header's declaration, which keeps the cast in step with the
// header. decltype does not evaluate its operand, so the test needs no link to the function
// itself.
template <class F>
F realFn(const char* name) {
    return reinterpret_cast<F>(dlsym(handle(), name));
}

VelmarinTerm* cNew(uint16_t c, uint16_t r, uint32_t s) {
    ++calls["new"];
    return realFn<decltype(&velmarin_term_new)>("velmarin_term_new")(c, r, s);
}
void cFree(VelmarinTerm* t) {
    ++calls["free"];
    realFn<decltype(&velmarin_term_free)>("velmarin_term_free")(t);
}
int32_t cFeed(VelmarinTerm* t, const uint8_t* d, intptr_t n) {
    ++calls["feed"];
    return realFn<decltype(&velmarin_term_feed)>("velmarin_term_feed")(t, d, n);
}
int32_t cResize(VelmarinTerm* t, uint16_t c, uint16_t r) {
    ++calls["resize"];
    return realFn<decltype(&velmarin_term_resize)>("velmarin_term_resize")(t, c, r);
}
int32_t cScroll(VelmarinTerm* t, int32_t d) {
    ++calls["scroll"];
    return realFn<decltype(&velmarin_term_scroll)>("velmarin_term_scroll")(t, d);
}
int32_t cBottom(VelmarinTerm* t) {
    ++calls["scroll_to_bottom"];
    return realFn<decltype(&velmarin_term_scroll_to_bottom)>("velmarin_term_scroll_to_bottom")(t);
}
int32_t cSnapshot(VelmarinTerm* t, uint32_t* cells, intptr_t count) {
    ++calls["snapshot"];
    // Recorded before the forced status is looked at, so the offered size is known even when the
    // call is made to fail.
    lastSnapshotCount = count;
    if (forcedSnapshotStatus != 0) return forcedSnapshotStatus;
    return realFn<decltype(&velmarin_term_snapshot)>("velmarin_term_snapshot")(t, cells, count);
}
uint32_t cVersion() {
    ++calls["version"];
    return realFn<decltype(&velmarin_term_version)>("velmarin_term_version")();
}
void cBufFree(TermBuf b) {
    ++calls["buf_free"];
    realFn<decltype(&velmarin_term_buf_free)>("velmarin_term_buf_free")(b);
}

// Only the names listed here are counted; velmarin_term_reset, for one, goes straight to the
// library and leaves no trace in `calls`.
SymbolResolver countingResolver() {
    return [](const char* name) -> void* {
        const std::string n = name;
        if (n == "velmarin_term_new") return reinterpret_cast<void*>(&cNew);
        if (n == "velmarin_term_free") return reinterpret_cast<void*>(&cFree);
        if (n == "velmarin_term_feed") return reinterpret_cast<void*>(&cFeed);
        if (n == "velmarin_term_resize") return reinterpret_cast<void*>(&cResize);
        if (n == "velmarin_term_scroll") return reinterpret_cast<void*>(&cScroll);
        if (n == "velmarin_term_scroll_to_bottom") return reinterpret_cast<void*>(&cBottom);
        if (n == "velmarin_term_snapshot") return reinterpret_cast<void*>(&cSnapshot);
        if (n == "velmarin_term_version") return reinterpret_cast<void*>(&cVersion);
        if (n == "velmarin_term_buf_free") return reinterpret_cast<void*>(&cBufFree);
        return dlsym(handle(), name);
    };
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class TerminalModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the binding below, because the version and new calls made there are
        // expected in the counts.
        calls.clear();
        forcedSnapshotStatus = 0;
        library = std::make_shared<TermLibrary>(countingResolver());
        model = std::make_unique<FfiTerminalModel>(library);
        // Added after construction, so `notified` counts only what the test itself causes.
        model->addListener([this] { ++notified; });
    }
    std::shared_ptr<TermLibrary> library;
    std::unique_ptr<FfiTerminalModel> model;
    int notified = 0;
};

TEST_F(TerminalModelTest, ANewModelIs80By24AndCallsVersionOnceWhileBinding) {
    EXPECT_EQ(calls["version"], 1);
    EXPECT_EQ(calls["new"], 1);
    EXPECT_EQ(model->state().cols, 80);
    EXPECT_EQ(model->state().rows, 24);
    EXPECT_EQ(model->state().displayOffset, 0u);
    EXPECT_EQ(model->state().background, 0xFF1E1E1Eu);
}

TEST_F(TerminalModelTest, GuardsSkipCallsThatChangeNothing) {
    // Four calls that would change nothing: no bytes, the size it already has, no distance, and
    // already at the bottom. The model must stop them before the library and the listener.
    model->feed({});
    model->resize(80, 24);
    model->scroll(0);
    model->scrollToBottom();
    EXPECT_EQ(calls["feed"] + calls["resize"] + calls["scroll"] + calls["scroll_to_bottom"], 0);
    EXPECT_EQ(notified, 0);

    model->resize(100, 30);
    EXPECT_EQ(calls["resize"], 1);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(model->state().cols, 100);
    EXPECT_EQ(model->state().rows, 30);

    // 200 line feeds push far more than 30 rows off the screen, which gives the scroll by 5 some
    // history to move into.
    model->feed(text(std::string(200, '\n')));
    model->scroll(5);
    EXPECT_EQ(model->state().displayOffset, 5u);
    model->scrollToBottom();
    EXPECT_EQ(calls["scroll_to_bottom"], 1);
    EXPECT_EQ(model->state().displayOffset, 0u);
    // One each for the resize, the feed, the scroll and the return to the bottom.
    EXPECT_EQ(notified, 4);
}

TEST_F(TerminalModelTest, CellsGrowTheBufferAndNeverShrinkIt) {
    model->reset(120, 40);
    EXPECT_EQ(model->state().cols, 120);
    EXPECT_EQ(model->state().rows, 40);
    // Each cell takes four 32-bit values: 120 × 40 × 4 = 19200, and after the resize 40 × 10 × 4 =
    // 1600.
    EXPECT_EQ(model->cells().size(), 19200u);
    EXPECT_EQ(model->snapshotCapacity(), 19200u);
    model->resize(40, 10);
    const auto cells = model->cells();
    EXPECT_EQ(cells.size(), 1600u);
    // The whole old buffer is still offered to the library, although only 1600 values are returned
    // to the caller.
    EXPECT_EQ(lastSnapshotCount, 19200);

    model->feed(text("A\xcc\x81"));  // A and a combining acute accent
    const auto shown = model->cells();
    // The cell array holds just the base character; the combining mark is available through
    // cellText().
    EXPECT_EQ(shown[0], uint32_t{'A'});
    EXPECT_EQ(model->cellText(0, 0), "A\xcc\x81");
}

TEST_F(TerminalModelTest, RepliesAreTakenOnceAndStatusesBecomeStateErrors) {
    // Leaves the cursor in column 6 of the first row, which the reply below depends on.
    model->feed(text("plain"));
    EXPECT_TRUE(model->takeReplies().empty());
    const int freesBefore = calls["buf_free"];
    // ESC [6n asks a terminal for its cursor position; the answer ESC [1;6R counts row and column
    // from 1.
    model->feed(text("\x1b[6n"));
    const Bytes replies = model->takeReplies();
    EXPECT_EQ(std::string(replies.begin(), replies.end()), "\x1b[1;6R");
    // A non-empty reply comes in a library buffer, which must be given back exactly once.
    EXPECT_EQ(calls["buf_free"], freesBefore + 1);
    EXPECT_TRUE(model->takeReplies().empty());

    forcedSnapshotStatus = 2;
    try {
        model->cells();
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "velmarin_term_snapshot: status 2");
    }
    try {
        // This status comes from the real library, since the forced one affects snapshots only.
        model->reset(0, 10);
        FAIL();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "velmarin_term_reset: status 1");
    }
}

TEST_F(TerminalModelTest, DisposingTwiceFreesTheHandleOnce) {
    model->dispose();
    model->dispose();
    EXPECT_EQ(calls["free"], 1);
    // The destructor runs after an explicit dispose() and must find nothing left to free.
    model.reset();
    EXPECT_EQ(calls["free"], 1);
}

TEST(TermLibraryLoading, ANullHandleIsAnArgumentError) {
    SymbolResolver resolve = [](const char* name) -> void* {
        // Only creation is replaced, so binding succeeds and the null first shows when the model
        // is built. The unary plus turns the lambda into a function pointer, which the cast needs.
        if (std::string(name) == "velmarin_term_new")
            return reinterpret_cast<void*>(
                +[](uint16_t, uint16_t, uint32_t) -> VelmarinTerm* { return nullptr; });
        return dlsym(handle(), name);
    };
    auto library = std::make_shared<TermLibrary>(resolve);
    try {
        FfiTerminalModel model(library);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "size out of range: 80×24");
    }
}

TEST(TermLibraryLoading, EveryOneOfTheFifteenNamesIsRequired) {
    // The real library and a stub with all names both have to load first, so a failure in the loop
    // can be put down to the absent name.
    setenv("VELMARIN_TERM_LIB", TERM_LIBRARY, 1);
    EXPECT_NO_THROW(TermLibrary::open());
    setenv("VELMARIN_TERM_LIB", STUB_DIR "/libterm_without_none.so", 1);
    EXPECT_NO_THROW(TermLibrary::open());
    // A new name in the table needs this number raised and a stub library built without that name.
    ASSERT_EQ(TermLibrary::symbolNames().size(), 15u);
    for (const std::string& name : TermLibrary::symbolNames()) {
        // Position 14 is just past "velmarin_term_", so velmarin_term_feed maps to
        // libterm_without_feed.so.
        const std::string path =
            std::string(STUB_DIR) + "/libterm_without_" + name.substr(14) + ".so";
        setenv("VELMARIN_TERM_LIB", path.c_str(), 1);
        try {
            TermLibrary::open();
            ADD_FAILURE() << name;
        } catch (const LibraryLoadError& e) {
            EXPECT_EQ(std::string(e.what()), "undefined symbol: " + name);
        }
    }
    setenv("VELMARIN_TERM_LIB", "/nonexistent/libvelmarin_term.so", 1);
    // A file that cannot be opened gives the same exception type as an absent symbol.
    EXPECT_THROW(TermLibrary::open(), LibraryLoadError);
    // The environment belongs to the whole process, so a value left behind would redirect later
    // calls to open().
    unsetenv("VELMARIN_TERM_LIB");
}

}  // namespace
