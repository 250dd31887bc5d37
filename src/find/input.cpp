#include "find/input.h"

#include "paths/paths.h"

QByteArray relativeOutputPath(const Input &input)
{
    return joinPath(input.relativeDir, input.outputName);
}

QString shownOutput(const Input &input)
{
    return displayText(relativeOutputPath(input));
}

QByteArray absoluteInputPath(const Input &input)
{
    return joinPath(joinPath(input.root, input.relativeDir), input.name);
}

QByteArray absoluteOutputPath(const Input &input)
{
    return joinPath(joinPath(input.root, input.relativeDir), input.outputName);
}
