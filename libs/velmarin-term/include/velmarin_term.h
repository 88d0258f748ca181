/* libvelmarin_term: a terminal emulator core behind a small C interface.
 *
 * A handle turns the bytes a remote shell prints into a grid of cells with
 * resolved colours, and collects the replies the terminal owes the host.
 * Calls on one handle must be serialised by the caller; different handles are
 * independent. Statuses: 0 success, 1 bad argument, 2 out of range (snapshot
 * buffer too small), 99 a failure caught inside the library. */
#ifndef VELMARIN_TERM_H
#define VELMARIN_TERM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VelmarinTerm VelmarinTerm;

/* Bytes handed out by the library; free with velmarin_term_buf_free. An empty
 * result is always {NULL, 0}. */
typedef struct TermBuf {
    uint8_t* data;
    uint64_t len;
} TermBuf;

/* Mode bits of TermStateC.modes. */
enum {
    VELMARIN_TERM_MODE_APP_CURSOR = 0x01,
    VELMARIN_TERM_MODE_APP_KEYPAD = 0x02,
    VELMARIN_TERM_MODE_BRACKETED_PASTE = 0x04,
    VELMARIN_TERM_MODE_ALT_SCREEN = 0x08,
    VELMARIN_TERM_MODE_MOUSE = 0x10,
    VELMARIN_TERM_MODE_SGR_MOUSE = 0x20,
    VELMARIN_TERM_MODE_FOCUS = 0x40,
    VELMARIN_TERM_MODE_CURSOR_SHOWN = 0x80
};

/* Cursor shapes of TermStateC.cursor_shape. */
enum {
    VELMARIN_TERM_CURSOR_BLOCK = 0,
    VELMARIN_TERM_CURSOR_UNDERLINE = 1,
    VELMARIN_TERM_CURSOR_BEAM = 2,
    VELMARIN_TERM_CURSOR_HOLLOW_BLOCK = 3,
    VELMARIN_TERM_CURSOR_HIDDEN = 4
};

typedef struct TermStateC {
    uint16_t cols;
    uint16_t rows;
    uint16_t cursor_col; /* the left half when on a wide character */
    uint8_t pad0[2];
    int32_t cursor_row; /* in the view; -1 when scrolled out of view */
    uint8_t cursor_shape;
    uint8_t pad1[3];
    uint32_t modes;
    uint32_t display_offset;
    uint32_t history_lines;
    uint32_t bell_count;
    uint64_t change_counter;
    uint32_t default_bg; /* 0xFFRRGGBB */
    uint8_t pad2[4];
} TermStateC;

/* One snapshot cell: four uint32 words. Cell (row, col) starts at word
 * (row * cols + col) * 4 of the snapshot buffer. */
typedef struct TermCell {
    uint32_t code_point; /* 0 for a blank (space) and for a spacer */
    uint32_t fg;         /* 0xFFRRGGBB after bold brightening, dim, inverse, hidden */
    uint32_t bg;         /* 0xFFRRGGBB after inverse */
    uint32_t attrs;      /* VELMARIN_TERM_ATTR_* bits */
} TermCell;

enum {
    VELMARIN_TERM_CELL_WORDS = 4,
    VELMARIN_TERM_ATTR_BOLD = 0x01,
    VELMARIN_TERM_ATTR_ITALIC = 0x02,
    VELMARIN_TERM_ATTR_UNDERLINE = 0x04,
    VELMARIN_TERM_ATTR_STRIKEOUT = 0x08,
    VELMARIN_TERM_ATTR_WIDE = 0x10,
    VELMARIN_TERM_ATTR_SPACER = 0x20,
    VELMARIN_TERM_ATTR_ZERO_WIDTH = 0x40,
    VELMARIN_TERM_ATTR_CURSOR = 0x80
};

uint32_t velmarin_term_version(void);
VelmarinTerm* velmarin_term_new(uint16_t cols, uint16_t rows, uint32_t scrollback);
void velmarin_term_free(VelmarinTerm* term);
int32_t velmarin_term_reset(VelmarinTerm* term, uint16_t cols, uint16_t rows);
int32_t velmarin_term_set_default_colors(VelmarinTerm* term, uint32_t fg, uint32_t bg);
int32_t velmarin_term_feed(VelmarinTerm* term, const uint8_t* data, intptr_t len);
int32_t velmarin_term_take_replies(VelmarinTerm* term, TermBuf* out);
int32_t velmarin_term_resize(VelmarinTerm* term, uint16_t cols, uint16_t rows);
int32_t velmarin_term_scroll(VelmarinTerm* term, int32_t delta);
int32_t velmarin_term_scroll_to_bottom(VelmarinTerm* term);
int32_t velmarin_term_state(VelmarinTerm* term, TermStateC* out);
int32_t velmarin_term_snapshot(VelmarinTerm* term, uint32_t* cells, intptr_t count);
int32_t velmarin_term_cell_text(VelmarinTerm* term, uint16_t row, uint16_t col, TermBuf* out);
int32_t velmarin_term_screen_text(VelmarinTerm* term, TermBuf* out);
void velmarin_term_buf_free(TermBuf buf);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
static_assert(sizeof(TermBuf) == 16 && alignof(TermBuf) == 8, "TermBuf layout");
static_assert(sizeof(TermCell) == 16 && offsetof(TermCell, fg) == 4 &&
                  offsetof(TermCell, bg) == 8 && offsetof(TermCell, attrs) == 12,
              "TermCell layout");
static_assert(offsetof(TermBuf, len) == 8, "TermBuf layout");
static_assert(sizeof(TermStateC) == 48 && alignof(TermStateC) == 8, "TermStateC layout");
static_assert(offsetof(TermStateC, cursor_col) == 4 && offsetof(TermStateC, cursor_row) == 8 &&
                  offsetof(TermStateC, cursor_shape) == 12 && offsetof(TermStateC, modes) == 16 &&
                  offsetof(TermStateC, display_offset) == 20 &&
                  offsetof(TermStateC, history_lines) == 24 &&
                  offsetof(TermStateC, bell_count) == 28 &&
                  offsetof(TermStateC, change_counter) == 32 &&
                  offsetof(TermStateC, default_bg) == 40,
              "TermStateC layout");
#else
_Static_assert(sizeof(TermBuf) == 16, "TermBuf layout");
_Static_assert(sizeof(TermCell) == 16, "TermCell layout");
_Static_assert(sizeof(TermStateC) == 48, "TermStateC layout");
#endif

#endif /* VELMARIN_TERM_H */
