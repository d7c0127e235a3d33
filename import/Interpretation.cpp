#include "import/Interpretation.h"

#include "core/AppError.h"
#include "core/DbComponents.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "import/StagingTable.h"
#include "core/Trim.h"

#include <QDate>

namespace {

// Element names. Names with an accented letter come in the byte forms the
// import accepts: UTF-8 (é = C3 A9) and single-byte (é = E9).
const char* const kContexte = "Contexte";
const char* const kRetrait = "Retrait";
const char* const kDhLivraison = "Dh_livraison";
const char* const kDhDebutUtf8 = "Dh_d\xC3\xA9" "but";
const char* const kIdBonLivraison = "Id_bon_livraison";
const char* const kPharmacie = "Pharmacie";
const char* const kIdSejourUtf8 = "Id_s\xC3\xA9jour";
const char* const kIdSejourSingle = "Id_s\xE9jour";
const char* const kUniteHebergementUtf8 = "Unit\xC3\xA9_h\xC3\xA9" "bergement";
const char* const kUniteHebergementSingle = "Unit\xE9_h\xE9" "bergement";
const char* const kCodeComposant1 = "Code_composant_1";
const char* const kCodeComposant9 = "Code_composant_9";
const char* const kIdLigneBonLivraison = "Id_ligne_bon_livraison";
const char* const kLot = "Lot";
const char* const kDatePeremptionUtf8 = "Date_p\xC3\xA9remption";
const char* const kQuantiteUtf8 = "Quantit\xC3\xA9_composant_livr\xC3\xA9" "e";
const char* const kQuantiteSingle = "Quantit\xE9_composant_livr\xE9" "e";
const char* const kNombre = "Nombre";

const char* const kNoNoteId = "No Id_bon_livraison in the delivery note";

// Lines that are element names and never a value: the names above and the
// article codes that are not read. An element without text of its own is
// followed in the line list by the next element's name, which must not
// become its value.
bool isElementName(const std::string& line)
{
    static const char* const names[] = {
        kContexte, kRetrait, kDhLivraison, kDhDebutUtf8, kIdBonLivraison, kPharmacie, kIdSejourUtf8,
        kIdSejourSingle, kUniteHebergementUtf8, kUniteHebergementSingle, kCodeComposant1, kCodeComposant9,
        kIdLigneBonLivraison, kLot, kDatePeremptionUtf8, kQuantiteUtf8, kQuantiteSingle,
        "Code_composant_2", "Code_composant_3", "Code_composant_4", "Code_composant_5", "Code_composant_6",
        "Code_composant_7", "Code_composant_8",
    };
    for (const char* name : names) {
        if (line == name)
            return true;
    }
    return false;
}

bool isDigits(const std::string& text)
{
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// DD/MM/YYYY read strictly: two digits, slash, two digits, slash, four
// digits, and a date that exists. Invalid QDate otherwise.
QDate parseDayMonthYear(const std::string& text)
{
    if (text.size() != 10 || text[2] != '/' || text[5] != '/')
        return {};
    const std::string day = text.substr(0, 2);
    const std::string month = text.substr(3, 2);
    const std::string year = text.substr(6, 4);
    if (!isDigits(day) || !isDigits(month) || !isDigits(year))
        return {};
    return QDate(std::stoi(year), std::stoi(month), std::stoi(day));
}

class Walk {
public:
    Walk(const LineList& lines, DbComponents& db, StagingTables& tables, ProgramValues& values, QDate today)
        : m_lines(lines)
        , m_db(db)
        , m_invoice(tables.invoice)
        , m_items(tables.items)
        , m_values(values)
        , m_today(today)
    {
    }

    void run();

private:
    void deliveryDate(const std::string& value);
    void receivingUnit(const std::string& value);
    void newArticle(int index, const std::string& value);
    void lot(const std::string& value);
    void expiryDate(const std::string& value);
    void quantity(const std::string& value, const std::string& second);

    // The value line at index: its text, or the empty text when it is an
    // element name.
    const std::string& valueAt(int index) const;

    const LineList& m_lines;
    DbComponents& m_db;
    StagingTable& m_invoice;
    StagingTable& m_items;
    ProgramValues& m_values;
    const QDate m_today;

    std::string m_context;
    int m_newestLine = 0;
    bool m_sawNoteId = false;
};

void Walk::run()
{
    // Preparation. The key is emptied too, so that a note without its own
    // "Id_bon_livraison" can never carry the previous note's key.
    m_values.WithdrawalCode.clear();
    m_values.DeliveryLineId.clear();
    m_values.DeliveryNoteKey.clear();
    m_invoice.close();
    m_invoice.open();
    m_items.close();
    m_items.open();
    if (!m_db.Query1.isOpen())
        m_db.Query1.open();
    m_invoice.append();

    // The configuration row does not change during the walk.
    const std::string cashNoLc = m_db.Query1.field("CASHNOLC");
    const std::string salesNo = m_db.Query1.field("SALESNO");
    const int count = m_lines.count();
    for (int i = 0; i <= count; ++i) {
        if (!m_items.isEmpty())
            m_items.locate("MYLINES", m_newestLine);

        const std::string& line = m_lines.entry(i);
        const std::string& value = valueAt(i + 1);

        if (line == kContexte)
            m_context = value;
        if (line == kRetrait && value == "True")
            m_values.WithdrawalCode = "2";
        if (line == kRetrait && value == "False")
            m_values.WithdrawalCode = "1";
        if (line == kDhLivraison || line == kDhDebutUtf8)
            deliveryDate(value);
        if (line == kIdBonLivraison) {
            m_values.DeliveryNoteKey = value + std::to_string(i);
            // An empty key tells notes apart no better than none.
            m_sawNoteId = !trimmed(value).empty();
        }
        if (line == kPharmacie)
            m_invoice.setText("SITENAME", value);
        m_invoice.setText("note", m_context);
        if (line == kIdSejourUtf8 || line == kIdSejourSingle)
            m_invoice.setText("ref", value);
        if (line == kUniteHebergementUtf8 || line == kUniteHebergementSingle)
            receivingUnit(value);
        m_invoice.setText("sid", cashNoLc);
        m_invoice.setText("ssid", salesNo);
        if (line == kCodeComposant1 || line == kCodeComposant9)
            newArticle(i, value);
        if (line == kIdLigneBonLivraison)
            m_values.DeliveryLineId = value;
        if (line == kLot)
            lot(value);
        if (line == kDatePeremptionUtf8)
            expiryDate(value);
        if (line == kQuantiteUtf8 || line == kQuantiteSingle)
            quantity(value, valueAt(i + 2));
    }

    // Closing sequence: the header is posted twice, so its hook runs twice.
    if (m_invoice.isEditing())
        m_invoice.post();
    m_invoice.edit();
    m_invoice.post();
    if (m_items.isEditing())
        m_items.post();

    if (!m_sawNoteId)
        throw NoteRefused(kNoNoteId);
}

const std::string& Walk::valueAt(int index) const
{
    static const std::string empty;
    const std::string& line = m_lines.entry(index);
    return isElementName(line) ? empty : line;
}

void Walk::deliveryDate(const std::string& value)
{
    QDate date;
    guarded([&] {
        if (value.size() < 8)
            return;
        // c7 c8 / c5 c6 / c1 c2 c3 c4: YYYYMMDD... becomes DD/MM/YYYY.
        const std::string text = value.substr(6, 2) + "/" + value.substr(4, 2) + "/" + value.substr(0, 4);
        date = parseDayMonthYear(text);
    });
    m_invoice.setDate("fidate", date.isValid() ? date : m_today);
    m_invoice.setDate("fdate", m_today);
}

void Walk::receivingUnit(const std::string& value)
{
    m_invoice.setText("TOSITENAME", value);
    guarded([&] {
        m_db.job.close();
        m_db.job.bindText("myjob", value);
        m_db.job.open();
        m_invoice.setInteger("job", m_db.job.isEmpty() ? 0 : m_db.job.asInteger("ID"));
    });
    m_db.job.close();
}

void Walk::newArticle(int index, const std::string& value)
{
    m_db.stock.close();
    m_db.stock.bindText("myitem", value);
    m_db.stock.open();
    if (trimmed(value).empty())
        return;
    m_items.insert();
    m_items.setText("item", value);
    guarded([&] { m_items.setCurrency("PRICE", m_db.stock.isEmpty() ? 0.0 : m_db.stock.asFloat("PRICEA")); });
    m_items.setInteger("MYLINES", index);
    m_newestLine = index;
    m_items.post();
}

void Walk::lot(const std::string& value)
{
    guarded([&] {
        if (m_items.isEmpty() || m_items.asText("item").empty())
            return;
        const std::string lotText = value.substr(0, 20);
        m_db.MYLOT.close();
        m_db.MYLOT.bindText("MYLOT", lotText);
        m_db.MYLOT.bindText("MYITEM", m_items.asText("item"));
        m_db.MYLOT.open();
        m_items.edit();
        m_items.setText("sttype", lotText);
        if (!m_db.MYLOT.isEmpty()) {
            const std::string max = m_db.MYLOT.asText("MAX");
            if (!max.empty())
                m_items.setText("sttype", max);
        }
        m_db.MYLOT.close();
    });
}

void Walk::expiryDate(const std::string& value)
{
    const std::string t = value.substr(0, 20);
    if (t.size() != 8)
        return;
    // t7 t8 - t5 t6 - t3 t4: YYYYMMDD becomes DD-MM-YY.
    const std::string expiry = t.substr(6, 2) + "-" + t.substr(4, 2) + "-" + t.substr(2, 2);
    m_db.MYLOT.close();
    m_db.MYLOT.bindText("MYLOT", expiry + "/" + m_items.asText("sttype"));
    m_db.MYLOT.bindText("MYITEM", m_items.asText("item"));
    m_db.MYLOT.open();
    if (!m_items.isEditing() && !m_items.isEmpty() && !m_db.MYLOT.isEmpty()) {
        const std::string previous = m_items.asText("sttype");
        m_items.edit();
        const std::string max = m_db.MYLOT.asText("MAX");
        m_items.setText("sttype", !max.empty() ? max : expiry + "/" + previous);
    }
    m_db.MYLOT.close();
}

void Walk::quantity(const std::string& value, const std::string& second)
{
    guarded([&] {
        if (m_items.isEditing() || m_items.isEmpty())
            return;
        m_items.edit();
        if (value == kNombre)
            m_items.setFloatFromText("qty", second);
    });
}

} // namespace

void interpretDeliveryNote(const LineList& lines, DbComponents& db, StagingTables& tables, ProgramValues& values,
                           const Clock& clock)
{
    // Every lookup of one note (and the classification's, when the header is
    // posted) runs in one transaction: read committed, so each lookup still
    // sees what was committed before it ran.
    // When the caller holds a transaction (the claim of the note that is
    // being saved), the lookups run in it.
    if (db.server.inTransaction()) {
        Walk(lines, db, tables, values, clock.today()).run();
        return;
    }
    TransactionGuard lookups(db.server, TransactionGuard::Access::ReadOnly);
    Walk(lines, db, tables, values, clock.today()).run();
    // A pass may have closed the session meanwhile; nothing to end then.
    if (lookups.active())
        lookups.commit();
}
