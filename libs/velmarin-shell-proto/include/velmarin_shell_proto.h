/* The C interface of libvelmarin_shell_proto: the device side of the shell
 * handshake, the record channel, inner message frames, presence and
 * device-key statements, and session recordings.
 *
 * Statuses: 0 success, 1 invalid input, 2 handshake failed, 3 presence
 * required, 4 resume expired, 5 record rejected, 6 message malformed,
 * 7 recording unreadable, 8 random source refused, 99 internal fault.
 * Byte inputs are (pointer, signed length): NULL with 0 is empty. Out-records
 * must be non-NULL and 8-byte aligned; their buffers are released with
 * velmarin_shell_buf_free. Handles are owned by the caller and released by
 * their free function exactly once. */
#ifndef VELMARIN_SHELL_PROTO_H
#define VELMARIN_SHELL_PROTO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELMARIN_SHELL_OK 0
#define VELMARIN_SHELL_INVALID_INPUT 1
#define VELMARIN_SHELL_HANDSHAKE_FAILED 2
#define VELMARIN_SHELL_PRESENCE_REQUIRED 3
#define VELMARIN_SHELL_RESUME_EXPIRED 4
#define VELMARIN_SHELL_RECORD_REJECTED 5
#define VELMARIN_SHELL_MESSAGE_MALFORMED 6
#define VELMARIN_SHELL_RECORDING_UNREADABLE 7
#define VELMARIN_SHELL_RNG_FAILED 8
#define VELMARIN_SHELL_INTERNAL 99

typedef struct ShellBuf {
    uint8_t* data;
    uint64_t len;
} ShellBuf;

/* Utilities */
uint32_t velmarin_shell_protocol_version(void);
void velmarin_shell_buf_free(uint8_t* data, uint64_t len);
int32_t velmarin_shell_keypair_generate(uint8_t* secret_out, uint8_t* public_out);
int32_t velmarin_shell_keypair_public(const uint8_t* secret, uint8_t* public_out);
int32_t velmarin_shell_fingerprint(const uint8_t* key, int64_t len, ShellBuf* out);

/* Handshake */
int32_t velmarin_shell_initiator_start(const uint8_t* device_secret, const uint8_t* host_public,
                                       const uint8_t* prologue_json, int64_t prologue_len,
                                       const uint8_t* hello_json, int64_t hello_len,
                                       void** out_initiator, ShellBuf* out_msg1);
int32_t velmarin_shell_initiator_start_resume(const uint8_t* device_secret,
                                              const uint8_t* host_public,
                                              const uint8_t* prologue_json, int64_t prologue_len,
                                              void* previous_channel, const uint8_t* hello_json,
                                              int64_t hello_len, void** out_initiator,
                                              ShellBuf* out_msg1);
int32_t velmarin_shell_initiator_finish(void* initiator, const uint8_t* msg2, int64_t len,
                                        uint64_t now_ms, void** out_channel,
                                        ShellBuf* out_host_hello);
void velmarin_shell_initiator_free(void* initiator);

/* Record channel */
int32_t velmarin_shell_channel_seal(void* channel, const uint8_t* plaintext, int64_t len,
                                    uint64_t now_ms, ShellBuf* out_record);
int32_t velmarin_shell_channel_open(void* channel, const uint8_t* record, int64_t len,
                                    uint64_t* out_seq, ShellBuf* out_plaintext);
int32_t velmarin_shell_channel_seal_rekey(void* channel, uint8_t request, uint64_t now_ms,
                                          ShellBuf* out_record);
int32_t velmarin_shell_channel_note_peer_rekey(void* channel, uint64_t switch_at);
/* -1 for a NULL channel, 1 when the send key should be switched, else 0. */
int32_t velmarin_shell_channel_rekey_due(void* channel, uint64_t now_ms);
int32_t velmarin_shell_channel_handshake_hash(void* channel, uint8_t* out);
void velmarin_shell_channel_free(void* channel);

/* Inner messages */
int32_t velmarin_shell_messages_encode(const uint8_t* json_array, int64_t len,
                                       ShellBuf* out_frames);
int32_t velmarin_shell_messages_decode(const uint8_t* frames, int64_t len, ShellBuf* out_json);

/* Presence and device keys */
int32_t velmarin_shell_presence_message(const uint8_t* handshake_hash, const uint8_t* action,
                                        int64_t action_len, ShellBuf* out);
int32_t velmarin_shell_presence_verify(const uint8_t* presence_public, int64_t key_len,
                                       const uint8_t* handshake_hash, const uint8_t* action,
                                       int64_t action_len, const uint8_t* sig, int64_t sig_len);
int32_t velmarin_shell_device_keys_signed_bytes(const uint8_t* json, int64_t len, ShellBuf* out);

/* Recordings */
int32_t velmarin_shell_recording_open(const uint8_t* segment, int64_t segment_len,
                                      const uint8_t* device, int64_t device_len,
                                      const uint8_t* secret, void** out_key);
int32_t velmarin_shell_recording_open_chunk(void* key, uint64_t index, const uint8_t* chunk,
                                            int64_t len, uint8_t* out_final, ShellBuf* out);
int32_t velmarin_shell_recording_rewrap(const uint8_t* segment, int64_t segment_len,
                                        const uint8_t* device, int64_t device_len,
                                        const uint8_t* secret, const uint8_t* new_device,
                                        int64_t new_device_len, const uint8_t* new_public,
                                        ShellBuf* out_entry);
void velmarin_shell_recording_free(void* key);

/* Conformance vectors */
int32_t velmarin_shell_vectors_verify(const uint8_t* vector_json, size_t len, uint64_t* out_count);

#ifdef __cplusplus
}
#endif

#endif
