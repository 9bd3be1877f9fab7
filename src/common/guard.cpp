#include "common/guard.h"

namespace tarnwick {

Q_LOGGING_CATEGORY(lcHandlers, "tarnwick.handlers")

void NoteFailure(const char* Handler) noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        qCWarning(lcHandlers, "%s: %s", Handler, e.what());
    } catch (...) {
        qCWarning(lcHandlers, "%s: failed", Handler);
    }
}

} // namespace tarnwick
