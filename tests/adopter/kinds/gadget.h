#pragma once

#include <QObject>

// A gadget: no QObject of its own, its properties known to the meta-object
// system all the same.
struct Gadget
{
    Q_GADGET
    Q_PROPERTY(int value MEMBER value)

public:
    int value = 3;
};
