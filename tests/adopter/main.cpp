// With --self-check, runs headless (QT_QPA_PLATFORM=offscreen) and says
// whether each thing kelvor made for it works.
#include "bridge.h"
#include "dialog.h"
#include "gadget.h"
#include "later.h"
#include "outside.h"
#include "shape.h"
#include "space.h"
#include "ticker.h"
#include "versioned.h"
#include "window.h"

#include <QApplication>
#include <QFile>
#include <QMetaEnum>
#include <QMetaObject>
#include <QMetaProperty>
#include <QTextStream>

// Defined in inside.cpp, whose class has no header to include.
int insideValue();

namespace {

// The trimmed text of a file or resource, or an empty string when it cannot be opened, so a
// missing resource fails its comparison.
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
    Q_INIT_RESOURCE(made); // a static library's
    QApplication app(argc, argv);
    // Without the flag it runs as an ordinary windowed program.
    if (!app.arguments().contains(QStringLiteral("--self-check"))) {
        Window window;
        window.show();
        return app.exec();
    }
    // Each check that fails adds its name, and every check runs, so one report names all failures.
    QStringList failed;
    Ticker ticker;
    int ticks = 0;
    QObject::connect(&ticker, &Ticker::ticked, [&ticks](int count) { ticks = count; });
    // The connection is direct, so ticks is set before tick returns: one tick gives 1.
    ticker.tick();
    if (ticks != 1)
        failed << "the header-only class's signal";
    Bridge bridge;
    bool echoed = false;
    // Both the property read and the invoked method go through moc's code for Bridge, which must
    // not see bridge.cpp's Bool macro.
    if (!bridge.property("ready").toBool()
        || !QMetaObject::invokeMethod(&bridge, "echo", Q_RETURN_ARG(bool, echoed), Q_ARG(bool, true)) || !echoed)
        failed << "the class beside Bool";
    Shape shape;
    int grown = 0;
    QObject::connect(&shape, &Shape::grown, [&grown](int size) { grown = size; });
    // The size starts at 1, so one grow emits 2.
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
    if (insideValue() != 5)
        failed << "the class in its .cpp";
    Gadget gadget;
    // Property 0 is value, whose default is 3.
    if (Gadget::staticMetaObject.property(0).readOnGadget(&gadget).toInt() != 3)
        failed << "the gadget";
    // Kind's keys are One and Two, so value 1 is Two.
    if (QLatin1String(QMetaEnum::fromType<Space::Kind>().valueToKey(1)) != QLatin1String("Two"))
        failed << "the namespace";
    Versioned versioned;
    if (versioned.ring() != 2)
        failed << "the signal of Qt 6";
    // Class info 0 is option, which reads given only when moc ran with KINDS_MOC_OPTION defined.
    if (QLatin1String(Versioned::staticMetaObject.classInfo(0).value()) != QLatin1String("given"))
        failed << "the target's moc options";
    // One press reaches poke through the form's by-name connection, giving 1.
    if (Dialog().click() != 1)
        failed << "the form's own options";
    if (read(QStringLiteral(":/rooted/made/made.txt")) != QLatin1String("made by the build"))
        failed << "the collection of what the build makes, under the target's rcc options";
    if (Outside().count() != 4)
        failed << "the class outside the tree";
    QTextStream out(stdout);
    // Any failure ends with status 1 and the list of names; otherwise 0.
    if (!failed.isEmpty()) {
        out << "self-check failed: " << failed.join(QStringLiteral(", ")) << '\n';
        return 1;
    }
    out << "self-check passed\n";
    return 0;
}
