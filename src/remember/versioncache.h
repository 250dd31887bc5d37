#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

// The user's cache of generators' versions: the file "generator-versions"
// in the user's own cache directory, one line a generator, keyed by the
// program's identity, so that a run asks a generator it saw before nothing.
// It is used only when it is the user's own; one that is not as kelvor
// writes it (a line of anything else, or more entries than it keeps) is
// replaced whole.

// The cache as a run finds it.
struct VersionCache {
    bool usable = false;       // the user's own, or not there yet
    QList<QByteArray> entries; // newest last
};
VersionCache readVersionCache();

// The key of the generator at executable: its identity, hashed; empty when
// it has none that stands for its answer (a script, which may pick its Qt
// from what it reads, or qtchooser). answeredBy names, by their real paths,
// the scripts a build's step wrote that, asked their version, run a program
// of an absolute path with the question: such a script's key is its
// identity and that program's, which must itself have one.
QByteArray versionCacheKey(const QByteArray &executable, const QHash<QByteArray, QByteArray> &answeredBy);

// What the cache says of the generator key names: its version, or empty
// when it gave none; nothing when the cache does not know it.
std::optional<QByteArray> cachedVersion(const VersionCache &cache, const QByteArray &key);

// Puts the version (empty: it gave none) into the cache in place of any
// other for the key, dropping the oldest beyond the cache's size: merged
// with the cache as it is now, under its lock, so that runs writing at once
// lose nothing. A cache that cannot be used or written is no error.
void cacheVersion(const VersionCache &cache, const QByteArray &key, const QByteArray &version);
