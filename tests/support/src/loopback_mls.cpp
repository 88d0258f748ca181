/*
 * Answers lookups of root keys and of device revocation from the maps in MlsFake, which the test
 * fills and the handlers only read.
 */
#include "test_support/loopback_mls.h"

namespace velmarin::test {

using jsonkit::Value;

namespace {

Reply rootKey(const MlsFake& f, const HandlerRequest& r) {
    const std::string velmarin = r.param("velmarin");
    Value body = Value::object();
    // A person tag selects the personRoots map, keyed by address and tag together. If that pair is
    // missing the answer is 404, with no fallback to the address's own root.
    if (const std::string* tag = r.request.param("person")) {
        auto it = f.personRoots.find({velmarin, *tag});
        if (it == f.personRoots.end()) return Reply::status(404);
        body["root_public_key"] = it->second.root;
        body["person_id"] = it->second.personId;
        return Reply::json(200, body);
    }
    auto it = f.roots.find(velmarin);
    if (it == f.roots.end()) return Reply::status(404);
    body["root_public_key"] = it->second;
    return Reply::json(200, body);
}

Reply revocation(const MlsFake& f, const HandlerRequest& r) {
    const std::string device = r.param("device");
    // The token matters just for devices listed in ownDevices; others are answered without one.
    // The check precedes the lookup, so an own device that is not in `devices` gives 401 without
    // the bearer and 404 with it.
    if (f.token && f.ownDevices.count(device) != 0) {
        const std::string* auth = r.request.header("Authorization");
        if (auth == nullptr || *auth != "Bearer " + *f.token) return Reply::status(401);
    }
    auto it = f.devices.find(device);
    if (it == f.devices.end()) return Reply::status(404);
    Value body = Value::object();
    body["device_id"] = device;
    body["kind"] = it->second.kind;
    body["revoked"] = it->second.revoked;
    return Reply::json(200, body);
}

}  // namespace

MlsFake& installMls(LoopbackHost& host) {
    MlsFake& f = host.area<MlsFake>();
    host.on("GET", "/v1/endpoints/velmarins/:velmarin/root-key",
            [&f](const HandlerRequest& r) { return rootKey(f, r); });
    host.on("GET", "/v1/mls/members/:device/revocation",
            [&f](const HandlerRequest& r) { return revocation(f, r); });
    return f;
}

}  // namespace velmarin::test
