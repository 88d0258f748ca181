/*
 * Reads the JSON of a shell host into plain views and answers questions about them. The host's
 * reader hands the objects in its profiles and sessions lists, through objectsOf, to the reader of
 * the matching view. A TypeError thrown in a nested view leaves through the host's reader too, so
 * no partly read host is returned. conditionOf then reduces the host's flags to one state, and the
 * lookups search the finished lists.
 */
#include "app/features/shells/model/shells_overview.h"

#include <glib.h>

#include "toolkit/json/base64.h"
#include "toolkit/json/date_time.h"

namespace velmarin::shells {

namespace {

using jsonkit::Value;

const Value* present(const Value& object, std::string_view key) {
    const Value* v = jsonkit::find(object, key);
    return v != nullptr && !v->is_null() ? v : nullptr;
}

// A missing, null or non-boolean member counts as false and does not throw, unlike the lists read
// by objectsOf.
bool isTrue(const Value& object, std::string_view key) {
    const Value* v = present(object, key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
}

// Present arrays must be arrays; their elements that are not objects are
// skipped.
template <class T>
std::vector<T> objectsOf(const Value& object, std::string_view key) {
    std::vector<T> out;
    const Value* list = present(object, key);
    if (list == nullptr) return out;
    if (!list->is_array())
        throw jsonkit::TypeError("key \"" + std::string(key) + "\" is not a list or absent");
    for (const Value& e : *list)
        if (e.is_object()) out.push_back(T::fromJson(e));
    return out;
}

}  // namespace

bool ShellProfileView::isHarness() const {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    return kind.rfind("harness:", 0) == 0;
}

std::optional<std::string> ShellProfileView::harnessKind() const {
    if (!isHarness()) return std::nullopt;
    // 8 is the length of "harness:". "harness:gemini" gives "gemini", and a bare "harness:" gives
    // an empty string, not none.
    return kind.substr(8);
}

bool ShellProfileView::offersStructured() const {
    if (!structured) return false;
    const std::string& s = *structured;
    if (s != "acp" && s != "opencode-server" && s != "codex-app-server" && s != "claude-plugin")
        return false;
    // A profile that is no harness has no kind, and none differs from "gemini", so it passes.
    return harnessKind() != "gemini";
}

bool ShellProfileView::structuredHasTerminal() const {
    return structured == "opencode-server" || structured == "claude-plugin";
}

ShellProfileView ShellProfileView::fromJson(const Value& o) {
    ShellProfileView p;
    p.id = jsonkit::optString(o, "id").value_or("");
    p.label = jsonkit::optString(o, "label").value_or(p.id);
    p.kind = jsonkit::optString(o, "kind").value_or("shell");
    p.state = jsonkit::optString(o, "state").value_or("unknown");
    p.structured = jsonkit::optString(o, "structured");
    if (const Value* harness = present(o, "harness")) {
        if (!harness->is_object()) throw jsonkit::TypeError("key \"harness\" is not an object");
        p.harnessName = jsonkit::optString(*harness, "name");
        p.signedIn = jsonkit::optString(*harness, "signedIn");
    }
    (void)present(o, "record");
    return p;
}

ShellSessionView ShellSessionView::fromJson(const Value& o) {
    ShellSessionView s;
    s.id = jsonkit::optString(o, "id").value_or("");
    s.profile = jsonkit::optString(o, "profile").value_or("");
    if (const Value* a = present(o, "attached")) {
        if (!a->is_number()) throw jsonkit::TypeError("key \"attached\" is not a number or absent");
        if (a->is_number_integer()) {
            // An unsigned value above INT64_MAX does not fit the signed field, so it is capped
            // there; a negative integer is kept as it is.
            s.attached = a->is_number_unsigned() && a->get<uint64_t>() > INT64_MAX
                             ? INT64_MAX
                             : a->get<int64_t>();
        } else {
            s.attached = jsonkit::truncateToInt(a->get<double>()).value_or(0);
        }
    }
    s.typist = jsonkit::optString(o, "typist");
    (void)jsonkit::optString(o, "openedAt");
    // A missing or unlisted word leaves the state at its default, unknown.
    const std::string state = jsonkit::tolerantString(o, "state").value_or("");
    if (state == "working") {
        s.state = ShellSessionState::working;
    } else if (state == "needs_you") {
        s.state = ShellSessionState::needsYou;
    } else if (state == "done") {
        s.state = ShellSessionState::done;
    } else if (state == "idle") {
        s.state = ShellSessionState::idle;
    }
    return s;
}

std::optional<std::vector<uint8_t>> readShellHostKey(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::string plain(text);
    // Escapes are undone before the base64 step, so "%2B" becomes "+". GLib returns null for a
    // malformed escape, and the key is then none. The result is copied before g_free releases it.
    if (plain.find('%') != std::string::npos) {
        char* unescaped = g_uri_unescape_string(plain.c_str(), nullptr);
        if (unescaped == nullptr) return std::nullopt;
        plain = unescaped;
        g_free(unescaped);
    }
    auto key = jsonkit::base64DecodeAnyAlphabet(plain);
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

ShellHostView ShellHostView::fromJson(const Value& o) {
    ShellHostView h;
    h.name = jsonkit::optString(o, "name").value_or("");
    h.machine = jsonkit::optString(o, "machine");
    // Anything but a boolean leaves this at none, which conditionOf tells apart from false.
    if (const Value* e = present(o, "enabled"); e != nullptr && e->is_boolean())
        h.enabled = e->get<bool>();
    h.connected = isTrue(o, "connected");
    h.ready = isTrue(o, "ready");
    h.runsAsRoot = isTrue(o, "runsAsRoot");
    if (const Value* k = present(o, "shellKeyPublic"); k != nullptr && k->is_string())
        h.hostKey = readShellHostKey(k->get_ref<const std::string&>());
    h.sessionsStale = isTrue(o, "sessionsStale");
    (void)jsonkit::optString(o, "shellKey");
    (void)jsonkit::optString(o, "os");
    (void)jsonkit::optString(o, "hostVersion");
    if (auto seen = jsonkit::optString(o, "lastSeen")) (void)jsonkit::DateTime::parse(*seen);
    h.profiles = objectsOf<ShellProfileView>(o, "profiles");
    h.sessions = objectsOf<ShellSessionView>(o, "sessions");
    return h;
}

// Returns the first match as a pointer into the list, valid only while the host lives and its
// profiles are not changed.
const ShellProfileView* ShellHostView::profile(const std::string& id) const {
    for (const auto& p : profiles)
        if (p.id == id) return &p;
    return nullptr;
}

// The order of the tests decides. An enabled member of none is not equal to false, so it passes
// the first test: unconnected then gives offline and connected gives unknown, whatever ready says.
ShellHostCondition conditionOf(const ShellHostView& host) {
    if (host.enabled == false) return ShellHostCondition::disabled;
    if (!host.connected) return ShellHostCondition::offline;
    if (!host.enabled) return ShellHostCondition::unknown;
    if (!host.ready) return ShellHostCondition::starting;
    return ShellHostCondition::ready;
}

const ShellHostView* ShellsOverview::byName(const std::string& name) const {
    for (const auto& h : hosts)
        if (h.name == name) return &h;
    return nullptr;
}

}  // namespace velmarin::shells
