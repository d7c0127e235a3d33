#pragma once
// The database components of the main window: the session `Session1`
// ("myss"), the connections `server` (local stock database, "localdata") and
// `skua` (second database, alias "skuamarsh_2002"), the configuration query
// `Query1` and every statement with its exact text.
//
// Passwords come from the environment (LOCALDATA_PASSWORD, SKUA_PASSWORD);
// empty when unset.

#include "core/ConfigQuery.h"
#include "core/Database.h"

// How long a call to the second database may wait for its answer before
// it is broken off (Connection::setAnswerLimit).
inline constexpr int kSecondAnswerSeconds = 15;

struct DbComponents {
    DbComponents();
    DbComponents(const DbComponents&) = delete;
    DbComponents& operator=(const DbComponents&) = delete;

    Session Session1;
    Connection server;
    Connection skua;
    ConfigQuery Query1;
    Statement stock;    // :myitem            -> PRICEA
    Statement job;      // :myjob             -> ID
    Statement Query2;   // :mytel             -> ID
    Statement MYLOT;    // :MYLOT, :MYITEM    -> MAX, COUNT
    Statement delinv;   // :myid
    Statement delitems; // :myid, the lines of a header that is replaced
    Statement insinv;   // :d ... :myjob
    Statement insitems; // :Mid ... :TSITE
    StoredProc PSKUA;   // DOINVOICE(:MID)
    StoredProc pskua2;  // DOINVOICE2(:MID)

    // An idle attachment to the second database, outside `Session1`, kept
    // from the first hand-off until the program ends: with the database
    // file already open in the process, attaching `skua` for each hand-off
    // stays cheap. Nothing runs on it.
    Session keeper;
    Connection skuaIdle;
};

namespace sqltext {
extern const char* const kStock;
extern const char* const kJob;
extern const char* const kQuery2;
extern const char* const kMylot;
extern const char* const kDelinv;
extern const char* const kDelitems;
extern const char* const kInsinv;
extern const char* const kInsitems;
// The net update; the header id is bound to its one '?' marker.
extern const char* const kNetUpdate;
extern const char* const kDefaultServerName;
extern const char* const kSecondAlias;
} // namespace sqltext
