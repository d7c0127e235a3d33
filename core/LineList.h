#pragma once
// The line list: the ordered text entries that the capture fills, the import
// reads from top to bottom, and the transfer and hand-off append error lines
// to. Shown one entry per line in the window's text box.
//
// Entries are windows-1252 byte strings stored exactly as appended (never
// converted, trimmed or split). Used on the user-interface thread only.

#include <functional>
#include <string>
#include <vector>

class LineList {
public:
    void clear();
    void append(std::string text);
    int count() const { return static_cast<int>(m_lines.size()); }
    // The entry at index; an index below 0 or at or past the end gives "".
    const std::string& entry(int index) const;

    // Replaces the whole list with the lines of an operator's edit: split at
    // line breaks (CR LF, LF or CR); a final empty line after the last line
    // break does not count.
    void setFromEditedText(const std::string& text);
    // The entries joined with LF, for the view.
    std::string joined() const;

    const std::vector<std::string>& lines() const { return m_lines; }
    // Increases with every change of the entries: while it stays the same,
    // the list is what it was.
    unsigned long long revision() const { return m_revision; }

    // Called after every change, so a view can follow. May be empty.
    void setChangedCallback(std::function<void()> callback) { m_changed = std::move(callback); }

    // While a sink is set, append hands each entry to it instead of keeping
    // it: the list stays as it is and announces no change. For a caller that
    // writes a capture out as it is made rather than holding it. An empty
    // function ends this.
    void setAppendSink(std::function<void(const std::string&)> sink) { m_sink = std::move(sink); }

private:
    void notify();

    std::vector<std::string> m_lines;
    unsigned long long m_revision = 0;
    std::function<void()> m_changed;
    std::function<void(const std::string&)> m_sink;
};
