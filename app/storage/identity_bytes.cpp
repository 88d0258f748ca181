/*
 * Extracts an identity from key package bytes and takes apart the subject strings under which
 * roots are pinned. KeyPackageIdentity::parse walks a Reader over the binary fields in their wire
 * order until it reaches the credential, then reads that as JSON. Reader signals bad input by
 * throwing, and parse turns this into an empty result. The subject functions all rest on one rule:
 * the first unit separator divides the velmarin from the person id, and a subject without one is
 * an owner. PersonTagDirectory applies the same rule before it looks up a tag.
 */
#include "app/storage/identity_bytes.h"

#include <stdexcept>

#include "json_core/json.h"
#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

namespace {

// A cursor over the bytes of an MLS message (RFC 9420 encodings).
class Reader {
public:
    explicit Reader(ByteSpan bytes) : bytes_(bytes) {}

    uint8_t byte() {
        if (pos_ >= bytes_.size()) throw std::out_of_range("truncated");
        return bytes_[pos_++];
    }
    uint16_t u16() {
        // The high byte is read in a statement of its own because C++ does not fix which operand
        // of | is evaluated first. Bytes 00 05 give 5.
        const uint16_t hi = byte();
        return static_cast<uint16_t>((hi << 8) | byte());
    }
    // The variable-length size of RFC 9420 section 2.1.2; sizes that are not
    // minimally encoded are accepted.
    uint64_t vectorLength() {
        const uint8_t first = byte();
        // The top two bits of the first byte tell how many bytes follow: 0, 1 or 3. The low six
        // bits start the size. For 41 02 the width is 1 and the size starts at 1, so the result is
        // (1 << 8) | 2 = 258.
        const int width = first >> 6;
        if (width == 3) throw std::invalid_argument("invalid length prefix");
        uint64_t size = first & 0x3F;
        const int more = width == 0 ? 0 : width == 1 ? 1 : 3;
        for (int i = 0; i < more; ++i)
            size = (size << 8) | byte();
        return size;
    }
    ByteSpan opaque() {
        const uint64_t size = vectorLength();
        // Comparing with what is left, instead of adding size to pos_, cannot overflow, since pos_
        // never passes the end. The span returned is a view into the input and is valid only as
        // long as that input.
        if (size > bytes_.size() - pos_) throw std::out_of_range("truncated");
        ByteSpan out = bytes_.subspan(pos_, size);
        pos_ += size;
        return out;
    }

private:
    ByteSpan bytes_;
    size_t pos_ = 0;
};

constexpr uint16_t kWireFormatKeyPackage = 5;
constexpr uint16_t kBasicCredential = 1;

// A missing, undecodable or wrongly sized root gives none without failing parse, so an identity
// can come back without a root key.
std::optional<std::vector<uint8_t>> rootOf(const jsonkit::Value& identity) {
    const auto* root = jsonkit::find(identity, "root_public_key");
    if (root == nullptr || !root->is_string()) return std::nullopt;
    auto key = jsonkit::base64DecodeAnyAlphabet(root->get_ref<const std::string&>());
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

}  // namespace

std::optional<KeyPackageIdentity> KeyPackageIdentity::parse(ByteSpan bytes) {
    try {
        Reader r(bytes);
        // Fields that are not needed must still be read, in this order, because each read moves
        // the cursor to the next one.
        r.u16();  // protocol version
        if (r.u16() != kWireFormatKeyPackage) return std::nullopt;
        r.u16();     // key package version
        r.u16();     // cipher suite
        r.opaque();  // init key
        r.opaque();  // leaf encryption key
        r.opaque();  // leaf signature key
        if (r.u16() != kBasicCredential) return std::nullopt;
        ByteSpan identityBytes = r.opaque();
        std::string_view text(reinterpret_cast<const char*>(identityBytes.data()),
                              identityBytes.size());
        // The text is checked as UTF-8 before it reaches the JSON parser.
        if (!json::isValidUtf8(text)) return std::nullopt;
        auto identity = jsonkit::parse(text);
        if (!identity || !identity->is_object()) return std::nullopt;
        auto velmarin = jsonkit::tolerantString(*identity, "velmarin");
        if (!velmarin || velmarin->empty()) return std::nullopt;
        KeyPackageIdentity out;
        out.velmarin = *velmarin;
        if (const auto* d = jsonkit::find(*identity, "delegation");
            d != nullptr && d->is_object()) {
            auto device = jsonkit::tolerantString(*d, "device_id");
            if (device && !device->empty()) out.deviceId = std::move(device);
            auto kind = jsonkit::tolerantString(*d, "device_kind");
            // An empty "device_kind" is treated like a missing one, so
            // {"device_kind":"","device_class":"agent"} gives "agent".
            if (!kind || kind->empty()) kind = jsonkit::tolerantString(*d, "device_class");
            if (kind && !kind->empty()) out.deviceKind = std::move(kind);
        }
        out.rootPublicKey = rootOf(*identity);
        return out;
    } catch (const std::exception&) {
        // Truncated input and bad length prefixes end here, as do exceptions from the JSON steps.
        return std::nullopt;
    }
}

bool isPersonSubject(std::string_view subject) {
    return subject.find(kUnitSeparator) != std::string_view::npos;
}

std::string velmarinOfSubject(std::string_view subject) {
    // Without a separator, find gives npos and substr returns the whole subject, so an owner
    // subject is its own velmarin.
    return std::string(subject.substr(0, subject.find(kUnitSeparator)));
}

std::optional<std::string> personIdOfSubject(std::string_view subject) {
    const auto at = subject.find(kUnitSeparator);
    // A subject ending in the separator has no person id, though isPersonSubject still says true
    // for it.
    if (at == std::string_view::npos || at + 1 == subject.size()) return std::nullopt;
    return std::string(subject.substr(at + 1));
}

std::string personPinSubject(std::string_view velmarin, std::string_view personId) {
    std::string out(velmarin);
    out += kUnitSeparator;
    out += personId;
    return out;
}

std::string pinSubjectKind(std::string_view subject) {
    return isPersonSubject(subject) ? "person" : "owner";
}

std::string pinSubjectStorageKey(std::string_view subject) {
    std::string out;
    // This is only a starting size: each separator grows from one character to eight, as when "a",
    // 0x1F, "b" becomes "a#person:b".
    out.reserve(subject.size());
    for (char c : subject) {
        if (c == kUnitSeparator) {
            out += "#person:";
        } else {
            out += c;
        }
    }
    return out;
}

async::Future<std::optional<std::string>> PersonTagDirectory::tagFor(std::string subject) {
    if (!isPersonSubject(subject)) co_return std::nullopt;
    auto value = co_await store_->read(keyFor(subject));
    if (!value || value->empty()) co_return std::nullopt;
    co_return value;
}

}  // namespace velmarin::crypto
