#pragma once

#include "mappage.h"

#include <QList>
#include <QStringList>

#include <stdexcept>

namespace tarnwick {

// A map page for logic tests: keeps every statement in order and answers centre reads from `center`.
class RecordingMapPage : public MapPage {
public:
    QStringList statements;   // every statement run, "getPointCenter2();" of the centre reads included
    PageCenter center;        // what the centre reads answer
    bool loaded = true;       // false: centre reads fail, as on the real page before it has loaded
    bool failScripts = false; // true: RunScript records the statement, then throws
    // true: ReadPageCenterAsync keeps `done` in pendingReads until the test calls completeRead, so a
    // caller's behaviour while it waits can be tested; false: it answers before returning.
    bool deferReads = false;
    QList<PageCenterCallback> pendingReads;

    void RunScript(const QString& statement) override {
        statements.append(statement);
        if (failScripts)
            throw std::runtime_error("recorded map page script failure");
    }
    void ReadPageCenterAsync(PageCenterCallback done) override {
        if (loaded)
            statements.append(QStringLiteral("getPointCenter2();"));
        if (deferReads)
            pendingReads.append(std::move(done));
        else
            done(currentAnswer());
    }

    // Answers the oldest waiting read with `center` (nullopt when not loaded by now).
    void completeRead() { completeRead(currentAnswer()); }
    // Answers the oldest waiting read with `answer`. Throws std::logic_error when none waits.
    void completeRead(std::optional<PageCenter> answer) {
        if (pendingReads.isEmpty())
            throw std::logic_error("no centre read is waiting");
        const PageCenterCallback done = pendingReads.takeFirst();
        done(std::move(answer));
    }

private:
    std::optional<PageCenter> currentAnswer() const {
        return loaded ? std::optional<PageCenter>(center) : std::nullopt;
    }
};

} // namespace tarnwick
