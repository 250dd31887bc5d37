/*
 * Writes and reads a line-per-output text record of the options signature each output was made
 * under, with the output's status then. It also tells whether an output is untouched since, and
 * hashes a generator and its options into a signature. Only text that madeUnderText writes parses
 * back, and one bad line rejects it all.
 */
#include "remember/madeunder.h"

#include <QCryptographicHash>
#include <QList>

namespace {

constexpr char heading[] = "kelvor made-under 1";

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

bool toNumber(const QByteArray &text, qint64 &value)
{
    bool ok = false;
    value = text.toLongLong(&ok);
    return ok;
}

} // namespace

QByteArray madeUnderText(const std::vector<MadeUnder> &entries)
{
    QByteArray text = QByteArray(heading) + '\n';
    for (const MadeUnder &entry : entries) {
        // A path that would break its line is not noted: its output is made
        // again next time, never believed.
        if (entry.input.contains('\t') || entry.input.contains('\n') || entry.path.contains('\t')
            || entry.path.contains('\n'))
            continue;
        const FileStatus &o = entry.output;
        // Ten tab-separated fields: the signature; seven numbers (size, modification seconds and
        // nanoseconds, change seconds and nanoseconds, inode, device); the input; the output path.
        text += entry.signature + '\t' + number(o.size) + '\t' + number(o.modified.seconds) + '\t'
            + number(o.modified.nanoseconds) + '\t' + number(o.changed.seconds) + '\t' + number(o.changed.nanoseconds)
            + '\t' + QByteArray::number(o.inode) + '\t' + QByteArray::number(o.device) + '\t' + entry.input + '\t'
            + entry.path + '\n';
    }
    return text;
}

bool parseMadeUnder(const QByteArray &text, std::vector<MadeUnder> &entries)
{
    entries.clear();
    const QList<QByteArray> lines = text.split('\n');
    // Requiring a final newline makes split end with an empty element, which the loop skips:
    // "heading\nA\n" gives heading, A and "", and only A is parsed.
    if (lines.isEmpty() || lines.first() != heading || !text.endsWith('\n'))
        return false;
    for (int i = 1; i + 1 < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].split('\t');
        MadeUnder entry;
        qint64 values[7];
        // Forty characters is the length of a SHA-1 hex signature, and fields 1 to 7 must all read
        // as numbers.
        bool read = fields.size() == 10 && fields[0].size() == 40;
        for (int field = 0; read && field < 7; ++field)
            read = toNumber(fields[field + 1], values[field]);
        if (!read || fields[8].isEmpty() || fields[9].isEmpty()) {
            // Entries already parsed are dropped too, so a caller never sees part of a record.
            entries.clear();
            return false;
        }
        entry.signature = fields[0];
        entry.output.type = FileType::Regular;
        entry.output.size = values[0];
        entry.output.modified = { values[1], values[2] };
        entry.output.changed = { values[3], values[4] };
        entry.output.inode = quint64(values[5]);
        entry.output.device = quint64(values[6]);
        entry.input = fields[8];
        entry.path = fields[9];
        entries.push_back(entry);
    }
    return true;
}

bool stillAsMade(const MadeUnder &entry, const FileStatus &now)
{
    const FileStatus &then = entry.output;
    // Unlike stillHolds, no settled flag is asked for: any match of type, size, times, inode and
    // device counts.
    return now.type == FileType::Regular && now.size == then.size && now.modified == then.modified
        && now.changed == then.changed && now.inode == then.inode && now.device == then.device;
}

QByteArray optionsSignature(const QByteArray &program, const QByteArray &tool, const QList<QByteArray> &options)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // Each part ends with a NUL so that "ab" then "c" hashes apart from "a" then "bc".
    hash.addData(program + '\0' + tool + '\0');
    for (const QByteArray &option : options)
        hash.addData(option + '\0');
    return hash.result().toHex();
}
