// The state entries of the Velmarin face: downloading the account photo,
// the copier that puts a photo on the user's own Velmarin, the "already
// asked" flag per Velmarin and whether to offer the account photo now.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/identity/velmarin_face.h"
#include "app/storage/secure_store.h"
#include "toolkit/state/container.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

using VelmarinFaceDownload = identity::VelmarinFaceCopier::Download;

// The CDN base the avatar URLs start with.
extern const state::Provider<std::string> avatarCdnBaseProvider;
extern const state::Provider<VelmarinFaceDownload> velmarinFaceDownloadProvider;
// None without a client of a paired session.
extern const state::Provider<std::shared_ptr<identity::VelmarinFaceCopier>>
    velmarinFaceCopierProvider;
extern const state::ProviderFamily<std::shared_ptr<data::SimpleFlagStore>, std::string>
    velmarinFaceAskedStoreProvider;
extern const state::FutureProviderFamily<bool, std::string> velmarinFaceAskedProvider;
extern const state::Provider<bool> velmarinFaceOfferProvider;

async::Future<void> markVelmarinFaceAsked(state::ProviderContainer& c, std::string address);

}  // namespace velmarin::providers
