#pragma once

#include "find/rules.h"
#include "judge/generator.h"
#include "os/files.h"

#include <QByteArray>

// Which Qt made an output, and which Qt the generator on PATH belongs to:
// an output of another Qt is out of date, whatever its time ("The moc has
// changed too much").

// How many of an output's first bytes are read for its stamp: moc and uic
// put the input's name above it, and a name may be 255 bytes long.
constexpr qint64 stampReach = 1024;

// The Qt version an output's stamp names, from its first bytes; empty when
// it holds no stamp of its generator. moc writes "** Created by: The Qt Meta
// Object Compiler version 68 (Qt 6.4.2)", uic "... Qt User Interface
// Compiler version 6.4.2", rcc "... The Resource Compiler for Qt version
// 6.4.2"; Qt 4 puts "** Created: <date>" and "**      by: ..." on two lines.
QByteArray stampedVersion(const GeneratorRule &rule, const char *head, qint64 size);

// The version the stamp of the file just opened names, read from its first
// bytes; empty when it holds no stamp of the rule's generator, or cannot be
// read.
QByteArray stampIn(const GeneratorRule &rule, const File &file);
// The same of the file name in dir, opened as itself.
QByteArray stampOfFile(const GeneratorRule &rule, const Dir &dir, const char *name);

// The first version number (6.4.2) in what a program said, or an output's
// stamp, whatever line end follows it; empty when there is none.
QByteArray versionIn(const QByteArray &text);

// The Qt version of the generator of rule that is found on PATH, as it
// answers -v ("moc.exe 6.4.2"; Qt 4 answers on standard error, with status
// 1); empty when it cannot be learned: not on PATH, or a -v that fails or
// says something else. Asked at most once a run, and kept in the user's
// cache, keyed by the program's identity, so that later runs ask nothing.
// Never logged.
QByteArray generatorVersion(Generators &generators, const GeneratorRule &rule);

// The version an output just made names: the generator on PATH is of that
// Qt, whatever the cache says (a wrapper script keeps its identity when the
// Qt behind it changes). This run asks no -v for it, and the cache is mended.
void noteMadeBy(Generators &generators, const GeneratorRule &rule, const QByteArray &version);
