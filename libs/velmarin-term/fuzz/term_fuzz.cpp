// Feeds random output with random resizes and scrolls, and checks that the
// cursor stays inside the grid, that the screen can always be read, and that
// feeding the same bytes one at a time gives the same screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "terminal.h"

namespace {

class NullSink final : public velmarin::term::EventSink {
public:
    void onEvent(velmarin::term::Event&&) override {}
};

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    NullSink sink;
    velmarin::term::Terminal term(20, 8, 50, &sink);
    velmarin::term::Terminal bytewise(20, 8, 50, &sink);
    std::vector<std::uint32_t> other;
    std::vector<std::uint32_t> cells;
    std::uint64_t now = 0;
    std::size_t i = 0;
    while (i < size) {
        // A 0xFF byte followed by two more is a command; everything else is output.
        if (data[i] == 0xFF && i + 2 < size) {
            const int a = data[i + 1];
            const int b = data[i + 2];
            i += 3;
            switch (a & 3) {
                case 0:
                    term.resize(1 + (a >> 2) % 40, 1 + b % 20);
                    bytewise.resize(1 + (a >> 2) % 40, 1 + b % 20);
                    break;
                case 1:
                    term.scroll(static_cast<long>(b) - 128);
                    bytewise.scroll(static_cast<long>(b) - 128);
                    break;
                case 2:
                    now += static_cast<std::uint64_t>(b) * 10;
                    break;
                default:
                    term.scrollToBottom();
                    bytewise.scrollToBottom();
                    break;
            }
            continue;
        }
        std::size_t j = i;
        while (j < size && j - i < 64 && data[j] != 0xFF)
            ++j;
        term.feed(data + i, j - i, now);
        // An empty feed still ends an update that has lasted too long, so
        // the other terminal gets it too (a lone 0xFF at the end is one).
        if (j == i) bytewise.feed(data + i, 0, now);
        for (std::size_t k = i; k < j; ++k)
            bytewise.feed(data + k, 1, now);
        i = j == i ? i + 1 : j;

        check(term.cursorLine() >= 0 && term.cursorLine() < term.rows());
        check(term.cursorCol() >= 0 && term.cursorCol() < term.cols());
        check(term.displayOffset() <= term.historyLines());
        cells.resize(static_cast<std::size_t>(term.cols()) * term.rows() * 4);
        term.snapshot(cells.data());
        for (int r = 0; r < term.rows(); ++r) {
            const auto& line = term.viewLine(r);
            check(static_cast<int>(line.cells.size()) == term.cols());
            for (std::size_t c = static_cast<std::size_t>(line.extent); c < line.cells.size();
                 ++c) {
                check(line.cells[c] == velmarin::term::Cell());
            }
            for (const auto& m : line.marks)
                check(m.col < line.extent);
        }
        other.resize(cells.size());
        bytewise.snapshot(other.data());
        check(cells == other);
        (void)term.screenText();
        (void)term.cellText(term.rows() - 1, term.cols() - 1);
    }
    return 0;
}
