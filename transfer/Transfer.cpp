/*
 * Stores one interpreted note in `server` and moves its file into the archive folder.
 * prepareTransfer binds the header insert and deletes the header and lines already stored under
 * the same id. insertNote then inserts the header and each line with a positive quantity, and runs
 * the net update. Both throw unless `server` already has an open transaction. transferNote runs
 * both inside its own guarded transaction, rolls back and appends an error line on failure, and
 * only after the commit archives CurrentFilePath through archiveFile, whose target folder is read
 * from Query1's MYDROPBOX field.
 */
#include "transfer/Transfer.h"

#include "core/AppError.h"
#include "core/FaultPoint.h"
#include "core/StageTimes.h"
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
#include <stdexcept>
#include <cstring>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const char* const kHalcyonError = " Error To Transfer To Halcyon inv no : ";

// Binds the header insert from the current header record.
void bindHeader(Statement& insinv, const StagingTable& invoice, QDate today)
{
    insinv.bindText("d", invoice.asText("id"));
    insinv.bindText("ref", invoice.asText("ref"));
    insinv.bindText("note", invoice.asText("note"));
    insinv.bindText("MYFTYPE", std::to_string(invoice.asInteger("ftype")));
    insinv.bindDate("fdate", today);
    try {
        // When reading or binding the invoice's fidate throws, the header takes today's date
        // instead, bound as a date rather than a midnight date-time.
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
    // The line's quantity is bound as text through quantityText, so its form follows that
    // function's rules, not the database's own number format.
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
std::string describeArchiveFailure(const ArchiveMoveResult& move, const std::string& source)
{
    using Failure = ArchiveMoveResult::Failure;
    switch (move.failure) {
    case Failure::SourceMissing: return "the file is no longer at " + source;
    case Failure::ArchiveMissing: return "the archive folder does not exist";
    case Failure::SourceInArchive: return "the file is already in the archive folder";
    case Failure::NoFreeName: return "every archive name for the file is taken";
    case Failure::NotARegularFile: return "the file is not a regular file";
    default: break;
    }
    // Failures not named above fall through to here, with the system's message when an errno was
    // kept.
    if (move.systemError != 0)
        return std::string("the file could not be moved: ") + std::strerror(move.systemError);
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
    // "%.14e" gives one leading digit and fourteen after the point, so fifteen significant digits;
    // 1234.5 becomes "1.23450000000000e+03".
    std::snprintf(buffer, sizeof buffer, "%.14e", std::fabs(value));
    const std::string text(buffer);
    const size_t e = text.find('e');
    // The point is dropped to leave only the digits, and the exponent is read after 'e'; trailing
    // zeros then go, so "123450000000000" becomes "12345".
    std::string digits = text.substr(0, 1) + text.substr(2, e - 2);
    const int exponent = std::atoi(text.c_str() + e + 1);
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();

    std::string out = value < 0 ? "-" : "";
    // Exponents from -5 to 14 are written plainly: 1234.5 (exponent 3, four integer digits) gives
    // "1234.5", 0.00012 (exponent -4) gives "0.00012", and 100 (digits "1", exponent 2) is padded
    // to "100". Anything else takes the exponent form, so 1e20 gives "1E20".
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
    // Everything from the first '+' to the end is overwritten with spaces, so the trim then drops
    // it: "AB+X" becomes "AB".
    if (plus != std::string::npos)
        text.replace(plus, std::string::npos, text.size() - plus, ' ');
    return trimmed(text);
}

std::string errorLine(const std::string& id)
{
    return kHalcyonError + id;
}

std::string archiveTarget(const std::string& archiveFolder, const std::string& documentPath)
{
    // Only '/' is taken as a folder separator; a path without one is used whole as the file name.
    const size_t slash = documentPath.rfind('/');
    const std::string fileName = slash == std::string::npos ? documentPath : documentPath.substr(slash + 1);
    // Without a folder the target would name the root folder: no move then.
    if (archiveFolder.empty() || fileName.empty())
        return std::string();
    return archiveFolder + "/" + fileName;
}

} // namespace transferformat

std::string prepareTransfer(DbComponents& db, StagingTables& tables, QDate today)
{
    // The caller owns the transaction, so the deletes here and the inserts after them commit or
    // roll back together.
    if (!db.server.inTransaction())
        throw std::logic_error("the transfer needs a transaction of server");
    StagingTable& invoice = tables.invoice;
    bindHeader(db.insinv, invoice, today);
    const std::string id = invoice.asText("id");
    db.delinv.bindText("myid", id);
    db.delitems.bindText("myid", id);
    // The earlier note of the same id is replaced in the same transaction:
    // a transfer that fails keeps it.
    db.delinv.execute();
    db.delitems.execute();
    return id;
}

int insertNote(DbComponents& db, StagingTables& tables, QDate today)
{
    if (!db.server.inTransaction())
        throw std::logic_error("the transfer needs a transaction of server");
    StagingTable& invoice = tables.invoice;
    StagingTable& items = tables.items;
    const std::string id = invoice.asText("id");
    db.insinv.execute();
    faultPoint("after-header-insert");

    // Counts only lines the database refused for their values; lines skipped for their quantity
    // are not counted.
    int dropped = 0;
    items.first();
    const int lineCount = items.recordCount();
    for (int i = 0; i < lineCount; ++i) {
        bindLine(db.insitems, invoice, items, today);
        // A line whose values the database refuses is dropped and the rest
        // stored; any other failure (a lost connection, a full disk, a
        // missing right, a lock) would store the note short: it fails the
        // transfer instead.
        try {
            // A line whose qty, read as a currency, is zero or negative is bound but never
            // executed, and it is not counted as dropped.
            if (items.asCurrency("qty") > 0) {
                faultPoint("before-line-insert");
                db.insitems.execute();
            }
        } catch (const DbError& e) {
            if (!e.isValueRefused())
                throw;
            ++dropped;
        } catch (const std::exception&) {
            ++dropped;
        }
        items.next();
    }

    // The net update runs once per note, after every line, with the id passed as bytes as its only
    // parameter.
    guarded([&] { db.server.executeDirect(sqltext::kNetUpdate, {QVariant(QByteArray::fromStdString(id))}); });
    return dropped;
}

TransferOutcome transferNote(DbComponents& db, StagingTables& tables, LineList& lines, const ProgramValues& values,
                             const Clock& clock)
{
    TransferOutcome outcome;
    const QDate today = clock.today();
    std::string id;
    // Held in an optional so that the timing can end with reset() once the transaction is done,
    // before the archive step begins.
    std::optional<StageTimer> transferring(std::in_place, "transfer");
    {
        TransactionGuard transaction(db.server);
        // prepareTransfer sits outside the try: a failure while binding the header or deleting
        // propagates to the caller, with no error line appended.
        id = prepareTransfer(db, tables, today);
        try {
            outcome.droppedLines = insertNote(db, tables, today);
            transaction.commit();
            outcome.stored = true;
            // Reached only once the commit has succeeded, so stored is already true if the fault
            // point fires here.
            faultPoint("after-commit");
        } catch (const std::exception& failure) {
            // The rollback also undoes the deletes, so a note stored earlier under this id is
            // kept.
            transaction.rollback();
            lines.append(transferformat::errorLine(id));
            outcome.failure = failure.what();
            return outcome;
        }
    }
    transferring.reset();
    // Runs only after a commit; a failed transfer has already returned, leaving its file where it
    // was.
    const ArchiveStep archive = archiveCurrentFile(db, values);
    outcome.archived = archive.archived;
    outcome.archivedPath = archive.archivedPath;
    outcome.archiveProblem = archive.problem;
    if (archive.moveTried)
        faultPoint("after-move");
    return outcome;
}

ArchiveStep archiveCurrentFile(DbComponents& db, const ProgramValues& values)
{
    return archiveFile(db, values.CurrentFilePath);
}

ArchiveStep archiveFile(DbComponents& db, const std::string& path)
{
    StageTimer moving("move");
    ArchiveStep step;
    const std::string archiveFolder = db.Query1.field("MYDROPBOX");
    // An empty target means either no path or no archive folder; the problem text tells the two
    // apart.
    if (transferformat::archiveTarget(archiveFolder, path).empty()) {
        step.problem = path.empty() ? "there is no file to archive" : "no archive folder is configured";
        return step;
    }
    // Set only when a move is actually attempted, so transferNote's after-move fault point fires
    // only then.
    step.moveTried = true;
    const ArchiveMoveResult move = moveIntoArchive(path, archiveFolder);
    step.archived = move.archived();
    step.archivedPath = move.archivedPath;
    if (!step.archived)
        step.problem = describeArchiveFailure(move, path);
    return step;
}
