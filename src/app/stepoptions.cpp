/*
 * Reads kelvor-depfile's command line into StepOptions in one pass, then checks its form as a
 * whole. A survey takes a manifest and no positional words; any other run takes exactly two of
 * them, the stamp and then the depfile.
 */
#include "app/stepoptions.h"

QString stepUsage()
{
    return QStringLiteral("usage: kelvor-depfile [--build-dir DIR] [--build-file FILE]... [--tool NAME=PATH]... "
                          "[--manifest MANIFEST] [--target NAME] [--watch DEPFILE=TARGET]... STAMP DEPFILE\n"
                          "       kelvor-depfile --survey --manifest MANIFEST [--build-dir DIR] [--tool NAME=PATH]...");
}

bool parseStepOptions(const QList<QByteArray> &arguments, StepOptions &options, QString &error)
{
    QList<QByteArray> positional;
    // Index 0 is the program's name. --survey may stand anywhere, since the checks on it come
    // after the loop.
    for (int i = 1; i < arguments.size(); ++i) {
        const QByteArray &word = arguments[i];
        if (word == "--survey") {
            options.survey = true;
            continue;
        }
        const bool takesValue = word == "--build-dir" || word == "--build-file" || word == "--tool" || word == "--manifest"
            || word == "--target" || word == "--watch";
        if (!takesValue) {
            // Only words starting with "--" are options; "-x" or an empty word is positional.
            if (word.startsWith("--")) {
                error = QLatin1String("unknown option ") + QString::fromLocal8Bit(word);
                return false;
            }
            positional << word;
            continue;
        }
        // A value must follow and must not be empty; the next word is taken as the value whatever
        // it is.
        if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty()) {
            error = QString::fromLocal8Bit(word) + QLatin1String(" needs a value");
            return false;
        }
        const QByteArray &value = arguments[++i];
        // A later --build-dir, --manifest or --target replaces an earlier one; --build-file,
        // --tool and --watch add up.
        if (word == "--build-dir") {
            options.buildDir = value;
        } else if (word == "--build-file") {
            options.buildFiles << value;
        } else if (word == "--manifest") {
            options.manifest = value;
        } else if (word == "--target") {
            options.target = value;
        } else if (word == "--watch") {
            // Split at the first '=': "deps.d=app" gives ("deps.d", "app"), "a=b=c" gives ("a",
            // "b=c"); "=app" and "deps.d=" are refused.
            const int equals = value.indexOf('=');
            if (equals <= 0 || equals + 1 == value.size()) {
                error = QLatin1String("--watch takes DEPFILE=TARGET, not ") + QString::fromLocal8Bit(value);
                return false;
            }
            options.watchers << qMakePair(value.left(equals), value.mid(equals + 1));
        } else {
            const int equals = value.indexOf('=');
            // The tool's name must be a bare name, with no '/' or '\' in it; the path after '='
            // may be anything nonempty.
            if (equals <= 0 || equals + 1 == value.size() || value.left(equals).contains('/')
                || value.left(equals).contains('\\')) {
                error = QLatin1String("--tool takes NAME=PATH, not ") + QString::fromLocal8Bit(value);
                return false;
            }
            options.tools << qMakePair(value.left(equals), value.mid(equals + 1));
        }
    }
    if (options.survey) {
        if (!positional.isEmpty() || options.manifest.isEmpty()) {
            error = stepUsage();
            return false;
        }
        return true;
    }
    // An empty argument counts as a positional word but is refused here, as is any count other
    // than two.
    if (positional.size() != 2 || positional[0].isEmpty() || positional[1].isEmpty()) {
        error = stepUsage();
        return false;
    }
    options.stamp = positional[0];
    options.depfile = positional[1];
    return true;
}
