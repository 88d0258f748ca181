/*
 * Turns stored and received text into typed MLS values, and writes the identity record back out as
 * JSON. The readers check the outer shape first and then the members, so a result is built from
 * checked parts. Failures take two forms: the identity record and the root-key answer throw, while
 * the lists, times, owner file and revocation answer fall back to an empty or absent value. Text
 * that carries the seed is overwritten once it has been used.
 */
#include "app/services/mls/mls_records.h"

#include <algorithm>
#include <charconv>
#include <climits>

#include "crypto_core/encoding.h"
#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

namespace {

void wipe(std::string& text) {
    secureZero({reinterpret_cast<uint8_t*>(text.data()), text.size()});
}

std::optional<jsonkit::DateTime> timeAt(const jsonkit::Value& object, const char* key) {
    auto text = jsonkit::tolerantString(object, key);
    if (!text) return std::nullopt;
    return jsonkit::DateTime::parse(*text);
}

// The whole text has to be one number: "42" and "-3" pass, while "", "+5", " 7", "12x" and a value
// beyond long long give none.
std::optional<long long> integer(std::string_view s) {
    long long v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

std::string encodeIdentityRecord(const MlsIdentityRecord& record) {
    jsonkit::Value v = jsonkit::Value::object();
    v["v"] = 1;
    std::string seed = base64Encode(record.seed);
    v["seed"] = seed;
    // The JSON value holds its own copy by now, so this one can go; that copy is wiped in turn
    // after write() has read it.
    wipe(seed);
    v["root_public_key"] = base64Encode(record.rootPublicKey);
    v["delegation"] = record.delegation;
    std::string text = jsonkit::write(v);
    wipe(v["seed"].get_ref<std::string&>());
    return text;
}

MlsIdentityRecord decodeIdentityRecord(std::string_view text) {
    auto value = jsonkit::parse(text);
    if (!value || !value->is_object()) throw jsonkit::FormatError("unrecognized identity record");
    const auto* version = jsonkit::find(*value, "v");
    if (version == nullptr || jsonkit::asInt(*version) != 1)
        throw jsonkit::FormatError("unrecognized identity record");
    // Reached by pointer and not copied out, so that the wipe below clears the parsed value's own
    // text. The contains() test comes first because [] on a non-const object would insert a
    // missing member.
    auto* seedText = value->contains("seed") ? &(*value)["seed"] : nullptr;
    auto rootText = jsonkit::tolerantString(*value, "root_public_key");
    auto delegation = jsonkit::tolerantString(*value, "delegation");
    if (seedText == nullptr || !seedText->is_string() || !rootText || !delegation)
        throw jsonkit::FormatError("unrecognized identity record");
    auto seed = base64Decode(seedText->get_ref<const std::string&>());
    // Done before the lengths are checked, so the seed's text is gone on the throwing path too.
    wipe(seedText->get_ref<std::string&>());
    auto root = base64Decode(*rootText);
    if (!seed || !root || seed->size() != 32 || root->size() != 32) {
        if (seed) secureZero(*seed);
        throw jsonkit::FormatError("identity record has wrong key lengths");
    }
    MlsIdentityRecord record;
    record.seed = SecureBytes(ByteSpan(*seed));
    secureZero(*seed);
    std::copy(root->begin(), root->end(), record.rootPublicKey.begin());
    record.delegation = std::move(*delegation);
    return record;
}

std::vector<std::string> decodeRevokedList(std::string_view text) {
    std::vector<std::string> out;
    auto value = jsonkit::parse(text);
    if (!value || !value->is_array()) return out;
    for (const auto& element : *value) {
        if (!element.is_string()) break;
        const auto& id = element.get_ref<const std::string&>();
        // A repeat keeps its first place: ["a","b","a"] gives a, b.
        if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
    }
    return out;
}

std::vector<std::string> decodeTextList(std::string_view text) {
    std::vector<std::string> out;
    auto value = jsonkit::parse(text);
    if (!value || !value->is_array()) return out;
    for (const auto& e : *value) {
        if (e.is_string()) out.push_back(e.get<std::string>());
    }
    return out;
}

PcsTimes decodePcsTimes(std::string_view text) {
    auto value = jsonkit::parse(text);
    if (!value || !value->is_object()) return {};
    return PcsTimes{timeAt(*value, "a"), timeAt(*value, "c")};
}

std::optional<OwnerRecord> parseOwnerRecord(std::string_view text) {
    const char* ws = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(ws);
    if (first == std::string_view::npos) return std::nullopt;
    // Trims both ends: in " 12 7 ab\n" the first kept index is 1 and the last is 7, so 7
    // characters remain.
    text = text.substr(first, text.find_last_not_of(ws) - first + 1);
    std::vector<std::string_view> parts;
    while (true) {
        const auto at = text.find(' ');
        // With no space left, npos takes the rest. "12 7 ab" gives three parts, while a second
        // space after 12 adds an empty one and the count below refuses the line.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    if (parts.size() != 3) return std::nullopt;
    auto pid = integer(parts[0]);
    auto fd = integer(parts[1]);
    // The bound by INT_MAX keeps the cast below exact.
    if (!pid || !fd || *fd < 0 || *fd > INT_MAX) return std::nullopt;
    return OwnerRecord{*pid, static_cast<int>(*fd), std::string(parts[2])};
}

RootKeyAnswer readRootKeyAnswer(std::string_view body, const std::optional<std::string>& personId) {
    auto value = jsonkit::parse(body);
    if (!value || !value->is_object())
        throw jsonkit::FormatError("the answer is not a JSON object");
    RootKeyAnswer answer;
    // Checked before the key is read, so an answer about someone else yields no key. A missing
    // person_id compares unequal and lands here as well.
    if (personId && jsonkit::tolerantString(*value, "person_id") != personId) {
        answer.kind = RootKeyAnswer::Kind::otherPerson;
        return answer;
    }
    const std::string text = jsonkit::requireString(*value, "root_public_key");
    auto key = jsonkit::base64DecodeAnyAlphabet(text);
    if (!key) throw jsonkit::FormatError("root_public_key is not base64");
    if (key->size() != 32) {
        // A decodable key of another size is an answer, not an error; the key member keeps its
        // initial value, so callers look at the kind first.
        answer.kind = RootKeyAnswer::Kind::wrongLength;
        return answer;
    }
    std::copy(key->begin(), key->end(), answer.key.begin());
    return answer;
}

std::optional<bool> readRevocationAnswer(std::string_view deviceId, int status,
                                         std::string_view body) {
    if (status != 200) return std::nullopt;
    auto value = jsonkit::parse(body);
    if (!value || !value->is_object()) return std::nullopt;
    // A missing device_id is an empty optional and therefore differs from the id asked for.
    if (jsonkit::tolerantString(*value, "device_id") != deviceId) return std::nullopt;
    auto kind = jsonkit::tolerantString(*value, "kind");
    if (kind != "device" && kind != "agent_device" && kind != "operator_agent") return std::nullopt;
    const auto* revoked = jsonkit::find(*value, "revoked");
    if (revoked == nullptr || !revoked->is_boolean()) return std::nullopt;
    return !revoked->get<bool>();
}

}  // namespace velmarin::crypto
