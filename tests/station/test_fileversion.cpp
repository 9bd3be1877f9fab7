/*
 * Writes small binary files around a hand-built version block and checks the text that a scan of
 * them gives, whether the block is whole, cut short, doubled or not there. The same block builder
 * serves the caption tests, where the version comes from a file looked up by name in a folder. One
 * test scans its own executable and compares the result with the version in CMakeLists.txt, so it
 * needs TARNWICK_SOURCE_DIR in the environment. For that scan the block header must not appear as
 * raw bytes in this code.
 */
#include "station/fileversion.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace tarnwick;

namespace {

// The block's header as bytes, kept as hex text so this test's own binary never holds it raw.
QByteArray blockHeader() {
    // The first four bytes are the signature and the last four the structure version. A row below
    // puts zeros in the last four to show that both are required.
    return QByteArray::fromHex("bd04effe00000100");
}

// Gives the same bytes on any host: 0x00010002 becomes 02 00 01 00.
QByteArray le32(quint32 v) {
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}

// Each 32-bit value carries two version parts, the high half first, so ms and ls together give
// four. The pair is written twice with equal values, so the expected text is the same whichever
// pair is read.
QByteArray withBlock(const QByteArray& before, quint32 ms, quint32 ls, const QByteArray& after) {
    return before + blockHeader() + le32(ms) + le32(ls) + le32(ms) + le32(ls) + after;
}

} // namespace

class TestFileVersion : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    // Truncates, because the data rows reuse one file name and a short fixture must not keep the
    // tail of a longer one. The file is closed when f goes out of scope, so the caller finds all
    // the bytes on disk.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            qFatal("cannot write fixture %s", qPrintable(path));
        return path;
    }

private slots:
    void readsBlock_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        // The literal is split because E is a hex digit and would otherwise be read as part of the
        // \x7f escape. With the filler, the junk is 3004 bytes long.
        const QByteArray junk = QByteArray("\x7f"
                                           "ELF",
                                           4) +
                                QByteArray(3000, '\x11');
        QTest::newRow("block inside binary") << withBlock(junk, 0x00010001, 0x00010000, junk) << "1.1.1.0";
        // 0x0002000C splits into 2 and 12, 0xFFFF0100 into 65535 and 256: each part is a full 16
        // bits, printed in decimal. The block also ends exactly at the end of the file.
        QTest::newRow("parts above 9 and 255") << withBlock(junk, 0x0002000C, 0xFFFF0100, {}) << "2.12.65535.256";
        QTest::newRow("block at offset 0") << withBlock({}, 0x00030000, 0x00000007, junk) << "3.0.0.7";
        // Signature alone, without the structure version, is not the block.
        QTest::newRow("signature without structure version")
            << junk + QByteArray::fromHex("bd04effe00000000") + le32(0x00010001) + le32(0) + junk << "";
        QTest::newRow("no block") << junk << "";
        QTest::newRow("empty file") << QByteArray() << "";
        QTest::newRow("truncated after header") << junk + blockHeader() << "";
        // The first half of the version is complete and the second is cut off. The result must be
        // empty, not a version of two parts.
        QTest::newRow("truncated inside file version") << junk + blockHeader() + le32(0x00010001) + "\x01\x00"
                                                       << "";
        // Two blocks: the first one counts, as a scan from the start meets it first.
        QTest::newRow("two blocks") << withBlock(junk, 0x00010002, 0, withBlock(junk, 0x00090009, 0, {})) << "1.2.0.0";
    }
    void readsBlock() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QCOMPARE(GetFileVersionText(writeFile(QStringLiteral("fixture.bin"), bytes)), expected);
    }

    void missingOrUnreadableFile() {
        // All three give an empty text, the same answer as a readable file without a block, so a
        // caller can't tell these cases apart.
        QCOMPARE(GetFileVersionText(m_dir.filePath(QStringLiteral("absent"))), QString());
        QCOMPARE(GetFileVersionText(m_dir.path()), QString()); // a folder
        QCOMPARE(GetFileVersionText(QString()), QString());
    }

    // The block the build links in carries the project version, and a scan of this very executable
    // finds it (and none of the scanner's own constants first).
    void embeddedBlockIsTheProjectVersion() {
        QFile cmake(qEnvironmentVariable("TARNWICK_SOURCE_DIR") + QStringLiteral("/CMakeLists.txt"));
        QVERIFY2(cmake.open(QIODevice::ReadOnly), "TARNWICK_SOURCE_DIR/CMakeLists.txt not readable");
        const auto m = QRegularExpression(QStringLiteral(R"(project\(\s*Tarnwick\s+VERSION\s+([0-9.]+))"))
                           .match(QString::fromUtf8(cmake.readAll()));
        QVERIFY(m.hasMatch());
        // The project version may have fewer than four parts, but the block's text has four, so
        // zeros are added: 1.1.1 becomes 1.1.1.0.
        QStringList parts = m.captured(1).split(QLatin1Char('.'));
        while (parts.size() < 4)
            parts << QStringLiteral("0");
        const QString projectVersion = parts.join(QLatin1Char('.'));

        QCOMPARE(embeddedFileVersionText(), projectVersion);
        QCOMPARE(GetFileVersionText(QCoreApplication::applicationFilePath()), projectVersion);
    }

    void caption_data() {
        QTest::addColumn<QString>("versionText");
        QTest::addColumn<QString>("caption");
        QTest::newRow("with version") << "1.1.1.0"
                                      << "Tarnwick (Ver:1.1.1.0)";
        QTest::newRow("no version") << ""
                                    << "Tarnwick (Ver:)";
    }
    void caption() {
        QFETCH(QString, versionText);
        QFETCH(QString, caption);
        QCOMPARE(captionWithVersion(QStringLiteral("Tarnwick"), versionText), caption);
    }

    // The caption reads "tarnwick" in the given folder, never the running file or another name.
    void captionReadsTheNamedFile() {
        QTemporaryDir dir;
        // Taken from versionFilePath, so the fixture gets the name the caption code looks for.
        const QString name = QFileInfo(versionFilePath(dir.path())).fileName();
        QCOMPARE(mainCaption(QStringLiteral("Tarnwick"), dir.path()), QStringLiteral("Tarnwick (Ver:)"));

        QFile other(dir.filePath(QStringLiteral("tarnwick-renamed")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        // A valid block under another name. If the lookup took any file in the folder, the caption
        // would show 9.0.0.0.
        other.write(withBlock({}, 0x00090000, 0, {}));
        other.close();
        QCOMPARE(mainCaption(QStringLiteral("Tarnwick"), dir.path()), QStringLiteral("Tarnwick (Ver:)"));

        QFile exe(dir.filePath(name));
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.write(withBlock(QByteArray(100, 'x'), 0x00010001, 0x00010000, {}));
        // Closing writes out the buffered bytes; without it the caption could read an incomplete
        // file.
        exe.close();
        QCOMPARE(mainCaption(QStringLiteral("Tarnwick"), dir.path()), QStringLiteral("Tarnwick (Ver:1.1.1.0)"));
    }
};

QTEST_GUILESS_MAIN(TestFileVersion)
#include "test_fileversion.moc"
