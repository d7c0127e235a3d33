/*
 * Helpers for the transfer fixture. Note::lines builds the typed lines; save runs the
 * interpretation and then NoteSave on them, while stage fills the staging tables directly and
 * transferOnly runs transferNote alone. The query helpers read rows back from the local database
 * and turn every value into text for comparison. typedLineCount is shared state: save and stage
 * set it to the current line count, and appendedLines reports only the entries added after it.
 * SetUp fixes the locale and the database path, and TearDown restores the locale.
 */
#include "transfer/tests/TransferTestSupport.h"

#include "import/Classification.h"
#include "core/Cp1252.h"
#include "transfer/HandOff.h"
#include "import/Interpretation.h"
#include "transfer/Transfer.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

// Prefixes of the error lines the transfer appends; tests compare them with the prefix followed by
// the note id.
const std::string kHalcyonLine = " Error To Transfer To Halcyon inv no : ";
const std::string kSkuaMarshLine = " Error To Transfer To SkuaMarsh inv no : ";

namespace {

// Element names in the UTF-8 form that captured documents carry.
const std::string kIdSejour = "Id_s\xC3\xA9jour";
// The literal is split because a hex escape goes on through every hex digit that follows, so
// "\xA9be..." would not end after A9; 417 splits before "e" for the same reason.
const std::string kUnite = "Unit\xC3\xA9_h\xC3\xA9" "bergement";
const std::string kQuantite = "Quantit\xC3\xA9_composant_livr\xC3\xA9" "e";

// NULL and invalid values become "<null>", and dates become yyyy-MM-dd. Everything else goes
// through toString and CP1252 bytes, so numerics that the queries cast to varchar keep the
// database's own text, e.g. "1500.0000".
std::string text(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return "<null>";
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().toString(Qt::ISODate).toStdString();
    if (value.typeId() == QMetaType::QDateTime)
        return value.toDateTime().toString(Qt::ISODate).toStdString();
    return qStringToCp1252(value.toString());
}

std::vector<std::vector<std::string>> texts(const testsupport::Rows& rows)
{
    std::vector<std::vector<std::string>> out;
    for (const testsupport::Row& row : rows) {
        std::vector<std::string> cells;
        for (const QVariant& value : row)
            cells.push_back(text(value));
        out.push_back(std::move(cells));
    }
    return out;
}

// The error_code overload leaves the list empty when the folder is missing instead of throwing.
// Sorting makes the order byte-wise, so "BL-DRG-1 (2).xml" comes before "BL-DRG-1.xml" because ' '
// (0x20) is below '.' (0x2E).
std::vector<std::string> fileNames(const QString& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder.toStdString(), error))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// Entries alternate element name and value in the order the interpretation reads them. The
// delivery date, an article's lot and its quantity appear only when set, and a quantity takes
// three entries: the element name, "Nombre" and the value.
std::vector<std::string> Note::lines() const
{
    std::vector<std::string> out = {"Contexte", context};
    if (deliveryDate)
        out.insert(out.end(), {"Dh_livraison", *deliveryDate});
    out.insert(out.end(), {"Id_bon_livraison", key, "Pharmacie", pharmacy, kIdSejour, stay, kUnite, unit});
    for (const Article& article : articles) {
        out.insert(out.end(), {"Code_composant_1", article.code});
        if (article.lot)
            out.insert(out.end(), {"Lot", *article.lot});
        if (article.quantity)
            out.insert(out.end(), {kQuantite, "Nombre", *article.quantity});
    }
    return out;
}

// Uses the local date in the same ISO form that text() gives the fdate column.
std::string today()
{
    return QDate::currentDate().toString(Qt::ISODate).toStdString();
}

void TransferTest::SetUp()
{
    // The current default is kept first so that TearDown can put it back.
    m_previousLocale = QLocale();
    // Quantities are typed with '.' as the decimal separator.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    db.server.setParam("SERVER NAME", qStringToCp1252(localDbPath()));
}

void TransferTest::TearDown()
{
    db.Session1.close();
    QLocale::setDefault(m_previousLocale);
}

std::string TransferTest::placeDocument(const std::string& fileName, const std::string& content)
{
    const std::string path = intakeDir().toStdString() + "/" + fileName;
    // The file is truncated and written in binary, so a second placeDocument with the same name
    // replaces its bytes exactly.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    values.CurrentFilePath = path;
    return path;
}

std::string TransferTest::save(const Note& note, NoteSave::Mode mode, bool importAgain)
{
    lines.clear();
    for (const std::string& entry : note.lines())
        lines.append(entry);
    // Marks where the typed lines end, so appendedLines reports only what interpretation and Save
    // add.
    typedLineCount = lines.count();
    // The hook is installed on every save because stage clears it.
    tables.invoice.setBeforePost([this](StagingTable& t) { invoiceBeforePost(t, db, values); });
    // Both outcomes are cleared first, so after a failure they stay empty unless the run got far
    // enough to set them.
    transferOutcome.reset();
    saveOutcome.reset();
    try {
        interpretDeliveryNote(lines, db, tables, values);
        saveOutcome = noteSave.save(mode, nullptr, importAgain);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

void TransferTest::dropLedger()
{
    execLocal(QStringLiteral("drop table NOTE_IDS"));
}

std::vector<std::string> TransferTest::appendedLines() const
{
    std::vector<std::string> out;
    for (int i = typedLineCount; i < lines.count(); ++i)
        out.push_back(lines.entry(i));
    return out;
}

void TransferTest::stage(const std::string& id, const std::vector<StagedLine>& staged)
{
    StagingTable& invoice = tables.invoice;
    StagingTable& items = tables.items;
    // As the interpretation leaves it: the configuration row read.
    if (!db.Query1.isOpen())
        db.Query1.open();
    // The hook is removed so that posting the header row runs no interpretation logic.
    invoice.setBeforePost({});
    invoice.close();
    invoice.open();
    invoice.append();
    invoice.setText("id", id);
    invoice.setText("ref", "R-1");
    invoice.setText("note", "5");
    invoice.setText("site", "DRG");
    invoice.setText("tsite", "MSU");
    invoice.setInteger("ftype", 1);
    invoice.setText("sid", "530000");
    invoice.setText("ssid", "701000");
    invoice.setInteger("job", 101);
    invoice.setDate("fidate", QDate(2024, 3, 15));
    invoice.post();

    items.close();
    items.open();
    // Each insert goes before the current record: insert from the last.
    for (auto it = staged.rbegin(); it != staged.rend(); ++it) {
        items.insert();
        items.setText("item", it->item);
        items.setText("sttype", it->sttype);
        // When qty or total is absent, the field is left unset.
        if (it->qty)
            items.setFloat("qty", *it->qty);
        items.setCurrency("PRICE", it->price);
        if (it->total)
            items.setFloat("TOTAL", *it->total);
        items.post();
    }
    // Lines appended by earlier runs are excluded, so appendedLines shows only what the next
    // transferOnly adds.
    typedLineCount = lines.count();
}

std::string TransferTest::transferOnly()
{
    transferOutcome.reset();
    try {
        transferOutcome = transferNote(db, tables, lines, values);
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

std::vector<std::vector<std::string>> TransferTest::headerRows(const std::string& id)
{
    // The id is bound as a parameter in CP1252, so ids with quotes, such as "Q' OR 'A'='A", match
    // only their own row.
    return texts(queryLocal(
        "select id, ref, fdate, fidate, currid, cast(currval as varchar(30)), site, sid, ssid, note,"
        " cast(subtotal as varchar(30)), cast(vat as varchar(30)), cast(net as varchar(30)),"
        " cast(netlc as varchar(30)), user_, yesno, ftype, cast(currvallc as varchar(30)), TSITE, job"
        " from invoice where id = ?",
        {cp1252ToQString(id)}));
}

std::vector<std::vector<std::string>> TransferTest::itemRows(const std::string& mid)
{
    return texts(queryLocal(
        "select mid, item, site, cast(frac as varchar(30)), cast(allqty as varchar(30)),"
        " cast(price as varchar(30)), cast(vat as varchar(30)), cast(vatamount as varchar(30)),"
        " cast(total as varchar(30)), fdate, sid, ftype, cast(currval as varchar(30)),"
        " cast(currvallc as varchar(30)), fidate, sttype, TSITE"
        " from items where mid = ? order by SEQNO",
        {cp1252ToQString(mid)}));
}

std::vector<std::string> TransferTest::storedItemCodes(const std::string& mid)
{
    std::vector<std::string> codes;
    for (const auto& row : texts(queryLocal("select item from items where mid = ? order by SEQNO", {cp1252ToQString(mid)})))
        codes.push_back(row.at(0));
    return codes;
}

std::string TransferTest::storedNet(const std::string& id)
{
    const auto rows = texts(queryLocal("select cast(net as varchar(30)) from invoice where id = ?", {cp1252ToQString(id)}));
    // "<no header>" tells a missing row apart from a NULL net, which prints as "<null>".
    return rows.empty() ? "<no header>" : rows.front().at(0);
}

int TransferTest::headerCount(const std::string& id)
{
    return valueLocal("select count(*) from invoice where id = ?", {cp1252ToQString(id)}).toInt();
}

std::vector<std::string> TransferTest::secondCallTexts()
{
    std::vector<std::string> out;
    // Each recorded call becomes "procedure mid", e.g. "DOINVOICE TRz747114".
    for (const testsupport::SecondCall& call : secondCalls())
        out.push_back(call.procName.toStdString() + " " + qStringToCp1252(call.mid));
    return out;
}

std::vector<std::string> TransferTest::intakeFiles() const
{
    return fileNames(intakeDir());
}

std::vector<std::string> TransferTest::archiveFiles() const
{
    return fileNames(archiveDir());
}

std::string TransferTest::archivedContent(const std::string& fileName) const
{
    // The whole file is read in binary, so the archived content compares byte for byte with what
    // placeDocument wrote.
    std::ifstream in(archiveDir().toStdString() + "/" + fileName, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}
