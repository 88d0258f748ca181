// Who a key package or a pinned root belongs to, read on the application
// side without the engine: the identity inside a key package, pin subjects
// (a velmarin, or a velmarin, 0x1F and a person id) and contact tags.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/key_value_store.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

inline constexpr char kUnitSeparator = '\x1F';

struct KeyPackageIdentity {
    std::string velmarin;                 // never empty
    std::optional<std::string> deviceId;  // the delegation's "device_id"
    // The delegation's "device_kind" (else its "device_class"): "agent" for
    // an agent; a device's own session delegation names none.
    std::optional<std::string> deviceKind;
    std::optional<std::vector<uint8_t>> rootPublicKey;  // exactly 32 bytes

    // Reads an MLS message carrying a key package down to its basic
    // credential. Anything unreadable gives none; never throws.
    static std::optional<KeyPackageIdentity> parse(ByteSpan bytes);
};

bool isPersonSubject(std::string_view subject);
std::string velmarinOfSubject(std::string_view subject);
// The part after the first 0x1F when it is not empty.
std::optional<std::string> personIdOfSubject(std::string_view subject);
std::string personPinSubject(std::string_view velmarin, std::string_view personId);
// "person" or "owner".
std::string pinSubjectKind(std::string_view subject);
// Every 0x1F written as "#person:", the form keyring keys carry.
std::string pinSubjectStorageKey(std::string_view subject);

// Contact tags of person subjects, read from "person_tag.v1.<storage key>".
class PersonTagDirectory {
public:
    explicit PersonTagDirectory(std::shared_ptr<data::KeyValueStore> store)
        : store_(std::move(store)) {}

    // None for an owner subject (without reading) and for a missing or empty
    // value; keyring failures reach the caller.
    async::Future<std::optional<std::string>> tagFor(std::string subject);

    static std::string keyFor(std::string_view subject) {
        return "person_tag.v1." + pinSubjectStorageKey(subject);
    }

private:
    std::shared_ptr<data::KeyValueStore> store_;
};

}  // namespace velmarin::crypto
