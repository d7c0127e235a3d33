/*
 * Implements the import fixture. SetUp saves and fixes the locale, points the server at the local
 * database and wraps the header's before-post hook so that it counts its runs. interpret resets
 * that count and turns any std::exception into its text. TearDown closes the session and restores
 * the locale.
 */
#include "import/tests/ImportTestSupport.h"

#include "core/AppError.h"
#include "import/Classification.h"
#include "core/Cp1252.h"
#include "import/Interpretation.h"

void ImportTest::SetUp()
{
    // Saved so that TearDown can put the default locale back after this test changes it.
    m_previousLocale = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    db.server.setParam("SERVER NAME", qStringToCp1252(localDbPath()));
    tables.invoice.setBeforePost([this](StagingTable& t) {
        ++hookRuns;
        invoiceBeforePost(t, db, values);
    });
}

void ImportTest::TearDown()
{
    db.Session1.close();
    QLocale::setDefault(m_previousLocale);
}

void ImportTest::setLines(const std::vector<std::string>& entries)
{
    lines.clear();
    for (const std::string& e : entries)
        lines.append(e);
}

std::string ImportTest::interpret()
{
    // Reset on each run, so hookRuns counts only the posts of this interpretation.
    hookRuns = 0;
    try {
        interpretDeliveryNote(lines, db, tables, values);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::string ImportTest::interpret(const std::vector<std::string>& entries)
{
    setLines(entries);
    return interpret();
}

std::vector<std::string> ImportTest::itemsColumn(const char* field)
{
    std::vector<std::string> out;
    StagingTable& items = tables.items;
    // The walk leaves the cursor at the end, so a caller reading one record afterwards must call
    // first() again.
    for (items.first(); !items.eof(); items.next())
        out.push_back(items.asText(field));
    return out;
}

void ImportTest::sql(const std::string& statement)
{
    execLocal(cp1252ToQString(statement));
}

bool isToday(QDate date, QDate before, QDate after)
{
    return date == before || date == after;
}
