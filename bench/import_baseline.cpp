// import_baseline: the importer's work with the note ledger at its cheapest,
// straight on Firebird's client API, as the yardstick for the importer's own
// speed.
//
//   import_baseline [--group N] LOCAL_DB NOTE.xml...
//
// Before the clock starts, every note is captured as the importer captures
// it (its line list and the SHA-256 of its bytes) and walked for the values
// that need no database; the configuration row is read once. Then the two
// databases are attached for the whole run (the second through its alias),
// every statement is prepared once, and per note, in ONE local transaction
// (read committed, no wait, without the undo log) and one of the second
// database:
//   - the ledger's claim: the NOTE_FILES row of the file's hash locked or
//     inserted, the NOTE_IDS row of the invoice id locked or inserted;
//   - the importer's lookups, as many and in the same order as its walk
//     makes them (`job` per receiving unit, `stock` per article, `MYLOT` per
//     lot and per expiry date, `allstock` twice per post of the header, which
//     is posted twice), their results used as the importer uses them;
//   - the transfer: delete of an earlier header and its lines, the header,
//     the lines (in the order the importer stores them), the net update;
//   - the stored mark (NOTE_FILES: stored, both calls owed; NOTE_IDS), and
//     the check that the file is still what was read;
//   - DOINVOICE and DOINVOICE2 in the second transaction;
//   - the "called" mark (nothing owed, archived under its name), the intent
//     row (NOTE_HANDOFF_BEGIN with both transaction numbers) and the delete
//     of the previous note's intent;
//   - both transactions committed in two phases (prepare local, prepare
//     second, commit local, commit second);
// then the file is moved into the archive folder (the importer's own move).
//
// With --group N (N > 1) up to N notes share ONE local transaction and ONE
// of the second database, as the importer's groups of notes from the intake
// do. Per note the same work, with these differences: "SAVEPOINT NOTE" on
// the local side before the note's claim, and on the second side before the
// note's calls once the group's second transaction exists (the savepoints
// that let the importer undo one note alone); the "called" mark without the
// archive name. Per group: the archive names of the previous group's files
// recorded (NOTE_FILES: archived, under the name), ONE intent row (with the
// hash of the group's first note) and the delete of the previous group's
// intent, both transactions committed in two phases; then the group's files
// are moved into the archive folder. The last group's archive names are
// recorded in one transaction of their own at the end, still on the clock
// (the importer records them when its run ends). --group 1, the default, is
// the work per note described above.
//
// The rows it stores are the importer's for the same notes (bench/
// import_bench.sh compares them).
//
// Prints "baseline: N notes in S s (R notes/s, C CPU ms a note, L lookups a
// note)" ("baseline, groups of N: ..." with --group); the CPU time is user +
// system of the whole process over the timed part (the embedded engine runs
// in it). Connects as the program does (users quillware and dba, passwords
// from LOCALDATA_PASSWORD and SKUA_PASSWORD, character set WIN1252); FIREBIRD
// must name the workspace's configuration root.

#include "core/LineList.h"
#include "core/Trim.h"
#include "intake/DocumentCapture.h"
#include "intake/FolderListing.h"
#include "transfer/ArchiveMove.h"
#include "transfer/Transfer.h"

#include <firebird/Interface.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace Firebird;

namespace {

IMaster* const master = fb_get_master_interface();

// Element names, in the byte forms the importer accepts.
const std::string kContexte = "Contexte";
const std::string kRetrait = "Retrait";
const std::string kDhLivraison = "Dh_livraison";
const std::string kDhDebutUtf8 = "Dh_d\xC3\xA9" "but";
const std::string kIdBonLivraison = "Id_bon_livraison";
const std::string kPharmacie = "Pharmacie";
const std::string kIdSejourUtf8 = "Id_s\xC3\xA9jour";
const std::string kIdSejourSingle = "Id_s\xE9jour";
const std::string kUniteUtf8 = "Unit\xC3\xA9_h\xC3\xA9" "bergement";
const std::string kUniteSingle = "Unit\xE9_h\xE9" "bergement";
const std::string kCode1 = "Code_composant_1";
const std::string kCode9 = "Code_composant_9";
const std::string kIdLigne = "Id_ligne_bon_livraison";
const std::string kLot = "Lot";
const std::string kPeremptionUtf8 = "Date_p\xC3\xA9remption";
const std::string kQuantiteUtf8 = "Quantit\xC3\xA9_composant_livr\xC3\xA9" "e";
const std::string kQuantiteSingle = "Quantit\xE9_composant_livr\xE9" "e";
const std::string kNombre = "Nombre";

bool isElementName(const std::string& line)
{
    static const std::string names[] = {
        kContexte, kRetrait, kDhLivraison, kDhDebutUtf8, kIdBonLivraison, kPharmacie, kIdSejourUtf8,
        kIdSejourSingle, kUniteUtf8, kUniteSingle, kCode1, kCode9, kIdLigne, kLot, kPeremptionUtf8,
        kQuantiteUtf8, kQuantiteSingle, "Code_composant_2", "Code_composant_3", "Code_composant_4",
        "Code_composant_5", "Code_composant_6", "Code_composant_7", "Code_composant_8",
    };
    return std::find(std::begin(names), std::end(names), line) != std::end(names);
}

std::string cut(const std::string& text, size_t width)
{
    return text.size() > width ? text.substr(0, width) : text;
}

bool isDigits(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One step of the importer's walk that touches the database or an article.
struct Step {
    enum Kind { Unit, Article, Lot, Expiry, Quantity } kind;
    std::string value;  // the unit, the article code, the lot, the expiry as DD-MM-YY
    double quantity = 0; // Quantity: the number read
    bool hasQuantity = false;
};

struct Note {
    std::string path, name, hash;
    long long size = 0;
    notefile::Facts facts; // the file's state when it was read
    std::string id;         // the invoice id, as the classification makes it
    std::string ref, note;  // header texts
    std::string siteName, toSiteName;
    int ftype = 1;
    bool site05 = false;    // the classification's site "05"
    int fidateY = 0, fidateM = 0, fidateD = 0; // 0: today
    std::vector<Step> steps;
};

// The note as the importer reads it from its line list (import/
// Interpretation.cpp and import/Classification.cpp), without the lookups.
Note readNote(const std::string& path)
{
    LineList lines;
    DocumentCapture capture(lines);
    capture.captureDocument(path);
    if (!capture.captured())
        throw std::runtime_error("cannot capture " + path);
    Note n;
    n.path = path;
    const size_t slash = path.rfind('/');
    n.name = slash == std::string::npos ? path : path.substr(slash + 1);
    n.hash = capture.captured()->hash;
    n.size = capture.captured()->facts.size;
    n.facts = capture.captured()->facts;

    static const std::string empty;
    const auto valueAt = [&](int i) -> const std::string& {
        const std::string& line = lines.entry(i);
        return isElementName(line) ? empty : line;
    };
    std::string context, key, withdrawal, lineId;
    bool sawId = false;
    for (int i = 0; i <= lines.count(); ++i) {
        const std::string& line = lines.entry(i);
        const std::string& value = valueAt(i + 1);
        if (line == kContexte)
            context = value;
        if (line == kRetrait && value == "True")
            withdrawal = "2";
        if (line == kRetrait && value == "False")
            withdrawal = "1";
        if ((line == kDhLivraison || line == kDhDebutUtf8) && value.size() >= 8) {
            const std::string d = value.substr(6, 2), m = value.substr(4, 2), y = value.substr(0, 4);
            if (isDigits(d) && isDigits(m) && isDigits(y)) {
                n.fidateY = std::stoi(y);
                n.fidateM = std::stoi(m);
                n.fidateD = std::stoi(d);
            }
        }
        if (line == kIdBonLivraison) {
            key = value + std::to_string(i);
            sawId = !trimmed(value).empty();
        }
        if (line == kPharmacie)
            n.siteName = cut(value, 20);
        if (line == kIdSejourUtf8 || line == kIdSejourSingle)
            n.ref = cut(value, 20);
        if (line == kUniteUtf8 || line == kUniteSingle) {
            n.toSiteName = cut(value, 20);
            n.steps.push_back({Step::Unit, value});
        }
        if (line == kCode1 || line == kCode9)
            n.steps.push_back({Step::Article, value});
        if (line == kIdLigne)
            lineId = value;
        if (line == kLot)
            n.steps.push_back({Step::Lot, value.substr(0, 20)});
        if (line == kPeremptionUtf8) {
            const std::string t = value.substr(0, 20);
            if (t.size() == 8)
                n.steps.push_back({Step::Expiry, t.substr(6, 2) + "-" + t.substr(4, 2) + "-" + t.substr(2, 2)});
        }
        if (line == kQuantiteUtf8 || line == kQuantiteSingle) {
            Step q{Step::Quantity, value};
            const std::string second = trimmed(valueAt(i + 2));
            if (value == kNombre && !second.empty() && isDigits(second)) {
                q.quantity = std::strtod(second.c_str(), nullptr);
                q.hasQuantity = true;
            }
            n.steps.push_back(q);
        }
    }
    if (!sawId)
        throw std::runtime_error(path + ": no Id_bon_livraison");
    // The classification.
    n.note = cut(context, 100);
    const std::string siteName = trimmed(n.siteName);
    if (siteName == "DRG") {
        n.id = "SIz" + n.note + key;
        n.ftype = 1;
        if (n.toSiteName == "MSU" && n.note == "7") {
            n.id = "TRz" + n.note + key;
            n.ftype = 22;
        }
    } else {
        n.id = "SIz" + n.note + key;
        if (n.toSiteName == "DRG" || withdrawal == "2") {
            n.ftype = 2;
            n.id = "RSz" + n.note + key;
        }
    }
    n.site05 = n.ftype == 2 && n.note == "6";
    if (n.note == "4" && !lineId.empty())
        n.id = "SIV" + n.note + lineId;
    n.id = cut(n.id, 20);
    return n;
}

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

IAttachment* attach(ThrowStatusWrapper& status, IProvider* provider, const std::string& db, const std::string& user,
                    const std::string& password)
{
    IXpbBuilder* dpb = master->getUtilInterface()->getXpbBuilder(&status, IXpbBuilder::DPB, nullptr, 0);
    dpb->insertString(&status, isc_dpb_user_name, user.c_str());
    if (!password.empty())
        dpb->insertString(&status, isc_dpb_password, password.c_str());
    dpb->insertString(&status, isc_dpb_lc_ctype, "WIN1252");
    IAttachment* a = provider->attachDatabase(&status, db.c_str(), dpb->getBufferLength(&status), dpb->getBuffer(&status));
    dpb->dispose();
    return a;
}

// The importer's: the claim's transaction (no wait) and the second
// database's (bounded wait), both without the undo log.
const unsigned char kTpbLocal[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                   isc_tpb_nowait, isc_tpb_no_auto_undo};
const unsigned char kTpbSecond[] = {isc_tpb_version3, isc_tpb_write,       isc_tpb_read_committed,
                                    isc_tpb_rec_version, isc_tpb_wait,  isc_tpb_lock_timeout,
                                    1, 5, isc_tpb_no_auto_undo};
const unsigned char kTpbRead[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                  isc_tpb_nowait};

long long transactionNumber(ThrowStatusWrapper& status, ITransaction* tra)
{
    const unsigned char items[] = {isc_info_tra_id, isc_info_end};
    unsigned char buffer[32] = {};
    tra->getInfo(&status, sizeof items, items, sizeof buffer, buffer);
    if (buffer[0] != isc_info_tra_id)
        return 0;
    const unsigned length = buffer[1] | (buffer[2] << 8);
    long long number = 0;
    for (unsigned i = 0; i < length && i < 8; ++i)
        number |= static_cast<long long>(buffer[3 + i]) << (8 * i);
    return number;
}

// An input message of fixed layout: texts as VARCHAR(200) in WIN1252,
// integers, BIGINT, NUMERIC(18,4) and timestamps.
enum Field { Text, Integer, BigInt, Money, Stamp };

class Message {
public:
    Message(ThrowStatusWrapper& status, std::initializer_list<Field> fields) : m_fields(fields)
    {
        IMetadataBuilder* b = master->getMetadataBuilder(&status, static_cast<unsigned>(m_fields.size()));
        for (unsigned i = 0; i < m_fields.size(); ++i) {
            switch (m_fields[i]) {
            case Text:
                b->setType(&status, i, SQL_VARYING + 1);
                b->setLength(&status, i, 200);
                b->setCharSet(&status, i, 53);
                break;
            case Integer: b->setType(&status, i, SQL_LONG + 1); b->setLength(&status, i, 4); break;
            case BigInt: b->setType(&status, i, SQL_INT64 + 1); b->setLength(&status, i, 8); break;
            case Money:
                b->setType(&status, i, SQL_INT64 + 1);
                b->setLength(&status, i, 8);
                b->setScale(&status, i, -4);
                break;
            case Stamp: b->setType(&status, i, SQL_TIMESTAMP + 1); b->setLength(&status, i, 8); break;
            }
        }
        m_meta = b->getMetadata(&status);
        b->release();
        m_buffer.assign(m_meta->getMessageLength(&status), 0);
        for (unsigned i = 0; i < m_fields.size(); ++i) {
            m_offsets.push_back(m_meta->getOffset(&status, i));
            m_nulls.push_back(m_meta->getNullOffset(&status, i));
        }
    }
    ~Message() { m_meta->release(); }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    IMessageMetadata* meta() const { return m_meta; }
    void* data() { return m_buffer.data(); }
    void text(unsigned i, const std::string& v)
    {
        const unsigned short n = static_cast<unsigned short>(std::min<size_t>(v.size(), 200));
        std::memcpy(&m_buffer[m_offsets[i]], &n, 2);
        std::memcpy(&m_buffer[m_offsets[i] + 2], v.data(), n);
        notNull(i);
    }
    template <class T>
    void set(unsigned i, T v)
    {
        std::memcpy(&m_buffer[m_offsets[i]], &v, sizeof v);
        notNull(i);
    }
    void null(unsigned i) { std::memcpy(&m_buffer[m_nulls[i]], &kNull, 2); }

private:
    void notNull(unsigned i) { std::memcpy(&m_buffer[m_nulls[i]], &kNotNull, 2); }
    static constexpr short kNull = -1, kNotNull = 0;
    std::vector<Field> m_fields;
    IMessageMetadata* m_meta = nullptr;
    std::vector<unsigned char> m_buffer;
    std::vector<unsigned> m_offsets, m_nulls;
};

// A prepared query whose first row's column `column` is read: the output
// layout and the column's place learnt once.
class Query {
public:
    Query(ThrowStatusWrapper& status, IStatement* statement, const char* column) : m_statement(statement)
    {
        m_out = statement->getOutputMetadata(&status);
        m_buffer.assign(m_out->getMessageLength(&status), 0);
        const unsigned count = m_out->getCount(&status);
        for (unsigned i = 0; i < count; ++i) {
            if (std::strcmp(m_out->getField(&status, i), column) == 0 ||
                std::strcmp(m_out->getAlias(&status, i), column) == 0) {
                m_type = m_out->getType(&status, i) & ~1u;
                m_scale = m_out->getScale(&status, i);
                m_length = m_out->getLength(&status, i);
                m_offset = m_out->getOffset(&status, i);
                m_nullOffset = m_out->getNullOffset(&status, i);
                m_found = true;
                break;
            }
        }
        if (!m_found)
            throw std::runtime_error(std::string("no column ") + column);
    }
    ~Query()
    {
        m_out->release();
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // Runs the query; true when it gave a row. Every row is fetched; the
    // first one's column is kept.
    bool run(ThrowStatusWrapper& status, ITransaction* tra, Message& input)
    {
        ++runs;
        IResultSet* rs = m_statement->openCursor(&status, tra, input.meta(), input.data(), m_out, 0);
        bool row = false;
        while (rs->fetchNext(&status, m_buffer.data()) == IStatus::RESULT_OK) {
            if (!row) {
                row = true;
                m_null = *reinterpret_cast<const short*>(&m_buffer[m_nullOffset]) != 0;
                if (m_type == SQL_VARYING) {
                    unsigned short n = 0;
                    std::memcpy(&n, &m_buffer[m_offset], 2);
                    m_text.assign(reinterpret_cast<const char*>(&m_buffer[m_offset + 2]), n);
                } else if (m_type == SQL_TEXT) {
                    m_text.assign(reinterpret_cast<const char*>(&m_buffer[m_offset]), m_length);
                } else {
                    m_number = number();
                }
            }
        }
        rs->close(&status);
        if (!row)
            m_null = true;
        return row;
    }
    bool isNull() const { return m_null; }
    const std::string& text() const { return m_text; }
    double numberValue() const { return m_number; }

    long runs = 0; // times run

private:
    double number() const
    {
        const unsigned char* p = &m_buffer[m_offset];
        double v = 0;
        switch (m_type) {
        case SQL_SHORT: { short x; std::memcpy(&x, p, 2); v = x; break; }
        case SQL_LONG: { int x; std::memcpy(&x, p, 4); v = x; break; }
        case SQL_INT64: { long long x; std::memcpy(&x, p, 8); v = static_cast<double>(x); break; }
        case SQL_FLOAT: { float x; std::memcpy(&x, p, 4); v = x; break; }
        case SQL_DOUBLE: { std::memcpy(&v, p, 8); break; }
        default: throw std::runtime_error("unexpected column type");
        }
        return m_scale < 0 ? v / std::pow(10.0, -m_scale) : v;
    }

    IStatement* m_statement;
    IMessageMetadata* m_out = nullptr;
    std::vector<unsigned char> m_buffer;
    bool m_found = false;
    unsigned m_type = 0, m_length = 0, m_offset = 0, m_nullOffset = 0;
    int m_scale = 0;
    bool m_null = true;
    std::string m_text;
    double m_number = 0;
};

// The importer's staged article.
struct Item {
    std::string item, sttype;
    double price = 0;
    double qty = 0;
    bool hasQty = false;
};

long long currency(double value)
{
    return static_cast<long long>(std::nearbyint(value * 10000.0));
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    // Notes a transaction pair: 1 for the work per note.
    size_t group = 1;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--group") == 0) {
        char* end = nullptr;
        const long n = std::strtol(argv[2], &end, 10);
        if (*argv[2] == '\0' || *end != '\0' || n < 1) {
            std::fprintf(stderr, "%s: --group needs a number of notes, 1 or more\n", argv[0]);
            return 2;
        }
        group = static_cast<size_t>(n);
        first = 3;
    }
    if (argc < first + 2) {
        std::fprintf(stderr, "usage: %s [--group N] LOCAL_DB NOTE.xml...\n", argv[0]);
        return 2;
    }
    const bool grouped = group > 1;
    const char* const localDb = argv[first];
    std::vector<Note> notes;
    try {
        for (int i = first + 1; i < argc; ++i)
            notes.push_back(readNote(argv[i]));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "import_baseline: %s\n", e.what());
        return 1;
    }

    ThrowStatusWrapper status(master->getStatus());
    IProvider* provider = master->getDispatcher();
    int rc = 0;
    try {
        IAttachment* local = attach(status, provider, localDb, "quillware", env("LOCALDATA_PASSWORD"));
        IAttachment* second = attach(status, provider, "skuamarsh_2002", "dba", env("SKUA_PASSWORD"));

        // The configuration row, once (the importer caches it too).
        std::string cashNoLc, salesNo, dropBox;
        {
            ITransaction* read = local->startTransaction(&status, sizeof kTpbRead, kTpbRead);
            IStatement* configs =
                local->prepare(&status, read, 0, "select CASHNOLC, SALESNO, MYDROPBOX from configs", 3,
                               IStatement::PREPARE_PREFETCH_METADATA);
            Message none(status, {});
            for (auto [column, to] : {std::pair{"CASHNOLC", &cashNoLc}, std::pair{"SALESNO", &salesNo},
                                      std::pair{"MYDROPBOX", &dropBox}}) {
                Query q(status, configs, column);
                q.run(status, read, none);
                *to = q.isNull() ? std::string() : q.text();
            }
            configs->free(&status);
            read->commit(&status);
        }

        ITransaction* prep = local->startTransaction(&status, sizeof kTpbLocal, kTpbLocal);
        auto prepare = [&](const char* sql) {
            return local->prepare(&status, prep, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
        };
        // The importer's texts (core/DbComponents.cpp, transfer/NoteLedger.cpp)
        // with their parameters as markers.
        IStatement* lockRow =
            prepare("select STORED, ARCHIVED, OWED, INVOICE_ID from NOTE_FILES where FILE_HASH = ? with lock");
        IStatement* insertClaim = prepare("insert into NOTE_FILES (FILE_HASH, FILE_NAME, FILE_SIZE, ATTEMPTS, "
                                          "CHANGED_AT) values (?, ?, ?, 1, current_timestamp)");
        IStatement* countAttempt = prepare("update NOTE_FILES set ATTEMPTS = ATTEMPTS + 1, FILE_NAME = ?, FILE_SIZE "
                                           "= ?, CHANGED_AT = current_timestamp where FILE_HASH = ?");
        IStatement* lockId = prepare("select STORED_AT, FILE_HASH from NOTE_IDS where INVOICE_ID = ? with lock");
        IStatement* insertId = prepare("insert into NOTE_IDS (INVOICE_ID) values (?)");
        IStatement* stock = prepare("select * from  stock \nwhere item=?  ");
        IStatement* job = prepare("select  * from job\nwhere  note=?");
        IStatement* query2 = prepare("select * from allstock\nwhere tel=?");
        IStatement* mylot =
            prepare("SELECT MAX(STTYPE),COUNT(*)  FROM SITES\nWHERE  STTYPE LIKE  ?    AND ITEM=? ");
        IStatement* delinv = prepare("delete from invoice where id=?");
        IStatement* delitems = prepare("delete from items where mid=?");
        IStatement* insinv = prepare(
            "insert into invoice(id,ref,fdate,fidate,currid,currval,site,sid,\n"
            "ssid,note,subtotal,vat,net,netlc,user_,yesno,ftype,currvallc,TSITE,job)\n"
            "values(?,?,?,?,1,1,?,\n?,?,?,?,0,?,?,'DX','ALL',?,1500,?,?);");
        IStatement* insitems = prepare(
            "insert into items(mid,item,site,frac,allqty,price,vat,vatamount,total,fdate,sid,\n"
            "ftype,currval,currvallc,fidate,sttype,TSITE)\n"
            "values (?,?,?,?,?,?,0,0,?,\n?,?,?,1,1500,?,?,?);");
        IStatement* net =
            prepare("UPDATE INVOICE SET NET=(SELECT SUM(TOTAL) FROM ITEMS WHERE MID=INVOICE.ID) WHERe ID=?");
        IStatement* stored = prepare("update NOTE_FILES set STORED = 1, OWED = 3, INVOICE_ID = ?, LAST_ERROR = null, "
                                     "CHANGED_AT = current_timestamp where FILE_HASH = ?");
        IStatement* idStored =
            prepare("update or insert into NOTE_IDS (INVOICE_ID, FILE_HASH, STORED_AT) values (?, ?, "
                    "current_timestamp) matching (INVOICE_ID)");
        IStatement* called =
            prepare("update NOTE_FILES set OWED = ?, LAST_ERROR = ?, ARCHIVED = 1, FILE_NAME = ?, CHANGED_AT = "
                    "current_timestamp where FILE_HASH = ? and OWED = ?");
        IStatement* intent = prepare("EXECUTE PROCEDURE NOTE_HANDOFF_BEGIN(?, ?, ?)");
        IStatement* intentDone = prepare("delete from NOTE_HANDOFFS where LOCAL_TRA = ?");
        // In groups: the note's savepoint, its "called" mark without the
        // archive name, and the archive name recorded afterwards.
        IStatement* savepoint = prepare("SAVEPOINT NOTE");
        IStatement* calledInGroup = prepare("update NOTE_FILES set OWED = ?, LAST_ERROR = ?, CHANGED_AT = "
                                            "current_timestamp where FILE_HASH = ? and OWED = ?");
        IStatement* archived = prepare("update NOTE_FILES set ARCHIVED = 1, FILE_NAME = ?, CHANGED_AT = "
                                       "current_timestamp where FILE_HASH = ?");
        prep->commit(&status);

        ITransaction* prep2 = second->startTransaction(&status, sizeof kTpbSecond, kTpbSecond);
        IStatement* doinvoice =
            second->prepare(&status, prep2, 0, "EXECUTE PROCEDURE DOINVOICE(?)", 3, IStatement::PREPARE_PREFETCH_METADATA);
        IStatement* doinvoice2 = second->prepare(&status, prep2, 0, "EXECUTE PROCEDURE DOINVOICE2(?)", 3,
                                                 IStatement::PREPARE_PREFETCH_METADATA);
        IStatement* secondSavepoint =
            second->prepare(&status, prep2, 0, "SAVEPOINT NOTE", 3, IStatement::PREPARE_PREFETCH_METADATA);
        prep2->commit(&status);

        Query lockRowQ(status, lockRow, "STORED");
        Query lockIdQ(status, lockId, "FILE_HASH");
        Query stockQ(status, stock, "PRICEA");
        Query jobQ(status, job, "ID");
        Query siteQ(status, query2, "ID");
        Query mylotQ(status, mylot, "MAX");

        Message text1(status, {Text});
        Message text2(status, {Text, Text});
        Message claimIn(status, {Text, Text, BigInt});
        Message attemptIn(status, {Text, BigInt, Text});
        Message calledIn(status, {Integer, Text, Text, Text, Integer});
        Message calledInGroupIn(status, {Integer, Text, Text, Integer});
        Message intentIn(status, {BigInt, BigInt, Text});
        Message numberIn(status, {BigInt});
        Message header(status, {Text, Text, Stamp, Stamp, Text, Text, Text, Text, Money, Money, Money, Text, Text,
                                Integer});
        Message line(status, {Text, Text, Text, Text, Text, Money, Money, Stamp, Text, Integer, Stamp, Text, Text});

        const std::time_t now = std::time(nullptr);
        const std::tm* t = std::localtime(&now);
        IUtil* util = master->getUtilInterface();
        ISC_TIMESTAMP today;
        today.timestamp_date = util->encodeDate(static_cast<unsigned>(t->tm_year + 1900),
                                                static_cast<unsigned>(t->tm_mon + 1), static_cast<unsigned>(t->tm_mday));
        today.timestamp_time = 0;

        long long previousIntent = 0;
        std::vector<Item> items;
        // The open transaction pair (the second begun by the first note's
        // calls), the notes in it, and the archive names of the previous
        // group's files (hash, name), recorded with the next commit.
        ITransaction* tra = nullptr;
        ITransaction* call = nullptr;
        std::vector<const Note*> inGroup;
        std::vector<std::pair<std::string, std::string>> archivedNames;
        const double cpuStart = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (size_t at = 0; at < notes.size(); ++at) {
            const Note& n = notes[at];
            if (!tra)
                tra = local->startTransaction(&status, sizeof kTpbLocal, kTpbLocal);
            if (grouped)
                savepoint->execute(&status, tra, nullptr, nullptr, nullptr, nullptr);

            // The claim: the file's row, then the invoice id's.
            text1.text(0, n.hash);
            if (lockRowQ.run(status, tra, text1)) {
                if (lockRowQ.numberValue() != 0)
                    throw std::runtime_error(n.name + " is stored already");
                attemptIn.text(0, n.name);
                attemptIn.set(1, static_cast<ISC_INT64>(n.size));
                attemptIn.text(2, n.hash);
                countAttempt->execute(&status, tra, attemptIn.meta(), attemptIn.data(), nullptr, nullptr);
            } else {
                claimIn.text(0, n.hash);
                claimIn.text(1, n.name);
                claimIn.set(2, static_cast<ISC_INT64>(n.size));
                insertClaim->execute(&status, tra, claimIn.meta(), claimIn.data(), nullptr, nullptr);
            }
            text1.text(0, n.id);
            if (!lockIdQ.run(status, tra, text1))
                insertId->execute(&status, tra, text1.meta(), text1.data(), nullptr, nullptr);

            // The walk's lookups, in its order, and the articles as it stages
            // them: each new one goes before the newest, so the lines are
            // stored last first.
            items.clear();
            int job = 0;
            for (const Step& s : n.steps) {
                switch (s.kind) {
                case Step::Unit:
                    text1.text(0, s.value);
                    job = jobQ.run(status, tra, text1) && !jobQ.isNull() ? static_cast<int>(jobQ.numberValue()) : 0;
                    break;
                case Step::Article:
                    text1.text(0, s.value);
                    stockQ.run(status, tra, text1);
                    if (trimmed(s.value).empty())
                        break;
                    items.insert(items.begin(), Item{cut(s.value, 20), {}, 0, 0, false});
                    items.front().price = stockQ.isNull() ? 0.0 : stockQ.numberValue();
                    break;
                case Step::Lot:
                    if (items.empty() || items.front().item.empty())
                        break;
                    text2.text(0, s.value);
                    text2.text(1, items.front().item);
                    mylotQ.run(status, tra, text2);
                    items.front().sttype = s.value;
                    if (!mylotQ.isNull() && !mylotQ.text().empty())
                        items.front().sttype = cut(mylotQ.text(), 20);
                    break;
                case Step::Expiry: {
                    const std::string sttype = items.empty() ? std::string() : items.front().sttype;
                    text2.text(0, s.value + "/" + sttype);
                    text2.text(1, items.empty() ? std::string() : items.front().item);
                    const bool row = mylotQ.run(status, tra, text2);
                    if (!items.empty() && row) {
                        const std::string max = mylotQ.isNull() ? std::string() : mylotQ.text();
                        items.front().sttype = cut(!max.empty() ? max : s.value + "/" + sttype, 20);
                    }
                    break;
                }
                case Step::Quantity:
                    if (!items.empty() && s.hasQuantity) {
                        items.front().qty = s.quantity;
                        items.front().hasQty = true;
                    }
                    break;
                }
            }
            // The header is posted twice, each time looking up both site codes.
            std::string site, tsite;
            for (int post = 0; post < 2; ++post) {
                text1.text(0, trimmed(n.siteName));
                site = siteQ.run(status, tra, text1) ? cut(siteQ.isNull() ? "" : siteQ.text(), 3) : "";
                text1.text(0, trimmed(n.toSiteName));
                tsite = siteQ.run(status, tra, text1) ? cut(siteQ.isNull() ? "" : siteQ.text(), 3) : "";
            }
            if (n.site05)
                site = "05";

            // The transfer.
            text1.text(0, n.id);
            delinv->execute(&status, tra, text1.meta(), text1.data(), nullptr, nullptr);
            delitems->execute(&status, tra, text1.meta(), text1.data(), nullptr, nullptr);
            ISC_TIMESTAMP fidate = today;
            if (n.fidateY != 0)
                fidate.timestamp_date = util->encodeDate(static_cast<unsigned>(n.fidateY),
                                                         static_cast<unsigned>(n.fidateM),
                                                         static_cast<unsigned>(n.fidateD));
            header.text(0, n.id);
            header.text(1, n.ref);
            header.set(2, today);
            header.set(3, fidate);
            header.text(4, site);
            header.text(5, cut(cashNoLc, 20));
            header.text(6, cut(salesNo, 20));
            header.text(7, n.note);
            header.null(8);
            header.null(9);
            header.null(10);
            header.text(11, std::to_string(n.ftype));
            header.text(12, tsite);
            header.set(13, job);
            insinv->execute(&status, tra, header.meta(), header.data(), nullptr, nullptr);
            for (const Item& item : items) {
                if (!item.hasQty || currency(item.qty) <= 0)
                    continue;
                const std::string qty = transferformat::quantityText(item.qty);
                line.text(0, n.id);
                line.text(1, item.item);
                line.text(2, site);
                line.text(3, qty);
                line.text(4, qty);
                line.set(5, static_cast<ISC_INT64>(currency(item.price)));
                line.set(6, static_cast<ISC_INT64>(0));
                line.set(7, today);
                line.text(8, cut(cashNoLc, 20));
                line.set(9, n.ftype);
                line.set(10, fidate);
                line.text(11, transferformat::lineTypeText(item.sttype));
                line.text(12, tsite);
                insitems->execute(&status, tra, line.meta(), line.data(), nullptr, nullptr);
            }
            net->execute(&status, tra, text1.meta(), text1.data(), nullptr, nullptr);

            // Stored: both calls owed.
            text2.text(0, n.id);
            text2.text(1, n.hash);
            stored->execute(&status, tra, text2.meta(), text2.data(), nullptr, nullptr);
            idStored->execute(&status, tra, text2.meta(), text2.data(), nullptr, nullptr);
            // Stored only as the file still stands, as the importer checks.
            const std::optional<notefile::Facts> nowFacts = notefile::regularFile(n.path);
            if (!nowFacts || !nowFacts->sameState(n.facts))
                throw std::runtime_error(n.path + " changed since it was read");

            // The calls, the "called" mark, the intent, then both committed in
            // two phases (in groups: the group's last note ends the group).
            if (!call)
                call = second->startTransaction(&status, sizeof kTpbSecond, kTpbSecond);
            else if (grouped)
                secondSavepoint->execute(&status, call, nullptr, nullptr, nullptr, nullptr);
            doinvoice->execute(&status, call, text1.meta(), text1.data(), nullptr, nullptr);
            doinvoice2->execute(&status, call, text1.meta(), text1.data(), nullptr, nullptr);
            if (grouped) {
                calledInGroupIn.set(0, 0);
                calledInGroupIn.null(1);
                calledInGroupIn.text(2, n.hash);
                calledInGroupIn.set(3, 3);
                calledInGroup->execute(&status, tra, calledInGroupIn.meta(), calledInGroupIn.data(), nullptr,
                                       nullptr);
            } else {
                calledIn.set(0, 0);
                calledIn.null(1);
                calledIn.text(2, n.name);
                calledIn.text(3, n.hash);
                calledIn.set(4, 3);
                called->execute(&status, tra, calledIn.meta(), calledIn.data(), nullptr, nullptr);
            }
            inGroup.push_back(&n);
            if (inGroup.size() < group && at + 1 < notes.size())
                continue;

            for (const auto& [hash, name] : archivedNames) {
                text2.text(0, name);
                text2.text(1, hash);
                archived->execute(&status, tra, text2.meta(), text2.data(), nullptr, nullptr);
            }
            archivedNames.clear();
            const long long localNumber = transactionNumber(status, tra);
            intentIn.set(0, static_cast<ISC_INT64>(localNumber));
            intentIn.set(1, static_cast<ISC_INT64>(transactionNumber(status, call)));
            intentIn.text(2, inGroup.front()->hash);
            intent->execute(&status, tra, intentIn.meta(), intentIn.data(), nullptr, nullptr);
            if (previousIntent != 0) {
                numberIn.set(0, static_cast<ISC_INT64>(previousIntent));
                intentDone->execute(&status, tra, numberIn.meta(), numberIn.data(), nullptr, nullptr);
            }
            tra->prepare(&status, 0, nullptr);
            call->prepare(&status, 0, nullptr);
            tra->commit(&status);
            call->commit(&status);
            tra = nullptr;
            call = nullptr;
            previousIntent = localNumber;

            for (const Note* moved : inGroup) {
                const ArchiveMoveResult move = moveIntoArchive(moved->path, dropBox);
                if (!move.archived())
                    throw std::runtime_error("cannot archive " + moved->path);
                if (grouped)
                    archivedNames.emplace_back(moved->hash, fileNameOf(move.archivedPath));
            }
            inGroup.clear();
        }
        if (!archivedNames.empty()) {
            ITransaction* last = local->startTransaction(&status, sizeof kTpbLocal, kTpbLocal);
            for (const auto& [hash, name] : archivedNames) {
                text2.text(0, name);
                text2.text(1, hash);
                archived->execute(&status, last, text2.meta(), text2.data(), nullptr, nullptr);
            }
            last->commit(&status);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double cpu = cpuSeconds() - cpuStart;
        const double count = static_cast<double>(notes.size());
        const std::string label = grouped ? "baseline, groups of " + std::to_string(group) : "baseline";
        std::printf("%s: %zu notes in %.2f s (%.1f notes/s, %.2f CPU ms a note, %.1f lookups a note)\n",
                    label.c_str(), notes.size(), seconds, count / seconds, 1000.0 * cpu / count,
                    static_cast<double>(stockQ.runs + jobQ.runs + siteQ.runs + mylotQ.runs) / count);

        for (IStatement* s : {lockRow, insertClaim, countAttempt, lockId, insertId, stock, job, query2, mylot, delinv,
                              delitems, insinv, insitems, net, stored, idStored, called, intent, intentDone,
                              savepoint, calledInGroup, archived, doinvoice, doinvoice2, secondSavepoint})
            s->free(&status);
        second->detach(&status);
        local->detach(&status);
    } catch (const FbException& error) {
        char buffer[1024];
        master->getUtilInterface()->formatStatus(buffer, sizeof buffer, error.getStatus());
        std::fprintf(stderr, "import_baseline: %s\n", buffer);
        rc = 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "import_baseline: %s\n", error.what());
        rc = 1;
    }
    CheckStatusWrapper closing(master->getStatus());
    provider->shutdown(&closing, 10000, fb_shutrsn_app_stopped);
    closing.dispose();
    status.dispose();
    provider->release();
    return rc;
}
