/* A stand-in for the shell or terminal library that exports every name the
 * binding looks up, except the one named by STUB_OMIT_<name>. Only looked up,
 * never called, except the terminal's version. */
#include <stdint.h>

/* Keeps the symbol visible in the shared library even when the build hides symbols by default;
   without it a lookup by name could find nothing. */
#define EXPORT __attribute__((visibility("default")))

#ifdef STUB_SHELL
/* Defines n as an empty function, since binding needs an address and nothing more. The signature
   is not that of the real export, so calling one of these through the binding's typed pointer
   would be undefined. */
#define NAME(n) \
    EXPORT void n(void) {}
#ifndef STUB_OMIT_velmarin_shell_protocol_version
/* Defining STUB_OMIT_velmarin_shell_protocol_version leaves this export out while the rest stay,
   which gives a library lacking exactly that name. The guards below work the same way, one for
   each name, so a name added to the binding's list needs its own guarded entry here. */
NAME(velmarin_shell_protocol_version)
#endif
#ifndef STUB_OMIT_velmarin_shell_buf_free
NAME(velmarin_shell_buf_free)
#endif
#ifndef STUB_OMIT_velmarin_shell_keypair_generate
NAME(velmarin_shell_keypair_generate)
#endif
#ifndef STUB_OMIT_velmarin_shell_keypair_public
NAME(velmarin_shell_keypair_public)
#endif
#ifndef STUB_OMIT_velmarin_shell_fingerprint
NAME(velmarin_shell_fingerprint)
#endif
#ifndef STUB_OMIT_velmarin_shell_initiator_start
NAME(velmarin_shell_initiator_start)
#endif
#ifndef STUB_OMIT_velmarin_shell_initiator_start_resume
NAME(velmarin_shell_initiator_start_resume)
#endif
#ifndef STUB_OMIT_velmarin_shell_initiator_finish
NAME(velmarin_shell_initiator_finish)
#endif
#ifndef STUB_OMIT_velmarin_shell_initiator_free
NAME(velmarin_shell_initiator_free)
#endif
#ifndef STUB_OMIT_velmarin_shell_channel_seal
NAME(velmarin_shell_channel_seal)
#endif
#ifndef STUB_OMIT_velmarin_shell_channel_open
NAME(velmarin_shell_channel_open)
#endif
#ifndef STUB_OMIT_velmarin_shell_channel_seal_rekey
NAME(velmarin_shell_channel_seal_rekey)
#endif
#ifndef STUB_OMIT_velmarin_shell_channel_note_peer_rekey
NAME(velmarin_shell_channel_note_peer_rekey)
#endif
#ifndef STUB_OMIT_velmarin_shell_channel_rekey_due
NAME(velmarin_shell_channel_rekey_due)
#endif
#ifndef STUB_OMIT_velmarin_shell_channel_handshake_hash
NAME(velmarin_shell_channel_handshake_hash)
#endif
#ifndef STUB_OMIT_velmarin_shell_channel_free
NAME(velmarin_shell_channel_free)
#endif
#ifndef STUB_OMIT_velmarin_shell_presence_message
NAME(velmarin_shell_presence_message)
#endif
#ifndef STUB_OMIT_velmarin_shell_messages_encode
NAME(velmarin_shell_messages_encode)
#endif
#ifndef STUB_OMIT_velmarin_shell_messages_decode
NAME(velmarin_shell_messages_decode)
#endif
#ifndef STUB_OMIT_velmarin_shell_vectors_verify
NAME(velmarin_shell_vectors_verify)
#endif
#endif

#ifdef STUB_TERM
#define NAME(n) \
    EXPORT void n(void) {}
#ifndef STUB_OMIT_velmarin_term_version
EXPORT uint32_t velmarin_term_version(void) {
    /* This one has a real signature and body because the TermLibrary constructor calls it once all
       names are bound. The constructor discards the number, so 1 has no effect on the binding. */
    return 1;
}
#endif
#ifndef STUB_OMIT_velmarin_term_new
/* Becomes an exported, empty velmarin_term_new. It returns no terminal, so a binding on this
   library can be constructed but its create must not be called. */
NAME(velmarin_term_new)
#endif
#ifndef STUB_OMIT_velmarin_term_free
NAME(velmarin_term_free)
#endif
#ifndef STUB_OMIT_velmarin_term_reset
NAME(velmarin_term_reset)
#endif
#ifndef STUB_OMIT_velmarin_term_set_default_colors
NAME(velmarin_term_set_default_colors)
#endif
#ifndef STUB_OMIT_velmarin_term_feed
NAME(velmarin_term_feed)
#endif
#ifndef STUB_OMIT_velmarin_term_take_replies
NAME(velmarin_term_take_replies)
#endif
#ifndef STUB_OMIT_velmarin_term_resize
NAME(velmarin_term_resize)
#endif
#ifndef STUB_OMIT_velmarin_term_scroll
NAME(velmarin_term_scroll)
#endif
#ifndef STUB_OMIT_velmarin_term_scroll_to_bottom
NAME(velmarin_term_scroll_to_bottom)
#endif
#ifndef STUB_OMIT_velmarin_term_state
NAME(velmarin_term_state)
#endif
#ifndef STUB_OMIT_velmarin_term_snapshot
NAME(velmarin_term_snapshot)
#endif
#ifndef STUB_OMIT_velmarin_term_cell_text
NAME(velmarin_term_cell_text)
#endif
#ifndef STUB_OMIT_velmarin_term_screen_text
NAME(velmarin_term_screen_text)
#endif
#ifndef STUB_OMIT_velmarin_term_buf_free
NAME(velmarin_term_buf_free)
#endif
#endif
