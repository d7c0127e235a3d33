#pragma once
// `Query1`: the configuration query "select * from configs" with cached
// updates. The configuration is the first row returned; the folder edits of
// the window are bound to its `MYLINK` and `MYDROPBOX`.
//
// States: closed; open in browse state; open with a pending edit (a field was
// typed into an existing row) or a pending insert (typed while `configs` had
// no row). Closing discards a pending change.

#include "core/Database.h"

#include <functional>
#include <string>
#include <vector>

class ConfigQuery {
public:
    enum class State { Closed, Browse, Edit, Insert };

    explicit ConfigQuery(Connection& connection);

    // Opens the connection when needed and reads the first row. Raises
    // DbError ("Field '%s' not found", "Type mismatch ...", or the client's
    // message); the query then stays closed.
    void open();
    void close();
    bool isOpen() const { return m_select.isOpen(); }
    State state() const { return isOpen() ? m_state : State::Closed; }
    // True when the query is open and `configs` returned a row.
    bool hasRow() const { return m_hasRow; }

    // A column of the configuration row as text; "" when closed, without a
    // row, or NULL.
    std::string field(const std::string& column) const;
    // An operator edit of a column (MYLINK or MYDROPBOX): held in the query
    // until saveChanges(). Raises AppError when the query is closed.
    void setField(const std::string& column, const std::string& value);

    // "Save path": posts the pending edit (fails with "Dataset not in edit or
    // insert mode" when the query is closed), writes it to `configs` (update
    // of the row, or insert of a new row with only the edited columns), then
    // closes and reopens the query. When the database refuses the write, the
    // pending edit stays and the configuration is not re-read.
    void saveChanges();

    static const std::vector<ColumnDecl>& declaredColumns();

    // Called after the query opened, closed or took an edit, so the bound
    // edits can follow. May be empty.
    void setChangedCallback(std::function<void()> callback) { m_changed = std::move(callback); }

private:
    Statement m_select;
    State m_state = State::Closed;
    bool m_hasRow = false;
    std::vector<std::string> m_columns;
    std::vector<QVariant> m_original;                // the row as read
    std::vector<std::pair<std::string, std::string>> m_edits; // pending
    std::function<void()> m_changed;
    void notify()
    {
        if (m_changed)
            m_changed();
    }
};
