#pragma once

#include <QObject>

// A namespace whose enum the meta-object system knows.
namespace Space {
Q_NAMESPACE
enum class Kind { One, Two };
Q_ENUM_NS(Kind)
} // namespace Space
