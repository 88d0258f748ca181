/* Opens the built library with dlopen, as the application does, and checks
 * the boundary: names, record layouts, handles, argument refusals, error
 * codes and release, and the shapes of the list and JSON results. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "velmarin_mls.h"

/* Failed checks are only counted, so one run reports as many as it can; main turns a non-zero
   count into exit status 1. */
static int failures = 0;
/* The condition is evaluated exactly once. That matters because many conditions call error_is,
   which also releases the string it inspects. The do/while wrapper makes the macro a single
   statement, so it can stand under an if without braces. */
#define CHECK(c)                                                                  \
    do {                                                                          \
        if (!(c)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c); \
            ++failures;                                                           \
        }                                                                         \
    } while (0)

/* The length is written both here and in the loop in main, so a new export needs both numbers
   changed. With too few names the array would end in null pointers, and those would be passed to
   dlsym. */
static const char* const kNames[42] = {
    "velmarin_mls_create_engine_from_seed",
    "velmarin_mls_destroy_engine",
    "velmarin_mls_error_code",
    "velmarin_mls_free_error",
    "velmarin_mls_free_bytes",
    "velmarin_mls_free_bytes_list",
    "velmarin_mls_free_commit_result",
    "velmarin_mls_set_v2_cutover",
    "velmarin_mls_is_v2_cutover",
    "velmarin_mls_set_root_key_lookup",
    "velmarin_mls_set_revocation_lookup",
    "velmarin_mls_generate_key_package",
    "velmarin_mls_generate_key_packages",
    "velmarin_mls_stored_key_packages",
    "velmarin_mls_key_package_pool_count",
    "velmarin_mls_encrypt",
    "velmarin_mls_encrypt_bound",
    "velmarin_mls_decrypt",
    "velmarin_mls_decrypt_bound",
    "velmarin_mls_decrypt_bound_with_sender",
    "velmarin_mls_message_group_id",
    "velmarin_mls_message_epoch",
    "velmarin_mls_mint_agent_delegation",
    "velmarin_mls_group_create_with_extensions",
    "velmarin_mls_start_group",
    "velmarin_mls_start_group_bound",
    "velmarin_mls_start_group_solo",
    "velmarin_mls_process_welcome",
    "velmarin_mls_propose_add",
    "velmarin_mls_propose_remove",
    "velmarin_mls_propose_extensions",
    "velmarin_mls_propose_self_remove",
    "velmarin_mls_propose_update",
    "velmarin_mls_process_proposal",
    "velmarin_mls_commit_pending",
    "velmarin_mls_confirm_commit",
    "velmarin_mls_abort_commit",
    "velmarin_mls_process_commit",
    "velmarin_mls_group_epoch",
    "velmarin_mls_group_members",
    "velmarin_mls_group_roster",
    "velmarin_mls_group_extensions",
};

/* Set once by main before the first lookup; sym and every use of FN depend on it. */
static void* lib;
/* A missing export ends the run at once with status 1, so callers can use the returned address
   without testing it. */
static void* sym(const char* name) {
    void* p = dlsym(lib, name);
    if (!p) {
        fprintf(stderr, "missing %s\n", name);
        exit(1);
    }
    return p;
}
/* Takes the function's type from the header and its address from the loaded library. __typeof__
   does not evaluate its operand, so the test needs no link-time reference to the library, while
   the compiler still checks arguments against the header. Each use performs a fresh dlsym lookup. */
#define FN(name) ((__typeof__(&name))sym(#name))

/* Any valid Ed25519 public key serves to mint a first delegation: this is
 * the public key of test 1 of RFC 8032, section 7.1. */
static const uint8_t kSomeKey[32] = {
    0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe, 0xd3, 0xc9, 0x64, 0x07, 0x3a,
    0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6, 0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

/* Main fills these with fixed bytes before any helper reads them. The two parties get different
   seeds, while both delegations are minted from the one root_seed. */
static uint8_t seed_a[32], seed_b[32], root_seed[32], state_key[32];
/* This must be a writable array, not a pointer to a literal, because mkdtemp replaces the trailing
   X characters in place. */
static char base_dir[] = "/tmp/velmarin-mls-c-XXXXXX";

/* The error's text compared with `want` (a prefix when `prefix`), its code
 * compared with `code`; the string is released. */
static int error_is(char* error, const char* want, int code, int prefix) {
    /* The null test comes first, so a call that unexpectedly succeeded yields a failed check and
       not a crash in strcmp. */
    int ok = error != NULL && FN(velmarin_mls_error_code)(error) == code &&
             (prefix ? strncmp(error, want, strlen(want)) == 0 : strcmp(error, want) == 0);
    if (!ok)
        fprintf(stderr, "  got \"%s\" code %d\n", error ? error : "(null)",
                error ? FN(velmarin_mls_error_code)(error) : 0);
    /* Release happens on a match and on a mismatch alike, so the caller must not read or free the
       error afterwards. This is why the diagnostic above is printed first. */
    FN(velmarin_mls_free_error)(error);
    return ok;
}

/* Mints a delegation signed with root_seed and returns it as a malloc'd C string that the caller
   frees. A minting error ends the run, since no engine could be built without the delegation. */
static char* delegation_for(const char* velmarin, const uint8_t* device_key) {
    FfiBytes d =
        FN(velmarin_mls_mint_agent_delegation)(root_seed, 32, velmarin, "dev-1", device_key, 32,
                                               "harness-1", "Test agent", (uint64_t)time(NULL));
    if (d.error) {
        fprintf(stderr, "mint: %s\n", d.error);
        exit(1);
    }
    /* The result carries a length, whereas engine creation is given the delegation as a C string.
       The text is therefore copied with one extra byte for the terminator, and the library's own
       buffer goes back through its release function. */
    char* text = malloc(d.len + 1);
    memcpy(text, d.data, d.len);
    text[d.len] = 0;
    FN(velmarin_mls_free_bytes)(d.data, d.len);
    return text;
}

/* An engine for `velmarin` whose delegation names its own session key. */
static uint64_t engine_for(const char* velmarin, const uint8_t* seed, const uint8_t* root_pub,
                           const char* dir) {
    /* The session key is known only once an engine reports it, yet the delegation has to name it.
       A probe engine is built with a placeholder key, its reported key is put in a second
       delegation, and the real engine is created from the same seed. This relies on equal seeds
       giving equal session keys, and it uses two handles per call. */
    char* first = delegation_for(velmarin, kSomeKey);
    char probe_dir[512];
    /* The probe gets a sibling directory, for example "a-probe" beside "a", so the real engine
       does not start from state the probe left behind. */
    snprintf(probe_dir, sizeof probe_dir, "%s-probe", dir);
    FfiHandleResult probe = FN(velmarin_mls_create_engine_from_seed)(
        velmarin, seed, 32, root_pub, 32, first, probe_dir, state_key, 32);
    free(first);
    CHECK(probe.error == NULL && probe.signature_key_len == 32);
    char* delegation = delegation_for(velmarin, probe.signature_key_data);
    /* The key buffer can be released only now, because minting the second delegation has just read
       it. */
    FN(velmarin_mls_free_bytes)(probe.signature_key_data, probe.signature_key_len);
    FN(velmarin_mls_destroy_engine)(probe.engine);
    FfiHandleResult r = FN(velmarin_mls_create_engine_from_seed)(velmarin, seed, 32, root_pub, 32,
                                                                 delegation, dir, state_key, 32);
    free(delegation);
    CHECK(r.error == NULL);
    FN(velmarin_mls_free_bytes)(r.signature_key_data, r.signature_key_len);
    return r.engine;
}

/* A lookup callback that fills the 32-byte output and returns 2. Main offers it with the unknown
   handle 99, where registration must answer -1. */
static int32_t root_says_two(const char* subject, uint8_t* out) {
    (void)subject;
    memset(out, 1, 32);
    return 2;
}

/* Exit status 2 means wrong usage, 1 a failed setup or check, and 0 that every check held. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW resolves the library's own undefined symbols here, so a broken build fails at load
       and not at some later call. RTLD_LOCAL keeps its symbols out of the global scope. */
    lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    /* Looking up every name first reports a missing export before any engine or directory exists. */
    for (int i = 0; i < 42; ++i)
        sym(kNames[i]);

    /* Record layouts as the application reads them. */
    CHECK(sizeof(FfiBytes) == 24 && offsetof(FfiBytes, error) == 16);
    /* The expected sizes assume 8-byte pointers and lengths: items at 0, count at 8 and error at
       16 make 24. */
    CHECK(sizeof(FfiBytesList) == 24 && offsetof(FfiBytesList, count) == 8);
    /* The offsets add up from the parts: epoch takes 32 to 40, self_removed with its padding runs
       to 48, three 24-byte lists start at 48, 72 and 96, and the error pointer at 120 ends the
       record at 128. */
    CHECK(sizeof(FfiCommitResult) == 128 && offsetof(FfiCommitResult, epoch) == 32 &&
          offsetof(FfiCommitResult, self_removed) == 40 && offsetof(FfiCommitResult, added) == 48 &&
          offsetof(FfiCommitResult, removed) == 72 && offsetof(FfiCommitResult, members) == 96 &&
          offsetof(FfiCommitResult, error) == 120);
    /* Three pointer and length pairs fill 48 bytes, which puts the last length at 40, and the
       error pointer brings the total to 56. */
    CHECK(sizeof(FfiStartGroupResult) == 56 && offsetof(FfiStartGroupResult, ciphertext_len) == 40);
    CHECK(sizeof(FfiHandleResult) == 32 && offsetof(FfiHandleResult, signature_key_data) == 8 &&
          offsetof(FfiHandleResult, error) == 24);

    memset(seed_a, 0x41, 32);
    memset(seed_b, 0x42, 32);
    memset(root_seed, 0x52, 32);
    memset(state_key, 0x53, 32);
    if (!mkdtemp(base_dir)) return 1;
    char dir_a[256], dir_b[256];
    snprintf(dir_a, sizeof dir_a, "%s/a", base_dir);
    snprintf(dir_b, sizeof dir_b, "%s/b", base_dir);

    /* Argument refusals of creation, in the order the checks are made. */
    uint8_t root_pub[32];
    {
        char* d = delegation_for("alice", kSomeKey);
        FfiHandleResult r;
        /* The root key is null here too, yet the message names velmarin, which shows that the name
           is checked first. */
        r = FN(velmarin_mls_create_engine_from_seed)(NULL, seed_a, 32, NULL, 0, d, dir_a, state_key,
                                                     32);
        CHECK(r.engine == 0 && error_is(r.error, "velmarin is null", 2, 0));
        /* Both the seed length of 31 and the root key length of 5 are wrong. The error about the
           root key fixes its check ahead of the seed's. */
        r = FN(velmarin_mls_create_engine_from_seed)("alice", seed_a, 31, root_seed, 5, d, dir_a,
                                                     state_key, 32);
        CHECK(error_is(r.error, "root_pubkey must be 32 bytes, got 5", 2, 0));
        /* Byte 0xff can never occur in UTF-8, so the bad sequence is one byte long and starts at
           index 3, after "ali". */
        r = FN(velmarin_mls_create_engine_from_seed)("ali\xff", seed_a, 32, root_seed, 32, d, dir_a,
                                                     state_key, 32);
        CHECK(error_is(
            r.error, "velmarin is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3",
            2, 0));
        /* 0xe2 opens a three-byte sequence and only one continuation byte follows before the end.
           The text is thus reported as incomplete from index 2, not as invalid. */
        r = FN(velmarin_mls_create_engine_from_seed)("al\xe2\x82", seed_a, 32, root_seed, 32, d,
                                                     dir_a, state_key, 32);
        CHECK(error_is(r.error,
                       "velmarin is not valid UTF-8: incomplete utf-8 byte sequence from index 2",
                       2, 0));
        r = FN(velmarin_mls_create_engine_from_seed)("alice", seed_a, 32, root_seed, 32, d, dir_a,
                                                     state_key, 31);
        /* A refused creation gives handle 0 and no key buffer, so the error string is all there is
           to release. */
        CHECK(r.engine == 0 && r.signature_key_data == NULL &&
              error_is(r.error, "state_key must be 32 bytes, got 31", 2, 0));
        free(d);
    }
    /* The root public key of the account: the engine reports a session key,
     * so derive it by minting for a probe engine over the root seed. */
    {
        char* d = delegation_for("root", kSomeKey);
        char dir[256];
        snprintf(dir, sizeof dir, "%s/root", base_dir);
        /* The real root public key is not known yet, so root_seed also fills that argument; it has
           the required 32 bytes, and creation is expected to accept it. The session key reported
           for this seed is the public key that matches the minting key. */
        FfiHandleResult r = FN(velmarin_mls_create_engine_from_seed)(
            "root", root_seed, 32, root_seed, 32, d, dir, state_key, 32);
        free(d);
        CHECK(r.error == NULL && r.engine == 1); /* failed creations used no handle */
        /* The key must be copied out before its buffer is released, because both later engines
           need it. */
        memcpy(root_pub, r.signature_key_data, 32);
        FN(velmarin_mls_free_bytes)(r.signature_key_data, r.signature_key_len);
        FN(velmarin_mls_destroy_engine)(r.engine);
        CHECK(FN(velmarin_mls_is_v2_cutover)(1) == -1);
        FN(velmarin_mls_destroy_engine)(1); /* again: nothing happens */
    }

    uint64_t a = engine_for("alice", seed_a, root_pub, dir_a); /* probe 2, engine 3 */
    uint64_t b = engine_for("bob", seed_b, root_pub, dir_b);   /* probe 4, engine 5 */
    /* Handles count upwards and are not reused after destruction: the root engine took 1, and each
       engine_for call takes two more. */
    CHECK(a == 3 && b == 5);

    /* Unknown handles and argument errors. */
    {
        /* Code 3 marks an unknown handle, while refused arguments carry code 2. */
        FfiBytes r = FN(velmarin_mls_generate_key_package)(99);
        CHECK(r.data == NULL && r.len == 0 && error_is(r.error, "invalid handle", 3, 0));
        /* Handle 99 is unknown as well, so the error about the count shows that the limit is
           tested before the handle. */
        FfiBytesList l = FN(velmarin_mls_generate_key_packages)(99, 257);
        CHECK(l.items == NULL && l.count == 0 &&
              error_is(l.error, "count 257 exceeds the limit of 256 key packages per call", 2, 0));
        CHECK(FN(velmarin_mls_group_epoch)(99, NULL, 5) == -2); /* the argument comes first */
        r = FN(velmarin_mls_group_roster)(99, NULL, 5);
        CHECK(error_is(r.error, "group_id is null with a length of 5", 2, 0));
        /* The integer result separates two failures: -1 for an unknown handle, and -2 when the
           engine exists but has no such group. */
        CHECK(FN(velmarin_mls_group_epoch)(99, (const uint8_t*)"g", 1) == -1);
        CHECK(FN(velmarin_mls_group_epoch)(a, (const uint8_t*)"g", 1) == -2);
        CHECK(FN(velmarin_mls_key_package_pool_count)(99) == -1);
        /* A new engine already holds 16 key packages; the join further down takes one of them. */
        CHECK(FN(velmarin_mls_key_package_pool_count)(a) == 16);
        /* The cast gives the largest size_t, 2^64 - 1, which must be refused before anything tries
           to read that many bytes. */
        r = FN(velmarin_mls_encrypt)(a, (const uint8_t*)"g", (size_t)-1, NULL, 0);
        CHECK(error_is(r.error, "group_id has an impossible length 18446744073709551615", 2, 0));
        FfiCommitResult c = FN(velmarin_mls_commit_pending)(99, (const uint8_t*)"g", 1);
        CHECK(c.epoch == -1 && c.commit_data == NULL && c.added.count == 0 &&
              c.members.items == NULL && c.added.error == NULL);
        /* The error is compared in place and not through error_is, because free_commit_result
           below releases the whole record and the string would otherwise be freed twice. */
        CHECK(FN(velmarin_mls_error_code)(c.error) == 3 && strcmp(c.error, "invalid handle") == 0);
        FN(velmarin_mls_free_commit_result)(c);
        c = FN(velmarin_mls_process_commit)(a, (const uint8_t*)"g", 1, NULL, 3);
        CHECK(c.epoch == -1 && error_is(c.error, "message is null with a length of 3", 2, 0));
        /* Only the start of the message is compared, since the parser's own detail follows it.
           With handle 99 the JSON error also shows that the text is parsed before the handle is
           looked up. */
        r = FN(velmarin_mls_group_create_with_extensions)(99, (const uint8_t*)"{", 1);
        CHECK(error_is(r.error, "extensions is not valid JSON: ", 2, 1));
        CHECK(FN(velmarin_mls_message_epoch)(NULL, 0) == -2);
        CHECK(FN(velmarin_mls_message_epoch)((const uint8_t*)"junk", 4) == -2);
        r = FN(velmarin_mls_message_group_id)((const uint8_t*)"junk", 4);
        CHECK(error_is(r.error, "bad message: ", 1, 1));
        uint8_t k31[31] = {0};
        r = FN(velmarin_mls_mint_agent_delegation)(root_seed, 32, "alice", "d", k31, 31, "h", "l",
                                                   0);
        CHECK(error_is(r.error, "device_public_key must be 32 bytes, got 31", 2, 0));
        r = FN(velmarin_mls_mint_agent_delegation)(root_seed, 32, "alice", "d", root_seed, 32, NULL,
                                                   "l", 0);
        CHECK(error_is(r.error, "harness is null", 2, 0));
        CHECK(FN(velmarin_mls_set_root_key_lookup)(a, NULL) == -1);
        CHECK(FN(velmarin_mls_set_root_key_lookup)(99, root_says_two) == -1);
        /* A null error reads as code 0, which is how a caller sees success. */
        CHECK(FN(velmarin_mls_error_code)(NULL) == 0);
        char* e = FN(velmarin_mls_generate_key_package)(99).error;
        CHECK(FN(velmarin_mls_error_code)(e) == 3);
        FN(velmarin_mls_free_error)(e);
        /* Once released, the same pointer is no longer known as an error and gives -1. */
        CHECK(FN(velmarin_mls_error_code)(e) == -1);
        FN(velmarin_mls_free_error)(NULL);
        /* The pointer refers to a string literal, so this call survives only if a zero length
           makes the release do nothing. */
        FN(velmarin_mls_free_bytes)((uint8_t*)"x", 0);
    }

    /* A two-party group: B joins, opens the first message with its sender. */
    {
        FfiBytesList kps = FN(velmarin_mls_stored_key_packages)(b);
        CHECK(kps.error == NULL && kps.count == 16);
        const char* first = "hi bob";
        /* Alice starts the group from Bob's first stored key package and encrypts the greeting in
           the same call. The package list has to live until the call returns, so it is released
           just after. */
        FfiStartGroupResult s = FN(velmarin_mls_start_group_bound)(
            a, kps.items[0].data, kps.items[0].len, (const uint8_t*)first, strlen(first), "alice");
        FN(velmarin_mls_free_bytes_list)(kps);
        if (s.error) fprintf(stderr, "start: %s\n", s.error);
        CHECK(s.error == NULL && s.group_id_len > 0 && s.welcome_len > 0);
        FfiBytes joined = FN(velmarin_mls_process_welcome)(b, s.welcome_data, s.welcome_len);
        CHECK(joined.error == NULL && joined.len == s.group_id_len &&
              memcmp(joined.data, s.group_id_data, s.group_id_len) == 0);
        FN(velmarin_mls_free_bytes)(joined.data, joined.len);
        /* Joining used up the key package the welcome was made for, so 16 becomes 15. */
        CHECK(FN(velmarin_mls_key_package_pool_count)(b) == 15);

        /* The result is a list of three items: the plaintext, a non-empty second item, and four
           bytes that are zero here. */
        FfiBytesList opened = FN(velmarin_mls_decrypt_bound_with_sender)(
            b, s.group_id_data, s.group_id_len, s.ciphertext_data, s.ciphertext_len, "alice");
        CHECK(opened.error == NULL && opened.count == 3);
        /* A failed CHECK does not stop the run, so this guard prevents reading items that a
           shorter list would not have. */
        if (opened.count == 3) {
            CHECK(opened.items[0].len == strlen(first) &&
                  memcmp(opened.items[0].data, first, strlen(first)) == 0);
            CHECK(opened.items[1].len > 0);
            CHECK(opened.items[2].len == 4 && memcmp(opened.items[2].data, "\0\0\0\0", 4) == 0);
        }
        FN(velmarin_mls_free_bytes_list)(opened);

        FfiBytes roster = FN(velmarin_mls_group_roster)(b, s.group_id_data, s.group_id_len);
        /* The roster is compared byte for byte, so member order and the absence of spaces are part
           of the contract. Bob asks, so "own" is true only for his entry at index 1. */
        const char* want =
            "[{\"device_id\":\"dev-1\",\"index\":0,\"own\":false,\"pin_subject\":\"alice\","
            "\"velmarin\":\"alice\"},{\"device_id\":\"dev-1\",\"index\":1,\"own\":true,"
            "\"pin_subject\":\"bob\",\"velmarin\":\"bob\"}]";
        /* The length is compared first, so memcmp cannot run past either buffer. */
        CHECK(roster.error == NULL && roster.len == strlen(want) &&
              memcmp(roster.data, want, roster.len) == 0);
        FN(velmarin_mls_free_bytes)(roster.data, roster.len);

        FfiBytes ext = FN(velmarin_mls_group_extensions)(a, s.group_id_data, s.group_id_len);
        /* A group started without extensions reports the four-character JSON text null, not an
           empty buffer or an error. */
        CHECK(ext.error == NULL && ext.len == 4 && memcmp(ext.data, "null", 4) == 0);
        FN(velmarin_mls_free_bytes)(ext.data, ext.len);

        FfiBytesList members = FN(velmarin_mls_group_members)(a, s.group_id_data, s.group_id_len);
        CHECK(members.error == NULL && members.count == 2);
        FN(velmarin_mls_free_bytes_list)(members);

        FfiBytes staged = FN(velmarin_mls_propose_update)(a, s.group_id_data, s.group_id_len);
        CHECK(staged.error == NULL && staged.len > 0);
        FN(velmarin_mls_free_bytes)(staged.data, staged.len);

        /* Unbound functions are refused once the cutover flag is set. */
        CHECK(FN(velmarin_mls_set_v2_cutover)(a) == 0);
        /* Neither one-byte argument is a usable key package, so code 6 shows that the cutover is
           tested before the package is parsed. */
        FfiStartGroupResult refused =
            FN(velmarin_mls_start_group)(a, (const uint8_t*)"x", 1, (const uint8_t*)"y", 1);
        CHECK(refused.group_id_data == NULL &&
              error_is(refused.error,
                       "application messages must carry their sender binding after the v2 "
                       "credential cutover",
                       6, 0));
        /* This variant names its sender, so it still works after the cutover. Nobody else joins,
           hence the empty welcome beside a real group id and ciphertext. */
        FfiStartGroupResult solo =
            FN(velmarin_mls_start_group_solo)(a, (const uint8_t*)"y", 1, "alice");
        CHECK(solo.error == NULL && solo.welcome_len == 0 && solo.group_id_len > 0 &&
              solo.ciphertext_len > 0);
        FN(velmarin_mls_free_bytes)(solo.group_id_data, solo.group_id_len);
        FN(velmarin_mls_free_bytes)(solo.welcome_data, solo.welcome_len);
        FN(velmarin_mls_free_bytes)(solo.ciphertext_data, solo.ciphertext_len);

        /* These buffers are held until the end of the block because the group id serves nearly
           every call above. */
        FN(velmarin_mls_free_bytes)(s.group_id_data, s.group_id_len);
        FN(velmarin_mls_free_bytes)(s.welcome_data, s.welcome_len);
        FN(velmarin_mls_free_bytes)(s.ciphertext_data, s.ciphertext_len);
    }

    /* Both engines are closed before their directories are deleted. */
    FN(velmarin_mls_destroy_engine)(a);
    FN(velmarin_mls_destroy_engine)(b);
    char cmd[300];
    snprintf(cmd, sizeof cmd, "rm -rf '%s'", base_dir);
    /* A failed clean-up counts as a failure too, so leftover state does not go unnoticed. */
    if (system(cmd) != 0) ++failures;
    if (failures) fprintf(stderr, "%d checks failed\n", failures);
    return failures ? 1 : 0;
}
