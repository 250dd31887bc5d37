/*
 * Builds the texts kelvor-depfile writes beside the depfile, and reads one of them back. A
 * bundle's moc_ includes keep the given order, while the outputs list is sorted and has each file
 * once; parseOutputsList accepts only absolute lines.
 */
#include "report/bundles.h"

#include "paths/paths.h"

#include <algorithm>

QByteArray bundleText(const QList<QByteArray> &mocFiles)
{
    QByteArray text = "// Written by kelvor-depfile: moc_ files of one target's classes, compiled\n"
                      "// apart from the classes' own sources. It is written again when they change.\n";
    for (const QByteArray &file : mocFiles)
        text += "#include \"" + file + "\"\n";
    return text;
}

QByteArray outputsListText(QList<QByteArray> files)
{
    // Sorting first lets std::unique drop every repeat: /b, /a, /b gives "/a\n/b\n".
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    QByteArray text;
    for (const QByteArray &file : files)
        text += file + '\n';
    return text;
}

bool parseOutputsList(const QByteArray &text, QList<QByteArray> &files)
{
    files.clear();
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        // A relative line fails the whole parse, leaving files holding the lines before it; empty
        // lines, such as the one the trailing newline leaves, are skipped.
        if (!isAbsolutePath(line))
            return false;
        files << line;
    }
    return true;
}
