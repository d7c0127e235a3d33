/*
 * Keeps each record as a vector of QVariant, one slot per field in declaration order, with null as
 * an invalid QVariant. The record being composed or changed lives apart in m_buffer until post()
 * moves it into m_records. Setters convert the given kind to the field's kind before storing, and
 * readers convert the stored kind to the asked one. Text crosses kinds through the locale's number
 * and short date formats; dates and numbers cross through a day count from 30 December 1899.
 * Stored records change only through open(), close() and post(), and each of these calls notify()
 * so a view can reload.
 */
#include "import/StagingTable.h"

#include "core/AppError.h"
#include "core/Cp1252.h"
#include "core/Database.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// Day 0 of the date count: an empty date field reads as this date, and
// numbers convert to dates as days counted from it.
const QDate kDayZero(1899, 12, 30);

const char* const kNotEditing = "Dataset not in edit or insert mode";
const char* const kClosed = "Cannot perform this operation on a closed dataset";

// Folds ASCII letters only, so bytes above 127 must match exactly; this is how a field name such
// as "sitename" finds SITENAME.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z')
            x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// Strips only the space character: tabs and other blanks stay in the text and make a number or
// date fail to convert.
std::string trimSpaces(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && text[begin] == ' ')
        ++begin;
    while (end > begin && text[end - 1] == ' ')
        --end;
    return text.substr(begin, end - begin);
}

// The decimal separator of the user's locale (QLocale() follows the system
// locale unless the program sets another default), as windows-1252 bytes.
std::string decimalSeparator()
{
    // Falls back to '.' when the conversion yields no bytes, so the parser always has a separator
    // to match.
    const std::string sep = qStringToCp1252(QLocale().decimalPoint());
    return sep.empty() ? std::string(".") : sep;
}

// A decimal number written with the locale's decimal separator: blanks
// around it, an optional sign, digits with at most one separator, an
// optional exponent. Nothing else converts.
bool parseLocaleFloat(const std::string& text, double& out)
{
    const std::string t = trimSpaces(text);
    const std::string sep = decimalSeparator();
    std::string normal;
    size_t i = 0;
    // std::from_chars rejects a leading '+', so the sign is handled here and only '-' is carried
    // into the normalised text.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        if (t[i] == '-')
            normal += '-';
        ++i;
    }
    bool digits = false;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
        normal += t[i++];
        digits = true;
    }
    // The separator, which may be several bytes, is replaced by '.', the only one from_chars
    // reads. With ',' as separator, " -1,5e3 " becomes "-1.5e3" and gives -1500.
    if (t.compare(i, sep.size(), sep) == 0) {
        i += sep.size();
        normal += '.';
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            normal += t[i++];
            digits = true;
        }
    }
    // Digits may come from either side of the separator: ",5" gives 0.5, while "," or "-" alone
    // fail.
    if (!digits)
        return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-'))
            normal += t[i++];
        bool expDigits = false;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            normal += t[i++];
            expDigits = true;
        }
        // An exponent mark needs at least one digit, so "2e" fails rather than reading as 2.
        if (!expDigits)
            return false;
    }
    // Anything left over fails the whole text: with ',' as separator, "1.5" stops at '.' and is
    // refused.
    if (i != t.size())
        return false;
    double value = 0;
    const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
    // A value such as "1e400" is refused here, so out is written only on success.
    if (ec != std::errc() || end != normal.data() + normal.size() || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

bool parseInteger(const std::string& text, int& out)
{
    const std::string t = trimSpaces(text);
    const char* begin = t.data();
    const char* end = t.data() + t.size();
    // from_chars reads a '-' but not a '+', so a leading '+' is skipped. " +42 " gives 42, "4.2"
    // stops at '.' and fails, and a value past the int range fails with result_out_of_range.
    if (begin != end && *begin == '+')
        ++begin;
    int value = 0;
    const auto [stop, ec] = std::from_chars(begin, end, value);
    // An empty text or a lone "+" fails through begin == end.
    if (begin == end || ec != std::errc() || stop != end)
        return false;
    out = value;
    return true;
}

// Rounds to an integer (ties to even); fails outside the 32-bit range.
int floatToInteger(double value)
{
    // With the default rounding mode, 2.5 gives 2 and 3.5 gives 4. NaN and infinities fail the
    // isfinite test and raise the same message as a bad integer text.
    const double r = std::nearbyint(value);
    if (!std::isfinite(r) || r < std::numeric_limits<int>::min() || r > std::numeric_limits<int>::max())
        throw AppError("'" + std::to_string(value) + "' is not a valid integer value");
    return static_cast<int>(r);
}

std::string floatToText(double value)
{
    // Uses fifteen significant digits, with the locale's separator and no grouping: 1234.5 with
    // ',' as separator gives "1234,5".
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return qStringToCp1252(locale.toString(value, 'g', 15));
}

std::string dateToText(QDate date)
{
    return qStringToCp1252(QLocale().toString(date, QLocale::ShortFormat));
}

bool textToDate(const std::string& text, QDate& out)
{
    // Reads only the locale's short date format, the one dateToText writes. Any other layout or an
    // impossible date gives an invalid QDate and fails.
    const QDate date = QLocale().toDate(cp1252ToQString(trimSpaces(text)), QLocale::ShortFormat);
    if (!date.isValid())
        return false;
    out = date;
    return true;
}

QDate daysToDate(double days)
{
    // floor keeps whole days, so a fraction never rounds up: 1.75 gives 31 December 1899 and -0.5
    // gives 29 December 1899.
    return kDayZero.addDays(static_cast<qint64>(std::floor(days)));
}

} // namespace

StagingTable::StagingTable(std::string name, std::vector<FieldDef> fields)
    : m_name(std::move(name))
    , m_fields(std::move(fields))
{
}

// ------------------------------------------------------------ table state

void StagingTable::open()
{
    // Only a closed table is reset here; an open one keeps its records and its pending record.
    if (isOpen())
        return;
    m_records.clear();
    m_buffer.clear();
    m_current = -1;
    m_insertAt = -1;
    m_assigned = false;
    m_eof = true;
    m_state = State::Browse;
    notify();
}

void StagingTable::close()
{
    // Runs whatever the state, so a pending record is dropped without a post and without the hook.
    m_records.clear();
    m_buffer.clear();
    m_current = -1;
    m_insertAt = -1;
    m_assigned = false;
    m_eof = true;
    m_state = State::Inactive;
    notify();
}

void StagingTable::append()
{
    requireOpen();
    endPending();
    // A fresh buffer of nulls, one per field. m_assigned stays false until a setter writes, and
    // that flag decides whether endPending later posts or drops the record.
    m_buffer.assign(m_fields.size(), QVariant());
    m_insertAt = -1; // after the last record, wherever that is at the post
    m_assigned = false;
    m_state = State::Insert;
}

void StagingTable::insert()
{
    requireOpen();
    endPending();
    m_buffer.assign(m_fields.size(), QVariant());
    // Taking the current index puts the new record in its place at post: with record 2 current,
    // the new one becomes record 2 and the old one record 3. With no current record it goes first.
    m_insertAt = m_current < 0 ? 0 : m_current;
    m_assigned = false;
    m_state = State::Insert;
}

void StagingTable::edit()
{
    requireOpen();
    if (isEditing())
        return;
    if (m_current < 0 || m_records.empty())
        throw AppError("Cannot edit: table '" + m_name + "' has no record");
    // Edit works on a copy; the stored record stays as it was until post writes the buffer back
    // over it.
    m_buffer = m_records[static_cast<size_t>(m_current)];
    m_assigned = false;
    m_state = State::Edit;
}

void StagingTable::post()
{
    requireOpen();
    // Unlike endPending, post does not look at m_assigned: edit() followed by post() with nothing
    // assigned still runs the hook and rewrites the record.
    if (!isEditing())
        return;
    if (m_beforePost) {
        m_beforePost(*this);
        // The hook may have ended the pending record itself.
        if (!isEditing())
            return;
    }
    if (m_state == State::Insert) {
        // An append's -1 is resolved here, against the record count at post time.
        const size_t at = m_insertAt < 0 ? m_records.size() : static_cast<size_t>(m_insertAt);
        m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(at), std::move(m_buffer));
        // The posted record becomes current, so reads after the post see it; for an edit,
        // m_current already points at it.
        m_current = static_cast<int>(at);
    } else {
        m_records[static_cast<size_t>(m_current)] = std::move(m_buffer);
    }
    m_buffer.clear();
    m_insertAt = -1;
    m_assigned = false;
    m_eof = false;
    m_state = State::Browse;
    notify();
}

void StagingTable::endPending()
{
    if (!isEditing())
        return;
    // Posted only when a setter ran: a record begun by append() or insert() with no field set
    // leaves no trace and fires no hook.
    if (m_assigned) {
        post();
        return;
    }
    // Abandoned: the record that was current before stays current.
    m_buffer.clear();
    m_insertAt = -1;
    m_state = State::Browse;
}

bool StagingTable::locate(std::string_view field, int key)
{
    requireOpen();
    // fieldIndex runs before endPending, so an unknown name raises with the pending record
    // untouched.
    const int index = fieldIndex(field);
    endPending();
    // Null fields and values that toInt cannot convert never match, so key 0 does not find empty
    // integer fields.
    const auto matches = [&](const std::vector<QVariant>& record) {
        const QVariant& v = record[static_cast<size_t>(index)];
        if (!v.isValid())
            return false;
        bool ok = false;
        const int value = v.toInt(&ok);
        return ok && value == key;
    };
    if (m_records.empty())
        return false;
    // The current record is tried first, so repeated lookups of one key keep their place;
    // otherwise the first match from record 0 wins among duplicates.
    if (m_current >= 0 && matches(m_records[static_cast<size_t>(m_current)])) {
        m_eof = false;
        return true;
    }
    for (size_t r = 0; r < m_records.size(); ++r) {
        if (matches(m_records[r])) {
            m_current = static_cast<int>(r);
            m_eof = false;
            return true;
        }
    }
    // Without a match, the current record and eof stay as they were.
    return false;
}

void StagingTable::first()
{
    requireOpen();
    endPending();
    // On an empty table the current index becomes -1 and eof true, so reads return empty values.
    m_current = m_records.empty() ? -1 : 0;
    m_eof = m_records.empty();
}

void StagingTable::next()
{
    requireOpen();
    endPending();
    // At the last record the index stays and only eof is raised, so the last record remains
    // readable.
    if (m_current + 1 < recordCount())
        ++m_current;
    else
        m_eof = true;
}

bool StagingTable::eof() const
{
    return !isOpen() || m_records.empty() || m_eof;
}

// ------------------------------------------------------------ field access

int StagingTable::fieldIndex(std::string_view field) const
{
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (equalsIgnoringCase(m_fields[i].name, field))
            return static_cast<int>(i);
    }
    throw AppError("Field '" + std::string(field) + "' not found");
}

void StagingTable::requireOpen() const
{
    if (!isOpen())
        throw AppError(kClosed);
}

void StagingTable::requireEditing() const
{
    requireOpen();
    if (!isEditing())
        throw AppError(kNotEditing);
}

const std::vector<QVariant>* StagingTable::readRecord() const
{
    // While a record is pending, reads see the buffer, including fields not yet set (null), and
    // not the stored record.
    if (isEditing())
        return &m_buffer;
    if (m_current >= 0 && m_current < recordCount())
        return &m_records[static_cast<size_t>(m_current)];
    return nullptr;
}

const QVariant& StagingTable::readValue(std::string_view field, int& index) const
{
    // A function-level static gives readValue a null to return by reference when there is no
    // record.
    static const QVariant kNull;
    requireOpen();
    index = fieldIndex(field);
    const std::vector<QVariant>* record = readRecord();
    if (!record)
        return kNull;
    return (*record)[static_cast<size_t>(index)];
}

bool StagingTable::isNull(std::string_view field) const
{
    int index = 0;
    return !readValue(field, index).isValid();
}

std::string StagingTable::asText(std::string_view field) const
{
    int index = 0;
    const QVariant& v = readValue(field, index);
    if (!v.isValid())
        return {};
    switch (m_fields[static_cast<size_t>(index)].type) {
    case FieldType::Text: {
        // Text is stored as raw bytes, so it comes back exactly as setText cut it.
        const QByteArray bytes = v.toByteArray();
        return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    case FieldType::Integer:
        return std::to_string(v.toInt());
    case FieldType::Float:
        return floatToText(v.toDouble());
    case FieldType::Date:
        return dateToText(v.toDate());
    }
    return {};
}

int StagingTable::asInteger(std::string_view field) const
{
    int index = 0;
    const QVariant& v = readValue(field, index);
    if (!v.isValid())
        return 0;
    switch (m_fields[static_cast<size_t>(index)].type) {
    case FieldType::Text: {
        // Text to integer goes through parseInteger: " 12 " gives 12 and "12.0" raises.
        const std::string text = asText(field);
        int value = 0;
        if (!parseInteger(text, value))
            throw AppError("'" + text + "' is not a valid integer value");
        return value;
    }
    case FieldType::Integer:
        return v.toInt();
    case FieldType::Float:
        // Rounds as floatToInteger does, so 2.5 reads as 2 and a value past the int range raises.
        return floatToInteger(v.toDouble());
    case FieldType::Date:
        // Dates read as their day count from 30 December 1899: 1 January 1900 gives 2.
        return static_cast<int>(kDayZero.daysTo(v.toDate()));
    }
    return 0;
}

double StagingTable::asFloat(std::string_view field) const
{
    int index = 0;
    const QVariant& v = readValue(field, index);
    if (!v.isValid())
        return 0.0;
    switch (m_fields[static_cast<size_t>(index)].type) {
    case FieldType::Text: {
        // Uses the locale's decimal separator, the same rule setFloatFromText applies.
        const std::string text = asText(field);
        double value = 0;
        if (!parseLocaleFloat(text, value))
            throw AppError("'" + text + "' is not a valid floating point value");
        return value;
    }
    case FieldType::Integer:
        return v.toInt();
    case FieldType::Float:
        return v.toDouble();
    case FieldType::Date:
        return static_cast<double>(kDayZero.daysTo(v.toDate()));
    }
    return 0.0;
}

double StagingTable::asCurrency(std::string_view field) const
{
    return roundCurrency(asFloat(field));
}

QDate StagingTable::asDate(std::string_view field) const
{
    int index = 0;
    const QVariant& v = readValue(field, index);
    if (!v.isValid())
        return kDayZero;
    switch (m_fields[static_cast<size_t>(index)].type) {
    case FieldType::Text: {
        const std::string text = asText(field);
        QDate date;
        if (!textToDate(text, date))
            throw AppError("'" + text + "' is not a valid date");
        return date;
    }
    case FieldType::Integer:
        // Numbers read as dates count days from 30 December 1899: 2 gives 1 January 1900.
        return daysToDate(v.toInt());
    case FieldType::Float:
        return daysToDate(v.toDouble());
    case FieldType::Date:
        return v.toDate();
    }
    return kDayZero;
}

void StagingTable::assign(int index, QVariant value)
{
    // Every setter ends here. The flag tells endPending that the pending record carries data.
    m_buffer[static_cast<size_t>(index)] = std::move(value);
    m_assigned = true;
}

void StagingTable::setNull(std::string_view field)
{
    requireEditing();
    assign(fieldIndex(field), QVariant());
}

void StagingTable::setText(std::string_view field, const std::string& value)
{
    requireEditing();
    const int index = fieldIndex(field);
    const FieldDef& def = m_fields[static_cast<size_t>(index)];
    switch (def.type) {
    case FieldType::Text: {
        // Cut to the width without notice.
        const size_t length = def.width > 0 ? std::min(value.size(), static_cast<size_t>(def.width)) : value.size();
        assign(index, QVariant(QByteArray(value.data(), static_cast<qsizetype>(length))));
        return;
    }
    case FieldType::Integer: {
        // Empty text clears an integer or date field instead of failing to convert.
        if (value.empty()) {
            assign(index, QVariant());
            return;
        }
        int parsed = 0;
        if (!parseInteger(value, parsed))
            throw AppError("'" + value + "' is not a valid integer value");
        assign(index, QVariant(parsed));
        return;
    }
    case FieldType::Float:
        // setFloatFromText calls setText only for non-float fields, so the two never call each
        // other in a loop.
        setFloatFromText(field, value);
        return;
    case FieldType::Date: {
        if (value.empty()) {
            assign(index, QVariant());
            return;
        }
        QDate date;
        if (!textToDate(value, date))
            throw AppError("'" + value + "' is not a valid date");
        assign(index, QVariant(date));
        return;
    }
    }
}

void StagingTable::setInteger(std::string_view field, int value)
{
    requireEditing();
    const int index = fieldIndex(field);
    switch (m_fields[static_cast<size_t>(index)].type) {
    case FieldType::Text:
        // Goes through setText, so the decimal text is cut to the field's width like any other
        // text.
        setText(field, std::to_string(value));
        return;
    case FieldType::Integer:
        assign(index, QVariant(value));
        return;
    case FieldType::Float:
        assign(index, QVariant(static_cast<double>(value)));
        return;
    case FieldType::Date:
        // An integer put into a date field counts days from 30 December 1899.
        assign(index, QVariant(daysToDate(value)));
        return;
    }
}

void StagingTable::setFloat(std::string_view field, double value)
{
    requireEditing();
    const int index = fieldIndex(field);
    switch (m_fields[static_cast<size_t>(index)].type) {
    case FieldType::Text:
        setText(field, floatToText(value));
        return;
    case FieldType::Integer:
        // Rounded as floatToInteger rounds, so 2.5 stores 2. A value out of range raises and the
        // field keeps its value.
        assign(index, QVariant(floatToInteger(value)));
        return;
    case FieldType::Float:
        assign(index, QVariant(value));
        return;
    case FieldType::Date:
        // daysToDate drops fractional days rather than rounding them.
        assign(index, QVariant(daysToDate(value)));
        return;
    }
}

void StagingTable::setCurrency(std::string_view field, double value)
{
    setFloat(field, roundCurrency(value));
}

void StagingTable::setDate(std::string_view field, QDate value)
{
    requireEditing();
    const int index = fieldIndex(field);
    // An invalid QDate clears the field, whatever its kind, before any conversion.
    if (!value.isValid()) {
        assign(index, QVariant());
        return;
    }
    switch (m_fields[static_cast<size_t>(index)].type) {
    case FieldType::Text:
        setText(field, dateToText(value));
        return;
    case FieldType::Integer:
        assign(index, QVariant(static_cast<int>(kDayZero.daysTo(value))));
        return;
    case FieldType::Float:
        assign(index, QVariant(static_cast<double>(kDayZero.daysTo(value))));
        return;
    case FieldType::Date:
        assign(index, QVariant(value));
        return;
    }
}

void StagingTable::setFloatFromText(std::string_view field, const std::string& text)
{
    requireEditing();
    const int index = fieldIndex(field);
    // A non-float field takes the text the way setText takes it.
    if (m_fields[static_cast<size_t>(index)].type != FieldType::Float) {
        setText(field, text);
        return;
    }
    if (text.empty()) {
        assign(index, QVariant());
        return;
    }
    double value = 0;
    // On a failed parse nothing is assigned, so the field keeps its value.
    if (!parseLocaleFloat(text, value))
        throw AppError("'" + text + "' is not a valid floating point value");
    assign(index, QVariant(value));
}

// ------------------------------------------------------------ views

QVariant StagingTable::storedValue(int row, int column) const
{
    // A row or column out of range gives a null, which the model shows as an empty cell.
    if (row < 0 || row >= recordCount() || column < 0 || column >= static_cast<int>(m_fields.size()))
        return {};
    return m_records[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void StagingTable::notify()
{
    // The callback is optional; the model sets it and clears it when destroyed.
    if (m_changed)
        m_changed();
}

// ------------------------------------------------------------ the two tables

StagingTables::StagingTables()
    : invoice("invoice",
              {
                  {"id", FieldType::Text, 20},
                  {"ref", FieldType::Text, 20},
                  {"fdate", FieldType::Date},
                  {"site", FieldType::Text, 3},
                  {"ftype", FieldType::Integer},
                  {"sid", FieldType::Text, 20},
                  {"ssid", FieldType::Text, 20},
                  {"note", FieldType::Text, 100},
                  {"net", FieldType::Float},
                  {"tsite", FieldType::Text, 3},
                  {"job", FieldType::Integer},
                  {"fidate", FieldType::Date},
                  {"SITENAME", FieldType::Text, 20},
                  {"TOSITENAME", FieldType::Text, 20},
              })
    , items("items",
            {
                {"item", FieldType::Text, 20},
                {"sttype", FieldType::Text, 20},
                {"qty", FieldType::Float},
                {"PRICE", FieldType::Float},
                {"TOTAL", FieldType::Float},
                {"MYLINES", FieldType::Integer},
            })
{
}
