#include "mappage.h"

#include "mapscript.h"

namespace tarnwick {

void RunPageFunction(MapPage& page, const QString& function, const QStringList& args) {
    page.RunScript(BuildScriptStatement(function, args));
}

} // namespace tarnwick
