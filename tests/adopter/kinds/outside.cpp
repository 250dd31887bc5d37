/*
 * count connects a lambda, emits counted(4), and returns what it caught.
 */
#include "outside.h"

int Outside::count()
{
    int got = 0;
    connect(this, &Outside::counted, [&got](int value) { got = value; });
    emit counted(4);
    return got;
}
