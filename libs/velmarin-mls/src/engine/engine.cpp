#include "engine.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <stdexcept>

#include "crypto_core/ed25519.h"
#include "crypto_core/random.h"
#include "crypto_core/secure_bytes.h"
#include "delegation.h"
#include "group_rules.h"

namespace velmarin::mls {

namespace {

namespace svc = service;

constexpr uint8_t kBindingSeparator = 0x1F;
constexpr std::string_view kBindingLabel = "velmarin-spec-061-v2";
const std::vector<uint16_t> kGroupTypes = {svc::kGroupProfileType, svc::kGroupRolesType,
                                           svc::kGroupPolicyType, svc::kGroupSequencerType};

// A refusal of the service's rules, carried through the protocol core.
class RulesRefusal : public std::runtime_error {
public:
    explicit RulesRefusal(svc::MlsRulesError e)
        : std::runtime_error(e.display()), error(std::move(e)) {}
    svc::MlsRulesError error;
};

[[noreturn]] void raise(const std::string& text) {
    throw std::runtime_error(text);
}

svc::SigningIdentity identity_of(const LeafNode& leaf) {
    return {leaf.signatureKey, {leaf.credential.type, leaf.credential.identity}};
}

svc::ExtensionList to_service(const std::vector<Extension>& list) {
    svc::ExtensionList out;
    for (const auto& e : list)
        out.push_back({e.type, e.data});
    return out;
}

std::vector<Extension> to_protocol(const svc::ExtensionList& list) {
    std::vector<Extension> out;
    for (const auto& e : list)
        out.push_back({e.type, e.data});
    return out;
}

svc::Roster roster_of(const RatchetTree& tree) {
    svc::Roster out;
    for (uint32_t i = 0; i < tree.leafCount(); ++i)
        if (const LeafNode* l = tree.leaf(i)) out.push_back({i, identity_of(*l)});
    return out;
}

uint64_t unix_now() {
    return static_cast<uint64_t>(std::time(nullptr));
}

Text<MlsMessage> decode_message(const Bytes& b, const std::string& prefix) {
    try {
        return decodeAll(b, decodeMlsMessage);
    } catch (const std::exception& e) {
        return svc::Err{prefix + e.what()};
    }
}

std::optional<uint64_t> framing_epoch(const MlsMessage& m) {
    if (auto* p = std::get_if<PublicMessage>(&m.body)) return p->content.epoch;
    if (auto* p = std::get_if<PrivateMessage>(&m.body)) return p->epoch;
    if (auto* p = std::get_if<GroupInfo>(&m.body)) return p->groupContext.epoch;
    return std::nullopt;
}

std::optional<Bytes> framing_group_id(const MlsMessage& m) {
    if (auto* p = std::get_if<PublicMessage>(&m.body)) return p->content.groupId;
    if (auto* p = std::get_if<PrivateMessage>(&m.body)) return p->groupId;
    if (auto* p = std::get_if<GroupInfo>(&m.body)) return p->groupContext.groupId;
    return std::nullopt;
}

Text<KeyPackage> key_package_of(const Bytes& bytes, const std::string& prefix) {
    auto m = decode_message(bytes, "bad kp: ");
    if (!m) return svc::Err{m.error()};
    if (auto* kp = std::get_if<KeyPackage>(&m->body)) return *kp;
    return svc::Err{prefix + "this message is not a key package"};
}

}  // namespace

// ---- Hooks handed to the protocol core -----------------------------------

struct MlsEngine::Hooks {
    // The group store, reading each group's file once per call: the record's
    // kept epochs are held from the state read until the write that ends the
    // call (or the call's end), so the write needs no second read.
    class Groups : public GroupStorage {
    public:
        explicit Groups(svc::SealedGroupStore s) : store(std::move(s)) {}
        std::optional<SecretBytes> state(const Bytes& id) override {
            forget();
            if (auto it = held.find(id); it != held.end()) {
                last.emplace(LastRead{id, it->second.entries});
                return it->second.state;
            }
            auto r = store.load(id);
            if (!r) raise(r.error().display());
            if (!r->has_value()) return std::nullopt;
            last.emplace(LastRead{id, std::move((*r)->entries)});
            return std::move((*r)->state);
        }
        std::optional<SecretBytes> epoch(const Bytes& id, uint64_t e) override {
            if (const auto* entries = known_entries(id)) {
                for (const auto& entry : *entries)
                    if (entry.epoch_id == e) return entry.data;
                return std::nullopt;
            }
            auto r = store.epoch(id, e);
            if (!r) raise(r.error().display());
            return std::move(*r);
        }
        std::optional<uint64_t> maxEpochId(const Bytes& id) override {
            if (const auto* entries = known_entries(id)) {
                std::optional<uint64_t> max;
                for (const auto& entry : *entries)
                    if (!max || entry.epoch_id > *max) max = entry.epoch_id;
                return max;
            }
            auto r = store.max_epoch_id(id);
            if (!r) raise(r.error().display());
            return *r;
        }
        void write(const Bytes& id, const SecretBytes& state,
                   const std::vector<EpochRecord>& inserts,
                   const std::vector<EpochRecord>& updates) override {
            std::vector<svc::SealedGroupStore::EpochWrite> ins, ups;
            for (const auto& e : inserts)
                ins.push_back({e.epoch, e.data});
            for (const auto& e : updates)
                ups.push_back({e.epoch, e.data});
            std::optional<std::vector<svc::EpochEntry>> entries;
            if (replace && *replace == id) {
                // A joined group takes the place of any earlier state of the same
                // id in one atomic write: nothing of the old record survives.
                replace.reset();
                entries.emplace();
                ups.clear();
            } else if (last && last->id == id) {
                entries = std::move(last->entries);
            } else if (auto it = held.find(id); it != held.end()) {
                entries = it->second.entries;
            }
            forget();
            if (hold_next) {
                // A decrypt: its record is kept here until the next call, so the
                // application stores the message before the spent key is on disk.
                hold_next = false;
                if (!entries) {
                    auto record = store.load(id);
                    if (!record) raise(record.error().display());
                    entries.emplace();
                    if (record->has_value()) *entries = std::move((*record)->entries);
                }
                store.merge(*entries, ins, ups);
                held[id] = Held{SecretBytes(state.begin(), state.end()), std::move(*entries)};
                return;
            }
            auto w = entries ? store.write_over(id, std::move(*entries), state, ins, ups)
                             : store.write(id, state, ins, ups);
            if (!w) raise(w.error().display());
            held.erase(id);
        }
        // The kept epochs of a group's record: those read by this call, else
        // read now.
        svc::Result<std::optional<std::vector<svc::EpochEntry>>, svc::StorageError> entries(
            const Bytes& id) const {
            if (const auto* known = known_entries(id)) return std::optional(*known);
            auto record = store.load(id);
            if (!record) return svc::Err{record.error()};
            if (!record->has_value()) return std::optional<std::vector<svc::EpochEntry>>();
            return std::optional(std::move((*record)->entries));
        }
        void forget() { last.reset(); }

        // Writes the records that decrypts left here. One that cannot be
        // written stays for the next call; the first error is answered.
        std::optional<std::string> write_held() {
            std::optional<std::string> failed;
            for (auto it = held.begin(); it != held.end();) {
                auto w = store.write_record(it->first, it->second.state, it->second.entries);
                if (!w) {
                    if (!failed) failed = w.error().display();
                    ++it;
                    continue;
                }
                it = held.erase(it);
            }
            return failed;
        }
        // Forgets a decrypt's record of the group: the stored one stands again.
        bool drop_held(const Bytes& id) { return held.erase(id) > 0; }
        bool holds(const Bytes& id) const { return held.count(id) > 0; }

        svc::SealedGroupStore store;
        std::optional<Bytes> replace;
        // Set by a decrypt for the write that ends it.
        bool hold_next = false;

    private:
        struct LastRead {
            Bytes id;
            std::vector<svc::EpochEntry> entries;
        };
        struct Held {
            SecretBytes state;
            std::vector<svc::EpochEntry> entries;
        };
        const std::vector<svc::EpochEntry>* known_entries(const Bytes& id) const {
            if (last && last->id == id) return &last->entries;
            if (auto it = held.find(id); it != held.end()) return &it->second.entries;
            return nullptr;
        }
        std::optional<LastRead> last;
        std::map<Bytes, Held> held;
    };

    class Packages : public KeyPackageStorage {
    public:
        explicit Packages(svc::SealedKeyPackageStore s) : store(std::move(s)) {}
        std::optional<SecretBytes> get(const Bytes& ref) override {
            auto r = store.get(ref);
            if (!r) raise(r.error().display());
            return std::move(*r);
        }
        void insert(const Bytes& ref, const SecretBytes& data) override {
            auto r = store.insert(ref, data);
            if (!r) raise(r.error().display());
        }
        void remove(const Bytes& ref) override {
            auto r = store.remove(ref);
            if (!r) raise(r.error().display());
        }
        svc::SealedKeyPackageStore store;
    };

    class Identity : public IdentityProvider {
    public:
        explicit Identity(svc::VelmarinIdentityProvider p) : provider(std::move(p)) {}
        void validate(const LeafNode& leaf, LeafRole) override {
            auto r = provider.validate_leaf(identity_of(leaf), std::nullopt);
            if (!r) raise(r.error().display());
        }
        svc::VelmarinIdentityProvider provider;
    };

    class Rules : public ProposalRules {
    public:
        explicit Rules(svc::VelmarinMlsRules r) : rules(std::move(r)) {}
        std::vector<ProposalEntry> filterProposals(CommitDirection direction,
                                                   const Sender& committer, const RatchetTree& tree,
                                                   const GroupContext& context,
                                                   std::vector<ProposalEntry> proposals) override {
            std::vector<svc::Proposal> in;
            for (size_t i = 0; i < proposals.size(); ++i) {
                const ProposalEntry& e = proposals[i];
                svc::Proposal p;
                p.kind = static_cast<svc::ProposalKind>(e.proposal.value.index());
                switch (e.sender.type) {
                    case SenderType::Member:
                        p.sender = svc::ProposalSender::member(e.sender.index);
                        break;
                    case SenderType::External:
                        p.sender = svc::ProposalSender::external();
                        break;
                    case SenderType::NewMemberProposal:
                        p.sender = svc::ProposalSender::new_member_proposal();
                        break;
                    case SenderType::NewMemberCommit:
                        p.sender = svc::ProposalSender::new_member_commit();
                        break;
                }
                p.source = e.source == ProposalSource::ByValue ? svc::ProposalSource::ByValue
                           : e.source == ProposalSource::Committer
                               ? svc::ProposalSource::Local
                               : svc::ProposalSource::ByReference;
                if (auto* a = std::get_if<AddProposal>(&e.proposal.value))
                    p.added = identity_of(a->keyPackage.leafNode);
                if (auto* r = std::get_if<RemoveProposal>(&e.proposal.value))
                    p.removed = r->removed;
                if (auto* g = std::get_if<GroupContextExtensionsProposal>(&e.proposal.value))
                    p.extensions = to_service(g->extensions);
                p.origin = i;
                in.push_back(std::move(p));
            }
            auto out = rules.filter_proposals(
                direction == CommitDirection::Committing ? svc::Direction::Committing
                                                         : svc::Direction::Receiving,
                svc::CommitSource::member(committer.index), roster_of(tree),
                to_service(context.extensions), std::move(in));
            if (!out) throw RulesRefusal(out.error());
            std::vector<ProposalEntry> kept;
            for (const auto& p : *out) {
                if (p.origin && *p.origin < proposals.size()) {
                    kept.push_back(proposals[*p.origin]);
                    continue;
                }
                // Added by the rules (the roles repair): the committer's own.
                ProposalEntry e;
                e.proposal.value = GroupContextExtensionsProposal{to_protocol(p.extensions)};
                e.sender = committer;
                e.source = ProposalSource::Committer;
                kept.push_back(std::move(e));
            }
            return kept;
        }
        svc::VelmarinMlsRules rules;
    };

    Hooks(svc::SealedStore store, size_t retention, const svc::VelmarinIdentityProvider& provider)
        : sealed(store),
          groups(svc::SealedGroupStore(store, retention)),
          packages(svc::SealedKeyPackageStore(store)),
          identity(provider),
          rules(svc::VelmarinMlsRules::sharing_revocation_with(provider)) {}

    svc::SealedStore sealed;
    Groups groups;
    Packages packages;
    Identity identity;
    Rules rules;
};

// ---- Small types ----------------------------------------------------------

std::vector<Bytes> IdentitySet::difference_from(const IdentitySet& other) const {
    std::vector<Bytes> out;
    for (const Bytes& b : items)
        if (std::find(other.items.begin(), other.items.end(), b) == other.items.end())
            out.push_back(b);
    return out;
}

Bytes MessageBinding::aad() const {
    Bytes out(kBindingLabel.begin(), kBindingLabel.end());
    out.push_back(kBindingSeparator);
    out.insert(out.end(), group_id.begin(), group_id.end());
    out.push_back(kBindingSeparator);
    out.insert(out.end(), velmarin.begin(), velmarin.end());
    return out;
}

Text<Bytes> message_group_id(const Bytes& message) {
    auto m = decode_message(message, "bad message: ");
    if (!m) return svc::Err{m.error()};
    auto id = framing_group_id(*m);
    if (!id) return svc::Err{std::string("this message carries no group id in its framing")};
    return *id;
}

Text<uint64_t> message_epoch(const Bytes& message) {
    auto m = decode_message(message, "bad message: ");
    if (!m) return svc::Err{m.error()};
    auto e = framing_epoch(*m);
    if (!e) return svc::Err{std::string("this message carries no epoch in its framing")};
    return *e;
}

// ---- Creation -------------------------------------------------------------

MlsEngine::MlsEngine() = default;
MlsEngine::~MlsEngine() {
    (void)begin_call();
}

Text<std::unique_ptr<MlsEngine>> MlsEngine::from_seed(
    std::string_view velmarin, const std::array<uint8_t, 32>& session_seed,
    const std::array<uint8_t, 32>& root_pubkey, std::string_view delegation_json,
    std::string_view state_dir, const std::array<uint8_t, 32>& state_key, size_t retention) {
    svc::Json delegation;
    try {
        delegation = svc::Json::parse(delegation_json);
    } catch (const std::exception& e) {
        return svc::Err{std::string("delegation is not valid JSON: ") + e.what()};
    }
    if (!delegation.is_object()) return svc::Err{std::string("delegation is not a JSON object")};
    // Read once more with repeated names refused, so every reader agrees.
    auto record = svc::parse_delegation_record(delegation_json);
    if (!record) return svc::Err{"delegation is not valid JSON: " + record.error()};
    delegation = std::move(*record);
    if (state_dir.empty()) return svc::Err{std::string("state_dir is empty")};
    if (auto s = svc::check_signed_velmarin(velmarin, delegation); !s) return svc::Err{s.error()};

    // Prepared once: every group, key package and message of this engine
    // signs with it.
    auto signing = crypto::Ed25519SigningKey::fromSeed(session_seed);
    if (!signing) return svc::Err{std::string("session_seed does not give an Ed25519 key")};
    const auto& pub = signing->publicKey();
    auto identity =
        svc::VelmarinIdentity::from_delegation(std::string(velmarin), root_pubkey, delegation);
    auto identity_bytes = identity.to_identity_bytes();
    if (!identity_bytes) return svc::Err{identity_bytes.error()};

    auto store = svc::SealedStore::open(std::string(state_dir), state_key);
    if (!store) return svc::Err{"mls state storage: " + store.error()};

    std::unique_ptr<MlsEngine> engine(new MlsEngine());
    engine->public_key_.assign(pub.begin(), pub.end());
    engine->signature_.priv = Secret(session_seed.data(), session_seed.size());
    engine->signature_.pub = engine->public_key_;
    engine->credential_ = Credential::basic(*identity_bytes);
    engine->hooks_ = std::make_unique<Hooks>(*store, retention, engine->provider_);
    engine->config_.groupStorage = &engine->hooks_->groups;
    engine->config_.keyPackages = &engine->hooks_->packages;
    engine->config_.identity = &engine->hooks_->identity;
    engine->config_.rules = &engine->hooks_->rules;
    engine->config_.maxLeafLifetime = kMaxLeafLifetimeSeconds;
    engine->config_.signingKey =
        std::make_shared<const crypto::Ed25519SigningKey>(std::move(*signing));
    // Kept by the engine, not the group: every call loads its group afresh,
    // and a cache held by the loaded group would go with it.
    engine->config_.verifyingKeys = std::make_shared<VerifyingKeyCache>();

    auto retired = engine->retire_key_packages_without_group_extensions();
    if (!retired) return svc::Err{retired.error()};
    auto pool = engine->key_package_pool_count();
    if (!pool) return svc::Err{pool.error()};
    size_t refill = 0;
    if (*pool == 0)
        refill = std::max<size_t>(*retired, 16);
    else if (*retired > 0)
        refill = *retired;
    if (refill > 0) {
        auto made = engine->generate_key_packages(refill);
        if (!made) return svc::Err{made.error()};
    }
    return engine;
}

// ---- Key packages ---------------------------------------------------------

Text<std::vector<Bytes>> MlsEngine::generate_key_packages(size_t count) {
    std::vector<Bytes> out;
    const auto& sealed = hooks_->sealed;
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    for (size_t n = 0; n < count; ++n) {
        auto before = sealed.list_ids(svc::kKeyPackagesDir);
        if (!before) return svc::Err{"mls state storage: " + before.error()};
        Bytes message;
        try {
            KeyPackageBundle b =
                createKeyPackage(cs, credential_, *config_.signingKey,
                                 defaultCapabilities(cs.id(), kGroupTypes), {}, unix_now());
            hooks_->packages.insert(b.ref, b.privateData);
            message = std::move(b.message);
        } catch (const std::exception& e) {
            return svc::Err{std::string("key package: ") + e.what()};
        }
        auto after = sealed.list_ids(svc::kKeyPackagesDir);
        if (!after) return svc::Err{"mls state storage: " + after.error()};
        std::optional<Bytes> id;
        for (const Bytes& a : *after)
            if (std::find(before->begin(), before->end(), a) == before->end()) {
                id = a;
                break;
            }
        if (!id) return svc::Err{std::string("generated key package was not persisted")};
        auto w = sealed.seal_write(svc::kKeyPackagesPublicDir, svc::kKeyPackagePublicLabel, *id,
                                   message);
        if (!w) return svc::Err{"mls state storage: " + w.error()};
        out.push_back(std::move(message));
    }
    return out;
}

Text<Bytes> MlsEngine::generate_key_package() {
    auto r = generate_key_packages(1);
    if (!r) return svc::Err{r.error()};
    if (r->empty()) return svc::Err{std::string("no key package generated")};
    return std::move(r->front());
}

// Only packages that can be handed out count: a public copy exists and the
// private part opens under this state key.
Text<std::vector<Bytes>> MlsEngine::stored_key_packages() {
    auto listed = hooks_->packages.store.stored_public_with_ids();
    if (!listed) return svc::Err{listed.error().display()};
    std::vector<Bytes> out;
    for (auto& [id, message] : *listed) {
        auto priv = hooks_->packages.store.get(id);
        if (!priv || !priv->has_value()) continue;
        out.push_back(std::move(message));
    }
    return out;
}

Text<uint64_t> MlsEngine::key_package_pool_count() {
    auto usable = stored_key_packages();
    if (!usable) return svc::Err{usable.error()};
    return static_cast<uint64_t>(usable->size());
}

Text<size_t> MlsEngine::retire_key_packages_without_group_extensions() {
    auto ids = hooks_->sealed.list_ids(svc::kKeyPackagesDir);
    if (!ids) return svc::Err{"mls state storage: " + ids.error()};
    size_t retired = 0;
    for (const Bytes& id : *ids) {
        auto data = hooks_->packages.store.get(id);
        if (!data || !data->has_value()) continue;
        bool keep = false;
        try {
            Reader r(**data);
            KeyPackage kp = decodeKeyPackage(r);
            const auto& caps = kp.leafNode.capabilities.extensions;
            keep = std::all_of(kGroupTypes.begin(), kGroupTypes.end(), [&](uint16_t t) {
                return std::find(caps.begin(), caps.end(), t) != caps.end();
            });
        } catch (const std::exception&) {
            keep = false;
        }
        if (keep) continue;
        auto removed = hooks_->packages.store.remove(id);
        if (!removed) return svc::Err{removed.error().display()};
        ++retired;
    }
    return retired;
}

// ---- Helpers over groups --------------------------------------------------

Text<Group> MlsEngine::load(const Bytes& group_id) {
    try {
        auto g = Group::load(group_id, config_);
        if (!g) return svc::Err{std::string("load group: no group is stored under this id")};
        return std::move(*g);
    } catch (const std::exception& e) {
        return svc::Err{std::string("load group: ") + e.what()};
    }
}

Text<Bytes> MlsEngine::member_identity_bytes(const LeafNode& leaf) const {
    auto facts = provider_.member_facts(identity_of(leaf));
    if (!facts) return svc::Err{facts.error().display()};
    return Bytes(facts->member_key.begin(), facts->member_key.end());
}

Text<svc::MemberFacts> MlsEngine::sender_facts(const LeafNode& leaf) {
    // Senders of one account's groups are few; a full map starts over.
    constexpr size_t kKeptSenders = 256;
    Bytes key{static_cast<uint8_t>(is_v2_cutover()), static_cast<uint8_t>(leaf.credential.type),
              static_cast<uint8_t>(leaf.credential.type >> 8)};
    key.insert(key.end(), leaf.credential.identity.begin(), leaf.credential.identity.end());
    if (auto it = sender_facts_.find(key); it != sender_facts_.end()) return it->second;
    auto facts = provider_.member_facts(identity_of(leaf));
    if (!facts) return svc::Err{facts.error().display()};
    if (sender_facts_.size() >= kKeptSenders) sender_facts_.clear();
    sender_facts_.emplace(std::move(key), *facts);
    return std::move(*facts);
}

Text<IdentitySet> MlsEngine::identity_set(const Group& group) const {
    IdentitySet set;
    const RatchetTree& tree = group.tree();
    for (uint32_t i = 0; i < tree.leafCount(); ++i) {
        const LeafNode* l = tree.leaf(i);
        if (!l) continue;
        auto b = member_identity_bytes(*l);
        if (!b) return svc::Err{b.error()};
        set.items.push_back(std::move(*b));
    }
    std::sort(set.items.begin(), set.items.end());
    return set;
}

Bytes MlsEngine::expected_aad(const Bytes& group_id, std::string_view sender) const {
    if (!is_v2_cutover()) return {};
    return MessageBinding{group_id, std::string(sender)}.aad();
}

std::optional<EngineError> MlsEngine::too_old(const Bytes& group_id,
                                              std::optional<uint64_t> msg_epoch, uint64_t current) {
    if (!msg_epoch || *msg_epoch >= current) return std::nullopt;
    auto entries = hooks_->groups.entries(group_id);
    if (!entries) return std::nullopt;
    if (!entries->has_value() || (*entries)->empty())
        return EngineError::too_old(*msg_epoch, std::nullopt);
    uint64_t lowest = UINT64_MAX;
    for (const auto& e : **entries)
        lowest = std::min(lowest, e.epoch_id);
    if (*msg_epoch < lowest) return EngineError::too_old(*msg_epoch, lowest);
    return std::nullopt;
}

void MlsEngine::end_call() {
    hooks_->groups.forget();
    hooks_->groups.hold_next = false;
}

std::optional<std::string> MlsEngine::begin_call() {
    return hooks_ ? hooks_->groups.write_held() : std::nullopt;
}

// ---- Application messages -------------------------------------------------

Text<Bytes> MlsEngine::store_and_encode(Group& group, const MlsMessage& message) {
    try {
        group.store();
    } catch (const std::exception& e) {
        return svc::Err{std::string("persist group: ") + e.what()};
    }
    try {
        return encodeToBytes(message);
    } catch (const std::exception& e) {
        return svc::Err{std::string("serialize: ") + e.what()};
    }
}

Text<Bytes> MlsEngine::encrypt(const Bytes& group_id, const Bytes& plaintext,
                               std::string_view sender) {
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    MlsMessage m;
    try {
        m = g->encrypt(plaintext, expected_aad(g->groupId(), sender));
    } catch (const std::exception& e) {
        return svc::Err{std::string("encrypt: ") + e.what()};
    }
    return store_and_encode(*g, m);
}

Engine<OpenedMessage> MlsEngine::decrypt_with_sender(const Bytes& group_id, const Bytes& message,
                                                     std::string_view sender) {
    auto m = decode_message(message, "bad message: ");
    if (!m) return svc::Err{EngineError::other(m.error())};
    auto msg_epoch = framing_epoch(*m);
    auto g = load(group_id);
    if (!g) return svc::Err{EngineError::other(g.error())};
    Bytes aad = expected_aad(g->groupId(), sender);
    uint64_t current = g->epoch();
    Processed processed;
    try {
        processed = g->process(*m);
    } catch (const std::exception& e) {
        if (auto old = too_old(group_id, msg_epoch, current)) return svc::Err{*old};
        return svc::Err{EngineError::other(std::string("process: ") + e.what())};
    }
    auto* app = std::get_if<ReceivedApplication>(&processed);
    if (!app) return svc::Err{EngineError::other("not an application message")};
    const std::string mismatch = "this message does not belong to this group or sender";
    if (app->authenticatedData != aad) return svc::Err{EngineError::other(mismatch)};
    OpenedMessage out;
    out.plaintext = app->data;
    out.leaf_index = app->sender;
    const LeafNode* leaf = g->tree().leaf(app->sender);
    if (!leaf) return svc::Err{EngineError::other("the sending leaf is not in the group")};
    // One reading of the credential gives the identity bytes and the account
    // name (which cannot fail once the identity bytes were found).
    auto facts = sender_facts(*leaf);
    if (!facts) return svc::Err{EngineError::other(facts.error())};
    out.identity.assign(facts->member_key.begin(), facts->member_key.end());
    out.velmarin = std::move(facts->velmarin);
    if (is_v2_cutover() && out.velmarin != sender) return svc::Err{EngineError::other(mismatch)};
    hooks_->groups.hold_next = true;
    try {
        g->store();
    } catch (const std::exception& e) {
        hooks_->groups.hold_next = false;
        return svc::Err{EngineError::storage(std::string("persist group: ") + e.what())};
    }
    hooks_->groups.hold_next = false;
    return out;
}

Engine<Bytes> MlsEngine::decrypt(const Bytes& group_id, const Bytes& message,
                                 std::string_view sender) {
    auto r = decrypt_with_sender(group_id, message, sender);
    if (!r) return svc::Err{r.error()};
    return std::move(r->plaintext);
}

// ---- Founding ---------------------------------------------------------------

Text<Bytes> MlsEngine::create_group_with_extensions(svc::GroupExtensions extensions) {
    auto leaf =
        svc::Leaf::of(svc::SigningIdentity{public_key_, {credential_.type, credential_.identity}});
    if (!leaf) return svc::Err{leaf.error().display()};
    if (!leaf->person) return svc::Err{"unreadable group member: " + leaf->unknown_reason};
    const std::string& creator = *leaf->person;
    const auto& roles = extensions.roles;
    if (roles.admins.size() != 1 || roles.admins[0] != creator || roles.join_order.size() != 1 ||
        roles.join_order[0] != creator)
        return svc::Err{std::string("a new group's creator is its only admin and first member")};
    auto list = extensions.to_list();
    if (!list) return svc::Err{list.error()};
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    try {
        Bytes id(32);
        if (!crypto::randomBytes(id.data(), id.size())) raise("no randomness");
        Group g = Group::create(cs, id, credential_, signature_,
                                defaultCapabilities(cs.id(), kGroupTypes), {}, to_protocol(*list),
                                config_);
        try {
            g.store();
        } catch (const std::exception& e) {
            return svc::Err{std::string("persist group: ") + e.what()};
        }
        return g.groupId();
    } catch (const std::exception& e) {
        return svc::Err{std::string("create group: ") + e.what()};
    }
}

Text<StartedGroup> MlsEngine::start_group(const Bytes& peer_kp, const Bytes& first_msg,
                                          std::string_view sender) {
    auto m = decode_message(peer_kp, "bad kp: ");
    if (!m) return svc::Err{m.error()};
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    std::optional<Group> g;
    try {
        g.emplace(create_one_to_one_group());
    } catch (const std::exception& e) {
        return svc::Err{std::string("create group: ") + e.what()};
    }
    auto* kp = std::get_if<KeyPackage>(&m->body);
    if (!kp) return svc::Err{std::string("add member: this message is not a key package")};
    try {
        validateKeyPackage(*kp, cs.id(), unix_now(), config_.identity, config_.maxLeafLifetime);
    } catch (const std::exception& e) {
        return svc::Err{std::string("add member: ") + e.what()};
    }
    std::optional<CommitBundle> bundle;
    try {
        Proposal add;
        add.value = AddProposal{*kp};
        bundle.emplace(g->commit({add}));
    } catch (const std::exception& e) {
        return svc::Err{std::string("commit: ") + e.what()};
    }
    try {
        g->merge(bundle->pending);
    } catch (const std::exception& e) {
        return svc::Err{std::string("apply: ") + e.what()};
    }
    if (!bundle->welcome) return svc::Err{std::string("no welcome")};
    StartedGroup out;
    try {
        out.welcome = encodeToBytes(*bundle->welcome);
    } catch (const std::exception& e) {
        return svc::Err{std::string("welcome serialize: ") + e.what()};
    }
    out.group_id = g->groupId();
    if (auto failed = seal_first_and_store(*g, first_msg, sender, out))
        return svc::Err{std::move(*failed)};
    return out;
}

Group MlsEngine::create_one_to_one_group() const {
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    Bytes id(32);
    if (!crypto::randomBytes(id.data(), id.size())) raise("no randomness");
    return Group::create(cs, id, credential_, signature_, defaultCapabilities(cs.id(), kGroupTypes),
                         {}, {}, config_);
}

std::optional<std::string> MlsEngine::seal_first_and_store(Group& group, const Bytes& first_msg,
                                                           std::string_view sender,
                                                           StartedGroup& out) {
    MlsMessage app;
    try {
        app = group.encrypt(first_msg, expected_aad(out.group_id, sender));
    } catch (const std::exception& e) {
        return std::string("encrypt: ") + e.what();
    }
    try {
        out.ciphertext = encodeToBytes(app);
    } catch (const std::exception& e) {
        return std::string("app serialize: ") + e.what();
    }
    try {
        group.store();
    } catch (const std::exception& e) {
        return std::string("persist group: ") + e.what();
    }
    return std::nullopt;
}

Text<StartedGroup> MlsEngine::start_group_solo(const Bytes& first_msg, std::string_view sender) {
    std::optional<Group> g;
    try {
        g.emplace(create_one_to_one_group());
    } catch (const std::exception& e) {
        return svc::Err{std::string("create group: ") + e.what()};
    }
    StartedGroup out;
    out.group_id = g->groupId();
    if (auto failed = seal_first_and_store(*g, first_msg, sender, out))
        return svc::Err{std::move(*failed)};
    return out;
}

// ---- Proposals and commits --------------------------------------------------

namespace {
void stage(std::map<Bytes, StagedBatch>& staged, const Bytes& id, uint64_t epoch,
           StagedProposal p) {
    auto it = staged.find(id);
    if (it == staged.end()) it = staged.emplace(id, StagedBatch{{}, epoch}).first;
    it->second.proposals.push_back(std::move(p));
}
}  // namespace

Text<Unit> MlsEngine::propose_add(const Bytes& group_id, const Bytes& key_package) {
    auto m = decode_message(key_package, "bad kp: ");
    if (!m) return svc::Err{m.error()};
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    StagedProposal p;
    p.kind = StagedProposal::Kind::Add;
    p.key_package = key_package;
    stage(staged_, group_id, g->epoch(), std::move(p));
    return Unit{};
}

Text<Unit> MlsEngine::propose_remove(const Bytes& group_id, uint32_t leaf) {
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    const LeafNode* own = g->active() ? g->tree().leaf(g->ownLeaf()) : nullptr;
    if (!own) return svc::Err{std::string("this device has no leaf in the group")};
    const LeafNode* target = leaf < g->tree().leafCount() ? g->tree().leaf(leaf) : nullptr;
    if (!target) return svc::Err{"no member at leaf " + std::to_string(leaf)};
    auto lookup = provider_.registered_revocation_lookup();
    auto exts = svc::GroupExtensions::from_list(to_service(g->context().extensions));
    if (!exts) return svc::Err{exts.error()};
    auto verdict = exts->has_value()
                       ? svc::check_group_removal(**exts, identity_of(*own), identity_of(*target),
                                                  lookup.get())
                       : svc::check_removal(identity_of(*own), identity_of(*target), lookup.get());
    if (!verdict) return svc::Err{verdict.error().display()};
    StagedProposal p;
    p.kind = StagedProposal::Kind::Remove;
    p.leaf = leaf;
    stage(staged_, group_id, g->epoch(), std::move(p));
    return Unit{};
}

Text<Unit> MlsEngine::propose_extensions(const Bytes& group_id, svc::GroupExtensions extensions) {
    if (auto v = extensions.validate(); !v) return svc::Err{v.error()};
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    auto current = svc::GroupExtensions::from_list(to_service(g->context().extensions));
    if (!current) return svc::Err{current.error()};
    if (!current->has_value())
        return svc::Err{std::string("this group is not a group conversation")};
    if (auto it = staged_.find(group_id); it != staged_.end()) {
        auto& list = it->second.proposals;
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [](const StagedProposal& p) {
                                      return p.kind == StagedProposal::Kind::Extensions;
                                  }),
                   list.end());
    }
    StagedProposal p;
    p.kind = StagedProposal::Kind::Extensions;
    p.extensions = std::move(extensions);
    stage(staged_, group_id, g->epoch(), std::move(p));
    return Unit{};
}

Text<Bytes> MlsEngine::propose_self_remove(const Bytes& group_id) {
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    MlsMessage m;
    try {
        m = g->proposeRemove(g->ownLeaf());
    } catch (const std::exception& e) {
        return svc::Err{std::string("propose leave: ") + e.what()};
    }
    return store_and_encode(*g, m);
}

Text<Bytes> MlsEngine::propose_update(const Bytes& group_id) {
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    MlsMessage m;
    try {
        m = g->proposeUpdate();
    } catch (const std::exception& e) {
        return svc::Err{std::string("propose update: ") + e.what()};
    }
    return store_and_encode(*g, m);
}

Text<CommitOutcome> MlsEngine::commit_pending(const Bytes& group_id) {
    if (held_.count(group_id))
        return svc::Err{std::string("a commit for this group is already awaiting confirmation")};
    std::optional<StagedBatch> batch;
    if (auto it = staged_.find(group_id); it != staged_.end()) {
        batch = std::move(it->second);
        staged_.erase(it);
    }
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    if (batch && batch->epoch != g->epoch())
        return svc::Err{"the proposals staged for this group were made at epoch " +
                        std::to_string(batch->epoch) + ", and it is now at epoch " +
                        std::to_string(g->epoch()) + "; they were dropped, propose them again"};
    auto before = identity_set(*g);
    if (!before) return svc::Err{before.error()};
    std::vector<Proposal> proposals;
    if (batch) {
        for (const auto& sp : batch->proposals) {
            Proposal p;
            switch (sp.kind) {
                case StagedProposal::Kind::Add: {
                    auto kp = key_package_of(sp.key_package, "add member: ");
                    if (!kp) return svc::Err{kp.error()};
                    try {
                        validateKeyPackage(*kp, g->suite().id(), unix_now(), config_.identity,
                                           config_.maxLeafLifetime);
                    } catch (const std::exception& e) {
                        return svc::Err{std::string("add member: ") + e.what()};
                    }
                    p.value = AddProposal{std::move(*kp)};
                    break;
                }
                case StagedProposal::Kind::Remove:
                    if (sp.leaf >= g->tree().leafCount() || !g->tree().leaf(sp.leaf))
                        return svc::Err{"remove member: no member at leaf " +
                                        std::to_string(sp.leaf)};
                    p.value = RemoveProposal{sp.leaf};
                    break;
                case StagedProposal::Kind::Extensions: {
                    auto list = sp.extensions.to_list();
                    if (!list) return svc::Err{list.error()};
                    p.value = GroupContextExtensionsProposal{to_protocol(*list)};
                    break;
                }
            }
            proposals.push_back(std::move(p));
        }
    }
    std::optional<CommitBundle> bundle;
    try {
        bool empty = proposals.empty() && g->pendingProposals().empty();
        bundle.emplace(g->commit(std::move(proposals), empty));
    } catch (const std::exception& e) {
        return svc::Err{std::string("commit: ") + e.what()};
    }
    Group applied = *g;
    try {
        applied.merge(bundle->pending);
    } catch (const std::exception& e) {
        return svc::Err{std::string("apply: ") + e.what()};
    }
    CommitOutcome out;
    try {
        out.commit = encodeToBytes(bundle->commit);
    } catch (const std::exception& e) {
        return svc::Err{std::string("commit serialize: ") + e.what()};
    }
    if (bundle->welcome) {
        try {
            out.welcome = encodeToBytes(*bundle->welcome);
        } catch (const std::exception& e) {
            return svc::Err{std::string("welcome serialize: ") + e.what()};
        }
    }
    auto after = identity_set(applied);
    if (!after) return svc::Err{after.error()};
    out.added = after->difference_from(*before);
    out.removed = before->difference_from(*after);
    out.members = after->items;
    out.epoch = g->epoch() + 1;
    HeldCommit held{std::move(bundle->pending), g->epoch(), out.commit};
    if (auto kept = keep_held(group_id, held))
        return svc::Err{std::string("persist held commit: ") + *kept};
    held_[group_id] = std::move(held);
    return out;
}

namespace {

constexpr std::string_view kHeldCommitsDir = "held_commits";
constexpr std::string_view kHeldCommitLabel = "velmarin-mls held commit";

void put_u64(SecretBytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint64_t get_u64(const SecretBytes& in, size_t at) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(in[at + i]) << (8 * i);
    return v;
}

}  // namespace

std::optional<std::string> MlsEngine::keep_held(const Bytes& group_id, const HeldCommit& held) {
    try {
        namespace fs = std::filesystem;
        const fs::path dir = hooks_->sealed.state_dir() / std::string(kHeldCommitsDir);
        std::error_code ec;
        if (fs::create_directory(dir, ec))
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
        if (ec) return "create held commit dir: " + ec.message();
        SecretBytes state = held.pending.next->serialize();
        // Little-endian: epoch, commit length, commit, the next state.
        SecretBytes plain;
        plain.reserve(16 + held.commit.size() + state.size());
        put_u64(plain, held.epoch);
        put_u64(plain, held.commit.size());
        plain.insert(plain.end(), held.commit.begin(), held.commit.end());
        plain.insert(plain.end(), state.begin(), state.end());
        auto written =
            hooks_->sealed.seal_write(kHeldCommitsDir, kHeldCommitLabel, group_id, plain);
        if (!written) return written.error();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

std::optional<HeldCommit> MlsEngine::kept_held(const Bytes& group_id) {
    try {
        auto read = hooks_->sealed.open_read(kHeldCommitsDir, kHeldCommitLabel, group_id);
        if (!read || !*read) return std::nullopt;
        const SecretBytes& plain = **read;
        if (plain.size() < 16) return std::nullopt;
        const uint64_t epoch = get_u64(plain, 0);
        const uint64_t length = get_u64(plain, 8);
        if (length > plain.size() - 16) return std::nullopt;
        HeldCommit held;
        held.epoch = epoch;
        held.commit.assign(plain.begin() + 16, plain.begin() + 16 + static_cast<ptrdiff_t>(length));
        SecretBytes state(plain.begin() + 16 + static_cast<ptrdiff_t>(length), plain.end());
        auto next = std::make_shared<Group>(Group::deserialize(state, config_));
        if (next->groupId() != group_id || next->epoch() != epoch + 1) return std::nullopt;
        held.pending.groupId = group_id;
        held.pending.fromEpoch = epoch;
        held.pending.next = std::move(next);
        return held;
    } catch (const std::exception&) {
        // Unreadable: as if nothing was kept; the device then stays behind
        // as it would have without it.
        return std::nullopt;
    }
}

void MlsEngine::forget_kept(const Bytes& group_id) {
    (void)hooks_->sealed.remove(kHeldCommitsDir, group_id);
}

Engine<uint64_t> MlsEngine::confirm_commit(const Bytes& group_id) {
    auto it = held_.find(group_id);
    if (it == held_.end()) {
        // Held by an engine from before a restart.
        if (auto kept = kept_held(group_id))
            it = held_.emplace(group_id, std::move(*kept)).first;
        else
            return svc::Err{
                EngineError::other("no commit is awaiting confirmation for this group")};
    }
    HeldCommit held = std::move(it->second);
    held_.erase(it);
    auto g = load(group_id);
    if (!g) {
        held_[group_id] = std::move(held);
        return svc::Err{EngineError::other(g.error())};
    }
    if (g->epoch() != held.epoch) {
        forget_kept(group_id);
        return svc::Err{EngineError::other("the group moved to epoch " +
                                           std::to_string(g->epoch()) +
                                           " after this commit was built from epoch " +
                                           std::to_string(held.epoch) + "; it was dropped")};
    }
    try {
        g->merge(held.pending);
    } catch (const std::exception& e) {
        held_[group_id] = std::move(held);
        return svc::Err{EngineError::other(std::string("apply: ") + e.what())};
    }
    try {
        g->store();
    } catch (const std::exception& e) {
        held_[group_id] = std::move(held);
        return svc::Err{EngineError::storage(std::string("persist group: ") + e.what())};
    }
    forget_kept(group_id);
    staged_.erase(group_id);
    return g->epoch();
}

Text<uint64_t> MlsEngine::abort_commit(const Bytes& group_id) {
    if (hooks_->groups.drop_held(group_id)) {
        // The caller could not keep what the last decrypt gave: the stored
        // state, with that message's key unspent, stands again.
        auto g = load(group_id);
        if (!g) return svc::Err{g.error()};
        return g->epoch();
    }
    staged_.erase(group_id);
    auto it = held_.find(group_id);
    if (it != held_.end()) {
        held_.erase(it);
    } else if (kept_held(group_id)) {
        // Held by an engine from before a restart.
    } else {
        return svc::Err{std::string("no commit is awaiting confirmation for this group")};
    }
    forget_kept(group_id);
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    return g->epoch();
}

// ---- Following other members ------------------------------------------------

Engine<CommitOutcome> MlsEngine::process_commit(const Bytes& group_id, const Bytes& message) {
    auto m = decode_message(message, "bad message: ");
    if (!m) return svc::Err{EngineError::other(m.error())};
    auto msg_epoch = framing_epoch(*m);
    auto g = load(group_id);
    if (!g) return svc::Err{EngineError::other(g.error())};
    uint64_t current = g->epoch();
    auto before = identity_set(*g);
    if (!before) return svc::Err{EngineError::other(before.error())};
    // This device's own commit, built before a restart, cannot be processed
    // as a received one: apply what was kept when it was built.
    std::optional<HeldCommit> kept;
    if (!held_.count(group_id)) kept = kept_held(group_id);
    if (kept && kept->epoch != current) {
        forget_kept(group_id);
        kept.reset();
    }
    Processed processed;
    try {
        if (kept && kept->commit == message) {
            processed = kept->pending;
        } else {
            processed = g->process(*m);
        }
        if (auto* pc = std::get_if<PendingCommit>(&processed)) g->merge(*pc);
    } catch (const RulesRefusal& r) {
        if (auto old = too_old(group_id, msg_epoch, current)) return svc::Err{*old};
        std::string text = std::string("process: ") + r.what();
        if (r.error.kind() == svc::MlsRulesError::Kind::CrossPersonRemoval && r.error.revocable())
            return svc::Err{EngineError::rules(text)};
        return svc::Err{EngineError::other(text)};
    } catch (const std::exception& e) {
        if (auto old = too_old(group_id, msg_epoch, current)) return svc::Err{*old};
        return svc::Err{EngineError::other(std::string("process: ") + e.what())};
    }
    auto* pc = std::get_if<PendingCommit>(&processed);
    if (!pc) return svc::Err{EngineError::other("not a commit")};
    CommitOutcome out;
    out.self_removed = pc->selfRemoved;
    IdentitySet after;
    if (pc->selfRemoved) {
        out.epoch = current;
    } else {
        auto a = identity_set(*g);
        if (!a) return svc::Err{EngineError::other(a.error())};
        after = std::move(*a);
        out.epoch = g->epoch();
    }
    try {
        g->store();
    } catch (const std::exception& e) {
        return svc::Err{EngineError::storage(std::string("persist group: ") + e.what())};
    }
    // Either it was applied, or another commit took its epoch.
    if (kept) forget_kept(group_id);
    out.added = after.difference_from(*before);
    out.removed = before->difference_from(after);
    out.members = after.items;
    return out;
}

Text<Unit> MlsEngine::process_proposal(const Bytes& group_id, const Bytes& message) {
    auto m = decode_message(message, "bad message: ");
    if (!m) return svc::Err{m.error()};
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    Processed processed;
    try {
        processed = g->process(*m);
    } catch (const std::exception& e) {
        return svc::Err{std::string("process: ") + e.what()};
    }
    if (!std::holds_alternative<ReceivedProposal>(processed))
        return svc::Err{std::string("not a proposal")};
    try {
        g->store();
    } catch (const std::exception& e) {
        return svc::Err{std::string("persist group: ") + e.what()};
    }
    return Unit{};
}

Engine<Bytes> MlsEngine::process_welcome(const Bytes& welcome) {
    auto m = decode_message(welcome, "bad welcome: ");
    if (!m) return svc::Err{EngineError::other(m.error())};
    auto* w = std::get_if<Welcome>(&m->body);
    if (!w) return svc::Err{EngineError::other("bad welcome: this message is not a welcome")};
    std::optional<Group> g;
    try {
        g.emplace(Group::join(*w, signature_.priv.bytes(), std::nullopt, config_));
    } catch (const std::exception& e) {
        return svc::Err{EngineError::other(std::string("join: ") + e.what())};
    }
    // Judge the joined group before anything is stored: its group settings
    // must be whole and valid, and it must keep to the size limits.
    auto exts = svc::GroupExtensions::from_list(to_service(g->context().extensions));
    if (!exts) return svc::Err{EngineError::other("join: " + exts.error())};
    if (exts->has_value()) {
        if (auto v = (*exts)->validate(); !v)
            return svc::Err{EngineError::other("join: " + v.error())};
        svc::Roster roster = roster_of(g->tree());
        std::vector<std::string> persons;
        for (const auto& member : roster) {
            auto leaf = svc::Leaf::of(member.identity);
            if (leaf && leaf->person &&
                std::find(persons.begin(), persons.end(), *leaf->person) == persons.end())
                persons.push_back(*leaf->person);
        }
        if (persons.size() >= svc::kMaxPersonsRefused || roster.size() >= svc::kMaxLeavesRefused)
            return svc::Err{EngineError::other(
                "join: " + std::string(svc::group_rule_text(svc::GroupRule::TooManyPersons)))};
    }
    Bytes id = g->groupId();
    hooks_->groups.replace = id;
    try {
        g->store();
    } catch (const std::exception& e) {
        hooks_->groups.replace.reset();
        return svc::Err{EngineError::storage(std::string("persist group: ") + e.what())};
    }
    hooks_->groups.replace.reset();
    return id;
}

// ---- Queries ---------------------------------------------------------------

Text<std::vector<RosterEntry>> MlsEngine::group_roster(const Bytes& group_id) {
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    std::vector<RosterEntry> out;
    const RatchetTree& tree = g->tree();
    for (uint32_t i = 0; i < tree.leafCount(); ++i) {
        const LeafNode* l = tree.leaf(i);
        if (!l) continue;
        auto leaf = svc::Leaf::of(identity_of(*l));
        if (!leaf) return svc::Err{leaf.error().display()};
        if (!leaf->person) return svc::Err{"unreadable group member: " + leaf->unknown_reason};
        out.push_back(
            {leaf->account, *leaf->person, leaf->device_id, i, g->active() && i == g->ownLeaf()});
    }
    return out;
}

Text<std::vector<GroupMember>> MlsEngine::group_members(const Bytes& group_id) {
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    std::vector<GroupMember> out;
    const RatchetTree& tree = g->tree();
    for (uint32_t i = 0; i < tree.leafCount(); ++i) {
        const LeafNode* l = tree.leaf(i);
        if (!l) continue;
        auto identity = member_identity_bytes(*l);
        if (!identity) return svc::Err{identity.error()};
        auto account =
            svc::velmarin_of(svc::Credential{l->credential.type, l->credential.identity});
        if (!account) return svc::Err{account.error()};
        out.push_back({std::move(*identity), *account, i});
    }
    return out;
}

Text<std::optional<svc::GroupExtensions>> MlsEngine::group_extensions(const Bytes& group_id) {
    auto g = load(group_id);
    if (!g) return svc::Err{g.error()};
    auto exts = svc::GroupExtensions::from_list(to_service(g->context().extensions));
    if (!exts) return svc::Err{exts.error()};
    return *exts;
}

std::optional<uint64_t> MlsEngine::group_epoch(const Bytes& group_id) {
    auto g = load(group_id);
    if (!g) return std::nullopt;
    return g->epoch();
}

}  // namespace velmarin::mls
