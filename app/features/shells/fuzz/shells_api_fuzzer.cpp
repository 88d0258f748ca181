// The shells API's answers as the client reads them: error bodies with a
// Retry-After header, success bodies, the overview, open and leg answers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/features/shells/data/shells_wire.h"

using namespace velmarin;

// The first byte picks the reader by its remainder by 3. A TypeError is an accepted refusal; an
// exception of another type escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    // A fixed instant, so that the same input gives the same result in each run.
    const async::WallTime now{std::chrono::seconds(1767225600)};
    // A header ends at the first newline; the rest is the body.
    const auto newline = text.find('\n');
    // With no newline, find returns npos, so the whole text becomes the header and the body is
    // empty. "5\n{}" splits into "5" and "{}".
    const std::string header = text.substr(0, newline);
    const std::string body =
        newline == std::string::npos ? std::string() : text.substr(newline + 1);
    try {
        switch (selector % 3) {
            case 0: {
                // Reached with selectors 0, 3 and so on up to 255, so the status runs from 400 to
                // 655 in steps of 3.
                auto e = shells::readShellsError(400 + selector, body, &header, now);
                (void)e.isOffline();
                (void)shells::overviewSurfaceAbsent(body);
                break;
            }
            case 1: {
                auto v = shells::readShellsBody(text);
                auto hosts = shells::readOverview(v);
                for (const auto& h : hosts) {
                    (void)shells::conditionOf(h);
                    for (const auto& p : h.profiles) {
                        (void)p.offersStructured();
                        (void)p.structuredHasTerminal();
                    }
                }
                break;
            }
            default: {
                auto v = shells::readShellsBody(text);
                // Caught here so that a refused open answer still lets readLeg try the same value.
                try {
                    (void)shells::readOpenedSession(v);
                } catch (const jsonkit::TypeError&) {
                }
                (void)shells::readLeg(v);
                break;
            }
        }
    } catch (const jsonkit::TypeError&) {
    }
    (void)shells::parseRetryAfter(&text, now);
    return 0;
}
