/*
 * Converts structured events and inputs between JSON values and typed variants. Reading starts at
 * readStructuredBody, which picks the event or input reader by the member present; the helpers
 * below throw Bad on any mismatch, and readEvent and readInput turn that into a ShellError of kind
 * Message. Writing goes through writeStructuredBody and visits the variant. Both directions share
 * the name tables, whose order ties each wire name to an enum value or a variant alternative.
 * Optional members left out by the writer are read back as their defaults.
 */
#include "structured.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "error.h"

namespace velmarin::shell::structured {

namespace {

// Any reader failure; the callers turn it into the one text of their half.
struct Bad {};

// The position in each table is the numeric value of the matching enumerator, as readEnum and name
// cast straight between the two. Adding or moving a name therefore means changing the enum in the
// same way.
constexpr std::array<std::string_view, 5> kStates = {"idle", "working", "waiting_for_input",
                                                     "waiting_for_approval", "ended"};
constexpr std::array<std::string_view, 2> kRoles = {"user", "assistant"};
constexpr std::array<std::string_view, 6> kToolKinds = {"read",   "edit",  "execute",
                                                        "search", "fetch", "other"};
constexpr std::array<std::string_view, 4> kToolStatuses = {"pending", "running", "done", "failed"};
constexpr std::array<std::string_view, 3> kPlanStatuses = {"pending", "in_progress", "completed"};
constexpr std::array<std::string_view, 3> kOptionKinds = {"allow_once", "allow_always", "deny"};
constexpr std::array<std::string_view, 2> kOutcomes = {"answered", "withdrawn"};
// The order here must agree with two other places: the case numbers in readEventOrThrow and the
// order of alternatives in Event, since writeEvent looks the name up by variant index.
constexpr std::array<std::string_view, 10> kEvents = {
    "status", "message", "thought",          "tool_call",         "tool_result",
    "diff",   "plan",    "approval_request", "approval_resolved", "error"};
// Tied in the same way to the cases in readInputOrThrow and the alternatives of Input.
constexpr std::array<std::string_view, 3> kInputs = {"prompt", "approval_answer", "cancel"};

template <size_t N>
size_t indexOf(const std::array<std::string_view, N>& names, std::string_view s) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == s) {
            return i;
        }
    }
    // An unknown name is an error, not a fallback value, so callers can use the result as a valid
    // index without checking it.
    throw Bad{};
}

// A wire name, or an object whose one member is a wire name holding null or {}.
template <typename E, size_t N>
E readEnum(const Json& v, const std::array<std::string_view, N>& names) {
    // The string "idle" and the objects {"idle":null} and {"idle":{}} all give the first state. An
    // object with a second member, or with any other inner value, is refused.
    if (v.is_string()) {
        return static_cast<E>(indexOf(names, v.get_ref<const std::string&>()));
    }
    if (v.is_object() && v.size() == 1) {
        const Json& inner = v.begin().value();
        if (inner.is_null() || (inner.is_object() && inner.empty())) {
            return static_cast<E>(indexOf(names, v.begin().key()));
        }
    }
    throw Bad{};
}

// Returns null both for a missing member and for a value that is not an object. A member that is
// present but holds JSON null comes back as a real pointer, so the callers decide what null means.
const Json* member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) {
        return nullptr;
    }
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

const Json& need(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (v == nullptr) {
        throw Bad{};
    }
    return *v;
}

std::string str(const Json& v) {
    if (!v.is_string()) {
        throw Bad{};
    }
    return v.get<std::string>();
}

std::string reqStr(const Json& obj, std::string_view key) {
    return str(need(obj, key));
}

// Only absence gives the empty string. An explicit null is refused, unlike in optExitCode.
std::string optStr(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    return v == nullptr ? std::string() : str(*v);
}

bool optBool(const Json& obj, std::string_view key) {
    const Json* v = member(obj, key);
    if (v == nullptr) {
        return false;
    }
    if (!v->is_boolean()) {
        throw Bad{};
    }
    return v->get<bool>();
}

std::optional<int32_t> optExitCode(const Json& obj) {
    const Json* v = member(obj, "exitCode");
    // Absent and null both mean that there is no exit code, which stays distinct from an exit code
    // of 0.
    if (v == nullptr || v->is_null()) {
        return std::nullopt;
    }
    // The unsigned case has to come first, because is_number_integer is true for unsigned values
    // as well, and reading a huge one as int64_t could change its value. 2147483648 is refused
    // here, -1 takes the signed branch below, and a number with a fraction such as 1.0 matches
    // neither.
    if (v->is_number_unsigned()) {
        auto n = v->get<uint64_t>();
        if (n > static_cast<uint64_t>(INT32_MAX)) {
            throw Bad{};
        }
        return static_cast<int32_t>(n);
    }
    if (v->is_number_integer()) {
        auto n = v->get<int64_t>();
        if (n < INT32_MIN || n > INT32_MAX) {
            throw Bad{};
        }
        return static_cast<int32_t>(n);
    }
    throw Bad{};
}

const Json& array(const Json& v) {
    if (!v.is_array()) {
        throw Bad{};
    }
    return v;
}

// A nested record: an object of members, or an array of exactly its values
// in declaration order.
template <size_t N>
std::array<const Json*, N> fields(const Json& v, const std::array<std::string_view, N>& names) {
    // For the names text and status, {"text":"a","status":"pending"} and ["a","pending"] give the
    // same result. The object form ignores additional members, while the array form must have
    // exactly N values. The returned pointers refer into v, so v must outlive them.
    std::array<const Json*, N> out{};
    if (v.is_object()) {
        for (size_t i = 0; i < N; ++i) {
            out[i] = &need(v, names[i]);
        }
    } else if (v.is_array() && v.size() == N) {
        for (size_t i = 0; i < N; ++i) {
            out[i] = &v[i];
        }
    } else {
        throw Bad{};
    }
    return out;
}

PlanEntry readPlanEntry(const Json& v) {
    auto f = fields<2>(v, {"text", "status"});
    return {str(*f[0]), readEnum<PlanEntryStatus>(*f[1], kPlanStatuses)};
}

ApprovalOption readOption(const Json& v) {
    auto f = fields<3>(v, {"id", "label", "kind"});
    return {str(*f[0]), str(*f[1]), readEnum<ApprovalOptionKind>(*f[2], kOptionKinds)};
}

// Members that an event does not use are ignored. The top-level object is read by name only; the
// positional array form exists just for plan entries and approval options.
Event readEventOrThrow(const Json& o) {
    const Json& tag = need(o, "event");
    if (!tag.is_string()) {
        throw Bad{};
    }
    switch (indexOf(kEvents, tag.get_ref<const std::string&>())) {
        case 0:
            return ev::Status{readEnum<AgentState>(need(o, "state"), kStates)};
        case 1:
            return ev::Message{reqStr(o, "id"), readEnum<MessageRole>(need(o, "role"), kRoles),
                               reqStr(o, "text"), optBool(o, "append"), optBool(o, "final")};
        case 2:
            return ev::Thought{reqStr(o, "id"), reqStr(o, "text"), optBool(o, "append")};
        case 3:
            return ev::ToolCall{reqStr(o, "id"), reqStr(o, "title"),
                                readEnum<ToolKind>(need(o, "kind"), kToolKinds),
                                readEnum<ToolStatus>(need(o, "status"), kToolStatuses),
                                optStr(o, "input")};
        case 4:
            return ev::ToolResult{reqStr(o, "id"), reqStr(o, "text"), optExitCode(o),
                                  optBool(o, "truncated")};
        case 5:
            return ev::Diff{reqStr(o, "toolCallId"), reqStr(o, "path"), reqStr(o, "unified"),
                            optBool(o, "truncated")};
        // An empty entries list is accepted, but a missing one is refused. The first bad entry
        // fails the whole event, so a partly read plan is never returned.
        case 6: {
            ev::Plan p;
            for (const auto& e : array(need(o, "entries"))) {
                p.entries.push_back(readPlanEntry(e));
            }
            return p;
        }
        case 7: {
            ev::ApprovalRequest r{reqStr(o, "id"), reqStr(o, "title"), reqStr(o, "detail"), {}};
            for (const auto& e : array(need(o, "options"))) {
                r.options.push_back(readOption(e));
            }
            return r;
        }
        case 8:
            return ev::ApprovalResolved{reqStr(o, "id"),
                                        readEnum<ApprovalOutcome>(need(o, "outcome"), kOutcomes)};
        // indexOf has already refused unknown names, so the only index left for this branch is 9,
        // the error event.
        default:
            return ev::Error{reqStr(o, "text")};
    }
}

Input readInputOrThrow(const Json& o) {
    const Json& tag = need(o, "input");
    if (!tag.is_string()) {
        throw Bad{};
    }
    switch (indexOf(kInputs, tag.get_ref<const std::string&>())) {
        case 0: {
            in::Prompt p{reqStr(o, "text"), {}};
            // Attachments may be missing, which reads as an empty list, but if present they must
            // be an array. Elements are copied as raw JSON without any check of their shape, so
            // whoever uses them has to validate them.
            if (const Json* a = member(o, "attachments")) {
                for (const auto& e : array(*a)) {
                    p.attachments.push_back(e);
                }
            }
            return p;
        }
        case 1:
            return in::ApprovalAnswer{reqStr(o, "id"), reqStr(o, "option")};
        default:
            return in::Cancel{};
    }
}

// The reverse of readEnum, which always writes the plain string form. The value is used as an
// index without a range check, so it must be a declared enumerator.
template <typename E, size_t N>
Json name(E v, const std::array<std::string_view, N>& names) {
    return Json(std::string(names[static_cast<size_t>(v)]));
}

// A false flag is left out altogether, which optBool reads back as false.
void setFlag(Json& o, const char* key, bool v) {
    if (v) {
        o[key] = true;
    }
}

// Joins several lambdas into one callable for std::visit. Without a catch-all among them, adding
// an alternative to Event or Input fails to compile until it gets a writer here.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// Only Bad is translated, so exceptions of other types, such as a failed allocation, pass through
// unchanged.
Event readEvent(const Json& object) {
    try {
        return readEventOrThrow(object);
    } catch (const Bad&) {
        fail(Kind::Message, "structured event");
    }
}

Input readInput(const Json& object) {
    try {
        return readInputOrThrow(object);
    } catch (const Bad&) {
        fail(Kind::Message, "structured input");
    }
}

StructuredBody readStructuredBody(const Json& value) {
    if (!value.is_object() || value.empty()) {
        fail(Kind::Message, "structured body");
    }
    // When both members are present, event wins and input is ignored.
    if (value.contains("event")) {
        return readEvent(value);
    }
    if (value.contains("input")) {
        return readInput(value);
    }
    fail(Kind::Message, "structured body");
}

Json writeApprovalOptions(const std::vector<ApprovalOption>& options) {
    Json a = Json::array();
    for (const auto& opt : options) {
        Json o = Json::object();
        o["id"] = opt.id;
        o["label"] = opt.label;
        o["kind"] = name(opt.kind, kOptionKinds);
        a.push_back(std::move(o));
    }
    return a;
}

Json writeEvent(const Event& event) {
    Json o = Json::object();
    // The tag comes from the variant index, not from the visitor below, so a mismatch with the
    // table order would compile and write the wrong name.
    o["event"] = std::string(kEvents[event.index()]);
    std::visit(Overload{
                   [&](const ev::Status& e) { o["state"] = name(e.state, kStates); },
                   [&](const ev::Message& e) {
                       o["id"] = e.id;
                       o["role"] = name(e.role, kRoles);
                       o["text"] = e.text;
                       setFlag(o, "append", e.append);
                       setFlag(o, "final", e.final);
                   },
                   [&](const ev::Thought& e) {
                       o["id"] = e.id;
                       o["text"] = e.text;
                       setFlag(o, "append", e.append);
                   },
                   [&](const ev::ToolCall& e) {
                       o["id"] = e.id;
                       o["title"] = e.title;
                       o["kind"] = name(e.kind, kToolKinds);
                       o["status"] = name(e.status, kToolStatuses);
                       // Empty and missing input are the same thing to optStr, so leaving it out
                       // loses nothing.
                       if (!e.input.empty()) {
                           o["input"] = e.input;
                       }
                   },
                   [&](const ev::ToolResult& e) {
                       o["id"] = e.id;
                       o["text"] = e.text;
                       if (e.exitCode) {
                           // Non-negative codes are unsigned, as a parsed text holds them.
                           if (*e.exitCode >= 0) {
                               // The signedness matters to code that inspects the stored number
                               // type: optExitCode, for one, takes 0 through its unsigned branch
                               // and -1 through the signed one.
                               o["exitCode"] = static_cast<uint64_t>(*e.exitCode);
                           } else {
                               o["exitCode"] = static_cast<int64_t>(*e.exitCode);
                           }
                       }
                       setFlag(o, "truncated", e.truncated);
                   },
                   [&](const ev::Diff& e) {
                       o["toolCallId"] = e.toolCallId;
                       o["path"] = e.path;
                       o["unified"] = e.unified;
                       setFlag(o, "truncated", e.truncated);
                   },
                   [&](const ev::Plan& e) {
                       Json a = Json::array();
                       for (const auto& p : e.entries) {
                           Json entry = Json::object();
                           entry["text"] = p.text;
                           entry["status"] = name(p.status, kPlanStatuses);
                           a.push_back(std::move(entry));
                       }
                       o["entries"] = std::move(a);
                   },
                   [&](const ev::ApprovalRequest& e) {
                       o["id"] = e.id;
                       o["title"] = e.title;
                       o["detail"] = e.detail;
                       o["options"] = writeApprovalOptions(e.options);
                   },
                   [&](const ev::ApprovalResolved& e) {
                       o["id"] = e.id;
                       o["outcome"] = name(e.outcome, kOutcomes);
                   },
                   [&](const ev::Error& e) { o["text"] = e.text; },
               },
               event);
    return o;
}

Json writeInput(const Input& input) {
    Json o = Json::object();
    o["input"] = std::string(kInputs[input.index()]);
    std::visit(Overload{
                   [&](const in::Prompt& p) {
                       o["text"] = p.text;
                       Json a = Json::array();
                       for (const auto& v : p.attachments) {
                           a.push_back(v);
                       }
                       // Written even when empty, although the reader would accept its absence.
                       o["attachments"] = std::move(a);
                   },
                   [&](const in::ApprovalAnswer& a) {
                       o["id"] = a.id;
                       o["option"] = a.option;
                   },
                   [&](const in::Cancel&) {},
               },
               input);
    return o;
}

Json writeStructuredBody(const StructuredBody& body) {
    if (const auto* e = std::get_if<Event>(&body)) {
        return writeEvent(*e);
    }
    // Reached when body holds no Event; std::get throws if it does not hold an Input either.
    return writeInput(std::get<Input>(body));
}

}  // namespace velmarin::shell::structured
