/*
 * grow raises the size from 1 and emits it: first 2.
 */
#include "shape.h"

void Shape::grow()
{
    emit grown(++m_size);
}
