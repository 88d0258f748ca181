// The loopback host as a program: one operator host (relay, groups,
// enrollments, MLS look-ups, client record) over plain HTTP and over TLS
// under the seeded names, and the account server beside it, until SIGTERM.
//
//   velmarin_test_host [--port N] [--tls-port N] [--seed FILE]
//                      [--device VELMARIN=LABEL]... [--ca-out FILE]
//                      [--record FILE] [--keep-alive SECONDS]
//                      [--serve PATH=FILE]... [--surface NAME]... [--publication]
//
// --serve answers GET PATH with the file's bytes (on both ports), for images
// a peer names in a message. --surface serves a display screen of that name
// (with the other hosted resources: none of them), which takes uploaded
// pictures and the cards that name them. --publication answers the
// velmarin's publication (not published yet) instead of 404, so the photo
// of the velmarin can be set.
//
// It prints "port=", "tls_port=", "account_server=", "ca=" (when written),
// one "pair <velmarin> <label> <link>" line for each seeded device and then
// "ready", each on a line of its own.
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/storage/identity_bytes.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "test_support/fake_account_server.h"
#include "test_support/loopback_endpoints.h"
#include "test_support/loopback_groups.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "test_support/loopback_hosted.h"
#include "test_support/loopback_mls.h"
#include "test_support/loopback_relay.h"
#include "test_support/loopback_tls.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"
#include "toolkit/json/value.h"

using namespace velmarin;
using jsonkit::Value;

namespace {

struct Seeded {
    std::string velmarin;
    std::string label;
};

struct Options {
    int port = 0;
    int tlsPort = 0;
    std::vector<Seeded> devices;
    std::string caOut;
    std::string record;
    int keepAliveSeconds = 15;
    std::vector<std::pair<std::string, std::string>> served;  // path, file
    std::vector<std::string> surfaces;
    bool publication = false;
};

[[noreturn]] void usage(const std::string& why) {
    std::cerr
        << "velmarin_test_host: " << why
        << "\nusage: velmarin_test_host [--port N] [--tls-port N] [--seed FILE]"
           " [--device VELMARIN=LABEL]... [--ca-out FILE] [--record FILE]"
           " [--keep-alive SECONDS] [--serve PATH=FILE]... [--surface NAME]... [--publication]\n";
    std::exit(2);
}

int number(const std::string& text, const char* what) {
    try {
        std::size_t used = 0;
        const int n = std::stoi(text, &used);
        if (used == text.size() && n >= 0 && n <= 65535) return n;
    } catch (...) {
    }
    usage(std::string("bad ") + what + ": " + text);
}

// A name the client will look up: lower-case letters, digits, dots and
// hyphens, with at least one dot.
bool plainName(const std::string& name) {
    if (name.empty() || name.find('.') == std::string::npos) return false;
    for (char c : name)
        if (!(std::islower(static_cast<unsigned char>(c)) ||
              std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-'))
            return false;
    return name.front() != '.' && name.back() != '.';
}

Seeded seeded(const std::string& spec) {
    const auto eq = spec.find('=');
    Seeded s{spec.substr(0, eq), eq == std::string::npos ? "Device" : spec.substr(eq + 1)};
    if (!plainName(s.velmarin)) usage("not a host name: " + s.velmarin);
    if (s.label.empty()) s.label = "Device";
    return s;
}

// "<velmarin> [label]" a line; "#" starts a comment.
void readSeed(const std::string& path, std::vector<Seeded>& out) {
    std::ifstream in(path);
    if (!in) usage("cannot read the seed file " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (auto hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        const auto start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos) continue;
        line = line.substr(start, line.find_last_not_of(" \t\r") - start + 1);
        const auto blank = line.find_first_of(" \t");
        out.push_back(seeded(blank == std::string::npos
                                 ? line
                                 : line.substr(0, blank) + "=" +
                                       line.substr(line.find_first_not_of(" \t", blank))));
    }
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--port") {
            o.port = number(value(), "port");
        } else if (a == "--tls-port") {
            o.tlsPort = number(value(), "TLS port");
        } else if (a == "--seed") {
            readSeed(value(), o.devices);
        } else if (a == "--device") {
            o.devices.push_back(seeded(value()));
        } else if (a == "--ca-out") {
            o.caOut = value();
        } else if (a == "--record") {
            o.record = value();
        } else if (a == "--keep-alive") {
            o.keepAliveSeconds = std::max(1, number(value(), "keep-alive"));
        } else if (a == "--serve") {
            const std::string v = value();
            const auto eq = v.find('=');
            if (eq == std::string::npos || v.rfind('/', 0) != 0) usage("--serve wants PATH=FILE");
            o.served.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        } else if (a == "--surface") {
            o.surfaces.push_back(value());
        } else if (a == "--publication") {
            o.publication = true;
        } else {
            usage("unknown option " + a);
        }
    }
    if (o.devices.empty()) {
        o.devices.push_back({"alice.test", "Alice's laptop"});
        o.devices.push_back({"bob.test", "Bob's laptop"});
    }
    return o;
}

std::string pairingCode() {
    auto secret = crypto::randomVector(32);
    if (!secret) throw std::runtime_error("no random bytes");
    return crypto::base64UrlEncode(*secret);
}

Value recordLine(const test::RecordedRequest& r, test::RelayFake& relay) {
    Value line = Value::object();
    line["at"] = g_get_real_time() / 1000;
    line["method"] = r.method;
    line["path"] = r.path;
    if (!r.rawQuery.empty()) line["query"] = r.rawQuery;
    if (const std::string* host = r.header("Host")) line["host"] = *host;
    // Bearer tokens stay out of the file.
    line["authorized"] = r.header("Authorization") != nullptr;
    if (const std::string* auth = r.header("Authorization"); auth && auth->rfind("Bearer ", 0) == 0)
        if (const auto* d = relay.byToken(auth->substr(7))) line["enrollment"] = d->enrollmentId;
    line["body"] = r.body;
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    test::LoopbackHost host({false, nullptr, options.port});
    test::FakeAccountServer accounts;

    // Order counts: the latest route wins, so the relay's per-device answers
    // come after the single-session management table, and those of the host
    // API (its "/v1/me") after the hosted resources'.
    if (!options.surfaces.empty()) {
        test::HostedFake& hosted = test::installHosted(host);
        for (const auto& name : options.surfaces)
            hosted.surfaces.push_back(test::HostedFake::surface(name, name));
    }
    test::HostApiFake& api = test::installHostApi(host);
    test::EndpointsFake& endpoints = test::installEndpoints(host);
    test::RelayFake& relay = test::installRelay(host);
    test::GroupsFake& groups = test::installGroups(host, relay);
    test::MlsFake& mls = host.area<test::MlsFake>();
    endpoints.accountServer = &accounts.state;
    if (options.publication) {
        Value publication = Value::object();
        publication["published"] = false;
        publication["blocked"] = false;
        api.publication = publication;
    }

    relay.deviceIdOf = [](const std::string& base64) -> std::optional<std::string> {
        auto bytes = crypto::base64Decode(base64);
        if (!bytes) return std::nullopt;
        auto id = crypto::KeyPackageIdentity::parse(*bytes);
        return id ? id->deviceId : std::nullopt;
    };
    std::set<std::string> revokedEnrollments;
    // A device enrolled by a credential is a relay device of its person.
    endpoints.onEnrolled = [&relay](const test::EndpointsFake::Enrollment& e) {
        test::RelayFake::Device d;
        d.velmarin = e.velmarin;
        d.token = e.token;
        d.enrollmentId = e.id;
        d.label = e.deviceLabel.empty() ? "Device" : e.deviceLabel;
        d.createdAt = e.createdAt;
        d.principalId = e.principalId;
        relay.devices.push_back(d);
    };
    const auto bearerDevice = [&relay](const test::HandlerRequest& r) -> test::RelayFake::Device* {
        const std::string* auth = r.request.header("Authorization");
        if (auth == nullptr || auth->rfind("Bearer ", 0) != 0) return nullptr;
        return relay.byToken(auth->substr(7));
    };
    // A device's id and revocation are what its key packages and enrollment say.
    host.on("GET", "/v1/mls/members/:device/revocation",
            [&relay, &revokedEnrollments](const test::HandlerRequest& r) {
                const std::string device = r.param("device");
                for (const auto& d : relay.devices) {
                    if (d.deviceId != device) continue;
                    Value body = Value::object();
                    body["device_id"] = device;
                    body["kind"] = d.deviceClass == "agent" ? "agent" : "device";
                    body["revoked"] = revokedEnrollments.count(d.enrollmentId) != 0;
                    return test::Reply::json(200, body);
                }
                return test::Reply::status(404);
            });
    host.on("DELETE", "/v1/endpoints/enrollments/:id",
            [&relay, &revokedEnrollments, bearerDevice](const test::HandlerRequest& r) {
                const auto* asker = bearerDevice(r);
                if (asker == nullptr) return test::Reply::status(401);
                auto* target = relay.byEnrollment(r.param("id"));
                if (target == nullptr || target->velmarin != asker->velmarin ||
                    revokedEnrollments.count(target->enrollmentId) != 0)
                    return test::Reply::status(404);
                revokedEnrollments.insert(target->enrollmentId);
                // The revoked token is refused from now on.
                target->token = "revoked:" + target->token;
                return test::Reply::status(204);
            });
    host.on("GET", "/v1/chat/clients/me", [bearerDevice, &mls](const test::HandlerRequest& r) {
        const auto* d = bearerDevice(r);
        if (d == nullptr) return test::Reply::status(401);
        Value me = Value::object();
        me["velmarin"] = d->velmarin;
        me["enrollment_id"] = d->enrollmentId;
        me["device_label"] = d->label;
        me["device_class"] = d->deviceClass;
        if (d->deviceId) me["device_id"] = *d->deviceId;
        me["role"] = "owner";
        // What the share sheet builds its link from: each seeded name is
        // served at https://<name>.
        me["operator_base_url"] = "https://" + d->velmarin;
        if (auto root = mls.roots.find(d->velmarin); root != mls.roots.end()) {
            Value key = Value::object();
            key["public_key"] = root->second;
            me["velmarin_root_public_key"] = std::move(key);
        }
        return test::Reply::json(200, me);
    });

    // What the relay holds, for tests that check delivery from outside:
    // every envelope sent (id, sender, kind), every lane entry and each
    // device's published key packages.
    host.on("GET", "/_test/relay", [&relay, &groups](const test::HandlerRequest&) {
        Value sent = Value::array();
        for (const auto& s : relay.sent) {
            Value e = Value::object();
            e["envelope_id"] = s.envelopeId;
            e["conversation_id"] = s.conversationId;
            e["from"] = s.fromEnrollment;
            e["kind"] = jsonkit::tolerantString(s.body, "envelope_kind").value_or("");
            Value to = Value::array();
            for (const auto& t : s.to)
                to.push_back(t);
            e["to"] = std::move(to);
            sent.push_back(std::move(e));
        }
        Value lanes = Value::object();
        for (const auto& [enrollment, lane] : relay.lanes) {
            Value entries = Value::array();
            for (const auto& entry : lane) {
                Value e = Value::object();
                e["cursor"] = entry.cursor;
                e["envelope_id"] = entry.envelopeId;
                e["acked"] = entry.acked;
                entries.push_back(std::move(e));
            }
            lanes[enrollment] = std::move(entries);
        }
        Value devices = Value::array();
        for (const auto& d : relay.devices) {
            Value e = Value::object();
            e["velmarin"] = d.velmarin;
            e["enrollment_id"] = d.enrollmentId;
            if (d.deviceId) e["device_id"] = *d.deviceId;
            // What others can found a conversation with.
            e["key_packages"] = static_cast<int64_t>(
                std::count_if(relay.keyPackages.begin(), relay.keyPackages.end(),
                              [&](const auto& kp) { return kp.enrollmentId == d.enrollmentId; }));
            devices.push_back(std::move(e));
        }
        Value groupsSent = Value::array();
        for (const auto& s : groups.sent) {
            Value e = Value::object();
            e["ref"] = s.ref;
            e["from"] = s.from;
            e["kind"] = jsonkit::tolerantString(s.body, "envelope_kind").value_or("");
            e["status"] = s.status;
            groupsSent.push_back(std::move(e));
        }
        Value answer = Value::object();
        answer["sent"] = std::move(sent);
        answer["groups_sent"] = std::move(groupsSent);
        answer["lanes"] = std::move(lanes);
        answer["devices"] = std::move(devices);
        return test::Reply::json(200, answer);
    });

    // A fault on the group lane: the next `count` envelopes of `kind` get
    // `status`; status 0 takes the envelope and closes without an answer.
    host.on("POST", "/_test/groups/fail", [&groups](const test::HandlerRequest& r) {
        const Value body = jsonkit::parse(r.request.body).value_or(Value::object());
        groups.failKind = jsonkit::tolerantString(body, "kind").value_or("");
        groups.failStatus = static_cast<int>(jsonkit::tolerantInt(body, "status").value_or(503));
        groups.failNext = static_cast<int>(jsonkit::tolerantInt(body, "count").value_or(1));
        return test::Reply::status(204);
    });

    for (const auto& [path, file] : options.served) {
        std::ifstream in(file, std::ios::binary);
        if (!in) usage("cannot read " + file);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto dot = file.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : file.substr(dot + 1);
        const std::string type = ext == "png"                    ? "image/png"
                                 : ext == "jpg" || ext == "jpeg" ? "image/jpeg"
                                 : ext == "gif"                  ? "image/gif"
                                                                 : "application/octet-stream";
        host.on("GET", path, test::Reply::bytes(200, std::move(bytes), type));
    }

    // TLS under every seeded name, from a CA of this run.
    test::TestCa ca;
    std::vector<std::string> names;
    for (const auto& d : options.devices)
        if (std::find(names.begin(), names.end(), d.velmarin) == names.end())
            names.push_back(d.velmarin);
    const test::TestCertificate leaf = ca.issue(names);
    const std::string pem = leaf.certificatePem + leaf.keyPem;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (certificate == nullptr) {
        std::cerr << "velmarin_test_host: " << (error ? error->message : "no certificate") << "\n";
        return 1;
    }
    SoupServer* server = host.soupServer();
    soup_server_set_tls_certificate(server, certificate);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* at = g_inet_socket_address_new(loopback, static_cast<guint16>(options.tlsPort));
    const bool listening = soup_server_listen(server, at, SOUP_SERVER_LISTEN_HTTPS, &error);
    g_object_unref(at);
    g_object_unref(loopback);
    if (!listening) {
        std::cerr << "velmarin_test_host: TLS port: " << (error ? error->message : "no listen")
                  << "\n";
        return 1;
    }
    int tlsPort = options.tlsPort;
    GSList* uris = soup_server_get_uris(server);
    for (GSList* u = uris; u != nullptr; u = u->next) {
        auto* uri = static_cast<GUri*>(u->data);
        if (std::strcmp(g_uri_get_scheme(uri), "https") == 0) tlsPort = g_uri_get_port(uri);
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    if (!options.caOut.empty()) ca.writePem(options.caOut);

    auto originOf = [tlsPort](const std::string& name) {
        return "https://" + name + (tlsPort == 443 ? "" : ":" + std::to_string(tlsPort));
    };
    for (const auto& name : names)
        accounts.state.own(name, originOf(name));

    std::ofstream record;
    if (!options.record.empty()) {
        record.open(options.record, std::ios::app);
        if (!record) usage("cannot write " + options.record);
        host.onRecorded([&record, &relay](const test::RecordedRequest& r) {
            record << jsonkit::write(recordLine(r, relay)) << "\n";
            record.flush();
        });
    }

    std::cout << "port=" << host.port() << "\n";
    std::cout << "tls_port=" << tlsPort << "\n";
    std::cout << "account_server=" << accounts.baseUrl() << "\n";
    if (!options.caOut.empty()) std::cout << "ca=" << options.caOut << "\n";
    for (const auto& d : options.devices) {
        const std::string code = pairingCode();
        endpoints.pairingCodes[code] = {d.velmarin, std::nullopt, false};
        std::string link = "velmarin-pair://" + d.velmarin;
        if (tlsPort != 443) link += ":" + std::to_string(tlsPort);
        link += "/p?s=" + code;
        std::cout << "pair " << d.velmarin << " " << link << " " << d.label << "\n";
    }
    std::cout << "ready" << std::endl;

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    const auto stop = +[](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGTERM, stop, loop);
    g_unix_signal_add(SIGINT, stop, loop);
    // Every open stream hears a comment now and then, as a real host's
    // proxies would need.
    struct KeepAlive {
        test::RelayFake* relay;
        test::HostApiFake* api;
    } keepAlive{&relay, &api};
    const guint keepAliveTimer = g_timeout_add_seconds(
        static_cast<guint>(options.keepAliveSeconds),
        +[](gpointer data) -> gboolean {
            auto* k = static_cast<KeepAlive*>(data);
            for (auto& [enrollment, streams] : k->relay->streams) {
                std::erase_if(streams, [](const auto& s) { return s->clientClosed(); });
                for (auto& s : streams)
                    s->comment();
            }
            for (auto& s : k->api->clientEventStreams)
                if (!s->clientClosed()) s->comment();
            async::drainMicrotasks();
            return G_SOURCE_CONTINUE;
        },
        &keepAlive);
    g_main_loop_run(loop);
    // The host's areas go before the host, which then runs the loop until
    // idle: a keep-alive due then would walk a relay that is gone.
    g_source_remove(keepAliveTimer);
    g_main_loop_unref(loop);
    g_object_unref(certificate);
    (void)mls;
    std::cout << "stopped" << std::endl;
    return 0;
}
