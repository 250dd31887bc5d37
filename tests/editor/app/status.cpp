#include "status.h"

#include "moc_status.cpp"
