#include "app/Journal.h"

#include "core/Cp1252.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

// A line that cannot be an entry worth indexing: a success (which never
// repeats). The kind's key and value cannot occur inside a JSON string, where
// every quotation mark is escaped, so the text alone tells without parsing.
bool isSuccessLine(std::string_view line)
{
    return line.find("\"kind\":\"imported\"") != std::string_view::npos
        || line.find("\"kind\":\"handed-off-later\"") != std::string_view::npos;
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

JournalFile::JournalFile(std::string path, std::int64_t rotateBytes, std::int64_t tailBytes)
    : m_path(std::move(path))
    , m_rotateBytes(rotateBytes)
    , m_tailBytes(tailBytes)
{
}

// The latest entry of each path in the current file, with the place of its
// line, so that a repeat after a restart is still counted up. Only the end
// of the file is read (m_tailBytes): a file that grew past its rotation
// limit (written by something else, or never rotated) costs no more.
void JournalFile::load()
{
    m_loaded = true;
    forEachJournalLine(m_path, m_tailBytes, [this](std::int64_t offset, std::string_view line) {
        // A success is never counted up, and ends its path's earlier
        // failure: parsed only when there is one to end.
        if (isSuccessLine(line)) {
            if (m_latest.empty())
                return;
            QJsonParseError error{};
            const QJsonDocument document =
                QJsonDocument::fromJson(QByteArray(line.data(), static_cast<qsizetype>(line.size())), &error);
            if (error.error == QJsonParseError::NoError && document.isObject())
                m_latest.erase(bytes(document.object().value(QStringLiteral("path"))));
            return;
        }
        auto entry = parseJournalLine(line);
        if (!entry)
            return;
        Latest latest{*entry, -1, {}, 0};
        if (hasPrefixShape(line)) {
            latest.offset = offset;
            latest.tail = std::string(line.substr(kPrefixSize));
        }
        const std::string path = entry->outcome.path;
        remember(path, std::move(latest));
    });
}

// Keeps latest as the path's entry that may repeat, within kIndexLimit.
void JournalFile::remember(const std::string& path, Latest latest)
{
    latest.used = ++m_records;
    m_latest[path] = std::move(latest);
    if (m_latest.size() <= kIndexLimit)
        return;
    auto oldest = m_latest.begin();
    for (auto it = m_latest.begin(); it != m_latest.end(); ++it) {
        if (it->second.used < oldest->second.used)
            oldest = it;
    }
    m_latest.erase(oldest);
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
        latest.used = ++m_records;
        if (rewrite(latest))
            m_writeProblem.clear();
        else
            latest.offset = append(latest.entry, latest.tail);
        return {latest.entry, true};
    }

    Latest latest{JournalEntry{outcome, when, when, 1}, -1, {}, 0};
    latest.offset = append(latest.entry, latest.tail);
    if (isFailure(outcome.kind)) {
        remember(outcome.path, latest);
    } else {
        // The file has left the intake folder: nothing of it repeats.
        m_latest.erase(outcome.path);
    }
    return {latest.entry, false};
}

std::vector<JournalEntry> JournalFile::entries(const JournalFilter& filter) const
{
    std::vector<JournalEntry> all;
    // An entry carried on into the new file after a rotation, or written
    // again after its line could not be rewritten, is the same entry: the
    // later line holds its count.
    std::map<std::pair<std::string, qint64>, size_t> index;
    const std::int64_t within = filter.withinBytes > 0 ? filter.withinBytes : filter.newest > 0 ? m_tailBytes : 0;
    for (const std::string& file : {m_path + ".1", m_path}) {
        forEachJournalLine(file, within, [&](std::int64_t, std::string_view line) {
            if (filter.failedOnly && isSuccessLine(line))
                return;
            auto entry = parseJournalLine(line);
            if (!entry)
                return;
            if (filter.failedOnly && !isFailure(entry->outcome.kind))
                return; // a later line of the same entry has the same kind
            const auto key = std::make_pair(entry->outcome.path, entry->time.toMSecsSinceEpoch());
            const auto at = index.find(key);
            if (at != index.end()) {
                all[at->second] = std::move(*entry);
            } else {
                index.emplace(key, all.size());
                all.push_back(std::move(*entry));
            }
        });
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

void forEachJournalLine(const std::string& path, std::int64_t maxBytes,
                        const std::function<void(std::int64_t offset, std::string_view text)>& line)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return;
    }
    std::int64_t offset = 0;
    bool skipping = false; // inside a line that started before the tail
    if (maxBytes > 0 && info.st_size > maxBytes) {
        offset = info.st_size - maxBytes;
        char before = '\n';
        skipping = ::pread(fd, &before, 1, offset - 1) != 1 || before != '\n';
    }

    std::string pending; // the line begun in an earlier piece
    std::int64_t pendingOffset = offset;
    std::vector<char> piece(64 * 1024);
    for (;;) {
        const ssize_t n = ::pread(fd, piece.data(), piece.size(), offset);
        if (n <= 0)
            break;
        const char* p = piece.data();
        const char* const end = p + n;
        while (p < end) {
            const char* const feed = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const char* const stop = feed ? feed : end;
            if (!skipping)
                pending.append(p, stop);
            if (!feed)
                break;
            if (!skipping)
                line(pendingOffset, pending);
            skipping = false;
            pending.clear();
            pendingOffset = offset + (feed + 1 - piece.data());
            p = feed + 1;
        }
        offset += n;
    }
    if (!skipping && !pending.empty())
        line(pendingOffset, pending);
    ::close(fd);
}
