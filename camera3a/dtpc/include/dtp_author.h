// DTP authoring: tuning records written as text, compiled to DTP files byte for byte.
//
// The text, one directive a line ("#" starts a comment):
//   file order=le|be [tuning=N] [format=N] [words=A,B,C,D,E] [count=N] [total=N]
//   record alg=NAME|N id=N mode=NAME|N key1=N key2=N version=N [word3=N] [word4=N] [size=N]
//     u8|u16|u32|i8|i16|i32 VALUE...      values in the file's byte order
//     fill u8|u16|u32|i8|i16|i32 COUNT VALUE
//     pad COUNT                           COUNT zero bytes
//   end
// Algorithm names: NONE TUNING AWB AE FW AF SCENE GBCE FACES AFFW HLLC CAF FLICKER; mode
// names: NONE PREVIEW CAP-HQ CAP-HP CAP ALL. count, total and size replace the values the
// compiler would write (record count, file size, a record's data size), so damaged files can
// be written on purpose; format defaults to 20401. Values may be decimal, 0x hexadecimal or
// negative; each must fit its type.
#ifndef CAMERA3A_DTP_AUTHOR_H
#define CAMERA3A_DTP_AUTHOR_H

#include <cstdint>
#include <string>
#include <vector>

// Compiles the text; on failure returns false with "line N: reason" in error.
[[nodiscard]] bool dtp_author_compile(
    const std::string& text, std::vector<uint8_t>* image, std::string* error);

// Reads a text file and writes the compiled file; false with the reason in error.
[[nodiscard]] bool dtp_author_compile_file(
    const std::string& source, const std::string& destination, std::string* error);

#endif
