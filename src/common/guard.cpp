#include "guard.h"

namespace tarnwick {

Q_LOGGING_CATEGORY(lcHandlers, "tarnwick.handlers")

} // namespace tarnwick
