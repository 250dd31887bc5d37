#include "report/depfile.h"

#include <algorithm>
#include <cstring>

namespace {

// Bytes both ninja and make read as part of a name, as they stand. Others
// mean something to one of them: '%' a pattern, '=' an assignment, '(' an
// archive's member, '*?[' a wildcard, ':' and ';' a rule's parts, '\' an
// escape; and a control character ends a name or a line. A byte of a
// multibyte character is a name's. '$' and '#' have escapes of their own,
// but CMake, which hands a step's depfile on to ninja, writes them back
// bare, where ninja reads a variable and a comment.
bool plainOnUnix(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80
        || std::strchr("+,/_.~@-{}!", c) != nullptr;
}

// What ninja for Windows reads as part of a name, through CMake's depfile
// transform too: a drive's colon, and backslashes, which stand for
// themselves but before a space or a '#'. An apostrophe and an ampersand
// are read as something else there, and are not carried, as '$', '#', ';'
// and the other characters outside this set are not.
bool plainOnWindows(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80
        || std::strchr("+,/_.~@-{}!()%=[]\\", c) != nullptr;
}

} // namespace

bool depfileWord(const QByteArray &path, PathForms forms, QByteArray &word)
{
    const bool windows = forms == PathForms::Windows;
    word.clear();
    bool carried = true;
    int backslashes = 0; // just before this byte
    for (int i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c == ' ') {
            // n backslashes before it are written 2n+1: ninja reads them back
            // as n and the space; make (on Unix, with none) as a space.
            word.append(QByteArray(backslashes + 1, '\\'));
            word.append(char(c));
        } else if (windows && c == ':' && i == 1) {
            word.append(':'); // a drive's
        } else if (windows ? plainOnWindows(c) : plainOnUnix(c)) {
            word.append(char(c));
        } else {
            carried = false;
            word.append(char(c));
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
    }
    // A backslash at the end would escape what comes after the word: the
    // directory itself, named as its "." (a drive's root).
    if (backslashes > 0)
        word.append('.');
    return carried && !path.isEmpty();
}

QByteArray depfileText(const QByteArray &target, const std::vector<QByteArray> &prerequisites, PathForms forms,
                       QList<QByteArray> &cannotCarry, bool emptyRules)
{
    QByteArray targetWord;
    if (!depfileWord(target, forms, targetWord))
        cannotCarry << target;
    std::vector<QByteArray> words;
    words.reserve(prerequisites.size());
    for (const QByteArray &path : prerequisites) {
        QByteArray word;
        if (depfileWord(path, forms, word))
            words.push_back(word);
        else
            cannotCarry << path;
    }

    QByteArray text = targetWord + ':';
    for (const QByteArray &word : words)
        text += " \\\n  " + word;
    text += '\n';
    if (!emptyRules)
        return text;
    for (const QByteArray &word : words)
        text += '\n' + word + ":\n";
    return text;
}

std::vector<std::vector<QByteArray>> dealtOut(const std::vector<QByteArray> &prerequisites, int count)
{
    std::vector<std::vector<QByteArray>> shares(size_t(std::max(count, 1)));
    for (const QByteArray &path : prerequisites) {
        // FNV-1a: the same share on every run, whatever the process.
        quint32 hash = 2166136261u;
        for (const char c : path)
            hash = (hash ^ quint8(c)) * 16777619u;
        shares[hash % shares.size()].push_back(path);
    }
    return shares;
}

namespace {

// Whether path is dir or lies below it.
bool isWithin(const QByteArray &path, const QByteArray &dir)
{
    return path == dir || (path.startsWith(dir) && (dir.endsWith('/') || path.at(dir.size()) == '/'));
}

} // namespace

void Prerequisites::setBuild(const QByteArray &root, const QByteArray &buildDir, const DirId *build,
                             const QList<QByteArray> &buildFiles)
{
    m_root = root;
    // A tree inside the build directory is the tree: the build writes
    // beside it, not in it.
    m_hasBuild = !buildDir.isEmpty() && !(root != buildDir && isWithin(root, buildDir));
    if (m_hasBuild)
        m_buildPaths << buildDir;
    if (build)
        m_buildId = *build;
    for (const QByteArray &file : buildFiles)
        m_buildFiles.insert(file);
}

void Prerequisites::noteDir(const QByteArray &path, const DirId *id, const FileTime &listedAt,
                            const QList<QByteArray> &inputs)
{
    const int slash = path.lastIndexOf('/');
    const auto parent = m_dirs.find(path.left(slash));
    if (slash > 0 && parent != m_dirs.end())
        parent->subdirs << path.mid(slash + 1);
    // The build directory met through a link is the build directory too.
    if (m_hasBuild && id && *id == m_buildId && !m_buildPaths.contains(path))
        m_buildPaths << path;
    m_dirs.insert(path, { listedAt, inputs, {} });
    note(path);
}

void Prerequisites::noteDirLeftOut(const QByteArray &path)
{
    const int slash = path.lastIndexOf('/');
    const auto parent = m_dirs.find(path.left(slash));
    if (slash > 0 && parent != m_dirs.end())
        parent->subdirs << path.mid(slash + 1);
}

void Prerequisites::note(const QByteArray &path)
{
    m_paths.insert(path);
}

void Prerequisites::noteInput(const QByteArray &path, const QByteArray &output)
{
    m_inputs.insert(path);
    m_inputOfOutput.insert(output, path);
    if (inBuild(path) && !m_buildFiles.contains(path))
        m_buildHoldsInputs = true;
}

void Prerequisites::noteDependency(const QByteArray &path)
{
    m_dependencies.insert(path);
}

bool Prerequisites::inBuild(const QByteArray &path) const
{
    for (const QByteArray &dir : m_buildPaths) {
        if (isWithin(path, dir))
            return true;
    }
    return false;
}

bool Prerequisites::buildLeftOut() const
{
    // Inside the tree, and no more than the build's.
    return m_hasBuild && !m_buildHoldsInputs && m_root != m_buildPaths.first();
}

bool Prerequisites::isBuildOwn(const QByteArray &path) const
{
    if (m_buildFiles.contains(path))
        return true;
    if (!inBuild(path))
        return false;
    if (buildLeftOut())
        return true;
    // CMake's own directories, wherever the build directory holds them.
    return path.contains("/CMakeFiles/") || path.endsWith("/CMakeFiles");
}

std::vector<QByteArray> Prerequisites::paths() const
{
    std::vector<QByteArray> kept;
    for (const QByteArray &path : m_paths) {
        if (!isBuildOwn(path) || m_dependencies.contains(path))
            kept.push_back(path);
    }
    for (const QByteArray &path : m_dependencies) {
        if (!m_paths.contains(path))
            kept.push_back(path);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

QHash<QByteArray, Prerequisites::ListedDir> Prerequisites::dirs() const
{
    QHash<QByteArray, ListedDir> named;
    for (auto dir = m_dirs.begin(); dir != m_dirs.end(); ++dir) {
        if (!isBuildOwn(dir.key()))
            named.insert(dir.key(), dir.value());
    }
    return named;
}

bool Prerequisites::names(const QByteArray &dir) const
{
    return (m_paths.contains(dir) && !isBuildOwn(dir)) || m_dependencies.contains(dir);
}

bool Prerequisites::inBuildApart(const QByteArray &dir) const
{
    if (!m_hasBuild)
        return false;
    for (const QByteArray &build : m_buildPaths) {
        if (build != m_root && isWithin(dir, build))
            return true;
    }
    return false;
}

QByteArray Prerequisites::watchedBuildDir() const
{
    if (!m_hasBuild || buildLeftOut())
        return QByteArray();
    for (auto dir = m_dirs.begin(); dir != m_dirs.end(); ++dir) {
        if (inBuild(dir.key()) && !isBuildOwn(dir.key()))
            return m_buildPaths.first();
    }
    return QByteArray();
}
