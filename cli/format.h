#pragma once

// Fills a text's %1..%9 in one pass: what is put in is never read again for
// markers, so a file name holding "%2" stays as it is.

#include <initializer_list>
#include <string>
#include <string_view>

namespace posmaint::cli {

inline std::string format(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
            std::size_t(pattern[i + 1] - '1') < args.size()) {
            out += *(args.begin() + (pattern[i + 1] - '1'));
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace posmaint::cli
