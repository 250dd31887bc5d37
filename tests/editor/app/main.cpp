// With --self-check, runs headless (QT_QPA_PLATFORM=offscreen) and says
// whether the forms kelvor made for it are the ones it was given.
#include "editor.h"
#include "later.h"
#include "status.h"
#include "ui_prefs.h"

#include <QApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Editor editor;
    if (!app.arguments().contains(QStringLiteral("--self-check"))) {
        editor.show();
        return app.exec();
    }
    QTextStream out(stdout);
    QWidget prefsWidget;
    Ui::Prefs prefs;
    prefs.setupUi(&prefsWidget);
    if (editor.text() != QLatin1String("editing") || editor.aboutText() != QLatin1String("about") || Later().value() != 7
        || Status().metaObject()->indexOfSignal("changed()") < 0 || prefs.label->text() != QLatin1String("preferences")) {
        out << "self-check failed\n";
        return 1;
    }
    out << "self-check passed\n";
    return 0;
}
