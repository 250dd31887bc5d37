#pragma once

#include <QObject>

// A class whose header lies outside the project's tree, which a target of
// it names.
class Outside : public QObject
{
    Q_OBJECT

public:
    int count();

signals:
    void counted(int value);
};
