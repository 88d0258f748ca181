/*
 * Keeps group states, epoch records and key packages in maps that last as long as the object. A
 * group's entry comes into being with its first write; until then lookups give nullopt, as they do
 * for an epoch that a later write has trimmed. Nothing here locks, so threads sharing an instance
 * must take turns.
 */
#pragma once

#include <map>

#include "mls/group.h"

namespace velmarin::mls::testing {

// Stores held in memory, in the shape the engine's sealed stores have.
class MemoryGroupStorage : public GroupStorage {
public:
    explicit MemoryGroupStorage(size_t retention = 3) : retention_(retention) {}
    std::optional<SecretBytes> state(const Bytes& groupId) override {
        auto it = groups_.find(groupId);
        if (it == groups_.end()) return std::nullopt;
        return it->second.state;
    }
    std::optional<SecretBytes> epoch(const Bytes& groupId, uint64_t epochId) override {
        auto it = groups_.find(groupId);
        if (it == groups_.end()) return std::nullopt;
        for (const auto& e : it->second.epochs)
            if (e.epoch == epochId) return e.data;
        return std::nullopt;
    }
    // Nullopt means no epoch is kept, which a plain 0 could not say, since 0 is also a valid epoch
    // id.
    std::optional<uint64_t> maxEpochId(const Bytes& groupId) override {
        auto it = groups_.find(groupId);
        if (it == groups_.end() || it->second.epochs.empty()) return std::nullopt;
        uint64_t m = 0;
        for (const auto& e : it->second.epochs)
            m = std::max(m, e.epoch);
        return m;
    }
    void write(const Bytes& groupId, const SecretBytes& state,
               const std::vector<EpochRecord>& inserts,
               const std::vector<EpochRecord>& updates) override {
        Record& r = groups_[groupId];
        r.state = state;
        for (const auto& e : inserts)
            r.epochs.push_back(e);
        // Updates run after the inserts, so one can change a record added in the same call; an
        // update whose epoch is not kept is dropped.
        for (const auto& u : updates)
            for (auto& e : r.epochs)
                if (e.epoch == u.epoch) {
                    e.data = u.data;
                    break;
                }
        if (r.epochs.size() > retention_) {
            // Inserts may arrive in any order, so sorting puts the lowest epochs first for the
            // erase. With a retention of 3 and epochs 7, 5, 4, 6, epoch 4 goes.
            std::sort(r.epochs.begin(), r.epochs.end(),
                      [](const EpochRecord& a, const EpochRecord& b) { return a.epoch < b.epoch; });
            r.epochs.erase(r.epochs.begin(), r.epochs.begin() + static_cast<std::ptrdiff_t>(
                                                                    r.epochs.size() - retention_));
        }
        ++writes;
    }
    size_t keptEpochs(const Bytes& groupId) const {
        auto it = groups_.find(groupId);
        return it == groups_.end() ? 0 : it->second.epochs.size();
    }
    // Counts completed write calls over all groups.
    int writes = 0;

private:
    struct Record {
        SecretBytes state;
        std::vector<EpochRecord> epochs;
    };
    size_t retention_;
    std::map<Bytes, Record> groups_;
};

class MemoryKeyPackageStorage : public KeyPackageStorage {
public:
    std::optional<SecretBytes> get(const Bytes& ref) override {
        auto it = packages_.find(ref);
        if (it == packages_.end()) return std::nullopt;
        return it->second;
    }
    void insert(const Bytes& ref, const SecretBytes& data) override { packages_[ref] = data; }
    // Removing an unknown ref does nothing.
    void remove(const Bytes& ref) override { packages_.erase(ref); }
    size_t size() const { return packages_.size(); }

private:
    std::map<Bytes, SecretBytes> packages_;
};

}  // namespace velmarin::mls::testing
