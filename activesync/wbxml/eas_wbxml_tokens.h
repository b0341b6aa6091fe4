// The ActiveSync language's element names by code page and token, as libwbxml names them
// (asked once, through its own converter, on first use). Shared by the reader, which names
// the tokens it decodes, and the writer, which indexes the tag table by name.
#pragma once

#include <string>

namespace eas_wbxml {

constexpr int kTokenPages = 25;
constexpr int kFirstToken = 0x05;
constexpr int kLastToken = 0x3F;

// Name of the token on the page, or null when libwbxml has none.
const std::string* TokenName(int page, int token);

} // namespace eas_wbxml
