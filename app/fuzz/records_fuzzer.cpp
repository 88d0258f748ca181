// Feeds arbitrary text through the readers of the small records: conversations,
// blocked senders, report outcomes, inbound events and metrics, sessions and
// their account links, account sessions, tokens and owned velmarins. A record
// that reads must be written and read back unchanged in its stored form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "app/models/conversation.h"
#include "app/models/inbound_event.h"
#include "app/models/session.h"
#include "toolkit/json/value.h"

namespace {

using namespace velmarin;
using jsonkit::Value;

template <class F>
void tolerate(F&& read) {
    try {
        read();
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
}

// The stored form of a record reads back as the same stored form.
template <class T>
void roundTrip(const T& record) {
    const std::string written = jsonkit::write(record.toJson());
    auto again = jsonkit::parse(written);
    if (!again || jsonkit::write(T::fromJson(*again).toJson()) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto value = jsonkit::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) return 0;
    const Value& v = *value;
    std::ostringstream sink;
    tolerate([&] {
        auto c = models::Conversation::fromJson(v);
        (void)c.copyWith().isRequest();
        (void)c.isVelmarinContact();
    });
    tolerate([&] { (void)models::BlockedSender::fromJson(v); });
    tolerate([&] { (void)models::ReportOutcome::fromJson(v).escalated; });
    tolerate([&] { (void)models::InboundEventPreview::fromJson(v).parsedTime().toIso8601(); });
    tolerate([&] {
        auto s = models::IngressMetricsSnapshot::fromJson(v);
        (void)s.totalAuthFailed();
        (void)s.totalDelivered();
    });
    tolerate([&] { (void)models::IngressEndpointMetrics::fromPair(v); });
    tolerate([&] {
        auto a = models::SessionAccount::fromJson(v);
        (void)a.matches(a);
        sink << a;
    });
    tolerate([&] {
        auto s = models::Session::fromJson(v);
        sink << s;
        roundTrip(s);
    });
    tolerate([&] {
        auto o = models::OwnedVelmarin::fromJson(v);
        (void)o.resolvedOperatorBaseUrl();
        roundTrip(o);
    });
    tolerate([&] {
        auto t = models::Tokens::fromJson(v);
        sink << t;
        roundTrip(t);
    });
    tolerate([&] {
        auto s = models::AccountSession::fromJson(v);
        sink << s;
        roundTrip(s);
    });
    return 0;
}
