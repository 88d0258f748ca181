/*
 * Answers the question about the Velmarin face with a ready false, using none of its arguments.
 */
#include "app/features/account/velmarin_face_stand_ins.h"

namespace velmarin::features {

async::Future<bool> askAndCopyVelmarinFace(state::ProviderContainer&, ui::ViewHost&,
                                           std::optional<std::string>) {
    return async::Future<bool>::ready(false);
}

}  // namespace velmarin::features
