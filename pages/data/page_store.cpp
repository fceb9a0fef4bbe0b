/*
 * Stores the editor's text in the current page's slot before every move, so text typed on a page
 * is kept even when the move is refused at the first or last page.
 */
#include "pages/data/page_store.h"

namespace posmaint {

QString PageStore::label() const { return QString::asprintf("%d %c %d", m_current, '/', m_count); }

PageStore::Move PageStore::previous(const QString &editorText)
{
    m_slots[std::size_t(m_current - 1)] = editorText;
    if (m_current == 1)
        return Move::AtFirst;
    --m_current;
    return Move::Moved;
}

PageStore::Move PageStore::next(const QString &editorText)
{
    m_slots[std::size_t(m_current - 1)] = editorText;
    if (m_current < m_count) {
        ++m_current;
        return Move::Moved;
    }
    // On the last page a new empty page is added, until kMaxPages pages exist.
    if (m_count < kMaxPages) {
        ++m_count;
        ++m_current;
        m_slots[std::size_t(m_current - 1)].clear();
        return Move::Added;
    }
    return Move::AtLast;
}

} // namespace posmaint
