/*
 * Reads a step manifest line by line into a StepManifest, and scans source text for includes of
 * generated files. parseStepManifest splits each line into a word and the rest. Lines before the
 * first target go to readTopLine, later ones to readTargetLine for the newest target. The first
 * refused line ends the parse with its number in error. A Last value carried between lines lets a
 * flags line right after a form or collection give that input its own options.
 */
#include "report/manifest.h"

#include "paths/paths.h"

#include <algorithm>

namespace {

void skipSpace(const QByteArray &line, int &at)
{
    while (at < line.size() && (line.at(at) == ' ' || line.at(at) == '\t'))
        ++at;
}

// What the last line named, for a "flags" line that follows it.
enum class Last { Other, Form, Collection };

// Sets the flags file of kind in flags; false for a kind of no generator.
bool setFlags(ManifestFlags &flags, const QByteArray &kind, const QByteArray &path)
{
    // Only these three kinds have a slot; any other kind leaves flags untouched and refuses the
    // line.
    QByteArray *slot = kind == "moc" ? &flags.moc : kind == "uic" ? &flags.uic : kind == "rcc" ? &flags.rcc : nullptr;
    if (!slot)
        return false;
    *slot = path;
    return true;
}

// One line in a target, after its word; false when it is not as the
// package writes it.
bool readTargetLine(ManifestTarget &target, const QByteArray &word, const QByteArray &rest, Last &last)
{
    // last is reset at once so only the line straight after a form or collection sees it; before
    // keeps what that line was.
    const Last before = last;
    last = Last::Other;
    if (word == "flags") {
        const int space = rest.indexOf(' ');
        const QByteArray kind = rest.left(space);
        const QByteArray path = space < 0 ? QByteArray() : rest.mid(space + 1);
        if (!isAbsolutePath(path))
            return false;
        // For example "form /a/w.ui" then "flags uic /a/w.flags" gives that form its own file; a
        // "flags moc" there falls through to the target's flags.
        if (before == Last::Form && kind == "uic") {
            target.forms.back().flags = path;
            return true;
        }
        if (before == Last::Collection && kind == "rcc") {
            target.collections.back().flags = path;
            return true;
        }
        return setFlags(target.flags, kind, path);
    }
    if (!isAbsolutePath(rest))
        return false;
    if (word == "dir") {
        target.dir = rest;
    } else if (word == "source") {
        target.sources << rest;
    } else if (word == "search") {
        target.searchPaths << rest;
    } else if (word == "include") {
        target.includeDirs << rest;
    } else if (word == "form") {
        target.forms.push_back({ rest, {} });
        last = Last::Form;
    } else if (word == "collection") {
        target.collections.push_back({ rest, {} });
        last = Last::Collection;
    } else if (word == "bundle") {
        target.bundles.push_back({ rest, {} });
    } else if (word == "header" && !target.bundles.empty()) {
        target.bundles.back().headers << rest;
    } else {
        return false;
    }
    return true;
}

// One line before any target.
bool readTopLine(StepManifest &manifest, const QByteArray &word, const QByteArray &rest)
{
    if (word == "flags") {
        const int space = rest.indexOf(' ');
        // space > 0 refuses both a missing space and an empty kind.
        return space > 0 && isAbsolutePath(rest.mid(space + 1)) && setFlags(manifest.defaults, rest.left(space), rest.mid(space + 1));
    }
    if (!isAbsolutePath(rest))
        return false;
    if (word == "list")
        manifest.outputsList = rest;
    else if (word == "left-out")
        manifest.leftOut << rest;
    else
        return false;
    return true;
}

} // namespace

bool parseStepManifest(const QByteArray &text, StepManifest &manifest, QString &error)
{
    // Reset first, so nothing from an earlier parse is mixed in.
    manifest = StepManifest();
    const QList<QByteArray> lines = text.split('\n');
    // The header must match exactly, version included; an empty text splits into one empty line
    // and fails here.
    if (lines.isEmpty() || lines.first() != "kelvor manifest 3") {
        error = QStringLiteral("not a manifest of kelvor's");
        return false;
    }
    Last last = Last::Other;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        if (line.isEmpty())
            continue;
        const int space = line.indexOf(' ');
        const QByteArray word = line.left(space);
        const QByteArray rest = space < 0 ? QByteArray() : line.mid(space + 1);
        bool known;
        if (word == "target") {
            known = !rest.isEmpty();
            manifest.targets.push_back(ManifestTarget());
            manifest.targets.back().name = rest;
            // A new target ends any form or collection a following flags line could attach to.
            last = Last::Other;
        } else if (manifest.targets.empty()) {
            known = readTopLine(manifest, word, rest);
        } else {
            known = readTargetLine(manifest.targets.back(), word, rest, last);
        }
        if (!known) {
            // i counts from 0 over the split lines, so i + 1 is the line's number in the text.
            error = QStringLiteral("line %1 is not as kelvor writes it").arg(i + 1);
            return false;
        }
    }
    return true;
}

GeneratedIncludes generatedIncludes(const QByteArray &sourceText)
{
    GeneratedIncludes found;
    // Every include names its file in quotes or brackets on a line that
    // starts with '#'; most lines hold neither, and are passed by memchr.
    qsizetype at = 0;
    // Each hit moves at to the end of its line, so a line holding "include" twice is looked at
    // once.
    while ((at = sourceText.indexOf("include", at)) >= 0) {
        const qsizetype start = sourceText.lastIndexOf('\n', at) + 1;
        const qsizetype end = sourceText.indexOf('\n', at);
        const QByteArray line = sourceText.mid(start, end < 0 ? -1 : end - start).trimmed();
        at = end < 0 ? sourceText.size() : end;
        int i = 0;
        // at is already past this line, so continuing never finds it again.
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
        const QByteArray written = line.mid(i + 1, closing - i - 1);
        // With no separator slash is -1, so the whole name is the file and the prefix left(0) is
        // empty.
        const int slash = std::max(written.lastIndexOf('/'), written.lastIndexOf('\\'));
        const QByteArray file = written.mid(slash + 1);
        // For "sub/moc_counter.cpp" the file has 15 bytes and mid(4, 7) is "counter", so the
        // header is "sub/counter"; likewise "ui_window.h" gives mid(3, 6), "window". The size
        // checks keep that middle non-empty.
        if (file.startsWith("moc_") && file.endsWith(".cpp") && file.size() > 8) {
            found.mocFiles << file;
            found.mocHeaders << written.left(slash + 1) + file.mid(4, file.size() - 8);
        }
        else if (file.endsWith(".moc") && file.size() > 4)
            found.ownMoc << written;
        else if (file.startsWith("ui_") && file.endsWith(".h") && file.size() > 5)
            found.forms << written.left(slash + 1) + file.mid(3, file.size() - 5);
    }
    return found;
}
