#include "transfer/Transfer.h"

#include "core/AppError.h"
#include "transfer/ArchiveMove.h"
#include "core/DbComponents.h"
#include "core/LineList.h"
#include "core/ProgramValues.h"
#include "import/StagingTable.h"
#include "core/Trim.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QTime>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const char* const kDelitems = "delete from items where mid=:myid";
const char* const kHalcyonError = " Error To Transfer To Halcyon inv no : ";

void rollbackIfActive(Connection& connection)
{
    if (connection.inTransaction())
        guarded([&] { connection.rollback(); });
}

// Binds the header insert from the current header record.
void bindHeader(Statement& insinv, const StagingTable& invoice, QDate today)
{
    insinv.bindText("d", invoice.asText("id"));
    insinv.bindText("ref", invoice.asText("ref"));
    insinv.bindText("note", invoice.asText("note"));
    insinv.bindText("MYFTYPE", std::to_string(invoice.asInteger("ftype")));
    insinv.bindDate("fdate", today);
    try {
        insinv.bindDateTime("iFdate", QDateTime(invoice.asDate("fidate"), QTime(0, 0)));
    } catch (const std::exception&) {
        insinv.bindDate("iFdate", today);
    }
    insinv.bindInteger("myjob", invoice.asInteger("job"));
    insinv.bindText("SITE", invoice.asText("site"));
    insinv.bindText("TSITE", invoice.asText("tsite"));
    insinv.bindText("mysid", invoice.asText("sid"));
    insinv.bindText("myssid", invoice.asText("ssid"));
}

// Binds the line insert from the header record and the current line.
void bindLine(Statement& insitems, const StagingTable& invoice, const StagingTable& items, QDate today)
{
    insitems.bindText("Mid", invoice.asText("id"));
    insitems.bindText("item", items.asText("item"));
    insitems.bindText("qty", transferformat::quantityText(items.asFloat("qty")));
    insitems.bindCurrency("price", items.asCurrency("PRICE"));
    insitems.bindDate("fdate", today);
    insitems.bindDate("fidate", invoice.asDate("fidate"));
    insitems.bindText("sttype", transferformat::lineTypeText(items.asText("sttype")));
    insitems.bindInteger("MYFTYPE", invoice.asInteger("ftype"));
    insitems.bindText("sid1", invoice.asText("sid"));
    insitems.bindCurrency("mynet", items.asCurrency("TOTAL"));
    insitems.bindText("SITE", invoice.asText("site"));
    insitems.bindText("TSITE", invoice.asText("tsite"));
}

// Why a move into the archive did not happen, as the operator can act on it.
std::string archiveProblem(const std::string& source, const std::string& target)
{
    struct stat info {};
    if (target.empty())
        return source.empty() ? "there is no file to archive" : "no archive folder is configured";
    if (::stat(source.c_str(), &info) != 0)
        return "the file is no longer at " + source;
    if (::lstat(target.c_str(), &info) == 0)
        return "the archive folder already holds a file of that name";
    const std::string folder = target.substr(0, target.rfind('/'));
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "the archive folder does not exist";
    return "the file could not be moved";
}

} // namespace

namespace transferformat {

std::string quantityText(double value)
{
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    if (value == 0)
        return "0";

    // Fifteen significant digits and the decimal exponent, as "d.ddd...e+XX".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    const std::string text(buffer);
    const size_t e = text.find('e');
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    const int exponent = std::atoi(text.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    if (exponent >= -5 && exponent < 15) {
        if (exponent < 0) {
            out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else {
            const size_t integerDigits = static_cast<size_t>(exponent) + 1;
            if (digits.size() <= integerDigits) {
                out += digits + std::string(integerDigits - digits.size(), '0');
            } else {
                out += digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        out += "E" + std::to_string(exponent);
    }
    return out;
}

std::string lineTypeText(const std::string& sttype)
{
    std::string text = sttype;
    const size_t plus = text.find('+');
    if (plus != std::string::npos)
        text.replace(plus, std::string::npos, text.size() - plus, ' ');
    return trimmed(text);
}

std::string archiveTarget(const std::string& archiveFolder, const std::string& documentPath)
{
    const size_t slash = documentPath.rfind('/');
    const std::string fileName = slash == std::string::npos ? documentPath : documentPath.substr(slash + 1);
    // Without a folder the target would name the root folder: no move then.
    if (archiveFolder.empty() || fileName.empty())
        return std::string();
    return archiveFolder + "/" + fileName;
}

} // namespace transferformat

TransferOutcome transferNote(DbComponents& db, StagingTables& tables, LineList& lines, const ProgramValues& values)
{
    TransferOutcome outcome;
    StagingTable& invoice = tables.invoice;
    StagingTable& items = tables.items;
    const QDate today = QDate::currentDate();

    bindHeader(db.insinv, invoice, today);
    const std::string id = invoice.asText("id");
    db.delinv.bindText("myid", id);
    Statement delitems(db.server, kDelitems);
    delitems.bindText("myid", id);

    db.server.startTransaction();
    try {
        db.delinv.execute();
        delitems.execute();
    } catch (...) {
        // Nothing of this note is stored yet: the earlier note stays and the
        // failure ends Save, like a failure to bind.
        rollbackIfActive(db.server);
        throw;
    }

    try {
        db.insinv.execute();

        items.first();
        const int lineCount = items.recordCount();
        for (int i = 0; i < lineCount; ++i) {
            bindLine(db.insitems, invoice, items, today);
            guarded([&] {
                if (items.asCurrency("qty") > 0)
                    db.insitems.execute();
            });
            items.next();
        }

        guarded([&] { db.server.executeDirect(sqltext::kNetUpdate, {QVariant(QByteArray::fromStdString(id))}); });

        db.server.commit();
        outcome.stored = true;

        const std::string target = transferformat::archiveTarget(db.Query1.field("MYDROPBOX"), values.CurrentFilePath);
        outcome.archived = !target.empty() && moveWithoutReplace(values.CurrentFilePath, target);
        if (!outcome.archived)
            outcome.archiveProblem = archiveProblem(values.CurrentFilePath, target);
    } catch (const std::exception& failure) {
        rollbackIfActive(db.server);
        lines.append(kHalcyonError + id);
        outcome.failure = failure.what();
    }
    return outcome;
}
