#pragma once

#include <QObject>

// Declared apart from its .cpp, which includes its moc_ file: found in an
// include directory of the target, its signal there only with the
// target's definitions.
class Status : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("status", "first status")

public:
    using QObject::QObject;

signals:
#ifdef EDITOR_STATUS_SIGNAL
    void changed();
#endif
};
