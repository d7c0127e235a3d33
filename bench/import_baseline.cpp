// import_baseline: the database work of importing delivery notes and
// nothing else, straight on Firebird's client API, as the yardstick for the
// importer's own speed.
//
//   import_baseline LOCAL_DB NOTE.xml...
//
// Every note is read and taken apart before the clock starts (only the
// values the import uses). Then, per note, on one attachment whose
// statements are prepared once: one read-committed transaction with the
// lookups the import makes (the receiving unit in `job`, per article its
// price in `stock` and its lot and expiry in `SITES`, two sites in
// `allstock`), the delete of an earlier header and its lines, the header
// and line inserts and the net update, then the commit; then the second
// database is attached through its alias, both procedures are called and it
// is detached again. Prints "baseline: N notes in S s (R notes/s)".
// Connects as the program does (users quillware and dba, passwords from
// LOCALDATA_PASSWORD and SKUA_PASSWORD, character set WIN1252); FIREBIRD
// must name the workspace's configuration root.

#include <firebird/Interface.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using namespace Firebird;

namespace {

IMaster* const master = fb_get_master_interface();

struct Line {
    std::string item, lot, expiry, quantity;
};

struct Note {
    std::string id, unit, pharmacy, stay;
    std::vector<Line> lines;
};

// UTF-8 to windows-1252 for the Latin-1 range the notes use.
std::string toCp1252(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC2 && c <= 0xC3 && i + 1 < utf8.size()) {
            out.push_back(static_cast<char>(((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// The text of the first element <tag>...</tag> of doc; "" without one.
std::string valueOf(const std::string& doc, const std::string& tag)
{
    const std::string open = "<" + tag + ">";
    const size_t start = doc.find(open);
    if (start == std::string::npos)
        return {};
    const size_t begin = start + open.size();
    const size_t end = doc.find("</" + tag + ">", begin);
    return toCp1252(doc.substr(begin, end - begin));
}

Note readNote(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Note note;
    note.id = valueOf(doc, "Id_bon_livraison");
    note.pharmacy = valueOf(doc, "Pharmacie");
    note.unit = valueOf(doc, "Unit\xC3\xA9_h\xC3\xA9" "bergement");
    note.stay = valueOf(doc, "Id_s\xC3\xA9jour");
    size_t line = doc.find("<Ligne_bon_livraison>");
    while (line != std::string::npos) {
        const size_t next = doc.find("<Ligne_bon_livraison>", line + 1);
        const std::string part = doc.substr(line, next == std::string::npos ? std::string::npos : next - line);
        note.lines.push_back({valueOf(part, "Code_composant_1"), valueOf(part, "Lot"),
                              valueOf(part, "Date_p\xC3\xA9remption"), valueOf(part, "Nombre")});
        line = next;
    }
    return note;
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

const unsigned char kTpb[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                              isc_tpb_wait};

// A message of fixed layout: texts as VARCHAR(200) in WIN1252, integers,
// NUMERIC(18,4), doubles and timestamps.
enum Field { Text, Integer, Money, Double, Stamp };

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
            case Money:
                b->setType(&status, i, SQL_INT64 + 1);
                b->setLength(&status, i, 8);
                b->setScale(&status, i, -4);
                break;
            case Double: b->setType(&status, i, SQL_DOUBLE + 1); b->setLength(&status, i, 8); break;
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

// Runs a lookup and reads its rows into a scratch buffer.
void lookup(ThrowStatusWrapper& status, IStatement* statement, ITransaction* tra, Message& input,
            std::vector<unsigned char>& scratch)
{
    IMessageMetadata* out = statement->getOutputMetadata(&status);
    scratch.resize(out->getMessageLength(&status));
    IResultSet* rs = statement->openCursor(&status, tra, input.meta(), input.data(), out, 0);
    while (rs->fetchNext(&status, scratch.data()) == IStatus::RESULT_OK) {
    }
    rs->close(&status);
    out->release();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s LOCAL_DB NOTE.xml...\n", argv[0]);
        return 2;
    }
    std::vector<Note> notes;
    for (int i = 2; i < argc; ++i)
        notes.push_back(readNote(argv[i]));

    ThrowStatusWrapper status(master->getStatus());
    IProvider* provider = master->getDispatcher();
    int rc = 0;
    try {
        IAttachment* local = attach(status, provider, argv[1], "quillware", env("LOCALDATA_PASSWORD"));
        ITransaction* prep = local->startTransaction(&status, sizeof kTpb, kTpb);
        auto prepare = [&](const char* sql) {
            return local->prepare(&status, prep, 0, sql, 3, IStatement::PREPARE_PREFETCH_METADATA);
        };
        IStatement* job = prepare("select  * from job\nwhere  note=?");
        IStatement* stock = prepare("select * from  stock \nwhere item=?  ");
        IStatement* mylot = prepare("SELECT MAX(STTYPE),COUNT(*)  FROM SITES\nWHERE  STTYPE LIKE  ?    AND ITEM=? ");
        IStatement* allstock = prepare("select * from allstock\nwhere tel=?");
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
        prep->commit(&status);

        // Keeps the second database's file open, as the program does.
        IAttachment* idle = attach(status, provider, "skuamarsh_2002", "dba", env("SKUA_PASSWORD"));

        Message text1(status, {Text});
        Message text2(status, {Text, Text});
        Message header(status, {Text, Text, Stamp, Stamp, Text, Text, Text, Text, Double, Double, Double, Text, Text,
                                Integer});
        Message item(status, {Text, Text, Text, Text, Text, Money, Money, Stamp, Text, Integer, Stamp, Text, Text});
        std::vector<unsigned char> scratch;

        const std::time_t now = std::time(nullptr);
        const std::tm* t = std::localtime(&now);
        ISC_TIMESTAMP today;
        today.timestamp_date = master->getUtilInterface()->encodeDate(static_cast<unsigned>(t->tm_year + 1900),
                                                                      static_cast<unsigned>(t->tm_mon + 1),
                                                                      static_cast<unsigned>(t->tm_mday));
        today.timestamp_time = 0;

        const auto start = std::chrono::steady_clock::now();
        for (const Note& n : notes) {
            const std::string id = "TRz7" + n.id;
            ITransaction* tra = local->startTransaction(&status, sizeof kTpb, kTpb);
            text1.text(0, n.unit);
            lookup(status, job, tra, text1, scratch);
            for (const Line& l : n.lines) {
                text1.text(0, l.item);
                lookup(status, stock, tra, text1, scratch);
                text2.text(0, l.lot.substr(0, 20));
                text2.text(1, l.item);
                lookup(status, mylot, tra, text2, scratch);
                const std::string expiry = l.expiry.size() == 8
                                               ? l.expiry.substr(6, 2) + "-" + l.expiry.substr(4, 2) + "-" +
                                                     l.expiry.substr(2, 2) + "/" + l.lot.substr(0, 20)
                                               : l.lot;
                text2.text(0, expiry);
                lookup(status, mylot, tra, text2, scratch);
            }
            for (const std::string& site : {n.pharmacy, n.unit}) {
                text1.text(0, site);
                lookup(status, allstock, tra, text1, scratch);
            }

            text1.text(0, id);
            delinv->execute(&status, tra, text1.meta(), text1.data(), nullptr, nullptr);
            delitems->execute(&status, tra, text1.meta(), text1.data(), nullptr, nullptr);

            header.text(0, id);
            header.text(1, n.stay.substr(0, 20));
            header.set(2, today);
            header.set(3, today);
            header.text(4, n.pharmacy.substr(0, 3));
            header.text(5, "530000");
            header.text(6, "701000");
            header.text(7, "7");
            header.null(8);
            header.null(9);
            header.null(10);
            header.text(11, "1");
            header.text(12, n.unit.substr(0, 3));
            header.set(13, 0);
            insinv->execute(&status, tra, header.meta(), header.data(), nullptr, nullptr);
            for (const Line& l : n.lines) {
                item.text(0, id);
                item.text(1, l.item.substr(0, 20));
                item.text(2, n.pharmacy.substr(0, 3));
                item.text(3, l.quantity);
                item.text(4, l.quantity);
                item.set(5, static_cast<ISC_INT64>(1234));
                item.set(6, static_cast<ISC_INT64>(0));
                item.set(7, today);
                item.text(8, "530000");
                item.set(9, 1);
                item.set(10, today);
                item.text(11, l.lot.substr(0, 20));
                item.text(12, n.unit.substr(0, 3));
                insitems->execute(&status, tra, item.meta(), item.data(), nullptr, nullptr);
            }
            net->execute(&status, tra, text1.meta(), text1.data(), nullptr, nullptr);
            tra->commit(&status);

            IAttachment* second = attach(status, provider, "skuamarsh_2002", "dba", env("SKUA_PASSWORD"));
            for (const char* proc : {"EXECUTE PROCEDURE DOINVOICE(?)", "EXECUTE PROCEDURE DOINVOICE2(?)"}) {
                ITransaction* call = second->startTransaction(&status, sizeof kTpb, kTpb);
                second->execute(&status, call, 0, proc, 3, text1.meta(), text1.data(), nullptr, nullptr);
                call->commit(&status);
            }
            second->detach(&status);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("baseline: %zu notes in %.2f s (%.1f notes/s)\n", notes.size(), seconds,
                    static_cast<double>(notes.size()) / seconds);

        for (IStatement* s : {job, stock, mylot, allstock, delinv, delitems, insinv, insitems, net})
            s->free(&status);
        idle->detach(&status);
        local->detach(&status);
    } catch (const FbException& error) {
        char buffer[1024];
        master->getUtilInterface()->formatStatus(buffer, sizeof buffer, error.getStatus());
        std::fprintf(stderr, "import_baseline: %s\n", buffer);
        rc = 1;
    }
    CheckStatusWrapper closing(master->getStatus());
    provider->shutdown(&closing, 10000, fb_shutrsn_app_stopped);
    closing.dispose();
    status.dispose();
    provider->release();
    return rc;
}
