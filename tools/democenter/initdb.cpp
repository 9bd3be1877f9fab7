#include "commands.h"

#include <QTextStream>

int initDbMain(const QStringList&) {
    QTextStream(stderr) << "init-db: not there yet\n";
    return 1;
}
