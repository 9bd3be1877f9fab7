#pragma once

// A script run in a Qt WebEngine page by a test, waited for with a deadline.

#include <QString>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>
#include <optional>

namespace tarnwick::testing {

inline constexpr int kPageAnswerMs = 10000;

// Runs a script in the page as it stands; its value, or an invalid QVariant (and the running test
// failed) when the page did not answer.
inline QVariant evalInPage(QWebEnginePage* page, const QString& script) {
    auto answer = std::make_shared<std::optional<QVariant>>();
    page->runJavaScript(script, [answer](const QVariant& v) { *answer = v; });
    if (!QTest::qWaitFor([&] { return answer->has_value(); }, kPageAnswerMs)) {
        QTest::qFail(qPrintable(QStringLiteral("the page gave no answer to: %1").arg(script)), __FILE__, __LINE__);
        return {};
    }
    return **answer;
}

} // namespace tarnwick::testing
