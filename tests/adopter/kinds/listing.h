#pragma once

#include <QList>
#include <QObject>

// Declares Item only: its moc code needs Item whole, which item.h defines,
// before this header in the order of their paths, as AUTOMOC compiles its
// classes' moc code in one source. Projects build on that.
struct Item;

class Listing : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void listed(const QList<Item> &items);
};
