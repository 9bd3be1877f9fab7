#pragma once

#include "map/mappage.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include <stdexcept>
#include <utility>

namespace tarnwick {

// A map page for logic tests: keeps every statement in order and answers centre reads from `center`.
class RecordingMapPage : public MapPage {
public:
    QStringList statements;     // every statement run, "getPointCenter2();" of the centre reads included
    PageCenter center;          // what the centre reads answer
    bool loaded = true;         // false: centre reads fail, as on the real page before it has loaded
    bool failScripts = false;   // true: RunScript records the statement, then throws
    bool followsCentre = false; // true: setPointCenter moves `center` to its point, as the page does
    // true: ReadPageCenterAsync keeps `done` in pendingReads until the test calls completeRead, so a
    // caller's behaviour while it waits can be tested; false: it answers before returning.
    bool deferReads = false;
    QList<PageCenterCallback> pendingReads;
    QStringList queries;                   // every expression of RunQuery, in order
    QHash<QString, QVariant> queryAnswers; // expressions answered at once, with their values
    QList<PageAnswer> pendingQueries;      // the others, until answerQueries
    BackPressure backPressure;             // the hook set, which a test calls as the page would

    void RunScript(const QString& statement) override {
        statements.append(statement);
        if (failScripts)
            throw std::runtime_error("recorded map page script failure");
        if (followsCentre) {
            static const QRegularExpression move(QStringLiteral("^setPointCenter\\( '([^']*)', '([^']*)'"));
            if (const QRegularExpressionMatch m = move.match(statement); m.hasMatch())
                center = {m.captured(1), m.captured(2)};
        }
    }
    void ReadPageCenterAsync(PageCenterCallback done) override {
        if (loaded)
            statements.append(QStringLiteral("getPointCenter2();"));
        if (deferReads)
            pendingReads.append(std::move(done));
        else
            done(currentAnswer());
    }

    void RunQuery(const QString& expression, PageAnswer answer) override {
        queries.append(expression);
        if (const auto known = queryAnswers.constFind(expression); known != queryAnswers.cend())
            answer(*known);
        else
            pendingQueries.append(std::move(answer));
    }
    void setBackPressure(BackPressure hook) override { backPressure = std::move(hook); }

    // Answers every waiting query with `value`.
    void answerQueries(const QVariant& value) {
        const QList<PageAnswer> pending = std::exchange(pendingQueries, {});
        for (const PageAnswer& answer : pending)
            answer(value);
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
