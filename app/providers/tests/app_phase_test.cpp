/*
 * Checks how the app's phase is derived from its inputs: keyring status, account, chat-only flag,
 * pairing, onboarding flag, the needsReauth flag and a set-aside session. derive() puts a row of
 * such inputs into a fresh provider container, sets the pairing state last through its notifier,
 * and reads the resulting phase. The table test changes a few inputs from a set of defaults, so a
 * row shows which rule wins when several could apply. Two further tests look inside the blocked
 * and foreign phases, and the last one replaces nothing but the storage.
 */
#include "app/providers/app_phase.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/keyring_status.h"
#include "app/providers/onboarding.h"
#include "app/providers/preferences.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::providers;
using state::AsyncValue;

namespace {

// With no subject the session carries UnknownAccount rather than an empty KnownAccount; the
// foreign-session test uses this for its row with an unknown owner.
models::Session sessionFor(std::optional<std::string> subject, std::string enrollment = "e1") {
    models::Session s;
    s.enrollmentId = std::move(enrollment);
    s.velmarin = "ann.example";
    if (subject) {
        s.account = models::KnownAccount{*subject};
    } else {
        s.account = models::UnknownAccount{};
    }
    return s;
}

models::AccountProfile profileOf(std::string userId) {
    models::AccountProfile p;
    p.userId = std::move(userId);
    p.email = "ann@example.org";
    return p;
}

// Makes an error value without throwing it; the tests check that an error is present, not what it
// says.
std::exception_ptr failure() {
    return std::make_exception_ptr(std::runtime_error("down"));
}

// One row: every input of the derivation.
struct Inputs {
    // The defaults describe a signed-in user u1 with an available keyring, no pairing and
    // onboarding seen, which derives to "unpaired". A row only has to set what it is about.
    startup::KeyringStatus keyring = startup::KeyringStatus::available;
    AsyncValue<std::optional<models::AccountProfile>> account =
        AsyncValue<std::optional<models::AccountProfile>>::data(profileOf("u1"));
    AsyncValue<bool> chatOnly = AsyncValue<bool>::data(false);
    AsyncValue<ChatPairingState> pairing = AsyncValue<ChatPairingState>::data(PairingUnpaired{});
    AsyncValue<bool> onboarding = AsyncValue<bool>::data(true);
    bool needsReauth = false;
    std::optional<models::Session> setAside;
};

AppPhase derive(const Inputs& in) {
    using Keyring = startup::KeyringStatusNotifier;
    state::ProviderContainer c({
        startup::keyringStatusProvider.overrideWith([in](state::Ref&) {
            return std::make_shared<Keyring>(Keyring::Options{
                in.keyring, {}, {std::nullopt, {}, startup::kKeyringProbeTimeout, nullptr}});
        }),
        accountProvider.overrideWith([in](state::Ref&) {
            return AccountNotifier::answering([in] {
                // A loading or failed value is reproduced by a future that stays
                // open or fails; a reload with a value by a value plus reload.
                if (in.account.hasValue() && !in.account.isLoading() && !in.account.hasError())
                    return async::Future<std::optional<models::AccountProfile>>::ready(
                        *in.account.valueOrNull());
                if (in.account.hasError() && !in.account.isLoading())
                    return async::Future<std::optional<models::AccountProfile>>::failed(
                        in.account.error());
                // A completer that is never completed keeps its future open, which makes the
                // account stay loading. It is static, so it outlives this call and is shared by
                // later rows.
                static async::Completer<std::optional<models::AccountProfile>> never;
                return never.future();
            });
        }),
        chatOnlyModeProvider.overrideWith([in](state::Ref&) {
            return ChatOnlyModeNotifier::answering([in] {
                if (in.chatOnly.isLoading()) {
                    static async::Completer<bool> never;
                    return never.future();
                }
                // The rows give chatOnly either as loading or with a value; the dereference needs
                // the value.
                return async::Future<bool>::ready(*in.chatOnly.valueOrNull());
            });
        }),
        onboardingSeenProvider.overrideWith([in](state::Ref&) {
            if (in.onboarding.isLoading()) {
                static async::Completer<bool> never;
                return never.future();
            }
            if (in.onboarding.hasError()) return async::Future<bool>::failed(in.onboarding.error());
            return async::Future<bool>::ready(*in.onboarding.valueOrNull());
        }),
        needsReauthProvider.overrideWithValue(in.needsReauth),
    });
    (void)c.read(accountProvider);
    (void)c.read(chatOnlyModeProvider);
    (void)c.read(onboardingSeenProvider);
    // Reading the notifier starts the pairing provider, so its own start-up work runs while the
    // queue is drained below.
    c.read(chatPairingProvider.notifier());
    async::runUntilIdle();
    // Set only after the queue has been drained, so that the notifier's start-up result does not
    // come in later and replace the row's state.
    c.read(chatPairingProvider.notifier())->setForTest(in.pairing, in.setAside);
    async::runUntilIdle();
    return c.read(appPhaseProvider);
}

}  // namespace

TEST(AppPhase, FirstMatchingRuleWins) {
    using K = startup::KeyringStatus;
    using Acc = AsyncValue<std::optional<models::AccountProfile>>;
    using P = AsyncValue<ChatPairingState>;
    struct Case {
        const char* name;
        Inputs in;
        const char* kind;
        const char* message;
    };
    // Two rules apply at once here, the unavailable keyring and the loading account. Expecting
    // "blocked" pins the order: the keyring is looked at first.
    Inputs keyringWhileLoading;
    keyringWhileLoading.keyring = K::unavailable;
    keyringWhileLoading.account = Acc::loading();
    Inputs accountLoading;
    accountLoading.account = Acc::loading();
    Inputs chatOnlyLoading;
    chatOnlyLoading.chatOnly = AsyncValue<bool>::loading();
    // The pairing is already authenticated, so "blocked" shows that the account error is looked at
    // before the pairing.
    Inputs accountFailedPaired;
    accountFailedPaired.account = Acc::error(failure());
    accountFailedPaired.pairing = P::data(PairingAuthenticated{sessionFor("u1")});
    Inputs signedOut;
    // data(std::nullopt) is a loaded value that says nobody is signed in, unlike loading(). The
    // authenticated session does not help: without chat-only mode the result is "signed-out".
    signedOut.account = Acc::data(std::nullopt);
    signedOut.pairing = P::data(PairingAuthenticated{sessionFor("u1")});
    Inputs chatOnly;
    // The account is missing as above, but chat-only mode lets the derivation go on to the
    // pairing, which is unpaired.
    chatOnly.account = Acc::data(std::nullopt);
    chatOnly.chatOnly = AsyncValue<bool>::data(true);
    Inputs pairingLoading;
    pairingLoading.pairing = P::loading();
    // Unlike a failed account, a pairing error with no earlier value does not block; it still
    // counts as starting.
    Inputs pairingFailed;
    pairingFailed.pairing = P::error(failure());
    Inputs onboardingLoading;
    onboardingLoading.onboarding = AsyncValue<bool>::loading();
    Inputs authError;
    authError.pairing = P::data(PairingAuthError{"enrolment refused"});
    Inputs ready;
    ready.pairing = P::data(PairingAuthenticated{sessionFor("u1")});
    Inputs readyReloading;  // a reload that still carries the session
    // reloading() keeps the value while marking it as loading, so a rule that tested for loading
    // first would give "starting" here.
    readyReloading.pairing = P::data(PairingAuthenticated{sessionFor("u1")}).reloading();
    Inputs pairing;
    pairing.pairing = P::data(PairingInProgress{});
    Inputs foreignOwn;
    // The pairing keeps its default of PairingUnpaired; the set-aside session has to win over the
    // plain "unpaired" result.
    foreignOwn.setAside = sessionFor("u1");
    foreignOwn.needsReauth = true;
    Inputs unpaired;
    Inputs onboarding;
    onboarding.onboarding = AsyncValue<bool>::data(false);
    // A flag that cannot be read counts as not seen, so the user gets the onboarding and not an
    // error.
    Inputs onboardingFailed;
    onboardingFailed.onboarding = AsyncValue<bool>::error(failure());

    const Case cases[] = {
        {"keyring wins over loading", keyringWhileLoading, "blocked",
         "No system keyring is running."},
        {"account loading", accountLoading, "starting", nullptr},
        {"chat-only loading", chatOnlyLoading, "starting", nullptr},
        {"account failed before pairing", accountFailedPaired, "blocked",
         "Your account state could not be loaded."},
        {"no account", signedOut, "signed-out", nullptr},
        {"chat-only without account", chatOnly, "unpaired", nullptr},
        {"pairing loading", pairingLoading, "starting", nullptr},
        {"pairing failed without value", pairingFailed, "starting", nullptr},
        {"onboarding loading", onboardingLoading, "starting", nullptr},
        {"auth error", authError, "blocked", "enrolment refused"},
        {"authenticated", ready, "ready", nullptr},
        {"reload keeps ready", readyReloading, "ready", nullptr},
        {"pairing", pairing, "pairing", nullptr},
        {"set-aside session", foreignOwn, "foreign-session", nullptr},
        {"unpaired, onboarding seen", unpaired, "unpaired", nullptr},
        {"unpaired, onboarding not seen", onboarding, "onboarding", nullptr},
        {"onboarding flag failed", onboardingFailed, "onboarding", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AppPhase phase = derive(c.in);
        EXPECT_EQ(kindName(phase), c.kind);
        // A null message means that the row checks the kind alone.
        if (c.message) {
            const auto* blocked = std::get_if<PhaseBlocked>(&phase);
            ASSERT_NE(blocked, nullptr);
            EXPECT_EQ(blocked->message, c.message);
        }
    }
}

TEST(AppPhase, BlockedPhasesCarryTheirCauseAndError) {
    Inputs keyring;
    keyring.keyring = startup::KeyringStatus::unavailable;
    auto phase = derive(keyring);
    // A keyring block names a cause and has no exception; the account failure below is the
    // reverse, with an exception and no cause.
    EXPECT_EQ(std::get<PhaseBlocked>(phase).cause, BlockedCause::keyringUnavailable);
    EXPECT_FALSE(std::get<PhaseBlocked>(phase).error);

    Inputs account;
    account.account = AsyncValue<std::optional<models::AccountProfile>>::error(failure());
    phase = derive(account);
    EXPECT_FALSE(std::get<PhaseBlocked>(phase).cause.has_value());
    EXPECT_TRUE(std::get<PhaseBlocked>(phase).error);
}

// The address and the needsReauth flag are passed on only when the session's subject equals the
// signed-in profile's id, u1. Row two fails because u2 differs, row three because the owner is
// unknown, row four because there is no profile. needsReauth goes in as true in all four rows, yet
// comes out true only in the first.
TEST(AppPhase, ForeignSessionShowsTheAddressOnlyForTheSignedInAccount) {
    const auto profile = profileOf("u1");
    struct Case {
        std::optional<std::string> subject;
        bool withProfile;
        bool needsReauth;
        bool expectEmail;
        bool expectReauth;
    } cases[] = {
        {"u1", true, true, true, true},
        {"u2", true, true, false, false},
        {std::nullopt, true, true, false, false},
        {"u1", false, true, false, false},
    };
    for (const auto& c : cases) {
        auto phase =
            foreignPhase(sessionFor(c.subject), c.withProfile ? &profile : nullptr, c.needsReauth);
        EXPECT_EQ(phase.email.has_value(), c.expectEmail);
        EXPECT_EQ(phase.needsReauth, c.expectReauth);
        EXPECT_EQ(phase.session.enrollmentId, "e1");
    }
}

TEST(AppPhase, StandInsReachSignIn) {
    // An empty keyring: no account session.
    state::ProviderContainer c({secureStorageProvider.overrideWithValue(
        std::make_shared<keyring::MemoryKeyValueStore>())});
    (void)c.read(appPhaseProvider);
    // The first read starts the providers; the account's answer arrives while the queue is
    // drained, so the second read sees the settled phase.
    async::runUntilIdle();
    EXPECT_EQ(kindName(c.read(appPhaseProvider)), "signed-out");
}
