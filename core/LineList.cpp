/*
 * Keeps the entries in a vector and bumps a revision counter on every change before calling the
 * change callback. While a sink is set, append bypasses both.
 */
#include "core/LineList.h"

namespace {
// entry() returns a reference to this for an out-of-range index, so it must outlive every caller.
const std::string kEmpty;
}

void LineList::clear()
{
    m_lines.clear();
    notify();
}

void LineList::append(std::string text)
{
    if (m_sink) {
        m_sink(text);
        return;
    }
    m_lines.push_back(std::move(text));
    notify();
}

const std::string& LineList::entry(int index) const
{
    if (index < 0 || index >= count())
        return kEmpty;
    return m_lines[static_cast<size_t>(index)];
}

void LineList::setFromEditedText(const std::string& text)
{
    m_lines.clear();
    std::string current;
    bool pending = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // CR LF counts as one break: "a\r\nb" gives "a" and "b", not an empty line between
            // them.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            m_lines.push_back(std::move(current));
            current.clear();
            pending = false;
        } else {
            current.push_back(c);
            pending = true;
        }
    }
    // A line is pushed only when bytes follow the last break. So "a\n" gives one entry, "a\n\n"
    // gives "a" and "", and "" gives none.
    if (pending)
        m_lines.push_back(std::move(current));
    notify();
}

std::string LineList::joined() const
{
    std::string out;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (i)
            out.push_back('\n');
        out += m_lines[i];
    }
    return out;
}

void LineList::notify()
{
    // The revision rises before the callback runs, so the callback already sees the new value.
    ++m_revision;
    if (m_changed)
        m_changed();
}
