/*
 * Checks MLS test vectors by recomputing their recorded values with the library and comparing the
 * results. checkFile walks a JSON array, recognises the kind of each case by a key it contains and
 * hands it to the matching checker. The checkers read fields with hx and report a mismatch through
 * expect or expectEq, which call fail; the resulting exception ends that case only, and checkFile
 * counts it and goes on. Cases share nothing but the tally, so their order does not matter.
 */
#include "vector_checks.h"

#include "mls/crypto.h"
#include "mls/key_schedule.h"
#include "mls/messages.h"
#include "mls/ratchet_tree.h"
#include "mls/tree_math.h"
#include "vector_protocol.h"

namespace velmarin::mls::vectors {

using nlohmann::json;

// JSON null gives empty bytes, while an absent key throws from `at` and so fails the case instead
// of passing as empty.
Bytes hx(const json& j, const char* key) {
    const json& v = j.at(key);
    if (v.is_null()) return {};
    return fromHex(v.get<std::string>());
}

// The first mismatch ends the case, so the checks after it are not reached. Checkers therefore
// compare inputs before the values derived from them.
void expect(bool ok, const std::string& what) {
    if (!ok) fail(what);
}

void expectEq(const Bytes& got, const Bytes& want, const std::string& what) {
    if (got != want) fail(what + ": got " + toHex(got) + ", want " + toHex(want));
}

namespace {

// With 4 leaves there are 7 nodes and the root is 3. Node 1 then has left 0, right 2, parent 3 and
// sibling 5, while node 0 has null for both children.
void checkTreeMath(const json& v) {
    uint32_t n = v.at("n_leaves").get<uint32_t>();
    expect(treemath::nodeWidth(n) == v.at("n_nodes").get<uint32_t>(), "n_nodes");
    expect(treemath::root(n) == v.at("root").get<uint32_t>(), "root");
    uint32_t w = treemath::nodeWidth(n);
    for (uint32_t i = 0; i < w; ++i) {
        // Null becomes -1. The signed 64-bit type holds every uint32_t node index, so no real
        // index can be mistaken for it.
        auto opt = [](const json& a, uint32_t i) -> int64_t {
            return a.at(i).is_null() ? -1 : a.at(i).get<int64_t>();
        };
        // Leaves have no children and the root has no parent or sibling, so the tree functions are
        // not called for those cases and -1 is expected instead.
        bool leaf = treemath::level(i) == 0;
        int64_t l = leaf ? -1 : int64_t{treemath::left(i)};
        int64_t r = leaf ? -1 : int64_t{treemath::right(i)};
        bool isRoot = i == treemath::root(n);
        int64_t p = isRoot ? -1 : int64_t{treemath::parent(i, n)};
        int64_t s = isRoot ? -1 : int64_t{treemath::sibling(i, n)};
        expect(opt(v.at("left"), i) == l, "left " + std::to_string(i));
        expect(opt(v.at("right"), i) == r, "right " + std::to_string(i));
        expect(opt(v.at("parent"), i) == p, "parent " + std::to_string(i));
        expect(opt(v.at("sibling"), i) == s, "sibling " + std::to_string(i));
    }
}

// Decoding alone would not show that the header has the shortest form, so the length is encoded
// again and compared: 63 takes the single byte 3f, 64 the two bytes 4040.
void checkDeserialization(const json& v) {
    Bytes header = hx(v, "vlbytes_header");
    Reader r(header);
    uint64_t len = r.varint();
    r.finish();
    expect(len == v.at("length").get<uint64_t>(), "length");
    Writer w;
    w.varint(len);
    expectEq(w.bytes(), header, "re-encoded header");
}

// Hashes and derivations have one right answer and are compared directly. Signatures and
// ciphertexts are checked by verifying or opening the recorded ones, then by a round trip of our
// own.
void checkCryptoBasics(const CipherSuite& cs, const json& v) {
    const json& rh = v.at("ref_hash");
    expectEq(cs.refHash(rh.at("label").get<std::string>(), hx(rh, "value")), hx(rh, "out"),
             "ref_hash");
    const json& ewl = v.at("expand_with_label");
    expectEq(cs.expandWithLabel(hx(ewl, "secret"), ewl.at("label").get<std::string>(),
                                hx(ewl, "context"), ewl.at("length").get<size_t>())
                 .bytes(),
             hx(ewl, "out"), "expand_with_label");
    const json& ds = v.at("derive_secret");
    expectEq(cs.deriveSecret(hx(ds, "secret"), ds.at("label").get<std::string>()).bytes(),
             hx(ds, "out"), "derive_secret");
    const json& dts = v.at("derive_tree_secret");
    expectEq(
        cs.deriveTreeSecret(hx(dts, "secret"), dts.at("label").get<std::string>(),
                            dts.at("generation").get<uint32_t>(), dts.at("length").get<size_t>())
            .bytes(),
        hx(dts, "out"), "derive_tree_secret");
    const json& swl = v.at("sign_with_label");
    std::string label = swl.at("label").get<std::string>();
    Bytes content = hx(swl, "content");
    expect(cs.verifyWithLabel(hx(swl, "pub"), label, content, hx(swl, "signature")),
           "sign_with_label verify");
    // The new signature is verified, not compared with the recorded one, so the check also holds
    // for schemes whose signatures differ from one signing to the next.
    expect(cs.verifyWithLabel(hx(swl, "pub"), label, content,
                              cs.signWithLabel(hx(swl, "priv"), label, content)),
           "sign_with_label round trip");
    // One extra byte must make the recorded signature fail; without this, a verifier that accepts
    // everything would pass both checks above.
    Bytes other = content;
    other.push_back(0);
    expect(!cs.verifyWithLabel(hx(swl, "pub"), label, other, hx(swl, "signature")),
           "sign_with_label accepts changed content");
    const json& e = v.at("encrypt_with_label");
    label = e.at("label").get<std::string>();
    Bytes ctx = hx(e, "context"), pt = hx(e, "plaintext");
    expectEq(
        cs.decryptWithLabel(hx(e, "priv"), label, ctx, hx(e, "kem_output"), hx(e, "ciphertext")),
        pt, "decrypt_with_label");
    // Encryption draws a fresh ephemeral key, so its output cannot match the recorded ciphertext
    // and only opening it again proves anything.
    auto sealed = cs.encryptWithLabel(hx(e, "pub"), label, ctx, pt);
    expectEq(cs.decryptWithLabel(hx(e, "priv"), label, ctx, sealed.kemOutput, sealed.ciphertext),
             pt, "encrypt_with_label round trip");
}

void checkSecretTree(const CipherSuite& cs, const json& v) {
    const json& sd = v.at("sender_data");
    Bytes sample = hx(sd, "ciphertext");
    // The sample is the start of the ciphertext, up to one hash length: with a 32-byte hash, 100
    // bytes are cut to 32, while 20 bytes stay whole. Without the min, resize would pad a short
    // one with zeros.
    sample.resize(std::min(sample.size(), cs.hashLength()));
    expectEq(
        cs.expandWithLabel(hx(sd, "sender_data_secret"), "key", sample, cs.keyLength()).bytes(),
        hx(sd, "key"), "sender data key");
    expectEq(
        cs.expandWithLabel(hx(sd, "sender_data_secret"), "nonce", sample, cs.nonceLength()).bytes(),
        hx(sd, "nonce"), "sender data nonce");
    const json& leaves = v.at("leaves");
    // The leaf count shapes the tree and so every key in it; it comes from the number of entries
    // in `leaves`.
    SecretTree tree(cs, hx(v, "encryption_secret"), static_cast<uint32_t>(leaves.size()));
    for (uint32_t i = 0; i < leaves.size(); ++i) {
        for (const json& g : leaves[i]) {
            uint32_t gen = g.at("generation").get<uint32_t>();
            // Handshake and application keys come from separate ratchets, so the same generation
            // can be taken from both. One tree serves the whole case, so the ratchets advance in
            // the order the vector lists the generations.
            KeyAndNonce h = tree.take(i, RatchetType::Handshake, gen);
            KeyAndNonce a = tree.take(i, RatchetType::Application, gen);
            std::string where = " leaf " + std::to_string(i) + " gen " + std::to_string(gen);
            expectEq(h.key.bytes(), hx(g, "handshake_key"), "handshake key" + where);
            expectEq(h.nonce.bytes(), hx(g, "handshake_nonce"), "handshake nonce" + where);
            expectEq(a.key.bytes(), hx(g, "application_key"), "application key" + where);
            expectEq(a.nonce.bytes(), hx(g, "application_nonce"), "application nonce" + where);
        }
    }
}

// The epochs form a chain: the init secret of one goes into the joiner secret of the next. They
// have to be run in file order, with the epoch number counting up from 0.
void checkKeySchedule(const CipherSuite& cs, const json& v) {
    Bytes groupId = hx(v, "group_id");
    Bytes init = hx(v, "initial_init_secret");
    uint64_t epoch = 0;
    for (const json& e : v.at("epochs")) {
        GroupContext gc;
        gc.cipherSuite = cs.id();
        gc.groupId = groupId;
        gc.epoch = epoch;
        gc.treeHash = hx(e, "tree_hash");
        gc.confirmedTranscriptHash = hx(e, "confirmed_transcript_hash");
        Bytes ctx = encodeToBytes(gc);
        std::string at = " epoch " + std::to_string(epoch);
        // The context is compared first because the joiner and epoch secrets are derived from it;
        // an encoding error would otherwise show up as a wrong secret.
        expectEq(ctx, hx(e, "group_context"), "group_context" + at);
        Secret joiner = deriveJoinerSecret(cs, init, hx(e, "commit_secret"), ctx);
        expectEq(joiner.bytes(), hx(e, "joiner_secret"), "joiner_secret" + at);
        EpochSecrets s = deriveEpochSecrets(cs, joiner.bytes(), hx(e, "psk_secret"), ctx);
        expectEq(s.welcome.bytes(), hx(e, "welcome_secret"), "welcome_secret" + at);
        expectEq(s.init.bytes(), hx(e, "init_secret"), "init_secret" + at);
        expectEq(s.senderData.bytes(), hx(e, "sender_data_secret"), "sender_data_secret" + at);
        expectEq(s.encryption.bytes(), hx(e, "encryption_secret"), "encryption_secret" + at);
        expectEq(s.exporter.bytes(), hx(e, "exporter_secret"), "exporter_secret" + at);
        expectEq(s.epochAuthenticator.bytes(), hx(e, "epoch_authenticator"),
                 "epoch_authenticator" + at);
        expectEq(s.external.bytes(), hx(e, "external_secret"), "external_secret" + at);
        expectEq(s.confirmation.bytes(), hx(e, "confirmation_key"), "confirmation_key" + at);
        expectEq(s.membership.bytes(), hx(e, "membership_key"), "membership_key" + at);
        expectEq(s.resumption.bytes(), hx(e, "resumption_psk"), "resumption_psk" + at);
        // The vector gives only the public half of the external key pair, so the pair is derived
        // from the external secret and its public key compared.
        expectEq(cs.deriveKeyPair(s.external.bytes()).pub, hx(e, "external_pub"),
                 "external_pub" + at);
        const json& ex = e.at("exporter");
        expectEq(mlsExporter(cs, s.exporter.bytes(), ex.at("label").get<std::string>(),
                             hx(ex, "context"), ex.at("length").get<size_t>()),
                 hx(ex, "secret"), "exporter" + at);
        // The computed init secret is carried on, and by now it is known to equal the recorded
        // one.
        init = s.init.bytes();
        ++epoch;
    }
}

// The PSKs are chained in order, so they are passed on as listed, with the recorded nonces in
// place of fresh ones. An empty list still has an expected secret to match.
void checkPskSecret(const CipherSuite& cs, const json& v) {
    std::vector<PskInput> psks;
    for (const json& p : v.at("psks")) {
        PskInput in;
        in.id.type = PskType::External;
        in.id.pskId = hx(p, "psk_id");
        in.id.pskNonce = hx(p, "psk_nonce");
        in.psk = Secret(hx(p, "psk"));
        psks.push_back(std::move(in));
    }
    expectEq(pskSecret(cs, psks).bytes(), hx(v, "psk_secret"), "psk_secret");
}

void checkTranscript(const CipherSuite& cs, const json& v) {
    AuthenticatedContent ac = decodeAll(hx(v, "authenticated_content"), decodeAuthenticatedContent);
    // Only a commit carries the confirmation tag used below, so another content type is refused
    // before the hashes are computed.
    expect(ac.content.contentType == ContentType::Commit, "content is not a commit");
    Bytes confirmed = confirmedTranscriptHash(cs, hx(v, "interim_transcript_hash_before"), ac);
    expectEq(confirmed, hx(v, "confirmed_transcript_hash_after"), "confirmed transcript hash");
    // The expected tag is the one inside the message. It is a MAC over the confirmed hash just
    // computed, and the interim hash below takes in both, which fixes the order of these three
    // checks.
    expectEq(cs.mac(hx(v, "confirmation_key"), confirmed), ac.auth.confirmationTag,
             "confirmation tag");
    expectEq(interimTranscriptHash(cs, confirmed, ac.auth.confirmationTag),
             hx(v, "interim_transcript_hash_after"), "interim transcript hash");
}

// Comparing the re-encoded bytes with the input shows a field that was dropped, reordered or
// written in another form, which a successful decode alone would hide.
template <typename F>
void roundTrip(const json& v, const char* key, F decodeFn) {
    Bytes b = hx(v, key);
    auto value = decodeAll(b, decodeFn);
    expectEq(encodeToBytes(value), b, key);
}

// These cases test encoding only: nothing is decrypted or verified, so no cipher suite is needed.
void checkMessages(const json& v) {
    auto message = [&](const char* key, WireFormat wf) {
        Bytes b = hx(v, key);
        MlsMessage m = decodeAll(b, decodeMlsMessage);
        // decodeMlsMessage accepts every wire format, so without this a message of the wrong kind
        // would still round-trip and pass.
        expect(m.wireFormat() == wf, std::string(key) + ": wrong wire format");
        expectEq(encodeToBytes(m), b, key);
    };
    message("mls_welcome", WireFormat::Welcome);
    message("mls_group_info", WireFormat::GroupInfo);
    message("mls_key_package", WireFormat::KeyPackage);
    {
        // The tree is written by encodeRatchetTree into a Writer, not by encodeToBytes, so
        // roundTrip does not suit it.
        Bytes b = hx(v, "ratchet_tree");
        auto nodes = decodeAll(b, decodeRatchetTree);
        Writer w;
        encodeRatchetTree(w, nodes);
        expectEq(w.bytes(), b, "ratchet_tree");
    }
    roundTrip(v, "group_secrets", decodeGroupSecrets);
    roundTrip(v, "add_proposal", decodeAddProposal);
    roundTrip(v, "update_proposal", decodeUpdateProposal);
    roundTrip(v, "remove_proposal", decodeRemoveProposal);
    roundTrip(v, "pre_shared_key_proposal", decodePreSharedKeyProposal);
    roundTrip(v, "re_init_proposal", decodeReInitProposal);
    roundTrip(v, "external_init_proposal", decodeExternalInitProposal);
    roundTrip(v, "group_context_extensions_proposal", decodeGroupContextExtensionsProposal);
    roundTrip(v, "commit", decodeCommit);
    message("public_message_application", WireFormat::PublicMessage);
    message("public_message_proposal", WireFormat::PublicMessage);
    message("public_message_commit", WireFormat::PublicMessage);
    message("private_message", WireFormat::PrivateMessage);
}

RatchetTree treeFrom(const CipherSuite& cs, const Bytes& b) {
    return RatchetTree::fromNodes(cs, decodeAll(b, decodeRatchetTree));
}

// The reverse of treeFrom, so that checkTreeOperations can compare a changed tree with the
// expected one byte for byte.
Bytes treeBytes(const RatchetTree& t) {
    Writer w;
    encodeRatchetTree(w, t.toNodes());
    return w.take();
}

void checkTreeValidation(const CipherSuite& cs, const json& v) {
    RatchetTree t = treeFrom(cs, hx(v, "tree"));
    const json& res = v.at("resolutions");
    const json& hashes = v.at("tree_hashes");
    // The sizes are checked before the loop because indexing a const JSON array past its end is
    // undefined and would not throw.
    expect(res.size() == t.nodeCount() && hashes.size() == t.nodeCount(), "node count");
    for (uint32_t i = 0; i < t.nodeCount(); ++i) {
        expect(t.resolution(i) == res[i].get<std::vector<uint32_t>>(),
               "resolution " + std::to_string(i));
        expectEq(t.treeHash(i), fromHex(hashes[i].get<std::string>()),
                 "tree hash " + std::to_string(i));
    }
    expect(t.parentHashesValid(), "parent hashes");
    expect(t.leafSignaturesValid(hx(v, "group_id")), "leaf signatures");
    // A parent key changed after the fact breaks the chain through it.
    for (uint32_t i = 1; i < t.nodeCount(); i += 2) {
        // Odd indices are parents. The first one that is not blank is tried and the loop ends
        // there; a tree whose parents are all blank passes without this check.
        if (!t.parentNode(i)) continue;
        RatchetTree bad = t;
        Node n = *bad.node(i);
        // Flipping the lowest bit of one byte is enough to change the key, and it is done in a
        // copy so that `t` stays as decoded.
        n.parent().encryptionKey[0] ^= 1;
        bad.setNode(i, n);
        expect(!bad.parentHashesValid(), "changed parent key accepted at " + std::to_string(i));
        break;
    }
}

void checkTreeOperations(const CipherSuite& cs, const json& v) {
    RatchetTree t = treeFrom(cs, hx(v, "tree_before"));
    expectEq(t.rootTreeHash(), hx(v, "tree_hash_before"), "tree_hash_before");
    Proposal p = decodeAll(hx(v, "proposal"), decodeProposal);
    uint32_t sender = v.at("proposal_sender").get<uint32_t>();
    if (auto* add = std::get_if<AddProposal>(&p.value)) {
        t.addLeaf(add->keyPackage.leafNode);
    } else if (auto* up = std::get_if<UpdateProposal>(&p.value)) {
        // An update replaces the sender's own leaf, so only this branch uses proposal_sender; an
        // add brings its leaf along and a remove names the leaf itself.
        t.updateLeaf(sender, up->leafNode);
    } else if (auto* rm = std::get_if<RemoveProposal>(&p.value)) {
        t.removeLeaf(rm->removed);
    } else {
        fail("unexpected proposal type");
    }
    expectEq(treeBytes(t), hx(v, "tree_after"), "tree_after");
    // The hash is compared as well as the bytes, because the nodes can be right while a cached
    // hash is stale.
    expectEq(t.rootTreeHash(), hx(v, "tree_hash_after"), "tree_hash_after");
}

}  // namespace

Tally checkFile(const json& cases) {
    Tally t;
    // Input that is not an array counts as one failure. An empty array gives an all-zero tally, so
    // it does not count as failed.
    if (!cases.is_array()) {
        t.failed = 1;
        t.firstFailure = "not a JSON array";
        return t;
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const json& v = cases[i];
        try {
            std::optional<uint16_t> suite;
            if (v.is_object() && v.contains("cipher_suite"))
                suite = v.at("cipher_suite").get<uint16_t>();
            // This comes before the kind is looked at, so a case with an unsupported suite is
            // skipped even if its kind is unknown.
            if (suite && !CipherSuite::supported(*suite)) {
                ++t.skipped;
                continue;
            }
            const CipherSuite* cs = suite ? &CipherSuite::get(*suite) : nullptr;
            // The suite is demanded only by the branches that call this, so tree-math cases can do
            // without one. fail must throw here, or the next line would dereference null.
            auto needSuite = [&]() -> const CipherSuite& {
                if (!cs) fail("case has no cipher suite");
                return *cs;
            };
            // The first key that matches decides. Whole names are compared, so the `external_psks`
            // of a passive-client case does not select checkPskSecret. A case that is not an
            // object contains no key and ends as an unknown kind.
            if (v.contains("n_leaves"))
                checkTreeMath(v);
            else if (v.contains("vlbytes_header"))
                checkDeserialization(v);
            else if (v.contains("ref_hash"))
                checkCryptoBasics(needSuite(), v);
            else if (v.contains("sender_data"))
                checkSecretTree(needSuite(), v);
            else if (v.contains("initial_init_secret"))
                checkKeySchedule(needSuite(), v);
            else if (v.contains("psks"))
                checkPskSecret(needSuite(), v);
            else if (v.contains("interim_transcript_hash_before"))
                checkTranscript(needSuite(), v);
            else if (v.contains("mls_welcome"))
                checkMessages(v);
            else if (v.contains("resolutions"))
                checkTreeValidation(needSuite(), v);
            else if (v.contains("tree_before"))
                checkTreeOperations(needSuite(), v);
            else if (v.contains("proposal_pub"))
                checkMessageProtection(needSuite(), v);
            else if (v.contains("update_paths"))
                checkTreeKem(needSuite(), v);
            else if (v.contains("initial_epoch_authenticator"))
                checkPassiveClient(needSuite(), v);
            else if (v.contains("signer_pub"))
                checkWelcome(needSuite(), v);
            else
                fail("unknown vector kind");
            // Reached only when the checker returned without throwing, so each case adds to
            // exactly one of the three counts.
            ++t.passed;
        } catch (const std::exception& e) {
            // JSON errors such as a missing key or a wrong type land here too and count as
            // failures. Only the first message is kept, with the case index counted from 0.
            ++t.failed;
            if (t.firstFailure.empty())
                t.firstFailure = "case " + std::to_string(i) + ": " + e.what();
        }
    }
    return t;
}

}  // namespace velmarin::mls::vectors
