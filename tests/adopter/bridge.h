#pragma once

#include <QObject>

// A class whose .cpp includes X11's headers, as code that talks to the X
// server does: what they define must not reach moc's code for it.
class Bridge : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool ready READ ready CONSTANT)

public:
    bool ready() const;
    Q_INVOKABLE bool echo(bool value) const;
};
