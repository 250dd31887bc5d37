/*
 * A Qt plugin declaring ViewerInterface by its IID, so qobject_cast can reach name().
 */
#pragma once

#include "viewerinterface.h"

#include <QObject>

class PdfViewer : public QObject, public ViewerInterface
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID ViewerInterface_iid)
    Q_INTERFACES(ViewerInterface)

public:
    QString name() const override;
};
