/*
 * Checks how an inference pool member is written as YAML, how its phase and probe age are shown,
 * and how the pool list and the full-width setting behave as providers. The text tests compare
 * `toYaml` output with exact strings, then parse it with libyaml and compare it with the source
 * JSON, where scalars have been reduced to their text. The pool tests run a provider against a
 * fake host and count GET requests, so an extra or missing fetch shows up. The setting tests share
 * one in-memory store between containers to stand for a restart.
 */
#include <gtest/gtest.h>
#include <yaml.h>

#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/inference/agent_full_width.h"
#include "app/features/inference/inference_providers.h"
#include "app/features/inference/pool_yaml.h"

using namespace velmarin;
using namespace velmarin::inference;
using hosted::testing::HostedWorld;
using hosted::testing::jsonOf;
using jsonkit::Value;
using models::InferencePhase;
using models::InferencePoolMember;

namespace {

// `status` is left unset here, so `toYaml` ends such a member with an empty `{}` under `status:`.
InferencePoolMember memberWithSpec(const std::string& specJson) {
    InferencePoolMember m;
    m.name = "gpu-1";
    m.spec = jsonOf(specJson);
    return m;
}

// The line that `toYaml` writes for spec {"v": <value>}.
std::string lineFor(const Value& value) {
    InferencePoolMember m;
    m.name = "n";
    m.spec = Value::object();
    (*m.spec)["v"] = value;
    const std::string text = toYaml(m);
    // The marker `  v: ` is five characters long, hence the `+ 5` and `- 5`: from `  v: yes` this
    // cuts out `yes`. A filled list or map starts on the lines below its key, so this helper suits
    // scalars and empty containers.
    const auto start = text.find("  v: ");
    const auto end = text.find('\n', start);
    return text.substr(start + 5, end - start - 5);
}

// A YAML document read back through libyaml: maps and sequences as JSON
// containers, every scalar as its text.
class YamlReader {
public:
    // libyaml keeps a pointer to the input and does not copy it, so `text` must outlive the
    // parsing. A temporary passed in one expression with `document()` lasts long enough.
    explicit YamlReader(const std::string& text) {
        yaml_parser_initialize(&parser_);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~YamlReader() { yaml_parser_delete(&parser_); }

    // Skips the stream start and everything else up to the document start; the event after that
    // opens the root node. Events behind the root are left unread.
    Value document() {
        yaml_event_t e;
        for (;;) {
            next(e);
            // The type is copied first because `yaml_event_delete` clears the event.
            const auto type = e.type;
            yaml_event_delete(&e);
            if (type == YAML_DOCUMENT_START_EVENT) break;
        }
        next(e);
        return node(e);
    }

private:
    void next(yaml_event_t& e) {
        // The parser returns 0 on failure and may leave `problem` null, which would be invalid
        // input for a string, hence the `?`.
        if (!yaml_parser_parse(&parser_, &e))
            throw std::runtime_error(std::string("YAML: ") +
                                     (parser_.problem ? parser_.problem : "?"));
    }
    // Takes ownership of `e`.
    Value node(yaml_event_t& e) {
        // The quoting style is dropped here: `"true"` and `true` both come back as the text true.
        // That is why the tests compare with `scalarTexts` and not with the JSON itself. The
        // explicit length keeps any zero byte inside the scalar.
        if (e.type == YAML_SCALAR_EVENT) {
            Value v(std::string(reinterpret_cast<const char*>(e.data.scalar.value),
                                e.data.scalar.length));
            yaml_event_delete(&e);
            return v;
        }
        if (e.type == YAML_SEQUENCE_START_EVENT) {
            // The start event carries nothing more that is needed, so it is freed before the
            // recursion. Each item's event is handed to `node`, which frees it; the end event is
            // freed by this loop.
            yaml_event_delete(&e);
            Value list = Value::array();
            for (;;) {
                yaml_event_t item;
                next(item);
                if (item.type == YAML_SEQUENCE_END_EVENT) {
                    yaml_event_delete(&item);
                    return list;
                }
                list.push_back(node(item));
            }
        }
        if (e.type == YAML_MAPPING_START_EVENT) {
            yaml_event_delete(&e);
            Value map = Value::object();
            for (;;) {
                yaml_event_t key;
                next(key);
                if (key.type == YAML_MAPPING_END_EVENT) {
                    yaml_event_delete(&key);
                    return map;
                }
                // A key is read as a node too and has to be text. If a key came twice, the later
                // value would replace the earlier one.
                const std::string k = node(key).get<std::string>();
                yaml_event_t value;
                next(value);
                map[k] = node(value);
            }
        }
        // Aliases and misplaced end events arrive here. This function owns the event, so it frees
        // it before throwing.
        yaml_event_delete(&e);
        throw std::runtime_error("unexpected YAML event");
    }

    yaml_parser_t parser_{};
};

// The JSON value with every scalar replaced by the text it is written as.
Value scalarTexts(const Value& v) {
    // Containers are rebuilt with the same shape, so nesting and order are still compared after
    // the scalars have become text.
    if (v.is_object()) {
        Value out = Value::object();
        for (const auto& [k, item] : v.items())
            out[k] = scalarTexts(item);
        return out;
    }
    if (v.is_array()) {
        Value out = Value::array();
        for (const Value& item : v)
            out.push_back(scalarTexts(item));
        return out;
    }
    // Strings are returned as they are because `dump` would add quotes and escapes. Other scalars
    // become their JSON text: null gives `null` and false gives `false`.
    if (v.is_string()) return v;
    return Value(v.dump());
}

// The pool's list as now held (a copy: `read` answers a temporary).
std::optional<PoolMembers> poolOf(HostedWorld& w) {
    // The local keeps the answer alive while the pointer into it is copied from. An empty optional
    // means that no list is held, which is different from holding an empty list.
    const auto value = w.c->read(inferencePoolProvider);
    if (const auto* members = value.valueOrNull()) return *members;
    return std::nullopt;
}

}  // namespace

TEST(PoolDefinitionText, WritesTheMemberExampleByteForByte) {
    // `flag` is the string true and must be quoted, while `limit` is a real null and stays bare.
    // The empty `labels` sits on its key's line, but the absent status puts its `{}` on a line of
    // its own.
    const auto member = memberWithSpec(
        R"({"engine":"local","models":["small","large"],"labels":{},)"
        R"("targets":[{"host":"node-1","port":443,"tags":["a"]}],"flag":"true","limit":null})");
    const std::string expected = std::string("apiVersion: ") + std::string(operatorApiGroup()) +
                                 "/v1alpha1\n"
                                 "kind: InferencePoolMember\n"
                                 "metadata:\n"
                                 "  name: gpu-1\n"
                                 "spec:\n"
                                 "  engine: local\n"
                                 "  models:\n"
                                 "    - small\n"
                                 "    - large\n"
                                 "  labels: {}\n"
                                 "  targets:\n"
                                 "    - host: node-1\n"
                                 "      port: 443\n"
                                 "      tags:\n"
                                 "        - a\n"
                                 "  flag: \"true\"\n"
                                 "  limit: null\n"
                                 "status:\n"
                                 "  {}\n";
    EXPECT_EQ(toYaml(member), expected);
}

TEST(PoolDefinitionText, QuotesOnlyWhatWouldReadAsSomethingElse) {
    // Whole-word matches and plain numbers need quotes, so `007` is quoted and `1.2.3` is not. A
    // colon matters when a space follows it: `a:b` stays bare, `key: value` does not. A double
    // quote matters at the start of the text, not inside it. Once a text is quoted, its
    // backslashes, quotes and control characters are escaped.
    const std::pair<const char*, const char*> cases[] = {
        {"TRUE", "\"TRUE\""},
        {"Null", "\"Null\""},
        {"~", "\"~\""},
        {"-12", "\"-12\""},
        {"3.5", "\"3.5\""},
        {"007", "\"007\""},
        {"1.2.3", "1.2.3"},
        {"3.", "3."},
        {"1e5", "1e5"},
        {"yes", "yes"},
        {"a:b", "a:b"},
        {"node-1", "node-1"},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"a#b", "\"a#b\""},
        {"key: value", "\"key: value\""},
        {"\"quoted\" start", "\"\\\"quoted\\\" start\""},
        {"say \"hi\"", "say \"hi\""},
        {"", "\"\""},
        {"-dash", "\"-dash\""},
        {"[x", "\"[x\""},
        {"back\\slash #", "\"back\\\\slash #\""},
        {"two\nlines", "\"two\\nlines\""},
        {"esc\x1B", "\"esc\\x1B\""},
    };
    for (const auto& [value, written] : cases)
        EXPECT_EQ(lineFor(Value(value)), written) << value;

    // Real booleans and numbers stay bare, unlike strings that look like them. The double 2.0
    // keeps its `.0`, so it does not turn into an integer.
    EXPECT_EQ(lineFor(Value(true)), "true");
    EXPECT_EQ(lineFor(Value(-4)), "-4");
    EXPECT_EQ(lineFor(Value(2.0)), "2.0");
    EXPECT_EQ(lineFor(Value(0.1)), "0.1");
    EXPECT_EQ(lineFor(Value::array()), "[]");
    EXPECT_EQ(lineFor(Value::object()), "{}");
}

TEST(PoolDefinitionText, ListsOfContainersKeepTheirIndentBelowTheDash) {
    // A dash and its space take two columns, and each nested list starts two columns further in.
    // For `[1,[2,3]]` the outer dash is at column 4, the dash of 1 at column 6 and those of 2 and
    // 3 at column 8.
    const auto member = memberWithSpec(R"({"items":[{},[],[1,[2,3]],{"a":{"b":[{"c":1}]}}]})");
    const std::string text = toYaml(member);
    EXPECT_NE(text.find("  items:\n"
                        "    - {}\n"
                        "    - []\n"
                        "    - - 1\n"
                        "      - - 2\n"
                        "        - 3\n"
                        "    - a:\n"
                        "        b:\n"
                        "          - c: 1\n"),
              std::string::npos)
        << text;
}

TEST(PoolDefinitionText, ReadsBackThroughLibyamlUnchanged) {
    // Together these cover lists inside lists, empty containers at several depths, quotes, a
    // trailing newline, control characters and an integer too big for 32 bits.
    const char* specs[] = {
        R"({"engine":"local","models":["small","large"],"labels":{},"targets":[{"host":"node-1","port":443,"tags":["a"]}],"flag":"true","limit":null})",
        R"({"deep":[[["x",{"k":"v","l":[]}]],{"m":{}}],"quotes":"she said \"no\"","lead":"\"q","slash":"a\\b","hash":"#1"})",
        R"({"multi":"one\ntwo\n","ctrl":"a\u0001b","tab":"\tx","empty":"","num":-0.5,"big":12345678901234,"t":false})",
        R"({"list":[{"a":1,"b":[1,2]},{"c":{"d":"e"}},"plain",null,[],{}]})",
    };
    for (const char* spec : specs) {
        InferencePoolMember m = memberWithSpec(spec);
        // The message contains a colon followed by a space. Written without quotes it would not
        // parse as one scalar, so this checks that `status` gets the same quoting as `spec`.
        m.status = jsonOf(R"({"ready":true,"conditions":[{"type":"Probe","message":"ok: fine"}]})");
        Value doc;
        ASSERT_NO_THROW(doc = YamlReader(toYaml(m)).document()) << toYaml(m);
        EXPECT_EQ(doc["kind"], "InferencePoolMember");
        EXPECT_EQ(doc["metadata"]["name"], "gpu-1");
        EXPECT_EQ(doc["spec"], scalarTexts(*m.spec)) << toYaml(m);
        EXPECT_EQ(doc["status"], scalarTexts(*m.status));
    }
}

TEST(PoolPresentation, PhaseColoursWordsAndProbeAges) {
    const auto& light = theme::VelmarinTokens::light();
    const auto& dark = theme::VelmarinTokens::dark();
    EXPECT_EQ(inferencePhaseColor(light, InferencePhase::healthy), light.success);
    EXPECT_EQ(inferencePhaseColor(dark, InferencePhase::degraded), dark.warning);
    EXPECT_EQ(inferencePhaseColor(light, InferencePhase::unhealthy), light.danger);
    // Draining and pending share the muted colour, so the word is what tells them apart.
    EXPECT_EQ(inferencePhaseColor(dark, InferencePhase::draining), dark.textMuted);
    EXPECT_EQ(inferencePhaseColor(light, InferencePhase::pending), light.textMuted);
    EXPECT_EQ(phaseWord(InferencePhase::pending), "Pending");
    EXPECT_EQ(phaseWord(InferencePhase::draining), "Draining");

    using namespace std::chrono;
    // A fixed time makes the ages independent of the real clock.
    const async::WallTime now = system_clock::time_point(hours(500000));
    // Ages are cut down to the largest whole unit, never rounded up: 59 minutes 59 seconds is
    // still `59m ago` and 61 minutes is `1h ago`. Days are the largest unit here, so 400 days stay
    // days. A probe from the future counts as 0 seconds.
    const std::pair<async::Duration, const char*> ages[] = {
        {seconds(0), "0s ago"},   {seconds(59), "59s ago"},
        {seconds(60), "1m ago"},  {minutes(59) + seconds(59), "59m ago"},
        {minutes(61), "1h ago"},  {hours(23) + minutes(59), "23h ago"},
        {hours(25), "1d ago"},    {hours(24 * 400), "400d ago"},
        {-seconds(30), "0s ago"},
    };
    for (const auto& [age, text] : ages)
        EXPECT_EQ(probeAge(now, now - age), text);
}

TEST(InferencePoolEntry, FetchesOnlySignedInAndFollowsTheSession) {
    HostedWorld w;
    w.fake.pool = {test::HostedFake::poolMember("gpu-1", "Healthy")};
    auto sub = w.c->listen(inferencePoolProvider, [](const auto&, const auto&) {});
    ASSERT_TRUE(w.spin([&] { return poolOf(w).has_value(); }));
    // Signed out, the provider answers an empty list, not an error, and sends no request.
    EXPECT_TRUE(poolOf(w)->empty());
    EXPECT_EQ(w.count("GET", "/v1/inference/pool"), 0u);

    w.signIn();
    // While no list is held the fallback has size 0, so the wait goes on until the fetched one
    // arrives.
    ASSERT_TRUE(w.spin([&] { return poolOf(w).value_or(PoolMembers{}).size() == 1; }));
    EXPECT_EQ(poolOf(w)->front().name, "gpu-1");
    EXPECT_EQ(w.count("GET", "/v1/inference/pool"), 1u);

    w.fake.pool.push_back(test::HostedFake::poolMember("gpu-2", "Draining"));
    // The new member on the host is picked up through this invalidation, which costs exactly one
    // more GET.
    w.c->invalidate(inferencePoolProvider);
    ASSERT_TRUE(w.spin([&] { return poolOf(w).value_or(PoolMembers{}).size() == 2; }));
    EXPECT_EQ(w.count("GET", "/v1/inference/pool"), 2u);

    w.signOut();
    // The fallback holds one blank member here, so a missing value is not taken for the emptied
    // list.
    ASSERT_TRUE(w.spin([&] { return poolOf(w).value_or(PoolMembers{{}}).empty(); }));
    EXPECT_EQ(w.count("GET", "/v1/inference/pool"), 2u);
}

TEST(InferencePoolEntry, AMalformedMemberFailsTheWholeFetch) {
    HostedWorld w;
    w.fake.pool = {test::HostedFake::poolMember("gpu-1", "Healthy"),
                   jsonOf(R"({"name":"gpu-2","advertised_models":[1]})")};
    auto sub = w.c->listen(inferencePoolProvider, [](const auto&, const auto&) {});
    w.signIn();
    ASSERT_TRUE(w.spin([&] { return w.c->read(inferencePoolProvider).hasError(); }));
}

namespace {

std::optional<bool> fullWidth(state::ProviderContainer& c, const std::string& member) {
    // The first read starts the load, running until idle lets it finish, and the second read picks
    // up the result. An empty optional means still loading or failed, so it can't be mistaken for
    // off.
    c.read(agentFullWidthProvider(member));
    async::runUntilIdle();
    const auto value = c.read(agentFullWidthProvider(member));
    if (!value.isData()) return std::nullopt;
    return *value.valueOrNull();
}

}  // namespace

TEST(AgentFullWidth, EachMemberIsOnUntilTurnedOffAndStaysSoAfterARestart) {
    // The store outlives each container built over it. A second container therefore starts with no
    // state of its own and sees just what was written.
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    auto containerOver = [&] {
        return std::make_shared<state::ProviderContainer>(
            std::vector<state::Override>{agentFullWidthStoreProvider.overrideWithValue(
                std::shared_ptr<data::KeyValueStore>(store))});
    };
    auto c = containerOver();
    // Nothing is stored yet, and a missing entry reads as on.
    EXPECT_EQ(fullWidth(*c, "gpu-1"), true);

    auto setting = c->read(agentFullWidthProvider("gpu-1").notifier())->set(false);
    async::runUntilIdle();
    ASSERT_TRUE(setting.hasValue());
    // The member's name is part of the key, so turning off gpu-1 leaves gpu-2 on.
    EXPECT_EQ(async::waitFor(store->read("agent_full_width_gpu-1")), "false");
    EXPECT_EQ(fullWidth(*c, "gpu-1"), false);
    EXPECT_EQ(fullWidth(*c, "gpu-2"), true);

    auto after = containerOver();
    EXPECT_EQ(fullWidth(*after, "gpu-1"), false);
    // Only "true" reads as on.
    async::waitFor(store->write("agent_full_width_gpu-3", "yes"));
    EXPECT_EQ(fullWidth(*after, "gpu-3"), false);

    // A refused write leaves the setting as it was.
    store->failOn(keyring::MemoryKeyValueStore::Op::write, "agent_full_width_gpu-1");
    auto refused = after->read(agentFullWidthProvider("gpu-1").notifier())->set(true);
    async::runUntilIdle();
    EXPECT_TRUE(refused.hasError());
    // The new value must not show after the error: the member was off before and `set(true)`
    // failed, so it still reads false.
    EXPECT_EQ(fullWidth(*after, "gpu-1"), false);
}
