#pragma once

#include "find/rules.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <array>

// What a run knows of one kind's generator, learnt when first needed.
struct GeneratorRecord {
    bool lookedUp = false;
    QByteArray path;           // on PATH (absolute entries only); empty when it is not there
    bool versionKnown = false; // asked, or learnt from an output it made
    QByteArray version;        // the Qt it belongs to; empty when that cannot be learned
};

// The generators of one run, a record a kind. The walk, the version rule and
// every generation share what it learns.
class Generators
{
public:
    GeneratorRecord &operator[](const GeneratorRule &rule) { return m_records[size_t(rule.kind)]; }
    // Where the generator of rule is on PATH, or empty; looked for once.
    const QByteArray &path(const GeneratorRule &rule);
    // Scripts a build's step wrote, by their real paths, each with the
    // program that answers for it when it is asked its version.
    void setVersionsAnsweredBy(const QHash<QByteArray, QByteArray> &answeredBy) { m_answeredBy = answeredBy; }
    const QHash<QByteArray, QByteArray> &versionsAnsweredBy() const { return m_answeredBy; }

private:
    std::array<GeneratorRecord, generatorKinds> m_records;
    QHash<QByteArray, QByteArray> m_answeredBy;
};
