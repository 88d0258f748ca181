#pragma once

// The identity provider the protocol core asks about every credential it
// meets: members of a tree, key packages, external senders and leaf updates.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "credential.h"
#include "lookups.h"
#include "outcome.h"

namespace velmarin::mls::service {

// The slots a provider, its copies and the engine's rules share. Each lookup
// is taken under its own lock as a counted reference and then used with no
// lock held, so a replacement never waits for a running lookup.
struct SharedSlots {
    std::shared_ptr<RootKeyLookup> root_key() const {
        std::shared_lock lock(root_mu_);
        return root_;
    }
    std::shared_ptr<RevocationLookup> revocation() const {
        std::shared_lock lock(revocation_mu_);
        return revocation_;
    }
    std::shared_ptr<Clock> clock() const {
        std::shared_lock lock(clock_mu_);
        return clock_;
    }
    void set_root_key(std::shared_ptr<RootKeyLookup> l) {
        std::unique_lock lock(root_mu_);
        root_ = std::move(l);
    }
    void set_revocation(std::shared_ptr<RevocationLookup> l) {
        std::unique_lock lock(revocation_mu_);
        revocation_ = std::move(l);
    }
    void set_clock(std::shared_ptr<Clock> c) {
        std::unique_lock lock(clock_mu_);
        clock_ = std::move(c);
    }

    // One-way: set, never cleared, during an engine's life.
    std::shared_ptr<std::atomic<bool>> v2_cutover = std::make_shared<std::atomic<bool>>(false);

private:
    mutable std::shared_mutex root_mu_, revocation_mu_, clock_mu_;
    std::shared_ptr<RootKeyLookup> root_;
    std::shared_ptr<RevocationLookup> revocation_;
    std::shared_ptr<Clock> clock_ = std::make_shared<SystemClock>();
};

struct ClockReading {
    bool valid = false;
    uint64_t seconds = 0;
};

// How the protocol core names a member across changes.
struct MemberFacts {
    std::string member_key;
    std::optional<std::array<uint8_t, 32>> root_public_key;
    std::string velmarin;  // the account name as the credential writes it
};

class VelmarinIdentityProvider {
public:
    VelmarinIdentityProvider() : slots_(std::make_shared<SharedSlots>()) {}

    void set_root_key_lookup(std::shared_ptr<RootKeyLookup> l) {
        slots_->set_root_key(std::move(l));
    }
    void set_revocation_lookup(std::shared_ptr<RevocationLookup> l) {
        slots_->set_revocation(std::move(l));
    }
    void set_clock(std::shared_ptr<Clock> c) { slots_->set_clock(std::move(c)); }
    void set_v2_cutover() { slots_->v2_cutover->store(true); }
    bool v2_cutover() const { return slots_->v2_cutover->load(); }

    std::shared_ptr<RevocationLookup> registered_revocation_lookup() const {
        return slots_->revocation();
    }
    Result<std::shared_ptr<RevocationLookup>, CredentialVerifyError> revocation_for_check() const;
    ClockReading now(std::optional<uint64_t> given) const;

    Status<CredentialVerifyError> validate_leaf(const SigningIdentity& identity,
                                                std::optional<uint64_t> time) const;
    Result<MemberFacts, CredentialVerifyError> member_facts(const SigningIdentity& identity) const;
    // Whether `successor` may replace `predecessor`'s leaf.
    Result<bool, CredentialVerifyError> valid_successor(const SigningIdentity& predecessor,
                                                        const SigningIdentity& successor) const;

    const std::shared_ptr<SharedSlots>& slots() const { return slots_; }

private:
    std::shared_ptr<SharedSlots> slots_;
};

Status<CredentialVerifyError> verify_chain(const VelmarinIdentity& identity,
                                           ByteView leaf_signature_key, RootKeyLookup* root_lookup,
                                           RevocationLookup* revocation_lookup, ClockReading clock);

}  // namespace velmarin::mls::service
