// With --self-check, runs headless (QT_QPA_PLATFORM=offscreen) and says
// whether each thing kelvor made for it works.
#include "bridge.h"
#include "later.h"
#include "shape.h"
#include "ticker.h"
#include "window.h"

#include <QApplication>
#include <QFile>
#include <QMetaObject>
#include <QTextStream>

namespace {

QString read(const QString &name)
{
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    // Each collection's functions bear its own name, as AUTORCC names them.
    Q_INIT_RESOURCE(fp);
    Q_INIT_RESOURCE(more_icons);
    QApplication app(argc, argv);
    if (!app.arguments().contains(QStringLiteral("--self-check"))) {
        Window window;
        window.show();
        return app.exec();
    }
    QStringList failed;
    Ticker ticker;
    int ticks = 0;
    QObject::connect(&ticker, &Ticker::ticked, [&ticks](int count) { ticks = count; });
    ticker.tick();
    if (ticks != 1)
        failed << "the header-only class's signal";
    Bridge bridge;
    bool echoed = false;
    if (!bridge.property("ready").toBool()
        || !QMetaObject::invokeMethod(&bridge, "echo", Q_RETURN_ARG(bool, echoed), Q_ARG(bool, true)) || !echoed)
        failed << "the class beside Bool";
    Shape shape;
    int grown = 0;
    QObject::connect(&shape, &Shape::grown, [&grown](int size) { grown = size; });
    shape.grow();
    if (grown != 2)
        failed << "the subdirectory's class";
    if (Window().title() != QLatin1String("adopted"))
        failed << "the form away from its .cpp";
    if (read(QStringLiteral(":/fp/fp.txt")) != QLatin1String("from fp")
        || read(QStringLiteral(":/more/more.txt")) != QLatin1String("from more"))
        failed << "the two collections";
    if (Later().value() != 7)
        failed << "the class of no marker";
    QTextStream out(stdout);
    if (!failed.isEmpty()) {
        out << "self-check failed: " << failed.join(QStringLiteral(", ")) << '\n';
        return 1;
    }
    out << "self-check passed\n";
    return 0;
}
