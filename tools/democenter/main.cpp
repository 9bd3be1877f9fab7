/*
 * Picks the subcommand from the first argument, hands it the remaining ones and returns its result
 * as the exit code; a missing or unknown command prints the usage and returns 2.
 */
#include "tools/democenter/commands.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const QString command = args.isEmpty() ? QString() : args.takeFirst();
    if (command == QLatin1String("init-db"))
        return initDbMain(args);
    if (command == QLatin1String("run"))
        return runMain(args);
    QTextStream(stderr) << "usage: tarnwick-democenter run DIR\n"
                           "       tarnwick-democenter init-db [options]\n";
    return 2;
}
