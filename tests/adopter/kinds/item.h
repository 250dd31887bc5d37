/*
 * Defines Item whole, and a QObject whose only signal is added.
 */
#pragma once

#include <QObject>
#include <QString>

struct Item {
    QString name;
};

class ItemSource : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void added();
};
