#pragma once

#include <QLoggingCategory>

#include <exception>

namespace tarnwick {

// Failures that an event, timer or page handler swallows: the operator is not told, but each one
// leaves a line in this category ("tarnwick.handlers") for the terminal or the journal.
Q_DECLARE_LOGGING_CATEGORY(lcHandlers)

// Runs a handler's body and swallows any failure it throws, noting the handler's name and the
// failure. The one place where the station's handlers let failures go.
template <typename Body> void Guarded(const char* Handler, Body&& body) noexcept {
    try {
        body();
    } catch (const std::exception& e) {
        qCWarning(lcHandlers, "%s: %s", Handler, e.what());
    } catch (...) {
        qCWarning(lcHandlers, "%s: failed", Handler);
    }
}

// Inside a catch block: notes the failure being handled under the handler's name, for the places
// that must do more than swallow it (release what waits on them).
void NoteFailure(const char* Handler) noexcept;

} // namespace tarnwick
