/*
 * Registers HTTP routes on a loopback host that play the hosted side of the service for tests,
 * backed by the containers of one HostedFake. A test seeds those containers, lets the client call
 * the routes, and then reads what the handlers recorded. The handlers hold a reference to the
 * fake, so seeding may also happen after installHosted, and a change made through one route shows
 * in the next answer of another. Chat replies are event streams that the test itself feeds through
 * chatStream().
 */
#include "test_support/loopback_hosted.h"

#include "loopback_area_kit.h"

#include <algorithm>
#include <stdexcept>

namespace velmarin::test {

using jsonkit::Value;

namespace {

std::string textOr(const Value& o, const char* key) {
    return jsonkit::tolerantString(o, key).value_or("");
}

// Starts from an array so that an empty vector is answered as [] and not as null. The entries are
// copied, so a reply is a snapshot of the fake at that moment.
Value listOf(const std::vector<Value>& entries) {
    Value list = Value::array();
    for (const auto& e : entries)
        list.push_back(e);
    return list;
}

void route(LoopbackHost& host, HostedFake& f, std::string method, std::string pattern,
           LoopbackHost::Handler handler) {
    onWithBearer(host, f.token, std::move(method), std::move(pattern), std::move(handler));
}

void installApps(LoopbackHost& host, HostedFake& f) {
    route(host, f, "GET", "/v1/apps",
          [&f](const HandlerRequest&) { return Reply::json(200, listOf(f.apps)); });
    // Builds the handler for both session routes. The outer call fixes `start`, which the inner
    // handler copies because the parameter is gone once session() has returned.
    const auto session = [&f](bool start) {
        return [&f, start](const HandlerRequest& r) {
            // The name is recorded before the lookup, so a call for an unknown unit still shows in
            // sessionStarts or sessionStops although it is answered with 404.
            const std::string name = r.param("name");
            (start ? f.sessionStarts : f.sessionStops).push_back(name);
            for (auto& unit : f.apps) {
                if (textOr(unit, "name") != name) continue;
                Value s = Value::object();
                s["phase"] = start ? "Starting" : "Stopping";
                s["conditions"] = Value::array();
                // Written into the stored unit, so the next GET /v1/apps shows the phase. No
                // handler moves it on from Starting or Stopping; a test that needs a later phase
                // sets it in f.apps.
                unit["session"] = s;
                return Reply::json(start ? 201 : 200, unit);
            }
            Value body = Value::object();
            body["error"] = "no such unit";
            return Reply::json(404, body);
        };
    };
    route(host, f, "POST", "/v1/apps/:name/session", session(true));
    route(host, f, "DELETE", "/v1/apps/:name/session", session(false));
}

void installHomes(LoopbackHost& host, HostedFake& f) {
    route(host, f, "GET", "/v1/kinds/Home", [&f](const HandlerRequest&) {
        Value answer = Value::object();
        answer["items"] = listOf(f.homes);
        return Reply::json(200, answer);
    });
    route(host, f, "DELETE", "/v1/kinds/Home/:name", [&f](const HandlerRequest& r) {
        const std::string name = r.param("name");
        f.deletedHomes.push_back(name);
        const auto before = f.homes.size();
        // A home is matched by metadata.name when it has a metadata member and by its top-level
        // name otherwise. The size taken before tells a hit (204) from a miss (404).
        std::erase_if(f.homes, [&](const Value& h) {
            const Value* metadata = jsonkit::find(h, "metadata");
            return (metadata ? textOr(*metadata, "name") : textOr(h, "name")) == name;
        });
        return f.homes.size() < before ? Reply::status(204)
                                       : errorReply(404, "not_found", "no such home");
    });
    route(host, f, "POST", "/v1/admin/machines/:machine/revoke", [&f](const HandlerRequest& r) {
        const std::string machine = r.param("machine");
        f.machineRevocations.push_back({machine, bodyOf(r)});
        // erase() is both the check and the revocation: the first call for a known machine answers
        // 200, a repeat answers 404, and machineRevocations holds both calls.
        if (f.machines.erase(machine) == 0) {
            Value body = Value::object();
            body["error"] = "no_machine";
            return Reply::json(404, body);
        }
        return Reply::json(200, Value::object());
    });
}

void installSurfaces(LoopbackHost& host, HostedFake& f) {
    route(host, f, "GET", "/v1/surfaces",
          [&f](const HandlerRequest&) { return Reply::json(200, listOf(f.surfaces)); });
    route(host, f, "GET", "/v1/surfaces/:id/cards", [&f](const HandlerRequest& r) {
        // find() keeps a read from creating the surface: a seeded id with no cards answers 200
        // with [], an id absent from the map answers 404.
        auto it = f.cards.find(r.param("id"));
        return it == f.cards.end() ? errorReply(404, "not_found", "no such surface")
                                   : Reply::json(200, listOf(it->second));
    });
    route(host, f, "POST", "/v1/surfaces/:id/cards", [&f](const HandlerRequest& r) {
        const Value body = bodyOf(r);
        f.sentCards.push_back(body);
        Value card = Value::object();
        // The number comes from sentCards, which all surfaces share and which already holds this
        // card. The first card sent to one surface is card-1, and the next, sent to another
        // surface, is card-2.
        card["card_id"] = "card-" + std::to_string(f.sentCards.size());
        card["kind"] = textOr(body, "kind");
        // operator[] creates the list when the id is new, so posting makes an unknown surface
        // readable. The stored card carries id and kind; the full body stays in sentCards.
        f.cards[r.param("id")].push_back(card);
        return Reply::json(201, card);
    });
    route(host, f, "GET", "/v1/surfaces/:id/blocks", [&f](const HandlerRequest& r) {
        auto it = f.blocks.find(r.param("id"));
        return it == f.blocks.end() ? errorReply(404, "not_found", "no such surface")
                                    : Reply::json(200, listOf(it->second));
    });
    route(host, f, "POST", "/v1/surfaces/:id/blocks", [&f](const HandlerRequest& r) {
        f.blocks[r.param("id")].push_back(bodyOf(r));
        return Reply::status(204);
    });
    route(host, f, "DELETE", "/v1/surfaces/:id/blocks", [&f](const HandlerRequest& r) {
        const std::string source = textOr(bodyOf(r), "source_id");
        std::erase_if(f.blocks[r.param("id")],
                      [&](const Value& b) { return textOr(b, "source_id") == source; });
        return Reply::status(204);
    });
    route(host, f, "PUT", "/v1/surfaces/:id/audio", [&f](const HandlerRequest& r) {
        f.audio[r.param("id")] = jsonkit::tolerantBool(bodyOf(r), "enabled").value_or(false);
        return Reply::status(204);
    });
    route(host, f, "POST", "/v1/assets", [&f](const HandlerRequest& r) {
        const std::string* type = r.request.header("Content-Type");
        // The id is built from the size before the insert, so the first upload is asset-1.
        f.assets.push_back(
            {"asset-" + std::to_string(f.assets.size() + 1), type ? *type : "", r.request.body});
        Value answer = Value::object();
        answer["asset_id"] = f.assets.back().id;
        return Reply::json(201, answer);
    });
    route(host, f, "GET", "/v1/me", [&f](const HandlerRequest&) { return Reply::json(200, f.me); });
}

void installInference(LoopbackHost& host, HostedFake& f) {
    route(host, f, "GET", "/v1/inference/pool",
          [&f](const HandlerRequest&) { return Reply::json(200, listOf(f.pool)); });
    route(host, f, "POST", "/v1/inference/chat", [&f](const HandlerRequest& r) {
        f.chatRequests.push_back(bodyOf(r));
        // Fake and reply share the channel, so the test can send events while the client reads.
        // Requests and streams are appended together, which lets one index name a chat's request
        // and its stream.
        auto channel = std::make_shared<EventChannel>();
        f.chatStreams.push_back(channel);
        return Reply::events(channel);
    });
    route(host, f, "DELETE", "/v1/inference/chat/:id", [&f](const HandlerRequest& r) {
        // The cancel is recorded and nothing else happens: the chat's channel is left as it is,
        // and a test that wants the stream to react does that itself.
        f.cancelledChats.push_back(r.param("id"));
        return Reply::status(204);
    });
}

}  // namespace

// Gives the latest chat; earlier ones are reached through chatStreams. The check comes first
// because back() on an empty container is undefined.
EventChannel& HostedFake::chatStream() const {
    if (chatStreams.empty()) throw std::logic_error("no inference chat was opened");
    return *chatStreams.back();
}

Value HostedFake::app(const std::string& name, const std::string& unitPhase) {
    Value unit = Value::object();
    unit["name"] = name;
    unit["unitPhase"] = unitPhase;
    unit["endpoints"] = Value::array();
    return unit;
}

Value HostedFake::surface(const std::string& id, const std::string& name) {
    Value s = Value::object();
    s["id"] = id;
    s["name"] = name;
    return s;
}

Value HostedFake::poolMember(const std::string& name, const std::string& phase) {
    Value m = Value::object();
    m["name"] = name;
    m["phase"] = phase;
    m["backend"] = "vllm";
    m["advertised_models"] = Value::array();
    m["advertised_models"].push_back("small");
    return m;
}

// The handlers refer to the fake directly, so it must live as long as the host can call them. The
// identity in `me` is set here, so a test that needs another one changes it after this call.
HostedFake& installHosted(LoopbackHost& host) {
    HostedFake& f = host.area<HostedFake>();
    f.me["id"] = "u1";
    f.me["role"] = "owner";
    installApps(host, f);
    installHomes(host, f);
    installSurfaces(host, f);
    installInference(host, f);
    return f;
}

}  // namespace velmarin::test
