// The connection check: whether the device has IPv6, whether the system's
// resolver and an independent DNS-over-HTTPS resolver know the host, and
// the four hops to the host's health endpoint over IPv4 and over IPv6.
// Every step turns its own failures into results; every wait is bounded on
// the Clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/services/diagnostics/diagnostic_report.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/net/http_client.h"
#include "toolkit/state/providers.h"

namespace velmarin::services::diagnostics {

// The deployment values of the check. Tests pass loopback values.
struct ProbeSettings {
    // A host that has only an IPv6 address.
    std::string ipv6TestHost = "ipv6.velmarin.chat";
    // A public resolver that answers the JSON form ("application/dns-json").
    std::string resolverUrl = "https://cloudflare-dns.com/dns-query";
    std::string statusPageUrl = "https://status.velmarin.chat";
    // The port of the IPv6 test host and of the health endpoint.
    uint16_t port = 443;
    // A PEM file of the certificates the TLS hop trusts in place of the
    // system's; empty: the system's.
    std::string trustedCaFile;
};

enum class AddressFamily { ipv4, ipv6 };

class ConnectivityProbe : public std::enable_shared_from_this<ConnectivityProbe> {
public:
    static constexpr async::Duration kHopLimit = std::chrono::seconds(10);
    static constexpr async::Duration kIpv6ConnectLimit = std::chrono::seconds(5);
    static constexpr async::Duration kIpv6Limit = std::chrono::seconds(6);

    ConnectivityProbe(ProbeSettings settings, std::shared_ptr<net::HttpSession> http,
                      std::shared_ptr<async::Clock> clock);

    const ProbeSettings& settings() const { return settings_; }
    // Closes the HTTP client; a running check finds its resolver query failed.
    void close();

    // The whole check, one step after another.
    async::Future<DiagnosticReport> run(std::string host, std::string appVersion,
                                        std::string storeLine, std::string notificationsLine);

    // The steps, for tests.
    async::Future<bool> hasWorkingIpv6();
    async::Future<bool> resolveLocally(std::string host);
    async::Future<bool> resolveIndependently(std::string host);
    async::Future<ProbeResult> probe(std::string host, AddressFamily family);

private:
    ProbeSettings settings_;
    std::shared_ptr<net::HttpSession> http_;
    std::shared_ptr<async::Clock> clock_;
};

// The build's defaults; tests override them.
extern const state::Provider<ProbeSettings> probeSettingsProvider;
// One probe with an HTTP client of its own, closed with the entry.
extern const state::Provider<std::shared_ptr<ConnectivityProbe>> connectivityProbeProvider;

}  // namespace velmarin::services::diagnostics
