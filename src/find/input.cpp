/*
 * Builds the Input values a run hands around. foundInput works out every path form from the root,
 * the directory below it and the two names, and inputHeldBy copies a walked input onto another
 * open directory and collection list.
 */
#include "find/input.h"

#include "paths/paths.h"

Input foundInput(const GeneratorRule &rule, const Dir &openDir, const QByteArray &root, const QByteArray &path,
                 const QByteArray &name, const QByteArray &outputName)
{
    // An empty path means the root itself: root "/src" with path "" gives "/src", with path "ui"
    // gives "/src/ui".
    const QByteArray dir = path.isEmpty() ? root : joinPath(root, path);
    // Status, text-named files, sentinel flag, listing time and record pointers start empty, for
    // the finder to fill in.
    return Input{ rule,
                  openDir,
                  root,
                  dir,
                  name,
                  outputName,
                  joinPath(dir, name),
                  joinPath(dir, outputName),
                  displayText(joinPath(path, name)),
                  displayText(joinPath(path, outputName)),
                  latin1(rule.program),
                  {},
                  {},
                  false,
                  {},
                  nullptr,
                  nullptr,
                  nullptr };
}

Input inputHeldBy(const Input &walked, const Dir &openDir, const QList<QByteArray> *listed)
{
    // The record pointers are set to null, so the copy holds nothing the walk lent.
    return Input{ walked.rule,       openDir,          walked.root,       walked.dir,          walked.name,
                  walked.outputName, walked.inputPath, walked.outputPath, walked.shown,        walked.shownOutput,
                  walked.program,    walked.modified,  walked.namedInText, walked.sentinelListed, walked.listedAt,
                  nullptr,           nullptr,          listed };
}
