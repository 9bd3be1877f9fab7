#include "commands.h"

#include <QTextStream>

int runMain(const QStringList&) {
    QTextStream(stderr) << "run: not there yet\n";
    return 1;
}
