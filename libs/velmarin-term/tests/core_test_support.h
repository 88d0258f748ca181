// Helpers for driving the terminal core directly.
#pragma once

#include <string>
#include <vector>

#include "terminal.h"
#include "unicode.h"

namespace velmarin::term::testing {

// Keeps every event, and the replies they stand for.
class RecordingSink final : public EventSink {
public:
    void onEvent(Event&& e) override { events.push_back(std::move(e)); }
    std::vector<Event> events;
};

// Each view row as a string: blanks are '.', the right half of a wide
// character '_', a leading spacer '>'.
inline std::vector<std::string> render(const Terminal& t) {
    std::vector<std::string> out;
    for (int r = 0; r < t.rows(); ++r) {
        std::string row;
        for (const Cell& c : t.viewLine(r).cells) {
            if (c.look & kLeadingSpacer) {
                row += '>';
            } else if (c.look & kSpacer) {
                row += '_';
            } else if (c.ch == U' ') {
                row += '.';
            } else {
                appendUtf8(row, c.ch);
            }
        }
        out.push_back(row);
    }
    return out;
}

// Feeds all of input to a parser, in as many calls as it takes.
template <typename Performer>
void parseAll(Parser& p, const std::string& input, Performer& perf) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t done = 0;
    while (done < input.size())
        done += p.advance(data + done, input.size() - done, perf);
}

inline void feed(Terminal& t, const std::string& s, std::uint64_t now = 0) {
    t.feed(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), now);
}

}  // namespace velmarin::term::testing
