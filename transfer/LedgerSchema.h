#pragma once
// The version of the program's own tables in the local database: the note
// ledger (NOTE_FILES, NOTE_HANDOFFS, the procedure NOTE_HANDOFF_BEGIN) and
// the one-row table NOTE_LEDGER_VERSION that holds their version, all made
// by db/local.sql and by the set-up command (scripts/setup.sh, installed as
// delivery-note-import-setup). Start-up reads it and tells the operator what
// to run when it is not the version this program was built for.

#include <string>

class Connection;

// The version of the ledger's tables that this program reads and writes.
constexpr int kLedgerSchemaVersion = 1;

struct LedgerSchemaState {
    bool tables = false; // NOTE_FILES exists
    int version = 0;     // NOTE_LEDGER_VERSION's highest VERSION; 0 without that table or a row
};

// Reads the state over `server`, opening it when it is closed, in a
// transaction of its own. Throws DbError when the database cannot be
// reached or read.
LedgerSchemaState readLedgerSchema(Connection& server);

// What start-up says about `state`: empty when the tables are there at
// kLedgerSchemaVersion; otherwise one paragraph that names the command to
// run (windows-1252, ASCII only).
std::string ledgerSchemaMessage(const LedgerSchemaState& state);

// ledgerSchemaMessage(readLedgerSchema(server)); empty when the state
// cannot be read (the ledger's own calls report that failure).
std::string ledgerSchemaWarning(Connection& server);
