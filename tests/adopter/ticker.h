#pragma once

#include <QObject>

// A class declared in a header alone, with no .cpp of its own.
class Ticker : public QObject
{
    Q_OBJECT

public:
    void tick() { emit ticked(++m_ticks); }

signals:
    void ticked(int ticks);

private:
    int m_ticks = 0;
};
