#pragma once

// What kelvor-depfile writes for a CMake project beside the depfile: for
// each target, sources that include the moc_ files of its classes, so that
// they are compiled apart from the classes' own sources (no macro of a
// class's .cpp reaches moc's code, and a class declared in a header alone
// needs nothing), a few to a source, so that a header touched compiles a
// few moc_ files again, not all; and the list of every output the step
// makes, which the CMake package reads to know the step's byproducts.

#include <QByteArray>
#include <QList>

// A bundle's text: an #include of each moc_ file, by its absolute path, in
// the order given.
QByteArray bundleText(const QList<QByteArray> &mocFiles);

// The list's text: the files, one a line, sorted, each once.
QByteArray outputsListText(QList<QByteArray> files);
// The files a list's text names; false when it is not as outputsListText
// writes it (a line that is no absolute path).
bool parseOutputsList(const QByteArray &text, QList<QByteArray> &files);
