#pragma once

#include <QObject>

// What moc makes of this depends on what it sees: a signal only Qt 6 has,
// and a class info the target's moc options decide.
#ifdef KINDS_MOC_OPTION
#define KINDS_OPTION_TEXT "given"
#else
#define KINDS_OPTION_TEXT "not given"
#endif

class Versioned : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("option", KINDS_OPTION_TEXT)

public:
    int ring();

signals:
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    void rang(int times);
#endif
};
