#pragma once

#include <QObject>

// A class of a library in a subdirectory.
class Shape : public QObject
{
    Q_OBJECT

public:
    void grow();
    int size() const { return m_size; }

signals:
    void grown(int size);

private:
    int m_size = 1;
};
