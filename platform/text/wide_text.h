#pragma once

// UTF-8 to Windows' UTF-16 strings and back, for paths, the command line
// and the console. Never the ANSI code page. A lone surrogate (Windows lets
// file names and command lines hold them) travels as its three-byte form
// (ED A0..BF xx) both ways, so such a name still opens; a byte that starts
// no UTF-8 character becomes U+FFFD.

#include <string>
#include <string_view>

namespace posmaint::text {

std::wstring wideFromUtf8(std::string_view utf8);
std::string utf8FromWide(std::wstring_view wide);

} // namespace posmaint::text
