/* The C interface of the Velmarin MLS engine library (libvelmarin_mls_ffi).
 *
 * Every record is returned by value; what it points to belongs to the caller
 * and goes back through the matching velmarin_mls_free_* function. A record
 * reports success exactly when its error is null; the code of an error string
 * is asked for with velmarin_mls_error_code before the string is released. */
#ifndef VELMARIN_MLS_H
#define VELMARIN_MLS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Default visibility keeps a function exported when the library is built with hidden symbols. The
   attribute is GCC and Clang syntax. */
#define VELMARIN_MLS_API __attribute__((visibility("default")))

/* One buffer with its length. Judge success by error alone: an empty result has a len of 0 and a
   null error, so len does not tell a failure from an empty answer. The release call takes the
   length too, so keep data and len together. */
typedef struct FfiBytes {
    uint8_t* data;
    size_t len;
    char* error;
} FfiBytes;

/* An array of count records. Each item is a full FfiBytes with an error field of its own beside
   the list's, and the items lie 24 bytes apart, so the third one starts at byte 48. */
typedef struct FfiBytesList {
    FfiBytes* items;
    size_t count;
    char* error;
} FfiBytesList;

/* Two buffers, three lists and an error in one record. The lists are embedded by value, not
   pointed to, so a change to the size of FfiBytesList also moves removed, members and error. */
typedef struct FfiCommitResult {
    uint8_t* commit_data;
    size_t commit_len;
    uint8_t* welcome_data;
    size_t welcome_len;
    /* MLS counts epochs in an unsigned 64-bit number; this field is signed, so it can carry values
       up to 2^63 - 1. */
    int64_t epoch;
    /* A 4-byte field in front of an 8-byte aligned list: it ends at byte 44 and padding fills the
       gap up to 48. */
    int32_t self_removed;
    FfiBytesList added;
    FfiBytesList removed;
    FfiBytesList members;
    char* error;
} FfiCommitResult;

/* Three buffers, each with its own length. No release function here takes this record whole, so
   each buffer goes back through velmarin_mls_free_bytes and the error through
   velmarin_mls_free_error. */
typedef struct FfiStartGroupResult {
    uint8_t* group_id_data;
    size_t group_id_len;
    uint8_t* welcome_data;
    size_t welcome_len;
    uint8_t* ciphertext_data;
    size_t ciphertext_len;
    char* error;
} FfiStartGroupResult;

typedef struct FfiHandleResult {
    /* A plain number, not a pointer: the caller cannot look inside it and only hands it back to
       the calls that take an engine. */
    uint64_t engine;
    uint8_t* signature_key_data;
    size_t signature_key_len;
    char* error;
} FfiHandleResult;

/* 1: found, out holds the subject's 32-byte root key; anything else: unknown. */
typedef int32_t (*RootKeyLookupFn)(const char* subject, uint8_t* out);
/* 1: active; 0: revoked; anything else: unknown. */
typedef int32_t (*RevocationLookupFn)(const char* subject, const char* device_id);

#if defined(__cplusplus)
/* C++ has static_assert as a keyword while C11 spells it _Static_assert. The macro lets both
   languages run the same layout checks and is undefined afterwards so that it does not reach the
   including code. */
#define VELMARIN_MLS_ASSERT(c, m) static_assert(c, m)
#else
#define VELMARIN_MLS_ASSERT(c, m) _Static_assert(c, m)
#endif
/* The offsets below count 8 bytes for each pointer and size_t. With 4-byte ones FfiBytes would
   shrink to 12 bytes, so a 32-bit build stops here with the reason. */
VELMARIN_MLS_ASSERT(sizeof(void*) == 8, "the records are laid out for 64-bit platforms");
/* Records cross the boundary by value, so caller and library must agree on each offset. Moving or
   adding a field fails the build here, and any binding that mirrors the record by hand has to
   change along with these numbers. */
VELMARIN_MLS_ASSERT(sizeof(FfiBytes) == 24 && offsetof(FfiBytes, len) == 8 &&
                        offsetof(FfiBytes, error) == 16,
                    "FfiBytes layout");
VELMARIN_MLS_ASSERT(sizeof(FfiBytesList) == 24 && offsetof(FfiBytesList, count) == 8 &&
                        offsetof(FfiBytesList, error) == 16,
                    "FfiBytesList layout");
/* Two buffers with lengths fill bytes 0 to 32, epoch reaches 40, self_removed with its padding 48,
   the three lists of 24 bytes 120, and the error pointer brings the total to 128. */
VELMARIN_MLS_ASSERT(sizeof(FfiCommitResult) == 128 && offsetof(FfiCommitResult, commit_len) == 8 &&
                        offsetof(FfiCommitResult, welcome_data) == 16 &&
                        offsetof(FfiCommitResult, welcome_len) == 24 &&
                        offsetof(FfiCommitResult, epoch) == 32 &&
                        offsetof(FfiCommitResult, self_removed) == 40 &&
                        offsetof(FfiCommitResult, added) == 48 &&
                        offsetof(FfiCommitResult, removed) == 72 &&
                        offsetof(FfiCommitResult, members) == 96 &&
                        offsetof(FfiCommitResult, error) == 120,
                    "FfiCommitResult layout");
/* Three pairs of 16 bytes reach 48, and the error pointer makes 56. */
VELMARIN_MLS_ASSERT(sizeof(FfiStartGroupResult) == 56 &&
                        offsetof(FfiStartGroupResult, group_id_len) == 8 &&
                        offsetof(FfiStartGroupResult, welcome_data) == 16 &&
                        offsetof(FfiStartGroupResult, welcome_len) == 24 &&
                        offsetof(FfiStartGroupResult, ciphertext_data) == 32 &&
                        offsetof(FfiStartGroupResult, ciphertext_len) == 40 &&
                        offsetof(FfiStartGroupResult, error) == 48,
                    "FfiStartGroupResult layout");
VELMARIN_MLS_ASSERT(sizeof(FfiHandleResult) == 32 &&
                        offsetof(FfiHandleResult, signature_key_data) == 8 &&
                        offsetof(FfiHandleResult, signature_key_len) == 16 &&
                        offsetof(FfiHandleResult, error) == 24,
                    "FfiHandleResult layout");
#undef VELMARIN_MLS_ASSERT

/* Engines, errors and release. */
VELMARIN_MLS_API FfiHandleResult velmarin_mls_create_engine_from_seed(
    const char* velmarin, const uint8_t* session_seed, size_t session_seed_len,
    const uint8_t* root_pubkey, size_t root_pubkey_len, const char* delegation_json,
    const char* state_dir, const uint8_t* state_key, size_t state_key_len);
/* The handle is passed by value, so the caller's copy keeps its number afterwards and must not be
   used again. */
VELMARIN_MLS_API void velmarin_mls_destroy_engine(uint64_t engine);
VELMARIN_MLS_API int32_t velmarin_mls_error_code(const char* error);
VELMARIN_MLS_API void velmarin_mls_free_error(char* error);
/* Takes the length as well as the pointer; pass the len that came with the data, not the size of
   the part that was used. */
VELMARIN_MLS_API void velmarin_mls_free_bytes(uint8_t* data, size_t len);
VELMARIN_MLS_API void velmarin_mls_free_bytes_list(FfiBytesList list);
/* Takes the record with its nested lists and buffers. Do not release one of those separately as
   well, or it is freed twice. The caller's copy still holds the old pointers after the call. */
VELMARIN_MLS_API void velmarin_mls_free_commit_result(FfiCommitResult result);

/* Engine settings. */
VELMARIN_MLS_API int32_t velmarin_mls_set_v2_cutover(uint64_t engine);
/* The setter above takes no value, and this interface has no call that turns the setting back off. */
VELMARIN_MLS_API int32_t velmarin_mls_is_v2_cutover(uint64_t engine);
/* The callback receives no context pointer, only the subject and the output buffer, so a host that
   needs its own state there has to reach it some other way. It must not write more than 32 bytes
   to out. */
VELMARIN_MLS_API int32_t velmarin_mls_set_root_key_lookup(uint64_t engine, RootKeyLookupFn lookup);
VELMARIN_MLS_API int32_t velmarin_mls_set_revocation_lookup(uint64_t engine,
                                                            RevocationLookupFn lookup);

/* Key packages. */
VELMARIN_MLS_API FfiBytes velmarin_mls_generate_key_package(uint64_t engine);
VELMARIN_MLS_API FfiBytesList velmarin_mls_generate_key_packages(uint64_t engine, size_t count);
VELMARIN_MLS_API FfiBytesList velmarin_mls_stored_key_packages(uint64_t engine);
/* Returns a bare number, so there is no record to release and no error string to ask for a code.
   The same holds for the other calls that return int64_t. */
VELMARIN_MLS_API int64_t velmarin_mls_key_package_pool_count(uint64_t engine);

/* Application messages. */
VELMARIN_MLS_API FfiBytes velmarin_mls_encrypt(uint64_t engine, const uint8_t* group_id,
                                               size_t group_id_len, const uint8_t* plaintext,
                                               size_t plaintext_len);
/* The group id and the plaintext come with lengths and may contain zero bytes; from_velmarin is a
   C string and ends at its first one. */
VELMARIN_MLS_API FfiBytes velmarin_mls_encrypt_bound(uint64_t engine, const uint8_t* group_id,
                                                     size_t group_id_len, const uint8_t* plaintext,
                                                     size_t plaintext_len,
                                                     const char* from_velmarin);
VELMARIN_MLS_API FfiBytes velmarin_mls_decrypt(uint64_t engine, const uint8_t* group_id,
                                               size_t group_id_len, const uint8_t* message,
                                               size_t message_len);
VELMARIN_MLS_API FfiBytes velmarin_mls_decrypt_bound(uint64_t engine, const uint8_t* group_id,
                                                     size_t group_id_len, const uint8_t* message,
                                                     size_t message_len, const char* from_velmarin);
/* Returns a list where the other decrypt calls return one buffer, so its result goes back through
   velmarin_mls_free_bytes_list. */
VELMARIN_MLS_API FfiBytesList velmarin_mls_decrypt_bound_with_sender(
    uint64_t engine, const uint8_t* group_id, size_t group_id_len, const uint8_t* message,
    size_t message_len, const char* from_velmarin);

/* Framing queries and delegation minting: no engine. */
VELMARIN_MLS_API FfiBytes velmarin_mls_message_group_id(const uint8_t* message, size_t message_len);
VELMARIN_MLS_API int64_t velmarin_mls_message_epoch(const uint8_t* message, size_t message_len);
/* The seed and the device key are counted bytes, while the names and the label are C strings. No
   engine is passed, so the signing key has to come in with the call. */
VELMARIN_MLS_API FfiBytes velmarin_mls_mint_agent_delegation(
    const uint8_t* root_seed, size_t root_seed_len, const char* velmarin, const char* device_id,
    const uint8_t* device_public_key, size_t device_public_key_len, const char* harness,
    const char* device_label, uint64_t issued_at);

/* Founding and joining. */
VELMARIN_MLS_API FfiBytes velmarin_mls_group_create_with_extensions(uint64_t engine,
                                                                    const uint8_t* extensions,
                                                                    size_t extensions_len);
VELMARIN_MLS_API FfiStartGroupResult velmarin_mls_start_group(uint64_t engine,
                                                              const uint8_t* peer_kp,
                                                              size_t peer_kp_len,
                                                              const uint8_t* first_msg,
                                                              size_t first_msg_len);
VELMARIN_MLS_API FfiStartGroupResult velmarin_mls_start_group_bound(
    uint64_t engine, const uint8_t* peer_kp, size_t peer_kp_len, const uint8_t* first_msg,
    size_t first_msg_len, const char* from_velmarin);
/* Takes no peer key package, unlike the two calls above, yet returns the same record, so callers
   can release all three results in the same way. */
VELMARIN_MLS_API FfiStartGroupResult velmarin_mls_start_group_solo(uint64_t engine,
                                                                   const uint8_t* first_msg,
                                                                   size_t first_msg_len,
                                                                   const char* from_velmarin);
/* No group id goes in: in MLS the welcome is what tells a joiner about the group. */
VELMARIN_MLS_API FfiBytes velmarin_mls_process_welcome(uint64_t engine, const uint8_t* welcome,
                                                       size_t welcome_len);

/* Proposals. */
VELMARIN_MLS_API FfiBytes velmarin_mls_propose_add(uint64_t engine, const uint8_t* group_id,
                                                   size_t group_id_len, const uint8_t* key_package,
                                                   size_t key_package_len);
/* A leaf index names a place in the tree, not a member. MLS fills a blank leaf again on a later
   add, so an index looked up in an earlier epoch may denote somebody else. */
VELMARIN_MLS_API FfiBytes velmarin_mls_propose_remove(uint64_t engine, const uint8_t* group_id,
                                                      size_t group_id_len, uint32_t leaf_index);
VELMARIN_MLS_API FfiBytes velmarin_mls_propose_extensions(uint64_t engine, const uint8_t* group_id,
                                                          size_t group_id_len,
                                                          const uint8_t* extensions,
                                                          size_t extensions_len);
/* In MLS a commit may not remove its own sender, so a member who leaves depends on another member
   to commit the proposal. */
VELMARIN_MLS_API FfiBytes velmarin_mls_propose_self_remove(uint64_t engine, const uint8_t* group_id,
                                                           size_t group_id_len);
/* MLS does not let a committer include its own update proposal, so this one also waits for another
   member's commit. */
VELMARIN_MLS_API FfiBytes velmarin_mls_propose_update(uint64_t engine, const uint8_t* group_id,
                                                      size_t group_id_len);
/* An MLS commit may refer to proposals by hash, so a receiver needs the proposal message before
   the commit that covers it. */
VELMARIN_MLS_API FfiBytes velmarin_mls_process_proposal(uint64_t engine, const uint8_t* group_id,
                                                        size_t group_id_len, const uint8_t* message,
                                                        size_t message_len);

/* Commits. */
VELMARIN_MLS_API FfiCommitResult velmarin_mls_commit_pending(uint64_t engine,
                                                             const uint8_t* group_id,
                                                             size_t group_id_len);
/* Neither this call nor velmarin_mls_abort_commit takes a commit or an epoch; the engine and the
   group id alone select what they act on. */
VELMARIN_MLS_API int64_t velmarin_mls_confirm_commit(uint64_t engine, const uint8_t* group_id,
                                                     size_t group_id_len);
VELMARIN_MLS_API int64_t velmarin_mls_abort_commit(uint64_t engine, const uint8_t* group_id,
                                                   size_t group_id_len);
/* Gives the same record as velmarin_mls_commit_pending, so both results are released with
   velmarin_mls_free_commit_result. */
VELMARIN_MLS_API FfiCommitResult velmarin_mls_process_commit(uint64_t engine,
                                                             const uint8_t* group_id,
                                                             size_t group_id_len,
                                                             const uint8_t* message,
                                                             size_t message_len);

/* Queries. */
VELMARIN_MLS_API int64_t velmarin_mls_group_epoch(uint64_t engine, const uint8_t* group_id,
                                                  size_t group_id_len);
VELMARIN_MLS_API FfiBytesList velmarin_mls_group_members(uint64_t engine, const uint8_t* group_id,
                                                         size_t group_id_len);
VELMARIN_MLS_API FfiBytes velmarin_mls_group_roster(uint64_t engine, const uint8_t* group_id,
                                                    size_t group_id_len);
VELMARIN_MLS_API FfiBytes velmarin_mls_group_extensions(uint64_t engine, const uint8_t* group_id,
                                                        size_t group_id_len);

#ifdef __cplusplus
}
#endif

#endif
