#include "transfer/HandOff.h"

#include "core/AppError.h"
#include "core/DbComponents.h"
#include "core/FaultPoint.h"
#include "core/LineList.h"
#include "import/StagingTable.h"

#include <string>

namespace {
const char* const kSkuaMarshError = " Error To Transfer To SkuaMarsh inv no : ";
} // namespace

HandOffOutcome handOff(DbComponents& db, const StagingTable& invoice, LineList& lines)
{
    HandOffOutcome outcome;
    // Also when something else left the connection open.
    db.skua.close();
    guarded([&] { db.skuaIdle.open(); });

    const std::string id = invoice.asText("id");
    db.pskua2.bindText("MID", id);
    db.PSKUA.bindText("MID", id);

    const std::string errorLine = kSkuaMarshError + id;
    const auto report = [&](const std::exception& failure, const char* step) {
        lines.append(errorLine);
        if (outcome.errorLines++ == 0)
            outcome.failure = std::string(step) + ": " + failure.what();
    };
    try {
        db.skua.open();
        try {
            db.PSKUA.execute();
        } catch (const std::exception& failure) {
            report(failure, "DOINVOICE");
        }
        faultPoint("between-calls");
        try {
            db.pskua2.execute();
        } catch (const std::exception& failure) {
            report(failure, "DOINVOICE2");
        }
    } catch (const std::exception& failure) {
        report(failure, "opening the second database");
    }

    db.skua.close();
    return outcome;
}
