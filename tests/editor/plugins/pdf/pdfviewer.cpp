/*
 * Implements the viewer interface's name() for this plugin, always returning "PDF".
 */
#include "pdfviewer.h"
#include "ui_pdfviewer.h"

QString PdfViewer::name() const
{
    return QStringLiteral("PDF");
}
