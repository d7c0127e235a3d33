/*
 * Reads whether the note ledger's tables exist and at which version, and turns that state into the
 * operator's start-up message. readLedgerSchema looks up both tables in the system relations and
 * reads the version only when its table exists, all in one read-only transaction.
 * ledgerSchemaMessage compares the state with kLedgerSchemaVersion, and ledgerSchemaWarning joins
 * the two and swallows any failure.
 */
#include "transfer/LedgerSchema.h"

#include "core/Database.h"

namespace {

// Both counts come back as one row, because RDB$DATABASE has a single row.
const char* const kTables =
    "select (select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'NOTE_FILES') as LEDGER, "
    "(select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'NOTE_LEDGER_VERSION') as VERSIONED "
    "from RDB$DATABASE";
// coalesce turns the null that max gives on an empty table into version 0.
const char* const kVersion = "select coalesce(max(VERSION), 0) as VERSION from NOTE_LEDGER_VERSION";

const char* const kSetupCommand =
    "delivery-note-import-setup ledger DATABASE (scripts/setup.sh ledger DATABASE in the source tree)";

} // namespace

LedgerSchemaState readLedgerSchema(Connection& server)
{
    server.open();
    LedgerSchemaState state;
    TransactionGuard read(server, TransactionGuard::Access::ReadOnly);
    bool versioned = false;
    {
        Statement tables(server, kTables);
        tables.open();
        state.tables = tables.asInteger("LEDGER") > 0;
        versioned = tables.asInteger("VERSIONED") > 0;
        tables.close();
    }
    // The version table is queried only when it exists, because a query on a missing table would
    // fail.
    if (versioned) {
        Statement version(server, kVersion);
        version.open();
        state.version = version.asInteger("VERSION");
        version.close();
    }
    read.commit();
    return state;
}

std::string ledgerSchemaMessage(const LedgerSchemaState& state)
{
    const std::string wanted = std::to_string(kLedgerSchemaVersion);
    if (!state.tables)
        return std::string("The local database has no NOTE_FILES table: notes are imported without the record "
                           "that keeps several desktops from importing a note twice and keeps hand-offs owed "
                           "across failures. To add it, run: ")
               + kSetupCommand + ".";
    // Missing tables win over any version: tables false with version 1 still gives the set-up
    // message.
    if (state.version == kLedgerSchemaVersion)
        return "";
    const std::string found = std::to_string(state.version);
    // Version 0 (no table or no row) asks for the set-up command; version 2 against 1 asks for the
    // newer program instead.
    if (state.version < kLedgerSchemaVersion)
        return "The note ledger of the local database is at version " + found + ", this program needs version "
               + wanted + ". To bring it up to date, run: " + kSetupCommand + ".";
    return "The note ledger of the local database is at version " + found + ", newer than this program's "
           + wanted + ": install the version of the program that set it up.";
}

std::string ledgerSchemaWarning(Connection& server)
{
    try {
        return ledgerSchemaMessage(readLedgerSchema(server));
    } catch (const std::exception&) {
        return "";
    }
}
