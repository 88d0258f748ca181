// Feeds arbitrary bytes through the readers of what the events screens and
// the connection check receive: ingress frames of every known type and the
// history list, the health answer's status line (in chunks, never kept
// beyond its limit) and the DNS-over-HTTPS JSON answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/providers/ingress_frames.h"
#include "app/services/diagnostics/probe_readers.h"
#include "toolkit/json/value.h"

namespace {

using namespace velmarin;

const char* const kTypes[] = {"inbound_event", "metrics", "warning", "other"};

void readFrames(std::string_view text, uint8_t selector) {
    auto value = jsonkit::parse(text);
    if (!value) return;
    try {
        (void)providers::readIngressFrame({kTypes[selector % 4], *value});
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
    if (!value->is_array()) return;
    try {
        std::vector<jsonkit::Value> list(value->begin(), value->end());
        auto history = providers::ingressHistoryOf(list);
        if (history.size() != list.size()) std::abort();
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
}

void readHealth(std::string_view bytes, uint8_t chunk) {
    namespace diag = services::diagnostics;
    diag::HealthAnswer answer;
    const std::size_t step = static_cast<std::size_t>(chunk % 31) + 1;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        if (!answer.append(bytes.substr(at, step))) break;
    }
    if (answer.bytes().size() > diag::kHealthAnswerLimit) std::abort();
    if (auto status = diag::statusOf(answer.bytes()); status && *status < 0) std::abort();
    (void)diag::independentAnswerResolves(200, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    readFrames(text, data[0]);
    readHealth(text, data[0]);
    return 0;
}
