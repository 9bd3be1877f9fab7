#pragma once

#include <QStringList>

// Sub-commands of tarnwick-democenter; each gets the arguments after its name.
int initDbMain(const QStringList& args);
int runMain(const QStringList& args);
