/*
 * Implements the configuration query with cached updates on top of one Statement. open() copies
 * the first row's values into m_original, in column order. field() answers from pending edits
 * first and then from that copy, and setField() records edits by column name. saveChanges() turns
 * the edits into an insert, or an update keyed by the values as read, through
 * Connection::executeDirect, then reads the row again. The closed callback set in the constructor
 * is the only place that resets the row, edits and state, so close() only closes the statement.
 */
#include "core/ConfigQuery.h"

#include "core/AppError.h"
#include "core/Cp1252.h"

#include <algorithm>

namespace {

// These are the kinds Statement checks at the first fetch: a missing column, or one whose type is
// not compatible, makes open() raise DbError before any row is read.
std::vector<ColumnDecl> makeDeclared()
{
    std::vector<ColumnDecl> d;
    for (const char* name :
         {"MYLINK", "MYDROPBOX", "CASHNOLC", "SALESNO", "CASHNOUS", "PURCHNO", "SALESVATNO", "PURCHVATNO", "EXPVATNO",
          "ASSETSVATNO", "STOCKORDER", "ACCOUNTORDER", "VATTYPE", "COSTTYPE", "LANG", "PACK", "BONE", "STTYPEFRT",
          "VATNOUS", "SALENOUS", "PURCHNOUS", "STTYPE", "PURCHVATNOUS", "OLDYEAR", "FAKAT", "AUTOCLOSE", "SN",
          "CHECKCARTOON", "STOPDESIGN", "PURCHORDER", "DISCOUNTVAT", "INSDEBIT", "INSSCREDIT", "MULTIWH", "BARCODEPRN",
          "FTPPASS", "MYPRICE", "BIGDATA", "EXCLUDEPUR", "MYMETHOD", "FTPFILEST", "FTPFILEJOB", "MYPEND", "FTPWARE",
          "ALERTQTY", "ALERTPRICE", "CRM", "FILEEXT"})
        d.push_back({name, ColumnKind::Text});
    for (const char* name : {"ID", "PRICETYPE", "SPRICETYPE", "PPRICETYPE", "MYCOUNTER", "JOURSN", "FTPDAYS",
                             "CLOSINGDAY", "BARGEN", "IMPORTORDER"})
        d.push_back({name, ColumnKind::Integer});
    for (const char* name : {"MYROUND", "DOTPOINT"})
        d.push_back({name, ColumnKind::Float});
    for (const char* name : {"FROMDATE", "TODATE"})
        d.push_back({name, ColumnKind::DateTime});
    return d;
}

// Compares names byte by byte with toupper. The cast to unsigned char keeps bytes above 0x7F from
// reaching toupper as negative values.
bool sameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Wraps the bytes as a QByteArray variant, so bindVariant binds them as text exactly as they
// stand, with no QString conversion.
QVariant textValue(const std::string& s)
{
    return QVariant(QByteArray(s.data(), static_cast<qsizetype>(s.size())));
}

} // namespace

const std::vector<ColumnDecl>& ConfigQuery::declaredColumns()
{
    // Built on first use and shared by every ConfigQuery.
    static const std::vector<ColumnDecl> declared = makeDeclared();
    return declared;
}

ConfigQuery::ConfigQuery(Connection& connection)
    : m_select(connection, "select * from configs", declaredColumns())
{
    // Closing the session closes the query behind our back: forget the row
    // and any pending edit then.
    m_select.setClosedCallback([this] {
        // Runs whenever the statement goes from open to closed, whether through close() here or
        // because the connection closed it.
        m_state = State::Closed;
        m_hasRow = false;
        m_original.clear();
        m_edits.clear();
        notify();
    });
}

void ConfigQuery::open()
{
    // Opening an open query does nothing, so pending edits survive a second open().
    if (isOpen())
        return;
    m_select.open();
    m_columns = m_select.columnNames();
    // Only the first row is used: the statement stays on row 0 and any later rows are never read.
    m_hasRow = !m_select.eof();
    m_original.clear();
    if (m_hasRow) {
        // m_original is indexed like m_columns; it stays empty when configs returned no row.
        for (const std::string& c : m_columns)
            m_original.push_back(m_select.value(c));
    }
    m_edits.clear();
    m_state = State::Browse;
    notify();
}

void ConfigQuery::close()
{
    m_select.close(); // the closed callback resets the rest
}

std::string ConfigQuery::field(const std::string& column) const
{
    if (!isOpen())
        return std::string();
    // Pending edits take precedence over the row as read, so typed text reads back before it is
    // saved.
    for (const auto& [name, value] : m_edits) {
        if (sameName(name, column))
            return value;
    }
    if (!m_hasRow)
        return std::string();
    for (size_t i = 0; i < m_columns.size(); ++i) {
        if (sameName(m_columns[i], column)) {
            const QVariant& v = m_original[i];
            if (!v.isValid() || v.isNull())
                return std::string();
            // Text columns come back as QByteArray and are returned as their raw windows-1252
            // bytes. Other kinds, such as the integer ID or a date, go through QString and back to
            // windows-1252.
            return v.typeId() == QMetaType::QByteArray ? v.toByteArray().toStdString() : qStringToCp1252(v.toString());
        }
    }
    // An unknown name raises here, although a closed or rowless query returns an empty string for
    // it.
    throw DbError("Field '" + column + "' not found");
}

void ConfigQuery::setField(const std::string& column, const std::string& value)
{
    if (!isOpen())
        throw AppError("Dataset not in edit or insert mode");
    // The edit keeps the result's spelling of the name (*known), so the generated SQL names the
    // column as the database reported it.
    const auto known = std::find_if(m_columns.begin(), m_columns.end(),
                                    [&](const std::string& c) { return sameName(c, column); });
    if (known == m_columns.end())
        throw DbError("Field '" + column + "' not found");
    // A second edit of the same column replaces the first instead of adding another assignment.
    for (auto& edit : m_edits) {
        if (sameName(edit.first, column)) {
            edit.second = value;
            return;
        }
    }
    m_edits.emplace_back(*known, value);
    // Insert is chosen when configs had no row at open(). Saving then inserts a row holding only
    // the edited columns.
    m_state = m_hasRow ? State::Edit : State::Insert;
}

void ConfigQuery::saveChanges()
{
    if (!isOpen())
        throw AppError("Dataset not in edit or insert mode");
    Connection& connection = m_select.connection();
    // Example: edits MYLINK='a' then MYDROPBOX='b' give "insert into configs (MYLINK, MYDROPBOX)
    // values (?, ?)". executeDirect caches statements by text, so the same set of columns reuses
    // one prepared statement.
    if (m_state == State::Insert && !m_edits.empty()) {
        std::string columns;
        std::string markers;
        std::vector<QVariant> values;
        for (const auto& [name, value] : m_edits) {
            columns += (columns.empty() ? "" : ", ") + name;
            markers += markers.empty() ? "?" : ", ?";
            values.push_back(textValue(value));
        }
        connection.executeDirect("insert into configs (" + columns + ") values (" + markers + ")", values);
    } else if (m_state == State::Edit && !m_edits.empty()) {
        // The row has no key of its own: it is found by the values it was read
        // with (floating columns left out, they do not compare reliably).
        std::string sets;
        std::vector<QVariant> values;
        for (const auto& [name, value] : m_edits) {
            sets += (sets.empty() ? "" : ", ") + name + " = ?";
            values.push_back(textValue(value));
        }
        std::string where;
        // Every non-floating column of the row as read is matched with "is not distinct from",
        // which also matches NULL with NULL. These values follow the SET values in marker order.
        for (size_t i = 0; i < m_columns.size(); ++i) {
            const QVariant& v = m_original[i];
            if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
                continue;
            where += (where.empty() ? "" : " and ") + m_columns[i] + " is not distinct from ?";
            values.push_back(v);
        }
        // "rows 1" limits the update to a single row even when several rows hold the same values.
        const int changed = connection.executeDirect(
            "update configs set " + sets + (where.empty() ? "" : " where " + where) + " rows 1", values);
        // Zero rows changed means no row still holds the values read at open(), so the edit is
        // refused and stays pending.
        if (changed == 0)
            throw DbError("Couldn't perform the edit because another user changed the record.");
    }
    // This is reached only when the write succeeded, and also from Browse with no edits. Closing
    // and reopening drops the edits, reads the row again and returns to Browse.
    close();
    open();
}
