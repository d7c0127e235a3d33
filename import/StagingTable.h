#pragma once
// An in-memory table of typed records: the staging tables `invoice` (the
// note's header) and `items` (its article lines) hold one delivery note
// between its interpretation and its transfer.
//
// Record rules:
// - text fields hold single-byte text cut to the field's width;
// - integer fields are 32-bit, floating fields double, date fields a calendar
//   date (QDate);
// - every field of a new record is empty (null); an empty field reads as "",
//   0 or 30 December 1899;
// - one current record and a state: browse, insert or edit; only a record in
//   insert or edit state can be assigned (AppError otherwise);
// - append() composes a record that goes after the last one when posted;
//   insert() one that takes the place of the current record, which moves one
//   place down;
// - post() runs the before-post hook (with the record still in insert or edit
//   state), stores the record and makes it current, in browse state;
// - close() discards everything, open() gives an empty table in browse state.
//   A closed table fails every record operation with AppError.
//
// Used on the user-interface thread only.

#include <QDate>
#include <QVariant>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

enum class FieldType { Text, Integer, Float, Date };

struct FieldDef {
    std::string name;
    FieldType type;
    int width = 0; // text fields only
};

class StagingTable {
public:
    enum class State { Inactive, Browse, Insert, Edit };

    StagingTable(std::string name, std::vector<FieldDef> fields);

    const std::string& name() const { return m_name; }
    const std::vector<FieldDef>& fields() const { return m_fields; }

    // open() on a table that is already open changes nothing.
    void open();
    void close();
    bool isOpen() const { return m_state != State::Inactive; }
    State state() const { return m_state; }
    bool isEditing() const { return m_state == State::Insert || m_state == State::Edit; }

    // append() and insert() first end a pending insert or edit as locate()
    // does. Closed table: AppError.
    void append();
    void insert();
    // Edit state for the current record; nothing when already in insert or edit state.
    // A table without records raises AppError.
    void edit();
    // Nothing (no hook) when the table is in browse state. A hook that raises
    // ends the post: the record stays in insert or edit state, unstored.
    void post();
    // Ends a pending insert or edit (posted when a field was assigned since it
    // began, abandoned otherwise); then makes the record whose integer field
    // equals key current: the current one if it matches, else the first match
    // from the start; no change without a match. Returns whether one matched.
    bool locate(std::string_view field, int key);

    bool isEmpty() const { return m_records.empty(); }
    int recordCount() const { return static_cast<int>(m_records.size()); }
    // first() and next() end a pending insert or edit as locate() does;
    // next() on the last record sets eof() and stays there.
    void first();
    void next();
    // True for a closed or empty table and after next() on the last record.
    bool eof() const;

    // Field reads act on the record being composed or changed, else on the
    // current record; without either they read as empty. Names are matched
    // without regard to letter case; an unknown name raises AppError
    // "Field '<name>' not found". Reading a text that does not convert to
    // the asked kind raises AppError.
    std::string asText(std::string_view field) const;
    int asInteger(std::string_view field) const;
    double asFloat(std::string_view field) const;
    // The value rounded to four decimals, ties to even.
    double asCurrency(std::string_view field) const;
    // An empty date reads as 30 December 1899.
    QDate asDate(std::string_view field) const;
    bool isNull(std::string_view field) const;

    void setText(std::string_view field, const std::string& value);
    void setInteger(std::string_view field, int value);
    void setFloat(std::string_view field, double value);
    // Stores the value rounded to four decimals, ties to even.
    void setCurrency(std::string_view field, double value);
    void setDate(std::string_view field, QDate value);
    void setNull(std::string_view field);
    // Text to a floating field: "" makes it empty; otherwise a decimal number
    // written with the locale's decimal separator; anything else raises
    // AppError and leaves the field unchanged.
    void setFloatFromText(std::string_view field, const std::string& text);

    // Runs at every post, before the record is stored. May be empty.
    void setBeforePost(std::function<void(StagingTable&)> hook) { m_beforePost = std::move(hook); }

    // Read access for views: stored records (a record being inserted is not
    // among them until posted), values as stored (null = invalid QVariant;
    // text as windows-1252 bytes in a QByteArray).
    QVariant storedValue(int row, int column) const;
    // Called after every change that a view must follow. May be empty.
    void setChangedCallback(std::function<void()> callback) { m_changed = std::move(callback); }

private:
    int fieldIndex(std::string_view field) const;
    void requireOpen() const;
    void requireEditing() const;
    // The record that reads act on: the buffer while composing or changing,
    // else the current record; nullptr without one.
    const std::vector<QVariant>* readRecord() const;
    const QVariant& readValue(std::string_view field, int& index) const;
    void assign(int index, QVariant value);
    // Ends a pending insert or edit: posted when a field was assigned since
    // it began, abandoned otherwise.
    void endPending();
    void notify();

    std::string m_name;
    std::vector<FieldDef> m_fields;
    State m_state = State::Inactive;
    std::vector<std::vector<QVariant>> m_records;
    int m_current = -1;
    std::vector<QVariant> m_buffer; // the record being composed or changed
    int m_insertAt = -1;            // where an insert or append goes when posted
    bool m_assigned = false;
    bool m_eof = true;
    std::function<void(StagingTable&)> m_beforePost;
    std::function<void()> m_changed;
};

// The two staging tables with their fields in display order.
struct StagingTables {
    StagingTables();
    StagingTable invoice; // id ref fdate site ftype sid ssid note net tsite job fidate SITENAME TOSITENAME
    StagingTable items;   // item sttype qty PRICE TOTAL MYLINES
};
