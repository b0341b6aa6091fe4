// Cursor functions that take AT response lines apart ("+CREG: 1,\"00A3\",\"1F2B\""). A cursor
// points into a writable line; each call consumes one element, cutting it in place with a NUL,
// and moves the cursor on. Shared by the radio interface layer and the AT client library.
#ifndef ZJX_RIL_AT_TOK_H
#define ZJX_RIL_AT_TOK_H

#include "zjx/base/export.h"

#ifdef __cplusplus
extern "C" {
#endif

// 1 when line begins with prefix (an empty prefix always matches), else 0.
ZJX_EXPORT int strStartsWith(const char* line, const char* prefix);

// Moves the cursor past the first ':'. No ':' leaves a null cursor and gives -1.
[[nodiscard]] ZJX_EXPORT int at_tok_start(char** p_cur);

// Moves the cursor over white space; a null cursor is left alone.
void skipWhiteSpace(char** p_cur);

// Moves the cursor past the next ',' or to the end of the line.
void at_tok_skip_next_comma(char** p_cur);

// The next token (quotes removed; may be null). -1 only for a null cursor.
[[nodiscard]] ZJX_EXPORT int at_tok_nextstr(char** p_cur, char** p_out);

// The next token as a signed decimal / unsigned hexadecimal 32-bit number. The value is stored
// even when nothing converted (0); the result is -1 then, and for a null cursor or no token.
[[nodiscard]] ZJX_EXPORT int at_tok_nextint(char** p_cur, int* p_out);
[[nodiscard]] ZJX_EXPORT int at_tok_nexthexint(char** p_cur, int* p_out);

// The next token as 0 or 1; any other value or a failed read gives -1. p_out may be null.
[[nodiscard]] ZJX_EXPORT int at_tok_nextbool(char** p_cur, char* p_out);

// 1 when the cursor is not null and not at the end of the line.
ZJX_EXPORT int at_tok_hasmore(char** p_cur);

// Used by the AT client library, which exports them beside the functions above:
// the next token itself (null for a null cursor), and the next token read as a double
// (-1 when no token is left or nothing of it converts).
ZJX_EXPORT char* nextTok(char** p_cur);
[[nodiscard]] ZJX_EXPORT int at_tok_nextdouble(char** p_cur, double* p_out);

#ifdef __cplusplus
}
#endif

#endif
