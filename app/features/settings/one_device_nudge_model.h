// Whether a user whose velmarin has a single human device is asked to add
// a second one: the session's address, the enrollment list and the
// dismissal flag of that address, watched without any view.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/clients_wire.h"
#include "toolkit/state/async_value.h"
#include "toolkit/state/container.h"

namespace velmarin::settings {

// The rule over the watched values: the address when the card shows. An
// earlier enrollment list counts while it reloads; a flag still being
// read for the first time shows nothing.
std::optional<std::string> oneDeviceNudgeAddress(
    const std::optional<std::string>& sessionVelmarin,
    const state::AsyncValue<std::vector<data::Enrollment>>& enrollments,
    const state::AsyncValue<bool>& dismissed);

class OneDeviceNudgeModel {
public:
    // `changed` runs whenever the answer may have changed.
    OneDeviceNudgeModel(state::ProviderContainer& providers, std::function<void()> changed);
    ~OneDeviceNudgeModel();
    OneDeviceNudgeModel(const OneDeviceNudgeModel&) = delete;
    OneDeviceNudgeModel& operator=(const OneDeviceNudgeModel&) = delete;

    // The velmarin address the card is shown for, or none.
    std::optional<std::string> shownFor() const;
    // Writes the flag for the shown address; the card goes once it is read.
    void dismiss();
    // Reloads the enrollment list; only the first call does anything.
    void refreshOnce();

private:
    void follow();

    state::ProviderContainer& providers_;
    std::function<void()> changed_;
    std::optional<std::string> velmarin_;
    bool refreshed_ = false;
    state::ProviderSubscription pairingSub_, enrollmentsSub_, dismissedSub_;
};

}  // namespace velmarin::settings
