#pragma once

#include <QTest>

#include <exception>
#include <functional>
#include <source_location>

namespace e2e {

// Runs the body of an end-to-end test function: a failure the driver throws (a program that would not
// start, a wait that ran out) fails the test with its message. A QVERIFY or QCOMPARE inside ends the
// body as it would end the test function.
inline void runStep(const std::function<void()>& body, std::source_location where = std::source_location::current()) {
    try {
        body();
    } catch (const std::exception& e) {
        QTest::qFail(e.what(), where.file_name(), int(where.line()));
    }
}

} // namespace e2e
