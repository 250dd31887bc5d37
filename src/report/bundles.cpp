#include "report/bundles.h"

#include <algorithm>

namespace {

bool isAbsolute(const QByteArray &path)
{
    return path.startsWith('/') || (path.size() > 2 && path.at(1) == ':' && path.at(2) == '/');
}

void skipSpace(const QByteArray &line, int &at)
{
    while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
        ++at;
}

} // namespace

bool parseBundleManifest(const QByteArray &text, BundleManifest &manifest, QString &error)
{
    manifest = BundleManifest();
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first() != "kelvor bundles 2") {
        error = QStringLiteral("not a manifest of kelvor's");
        return false;
    }
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.isEmpty())
            continue;
        if (line == "target") {
            manifest.targets.emplace_back();
            continue;
        }
        const int space = line.indexOf(' ');
        const QByteArray word = line.left(space);
        const QByteArray path = space < 0 ? QByteArray() : line.mid(space + 1);
        const bool inTarget = !manifest.targets.empty();
        const bool inBundle = inTarget && !manifest.targets.back().bundles.empty();
        const bool known = word == "list" || ((word == "source" || word == "bundle") && inTarget)
                           || (word == "header" && inBundle);
        if (!known || !isAbsolute(path)) {
            error = QStringLiteral("line %1 is not as kelvor writes it").arg(i + 1);
            return false;
        }
        if (word == "list")
            manifest.outputsList = path;
        else if (word == "source")
            manifest.targets.back().sources << path;
        else if (word == "bundle")
            manifest.targets.back().bundles.push_back({ path, {} });
        else
            manifest.targets.back().bundles.back().headers << path;
    }
    return true;
}

QSet<QByteArray> mocFilesIncluded(const QByteArray &sourceText)
{
    QSet<QByteArray> included;
    for (qsizetype at = sourceText.indexOf("moc_"); at >= 0; at = sourceText.indexOf("moc_", at + 4)) {
        const qsizetype start = sourceText.lastIndexOf('\n', at) + 1;
        const qsizetype end = sourceText.indexOf('\n', at);
        const QByteArray line = sourceText.mid(start, end < 0 ? -1 : end - start).trimmed();
        int i = 0;
        if (!line.startsWith('#'))
            continue;
        ++i;
        skipSpace(line, i);
        if (line.mid(i, 7) != "include")
            continue;
        i += 7;
        skipSpace(line, i);
        if (i >= line.size() || (line.at(i) != '"' && line.at(i) != '<'))
            continue;
        const char close = line.at(i) == '"' ? '"' : '>';
        const int closing = line.indexOf(close, i + 1);
        if (closing < 0)
            continue;
        const QByteArray name = line.mid(i + 1, closing - i - 1);
        const QByteArray file = name.mid(std::max(name.lastIndexOf('/'), name.lastIndexOf('\\')) + 1);
        if (file.startsWith("moc_") && file.endsWith(".cpp"))
            included.insert(file);
    }
    return included;
}

QByteArray bundleText(const QList<QByteArray> &mocFiles)
{
    QByteArray text = "// Written by kelvor-depfile: moc_ files of one target's classes, compiled\n"
                      "// apart from the classes' own sources. It is written again when they change.\n";
    for (const QByteArray &file : mocFiles)
        text += "#include \"" + file + "\"\n";
    return text;
}

QByteArray outputsListText(QList<QByteArray> mocFiles)
{
    std::sort(mocFiles.begin(), mocFiles.end());
    mocFiles.erase(std::unique(mocFiles.begin(), mocFiles.end()), mocFiles.end());
    QByteArray text;
    for (const QByteArray &file : mocFiles)
        text += file + '\n';
    return text;
}
