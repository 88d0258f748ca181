/*
 * Carries out sign-out, account deletion and the wipe of local data as chains of coroutines, with
 * no view involved. Single steps go through attemptStep, which turns an exception into a logged
 * warning and a false, so one failing step does not stop the next. signOutOfAccount gathers those
 * results, wipeLocalState drops them, and deleteAccountAndWipe starts the wipe only once the
 * server call has gone through. The provider container is held by pointer across the awaits, so it
 * must outlive the returned future.
 */
#include "app/features/settings/account_tiles_model.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <stdexcept>
#include <vector>

#include "app/data/api/account_api.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/database_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/onboarding.h"
#include "app/providers/profile_providers.h"
#include "app/providers/profile_switch.h"
#include "toolkit/log/logger.h"

namespace velmarin::settings {

namespace {

const log::Logger kLog("velmarin.account");

using Action = std::function<async::Future<void>()>;

// A removal that left steps behind counts as a failed wipe step.
async::Future<void> destroyProfile(profiles::RemovalEnvironment env, profiles::ProfileEntry entry) {
    auto removing =
        profiles::destroyProfileData(env.documents, std::move(entry), env.support, env.store);
    const profiles::RemovalResult left = co_await removing;
    if (left.empty()) co_return;
    // Two leftovers give "stepA (errorA), stepB (errorB)"; the throw below carries that text into
    // the one warning attemptStep logs for this profile.
    std::string names;
    for (const auto& [step, error] : left) {
        if (!names.empty()) names += ", ";
        names += std::string(profiles::toString(step)) + " (" + log::describeException(error) + ")";
    }
    throw std::runtime_error("not removed: " + names);
}

// Wraps the synchronous invalidate in a coroutine because attemptStep takes actions that return a
// future.
async::Future<void> invalidateAccount(state::ProviderContainer* providers) {
    providers->invalidate(providers::accountProvider);
    co_return;
}

}  // namespace

// The action is taken by value so that the coroutine frame owns it: a lambda that is itself a
// coroutine reaches its captures through its closure, which has to live until the await ends.
async::Future<bool> attemptStep(std::string what, std::string name, Action action) {
    std::exception_ptr failure;
    try {
        // The call stands inside the try too, so an action that throws before it returns a future
        // is caught like one that fails later.
        auto running = action();
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return true;
    kLog.warning(what + " \"" + name + "\" failed: " + log::describeException(failure));
    co_return false;
}

async::Future<bool> signOutOfAccount(state::ProviderContainer& providers) {
    auto* c = &providers;
    bool all = true;
    std::optional<std::string> subject;
    auto step = [](std::string name, Action action) {
        return attemptStep("sign-out step", std::move(name), std::move(action));
    };
    // The subject is fetched before the identity step, since the sessions step needs it
    // afterwards. Capturing it by reference works because this frame stays suspended until the
    // step has ended.
    auto reading = step("subject", [c, &subject]() -> async::Future<void> {
        auto active = c->read(providers::tokenStoreProvider)->activeAccount();
        subject = co_await active;
    });
    // The await stands left of &&, so the step runs even when all is already false; the other way
    // round, the first failure would skip the rest.
    all = co_await reading && all;
    auto identity =
        step("identity", [c] { return c->read(providers::identityServiceProvider)->signOut(); });
    all = co_await identity && all;
    if (subject) {
        auto sessions = step("sessions", [c, s = *subject]() -> async::Future<void> {
            auto out = c->read(providers::chatPairingProvider.notifier())->signOutAccount(s);
            co_await out;
            for (const auto& entry : profiles::profileScopedState())
                entry.invalidate(*c);
        });
        all = co_await sessions && all;
    }
    auto profile = step(
        "profile", [c] { return c->read(providers::accountRepositoryProvider)->clearProfile(); });
    all = co_await profile && all;
    auto chatOnly = step(
        "chat-only", [c] { return c->read(providers::chatOnlyModeProvider.notifier())->clear(); });
    all = co_await chatOnly && all;
    auto account = step("account", [c] { return invalidateAccount(c); });
    all = co_await account && all;
    co_return all;
}

async::Future<void> wipeLocalState(state::ProviderContainer& providers) {
    auto* c = &providers;
    auto step = [](std::string name, Action action) {
        return attemptStep("local wipe step", std::move(name), std::move(action));
    };
    auto messages =
        step("messages", [c] { return c->read(providers::messageDbProvider)->destroy(); });
    co_await messages;
    // Read before the sessions go: that empties the registry.
    const std::vector<profiles::ProfileEntry> entries =
        c->read(providers::profileRegistryDocProvider).entries;
    auto sessions = step("sessions", [c] {
        return c->read(providers::chatPairingProvider.notifier())->signOutAll();
    });
    co_await sessions;
    for (const auto& entry : entries) {
        // Each profile is a step of its own, so one that cannot be removed is logged with its id
        // and the loop goes on.
        auto removing = step("profile " + entry.id, [c, entry] {
            const auto env = c->read(profiles::profileRemovalEnvironmentProvider)();
            return destroyProfile(env, entry);
        });
        co_await removing;
    }
    auto identity =
        step("identity", [c] { return c->read(providers::identityServiceProvider)->signOut(); });
    co_await identity;
    auto store = step(
        "profile", [c] { return c->read(providers::accountRepositoryProvider)->destroyStore(); });
    co_await store;
    auto chatOnly = step(
        "chat-only", [c] { return c->read(providers::chatOnlyModeProvider.notifier())->clear(); });
    co_await chatOnly;
}

std::string deleteConfirmationWord(const l10n::AppLocalizations& texts) {
    return texts.language() == l10n::Language::de ? "LÖSCHEN" : "DELETE";
}

// Both sides are folded the same way, so " löschen " becomes "LÖSCHEN" and matches, while blank
// input becomes empty and does not. The root locale keeps the result independent of the device's
// language; Turkish rules, for example, map i to a dotted capital.
bool deleteWordMatches(std::string_view typed, std::string_view word) {
    auto upper = [](std::string_view text) {
        icu::UnicodeString u = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
        u.trim();
        u.toUpper(icu::Locale::getRoot());
        std::string out;
        u.toUTF8String(out);
        return out;
    };
    return upper(typed) == upper(word);
}

async::Future<DeleteOutcome> deleteAccountAndWipe(state::ProviderContainer& providers) {
    std::optional<DeleteOutcome> refused;
    try {
        const auto api = providers.read(providers::accountApiProvider);
        auto deleting = api->deleteAccount();
        co_await deleting;
    } catch (const data::DeleteAccountException& e) {
        const auto status = e.status();
        // A status of 401 gives signInExpired, 500 gives failed.
        refused =
            status == 401 || status == 403 ? DeleteOutcome::signInExpired : DeleteOutcome::failed;
    } catch (...) {
        kLog.warning("account deletion failed: " +
                     log::describeException(std::current_exception()));
        refused = DeleteOutcome::failed;
    }
    if (refused) co_return *refused;
    auto wiping = wipeLocalState(providers);
    co_await wiping;
    co_return DeleteOutcome::deleted;
}

}  // namespace velmarin::settings
