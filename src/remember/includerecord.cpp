#include "remember/includerecord.h"

#include "os/ownfile.h"
#include "remember/headerrecord.h"
#include "remember/recordformat.h"

#include <QCryptographicHash>

#include <cstring>

namespace {

// The record's layout, each number in the machine's own order:
//   the magic, the manifest's path (u32 length, bytes), the clock when
//   written (i64 seconds, i64 nanoseconds);
//   the entries, in their paths' order: the path (u32, bytes), size,
//   modification and change time (i64 each), inode and device (u64), then
//   the four lists of what it includes (moc_ files, own moc files, forms,
//   moc_ headers): each their number (u32) and each (u32, bytes);
//   a checksum (u64) of every byte before it.
constexpr char magic[] = "kelvor include record 1\n";
constexpr int magicLength = sizeof magic - 1;
// The most a record may be: far beyond any tree's sources.
constexpr qint64 mostBytes = 256 * 1024 * 1024;

QByteArray recordName(const QByteArray &manifest)
{
    return "includes-" + QCryptographicHash::hash(manifest, QCryptographicHash::Sha256).toHex().left(32);
}

template <typename Number> void put(QByteArray &out, Number value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void putText(QByteArray &out, const QByteArray &text)
{
    put(out, quint32(text.size()));
    out += text;
}

void putList(QByteArray &out, const QList<QByteArray> &list)
{
    put(out, quint32(list.size()));
    for (const QByteArray &text : list)
        putText(out, text);
}

QByteArray entryBytes(const QByteArray &path, const FileStatus &facts, const GeneratedIncludes &includes)
{
    QByteArray out;
    putText(out, path);
    put(out, qint64(facts.size));
    put(out, facts.modified.seconds);
    put(out, facts.modified.nanoseconds);
    put(out, facts.changed.seconds);
    put(out, facts.changed.nanoseconds);
    put(out, quint64(facts.inode));
    put(out, quint64(facts.device));
    putList(out, includes.mocFiles);
    putList(out, includes.ownMoc);
    putList(out, includes.forms);
    putList(out, includes.mocHeaders);
    return out;
}

quint64 checksumOf(const QByteArray &bytes)
{
    Checksum sum;
    sum.add(bytes.constData(), bytes.size());
    return sum.value();
}

// Bytes read from the front, each read checked against what is left.
class Reader
{
public:
    Reader(const QByteArray &bytes, qint64 from, qint64 end) : m_bytes(bytes), m_end(end), m_at(from) {}

    template <typename Number> bool number(Number &value)
    {
        if (m_end - m_at < qint64(sizeof value))
            return false;
        std::memcpy(&value, m_bytes.constData() + m_at, sizeof value);
        m_at += sizeof value;
        return true;
    }
    bool text(QByteArray &value)
    {
        quint32 length = 0;
        if (!number(length) || m_end - m_at < qint64(length))
            return false;
        value = m_bytes.mid(int(m_at), int(length));
        m_at += length;
        return true;
    }
    bool list(QList<QByteArray> &values)
    {
        quint32 count = 0;
        if (!number(count) || qint64(count) > (m_end - m_at) / 4)
            return false;
        values.clear();
        values.reserve(int(count));
        for (quint32 i = 0; i < count; ++i) {
            QByteArray value;
            if (!text(value))
                return false;
            values << value;
        }
        return true;
    }
    qint64 at() const { return m_at; }
    bool atEnd() const { return m_at == m_end; }

private:
    const QByteArray &m_bytes;
    qint64 m_end;
    qint64 m_at;
};

bool readFacts(Reader &in, FileStatus &facts)
{
    qint64 size = 0;
    quint64 inode = 0;
    quint64 device = 0;
    if (!(in.number(size) && in.number(facts.modified.seconds) && in.number(facts.modified.nanoseconds)
          && in.number(facts.changed.seconds) && in.number(facts.changed.nanoseconds) && in.number(inode)
          && in.number(device)))
        return false;
    facts.type = FileType::Regular;
    facts.size = size;
    facts.inode = inode;
    facts.device = device;
    return true;
}

} // namespace

IncludeRecord::IncludeRecord(const QByteArray &manifest)
    : m_dir(statSeesEveryChange() ? ownCacheDir() : QString()), m_name(recordName(manifest)), m_manifest(manifest),
      m_startedAt(clockNow()), m_window(mappedWriteWindow())
{
    QByteArray text;
    if (m_dir.isEmpty() || m_window < 0)
        return;
    const OsError error = readOwnFile(m_dir, m_name.constData(), mostBytes, text);
    // Another user's, or a link: neither believed nor replaced.
    m_usable = !error || error == tooLarge;
    if (error)
        return;
    // Whole, by its checksum, before anything of it is believed.
    const qint64 end = qint64(text.size()) - qint64(sizeof(quint64));
    quint64 sum = 0;
    if (end < magicLength || (std::memcpy(&sum, text.constData() + end, sizeof sum), sum != checksumOf(text.left(int(end))))
        || !text.startsWith(magic))
        return;
    Reader in(text, magicLength, end);
    QByteArray manifestRead;
    FileTime writtenAt;
    if (!in.text(manifestRead) || manifestRead != manifest || !in.number(writtenAt.seconds)
        || !in.number(writtenAt.nanoseconds) || m_startedAt < writtenAt)
        return;
    const qint64 entriesAt = in.at();
    QHash<QByteArray, Kept> read;
    while (!in.atEnd()) {
        QByteArray path;
        Kept kept;
        if (!(in.text(path) && readFacts(in, kept.facts) && in.list(kept.includes.mocFiles)
              && in.list(kept.includes.ownMoc) && in.list(kept.includes.forms) && in.list(kept.includes.mocHeaders)))
            return;
        read.insert(path, kept);
    }
    m_read = std::move(read);
    m_readEntries = text.mid(int(entriesAt), int(end - entriesAt));
}

const GeneratedIncludes *IncludeRecord::find(const QByteArray &path, const FileStatus &now)
{
    const auto kept = m_read.constFind(path);
    if (kept == m_read.constEnd() || !stillHolds(kept->facts, true, now))
        return nullptr;
    // The same file as when it was noted, on the same file system.
    m_now[path] = *kept;
    return &kept->includes;
}

void IncludeRecord::note(const QByteArray &path, const FileStatus &facts, const GeneratedIncludes &includes,
                         bool mappedWritesMove)
{
    if (!m_usable || !mappedWritesMove || facts.type != FileType::Regular || !settledAt(facts, m_startedAt, m_window))
        return;
    m_now[path] = { facts, includes };
}

void IncludeRecord::close()
{
    if (!m_usable)
        return;
    QByteArray entries;
    for (const auto &[path, kept] : m_now)
        entries += entryBytes(path, kept.facts, kept.includes);
    if (entries == m_readEntries)
        return;
    QByteArray text(magic, magicLength);
    putText(text, m_manifest);
    const FileTime now = clockNow();
    put(text, now.seconds);
    put(text, now.nanoseconds);
    text += entries;
    put(text, checksumOf(text));
    File file;
    bool busy = false;
    if (startOwnReplacement(m_dir, m_name.constData(), file, busy) || busy || !file.isOpen())
        return; // another run writes it: this one's is left out
    if (writeFile(file, text))
        dropOwnReplacement(m_dir, m_name.constData(), file);
    else
        finishOwnReplacement(m_dir, m_name.constData(), file);
}
