// The readers of what the MLS engine says about members, all of it made from
// the members' own credentials: a member's identity bytes, the roster's
// leaves and pin subjects, and the stored device delegation's expiry. The
// first byte picks the reader; nothing may crash, and what a reader gives
// must hold together.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ffi/mls_bindings.h"
#include "app/services/mls/roster_readers.h"
#include "toolkit/json/value.h"

using namespace velmarin;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

void memberIdentity(crypto::ByteSpan bytes) {
    ffi::MlsMemberIdentity id;
    try {
        id = ffi::MlsMemberIdentity::parse(bytes);
    } catch (const jsonkit::FormatError&) {
        return;
    }
    // The bytes the engine would write for it name the same member.
    std::vector<uint8_t> again(id.velmarin.begin(), id.velmarin.end());
    if (id.deviceId) {
        again.push_back(0x1F);
        again.insert(again.end(), id.deviceId->begin(), id.deviceId->end());
    }
    check(ffi::MlsMemberIdentity::parse(again) == id);
    (void)id.toString();
}

void rosterSubjects(const std::string& text) {
    try {
        for (const auto& leaf : crypto::readRosterSubjects(text))
            (void)leaf.subject.size();
    } catch (const jsonkit::FormatError&) {
    } catch (const jsonkit::TypeError&) {
    }
}

void delegationExpiry(const std::string& text) {
    using namespace std::chrono;
    const async::WallTime now{seconds(1'798'761'600)};
    const seconds within{2'592'000};
    // What must be renewed now must be renewed later too.
    const bool dueNow = crypto::delegationExpiresWithin(text, now, within);
    const bool dueLater = crypto::delegationExpiresWithin(text, now + hours(24), within);
    check(!dueNow || dueLater);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const crypto::ByteSpan bytes(data + 1, size - 1);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            memberIdentity(bytes);
            break;
        case 1:
            for (const auto& leaf : crypto::readRosterLeaves(text))
                check(!leaf.deviceId || !leaf.deviceId->empty());
            break;
        case 2:
            rosterSubjects(text);
            break;
        default:
            delegationExpiry(text);
            break;
    }
    return 0;
}
