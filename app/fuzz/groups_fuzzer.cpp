// The group readers of outside bytes: the payload of every group message,
// the engine's extensions and roster texts, the client configuration's
// group features and group references. The first byte picks the reader;
// nothing may crash or throw anything but the readers' own errors, and what
// reads back must write and read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/services/groups/group_state.h"
#include "app/services/groups/membership_changes.h"

using namespace velmarin;
using namespace velmarin::groups;

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        switch (data[0] % 5) {
            case 0: {
                const auto payload = GroupPayload::decode(Bytes(data + 1, data + size));
                if (payload.avatar) {
                    check(payload.avatar->size() <= kMaxAvatarBytes);
                    const auto v = payload.verifiedAvatar(hexSha256(*payload.avatar));
                    check(v.has_value() && *v == *payload.avatar);
                }
                if (payload.memberName) check(!payload.memberName->empty());
                break;
            }
            case 1:
                if (auto x = GroupExtensions::fromEngineText(text)) {
                    auto again = GroupExtensions::fromEngineText(x->toJsonText());
                    check(again.has_value() && *again == *x);
                }
                break;
            case 2: {
                const auto roster = RosterEntry::listFromText(text);
                GroupExtensions x;
                for (const auto& leaf : roster)
                    x.roles.joinOrder.push_back(leaf.pinSubject);
                const auto state = GroupState::from(x, roster);
                std::size_t leaves = 0;
                for (const auto& m : state.members)
                    leaves += static_cast<std::size_t>(m.deviceCount);
                check(leaves == roster.size());
                const GroupSnapshot same{x, roster};
                check(deriveMembershipChanges(same, same, {}).empty());
                break;
            }
            case 3:
                if (auto v = jsonkit::parse(text)) {
                    const auto f = groupFeaturesOf(*v);
                    (void)f;
                }
                break;
            case 4: {
                const Bytes id = groupIdOf(text);
                check(groupRefOf(id) == text);
                break;
            }
        }
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
    return 0;
}
