#include "app/Journal.h"

#include "core/Cp1252.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The rewritable start of every line: {"count":NNNNNNNNNN,"last":"<29>",
constexpr std::string_view kCountKey = "{\"count\":";
constexpr std::string_view kLastKey = ",\"last\":\"";
constexpr size_t kCountWidth = 10;
constexpr size_t kTimeWidth = 29;
constexpr size_t kPrefixSize = kCountKey.size() + kCountWidth + kLastKey.size() + kTimeWidth + 2;

std::string prefixOf(const JournalEntry& entry)
{
    char count[kCountWidth + 1];
    std::snprintf(count, sizeof count, "%10d", entry.count);
    return std::string(kCountKey) + count + std::string(kLastKey) + journalTime(entry.last) + "\",";
}

bool hasPrefixShape(std::string_view line)
{
    return line.size() > kPrefixSize && line.substr(0, kCountKey.size()) == kCountKey
        && line.substr(kCountKey.size() + kCountWidth, kLastKey.size()) == kLastKey
        && line.substr(kPrefixSize - 2, 2) == "\",";
}

QString text(const std::string& bytes)
{
    return cp1252ToQString(bytes);
}

std::string bytes(const QJsonValue& value)
{
    return qStringToCp1252(value.toString());
}

// Everything of the entry but count and last, as the end of a line: the
// object without its opening brace.
std::string tailOf(const JournalEntry& entry)
{
    QJsonObject object = journalObject(entry);
    object.remove(QStringLiteral("count"));
    object.remove(QStringLiteral("last"));
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return json.mid(1).toStdString();
}

QDateTime timeFromText(const QString& text)
{
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(std::move(line));
    return lines;
}

std::string systemError(const char* what, const std::string& path)
{
    return std::string(what) + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::string journalTime(const QDateTime& time)
{
    const QDateTime local = time.toLocalTime();
    const QDate d = local.date();
    const QTime t = local.time();
    const int offset = local.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", d.year(), d.month(), d.day(),
                  t.hour(), t.minute(), t.second(), t.msec(), offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return buffer;
}

QJsonObject journalObject(const JournalEntry& entry)
{
    const FileOutcome& o = entry.outcome;
    QJsonObject object;
    object.insert(QStringLiteral("count"), entry.count);
    object.insert(QStringLiteral("last"), QString::fromStdString(journalTime(entry.last)));
    object.insert(QStringLiteral("time"), QString::fromStdString(journalTime(entry.time)));
    object.insert(QStringLiteral("kind"), QString::fromLatin1(kindName(o.kind)));
    object.insert(QStringLiteral("file"), text(o.fileName()));
    object.insert(QStringLiteral("path"), text(o.path));
    if (o.size >= 0)
        object.insert(QStringLiteral("size"), static_cast<double>(o.size));
    if (o.modifiedMs != 0)
        object.insert(QStringLiteral("modified"),
                      QString::fromStdString(journalTime(QDateTime::fromMSecsSinceEpoch(o.modifiedMs))));
    if (!o.invoiceId.empty())
        object.insert(QStringLiteral("invoice"), text(o.invoiceId));
    if (!o.message.empty())
        object.insert(QStringLiteral("message"), text(o.message));
    return object;
}

std::optional<JournalEntry> parseJournalLine(std::string_view line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const auto kind = kindFromName(bytes(object.value(QStringLiteral("kind"))));
    JournalEntry entry;
    entry.time = timeFromText(object.value(QStringLiteral("time")).toString());
    entry.last = timeFromText(object.value(QStringLiteral("last")).toString());
    entry.count = object.value(QStringLiteral("count")).toInt(0);
    if (!kind || !entry.time.isValid() || entry.count < 1)
        return std::nullopt;
    if (!entry.last.isValid())
        entry.last = entry.time;
    FileOutcome& o = entry.outcome;
    o.kind = *kind;
    o.path = bytes(object.value(QStringLiteral("path")));
    o.size = static_cast<std::int64_t>(object.value(QStringLiteral("size")).toDouble(-1));
    const QDateTime modified = timeFromText(object.value(QStringLiteral("modified")).toString());
    o.modifiedMs = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
    o.invoiceId = bytes(object.value(QStringLiteral("invoice")));
    o.message = bytes(object.value(QStringLiteral("message")));
    return entry;
}

JournalFile::JournalFile(std::string path, std::int64_t rotateBytes)
    : m_path(std::move(path))
    , m_rotateBytes(rotateBytes)
{
}

// The latest entry of each path in the current file, with the place of its
// line, so that a repeat after a restart is still counted up.
void JournalFile::load()
{
    m_loaded = true;
    std::ifstream in(m_path, std::ios::binary);
    std::string line;
    std::int64_t offset = 0;
    while (std::getline(in, line)) {
        const std::int64_t lineOffset = offset;
        offset += static_cast<std::int64_t>(line.size()) + 1;
        auto entry = parseJournalLine(line);
        if (!entry)
            continue;
        Latest latest{*entry, -1, {}};
        if (hasPrefixShape(line)) {
            latest.offset = lineOffset;
            latest.tail = line.substr(kPrefixSize);
        }
        m_latest[entry->outcome.path] = std::move(latest);
    }
}

// Rewrites count and last of the entry's line, after making sure that the
// line is still there (another process may have rotated the file).
bool JournalFile::rewrite(const Latest& latest)
{
    if (latest.offset < 0)
        return false;
    const int fd = ::open(m_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const size_t size = kPrefixSize + latest.tail.size();
    std::string found(size, '\0');
    bool done = ::pread(fd, found.data(), size, latest.offset) == static_cast<ssize_t>(size) && hasPrefixShape(found)
        && found.compare(kPrefixSize, std::string::npos, latest.tail) == 0;
    if (done) {
        const std::string prefix = prefixOf(latest.entry);
        done = ::pwrite(fd, prefix.data(), prefix.size(), latest.offset) == static_cast<ssize_t>(prefix.size());
        if (!done)
            m_writeProblem = systemError("cannot write", m_path);
    }
    ::close(fd);
    return done;
}

// Appends the entry's line, rotating first when the file would grow past
// its limit. Returns the line's offset (-1 when it could not be written) and
// sets tail to its rewritable end.
std::int64_t JournalFile::append(const JournalEntry& entry, std::string& tail)
{
    tail = tailOf(entry);
    const std::string line = prefixOf(entry) + tail + "\n";

    struct stat info {};
    if (::stat(m_path.c_str(), &info) == 0 && info.st_size > 0
        && info.st_size + static_cast<std::int64_t>(line.size()) > m_rotateBytes) {
        if (std::rename(m_path.c_str(), (m_path + ".1").c_str()) != 0) {
            m_writeProblem = systemError("cannot rotate", m_path);
            return -1;
        }
        for (auto& [path, latest] : m_latest)
            latest.offset = -1;
    }

    const int fd = ::open(m_path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        m_writeProblem = systemError("cannot open", m_path);
        return -1;
    }
    // A line torn by a crash is ended first, so that it spoils no other.
    std::string written = line;
    char lastByte = '\n';
    if (::fstat(fd, &info) == 0 && info.st_size > 0 && ::pread(fd, &lastByte, 1, info.st_size - 1) == 1
        && lastByte != '\n')
        written.insert(0, 1, '\n');
    const bool complete = ::write(fd, written.data(), written.size()) == static_cast<ssize_t>(written.size());
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (complete)
        m_writeProblem.clear();
    else
        m_writeProblem = systemError("cannot write", m_path);
    ::close(fd);
    if (!complete || end < 0)
        return -1;
    return static_cast<std::int64_t>(end) - static_cast<std::int64_t>(line.size());
}

JournalRecord JournalFile::record(const FileOutcome& outcome, const QDateTime& when)
{
    if (!m_loaded)
        load();
    const auto found = m_latest.find(outcome.path);
    if (found != m_latest.end() && found->second.entry.outcome.sameAs(outcome)) {
        Latest& latest = found->second;
        ++latest.entry.count;
        latest.entry.last = when;
        if (rewrite(latest))
            m_writeProblem.clear();
        else
            latest.offset = append(latest.entry, latest.tail);
        return {latest.entry, true};
    }

    Latest latest{JournalEntry{outcome, when, when, 1}, -1, {}};
    latest.offset = append(latest.entry, latest.tail);
    m_latest[outcome.path] = latest;
    return {latest.entry, false};
}

std::vector<JournalEntry> JournalFile::entries(const JournalFilter& filter) const
{
    std::vector<JournalEntry> all;
    // An entry carried on into the new file after a rotation, or written
    // again after its line could not be rewritten, is the same entry: the
    // later line holds its count.
    std::map<std::pair<std::string, qint64>, size_t> index;
    for (const std::string& file : {m_path + ".1", m_path}) {
        for (const std::string& line : readLines(file)) {
            auto entry = parseJournalLine(line);
            if (!entry)
                continue;
            const auto key = std::make_pair(entry->outcome.path, entry->time.toMSecsSinceEpoch());
            const auto at = index.find(key);
            if (at != index.end()) {
                all[at->second] = std::move(*entry);
            } else {
                index.emplace(key, all.size());
                all.push_back(std::move(*entry));
            }
        }
    }

    std::vector<JournalEntry> chosen;
    for (JournalEntry& entry : all) {
        if (filter.failedOnly && !isFailure(entry.outcome.kind))
            continue;
        if (filter.since.isValid() && entry.last < filter.since)
            continue;
        chosen.push_back(std::move(entry));
    }
    if (filter.newest > 0 && chosen.size() > static_cast<size_t>(filter.newest))
        chosen.erase(chosen.begin(), chosen.end() - filter.newest);
    return chosen;
}
