#include "app/features/account/velmarin_face_stand_ins.h"

namespace velmarin::features {

async::Future<bool> askAndCopyVelmarinFace(state::ProviderContainer&, ui::ViewHost&,
                                           std::optional<std::string>) {
    return async::Future<bool>::ready(false);
}

std::optional<std::string> shrinkForVelmarinFace(const std::string&) {
    return std::nullopt;
}

}  // namespace velmarin::features
