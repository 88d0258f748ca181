// Drives the library's C interface through dlopen, as the application does.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <velmarin_term.h>

#include <cstring>
#include <string>
#include <vector>

// C linkage keeps the name unmangled so that this call links to a C definition; the first test
// expects it to return 1.
extern "C" int velmarin_term_header_layout_c(void);

namespace {

// Holds one pointer for each library function the tests call. There is no destructor that closes
// the handle, so the pointers stay usable until the process ends.
struct Api {
    void* handle = nullptr;
    uint32_t (*version)();
    VelmarinTerm* (*create)(uint16_t, uint16_t, uint32_t);
    void (*destroy)(VelmarinTerm*);
    int32_t (*reset)(VelmarinTerm*, uint16_t, uint16_t);
    int32_t (*setDefaultColors)(VelmarinTerm*, uint32_t, uint32_t);
    int32_t (*feed)(VelmarinTerm*, const uint8_t*, intptr_t);
    int32_t (*takeReplies)(VelmarinTerm*, TermBuf*);
    int32_t (*resize)(VelmarinTerm*, uint16_t, uint16_t);
    int32_t (*scroll)(VelmarinTerm*, int32_t);
    int32_t (*scrollToBottom)(VelmarinTerm*);
    int32_t (*state)(VelmarinTerm*, TermStateC*);
    int32_t (*snapshot)(VelmarinTerm*, uint32_t*, intptr_t);
    int32_t (*cellText)(VelmarinTerm*, uint16_t, uint16_t, TermBuf*);
    int32_t (*screenText)(VelmarinTerm*, TermBuf*);
    void (*bufFree)(TermBuf);

    // F is deduced from the member passed in, so the untyped address from dlsym takes that
    // member's signature. Nothing compares it with the library, so a changed C prototype must be
    // changed in the member too.
    template <typename F>
    void bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        // A missing symbol is recorded without stopping, so one run names all that are absent.
        if (f == nullptr) ADD_FAILURE() << "missing " << name;
    }

    Api() {
        // RTLD_NOW resolves the library's undefined functions at load time, so a missing
        // dependency shows up here and not in the middle of a test. RTLD_LOCAL keeps its symbols
        // from satisfying other libraries; dlsym on the handle still finds them.
        handle = dlopen(VELMARIN_TERM_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // ASSERT macros return from the function and can't be used in a constructor, so the
            // failure is recorded and the return is written out.
            ADD_FAILURE() << dlerror();
            return;
        }
        bind(version, "velmarin_term_version");
        bind(create, "velmarin_term_new");
        bind(destroy, "velmarin_term_free");
        bind(reset, "velmarin_term_reset");
        bind(setDefaultColors, "velmarin_term_set_default_colors");
        bind(feed, "velmarin_term_feed");
        bind(takeReplies, "velmarin_term_take_replies");
        bind(resize, "velmarin_term_resize");
        bind(scroll, "velmarin_term_scroll");
        bind(scrollToBottom, "velmarin_term_scroll_to_bottom");
        bind(state, "velmarin_term_state");
        bind(snapshot, "velmarin_term_snapshot");
        bind(cellText, "velmarin_term_cell_text");
        bind(screenText, "velmarin_term_screen_text");
        bind(bufFree, "velmarin_term_buf_free");
    }
};

const Api& api() {
    // The local static loads the library on first use and is then shared by the tests in this
    // process.
    static const Api a;
    return a;
}

// One handle for the length of a test.
class Term {
public:
    Term(uint16_t cols = 80, uint16_t rows = 24, uint32_t scrollback = 1000)
        : t_(api().create(cols, rows, scrollback)) {}
    ~Term() { api().destroy(t_); }
    // Two copies would hold the same pointer and both destructors would free it.
    Term(const Term&) = delete;
    Term& operator=(const Term&) = delete;

    VelmarinTerm* get() const { return t_; }
    int32_t feed(const std::string& s) const {
        return api().feed(t_, reinterpret_cast<const uint8_t*>(s.data()),
                          static_cast<intptr_t>(s.size()));
    }
    std::string take(bool* wasNull = nullptr) const {
        // The junk pointer and length make a call that returns 0 without filling the buffer
        // visible: wasNull is true only if the library itself wrote null and zero.
        TermBuf b{reinterpret_cast<uint8_t*>(1), 99};
        EXPECT_EQ(api().takeReplies(t_, &b), 0);
        if (wasNull) *wasNull = b.data == nullptr && b.len == 0;
        std::string s(reinterpret_cast<const char*>(b.data), b.len);
        // The library allocated the bytes, so they go back through its own free function, and only
        // after they have been copied into the string.
        api().bufFree(b);
        return s;
    }
    TermStateC state() const {
        TermStateC s{};
        EXPECT_EQ(api().state(t_, &s), 0);
        return s;
    }
    std::vector<uint32_t> snapshot() const {
        const TermStateC s = state();
        // Each cell takes four words, so 80 by 24 needs 7680. The size comes from the current
        // state and therefore follows a resize or reset.
        std::vector<uint32_t> cells(static_cast<size_t>(s.cols) * s.rows * 4);
        EXPECT_EQ(api().snapshot(t_, cells.data(), static_cast<intptr_t>(cells.size())), 0);
        return cells;
    }
    std::string screen() const {
        TermBuf b{};
        EXPECT_EQ(api().screenText(t_, &b), 0);
        std::string s(reinterpret_cast<const char*>(b.data), b.len);
        api().bufFree(b);
        return s;
    }
    std::string cell(uint16_t row, uint16_t col) const {
        TermBuf b{};
        EXPECT_EQ(api().cellText(t_, row, col, &b), 0);
        std::string s(reinterpret_cast<const char*>(b.data), b.len);
        api().bufFree(b);
        return s;
    }

private:
    VelmarinTerm* t_;
};

// Mirrors the order of the four words of a snapshot cell: code point, foreground, background,
// attribute bits.
struct Word {
    uint32_t cp, fg, bg, attrs;
};

// Cells are stored row by row, so cols must be the width the snapshot was taken with. At 80
// columns, row 1, column 3 is cell 83 and starts at word 332.
Word cellAt(const std::vector<uint32_t>& cells, int cols, int row, int col) {
    const size_t i = (static_cast<size_t>(row) * static_cast<size_t>(cols) + col) * 4;
    return Word{cells[i], cells[i + 1], cells[i + 2], cells[i + 3]};
}

TEST(TermFfi, ExportsVersionAndSizeLimits) {
    EXPECT_EQ(velmarin_term_header_layout_c(), 1);
    // Stops the test here if the library did not load, because the calls below go through the
    // pointers bound from it.
    ASSERT_NE(api().handle, nullptr);
    EXPECT_EQ(api().version(), 1u);
    // Both dimensions must lie between 1 and 1000 inclusive; anything else makes creation return
    // null.
    struct Case {
        uint16_t cols, rows;
        bool ok;
    } cases[] = {{0, 24, false},   {80, 0, false}, {80, 1001, false},
                 {1001, 1, false}, {1, 1, true},   {1000, 1000, true}};
    for (const auto& c : cases) {
        VelmarinTerm* t = api().create(c.cols, c.rows, 100);
        EXPECT_EQ(t != nullptr, c.ok) << c.cols << "x" << c.rows;
        if (t) {
            // A refused size returns 1 and must leave the terminal as it was, even when only one
            // of the two dimensions is out of range.
            EXPECT_EQ(api().resize(t, 0, 5), 1);
            EXPECT_EQ(api().reset(t, 5, 1001), 1);
            TermStateC s{};
            ASSERT_EQ(api().state(t, &s), 0);
            EXPECT_EQ(s.cols, c.cols);  // unchanged by the refused calls
            EXPECT_EQ(s.rows, c.rows);
        }
        // For the refused sizes t is null here, so destroy has to accept null as well.
        api().destroy(t);
    }
    api().destroy(nullptr);
    api().bufFree(TermBuf{nullptr, 0});
}

// A return of 1 means the arguments were refused. The buffer is aligned to 8 bytes, so small
// offsets from its start give pointers that are misaligned in a known way, while the start itself
// is a valid target when another argument is under test.
TEST(TermFfi, NullAndMisalignedArgumentsAreRefused) {
    Term t;
    alignas(8) unsigned char raw[64] = {};
    auto* odd = reinterpret_cast<TermStateC*>(raw + 1);
    EXPECT_EQ(api().state(t.get(), odd), 1);
    for (unsigned char b : raw)
        EXPECT_EQ(b, 0);  // nothing written
    EXPECT_EQ(api().state(t.get(), nullptr), 1);
    EXPECT_EQ(api().state(nullptr, reinterpret_cast<TermStateC*>(raw)), 1);
    EXPECT_EQ(api().takeReplies(nullptr, reinterpret_cast<TermBuf*>(raw)), 1);
    EXPECT_EQ(api().takeReplies(t.get(), reinterpret_cast<TermBuf*>(raw + 4)), 1);
    EXPECT_EQ(api().screenText(t.get(), nullptr), 1);
    // Row 24 and column 80 are the first indexes past an 80 by 24 view, whose last cell is row 23,
    // column 79.
    EXPECT_EQ(api().cellText(t.get(), 24, 0, reinterpret_cast<TermBuf*>(raw)), 1);
    EXPECT_EQ(api().cellText(t.get(), 0, 80, reinterpret_cast<TermBuf*>(raw)), 1);
    EXPECT_EQ(api().cellText(t.get(), 0, 0, reinterpret_cast<TermBuf*>(raw + 2)), 1);
    EXPECT_EQ(api().feed(nullptr, nullptr, 0), 1);
    // Null input is refused only when a length comes with it; the change counter test feeds null
    // with length zero and expects success.
    EXPECT_EQ(api().feed(t.get(), nullptr, 3), 1);
    EXPECT_EQ(api().feed(t.get(), reinterpret_cast<const uint8_t*>("a"), -1), 1);
    EXPECT_EQ(api().scroll(nullptr, 1), 1);
    EXPECT_EQ(api().scrollToBottom(nullptr), 1);
    EXPECT_EQ(api().setDefaultColors(nullptr, 0, 0), 1);
    EXPECT_EQ(api().snapshot(nullptr, reinterpret_cast<uint32_t*>(raw), 4), 1);
    EXPECT_EQ(api().snapshot(t.get(), nullptr, 4), 1);
    EXPECT_EQ(api().snapshot(t.get(), reinterpret_cast<uint32_t*>(raw + 2), 4), 1);
    // 2^61 words of four bytes are 2^63 bytes, one more than a signed 64-bit size can hold, so the
    // count must be refused before anything is written.
    EXPECT_EQ(api().snapshot(t.get(), reinterpret_cast<uint32_t*>(raw), intptr_t{1} << 61), 1);
}

// The counter follows the kind of call and not an actual difference: resizing to the same size or
// scrolling with no history still adds one, while feeding nothing or reading text adds none.
TEST(TermFfi, ChangeCounterGrowsOnlyOnCallsThatMayChangeTheView) {
    Term t;
    // Static, so that the lambdas below can use it without a capture; a lambda with captures would
    // not convert to the plain function pointer in Step.
    static const uint8_t byte = 'x';
    struct Step {
        const char* name;
        int32_t (*call)(VelmarinTerm*);
        uint64_t grows;
    } steps[] = {
        {"feed one byte", [](VelmarinTerm* h) { return api().feed(h, &byte, 1); }, 1},
        {"feed zero bytes", [](VelmarinTerm* h) { return api().feed(h, &byte, 0); }, 0},
        {"feed null, zero", [](VelmarinTerm* h) { return api().feed(h, nullptr, 0); }, 0},
        {"resize same size", [](VelmarinTerm* h) { return api().resize(h, 80, 24); }, 1},
        {"reset", [](VelmarinTerm* h) { return api().reset(h, 80, 24); }, 1},
        {"scroll nowhere", [](VelmarinTerm* h) { return api().scroll(h, 3); }, 1},
        {"scroll to bottom", [](VelmarinTerm* h) { return api().scrollToBottom(h); }, 1},
        {"default colours", [](VelmarinTerm* h) { return api().setDefaultColors(h, 1, 2); }, 1},
        {"screen text",
         [](VelmarinTerm* h) {
             TermBuf b{};
             const int32_t r = api().screenText(h, &b);
             api().bufFree(b);
             return r;
         },
         0},
        {"take replies",
         [](VelmarinTerm* h) {
             TermBuf b{};
             return api().takeReplies(h, &b);
         },
         0},
    };
    for (const auto& s : steps) {
        // The counter is read again before each step, so the steps don't depend on each other's
        // totals. The zero cases also show that reading the state does not move it.
        const uint64_t before = t.state().change_counter;
        EXPECT_EQ(s.call(t.get()), 0) << s.name;
        EXPECT_EQ(t.state().change_counter, before + s.grows) << s.name;
    }
}

// A colour reply ends with the terminator of its query, BEL or ESC backslash. Components are
// widened to four hex digits by repetition, so 1e becomes 1e1e and a single 4 becomes 4444. Mode
// queries answer 1 for set, 2 for reset and 0 for an unknown mode. Clipboard, title and keyboard
// protocol sequences get no reply.
TEST(TermFfi, RepliesToHostQueries) {
    struct Case {
        std::string query, reply;
    } cases[] = {
        {"\x1b]11;?\x07", "\x1b]11;rgb:1e1e/1e1e/1e1e\x07"},
        {"\x1b]10;?\x1b\\", "\x1b]10;rgb:e5e5/e5e5/e5e5\x1b\\"},
        {"\x1b]12;?\x07", "\x1b]12;rgb:e5e5/e5e5/e5e5\x07"},
        {"\x1b]4;1;?\x1b\\", "\x1b]4;1;rgb:cdcd/3131/3131\x1b\\"},
        {"\x1b]4;196;?\x07", "\x1b]4;196;rgb:ffff/0000/0000\x07"},
        {"\x1b]4;1;rgb:12/34/56\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:1212/3434/5656\x07"},
        {"\x1b]11;#102030\x07\x1b]11;?\x07", "\x1b]11;rgb:1010/2020/3030\x07"},
        {"\x1b[18t", "\x1b[8;24;80t"},
        {"\x1b[14t", "\x1b[4;0;0t"},
        {"\x1b[c", "\x1b[?6c"},
        {"\x1b[0c", "\x1b[?6c"},
        {"\x1b[>c", "\x1b[>0;2600;1c"},
        {"\x1b[5n", "\x1b[0n"},
        {"\x1b[6n", "\x1b[1;1R"},
        {"ab\r\n\x1b[5C\x1b[6n", "\x1b[2;6R"},
        {"\x1b[2;3r\x1b[?6h\x1b[2;4H\x1b[6n", "\x1b[2;4R"},  // counted from the region
        {"\x1b]10;?;?\x07", "\x1b]10;rgb:e5e5/e5e5/e5e5\x07\x1b]11;rgb:1e1e/1e1e/1e1e\x07"},
        {"\x1b]4;1;#fff;2;?\x07\x1b]4;1;?\x07",
         "\x1b]4;2;rgb:0d0d/bcbc/7979\x07\x1b]4;1;rgb:f0f0/f0f0/f0f0\x07"},  // #RGB gives the high
                                                                             // bits, as in X11
        {"\x1b]4;1;rgb:1/2/3;2;rgb:4/5/6\x07\x1b]104;1\x07\x1b]4;1;?;2;?\x07",
         "\x1b]4;1;rgb:cdcd/3131/3131\x07\x1b]4;2;rgb:4444/5555/6666\x07"},
        {"\x1b]11;rgb:0/0/0\x07\x1b]111\x07\x1b]11;?\x07", "\x1b]11;rgb:1e1e/1e1e/1e1e\x07"},
        {"\x1b]4;1;nonsense\x07\x1b]4;300;?\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:cdcd/3131/3131\x07"},
        {"\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
        {"\x1b[?1$p", "\x1b[?1;2$y"},
        {"\x1b[?7$p", "\x1b[?7;1$y"},
        {"\x1b[?4242$p", "\x1b[?4242;0$y"},
        {"\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
        {"\x1b[20$p", "\x1b[20;2$y"},
        {"\x1b]52;c;aGVsbG8=\x07", ""},
        {"\x1b]52;c;?\x07", ""},
        {"\x1b]0;title\x07\x1b]2;t\x1b\\", ""},
        {"\x1b[?u", ""},
        {"\x1b[>1u\x1b[<u\x1b[=1u", ""},
    };
    for (const auto& c : cases) {
        // A new terminal for each case keeps palette and mode changes from reaching the next one.
        Term t;
        ASSERT_EQ(t.feed(c.query), 0);
        bool wasNull = false;
        EXPECT_EQ(t.take(&wasNull), c.reply) << testing::PrintToString(c.query);
        // No reply must arrive as a null pointer with length zero, not as an empty allocation.
        EXPECT_EQ(wasNull, c.reply.empty());
    }
}

// Replies from separate feeds are joined in order, and taking them empties the queue. A reset
// drops what has not been taken.
TEST(TermFfi, RepliesAccumulateAndResetDiscardsThem) {
    Term t;
    t.feed("\x1b[5n");
    t.feed("\x1b[c");
    EXPECT_EQ(t.take(), "\x1b[0n\x1b[?6c");
    bool wasNull = false;
    EXPECT_EQ(t.take(&wasNull), "");
    EXPECT_TRUE(wasNull);

    t.feed("\x1b[5n");
    ASSERT_EQ(api().reset(t.get(), 80, 24), 0);
    EXPECT_EQ(t.take(&wasNull), "");
    EXPECT_TRUE(wasNull);
}

TEST(TermFfi, UntakenRepliesAreBounded) {
    Term t;
    std::string flood;
    // Each query yields a five-byte reply, so one flood asks for 500,000 bytes and twenty ask for
    // 10,000,000, far beyond the upper bound of 1 MiB plus 64 checked below.
    for (int i = 0; i < 100000; ++i)
        flood += "\x1b[c";
    for (int i = 0; i < 20; ++i)
        t.feed(flood);
    const std::string replies = t.take();
    EXPECT_GE(replies.size(), 16384u * 5);
    EXPECT_LE(replies.size(), (1u << 20) + 64);
    // Two whole five-byte replies at the front show that the limit does not cut into the start of
    // the queue.
    EXPECT_EQ(replies.substr(0, 10), "\x1b[?6c\x1b[?6c");
    t.feed("\x1b[5n");  // taking makes room again
    EXPECT_EQ(t.take(), "\x1b[0n");
}

TEST(TermFfi, DefaultColoursAnswerQueriesAndSurviveReset) {
    Term t;
    // Foreground comes first, then background. The top byte of the input is ignored: 0xAA102030 is
    // answered as 10, 20, 30 and read back from the snapshot as 0xFF102030.
    ASSERT_EQ(api().setDefaultColors(t.get(), 0xAA102030, 0xFFFFFF), 0);
    t.feed("\x1b]11;?\x07\x1b]10;?\x07");
    EXPECT_EQ(t.take(), "\x1b]11;rgb:ffff/ffff/ffff\x07\x1b]10;rgb:1010/2020/3030\x07");
    EXPECT_EQ(t.state().default_bg, 0xFFFFFFFFu);
    ASSERT_EQ(api().reset(t.get(), 10, 5), 0);
    t.feed("\x1b]10;?\x07");
    EXPECT_EQ(t.take(), "\x1b]10;rgb:1010/2020/3030\x07");
    // The blank cells of the reset screen take the configured defaults too, not the built-in
    // colours.
    const auto cells = t.snapshot();
    EXPECT_EQ(cellAt(cells, 10, 0, 1).fg, 0xFF102030u);
    EXPECT_EQ(cellAt(cells, 10, 0, 1).bg, 0xFFFFFFFFu);
}

TEST(TermFfi, BellsCountAndSurviveReset) {
    Term t;
    // The literal is split because a hex escape takes every hex digit after it: written as one
    // string, \x07a would be a single escape.
    t.feed(
        "\x07"
        "a\x07\x07");
    EXPECT_EQ(t.state().bell_count, 3u);
    api().reset(t.get(), 80, 24);
    t.feed("\x07");
    EXPECT_EQ(t.state().bell_count, 4u);
    // The BEL here ends the title sequence, so it must not be counted as a bell.
    t.feed("\x1b]0;no bell here\x07");
    EXPECT_EQ(t.state().bell_count, 4u);
}

TEST(TermFfi, ResetReplacesScreenModesAndPalette) {
    Term t;
    t.feed("hello\x1b[?1h\x1b[?25l\x1b]4;1;rgb:01/02/03\x07");
    api().reset(t.get(), 40, 10);
    const TermStateC s = t.state();
    EXPECT_EQ(s.cols, 40);
    EXPECT_EQ(s.rows, 10);
    // 0x80 is the visible-cursor bit, so the reset has both cleared the application cursor mode
    // and shown the hidden cursor again.
    EXPECT_EQ(s.modes, 0x80u);
    EXPECT_EQ(s.cursor_shape, 0);
    // Rows are joined by newlines with none after the last, so ten blank rows give nine.
    EXPECT_EQ(t.screen(), std::string(9, '\n'));
    t.feed("\x1b]4;1;?\x07");
    EXPECT_EQ(t.take(), "\x1b]4;1;rgb:cdcd/3131/3131\x07");
}

// Each input sets one mode on top of the initial 0x80, and the last combines several: 0x80 + 0x01
// + 0x10 + 0x20 + 0x04 = 0xB5. The three mouse tracking modes share bit 0x10. A hidden cursor
// reports shape 4, and showing it again brings back the shape chosen before.
TEST(TermFfi, StateModeBitsAndCursorShapes) {
    struct Case {
        std::string input;
        uint32_t modes;
        uint8_t shape;
    } cases[] = {
        {"", 0x80, 0},
        {"\x1b[?25l", 0x00, 4},
        {"\x1b[4 q\x1b[?25l\x1b[?25h", 0x80, 1},
        {"\x1b[6 q", 0x80, 2},
        {"\x1b[5 q\x1b[0 q", 0x80, 0},
        {"\x1b[?1h", 0x81, 0},
        {"\x1b=", 0x82, 0},
        {"\x1b=\x1b>", 0x80, 0},
        {"\x1b[?2004h", 0x84, 0},
        {"\x1b[?1049h", 0x88, 0},
        {"\x1b[?1049h\x1b[?1049l", 0x80, 0},
        {"\x1b[?1000h", 0x90, 0},
        {"\x1b[?1002h", 0x90, 0},
        {"\x1b[?1003h", 0x90, 0},
        {"\x1b[?1003h\x1b[?1003l", 0x80, 0},
        {"\x1b[?1006h", 0xA0, 0},
        {"\x1b[?1004h", 0xC0, 0},
        {"\x1b[?1;1000;1006;2004h", 0xB5, 0},
    };
    for (const auto& c : cases) {
        Term t;
        t.feed(c.input);
        const TermStateC s = t.state();
        EXPECT_EQ(s.modes, c.modes) << testing::PrintToString(c.input);
        EXPECT_EQ(s.cursor_shape, c.shape) << testing::PrintToString(c.input);
    }
}

TEST(TermFfi, ScrollbackIsCappedAndScrollIsClamped) {
    {
        Term t(10, 2, 250000);
        std::string lines;
        // With two rows, 100,100 line feeds push 100,099 lines into history, enough to pass the
        // cap of 100,000 that applies although 250,000 were requested.
        for (int i = 0; i < 100100; ++i)
            lines += "x\r\n";
        t.feed(lines);
        EXPECT_EQ(t.state().history_lines, 100000u);
    }
    Term t(10, 3, 100);
    // Six lines on three rows leave 1 to 3 in history and 4 to 6 on the screen.
    t.feed("1\r\n2\r\n3\r\n4\r\n5\r\n6");
    TermStateC s = t.state();
    ASSERT_EQ(s.history_lines, 3u);
    const uint64_t c0 = s.change_counter;
    // Positive amounts move back into history. Five is cut to the three lines available, and the
    // call still succeeds.
    ASSERT_EQ(api().scroll(t.get(), 5), 0);
    s = t.state();
    EXPECT_EQ(s.display_offset, 3u);
    EXPECT_EQ(s.change_counter, c0 + 1);
    EXPECT_EQ(s.cursor_row, -1);  // the cursor's line is out of view
    EXPECT_EQ(t.screen(), "1\n2\n3");
    ASSERT_EQ(api().scroll(t.get(), -2), 0);
    s = t.state();
    EXPECT_EQ(s.display_offset, 1u);
    EXPECT_EQ(s.cursor_row, -1);
    EXPECT_EQ(t.screen(), "3\n4\n5");
    t.feed("\x1b[H");  // screen line 0 is shown at view row 1
    EXPECT_EQ(t.state().cursor_row, 1);
    ASSERT_EQ(api().scroll(t.get(), -10), 0);
    s = t.state();
    EXPECT_EQ(s.display_offset, 0u);
    // Three scrolls and one feed since c0 make four, whether or not an amount was clamped.
    EXPECT_EQ(s.change_counter, c0 + 4);
    EXPECT_EQ(s.cursor_row, 0);
    api().scroll(t.get(), 2);
    api().scrollToBottom(t.get());
    EXPECT_EQ(t.state().display_offset, 0u);
}

TEST(TermFfi, SnapshotOfScrolledViewShowsHistory) {
    Term t(4, 2, 10);
    t.feed("\x1b[31ma\r\nb\r\nc\r\nd");
    // Two of the four lines are in history, so this puts a and b in view and the cursor's line
    // below it.
    api().scroll(t.get(), 2);
    const auto cells = t.snapshot();
    EXPECT_EQ(cellAt(cells, 4, 0, 0).cp, static_cast<uint32_t>('a'));
    EXPECT_EQ(cellAt(cells, 4, 0, 0).fg, 0xFFCD3131u);
    EXPECT_EQ(cellAt(cells, 4, 1, 0).cp, static_cast<uint32_t>('b'));
    // With the cursor out of view, no cell may carry the cursor bit 0x80.
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(cellAt(cells, 4, r, c).attrs & 0x80, 0u);
    }
    // Cell text is addressed by view row as well, so it agrees with the scrolled snapshot.
    EXPECT_EQ(t.cell(0, 0), "a");
}

TEST(TermFfi, SnapshotBufferChecks) {
    Term t(80, 24);
    // The filler differs from zero, so words the library cleared can be told from words it left
    // alone; the eight extra words test a buffer larger than needed.
    std::vector<uint32_t> cells(80 * 24 * 4 + 8, 0xDEADBEEF);
    // One word short returns 2, not the 1 of a refused argument, and the words within the given
    // count are zeroed rather than partly filled with cells.
    EXPECT_EQ(api().snapshot(t.get(), cells.data(), 80 * 24 * 4 - 1), 2);
    for (size_t i = 0; i < 80 * 24 * 4 - 1; ++i)
        ASSERT_EQ(cells[i], 0u);
    EXPECT_EQ(cells[80 * 24 * 4 - 1], 0xDEADBEEFu);  // beyond count: untouched

    std::fill(cells.begin(), cells.end(), 0xDEADBEEF);
    ASSERT_EQ(api().snapshot(t.get(), cells.data(), static_cast<intptr_t>(cells.size())), 0);
    for (int i = 0; i < 80 * 24; ++i) {
        const Word w = cellAt(cells, 80, i / 80, i % 80);
        // A blank cell has code point 0, not a space, but still carries resolved colours.
        EXPECT_EQ(w.cp, 0u);
        EXPECT_EQ(w.fg, 0xFFE5E5E5u);
        EXPECT_EQ(w.bg, 0xFF1E1E1Eu);
        // Only the cell under the cursor, at the top left of a new terminal, has an attribute bit
        // set.
        EXPECT_EQ(w.attrs, i == 0 ? 0x80u : 0u);
    }
    // Words past the last cell but within the count are cleared.
    for (size_t i = 80 * 24 * 4; i < cells.size(); ++i)
        EXPECT_EQ(cells[i], 0u);
}

// Bold moves foreground colours 0 to 7 to their bright partners, so bold 31 uses entry 9, even a
// redefined one; backgrounds and direct colours stay put. Index 196 is 16 + 5 * 36, full red in
// the cube, and 244 is the grey 8 + 12 * 10 = 128. Dim takes e5 (229) to 98 (152). Dim comes
// before the reverse swap, and hidden text then takes the final background.
TEST(TermFfi, SnapshotColourResolution) {
    struct Case {
        std::string sgr;
        uint32_t fg, bg, attrs;
    } cases[] = {
        {"\x1b[1;31m", 0xFFF14C4C, 0xFF1E1E1E, 0x01},
        {"\x1b[38;5;196m", 0xFFFF0000, 0xFF1E1E1E, 0},
        {"\x1b[38;5;244m", 0xFF808080, 0xFF1E1E1E, 0},
        {"\x1b[38;5;16m", 0xFF000000, 0xFF1E1E1E, 0},
        {"\x1b[38;5;231m", 0xFFFFFFFF, 0xFF1E1E1E, 0},
        {"\x1b[1;38;5;1m", 0xFFF14C4C, 0xFF1E1E1E, 0x01},
        {"\x1b[1;38;5;9m", 0xFFF14C4C, 0xFF1E1E1E, 0x01},
        {"\x1b[1;38;2;1;2;3m", 0xFF010203, 0xFF1E1E1E, 0x01},
        {"\x1b[38:2::10:20:30m", 0xFF0A141E, 0xFF1E1E1E, 0},
        {"\x1b[38:5:2m", 0xFF0DBC79, 0xFF1E1E1E, 0},
        {"\x1b[2m", 0xFF989898, 0xFF1E1E1E, 0},
        {"\x1b[7m", 0xFF1E1E1E, 0xFFE5E5E5, 0},
        {"\x1b[2;7m", 0xFF1E1E1E, 0xFF989898, 0},
        {"\x1b[8m", 0xFF1E1E1E, 0xFF1E1E1E, 0},
        {"\x1b[7;8m", 0xFFE5E5E5, 0xFFE5E5E5, 0},
        {"\x1b[1;41m", 0xFFE5E5E5, 0xFFCD3131, 0x01},
        {"\x1b[1m", 0xFFE5E5E5, 0xFF1E1E1E, 0x01},
        {"\x1b[94;103m", 0xFF3B8EEA, 0xFFF5F543, 0},
        {"\x1b[3;9m", 0xFFE5E5E5, 0xFF1E1E1E, 0x0A},
        {"\x1b[4m", 0xFFE5E5E5, 0xFF1E1E1E, 0x04},
        {"\x1b[4:3m", 0xFFE5E5E5, 0xFF1E1E1E, 0x04},
        {"\x1b[21m", 0xFFE5E5E5, 0xFF1E1E1E, 0x04},
        {"\x1b[4:0m", 0xFFE5E5E5, 0xFF1E1E1E, 0},
        {"\x1b[4m\x1b[24m", 0xFFE5E5E5, 0xFF1E1E1E, 0},
        {"\x1b[1;2;3;4;7;8;9m\x1b[0m", 0xFFE5E5E5, 0xFF1E1E1E, 0},
        {"\x1b]4;1;rgb:12/34/56\x07\x1b[31m", 0xFF123456, 0xFF1E1E1E, 0},
        {"\x1b]4;9;rgb:12/34/56\x07\x1b[1;31m", 0xFF123456, 0xFF1E1E1E, 0x01},
        {"\x1b]10;rgb:ff/00/00\x07\x1b]11;rgb:00/00/ff\x07", 0xFFFF0000, 0xFF0000FF, 0},
        {"\x1b]4;1;rgb:12/34/56\x07\x1b]104\x07\x1b[31m", 0xFFCD3131, 0xFF1E1E1E, 0},
    };
    for (const auto& c : cases) {
        Term t(10, 2);
        t.feed(c.sgr + "A");
        const auto cells = t.snapshot();
        // Printing A moved the cursor to column 1, so this cell's attributes hold no cursor bit.
        const Word w = cellAt(cells, 10, 0, 0);
        EXPECT_EQ(w.cp, 65u);
        EXPECT_EQ(w.fg, c.fg) << testing::PrintToString(c.sgr);
        EXPECT_EQ(w.bg, c.bg) << testing::PrintToString(c.sgr);
        EXPECT_EQ(w.attrs, c.attrs) << testing::PrintToString(c.sgr);
    }
}

TEST(TermFfi, WideAndCombiningCellsAndTheirText) {
    Term t(10, 3);
    t.feed(
        "\xe4\xb8\xad"
        "e\xcc\x81"
        "b");
    // A wide character has 0x10 on its left half and 0x20 with code point 0 on its right. For a
    // combined cell the snapshot gives only the base character, and bit 0x40 tells the caller to
    // ask for the full cell text.
    const auto cells = t.snapshot();
    EXPECT_EQ(cellAt(cells, 10, 0, 0).cp, 0x4E2Du);
    EXPECT_EQ(cellAt(cells, 10, 0, 0).attrs, 0x10u);
    EXPECT_EQ(cellAt(cells, 10, 0, 1).cp, 0u);
    EXPECT_EQ(cellAt(cells, 10, 0, 1).attrs, 0x20u);
    EXPECT_EQ(cellAt(cells, 10, 0, 2).cp, 101u);
    EXPECT_EQ(cellAt(cells, 10, 0, 2).attrs, 0x40u);
    EXPECT_EQ(t.cell(0, 2), "e\xcc\x81");
    EXPECT_EQ(t.cell(0, 0), "\xe4\xb8\xad");
    // The right half of a wide character and a blank cell both read as one space.
    EXPECT_EQ(t.cell(0, 1), " ");
    EXPECT_EQ(t.cell(0, 9), " ");
    // Screen text skips the right half of the wide character and leaves out the combining accent,
    // unlike the cell text above.
    EXPECT_EQ(t.screen(),
              "\xe4\xb8\xad"
              "eb\n\n");

    // The cursor on the right half of a wide character reports the left half.
    Term u(10, 3);
    u.feed("\xe4\xb8\xad\x1b[2G");
    EXPECT_EQ(u.state().cursor_col, 0);
}

// Only trailing white space is removed from each row; the two leading spaces before b stay.
TEST(TermFfi, ScreenTextTrimsWhiteSpace) {
    Term t;
    EXPECT_EQ(t.screen(), std::string(23, '\n'));
    t.feed("ab   ");
    EXPECT_EQ(t.screen().substr(0, 3), "ab\n");
    Term u(10, 2);
    u.feed("a\xe3\x80\x80\xc2\xa0\r\n  b");  // ideographic and no-break spaces trail
    EXPECT_EQ(u.screen(), "a\n  b");

    Term empty(10, 1);
    // The starting values are junk, so the checks below prove that empty text overwrites them with
    // null and zero.
    TermBuf b{reinterpret_cast<uint8_t*>(8), 5};
    ASSERT_EQ(api().screenText(empty.get(), &b), 0);
    EXPECT_EQ(b.data, nullptr);
    EXPECT_EQ(b.len, 0u);
}

TEST(TermFfi, SynchronizedOutputHoldsTheScreen) {
    Term t(20, 3);
    t.feed("old");
    // From the start marker on, input is held back, so both text calls keep showing the old
    // content.
    t.feed("\x1b[?2026h\x1b[Hnew");
    EXPECT_EQ(t.screen(), "old\n\n");
    EXPECT_EQ(t.cell(0, 0), "o");
    // The end marker is split across two feeds. Its first part must not release the update, and
    // the l that opens the next feed completes it, with the rest of that feed applied after the
    // held text.
    t.feed(" text\x1b[?2026");
    EXPECT_EQ(t.screen(), "old\n\n");
    t.feed("l after");
    EXPECT_EQ(t.screen(), "new text after\n\n");

    // Replies to queries inside the update come when it is applied.
    t.feed("\x1b[?2026h\x1b[5n");
    EXPECT_EQ(t.take(), "");
    t.feed("\x1b[?2026l");
    EXPECT_EQ(t.take(), "\x1b[0n");
}

TEST(TermFfi, SynchronizedOutputEndsWhenTheBufferFills) {
    Term t(20, 3);
    t.feed("\x1b[?2026h");
    std::string chunk(1024 * 1024, 'x');
    t.feed("\x1b[Hfirst");
    // This brings the held input to 8 + 3 + 1,048,576 bytes, still below the limit, so the screen
    // stays blank.
    t.feed("\x1b[H" + chunk);
    EXPECT_EQ(t.screen(), "\n\n");
    t.feed(chunk);  // held plus new reaches the limit: everything applies
    EXPECT_NE(t.screen(), "\n\n");
    // Overflow has ended the update, so this feed shows at once without an end marker.
    t.feed("\x1b[2J\x1b[Hnow");
    EXPECT_EQ(t.screen(), "now\n\n");
}

TEST(TermFfi, ResizeReflowsTheNormalScreen) {
    Term t(10, 3);
    t.feed("abcdefghijkl");  // wraps after j
    EXPECT_EQ(t.screen(), "abcdefghij\nkl\n");
    // Widening joins the wrapped row again, and the cursor stays behind the l, now at column 12 of
    // row 0.
    ASSERT_EQ(api().resize(t.get(), 20, 3), 0);
    EXPECT_EQ(t.screen(), "abcdefghijkl\n\n");
    TermStateC s = t.state();
    EXPECT_EQ(s.cursor_col, 12);
    EXPECT_EQ(s.cursor_row, 0);
    // At five columns the twelve characters fill two rows and two cells of a third, which puts the
    // cursor at row 2, column 2.
    ASSERT_EQ(api().resize(t.get(), 5, 3), 0);
    EXPECT_EQ(t.screen(), "abcde\nfghij\nkl");
    s = t.state();
    EXPECT_EQ(s.cursor_col, 2);
    EXPECT_EQ(s.cursor_row, 2);

    // The alternate screen is cut, not re-wrapped.
    Term a(10, 3);
    a.feed("\x1b[?1049habcdefghijkl");
    // Each row loses what lies past column 5, so f to j disappear and kl stays on its own row.
    api().resize(a.get(), 5, 3);
    EXPECT_EQ(a.screen(), "abcde\nkl\n");
}

}  // namespace
