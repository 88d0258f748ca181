// The pure pieces of message text: links, mentions, the annotation walk,
// image headers, voice burst math and the hover card's placement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/data/api/envelope_wire.h"
#include "app/features/chat/block_spans.h"
#include "app/features/chat/burst_views.h"
#include "app/features/chat/image_header.h"
#include "app/features/chat/links.h"
#include "app/features/chat/mention_views.h"
#include "app/features/chat/reply_quote.h"
#include "app/models/conversation.h"
#include "app/models/text.h"
#include "app/services/mentions.h"

namespace velmarin::chat {
namespace {

using models::Utf16Index;

// Drops the offsets and keeps the matched text in order, so the cases below compare plain string
// lists; the offsets have their own test.
std::vector<std::string> urls(std::string_view text, bool skip = false) {
    std::vector<std::string> out;
    for (const UrlRange& r : findUrls(text, skip))
        out.push_back(r.url);
    return out;
}

// Offsets into text are counted in UTF-16 units while the strings hold UTF-8 bytes. The sample is
// 4 units (1 + 2 + 1) but 7 bytes (1 + 4 + 2), so mixing the two counts up shows at once.
TEST(Utf16IndexTest, ClampsToTextAndCodePoints) {
    // "a" + U+1F600 (a surrogate pair) + "é"
    Utf16Index ix("a\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_EQ(ix.length(), 4u);
    EXPECT_EQ(ix.clamp(-5), 0u);
    EXPECT_EQ(ix.clamp(2), 1u);  // inside the pair: back to its start
    EXPECT_EQ(ix.clamp(99), 4u);
    // Unit 3 is the "é", which starts after 1 byte of "a" and 4 bytes of emoji, hence byte 5. The
    // next line is the same step backwards.
    EXPECT_EQ(ix.byteAt(3), 5u);
    EXPECT_EQ(ix.unitAt(5), 3u);
    EXPECT_EQ(ix.unitAt(3), 1u);  // a byte inside the emoji
    EXPECT_EQ(ix.slice(1, 3), "\xF0\x9F\x98\x80");
    // A range whose end lies before its start gives an empty string; the ends are not swapped.
    EXPECT_EQ(ix.slice(3, 1), "");
    // Unit 1 is the high half of the emoji's surrogate pair, so single units can be read even
    // where a slice would not cut.
    EXPECT_EQ(ix.unit(1), 0xD83D);
}

TEST(FindUrlsTest, EdgeCases) {
    struct Case {
        const char* text;
        std::vector<std::string> want;
        // When set, links inside backticks are passed over; the same text appears below with both
        // values.
        bool skip = false;
    };
    // A scheme matches in either letter case but needs a host after it, and a letter directly
    // before it, "é" included, stops the match. Trailing punctuation is dropped, also "_" and a
    // closing bracket without a partner: "Foo_(bar))." keeps the balanced "(bar)" and loses ").".
    // With skip set, a link also ends where a backtick opens code.
    const std::vector<Case> cases = {
        {"see https://example.com/a.", {"https://example.com/a"}},
        {"HTTPS://Example.com and Http://x.y", {"HTTPS://Example.com", "Http://x.y"}},
        {"http://", {}},
        {"http://.", {}},
        {"http://-x", {}},
        {"x `https://a.b` y", {}, true},
        {"x `https://a.b` y", {"https://a.b"}, false},
        {"https://a.b`code`", {"https://a.b"}, true},
        {"https://a.b/x_", {"https://a.b/x"}},
        {"https://en.wikipedia.org/wiki/Foo_(bar)).", {"https://en.wikipedia.org/wiki/Foo_(bar)"}},
        {"(https://a.b/c)", {"https://a.b/c"}},
        {"wordhttps://a.b", {}},
        {"\xC3\xA9https://a.b", {}},
        {"<https://a.b/>", {"https://a.b/"}},
        {"\"https://a.b\"?!", {"https://a.b"}},
        {"a https://x.y b https://z.w", {"https://x.y", "https://z.w"}},
        {"https://\xC3\xA9xample.com", {"https://\xC3\xA9xample.com"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(urls(c.text, c.skip), c.want) << c.text;
}

TEST(FindUrlsTest, OffsetsAreUtf16) {
    // The emoji takes 2 units and the space 1, so the link starts at 3; its 11 characters end it
    // at 14, exclusive. Counting bytes would have given 5 and 16.
    auto found = findUrls("\xF0\x9F\x98\x80 https://a.b");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].start, 3u);
    EXPECT_EQ(found[0].end, 14u);
    EXPECT_EQ(found[0].toString(), "UrlRange(3, 14, https://a.b)");
}

TEST(SafeLinkTargetTest, OnlyWebAndMail) {
    // The scheme is compared without regard to case, and a user part before the host is accepted.
    for (const char* ok : {"https://a.b", "HTTP://a.b/x?y#z", "mailto:a@b.c", "https://u@host/"})
        EXPECT_TRUE(isSafeLinkTarget(ok)) << ok;
    // Beyond foreign schemes, the refused forms are a web scheme without "//" or without a host,
    // "mailto:" with no address, a control character inside, and a leading space. The target is
    // therefore not trimmed before it is checked.
    for (const char* bad : {"file:///etc/passwd", "data:text/html,x", "javascript:alert(1)",
                            "velmarin://pair?x", "https://", "https:///path", "http:a.b", "",
                            "https://a.b/\nx", "mailto:", "ftp://a.b", " https://a.b"})
        EXPECT_FALSE(isSafeLinkTarget(bad)) << bad;
}

TEST(FindMentionsTest, EdgeCases) {
    // The set holds the name in lower case, and "@Scout" in the text still matches it.
    NameSet scout{"scout"};
    struct Case {
        const char* text;
        std::vector<TextRange> want;
    };
    const std::vector<Case> cases = {
        {"hi @Scout", {{3, 9}}},     {"mail a@scout", {}},
        {"@scout@host.example", {}}, {"`@scout`", {}},
        {"@scout-- go", {{0, 6}}},   {"@scouts", {}},
        {"@ @scout", {{2, 8}}},      {"\xF0\x9F\x98\x80 @scout", {{3, 9}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(findMentions(c.text, scout), c.want) << c.text;
    EXPECT_TRUE(findMentions("@scout", {}).empty());
}

TEST(MentionQueryTest, AtCaret) {
    // An end of -2 stands for a plain caret at s. It is not -1 because -1 is itself a caret
    // position tested below.
    auto at = [](std::string text, int64_t s, int64_t e = -2) {
        return mentionQueryAt({std::move(text), s, e == -2 ? s : e});
    };
    // A lone "@" already counts as a query with empty text, which differs from having no query at
    // all.
    EXPECT_EQ(at("@", 1), (MentionQuery{0, 1, ""}));
    EXPECT_EQ(at("hi @re", 6), (MentionQuery{3, 6, "re"}));
    // The query ends at the caret, so " more" behind it plays no part.
    EXPECT_EQ(at("hi @re more", 6)->toString(), "MentionQuery(3..6, \"re\")");
    // No query exists when the "@" follows a letter, when a stretch is selected, when the caret
    // stands before the "@" or outside the text, or when there is no "@".
    EXPECT_FALSE(at("a@re", 4));
    EXPECT_FALSE(at("@re", 1, 3));
    EXPECT_FALSE(at("@re", 0));
    EXPECT_FALSE(at("@re", 9));
    EXPECT_FALSE(at("@re", -1));
    EXPECT_FALSE(at("re", 2));
}

TEST(RankMentionsTest, TiersThenRunningThenName) {
    std::vector<MentionCandidate> all = {
        {"scout-re", std::nullopt, true, true},      {"more", std::nullopt, true, true},
        {"rex", std::nullopt, false, true},          {"relay", std::nullopt, true, true},
        {"zed", std::string("Red box"), true, true}, {"plain", std::nullopt, true, true},
    };
    std::vector<std::string> names;
    for (const auto& c : rankMentions(all, "RE"))
        names.push_back(c.name);
    // The query ignores case. Names that start with it come first, with running "relay" ahead of
    // stopped "rex"; then "scout-re", where it starts a part after the hyphen; then "more", where
    // it sits inside a word. "zed" matches only through its second field, "Red box", and "plain"
    // does not match and is dropped.
    EXPECT_EQ(names, (std::vector<std::string>{"relay", "rex", "scout-re", "more", "zed"}));
    // An empty query filters nothing out.
    EXPECT_EQ(rankMentions(all, "").size(), all.size());
    EXPECT_EQ(all[2].toString(), "MentionCandidate(rex, null, stopped, here)");
}

TEST(MentionCandidatesTest, FirstEntryWinsAcrossSources) {
    data::AgentSessionView s1{"Scout", std::string("laptop"), std::string("h.example"),
                              std::string("c2")};
    data::AgentSessionView s2{"other", std::nullopt, std::string("h.example"), std::string("c1")};
    models::Conversation conv;
    conv.id = "c1";
    conv.agentSessionName = "scout";
    models::Conversation conv2;
    conv2.id = "c3";
    conv2.agentSessionName = "idle";
    // "scout" occurs in three of the sources and in two spellings, yet must give one candidate.
    // The order expected below is sessions first, then conversations, then the plain names.
    auto got = mentionCandidatesFrom({"scout", "helper"}, "c1", {conv, conv2}, {s1, s2});
    ASSERT_EQ(got.size(), 4u);
    // The session's spelling "Scout" wins. The last flag is true although s1 carries "c2", because
    // the name is also tied to "c1" by the other sources.
    EXPECT_EQ(got[0], (MentionCandidate{"Scout", std::string("laptop"), true, true}));
    // With no first optional value on s2, the second one, "h.example", takes its place.
    EXPECT_EQ(got[1], (MentionCandidate{"other", std::string("h.example"), true, true}));
    // Known only from conversation "c3", so it counts as neither running nor present in "c1".
    EXPECT_EQ(got[2], (MentionCandidate{"idle", std::nullopt, false, false}));
    EXPECT_EQ(got[3], (MentionCandidate{"helper", std::nullopt, true, true}));
}

TEST(InsertMentionTest, ReplacesQueryAndAddsOneSpace) {
    TextValue v{"hi @sc there", 6, 6};
    TextValue out = insertMention(v, *mentionQueryAt(v), "scout");
    // The query covers units 3 to 6, "@sc". The space already behind it is reused, and the caret
    // lands past it: 3 + 6 for "@scout" + 1 = 10.
    EXPECT_EQ(out.text, "hi @scout there");
    EXPECT_EQ(out.selectionStart, 10);
    TextValue end{"hi @sc", 6, 6};
    out = insertMention(end, *mentionQueryAt(end), "scout");
    // At the end of the text there is no space to reuse, so one is added and the caret ends at the
    // same 10.
    EXPECT_EQ(out.text, "hi @scout ");
    EXPECT_EQ(out.selectionStart, 10);
}

TEST(InsertMentionTest, AtCaret) {
    struct Case {
        TextValue in;
        std::string text;
        int64_t caret;
    };
    // A space goes in front unless the text is empty or one is there already. A mention of the
    // same name just before the caret is kept in its own spelling, and the spaces after it shrink
    // to one. A selection is replaced: "ab cd" with 1 to 4 selected becomes "a @scout d", caret 1
    // + 1 + 6 + 1 = 9. Positions of -1 are accepted, and ones past the end count as the end.
    const std::vector<Case> cases = {
        {{"", -1, -1}, "@scout ", 7},
        {{"hello", 5, 5}, "hello @scout ", 13},
        {{"hello ", 6, 6}, "hello @scout ", 13},
        {{"hi @Scout", 9, 9}, "hi @Scout ", 10},
        {{"hi @Scout  ", 11, 11}, "hi @Scout ", 10},
        {{"hi @Scout rest", 9, 9}, "hi @Scout rest", 10},
        {{"a@scout", 7, 7}, "a@scout @scout ", 15},
        {{"ab cd", 1, 4}, "a @scout d", 9},
        {{"xy", 50, 90}, "xy @scout ", 10},
    };
    for (const Case& c : cases) {
        TextValue out = insertMentionAtCaret(c.in, "scout");
        EXPECT_EQ(out.text, c.text) << c.in.text;
        EXPECT_EQ(out.selectionStart, c.caret) << c.in.text;
    }
}

TEST(MentionSecondLineTest, Parts) {
    l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    EXPECT_EQ(mentionSecondLine(en, {"a", std::string("laptop"), true, false}),
              "laptop · not in this conversation");
    // For a stopped candidate the "laptop" part is left out, unlike in the running case above.
    EXPECT_EQ(mentionSecondLine(en, {"a", std::string("laptop"), false, true}), "not running");
    EXPECT_EQ(mentionSecondLine(en, {"a", std::nullopt, true, true}), "");
    EXPECT_EQ(mentionSecondLine(de, {"a", std::nullopt, false, false}),
              "läuft nicht · nicht in dieser Unterhaltung");
}

TEST(MentionHighlightTest, ComposerStretches) {
    NameSet ada{"ada"};
    // No mention gives no value at all rather than one plain run, so the result must be tested
    // before it is dereferenced.
    EXPECT_FALSE(mentionHighlightRuns("hi @bob", ada));
    EXPECT_FALSE(mentionHighlightRuns("`@ada`", ada));
    auto runs = *mentionHighlightRuns("hi @Ada!", ada, TextRange{4, 6});
    // The mention spans 3 to 7 and the extra range 4 to 6 lies inside it, so the mention is cut in
    // three. The runs cover all 8 units without gaps; the first flag marks the mention, the second
    // the extra range.
    EXPECT_EQ(runs, (std::vector<HighlightRun>{{0, 3, false, false},
                                               {3, 4, true, false},
                                               {4, 6, true, true},
                                               {6, 7, true, false},
                                               {7, 8, false, false}}));
    MentionNames names;
    // The result tells whether the set changed. Order and letter case do not count as a change,
    // but losing "bob" does.
    EXPECT_TRUE(names.set({"Ada", "bob"}));
    EXPECT_FALSE(names.set({"BOB", "ada"}));
    EXPECT_TRUE(names.set({"ada"}));
}

TEST(AnnotationWalkTest, StylesGapsAndOverlaps) {
    models::TextBlock b;
    b.text = "bold and link here";
    // The link is listed before the bold stretch although it starts later; the pieces must still
    // come out in text order, with the unstyled gaps filled in.
    b.annotations = {{"link", 9, 13, std::string("https://x.y")}, {"bold", 0, 4, std::nullopt}};
    auto pieces = textBlockPieces(b, {});
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].text, "bold");
    EXPECT_TRUE(pieces[0].bold);
    EXPECT_EQ(pieces[1].text, " and ");
    EXPECT_EQ(pieces[2].text, "link");
    EXPECT_EQ(pieces[2].url, "https://x.y");
    // A piece can carry a url without being tappable, so the two must be checked separately.
    EXPECT_FALSE(pieces[2].tappable);
    EXPECT_EQ(pieces[3].text, " here");

    // The second of two overlapping annotations starts at its own start.
    b.text = "abcdefgh";
    b.annotations = {{"bold", 0, 5, std::nullopt}, {"italic", 3, 6, std::nullopt}};
    pieces = textBlockPieces(b, {});
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, "abcde");
    EXPECT_EQ(pieces[1].text, "def");
    EXPECT_TRUE(pieces[1].italic);
    // The closing gap starts at 6, where the second annotation ends.
    EXPECT_EQ(pieces[2].text, "gh");
}

TEST(AnnotationWalkTest, BadOffsetsAreClamped) {
    models::TextBlock b;
    b.text = "x\xF0\x9F\x98\x80y";  // x, emoji (2 units), y
    // The text is 4 units long. The first range becomes 0 to 1, since 2 falls inside the emoji and
    // moves back to its start; the second is reversed and adds nothing; the third becomes 1 to 4.
    // Together they give the text exactly once.
    b.annotations = {{"bold", -4, 2, std::nullopt},
                     {"code", 9, 3, std::nullopt},
                     {"italic", 2, 99, std::nullopt}};
    std::string all;
    for (const TextPiece& p : textBlockPieces(b, {}))
        all += p.text;
    // Every piece is whole UTF-8 and nothing outside the text appears.
    EXPECT_TRUE(g_utf8_validate(all.data(), static_cast<gssize>(all.size()), nullptr));
    EXPECT_EQ(all, "x\xF0\x9F\x98\x80y");
}

TEST(AnnotationWalkTest, RefusedTargetsArePlainAndGapLinksFound) {
    models::TextBlock b;
    b.text = "`https://a.b` open me";
    b.annotations = {{"link", 14, 21, std::string("file:///etc/passwd")}};
    auto pieces = textBlockPieces(b, {});
    // The pieces are the opening backtick, the link, the closing backtick with its space, and
    // "open me".
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[1].url, "https://a.b");  // found inside backticks in gap text
    EXPECT_FALSE(pieces[3].url);
    EXPECT_EQ(pieces[3].text, "open me");
    // Without annotations links inside backticks are left alone.
    b.annotations.clear();
    pieces = textBlockPieces(b, {});
    for (const TextPiece& p : pieces)
        EXPECT_FALSE(p.url);
}

TEST(LinkedPiecesTest, MentionsAndLinks) {
    auto pieces = linkedPieces("@ada see https://a.b/c. ok", {"ada"}, true);
    // The full stop after the link is not part of it and opens the last piece.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_TRUE(pieces[0].mention);
    EXPECT_EQ(pieces[0].text, "@ada");
    EXPECT_EQ(pieces[2].url, "https://a.b/c");
    EXPECT_TRUE(pieces[2].tappable);
    EXPECT_EQ(pieces[3].text, ". ok");
}

TEST(RichTextPiecesTest, HrefsAndInnerLinks) {
    models::RichTextBlock b;
    b.spans = {{"site", false, false, false, false, std::string("https://a.b")},
               {" or ", false, false, false, false, std::nullopt},
               {"pair", true, false, false, false, std::string("velmarin://pair")},
               {" https://c.d", false, true, false, false, std::nullopt},
               {"`https://e.f`", false, false, false, true, std::nullopt}};
    auto p = richTextPieces(b, {});
    ASSERT_EQ(p.size(), 6u);
    EXPECT_EQ(p[0].url, "https://a.b");
    EXPECT_FALSE(p[2].url);  // refused scheme: plain, still bold
    EXPECT_TRUE(p[2].bold);
    EXPECT_EQ(p[4].url, "https://c.d");
    EXPECT_TRUE(p[4].italic);
    EXPECT_FALSE(p[5].url);
}

TEST(ImageHeaderTest, DeclaredSizes) {
    // The length is passed because the data holds zero bytes that would otherwise end the string.
    // Width and height are big-endian: 0x4E20 is 20000.
    std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0N\x20\0\0N\x20\x08\x06\0\0\0", 29);
    auto h = readImageHeader(png);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->format, ImageFormat::png);
    EXPECT_EQ(h->width, 20000);
    EXPECT_EQ(h->height, 20000);
    // The first segment's length, 4, counts its own two bytes, so "xx" is its whole payload and
    // the frame header follows. There the height (0x0100 = 256) stands before the width (0x0200 =
    // 512).
    std::string jpeg("\xFF\xD8\xFF\xE0\0\x04xx\xFF\xC0\0\x11\x08\x01\x00\x02\x00", 18);
    h = readImageHeader(jpeg);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->width, 512);
    EXPECT_EQ(h->height, 256);
    EXPECT_TRUE(readImageHeader(std::string("GIF89a\x10\0\x20\0", 10)));
    EXPECT_FALSE(readImageHeader("<html>not an image</html>"));
    // Twenty bytes end right after the width, so the height is missing and no header is returned.
    EXPECT_FALSE(readImageHeader(png.substr(0, 20)));
    // A segment length of 1 is smaller than the length field itself and is refused.
    EXPECT_FALSE(readImageHeader(std::string("\xFF\xD8\xFF\xE0\0\x01", 6)));
}

TEST(BurstMathTest, ClockRailAndBand) {
    // Part seconds round up, so 61001 ms shows as 1:02, and negative times show as zero.
    for (auto [ms, text] : std::vector<std::pair<int64_t, std::string>>{{0, "0:00"},
                                                                        {-5, "0:00"},
                                                                        {1, "0:01"},
                                                                        {61000, "1:01"},
                                                                        {61001, "1:02"},
                                                                        {600000, "10:00"}})
        EXPECT_EQ(formatBurstClock(ms), text) << ms;
    // Rounding up must also cope with the largest value, where simply adding to it first would
    // overflow.
    EXPECT_FALSE(formatBurstClock(INT64_MAX).empty());
    EXPECT_DOUBLE_EQ(railWidthFor(0, 300), 40);
    EXPECT_DOUBLE_EQ(railWidthFor(20000, 300), 300);
    EXPECT_DOUBLE_EQ(railWidthFor(99999999, 1000), 320);
    // A quarter of the 20000 ms gives half the way from 40 to 240, as a square root does; a
    // straight line would give 90.
    EXPECT_DOUBLE_EQ(railWidthFor(5000, 240), 140);
    // The minimum of 40 holds even when less room than that is offered.
    EXPECT_DOUBLE_EQ(railWidthFor(-7, 10), 40);
    // The width limits the number of bars: 30 values are reduced to 21, while 20 fit as they are.
    EXPECT_EQ(energyBars(std::vector<double>(30, 0.5), 100, std::nullopt).size(), 21u);
    EXPECT_EQ(energyBars(std::vector<double>(20, 0.5), 100, std::nullopt).size(), 20u);
    // Heights run from 2 to 22, and the value 7.0 is treated as 1.0. Progress 0.05 of width 100 is
    // 5, which the first bar fits within.
    auto bars = energyBars({0.0, 1.0, 7.0}, 100, 0.05);
    EXPECT_DOUBLE_EQ(bars[0].height, 2);
    EXPECT_DOUBLE_EQ(bars[1].height, 22);
    EXPECT_DOUBLE_EQ(bars[2].height, 22);
    EXPECT_TRUE(bars[0].played);
    EXPECT_FALSE(bars[1].played);  // its right edge is past the progress
    EXPECT_DOUBLE_EQ(playheadX(0, 80), 0);
    EXPECT_DOUBLE_EQ(playheadX(1, 80), 79);
}

TEST(BurstMathTest, Envelope) {
    EXPECT_FALSE(BurstEnvelope::decode(std::nullopt));
    EXPECT_FALSE(BurstEnvelope::decode(std::string()));
    EXPECT_FALSE(BurstEnvelope::decode(std::string("!!not base64")));
    auto e = BurstEnvelope::decode(std::string("AP8A/w=="));  // 0, 255, 0, 255
    ASSERT_TRUE(e);
    // Values are averaged in pairs and scaled to 0..1: (0 + 255) / 2 / 255 = 0.5.
    EXPECT_EQ(e->sample(2), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(e->sample(4)[1], 1.0);
    // Asking for more values than were decoded still returns the requested count.
    EXPECT_EQ(e->sample(9).size(), 9u);
}

TEST(CardLayoutTest, KeepsInsideTheOverlay) {
    // Centring 200 on 4 would start at -96, so the left edge is held at 8. The card sits above the
    // anchor: 300 - 60 - 14 = 226.
    EXPECT_EQ(cardLayout(4, 300, 800, 200, 60), (CardRect{8, 226, 200}));
    // The width is capped at 320 and centred, 400 - 160 = 240. There is no room above 30, so the
    // card goes below, at 50.
    EXPECT_EQ(cardLayout(400, 30, 800, 500, 60), (CardRect{240, 50, 320}));
    EXPECT_EQ(cardLayout(795, 300, 800, 200, 60), (CardRect{592, 226, 200}));
    // An overlay of 10 is narrower than the two margins of 8, and the width stops at 0 instead of
    // going negative.
    EXPECT_EQ(cardLayout(5, 5, 10, 200, 60).width, 0);
}

TEST(QuoteSnippetTest, KindsAndCut) {
    l10n::AppLocalizations en(l10n::Language::en), de(l10n::Language::de);
    EXPECT_EQ(quoteSnippetText(en, models::ReplyKind::image, ""), "Photo");
    // Text of nothing but white space counts as empty, so the label for the kind is used.
    EXPECT_EQ(quoteSnippetText(de, models::ReplyKind::image, " \n"), "Foto");
    EXPECT_EQ(quoteSnippetText(de, models::ReplyKind::live, ""), "Live-Standort");
    EXPECT_EQ(quoteSnippetText(en, models::ReplyKind::code, ""), "Code");
    EXPECT_EQ(quoteSnippetText(en, models::ReplyKind::other, ""), "Message");
    std::string cut = quoteSnippetText(en, models::ReplyKind::text, std::string(200, 'a'));
    // The ellipsis is counted within the limit: 139 letters plus "…" make 140.
    EXPECT_EQ(models::graphemeCount(cut), 140u);
    EXPECT_TRUE(cut.ends_with("…"));
}

}  // namespace
}  // namespace velmarin::chat
