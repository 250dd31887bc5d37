/*
 * Hashes a generator and its options into a signature and builds the comment line that carries it.
 * It also finds that signature again in an output's last bytes.
 */
#include "remember/optionsmark.h"

#include <QCryptographicHash>

namespace {

constexpr char markStart[] = "// kelvor: made under options ";
constexpr int signatureLength = 40;

} // namespace

QByteArray optionsSignature(const QByteArray &program, const QByteArray &tool, const QList<QByteArray> &options)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(program + '\0' + tool + '\0');
    for (const QByteArray &option : options)
        hash.addData(option + '\0');
    return hash.result().toHex();
}

QByteArray optionsMark(const QByteArray &signature)
{
    return "\n" + QByteArray(markStart) + signature + "\n";
}

QByteArray markedSignature(const QByteArray &end)
{
    // The last mark counts, so an earlier one in the text is passed over.
    const int at = end.lastIndexOf(markStart);
    if (at < 0)
        return QByteArray();
    const QByteArray rest = end.mid(at + int(sizeof markStart) - 1);
    // The mark must be the very last line: exactly 40 characters and one newline, so "\n\n" after
    // it is rejected.
    if (rest != rest.left(signatureLength) + '\n' || rest.size() != signatureLength + 1)
        return QByteArray();
    for (const char c : rest.left(signatureLength)) {
        // Only lowercase hex digits, as toHex writes them, are taken as a signature.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return QByteArray();
    }
    return rest.left(signatureLength);
}
