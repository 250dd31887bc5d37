#include "counter.h"

void Counter::increment()
{
    ++m_value;
    emit changed(m_value);
}

// The meta-object code moc makes beside the header, compiled with the class
// itself rather than as an object of its own.
#include "moc_counter.cpp"
