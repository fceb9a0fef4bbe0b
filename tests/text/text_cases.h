#pragma once

// Helpers shared by the codec tests and the editor tests.

#include "platform/text/editor_text.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cstdio>
#include <initializer_list>
#include <ostream>
#include <random>
#include <string>
#include <vector>

// GoogleTest shows a QString as code points, so a mismatch is readable.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"';
    for (const char32_t c : s.toUcs4()) {
        if (c >= 0x20 && c < 0x7F) {
            *os << char(c);
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "<U+%04X>", unsigned(c));
            *os << buf;
        }
    }
    *os << '"';
}

namespace posmaint::text::testing {

inline std::string bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += char(v);
    return s;
}

inline std::string hex(const std::string &s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        std::snprintf(buf, sizeof buf, "%02X", c);
        if (!out.empty())
            out += ' ';
        out += buf;
    }
    return out;
}

// The character shown for a byte with no text of its own.
inline QString raw(int byte)
{
    const char32_t cp = rawByteBase + char32_t(byte);
    const QChar units[2] = {QChar(QChar::highSurrogate(cp)), QChar(QChar::lowSurrogate(cp))};
    return QString(units, 2);
}

// Byte strings that stress the decoder: all byte values, then ones made mostly
// of line-break bytes and stray lead bytes, then ones made of GBK pairs with
// raw bytes between them. Seeded, so a failure repeats.
inline std::vector<std::string> randomByteStrings(unsigned seed, int perKind, std::size_t maxLength)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> length(0, maxLength);
    std::uniform_int_distribution<int> anyByte(0, 255);
    const std::string tricky = bytes({0x0D, 0x0A, 0x0D, 0x0A, 0x0D, 0x00, 'A', 0x40, 0x7F,
                                      0x80, 0x81, 0xA1, 0xD6, 0xD0, 0xFE, 0xFF});
    std::uniform_int_distribution<std::size_t> trickyIndex(0, tricky.size() - 1);
    std::uniform_int_distribution<int> lead(0x81, 0xFE);
    std::uniform_int_distribution<int> trail(0x40, 0xFE);

    std::vector<std::string> out;
    for (int i = 0; i < perKind; ++i) {
        std::string s(length(rng), '\0');
        for (char &c : s)
            c = char(anyByte(rng));
        out.push_back(std::move(s));
    }
    for (int i = 0; i < perKind; ++i) {
        std::string s(length(rng), '\0');
        for (char &c : s)
            c = tricky[trickyIndex(rng)];
        out.push_back(std::move(s));
    }
    for (int i = 0; i < perKind; ++i) {
        std::string s;
        const std::size_t n = length(rng);
        while (s.size() < n) {
            if (anyByte(rng) < 32) {
                s += tricky[trickyIndex(rng)];
            } else {
                s += char(lead(rng));
                s += char(trail(rng));
            }
        }
        out.push_back(std::move(s));
    }
    return out;
}

} // namespace posmaint::text::testing
