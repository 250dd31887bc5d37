#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

#include <optional>
#include <vector>

// Which parts of a header moc's preprocessor keeps, as far as the header
// itself shows it. kelvor runs moc without include paths or definitions, so
// moc knows a macro only when it predefines it (Q_MOC_RUN, __cplusplus), when
// the header defines it, or when a file the header includes in quotes does
// (moc finds those beside the header, or in the working directory). A
// branch is decided as moc decides it when its condition needs nothing more:
// #if 0, #ifdef Q_MOC_RUN, a macro the header defines or leaves undefined
// and includes nothing in quotes. Any other branch may be kept: it counts.
class Conditionals
{
public:
    // One directive, its name first ("if", "ifdef", "define", "include"...):
    // words and numbers as they stand, a string literal with its quote
    // first, anything else a character a token.
    void directive(const QList<QByteArray> &tokens);
    // Whether what is read now may be kept: in no branch that moc surely
    // leaves out.
    bool live() const;

private:
    enum class Truth { False, Maybe, True };
    struct Branch {
        Truth now;        // of the branch being read
        bool taken;       // an earlier branch of this #if was surely kept
        bool maybeTaken;  // an earlier branch of it may have been
    };
    Truth evaluate(const QList<QByteArray> &condition) const;
    Truth isDefined(const QByteArray &name) const;
    std::optional<long long> valueOf(const QByteArray &name) const;
    void startBranch(Truth truth);
    void nextBranch(Truth truth);

    std::vector<Branch> m_branches;
    QHash<QByteArray, QList<QByteArray>> m_defined; // by the header, and their values
    QSet<QByteArray> m_undefined;                   // by the header
    QSet<QByteArray> m_unknown;                     // (un)defined in a branch that may not be kept
    bool m_quotedInclude = false;                   // moc may know more macros than the header shows

    friend class ConditionParser;
};
