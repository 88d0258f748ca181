// The interactive account sign-in as the screens run it, without GTK: one
// attempt at a time, and how it ended.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/services/identity/identity_service.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::features {

enum class SignInOutcome { signedIn, cancelled, failed, busy };

class SignInFlow {
public:
    enum class Kind { plain, anotherAccount };

    bool busy() const { return *busy_; }

    // Runs the sign-in unless one is running (then `busy`). On success the
    // account state is rebuilt. A cancellation in the browser (the time
    // limit included) is `cancelled`; every other failure `failed`, logged
    // by its type only.
    async::Future<SignInOutcome> run(state::ProviderContainer& providers, Kind kind = Kind::plain);

    // The user the last successful sign-in signed in.
    const std::string& signedInUser() const { return *user_; }

private:
    std::shared_ptr<bool> busy_ = std::make_shared<bool>(false);
    std::shared_ptr<std::string> user_ = std::make_shared<std::string>();
};

}  // namespace velmarin::features
