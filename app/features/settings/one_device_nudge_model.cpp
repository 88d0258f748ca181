/*
 * Joins the session address, the enrollment list and the dismissal flag into one answer, worked
 * out again on each shownFor() call instead of being stored. follow() keeps velmarin_ in step with
 * the active session and moves the flag subscription along with it. Changes to the list or the
 * flag only run changed_, and the owner then asks again.
 */
#include "app/features/settings/one_device_nudge_model.h"

#include "app/features/settings/device_groups.h"
#include "app/providers/account_nudge.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/device_join.h"
#include "toolkit/async/future.h"

namespace velmarin::settings {

std::optional<std::string> oneDeviceNudgeAddress(
    const std::optional<std::string>& sessionVelmarin,
    const state::AsyncValue<std::vector<data::Enrollment>>& enrollments,
    const state::AsyncValue<bool>& dismissed) {
    if (!sessionVelmarin) return std::nullopt;
    const auto* list = enrollments.valueOrNull();
    // The count must be exactly 1: an empty list and a list with two human devices both give no
    // address. Without a known list there is no answer either.
    if (list == nullptr || DeviceGroups::humanCount(*list) != 1) return std::nullopt;
    const bool* flag = dismissed.valueOrNull();
    if (flag == nullptr || *flag) return std::nullopt;
    return sessionVelmarin;
}

OneDeviceNudgeModel::OneDeviceNudgeModel(state::ProviderContainer& providers,
                                         std::function<void()> changed)
    : providers_(providers), changed_(std::move(changed)) {
    pairingSub_ = providers_.listen(
        providers::chatPairingProvider, [this](const auto*, const auto&) { follow(); }, false);
    enrollmentsSub_ = providers_.listen(
        providers::enrollmentsProvider, [this](const auto*, const auto&) { changed_(); }, false);
    follow();
}

OneDeviceNudgeModel::~OneDeviceNudgeModel() = default;

void OneDeviceNudgeModel::follow() {
    const auto session = providers::activeSessionOf(providers_);
    std::optional<std::string> velmarin;
    if (session) velmarin = session->velmarin;
    if (velmarin != velmarin_) {
        velmarin_ = velmarin;
        // The former address's subscription is dropped before the new one starts, and with no
        // session none is left.
        dismissedSub_ = {};
        if (velmarin_)
            dismissedSub_ =
                providers_.listen(providers::oneDeviceNudgeDismissedProvider(*velmarin_),
                                  [this](const auto*, const auto&) { changed_(); });
    }
    changed_();
}

std::optional<std::string> OneDeviceNudgeModel::shownFor() const {
    if (!velmarin_) return std::nullopt;
    return oneDeviceNudgeAddress(
        velmarin_, providers_.read(providers::enrollmentsProvider),
        providers_.read(providers::oneDeviceNudgeDismissedProvider(*velmarin_)));
}

void OneDeviceNudgeModel::dismiss() {
    // Asks again at the moment of the click, so nothing is written once the card's conditions no
    // longer hold.
    const auto address = shownFor();
    if (!address) return;
    async::detach(providers::dismissOneDeviceNudge(providers_, *address),
                  "one-device nudge dismissal");
}

void OneDeviceNudgeModel::refreshOnce() {
    if (refreshed_) return;
    refreshed_ = true;
    providers_.read(providers::enrollmentsProvider.notifier())->refresh();
}

}  // namespace velmarin::settings
