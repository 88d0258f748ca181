/*
 * Feeds event stream text to SseDecoder and compares the items it emits with expected lists. Most
 * inputs go through expectAtEverySplit, which decodes them whole and then cut in two at each
 * position, so state carried between feed calls is tested along with the grammar. The remaining
 * tests cover the options, malformed UTF-8 and the size caps.
 */
#include "toolkit/net/sse.h"

#include <gtest/gtest.h>

using namespace velmarin::net;

namespace {

using Items = std::vector<SseItem>;

// Without a name the event carries nullopt, which is what the decoder gives when no default event
// name is set.
SseItem ev(std::string data, std::optional<std::string> name = std::nullopt) {
    return SseEvent{std::move(name), std::move(data)};
}

// A new decoder for each run keeps state from leaking between splits. Both feed and finish append
// to the same list, so events completed only by the end of the body are included.
Items decodeIn(const std::vector<std::string_view>& chunks, const SseOptions& options) {
    SseDecoder decoder(options);
    Items out;
    for (auto c : chunks)
        decoder.feed(c, out);
    decoder.finish(out);
    return out;
}

// The same items for the whole input and for every split into two chunks.
void expectAtEverySplit(std::string_view input, const Items& expected,
                        const SseOptions& options = {}) {
    EXPECT_EQ(decodeIn({input}, options), expected) << "whole: " << input;
    // The bounds include 0 and the full size, so an empty first and an empty last chunk are tried
    // too. The 8 bytes of "data:x\n\n" give 9 splits besides the whole input.
    for (std::size_t k = 0; k <= input.size(); ++k) {
        EXPECT_EQ(decodeIn({input.substr(0, k), input.substr(k)}, options), expected)
            << "split at " << k << ": " << input;
    }
}

}  // namespace

TEST(SseDecoder, LineGrammarHoldsAtEverySplit) {
    struct Case {
        const char* what;
        std::string_view input;
        Items expected;
    };
    // Some cases matter most when split. In "data: a\r\n\r\n" a cut between CR and LF must not
    // count as an extra blank line, and in the multi-byte case a cut falls inside a character.
    // Line breaks join data lines: "a", "" and "b" give "a\n\nb", while an empty line before "a"
    // adds nothing.
    const Case cases[] = {
        {"two data lines", "data: a\ndata: b\n\n", {ev("a\nb")}},
        {"no blank", "data:x\n\n", {ev("x")}},
        {"one blank", "data: x\n\n", {ev("x")}},
        {"two blanks keep one", "data:  x\n\n", {ev(" x")}},
        {"last event without a blank line", "data: {\"a\":1}", {ev("{\"a\":1}")}},
        {"a name without data emits nothing and is not inherited",
         "event: ping\n\ndata: 1\n\n",
         {ev("1")}},
        {"retry and lines without a colon change nothing",
         "retry: 5\nnothing here\ndata: 1\n\n",
         {ev("1")}},
        {"comments are skipped", ": keep-alive\ndata: 1\n\n", {ev("1")}},
        {"ids are skipped", "id: 41\ndata: 1\n\n", {ev("1")}},
        {"an empty data line adds nothing to an empty buffer",
         "data:\n\ndata:\ndata: a\n\n",
         {ev("a")}},
        {"an empty data line after text adds a line break",
         "data: a\ndata:\ndata: b\n\n",
         {ev("a\n\nb")}},
        {"CR, LF and CRLF end lines", "data: a\r\ndata: b\rdata: c\n\r\n", {ev("a\nb\nc")}},
        {"CR then LF is one line end", "data: a\r\n\r\ndata: b\r\r", {ev("a"), ev("b")}},
        {"named event", "event: envelope\ndata: {}\n\n", {ev("{}", "envelope")}},
        {"the name goes with its dispatch",
         "event: a\ndata: 1\n\ndata: 2\n\n",
         {ev("1", "a"), ev("2")}},
        {"multi-byte characters",
         "data: \xE2\x82\xAC \xF0\x9F\x98\x80\n\n",
         {ev("\xE2\x82\xAC \xF0\x9F\x98\x80")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectAtEverySplit(c.input, c.expected);
    }
}

TEST(SseDecoder, OptionsCoverTheStreamsThatDiffer) {
    // Comments and ids become items at the place of their line, so the id comes before the event
    // it belongs to.
    SseOptions clientEvents;
    clientEvents.comments = true;
    clientEvents.idField = true;
    expectAtEverySplit(": ping\nid: 41\ndata: 1\n\n", {SseComment{}, SseId{"41"}, ev("1")},
                       clientEvents);

    // The default fills in for unnamed events only. The second event keeps "x", and the third gets
    // the default again because a name ends with its dispatch.
    SseOptions ingress;
    ingress.defaultEventName = "inbound_event";
    expectAtEverySplit("data: 1\n\nevent: x\ndata: 2\n\ndata: 3\n\n",
                       {ev("1", "inbound_event"), ev("2", "x"), ev("3", "inbound_event")}, ingress);

    // With the event field off, the name is ignored and the event stays unnamed.
    SseOptions transcription;
    transcription.eventField = false;
    expectAtEverySplit("event: x\ndata: 1\n\n", {ev("1")}, transcription);
}

TEST(SseDecoder, IdsAtDispatchFollowTheirEvent) {
    SseOptions o;
    o.comments = true;
    o.idField = true;
    // The id is held back until the blank line or the end of the body, then follows the event. Of
    // "id: 1" and "id: 2" in one event just the second comes out.
    o.idAtDispatch = true;
    struct Case {
        const char* what;
        std::string_view input;
        Items expected;
    };
    const Case cases[] = {
        {"after its event", ": ping\nid: 41\ndata: 1\n\n", {SseComment{}, ev("1"), SseId{"41"}}},
        {"alone at a dispatch without data", "id: 7\n\ndata: 1\n\n", {SseId{"7"}, ev("1")}},
        {"the last of an event wins", "id: 1\ndata: a\nid: 2\n\n", {ev("a"), SseId{"2"}}},
        {"not repeated for the next event",
         "id: 3\ndata: a\n\ndata: b\n\n",
         {ev("a"), SseId{"3"}, ev("b")}},
        {"at the end of the body", "data: a\nid: 9", {ev("a"), SseId{"9"}}},
        {"with an event dropped for its size", "id: 5\ndata: 0123456789\n\n", {SseId{"5"}}},
    };
    // The cap serves the last case, whose 10 data bytes exceed 8: the event is dropped but its id
    // still arrives. The other cases carry one byte of data per event and are unaffected.
    o.maxDataBytes = 8;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectAtEverySplit(c.input, c.expected, o);
    }
}

TEST(SseDecoder, MalformedUtf8FailsTheStreamAlsoAcrossChunks) {
    // In order: a lead byte without its continuation, an overlong form, a surrogate, a value above
    // U+10FFFF, a byte that UTF-8 does not use, and a sequence cut off by a line end.
    for (std::string_view bad :
         {"data: \xC3\x28\n\n", "data: \xC0\xAF\n\n", "data: \xED\xA0\x80\n\n",
          "data: \xF4\x90\x80\x80\n\n", "data: \xFF\n\n", "data: \xE2\x82\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(bad)));
        for (std::size_t k = 0; k <= bad.size(); ++k) {
            EXPECT_THROW(decodeIn({bad.substr(0, k), bad.substr(k)}, {}), SseFormatError);
        }
    }
    // The body ends inside a character.
    EXPECT_THROW(decodeIn({"data: a\n\ndata: \xE2\x82"}, {}), SseFormatError);
}

TEST(SseDecoder, AnOversizedEventIsDroppedAndTheNextArrives) {
    SseOptions small;
    small.maxDataBytes = 8;
    // "12345" and "6789" already make 9 bytes without the line break between them, which is over
    // 8, though each line is within 16.
    small.maxLineBytes = 16;
    // Data over the cap across lines, one line over the cap, then a good event.
    expectAtEverySplit("data: 12345\ndata: 6789\n\ndata: ok\n\n", {ev("ok")}, small);
    // The 22-byte comment line is over the line cap of 16. It spoils the event it stands in, so
    // "data: 1" is lost as well.
    expectAtEverySplit(": 0123456789abcdefghij\ndata: 1\n\ndata: ok\n\n", {ev("ok")}, small);

    // The real caps: 8 MiB of data, and an 8 MiB line.
    const std::string big(8u << 20, 'x');
    // One decoder takes all the following feeds, so a dropped event must leave nothing behind for
    // the next one.
    SseDecoder decoder;
    Items out;
    // The six bytes of "data: " count towards the line: 8388602 data bytes make a line of 8388608,
    // which still passes.
    decoder.feed("data: " + big.substr(0, big.size() - 6) + "\n", out);  // exactly at the cap
    decoder.feed("\n", out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(std::get<SseEvent>(out[0]).data.size(), big.size() - 6);
    out.clear();
    // Here the line is 6 bytes over the cap. In the next feed a short data line comes first, and
    // it must be dropped together with the long one.
    decoder.feed("data: " + big + "\n\n", out);
    decoder.feed("data: a\ndata: " + big + "\n\n", out);
    decoder.feed("data: next\n\n", out);
    decoder.finish(out);
    EXPECT_EQ(out, (Items{ev("next")}));
}
