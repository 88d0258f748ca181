// The MLS side's readers of outside bytes: keyring records, the lock's owner
// file and look-up answers. The first byte picks the reader; nothing may
// crash, throw anything but the readers' own errors, or read a key back
// differently after writing it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/services/mls/mls_records.h"
#include "app/storage/identity_bytes.h"
#include "app/storage/root_pin_records.h"
#include "toolkit/json/value.h"

using namespace velmarin::crypto;

namespace {

// Aborts instead of throwing, so a failed check cannot pass for a reader's refusal in the catch
// blocks below, and it still works where NDEBUG removes assert.
void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // The remainder maps every byte to a case: 0, 10 and 250 all pick case 0. The text after it
    // may be empty.
    switch (data[0] % 10) {
        case 0:
            if (auto pin = decodePinValue(text)) {
                auto again = decodePinValue(velmarin::jsonkit::write(pin->toJson()));
                check(again && again->key == pin->key && again->source == pin->source);
            }
            break;
        case 1:
            for (const auto& c : decodePinChanges(text)) {
                // The subject is handed over beside the JSON, so the comparison covers only
                // offered and pinned.
                auto again = RootPinChange::fromJson(c.subject, c.toJson());
                check(again && again->offered == c.offered && again->pinned == c.pinned);
            }
            break;
        case 2:
            try {
                auto record = decodeIdentityRecord(text);
                auto again = decodeIdentityRecord(encodeIdentityRecord(record));
                check(again.seed == record.seed && again.delegation == record.delegation);
            } catch (const velmarin::jsonkit::FormatError&) {
            }
            break;
        case 3:
            // Only cases 2 and 7 catch anything. An exception from this reader leaves the function
            // and stops the run, so bad text has to end in a normal return.
            decodeRevokedList(text);
            break;
        case 4:
            decodeTextList(text);
            break;
        case 5:
            decodePcsTimes(text);
            break;
        case 6:
            if (auto r = parseOwnerRecord(text)) check(r->fd >= 0);
            break;
        case 7:
            // The same answer is read without a person and then for "p1"; a refusal of the first
            // does not skip the second.
            for (const auto& person :
                 {std::optional<std::string>(), std::optional<std::string>("p1")}) {
                try {
                    readRootKeyAnswer(text, person);
                } catch (const velmarin::jsonkit::FormatError&) {
                } catch (const velmarin::jsonkit::TypeError&) {
                }
            }
            break;
        case 8:
            readRevocationAnswer("d1", 200, text);
            break;
        case 9:
            // This reader takes the raw bytes after the selector. Finding no identity is fine, but
            // one that is found must have a non-empty velmarin.
            if (auto id = KeyPackageIdentity::parse({data + 1, size - 1}))
                check(!id->velmarin.empty());
            break;
    }
    return 0;
}
