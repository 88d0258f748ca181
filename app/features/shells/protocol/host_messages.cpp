/*
 * Turns the host's decoded JSON messages into typed values and puts output chunks back in byte
 * order. readHostMessage takes one parsed message of any kind, while readOutList scans the raw
 * text of a list that holds nothing but output and gives up at the first deviation.
 * OutputReassembly then takes chunks by offset: place() hands on or stores, snapshot() moves the
 * position and drain() releases what that position has reached.
 */
#include "app/features/shells/protocol/host_messages.h"

#include <cmath>

#include "crypto_core/encoding.h"

namespace velmarin::shells {

namespace {

using jsonkit::Value;

// A number, truncated toward zero; the host's offsets are unsigned.
uint64_t unsignedField(const Value& object, const char* key) {
    const Value* v = jsonkit::find(object, key);
    if (v != nullptr) {
        if (v->is_number_unsigned()) return v->get<uint64_t>();
        if (v->is_number_integer() && v->get<int64_t>() >= 0) return v->get<uint64_t>();
        if (v->is_number_float()) {
            const double d = v->get<double>();
            // The upper bound is 2^64, the first double that no longer fits, so the cast below is
            // defined. 1.9 gives 1 and -0.5 gives 0, while -1.0 is refused.
            if (std::isfinite(d) && d > -1.0 && d < 18446744073709551616.0)
                return d < 0 ? 0 : static_cast<uint64_t>(d);
        }
    }
    throw jsonkit::TypeError(std::string("\"") + key + "\" is not an offset");
}

int64_t intField(const Value& object, const char* key) {
    const Value* v = jsonkit::find(object, key);
    if (v != nullptr && v->is_number()) {
        if (v->is_number_unsigned()) {
            const auto u = v->get<uint64_t>();
            // An unsigned value above INT64_MAX would turn negative in the cast, so it falls
            // through to the throw.
            if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
        } else if (v->is_number_integer()) {
            return v->get<int64_t>();
        } else if (auto t = jsonkit::truncateToInt(v->get<double>())) {
            return *t;
        }
    }
    throw jsonkit::TypeError(std::string("\"") + key + "\" is not a number");
}

std::optional<int64_t> optionalIntField(const Value& object, const char* key) {
    const Value* v = jsonkit::find(object, key);
    // An absent key and an explicit null mean the same; a value that is there must still be a
    // number, or intField throws.
    if (v == nullptr || v->is_null()) return std::nullopt;
    return intField(object, key);
}

std::optional<std::string> optionalTextField(const Value& object, const char* key) {
    const Value* v = jsonkit::find(object, key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) throw jsonkit::TypeError(std::string("\"") + key + "\" is not a text");
    return v->get<std::string>();
}

void base64Field(const Value& object, const char* key, Bytes& out) {
    const Value* v = jsonkit::find(object, key);
    if (v == nullptr || !v->is_string())
        throw jsonkit::TypeError(std::string("\"") + key + "\" is not a text");
    if (!crypto::base64DecodeInto(v->get_ref<const std::string&>(), out))
        throw jsonkit::FormatError(std::string("\"") + key + "\" is not base64");
}

}  // namespace

std::optional<HostMessage> readHostMessage(const Value& m) {
    if (!m.is_object()) throw jsonkit::TypeError("a message is not an object");
    const Value* typeValue = jsonkit::find(m, "type");
    // No usable type is not an error: the message is skipped like one of an unknown type, and only
    // bad fields of a known type throw.
    if (typeValue == nullptr || !typeValue->is_string()) return std::nullopt;
    const std::string& type = typeValue->get_ref<const std::string&>();
    if (type == "out") {
        HostOut out;
        out.offset = unsignedField(m, "offset");
        base64Field(m, "data", out.data);
        return out;
    }
    if (type == "snapshot") {
        HostSnapshot s;
        s.offset = unsignedField(m, "offset");
        s.redraw.cols = static_cast<int>(intField(m, "cols"));
        s.redraw.rows = static_cast<int>(intField(m, "rows"));
        base64Field(m, "data", s.redraw.data);
        return s;
    }
    if (type == "roles") {
        ShellRoles roles;
        roles.typist = optionalTextField(m, "typist");
        const Value* viewers = jsonkit::find(m, "viewers");
        // An absent or null list leaves the viewers empty, and a viewer without a client or label
        // gets empty texts instead of being refused.
        if (viewers != nullptr && !viewers->is_null()) {
            if (!viewers->is_array()) throw jsonkit::TypeError("\"viewers\" is not a list");
            for (const Value& v : *viewers) {
                if (!v.is_object()) throw jsonkit::TypeError("a viewer is not an object");
                roles.viewers.push_back({optionalTextField(v, "client").value_or(""),
                                         optionalTextField(v, "label").value_or("")});
            }
        }
        return roles;
    }
    if (type == "exit") return ShellExit{optionalIntField(m, "code")};
    if (type == "host_stopping")
        return ShellHostStopping{optionalIntField(m, "in_seconds").value_or(0)};
    if (type == "error") return ShellError{optionalTextField(m, "code").value_or("")};
    if (type == "rekey") {
        HostRekey r;
        r.switchAt = unsignedField(m, "switch_at");
        const Value* request = jsonkit::find(m, "request");
        // Anything but a boolean true counts as no request, so a wrong type here does not throw,
        // unlike switch_at.
        r.request = request != nullptr && request->is_boolean() && request->get<bool>();
        return r;
    }
    if (type == "structured") {
        const Value* body = jsonkit::find(m, "body");
        if (body != nullptr && body->is_object()) return ShellStructured{*body};
    }
    return std::nullopt;
}

// Accepts one exact spelling, with no spaces and the keys in this order:
// [{"type":"out","offset":12,"data":"aGk="}] gives one chunk at offset 12 with the two bytes "hi".
// A single element that differs rejects the whole list, so no partial result gets out.
std::optional<std::vector<HostOut>> readOutList(std::string_view text) {
    static constexpr std::string_view kHead = R"({"type":"out","offset":)";
    static constexpr std::string_view kData = R"(,"data":")";
    std::size_t at = 0;
    auto take = [&](std::string_view s) {
        // Moves `at` only on a match, so `at` never passes the end of the text, where substr would
        // throw.
        if (text.substr(at, s.size()) != s) return false;
        at += s.size();
        return true;
    };
    std::vector<HostOut> out;
    if (!take("[")) return std::nullopt;
    if (take("]")) return at == text.size() ? std::optional(std::move(out)) : std::nullopt;
    while (true) {
        if (!take(kHead)) return std::nullopt;
        const std::size_t digits = at;
        uint64_t offset = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            const auto d = static_cast<uint64_t>(text[at] - '0');
            // Tests before multiplying, so the offset cannot wrap: after 1844674407370955161 a
            // digit 5 still fits and gives UINT64_MAX, while a 6 is refused.
            if (offset > (UINT64_MAX - d) / 10) return std::nullopt;
            offset = offset * 10 + d;
            ++at;
        }
        const std::size_t n = at - digits;
        // JSON allows no empty number and no leading zero, so "0" passes but "" and "007" do not.
        if (n == 0 || (n > 1 && text[digits] == '0')) return std::nullopt;
        if (!take(kData)) return std::nullopt;
        const std::size_t end = text.find('"', at);
        if (end == std::string_view::npos) return std::nullopt;
        HostOut chunk{offset, {}};
        if (!crypto::base64DecodeInto(text.substr(at, end - at), chunk.data)) return std::nullopt;
        at = end;
        if (!take("\"}")) return std::nullopt;
        out.push_back(std::move(chunk));
        if (take("]")) break;
        if (!take(",")) return std::nullopt;
    }
    if (at != text.size()) return std::nullopt;
    return out;
}

// A chunk ahead of the delivered offset is stored or dropped and adds nothing to `out`; one at or
// behind it hands on its new part and may free stored ones.
void OutputReassembly::place(uint64_t offset, Bytes data, Bytes& out) {
    const uint64_t n = data.size();
    if (offset > delivered_) {
        // Past the window (written so that no offset wraps), or more waiting
        // than the window holds: not from a host that keeps to its credit.
        if (offset - delivered_ > window_ || n > window_ - (offset - delivered_)) return;
        auto it = early_.find(offset);
        const uint64_t replaced = it == early_.end() ? 0 : it->second.size();
        // For the same offset the longer chunk wins: with 10 bytes waiting, 6 are dropped and 15
        // replace them, adding 5 to the count. An empty chunk never waits.
        if (n <= replaced || waitingBytes_ - replaced + n > window_) return;
        waitingBytes_ = waitingBytes_ - replaced + n;
        if (it == early_.end()) {
            early_.emplace(offset, std::move(data));
        } else {
            it->second = std::move(data);
        }
        return;
    }
    if (offset + n > delivered_) {
        // Skips the bytes already handed on: with 100 delivered, 25 bytes at offset 90 give from =
        // 10, so the last 15 go out and the offset becomes 115.
        const auto from = static_cast<std::ptrdiff_t>(delivered_ - offset);
        if (out.empty() && from == 0) {
            out = std::move(data);
        } else {
            out.insert(out.end(), data.begin() + from, data.end());
        }
        delivered_ = offset + n;
    }
    drain(out);
}

// Releases nothing itself; drain() has to follow for chunks the new offset reaches. At 100, a
// 20-byte chunk from 80 goes, while one from 90 stays and later yields its last 10 bytes.
void OutputReassembly::snapshot(uint64_t offset) {
    delivered_ = offset;
    for (auto it = early_.begin(); it != early_.end();) {
        if (it->first + it->second.size() <= offset) {
            waitingBytes_ -= it->second.size();
            it = early_.erase(it);
        } else {
            ++it;
        }
    }
}

void OutputReassembly::drain(Bytes& out) {
    while (!early_.empty()) {
        // The map is ordered by offset, so when the first chunk lies past the delivered offset,
        // all the others do too.
        auto it = early_.begin();
        if (it->first > delivered_) break;
        // The bytes and the key are taken out first, because erasing the entry invalidates the
        // iterator.
        Bytes chunk = std::move(it->second);
        const uint64_t k = it->first;
        early_.erase(it);
        waitingBytes_ -= chunk.size();
        // Stored chunks may overlap; one that an earlier chunk has covered in full is discarded
        // here, though its bytes still leave the waiting count.
        if (k + chunk.size() > delivered_) {
            const auto from = static_cast<std::ptrdiff_t>(delivered_ - k);
            out.insert(out.end(), chunk.begin() + from, chunk.end());
            delivered_ = k + chunk.size();
        }
    }
}

}  // namespace velmarin::shells
