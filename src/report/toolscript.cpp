/*
 * Builds the text of a POSIX shell script that takes the input to be the argument before the last
 * "-o". It then execs the wrapper with that input's signature, the tool and that case's options,
 * followed by the script's own arguments. With no "-o" it execs the tool directly.
 */
#include "report/toolscript.h"

namespace {

// A word in single quotes, each quote of its own closed, escaped and opened
// again.
QByteArray quoted(const QByteArray &word)
{
    // Example: it's becomes 'it'\''s', which the shell reads back as the same bytes.
    QByteArray text = "'";
    for (const char c : word) {
        if (c == '\'')
            text += "'\\''";
        else
            text += c;
    }
    return text + '\'';
}

QByteArray words(const QList<QByteArray> &list)
{
    QByteArray text;
    for (const QByteArray &word : list)
        text += quoted(word) + ' ';
    return text;
}

} // namespace

QByteArray toolScript(const QByteArray &tool, const QByteArray &wrapper, const std::vector<ToolCase> &cases)
{
    // Each "-o" sets input to the argument before it, so the last one wins; an empty input matches
    // the '' branch.
    QByteArray text = "#!/bin/sh\n"
                      "# Written by kelvor-depfile: the generator as this build's step runs it, with the\n"
                      "# options of the target each input belongs to. It is written again when they change.\n"
                      "input=\nprevious=\n"
                      "for argument; do\n"
                      "    [ \"$argument\" = -o ] && input=$previous\n"
                      "    previous=$argument\n"
                      "done\n"
                      "case $input in\n"
                      "'') exec " + quoted(tool) + " \"$@\" ;;\n";
    const auto run = [&](const ToolCase &toolCase) {
        return "exec " + quoted(wrapper) + " --generate " + quoted(toolCase.signature) + ' ' + quoted(tool) + ' '
            + words(toolCase.options) + "-- \"$@\"";
    };
    const ToolCase *rest = nullptr;
    for (const ToolCase &toolCase : cases) {
        if (toolCase.inputs.isEmpty()) {
            rest = &toolCase;
            continue;
        }
        QByteArray patterns;
        for (const QByteArray &input : toolCase.inputs)
            patterns += (patterns.isEmpty() ? "" : "|\\\n") + quoted(input);
        text += patterns + ") " + run(toolCase) + " ;;\n";
    }
    text += "esac\n";
    // Reached only when no branch matched, since every branch ends in exec; a later case with no
    // inputs replaces an earlier one here.
    text += rest ? run(*rest) + '\n' : "exec " + quoted(tool) + " \"$@\"\n";
    return text;
}
