// The path the connection check walks, on loopback: a TLS listener with a
// throwaway CA for the test host, a test resolver for the system's names and
// a DNS-over-HTTPS endpoint that knows `dohNames`.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "app/providers/connectivity_probe.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_resolver.h"
#include "test_support/loopback_tls.h"
#include "test_support/test_support.h"

namespace velmarin::test {

// Members are built in declaration order: `tls` needs a certificate from `ca`, and `doh` needs
// `clock`, so those pairs must keep their order.
struct LoopbackPath {
    static constexpr const char* kHost = "alice.velmarin.test";
    static constexpr const char* kV6Only = "v6.velmarin.test";

    LoopbackPath() : tls(ca.issue(kHost)) {
        ca.writePem((dir / "ca.pem").string());
        resolver.addAddresses(kHost, {"127.0.0.1", "::1"});
        resolver.addAddresses(kV6Only, {"::1"});
        tls.answerStatus(200, "OK");
        // The handler captures `this`, so the object must stay where it was built. It reads
        // `dohNames` on each request, so a test can change the set after construction.
        doh.on("GET", "/dns-query", [this](const HandlerRequest& r) {
            const std::string* name = r.request.param("name");
            if (name != nullptr && dohNames.count(*name) > 0) {
                return Reply::json(
                    200,
                    *jsonkit::parse(R"({"Status":0,"Answer":[{"type":1,"data":"203.0.113.9"}]})"));
            }
            return Reply::json(200, *jsonkit::parse(R"({"Status":3})"));
        });
    }

    // The port and the resolver URL come from the running listeners, and the CA path lies inside
    // `dir`, so the settings are of use only while this object lives.
    services::diagnostics::ProbeSettings settings() const {
        services::diagnostics::ProbeSettings s;
        s.ipv6TestHost = kV6Only;
        s.resolverUrl = doh.url("/dns-query");
        s.statusPageUrl = "https://status.velmarin.test";
        s.port = static_cast<uint16_t>(tls.port());
        s.trustedCaFile = (dir / "ca.pem").string();
        return s;
    }

    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    TempDir dir;
    TestCa ca;
    LoopbackTlsListener tls;
    LoopbackHost doh{{false, clock}};
    LoopbackResolver resolver;
    // The last name is missing from `resolver`, so the two resolvers can be made to disagree:
    // DNS-over-HTTPS answers for it, while the test resolver was given no address.
    std::set<std::string> dohNames{kHost, kV6Only, "unknown.velmarin.test"};
};

}  // namespace velmarin::test
