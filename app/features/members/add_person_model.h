// Adding a person to the own velmarin, without GTK: the name as it is sent
// and the one call that adds them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/api/clients_api.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::members {

inline constexpr int kNameLimit = 64;

// The text without white space at either end.
std::string trimmedName(std::string_view text);

struct MemberAdded {
    enum class Kind {
        skipped,  // no authenticated client, an empty name or a call under way
        added,
        failed,  // refused, not answered, or an answer without a text "id"
    } kind = Kind::skipped;
    std::string id;  // with `added`
};

// One createMember at a time; busy while it runs.
class MemberCreator {
public:
    explicit MemberCreator(std::shared_ptr<state::ProviderContainer> providers);

    bool busy() const { return *busy_; }
    async::Future<MemberAdded> add(std::string name, data::CreateMemberOptions options);

private:
    std::weak_ptr<state::ProviderContainer> providers_;
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
};

}  // namespace velmarin::members
