/* Opens the shell library the way the application does (dlopen by path),
 * resolves all 26 exports and runs the edge cases of the utilities and the
 * argument rules through plain C. Usage: shell_c_api_test LIBRARY.so */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "velmarin_shell_proto.h"

/* Failed checks are counted instead of ending the run, so one run can report several. The count is
   looked at after the symbols are resolved and again at the end. */
static int failures = 0;
/* The condition is evaluated exactly once and must stay in any build, because many checks make the
   library call they test. The do-while form lets the macro act as a single statement, for instance
   as the body of a for without braces. */
#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                              \
        }                                                                            \
    } while (0)

static const char* kNames[] = {
    "velmarin_shell_protocol_version",
    "velmarin_shell_buf_free",
    "velmarin_shell_keypair_generate",
    "velmarin_shell_keypair_public",
    "velmarin_shell_fingerprint",
    "velmarin_shell_initiator_start",
    "velmarin_shell_initiator_start_resume",
    "velmarin_shell_initiator_finish",
    "velmarin_shell_initiator_free",
    "velmarin_shell_channel_seal",
    "velmarin_shell_channel_open",
    "velmarin_shell_channel_seal_rekey",
    "velmarin_shell_channel_note_peer_rekey",
    "velmarin_shell_channel_rekey_due",
    "velmarin_shell_channel_handshake_hash",
    "velmarin_shell_channel_free",
    "velmarin_shell_messages_encode",
    "velmarin_shell_messages_decode",
    "velmarin_shell_presence_message",
    "velmarin_shell_presence_verify",
    "velmarin_shell_device_keys_signed_bytes",
    "velmarin_shell_recording_open",
    "velmarin_shell_recording_open_chunk",
    "velmarin_shell_recording_rewrap",
    "velmarin_shell_recording_free",
    "velmarin_shell_vectors_verify",
};

/* Reads two digits per output byte and stops at the terminator, which it looks for only at even
   positions. The string must therefore have an even number of digits, and out must have room for
   half that many bytes. */
static void unhex(const char* h, uint8_t* out) {
    for (size_t i = 0; h[2 * i]; ++i) {
        unsigned v;
        sscanf(h + 2 * i, "%2x", &v);
        out[i] = (uint8_t)v;
    }
}

/* Exits with 2 for wrong usage, 1 when loading, a symbol or a check fails, and 0 otherwise. */
int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    /* RTLD_NOW binds the library's undefined functions during loading, so an unresolved one fails
       here and not at some later call. RTLD_LOCAL keeps its symbols out of the global scope, which
       leaves the handle as the way to reach them. */
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    for (size_t i = 0; i < sizeof kNames / sizeof kNames[0]; ++i) {
        if (!dlsym(lib, kNames[i])) {
            fprintf(stderr, "missing %s\n", kNames[i]);
            ++failures;
        }
    }
    CHECK(sizeof kNames / sizeof kNames[0] == 26);

/* The pointer type is taken from the header's declaration, so each call below is checked against
   the public prototype. __typeof__ does not evaluate its operand, so the program needs no link to
   the library itself. */
#define SYM(name) __typeof__(&name) f_##name = (__typeof__(&name))dlsym(lib, #name)
    SYM(velmarin_shell_protocol_version);
    SYM(velmarin_shell_buf_free);
    SYM(velmarin_shell_keypair_generate);
    SYM(velmarin_shell_keypair_public);
    SYM(velmarin_shell_fingerprint);
    SYM(velmarin_shell_initiator_start);
    SYM(velmarin_shell_initiator_finish);
    SYM(velmarin_shell_initiator_free);
    SYM(velmarin_shell_channel_seal);
    SYM(velmarin_shell_channel_open);
    SYM(velmarin_shell_channel_seal_rekey);
    SYM(velmarin_shell_channel_note_peer_rekey);
    SYM(velmarin_shell_channel_rekey_due);
    SYM(velmarin_shell_channel_handshake_hash);
    SYM(velmarin_shell_channel_free);
    SYM(velmarin_shell_messages_encode);
    SYM(velmarin_shell_messages_decode);
    SYM(velmarin_shell_presence_message);
    SYM(velmarin_shell_device_keys_signed_bytes);
    SYM(velmarin_shell_recording_open);
    SYM(velmarin_shell_recording_open_chunk);
    SYM(velmarin_shell_recording_rewrap);
    SYM(velmarin_shell_recording_free);
    SYM(velmarin_shell_vectors_verify);
    /* A missing symbol leaves a null function pointer, and calling it would crash before anything
       useful was printed. */
    if (failures) {
        return 1;
    }

    CHECK(f_velmarin_shell_protocol_version() == 1);
    /* Neither a null pointer with a length nor a real pointer with length 0 may reach the
       allocator. The second case below passes stack memory, which would be an invalid free. */
    f_velmarin_shell_buf_free(NULL, 5);
    uint8_t stack[4];
    f_velmarin_shell_buf_free(stack, 0);

    /* Fingerprints. */
    ShellBuf out = {0, 0};
    /* A null pointer is accepted as empty input only together with length 0; the same pointer with
       length 3 is refused further down. */
    CHECK(f_velmarin_shell_fingerprint(NULL, 0, &out) == 0);
    /* Seven characters of "SHA256:" and 43 of base64 make 50: a 32-byte digest encodes to 44
       characters, and the single '=' of padding is left out. */
    CHECK(out.len == 50);
    CHECK(memcmp(out.data, "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU", 50) == 0);
    f_velmarin_shell_buf_free(out.data, out.len);
    uint8_t key[32] = {1};
    CHECK(f_velmarin_shell_fingerprint(key, 32, &out) == 0 && out.len == 50 &&
          memchr(out.data, '=', out.len) == NULL);
    f_velmarin_shell_buf_free(out.data, out.len);
    CHECK(f_velmarin_shell_fingerprint(NULL, 3, &out) == 1);
    CHECK(f_velmarin_shell_fingerprint(key, -1, &out) == 1);
    /* The array is aligned to 8, so raw + 4 is certain to be misaligned for a struct holding a
       64-bit pointer. The call must refuse it before writing, which is why all 32 bytes are
       compared with zero afterwards. */
    _Alignas(8) uint8_t raw[32] = {0};
    CHECK(f_velmarin_shell_fingerprint(key, 32, (ShellBuf*)(raw + 4)) == 1);
    for (int i = 0; i < 32; ++i)
        CHECK(raw[i] == 0);

    /* RFC 7748 section 6.1 key pairs. */
    static const char* pairs[2][2] = {
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
    };
    for (int i = 0; i < 2; ++i) {
        uint8_t sk[32], want[32], pk[32];
        unhex(pairs[i][0], sk);
        unhex(pairs[i][1], want);
        CHECK(f_velmarin_shell_keypair_public(sk, pk) == 0);
        CHECK(memcmp(pk, want, 32) == 0);
    }
    uint8_t sk[32], pk[32], pk2[32];
    CHECK(f_velmarin_shell_keypair_generate(sk, pk) == 0);
    /* Deriving the public key again from the generated secret shows that the two outputs belong
       together. */
    CHECK(f_velmarin_shell_keypair_public(sk, pk2) == 0 && memcmp(pk, pk2, 32) == 0);
    CHECK(f_velmarin_shell_keypair_generate(NULL, pk) == 1);
    uint8_t untouched[32] = {0};
    /* Both out-pointers have to be checked before either is written; otherwise a refused call
       could leave a secret in the caller's buffer. */
    CHECK(f_velmarin_shell_keypair_generate(untouched, NULL) == 1);
    for (int i = 0; i < 32; ++i)
        CHECK(untouched[i] == 0); /* no secret left behind */
    CHECK(f_velmarin_shell_keypair_public(NULL, pk) == 1);
    CHECK(f_velmarin_shell_keypair_public(sk, NULL) == 1);

    /* NULL out-pointers. */
    const char* prologue =
        "{\"velmarin\":\"v\",\"machineId\":\"m\",\"sessionId\":\"s\",\"profileId\":\"p\","
        "\"action\":\"open\"}";
    const char* hello = "{\"device\":\"d\"}";
    void* init = NULL;
    /* Only the last out-pointer is missing here. The call must fail without handing out a handle,
       since a caller who sees an error would not free one. The same arguments with a real buffer
       succeed next. */
    CHECK(f_velmarin_shell_initiator_start(sk, pk, (const uint8_t*)prologue,
                                           (int64_t)strlen(prologue), (const uint8_t*)hello,
                                           (int64_t)strlen(hello), &init, NULL) == 1);
    CHECK(init == NULL);
    CHECK(f_velmarin_shell_initiator_start(sk, pk, (const uint8_t*)prologue,
                                           (int64_t)strlen(prologue), (const uint8_t*)hello,
                                           (int64_t)strlen(hello), &init, &out) == 0);
    /* The hello has 14 bytes, so the message has 110. */
    CHECK(out.len == strlen(hello) + 96);
    f_velmarin_shell_buf_free(out.data, out.len);
    void* channel = NULL;
    /* An empty reply gives status 2, unlike the 1 used for bad arguments, and no channel handle is
       stored. */
    CHECK(f_velmarin_shell_initiator_finish(init, NULL, 0, 0, &channel, &out) == 2);
    CHECK(channel == NULL);
    /* The free functions accept NULL, as free does, while the other calls on a null handle report
       an error. */
    f_velmarin_shell_initiator_free(NULL);
    CHECK(f_velmarin_shell_channel_seal(NULL, NULL, 0, 0, &out) == 1);
    uint64_t seq = 0;
    CHECK(f_velmarin_shell_channel_open(NULL, NULL, 0, &seq, &out) == 1);
    CHECK(f_velmarin_shell_channel_seal_rekey(NULL, 0, 0, &out) == 1);
    CHECK(f_velmarin_shell_channel_note_peer_rekey(NULL, 0) == 1);
    /* This function answers 0 or 1 for not due and due, so its error has to be a different value,
       -1. */
    CHECK(f_velmarin_shell_channel_rekey_due(NULL, 0) == -1);
    CHECK(f_velmarin_shell_channel_handshake_hash(NULL, key) == 1);
    f_velmarin_shell_channel_free(NULL);
    CHECK(f_velmarin_shell_messages_encode((const uint8_t*)"[]", 2, NULL) == 1);
    CHECK(f_velmarin_shell_messages_decode(NULL, 0, NULL) == 1);
    CHECK(f_velmarin_shell_presence_message(key, (const uint8_t*)"open", 4, NULL) == 1);
    CHECK(f_velmarin_shell_device_keys_signed_bytes((const uint8_t*)"{}", 2, NULL) == 1);
    CHECK(f_velmarin_shell_recording_open(NULL, 0, NULL, 0, sk, NULL) == 1);
    uint8_t final = 0;
    CHECK(f_velmarin_shell_recording_open_chunk(NULL, 0, NULL, 0, &final, &out) == 1);
    /* These arguments give 7, not the 1 of the neighbouring calls, so a caller testing only for 1
       would miss this refusal. */
    CHECK(f_velmarin_shell_recording_rewrap(NULL, 0, NULL, 0, sk, NULL, 0, pk, NULL) == 7);
    f_velmarin_shell_recording_free(NULL);
    uint64_t count = 0;
    CHECK(f_velmarin_shell_vectors_verify((const uint8_t*)"{}", 2, &count) == 1);
    CHECK(f_velmarin_shell_vectors_verify(NULL, 1, &count) == 1);
    /* Well-formed JSON in which every list is empty is refused as well, so a run with nothing to
       check cannot be mistaken for success. */
    const char* empty_inner = "{\"description\":\"\",\"types\":[],\"cases\":[],\"malformed\":[]}";
    CHECK(f_velmarin_shell_vectors_verify((const uint8_t*)empty_inner, strlen(empty_inner),
                                          &count) == 1);

    /* A batch round trip through the C boundary. */
    const char* batch = "[{\"type\":\"resize\",\"cols\":80,\"rows\":24},{\"type\":\"take_input\"}]";
    CHECK(f_velmarin_shell_messages_encode((const uint8_t*)batch, (int64_t)strlen(batch), &out) ==
          0);
    /* Each frame is a type byte, a 4-byte big-endian length and a JSON body without the type name.
       The resize frame is 5, length 21 and {"cols":80,"rows":24}; take_input is 9, length 2 and
       {}. Together they take 5 + 21 + 5 + 2 = 33 bytes. */
    static const uint8_t want[] = {5,   0,   0,   0,   21,  '{', '"', 'c', 'o', 'l', 's',
                                   '"', ':', '8', '0', ',', '"', 'r', 'o', 'w', 's', '"',
                                   ':', '2', '4', '}', 9,   0,   0,   0,   2,   '{', '}'};
    CHECK(out.len == sizeof want && memcmp(out.data, want, sizeof want) == 0);
    ShellBuf text = {0, 0};
    CHECK(f_velmarin_shell_messages_decode(out.data, (int64_t)out.len, &text) == 0);
    /* The comparison is byte for byte, so decoding must restore the type as the first key, keep
       the field order and add no spaces. */
    CHECK(text.len == strlen(batch) && memcmp(text.data, batch, text.len) == 0);
    /* The encoded buffer is the input of the decode above, so it is released only now, and each
       buffer goes back with the length it came with. */
    f_velmarin_shell_buf_free(out.data, out.len);
    f_velmarin_shell_buf_free(text.data, text.len);

    /* Like the application, keep the library loaded to the end. */
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    printf("all C interface checks passed\n");
    return 0;
}
