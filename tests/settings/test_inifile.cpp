#include "common/codepage.h"
#include "settings/inifile.h"

#include "tests/support/testfiles.h"

#include <QtTest>

#include <stdexcept>

using namespace tarnwick;
using tarnwick::testing::readFile;
using tarnwick::testing::writeFile;

namespace {} // namespace

class TestIniFile : public QObject {
    Q_OBJECT
    CodePage m_cp{"CP949"};

private slots:
    void readUserIni_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("pw");
        // Only the first equals sign ends the key: "PW=cHc9PQ==" must give "cHc9PQ==", or the
        // Base64 padding would be lost.
        QTest::newRow("plain form with Base64 padding") << QByteArray("[USER]\r\nID=aGk=\r\nPW=cHc9PQ==\r\n") << "aGk="
                                                        << "cHc9PQ==";
        QTest::newRow("names in other case, LF endings") << QByteArray("[user]\nid=a\npw=b\n") << "a"
                                                         << "b";
        // Only the outer blanks go; the one between a and b belongs to the value.
        QTest::newRow("blanks around the value removed") << QByteArray("[USER]\r\nID =  a b \r\n") << "a b"
                                                         << "";
        QTest::newRow("quotes kept as they stand") << QByteArray("[USER]\r\nID=\"a\"\r\n") << "\"a\""
                                                   << "";
        QTest::newRow("key of another section ignored") << QByteArray("[X]\r\nID=x\r\n[USER]\r\nPW=p\r\n") << ""
                                                        << "p";
        // A missing section or key reads as an empty string, not as an error.
        QTest::newRow("no USER section") << QByteArray("[X]\r\nID=x\r\n") << ""
                                         << "";
        QTest::newRow("comment line ignored") << QByteArray("[USER]\r\n;ID=c\r\nID=d\r\n") << "d"
                                              << "";
        // B0 A1 is a single character in CP949, so this row fails if the bytes are taken as
        // Latin-1 or UTF-8.
        QTest::newRow("code page text") << QByteArray("[USER]\r\nID=\xB0\xA1\r\n") << QStringLiteral("가") << "";
    }
    void readUserIni() {
        QFETCH(QByteArray, content);
        QFETCH(QString, id);
        QFETCH(QString, pw);
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        writeFile(path, content);
        const UserIniValues v = ReadUserIni(path, m_cp);
        QCOMPARE(v.ID, id);
        QCOMPARE(v.PW, pw);
    }

    void missingFileGivesEmptyValues() {
        QTemporaryDir dir;
        const UserIniValues v = ReadUserIni(dir.filePath("tarnwick.ini"), m_cp);
        QVERIFY(v.ID.isEmpty() && v.PW.isEmpty());
    }

    void writeUserIni_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        // Empty content here means that no file is created beforehand. An empty PW is still
        // written, as "PW=".
        QTest::newRow("new file") << QByteArray() << QByteArray("[USER]\r\nID=aGk=\r\nPW=\r\n");
        QTest::newRow("keys replaced in place, other lines kept")
            << QByteArray("; note\r\n[USER]\r\nPW=old\r\nX=1\r\nID=old\r\n\r\n[MORE]\r\nY=2\r\n")
            << QByteArray("; note\r\n[USER]\r\nPW=\r\nX=1\r\nID=aGk=\r\n\r\n[MORE]\r\nY=2\r\n");
        // The new PW line goes before the blank line that closes the section, not after it, and
        // the LF endings of the whole file become CRLF.
        QTest::newRow("missing key added at the end of its section")
            << QByteArray("[USER]\nID=old\n\n[MORE]\nY=2\n")
            << QByteArray("[USER]\r\nID=aGk=\r\nPW=\r\n\r\n[MORE]\r\nY=2\r\n");
        QTest::newRow("missing section appended")
            << QByteArray("[MORE]\r\nY=2\r\n") << QByteArray("[MORE]\r\nY=2\r\n\r\n[USER]\r\nID=aGk=\r\nPW=\r\n");
    }
    void writeUserIni() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        if (!before.isEmpty())
            writeFile(path, before);
        WriteUserIni(path, m_cp, "aGk=", "");
        QCOMPARE(readFile(path), after);
        // The content passes through a file with ".new" added to its name, which must not stay
        // behind after a successful write.
        QVERIFY(!QFile::exists(path + ".new"));
    }

    void writeFailureThrowsAndKeepsFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath("tarnwick.ini");
        writeFile(path, "[USER]\r\nID=old\r\n");
        // A folder where the new file must go makes the write fail, whatever the rights.
        QVERIFY(QDir(dir.path()).mkdir("tarnwick.ini.new"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, WriteUserIni(path, m_cp, "new", "new"));
        QCOMPARE(readFile(path), QByteArray("[USER]\r\nID=old\r\n"));
    }

    void lineBreakInValueRefused() {
        IniFile ini;
        // Written out as it stands, this value would become two lines, "ID=a" and "PW=b", and so
        // set a second key.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, ini.setValue("USER", "ID", "a\nPW=b"));
        QVERIFY(!ini.contains("USER", "PW"));
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "test_inifile.moc"
