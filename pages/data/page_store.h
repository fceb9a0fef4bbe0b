#pragma once

// Up to 20 pages of editor text. The editor shows the current page; the
// slots hold the text each other page had when it was last left.

#include <QString>

#include <array>

namespace posmaint {

class PageStore {
public:
    static constexpr int kMaxPages = 20;

    enum class Move {
        Moved,   // another stored page is now current
        Added,   // a new, empty page was added and is current
        AtFirst, // already on page 1: nothing changes
        AtLast,  // already on page 20 of 20: nothing changes
    };

    int current() const { return m_current; }
    int count() const { return m_count; }
    // "3 / 5"
    QString label() const;
    // The text of the current page as stored.
    const QString &currentText() const { return m_slots[std::size_t(m_current - 1)]; }
    // The stored text of page 1..count().
    const QString &text(int page) const { return m_slots[std::size_t(page - 1)]; }

    // Store `editorText` as the current page's, then move.
    Move previous(const QString &editorText);
    Move next(const QString &editorText);

private:
    int m_current = 1;
    int m_count = 1;
    std::array<QString, kMaxPages> m_slots;
};

} // namespace posmaint
