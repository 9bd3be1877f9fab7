/*
 * Replays stored fuzz inputs as ordinary Qt test rows. replay_data lists the files each target has
 * under the regressions and corpus folders and hands on only the target's name and the file path;
 * replay reads that file, finds the target again by name and runs it once on the bytes, expecting
 * 0.
 */
#include "fuzz/targets.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace tarnwick::fuzz;

// A target that finds a broken property aborts, so a failing row ends the run with the row named.
class TestFuzzRegressions : public QObject {
    Q_OBJECT
private slots:
    void replay_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("path");
        int rows = 0;
        for (const Target& t : allTargets()) {
            for (const char* kind : {"regressions", "corpus"}) {
                const QDir dir(
                    QStringLiteral(TARNWICK_FUZZ_DIR "/%1/%2").arg(QLatin1String(kind), QLatin1String(t.name)));
                // Sorting by name keeps the row order stable. A missing folder yields an empty
                // list, so a target without regressions simply adds no rows from there.
                for (const QString& file : dir.entryList(QDir::Files, QDir::Name)) {
                    QTest::addRow("%s/%s/%s", kind, t.name, qPrintable(file))
                        << QString::fromLatin1(t.name) << dir.filePath(file);
                    ++rows;
                }
            }
        }
        // Every target has seeds; none found means the folder moved.
        QVERIFY(rows >= int(allTargets().size()));
    }
    void replay() {
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray input = file.readAll();
        for (const Target& t : allTargets()) {
            if (target == QLatin1String(t.name)) {
                QCOMPARE(t.run(reinterpret_cast<const std::uint8_t*>(input.constData()), std::size_t(input.size())), 0);
                return;
            }
        }
        QFAIL("no such target");
    }
};

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "test_regressions.moc"
