/*
 * Builds the intake behind its provider and closes its stream on disposal; the callback's own
 * pointer keeps it alive until then.
 */
#include "app/features/location_sharing/shared_text_intake.h"

namespace velmarin::sharing {

const state::Provider<std::shared_ptr<SharedTextIntake>> sharedTextIntakeProvider(
    [](state::Ref& ref) {
        auto intake = std::make_shared<SharedTextIntake>();
        ref.onDispose([intake] { intake->dispose(); });
        return intake;
    },
    {"sharedTextIntake"});

}  // namespace velmarin::sharing
