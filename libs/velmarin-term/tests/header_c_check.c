/* The public header must compile as C; the dlopen test calls this. */
#include <stddef.h>
#include <velmarin_term.h>

int velmarin_term_header_layout_c(void) {
    return sizeof(TermBuf) == 16 && sizeof(TermStateC) == 48 && sizeof(TermCell) == 16 &&
           offsetof(TermStateC, change_counter) == 32 && offsetof(TermStateC, default_bg) == 40;
}
