// make_notes: writes realistic pharmacy delivery notes for system tests and
// benchmarks.
//
//   make_notes DIR N LINES [--seed S] [--sql FILE] [--list FILE]
//
// Writes N delivery notes into DIR (made when missing), each a UTF-8 XML file
// named BL-<site>-<id>.xml with LINES article lines, laid out as the notes
// that pharmacies send: the central pharmacy "DRG" delivering to care units
// and to its satellite "MSU", and satellite pharmacies returning what a
// patient did not use (withdrawals). Every note has its own Id_bon_livraison
// (nine digits: the delivery date as YYMMDD and the note's number of that
// day), its own line ids, and lots, expiry dates, quantities and units of
// the articles it carries. The same arguments always give the same bytes;
// the seed chooses the first delivery day and every random choice. The ids
// of one call are distinct; two calls with other seeds may share ids.
//
// --sql FILE writes the lookup rows that the import needs to find what the
//   notes name: the articles (stock), the receiving units (job, by NOTE),
//   the sites and units by the name the notes give them (allstock, by TEL),
//   and every lot of every article, alone and as DD-MM-YY/LOT (SITES). The
//   file is UTF-8 (run it with isql -ch UTF8 -i FILE); every row is inserted
//   only when a row with its key is missing, so the file runs beside the demo
//   rows and may run twice.
// --list FILE writes one line per note, tab-separated: file name,
//   Id_bon_livraison, Contexte, number of lines.
//
// Exit codes: 0 done; 1 a file could not be written; 2 wrong arguments.
// Standard library only.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Element names with accents, as UTF-8 bytes.
const char* const kUniteHebergement = "Unit\xC3\xA9_h\xC3\xA9" "bergement";
const char* const kLibelleUnite = "Libell\xC3\xA9_unit\xC3\xA9";
const char* const kIdSejour = "Id_s\xC3\xA9jour";
const char* const kDhDebut = "Dh_d\xC3\xA9" "but";
const char* const kLibelleComposant = "Libell\xC3\xA9_composant";
const char* const kDatePeremption = "Date_p\xC3\xA9remption";
const char* const kQuantiteLivree = "Quantit\xC3\xA9_composant_livr\xC3\xA9" "e";
const char* const kUnite = "Unit\xC3\xA9";

struct Article {
    const char* code;    // stock.ITEM, at most 20 characters
    const char* label;   // UTF-8, at most 50 characters (stock.DESCR1)
    const char* unit;    // the unit a quantity counts, UTF-8
    const char* pack;    // stock.DESCR2
    const char* category;
    int packSize;
    double price;        // stock.PRICEA, more decimals than a currency amount for some
    bool countsByTen;    // tablets and capsules are delivered in tens
};

// Articles that a hospital pharmacy delivers every day. None of them is in
// the demo rows, so their lookups answer only from the rows of --sql.
const Article kArticles[] = {
    {"PARA1G", "Parac\xC3\xA9tamol 1 g comprim\xC3\xA9", "comprim\xC3\xA9", "Bo\xC3\xAEte de 8", "Antalgiques", 8, 0.0525, true},
    {"IBU400", "Ibuprof\xC3\xA8ne 400 mg comprim\xC3\xA9 pellicul\xC3\xA9", "comprim\xC3\xA9", "Bo\xC3\xAEte de 30", "Antalgiques", 30, 0.041333, true},
    {"KETO100", "K\xC3\xA9toprof\xC3\xA8ne 100 mg/2 ml injectable", "ampoule", "Bo\xC3\xAEte de 10", "Antalgiques", 10, 0.87, false},
    {"TRAM50", "Tramadol 50 mg g\xC3\xA9lule", "g\xC3\xA9lule", "Bo\xC3\xAEte de 30", "Antalgiques", 30, 0.0612, true},
    {"OXYN5", "Oxycodone 5 mg g\xC3\xA9lule", "g\xC3\xA9lule", "Bo\xC3\xAEte de 28", "Stup\xC3\xA9" "fiants", 28, 0.3185, true},
    {"CEFTR1G", "Ceftriaxone 1 g poudre injectable", "flacon", "Bo\xC3\xAEte de 1", "Anti-infectieux", 1, 1.92, false},
    {"AMOXCL1G", "Amoxicilline/ac. clavulanique 1 g/125 mg", "sachet", "Bo\xC3\xAEte de 12", "Anti-infectieux", 12, 0.32125, false},
    {"VANCO500", "Vancomycine 500 mg poudre pour perfusion", "flacon", "Bo\xC3\xAEte de 1", "Anti-infectieux", 1, 3.4, false},
    {"METRO500", "M\xC3\xA9tronidazole 500 mg/100 ml perfusion", "poche", "Carton de 30", "Anti-infectieux", 30, 1.15, false},
    {"HEPA5000", "H\xC3\xA9parine sodique 5 000 UI/ml", "flacon", "Bo\xC3\xAEte de 10", "Anticoagulants", 10, 2.05, false},
    {"TINZ10K", "Tinzaparine 10 000 UI/0,5 ml seringue", "seringue", "Bo\xC3\xAEte de 10", "Anticoagulants", 10, 5.875, false},
    {"OMEP20", "Om\xC3\xA9prazole 20 mg g\xC3\xA9lule gastro-r\xC3\xA9sistante", "g\xC3\xA9lule", "Bo\xC3\xAEte de 28", "Digestif", 28, 0.0925, true},
    {"PANTO40", "Pantoprazole 40 mg poudre injectable", "flacon", "Bo\xC3\xAEte de 1", "Digestif", 1, 2.6, false},
    {"ONDA8", "Ondans\xC3\xA9tron 8 mg/4 ml injectable", "ampoule", "Bo\xC3\xAEte de 5", "Digestif", 5, 1.64, false},
    {"METOC10", "M\xC3\xA9toclopramide 10 mg comprim\xC3\xA9 s\xC3\xA9" "cable", "comprim\xC3\xA9", "Bo\xC3\xAEte de 40", "Digestif", 40, 0.0315, true},
    {"FUROI20", "Furos\xC3\xA9mide 20 mg/2 ml injectable", "ampoule", "Bo\xC3\xAEte de 10", "Diur\xC3\xA9tiques", 10, 0.455, false},
    {"BISO5", "Bisoprolol 5 mg comprim\xC3\xA9", "comprim\xC3\xA9", "Bo\xC3\xAEte de 30", "Cardiologie", 30, 0.06, true},
    {"AMLO5", "Amlodipine 5 mg g\xC3\xA9lule", "g\xC3\xA9lule", "Bo\xC3\xAEte de 30", "Cardiologie", 30, 0.04125, true},
    {"RAMI5", "Ramipril 5 mg comprim\xC3\xA9", "comprim\xC3\xA9", "Bo\xC3\xAEte de 30", "Cardiologie", 30, 0.0735, true},
    {"ATOR20", "Atorvastatine 20 mg comprim\xC3\xA9", "comprim\xC3\xA9", "Bo\xC3\xAEte de 30", "Cardiologie", 30, 0.0905, true},
    {"INSR100", "Insuline rapide 100 UI/ml flacon 10 ml", "flacon", "Bo\xC3\xAEte de 1", "Diab\xC3\xA8te", 1, 14.3, false},
    {"INSL100", "Insuline glargine 100 UI/ml stylo", "stylo", "Bo\xC3\xAEte de 5", "Diab\xC3\xA8te", 5, 11.86, false},
    {"METF850", "Metformine 850 mg comprim\xC3\xA9", "comprim\xC3\xA9", "Bo\xC3\xAEte de 30", "Diab\xC3\xA8te", 30, 0.0245, true},
    {"LEVO75", "L\xC3\xA9vothyroxine 75 \xC2\xB5g comprim\xC3\xA9", "comprim\xC3\xA9", "Bo\xC3\xAEte de 30", "Endocrinologie", 30, 0.0388, true},
    {"PRED20", "Prednisolone 20 mg comprim\xC3\xA9 orodispersible", "comprim\xC3\xA9", "Bo\xC3\xAEte de 20", "Cortico\xC3\xAF" "des", 20, 0.1275, true},
    {"SOLU40", "M\xC3\xA9thylprednisolone 40 mg injectable", "flacon", "Bo\xC3\xAEte de 1", "Cortico\xC3\xAF" "des", 1, 2.98, false},
    {"SALB5", "Salbutamol 5 mg/2,5 ml pour inhalation", "unidose", "Bo\xC3\xAEte de 60", "Pneumologie", 60, 0.2375, false},
    {"DIAZ10", "Diaz\xC3\xA9pam 10 mg/2 ml injectable", "ampoule", "Bo\xC3\xAEte de 6", "Psychiatrie", 6, 0.615, false},
    {"HALO5", "Halop\xC3\xA9ridol 5 mg/ml injectable", "ampoule", "Bo\xC3\xAEte de 5", "Psychiatrie", 5, 0.925, false},
    {"GLUC5-500", "Glucose 5 % 500 ml poche", "poche", "Carton de 20", "Sol\xC3\xA9s", 20, 1.05, false},
    {"RING500", "Ringer lactate 500 ml poche", "poche", "Carton de 20", "Sol\xC3\xA9s", 20, 1.22, false},
    {"KCL10", "Chlorure de potassium 10 % 10 ml ampoule", "ampoule", "Bo\xC3\xAEte de 50", "Sol\xC3\xA9s", 50, 0.33, false},
    {"NACL09-10", "Chlorure de sodium 0,9 % 10 ml ampoule", "ampoule", "Bo\xC3\xAEte de 100", "Sol\xC3\xA9s", 100, 0.145, false},
    {"CHLX-05", "Chlorhexidine alcoolique 0,5 % 250 ml", "flacon", "Carton de 12", "Antiseptiques", 12, 2.4125, false},
    {"COMP-STER", "Compresse st\xC3\xA9rile 10 x 10 cm, sachet de 5", "sachet", "Bo\xC3\xAEte de 50", "Dispositifs", 50, 0.185, false},
    {"SERI10", "Seringue 10 ml Luer lock", "unit\xC3\xA9", "Bo\xC3\xAEte de 100", "Dispositifs", 100, 0.0875, false},
};
constexpr int kArticleCount = static_cast<int>(sizeof kArticles / sizeof kArticles[0]);

// A place that notes name: its name in the notes (allstock.TEL, and job.NOTE
// for a receiving unit; at most 20 characters, the width of the header
// field that holds it), its site code (allstock.ID), its job when it
// receives notes, and whether it is a pharmacy. The demo rows hold some of
// them already, with jobs of their own, which they keep.
struct Place {
    const char* name;
    const char* code;
    const char* site;    // allstock.SITE
    int jobId;           // 0: never a receiving unit
    const char* job;     // job.JOB
    bool pharmacy;
};

const Place kCentral = {"DRG", "DRG", "Pharmacie centrale", 0, "", true};
const Place kSatellite = {"MSU", "MSU", "Pharmacie satellite MSU", 209, "MSU", true};
const Place kReturning[] = {
    {"PUI Sud", "PUS", "Pharmacie site Sud", 0, "", true},
    {"PUI Nord", "PUN", "Pharmacie site Nord", 0, "", true},
};
const Place kUnits[] = {
    {"Cardiologie B", "CAR", "Cardiologie B", 210, "CARDIO-B", false},
    {"P\xC3\xA9" "diatrie", "PED", "P\xC3\xA9" "diatrie", 211, "PEDIA", false},
    {"Urgences", "URG", "Urgences", 212, "URG", false},
    {"R\xC3\xA9" "animation m\xC3\xA9" "dicale", "REA", "R\xC3\xA9" "animation m\xC3\xA9" "dicale", 201, "REA-MED", false},
    {"G\xC3\xA9riatrie A", "GEA", "G\xC3\xA9riatrie A", 202, "GERIA-A", false},
    {"Oncologie", "ONC", "Oncologie", 203, "ONCO", false},
    {"Chirurgie visc\xC3\xA9rale", "CHV", "Chirurgie visc\xC3\xA9rale", 204, "CHIR-VISC", false},
    {"N\xC3\xA9phrologie", "NEP", "N\xC3\xA9phrologie", 205, "NEPHRO", false},
    {"Maternit\xC3\xA9", "MAT", "Maternit\xC3\xA9", 206, "MATER", false},
    {"M\xC3\xA9" "decine interne 2", "MI2", "M\xC3\xA9" "decine interne 2", 207, "MED-INT-2", false},
    {"Soins palliatifs", "SPA", "Soins palliatifs", 208, "SOINS-PAL", false},
};
constexpr int kUnitCount = static_cast<int>(sizeof kUnits / sizeof kUnits[0]);

const char* const kComments[] = {
    "Traitement \xC3\xA0 d\xC3\xA9" "buter ce jour \xE2\x80\x93 voir prescription n\xC2\xB0 ",
    "Livraison urgente, \xC3\xA0 ranger au r\xC3\xA9" "frig\xC3\xA9rateur (2 \xC2\xB0" "C \xC3\xA0 8 \xC2\xB0" "C)",
    "Dotation hebdomadaire du service",
    "Compl\xC3\xA9ment de dotation \xE2\x80\x93 rupture signal\xC3\xA9" "e par l'\xC5\x93uvre de garde",
};
const char* const kReturnReasons[] = {
    "Fin de traitement & sortie du patient",
    "Arr\xC3\xAAt du traitement sur avis m\xC3\xA9" "dical",
    "Transfert du patient vers un autre \xC3\xA9tablissement",
    "Erreur de dispensation <corrig\xC3\xA9" "e>",
};

// Deterministic choices: mt19937 is the same everywhere; the reductions
// below do not depend on the standard library's distributions.
class Choice {
public:
    explicit Choice(std::uint32_t seed) : m_engine(seed) {}
    int below(int n) { return static_cast<int>(m_engine() % static_cast<std::uint32_t>(n)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool percent(int p) { return below(100) < p; }

private:
    std::mt19937 m_engine;
};

struct Date {
    int year;
    int month;
    int day;
};

// Days since 1970-01-01 and back (proleptic Gregorian calendar).
long daysFromCivil(Date d)
{
    const int y = d.year - (d.month <= 2 ? 1 : 0);
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (d.month + (d.month > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

Date civilFromDays(long z)
{
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0)), month, day};
}

Date lastDayOfMonth(int year, int month)
{
    const int nextYear = month == 12 ? year + 1 : year;
    const int nextMonth = month == 12 ? 1 : month + 1;
    return civilFromDays(daysFromCivil({nextYear, nextMonth, 1}) - 1);
}

std::string digits(long value, int width)
{
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width)
        text.insert(0, static_cast<size_t>(width) - text.size(), '0');
    return text;
}

std::string yyyymmdd(Date d)
{
    return digits(d.year, 4) + digits(d.month, 2) + digits(d.day, 2);
}

// The form in which the stock table keeps an expiry date with a lot.
std::string ddmmyy(Date d)
{
    return digits(d.day, 2) + "-" + digits(d.month, 2) + "-" + digits(d.year % 100, 2);
}

std::string xmlText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string sqlText(const std::string& text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// An EAN-13 code of the French medicine range with its check digit.
std::string barcode(int article)
{
    std::string code = "34009" + digits(3000000L + 7919L * article, 7);
    int sum = 0;
    for (size_t i = 0; i < code.size(); ++i)
        sum += (code[i] - '0') * (i % 2 == 0 ? 1 : 3);
    return code + static_cast<char>('0' + (10 - sum % 10) % 10);
}

struct Lot {
    std::string code;
    Date expiry;
};

// Each article comes in a few lots, expiring one to three years after the
// first delivery day.
std::vector<std::vector<Lot>> makeLots(Choice& choice, Date firstDay)
{
    std::vector<std::vector<Lot>> lots(kArticleCount);
    const char letters[] = "ABCDEFGHJKLMNPRSTUVWXYZ";
    for (int a = 0; a < kArticleCount; ++a) {
        const int count = choice.between(2, 4);
        std::set<std::string> taken;
        while (static_cast<int>(lots[a].size()) < count) {
            const int monthsAhead = choice.between(12, 36);
            const int months = firstDay.year * 12 + (firstDay.month - 1) + monthsAhead;
            const Date expiry = lastDayOfMonth(months / 12, months % 12 + 1);
            // Manufacturers write the month of making and a batch letter.
            const int madeMonths = months - 36;
            std::string code;
            code += kArticles[a].code[0];
            code += digits((madeMonths / 12) % 100, 2) + digits(madeMonths % 12 + 1, 2);
            code += letters[choice.below(static_cast<int>(sizeof letters) - 1)];
            code += std::to_string(choice.between(1, 9));
            if (taken.insert(code).second)
                lots[a].push_back({code, expiry});
        }
    }
    return lots;
}

struct NoteLine {
    int article;
    int lot;
    int quantity;
    bool codeNine;  // named by Code_composant_9 instead of Code_composant_1
};

enum class Kind { ToUnit, ToSatellite, Return };

struct Note {
    std::string id;       // Id_bon_livraison
    Kind kind;
    const Place* from;
    const Place* to;
    std::string context;  // Contexte
    Date day;
    int minuteOfDay;
    std::vector<NoteLine> lines;
    std::string stay;     // Id_séjour, empty when the note names no patient
    int room;
    int comment;          // index in kComments, -1 for none
    int reason;           // index in kReturnReasons, for returns
};

std::string fileNameOf(const Note& note)
{
    return "BL-" + std::string(note.from->code) + "-" + note.id + ".xml";
}

Note makeNote(Choice& choice, int number, Date firstDay, int perDay, int lineCount)
{
    Note note;
    const int dayIndex = number / perDay;
    const int ofDay = number % perDay;
    note.day = civilFromDays(daysFromCivil(firstDay) + dayIndex);
    note.id = digits(note.day.year % 100, 2) + digits(note.day.month, 2) + digits(note.day.day, 2) + digits(ofDay + 1, 3);
    // Spread over the working day, 07:00 to 19:00, in order of their number.
    note.minuteOfDay = 7 * 60 + ofDay * (12 * 60) / perDay + choice.below(std::max(1, 12 * 60 / perDay));

    const int roll = choice.below(100);
    note.kind = roll < 60 ? Kind::ToUnit : roll < 75 ? Kind::ToSatellite : Kind::Return;
    note.comment = -1;
    note.reason = 0;
    note.room = 0;
    switch (note.kind) {
    case Kind::ToUnit:
        note.from = &kCentral;
        note.to = &kUnits[choice.below(kUnitCount)];
        note.context = "2";
        break;
    case Kind::ToSatellite:
        note.from = &kCentral;
        note.to = &kSatellite;
        note.context = "7";
        break;
    case Kind::Return:
        note.from = &kReturning[choice.below(2)];
        note.to = &kUnits[choice.below(kUnitCount)];
        note.context = "6";
        note.reason = choice.below(static_cast<int>(sizeof kReturnReasons / sizeof kReturnReasons[0]));
        break;
    }
    if (note.kind != Kind::ToSatellite) {
        note.stay = "S" + digits(note.day.year % 100, 2) + "-" + digits(choice.between(1, 9999999), 7);
        note.room = choice.between(101, 548);
    }
    if (note.kind == Kind::ToUnit && choice.percent(30))
        note.comment = choice.below(static_cast<int>(sizeof kComments / sizeof kComments[0]));

    std::vector<int> pool;
    for (int a = 0; a < kArticleCount; ++a)
        pool.push_back(a);
    for (int i = 0; i < lineCount; ++i) {
        // Distinct articles while the catalogue lasts.
        if (pool.empty())
            for (int a = 0; a < kArticleCount; ++a)
                pool.push_back(a);
        const int pick = choice.below(static_cast<int>(pool.size()));
        const int article = pool[static_cast<size_t>(pick)];
        pool.erase(pool.begin() + pick);
        NoteLine line;
        line.article = article;
        line.lot = -1;  // chosen with the lots
        line.quantity = kArticles[article].countsByTen ? 10 * choice.between(1, 12) : choice.between(1, 24);
        if (note.kind == Kind::Return)
            line.quantity = std::max(1, line.quantity / 4);
        line.codeNine = note.kind == Kind::Return && choice.percent(30);
        note.lines.push_back(line);
    }
    return note;
}

void element(std::string& out, int indent, const std::string& name, const std::string& value)
{
    out.append(static_cast<size_t>(indent), ' ');
    out += "<" + name + ">" + xmlText(value) + "</" + name + ">\n";
}

void open(std::string& out, int indent, const std::string& name)
{
    out.append(static_cast<size_t>(indent), ' ');
    out += "<" + name + ">\n";
}

void close(std::string& out, int indent, const std::string& name)
{
    out.append(static_cast<size_t>(indent), ' ');
    out += "</" + name + ">\n";
}

std::string noteXml(const Note& note, const std::vector<std::vector<Lot>>& lots)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (note.kind == Kind::ToSatellite)
        out += "<!-- Transfert de la pharmacie centrale vers la pharmacie satellite MSU -->\n";
    open(out, 0, "Bon_livraison");
    element(out, 2, "Id_bon_livraison", note.id);
    element(out, 2, "Pharmacie", note.from->name);
    element(out, 2, "Contexte", note.context);
    element(out, 2, "Retrait", note.kind == Kind::Return ? "True" : "False");
    const std::string when = yyyymmdd(note.day) + digits(note.minuteOfDay / 60, 2) + digits(note.minuteOfDay % 60, 2) + "00";
    element(out, 2, note.kind == Kind::Return ? kDhDebut : "Dh_livraison", when);
    if (note.stay.empty()) {
        open(out, 2, "Destination");
        element(out, 4, kUniteHebergement, note.to->name);
        element(out, 4, kLibelleUnite, note.to->site);
        close(out, 2, "Destination");
    } else {
        open(out, 2, "Patient");
        element(out, 4, kIdSejour, note.stay);
        element(out, 4, kUniteHebergement, note.to->name);
        element(out, 4, "Chambre", std::to_string(note.room));
        close(out, 2, "Patient");
    }
    if (note.kind == Kind::Return) {
        out += "  <Motif_retrait><![CDATA[" + std::string(kReturnReasons[note.reason]) + "]]></Motif_retrait>\n";
    }
    if (note.comment >= 0) {
        std::string comment = kComments[note.comment];
        if (note.comment == 0)
            comment += std::to_string(10000 + std::stoi(note.id.substr(4)) % 90000);
        element(out, 2, "Commentaire", comment);
    }
    open(out, 2, "Lignes");
    for (size_t i = 0; i < note.lines.size(); ++i) {
        const NoteLine& line = note.lines[i];
        const Article& article = kArticles[line.article];
        const Lot& lot = lots[static_cast<size_t>(line.article)][static_cast<size_t>(line.lot)];
        open(out, 4, "Ligne_bon_livraison");
        element(out, 6, "Id_ligne_bon_livraison", note.id + "-" + digits(static_cast<long>(i) + 1, 2));
        if (line.codeNine) {
            element(out, 6, "Code_composant_9", article.code);
        } else {
            element(out, 6, "Code_composant_1", article.code);
            element(out, 6, "Code_composant_2", barcode(line.article));
        }
        element(out, 6, kLibelleComposant, article.label);
        element(out, 6, "Lot", lot.code);
        element(out, 6, kDatePeremption, yyyymmdd(lot.expiry));
        open(out, 6, kQuantiteLivree);
        element(out, 8, "Nombre", std::to_string(line.quantity));
        element(out, 8, kUnite, article.unit);
        close(out, 6, kQuantiteLivree);
        close(out, 4, "Ligne_bon_livraison");
    }
    close(out, 2, "Lignes");
    close(out, 0, "Bon_livraison");
    return out;
}

std::string insertIfMissing(const std::string& table, const std::string& columns, const std::string& values,
                            const std::string& key)
{
    return "INSERT INTO " + table + " (" + columns + ")\n  SELECT " + values + " FROM RDB$DATABASE\n  WHERE NOT EXISTS (SELECT 1 FROM " +
           table + " WHERE " + key + ");\n";
}

std::string price(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
}

std::string lookupSql(const std::vector<Note>& notes, const std::vector<std::vector<Lot>>& lots, std::uint32_t seed)
{
    std::set<int> articles;
    std::set<const Place*> places;
    std::set<std::tuple<std::string, int, int>> siteLots;  // site code, article, lot
    for (const Note& note : notes) {
        places.insert(note.from);
        places.insert(note.to);
        for (const NoteLine& line : note.lines) {
            articles.insert(line.article);
            siteLots.insert({note.from->code, line.article, line.lot});
        }
    }
    // In a fixed order, whatever the addresses.
    std::vector<const Place*> ordered(places.begin(), places.end());
    std::sort(ordered.begin(), ordered.end(),
              [](const Place* a, const Place* b) { return std::string(a->code) < std::string(b->code); });

    std::string sql;
    sql += "/* Lookup rows for " + std::to_string(notes.size()) + " delivery notes made by make_notes (seed " +
           std::to_string(seed) + ").\n"
           "   Character set: UTF8. Run with isql -ch UTF8 -i FILE (isql drops bytes\n"
           "   above 127 read from standard input under the C locale).\n"
           "   Each row is inserted only when no row with its key exists. */\n\n";

    sql += "/* Articles (stock, by ITEM). */\n";
    for (int a : articles) {
        const Article& article = kArticles[a];
        sql += insertIfMissing(
            "stock", "ITEM, DESCR1, DESCR2, CATEGORY, SUPPLIER, BARCODE1, SALESCURRID, PACK, BCOSTLC, PRICEA, PRICEB",
            sqlText(article.code) + ", " + sqlText(article.label) + ", " + sqlText(article.pack) + ", " +
                sqlText(article.category) + ", 'CENTRALE', " + sqlText(barcode(a)) + ", 1, " +
                std::to_string(article.packSize) + ", " + price(article.price * 0.85) + ", " + price(article.price) + ", " +
                price(article.price),
            "ITEM = " + sqlText(article.code));
    }

    sql += "\n/* Receiving units (job, by NOTE). */\n";
    for (const Place* place : ordered) {
        if (place->jobId == 0)
            continue;
        sql += insertIfMissing("job", "ID, JOB, NOTE, BUGETINCOM, BUDGETEXP, PERC, STARTDATE, ENDDATE",
                               std::to_string(place->jobId) + ", " + sqlText(place->job) + ", " + sqlText(place->name) +
                                   ", 0, 20000, 0, '2024-01-01 00:00:00', '2026-12-31 23:59:59'",
                               "NOTE = " + sqlText(place->name));
    }

    sql += "\n/* Sites and units by the name the notes give them (allstock, by TEL). */\n";
    for (const Place* place : ordered) {
        sql += insertIfMissing("allstock", "ID, SITE, STACTIVE, TEL, MYCHECK",
                               sqlText(place->code) + ", " + sqlText(place->site) + ", 'True', " + sqlText(place->name) +
                                   ", " + (place->pharmacy ? "1" : "0"),
                               "TEL = " + sqlText(place->name));
    }

    sql += "\n/* Lots by site and article, alone and with their expiry date (SITES). */\n";
    for (const auto& [site, article, lotIndex] : siteLots) {
        const Lot& lot = lots[static_cast<size_t>(article)][static_cast<size_t>(lotIndex)];
        const std::string item = kArticles[article].code;
        for (const std::string& sttype : {lot.code, ddmmyy(lot.expiry) + "/" + lot.code}) {
            sql += insertIfMissing("SITES", "SITE, ITEM, STTYPE, QTY",
                                   sqlText(site) + ", " + sqlText(item) + ", " + sqlText(sttype) + ", 500",
                                   "SITE = " + sqlText(site) + " AND ITEM = " + sqlText(item) + " AND STTYPE = " + sqlText(sttype));
        }
    }
    sql += "\nCOMMIT;\n";
    return sql;
}

bool writeFile(const fs::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        std::cerr << "make_notes: cannot write " << path.string() << "\n";
        return false;
    }
    return true;
}

int usage(const std::string& problem)
{
    std::cerr << "make_notes: " << problem << "\n"
              << "usage: make_notes DIR N LINES [--seed S] [--sql FILE] [--list FILE]\n";
    return 2;
}

bool parseCount(const std::string& text, long low, long high, long& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    value = std::stol(text);
    return value >= low && value <= high;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<std::string> positional;
    std::uint32_t seed = 1;
    std::string sqlPath;
    std::string listPath;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--seed" || arg == "--sql" || arg == "--list") {
            if (i + 1 >= args.size())
                return usage(arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--seed") {
                long parsed = 0;
                if (!parseCount(value, 0, 999999999, parsed))
                    return usage("--seed takes a number from 0 to 999999999");
                seed = static_cast<std::uint32_t>(parsed);
            } else if (arg == "--sql") {
                sqlPath = value;
            } else {
                listPath = value;
            }
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 3)
        return usage("DIR, N and LINES are needed");
    long count = 0;
    long lineCount = 0;
    // 999 notes a day over at most 1000 days keep the ids at nine digits.
    if (!parseCount(positional[1], 1, 900000, count))
        return usage("N takes a number from 1 to 900000");
    if (!parseCount(positional[2], 1, 99, lineCount))
        return usage("LINES takes a number from 1 to 99");

    const fs::path dir = positional[0];
    std::error_code error;
    fs::create_directories(dir, error);
    if (!fs::is_directory(dir)) {
        std::cerr << "make_notes: cannot create the folder " << dir.string() << "\n";
        return 1;
    }

    Choice choice(seed);
    // A first day in 2024 or 2025 and a day's volume between 60 and 120
    // notes, both chosen by the seed; at most 999 a day.
    const Date firstDay = civilFromDays(daysFromCivil({2024, 1, 2}) + choice.below(700));
    const int perDay = choice.between(60, 120);
    const auto lots = makeLots(choice, firstDay);

    std::vector<Note> notes;
    notes.reserve(static_cast<size_t>(count));
    for (long n = 0; n < count; ++n) {
        Note note = makeNote(choice, static_cast<int>(n), firstDay, perDay, static_cast<int>(lineCount));
        for (NoteLine& line : note.lines)
            line.lot = choice.below(static_cast<int>(lots[static_cast<size_t>(line.article)].size()));
        notes.push_back(std::move(note));
    }

    std::string list;
    for (const Note& note : notes) {
        if (!writeFile(dir / fileNameOf(note), noteXml(note, lots)))
            return 1;
        list += fileNameOf(note) + "\t" + note.id + "\t" + note.context + "\t" + std::to_string(note.lines.size()) + "\n";
    }
    if (!sqlPath.empty() && !writeFile(sqlPath, lookupSql(notes, lots, seed)))
        return 1;
    if (!listPath.empty() && !writeFile(listPath, list))
        return 1;
    return 0;
}
