/*
 * Sets the type, site codes and id of the invoice header just before it is stored. Both site codes
 * are looked up first, each through its own guarded query. The type and id then follow from the
 * trimmed issuing site name, the untrimmed receiving site name, the note and the withdrawal code.
 * Two final rules may override the site and the id.
 */
#include "import/Classification.h"

#include "core/AppError.h"
#include "core/DbComponents.h"
#include "core/ProgramValues.h"
#include "import/StagingTable.h"
#include "core/Trim.h"

namespace {

// The site code of a site name through `Query2`, into `field`. A failure
// anywhere is dropped and the field keeps its value.
void lookUpSiteCode(StagingTable& invoice, DbComponents& db, const char* nameField, const char* field)
{
    // Closing first lets the query be rebound; an empty result writes an empty code.
    guarded([&] {
        db.Query2.close();
        db.Query2.bindText("mytel", trimmed(invoice.asText(nameField)));
        db.Query2.open();
        invoice.setText(field, db.Query2.isEmpty() ? std::string() : db.Query2.asText("ID"));
    });
}

} // namespace

void invoiceBeforePost(StagingTable& invoice, DbComponents& db, const ProgramValues& values)
{
    // Type 1 is the default, and the else branch keeps it unless the return rule applies.
    invoice.setInteger("ftype", 1);
    lookUpSiteCode(invoice, db, "SITENAME", "site");
    lookUpSiteCode(invoice, db, "TOSITENAME", "tsite");

    // Only the issuing site's name is compared trimmed.
    const std::string siteName = trimmed(invoice.asText("SITENAME"));
    const std::string toSiteName = invoice.asText("TOSITENAME");
    const std::string note = invoice.asText("note");
    const std::string& key = values.DeliveryNoteKey;

    if (siteName == "DRG") {
        invoice.setText("id", "SIz" + note + key);
        invoice.setInteger("ftype", 1);
        // DRG sending to MSU with note 7 and key K gives the id TRz7K and type 22.
        if (toSiteName == "MSU" && note == "7") {
            invoice.setText("id", "TRz" + note + key);
            invoice.setInteger("ftype", 22);
        }
    } else {
        invoice.setText("id", "SIz" + note + key);
        if (toSiteName == "DRG" || values.WithdrawalCode == "2") {
            invoice.setInteger("ftype", 2);
            invoice.setText("id", "RSz" + note + key);
        }
    }

    if (invoice.asInteger("ftype") == 2 && note == "6")
        invoice.setText("site", "05");
    // This runs last, so it overrides whichever prefix was chosen above.
    if (note == "4" && !values.DeliveryLineId.empty())
        invoice.setText("id", "SIV" + note + values.DeliveryLineId);
}
