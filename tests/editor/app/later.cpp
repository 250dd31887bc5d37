/*
 * Defines Later::value, which always returns 7, the value main's self-check expects.
 */
#include "later.h"

int Later::value() const
{
    return 7;
}
