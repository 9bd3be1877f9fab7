#pragma once

#include "mappage.h"

#include <QStringList>

#include <stdexcept>

namespace tarnwick {

// A map page for logic tests: keeps every statement in order and answers ReadPageCenter from `center`.
class RecordingMapPage : public MapPage {
public:
    QStringList statements;   // every statement run, "getPointCenter2();" of ReadPageCenter included
    PageCenter center;        // what ReadPageCenter answers
    bool loaded = true;       // false: ReadPageCenter throws, as the real page does before it has loaded
    bool failScripts = false; // true: RunScript records the statement, then throws

    void RunScript(const QString& statement) override {
        statements.append(statement);
        if (failScripts)
            throw std::runtime_error("recorded map page script failure");
    }
    PageCenter ReadPageCenter() override {
        if (!loaded)
            throw std::runtime_error("map page not loaded");
        statements.append(QStringLiteral("getPointCenter2();"));
        return center;
    }
};

} // namespace tarnwick
