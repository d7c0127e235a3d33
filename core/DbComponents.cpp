/*
 * Builds the database objects as one unit: a session with the local connection `server` and the
 * second connection `skua`, the statements and stored procedures on them, and an idle second
 * attachment under its own session `keeper`. Each statement gets its fixed SQL text and, when it
 * returns rows, the result columns it expects with their kinds. The constructor body then sets
 * server name, user name and password on each connection. Passwords are read from the environment
 * once, during construction, so a later change of a variable is not seen.
 */
#include "core/DbComponents.h"

#include <cstdlib>

namespace sqltext {
const char* const kStock = "select * from  stock \nwhere item=:myitem  ";
const char* const kJob = "select  * from job\nwhere  note=:myjob";
const char* const kQuery2 = "select * from allstock\nwhere tel=:mytel";
const char* const kMylot = "SELECT MAX(STTYPE),COUNT(*)  FROM SITES\nWHERE  STTYPE LIKE  :MYLOT    AND ITEM=:MYITEM ";
const char* const kDelinv = "delete from invoice where id=:myid";
const char* const kDelitems = "delete from items where mid=:myid";
const char* const kInsinv =
    "insert into invoice(id,ref,fdate,fidate,currid,currval,site,sid,\n"
    "ssid,note,subtotal,vat,net,netlc,user_,yesno,ftype,currvallc,TSITE,job)\n"
    "values(:d,:ref,:fdate,:iFdate,1,1,:SITE,\n"
    ":mysid,:myssid,:note,:mynet,0,:mynet,:mynet,'DX','ALL',:MYFTYPE,1500,:TSITE,:myjob);";
const char* const kInsitems =
    "insert into items(mid,item,site,frac,allqty,price,vat,vatamount,total,fdate,sid,\n"
    "ftype,currval,currvallc,fidate,sttype,TSITE)\n"
    "values (:Mid,:item,:SITE,:qty,:qty,:price,0,0,:mynet,\n"
    ":fdate,:sid1,:MYFTYPE,1,1500,:fidate,:sttype,:TSITE);";
const char* const kNetUpdate =
    "UPDATE INVOICE SET NET=(SELECT SUM(TOTAL) FROM ITEMS WHERE MID=INVOICE.ID) WHERe ID=?";
const char* const kDefaultServerName = "D:\\skua2012\\emptydata.QWX";
const char* const kSecondAlias = "skuamarsh_2002";
} // namespace sqltext

namespace {

// An unset variable and one set to an empty value both give an empty password, and neither case is
// reported.
std::string envOrEmpty(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::vector<ColumnDecl> texts(std::initializer_list<const char*> names)
{
    std::vector<ColumnDecl> out;
    for (const char* n : names)
        out.push_back({n, ColumnKind::Text});
    return out;
}

// Appends after what is already in the list, so a column list is its calls joined in call order.
void add(std::vector<ColumnDecl>& to, ColumnKind kind, std::initializer_list<const char*> names)
{
    for (const char* n : names)
        to.push_back({n, kind});
}

// Thirteen text columns, one integer and seventeen float columns. As the read test shows, a
// declared column that the result lacks, or that has another type, makes open fail.
std::vector<ColumnDecl> stockColumns()
{
    auto d = texts({"ITEM", "DESCR1", "DESCR2", "CATEGORY", "SUBCAT1", "SUBCAT2", "WHEREIS", "SUPPLIER", "MASDAR",
                    "BARCODE1", "BARCODE2", "BARCODE3", "BARCODE4"});
    add(d, ColumnKind::Integer, {"SALESCURRID"});
    add(d, ColumnKind::Float,
        {"PACK", "BCOSTUS", "BCOSTLC", "POSPRICE1", "PRICEA", "PRICEB", "PRICEC", "PRICED", "PRICEE", "PRICEF", "PACK1",
         "PACK2", "PACK3", "PACK4", "PRICE1", "PRICE2", "PRICE3"});
    return d;
}

std::vector<ColumnDecl> jobColumns()
{
    std::vector<ColumnDecl> d;
    add(d, ColumnKind::Integer, {"ID"});
    add(d, ColumnKind::Text, {"JOB", "NOTE"});
    add(d, ColumnKind::Float, {"BUGETINCOM", "BUDGETEXP", "PERC"});
    add(d, ColumnKind::DateTime, {"STARTDATE", "ENDDATE"});
    return d;
}

std::vector<ColumnDecl> allstockColumns()
{
    auto d = texts({"ID", "SITE", "STACTIVE", "TEL"});
    add(d, ColumnKind::Integer, {"MYCHECK"});
    return d;
}

// MAX takes the query's MAX(STTYPE) and COUNT its COUNT(*).
std::vector<ColumnDecl> mylotColumns()
{
    std::vector<ColumnDecl> d;
    add(d, ColumnKind::Text, {"MAX"});
    add(d, ColumnKind::Integer, {"COUNT"});
    return d;
}

} // namespace

// Members are built in their declaration order, which this list follows. Session1 therefore exists
// before the connections that take it, server and skua before the statements and procedures on
// them, and keeper before skuaIdle.
DbComponents::DbComponents()
    : Session1("myss")
    , server(Session1, "localdata")
    , skua(Session1, "skua")
    , Query1(server)
    , stock(server, sqltext::kStock, stockColumns(), Statement::Markers::WideText)
    , job(server, sqltext::kJob, jobColumns(), Statement::Markers::WideText)
    , Query2(server, sqltext::kQuery2, allstockColumns(), Statement::Markers::WideText)
    , MYLOT(server, sqltext::kMylot, mylotColumns(), Statement::Markers::WideText)
    , delinv(server, sqltext::kDelinv, {}, Statement::Markers::WideText)
    , delitems(server, sqltext::kDelitems, {}, Statement::Markers::WideText)
    , insinv(server, sqltext::kInsinv)
    , insitems(server, sqltext::kInsitems)
    , PSKUA(skua, "DOINVOICE", {"MID"})
    , pskua2(skua, "DOINVOICE2", {"MID"})
    , keeper("keeper")
    , skuaIdle(keeper, "skua-idle")
{
    server.setParam("SERVER NAME", sqltext::kDefaultServerName);
    server.setParam("USER NAME", "quillware");
    server.setParam("PASSWORD", envOrEmpty("LOCALDATA_PASSWORD"));
    skua.setParam("SERVER NAME", sqltext::kSecondAlias);
    skua.setParam("USER NAME", "dba");
    skua.setParam("PASSWORD", envOrEmpty("SKUA_PASSWORD"));
    // A second database that stops answering does not hold the program.
    skua.setAnswerLimit(std::chrono::seconds(kSecondAnswerSeconds));
    // The idle attachment uses the same alias and credentials as skua, with no answer limit set.
    skuaIdle.setParam("SERVER NAME", sqltext::kSecondAlias);
    skuaIdle.setParam("USER NAME", "dba");
    skuaIdle.setParam("PASSWORD", envOrEmpty("SKUA_PASSWORD"));
}
