/*
 * ring catches its own rang(2) in a lambda and returns it.
 */
#include "versioned.h"

int Versioned::ring()
{
    int times = 0;
    connect(this, &Versioned::rang, [&times](int count) { times = count; });
    emit rang(2);
    return times;
}
