#include "transfer/HandOff.h"

#include "core/AppError.h"
#include "core/DbComponents.h"
#include "core/LineList.h"
#include "import/StagingTable.h"

#include <string>

namespace {
const char* const kSkuaMarshError = " Error To Transfer To SkuaMarsh inv no : ";
} // namespace

void handOff(DbComponents& db, const StagingTable& invoice, LineList& lines)
{
    // Also when something else left the connection open.
    db.skua.close();
    guarded([&] { db.skuaIdle.open(); });

    const std::string id = invoice.asText("id");
    db.pskua2.bindText("MID", id);
    db.PSKUA.bindText("MID", id);

    const std::string errorLine = kSkuaMarshError + id;
    try {
        db.skua.open();
        try {
            db.PSKUA.execute();
        } catch (const std::exception&) {
            lines.append(errorLine);
        }
        try {
            db.pskua2.execute();
        } catch (const std::exception&) {
            lines.append(errorLine);
        }
    } catch (const std::exception&) {
        lines.append(errorLine);
    }

    db.skua.close();
}
