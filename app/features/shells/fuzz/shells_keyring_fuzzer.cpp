// Values read back from the keyring: host pins, snippet records, the shell
// secret and the presence key.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/features/shells/data/host_pins.h"
#include "app/features/shells/data/keyring_values.h"
#include "app/features/shells/data/snippet_store.h"
#include "app/platform/shell_presence_key.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    // A refused value gives none; a pin that is read must have exactly 32 bytes, or the run traps.
    if (auto pin = shells::HostPins::readPin(value); pin && pin->size() != 32) __builtin_trap();
    for (const auto& s : shells::SnippetStore::readRecord(value)) {
        // Reading a record drops empty texts and puts the text in place of an empty label, so
        // neither may come back empty.
        if (s.text.empty() || s.label.empty()) __builtin_trap();
        (void)shells::SnippetStore::cutToUtf16Units(s.text, shells::kMaxSnippetUnits);
    }
    // The same length rule as for the pin.
    if (auto secret = shells::readDhSecret(value); secret && secret->size() != 32) __builtin_trap();
    (void)platform::readPresenceKey(value);
    return 0;
}
