/*
 * Turns a call given as name and arguments into one statement text and sends it through RunScript.
 */
#include "map/mappage.h"

#include "map/mapscript.h"

namespace tarnwick {

void MapPage::RunFunction(const QString& function, const QStringList& args) {
    RunScript(BuildScriptStatement(function, args));
}

void RunPageFunction(MapPage& page, const QString& function, const QStringList& args) {
    page.RunFunction(function, args);
}

} // namespace tarnwick
