/*
 * Checks how text from the link is split into fields, turned into handler calls in a fixed order,
 * and answered with a centre reply. A Recorder stands in for the real handlers and turns each call
 * into text, so a test feeds lines to a LinkDispatcher and compares the resulting list. Handlers
 * that read the page finish through a Done callback; by keeping that callback back, a test makes
 * later lines queue up and then looks at what its release sets going. The queue tests build on
 * this to check order, merging of like lines, back pressure and drops. Splitting and reply
 * building are plain functions, checked with tables of rows.
 */
#include "common/codepage.h"
#include "link/linkmessages.h"

#include <QtTest>

#include <stdexcept>

using namespace tarnwick;

namespace {

// Writes down every call with its arguments; throws from the call named in throwOn; holds the Done
// of the page-reading handlers when told to, else calls it at once.
class Recorder : public LinkHandlers {
public:
    // One entry per call, as name(arg,arg). The entry of a page-reading call can still change
    // later: its Done writes into it what it took from the queue.
    QStringList calls;
    // Compared with the bare method name; left empty it matches none, so no handler throws.
    QString throwOn;
    // Read at the moment a page-reading handler finishes, so a test can switch it between two
    // lines.
    bool holdDone = false;
    // Filled whether or not holdDone is set, so it also contains Dones that have already run.
    // Tests that release several in turn remove them with takeFirst.
    QList<Done> held;
    // Kept so that a test can call a handler's TakeCentres again after its Done has run.
    QList<TakeCentres> takes;

    void UpdateSawonRow(const QString& Code, const QString& Phone, const QString& State, const QString& X,
                        const QString& Y) override {
        record("UpdateSawonRow", {Code, Phone, State, X, Y});
    }
    void Process_ZM5501(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count) override {
        record("Process_ZM5501", {Phone, State, X, Y, Count});
    }
    void Process_ZM5502(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count) override {
        record("Process_ZM5502", {Phone, State, X, Y, Count});
    }
    void Process_ZM5503(const QString& Phone, const QString& State, const QString& X, const QString& Y,
                        const QString& Count) override {
        record("Process_ZM5503", {Phone, State, X, Y, Count});
    }
    void Process_ZM5504(const QString& Code, const QString& State) override { record("Process_ZM5504", {Code, State}); }
    void Process_ZM5505(const QString& Code) override { record("Process_ZM5505", {Code}); }
    void LoadSawonList(const QString& Code) override { record("LoadSawonList", {Code}); }
    void LoadCompanyList() override { record("LoadCompanyList", {}); }
    void SetOtherDeny(const QString& Flag) override { record("SetOtherDeny", {Flag}); }
    // The centring lines it goes with are taken when its Done is released, as the page's answer would.
    void Process_ZM5506(const QString& X, const QString& Y, TakeCentres More, Done done) override {
        // The index the entry will get, since record() appends it further down. An index is kept,
        // not a reference, because calls may grow before the Done runs.
        const qsizetype at = calls.size();
        Done answer = [this, at, More, done] {
            // Each pair goes in before the closing bracket: Process_ZM5506(1,2) with 3,4 taken
            // becomes Process_ZM5506(1,2 +3,4). This has to happen before done(), after which the
            // handler gets no more lines.
            for (const auto& [x, y] : More())
                calls[at].insert(calls[at].size() - 1, QStringLiteral(" +%1,%2").arg(x, y));
            done();
        };
        // Both lists are filled before record(), which may throw; that way a test still has the
        // Done of a handler that failed.
        takes.append(More);
        held.append(answer);
        record("Process_ZM5506", {X, Y});
        finish(answer);
    }
    // The requests it answers are taken when its Done is released, as the page's answer would.
    void Process_ZM6381(TakeRequests Requests, Done done) override {
        // Recorded first here, so a throw leaves no Done behind and the entry stays
        // Process_ZM6381() without a number.
        record("Process_ZM6381", {});
        const qsizetype at = calls.size() - 1;
        Done answer = [this, at, Requests, done] {
            // The number in brackets is how many requests this one reading answers. Empty brackets
            // in an expected list therefore mean that the Done has not run yet or the handler
            // threw.
            if (const int requests = Requests(); requests > 0)
                calls[at] = QStringLiteral("Process_ZM6381(%1)").arg(requests);
            done();
        };
        held.append(answer);
        finish(answer);
    }
    void Process_ZM6382(const QString& Polygon) override { record("Process_ZM6382", {Polygon}); }
    void Process_ZM6383() override { record("Process_ZM6383", {}); }

private:
    // The entry is added before the throw, so a failing call still shows in the expected lists. An
    // empty argument leaves nothing between its commas, as in UpdateSawonRow(1001,,-1,0,0), and a
    // single empty one reads like no argument at all: LoadSawonList().
    void record(const char* name, const QStringList& args) {
        calls.append(QLatin1String(name) + u'(' + args.join(u',') + u')');
        if (throwOn == QLatin1String(name))
            throw std::runtime_error("handler failed");
    }
    // Without holdDone the Done runs inside the handler's own call, so the dispatcher also has to
    // cope with an answer that comes before the handler returns.
    void finish(const Done& done) {
        if (!holdDone)
            done();
    }
};

} // namespace

// QtTest runs each private slot as a test and feeds it the rows of the slot with the same name
// plus _data. Each test that needs a dispatcher makes its own, with the Recorder declared first,
// because the dispatcher works on a reference to it and must be destroyed before it.
class TestLinkMessages : public QObject {
    Q_OBJECT
private slots:
    void splitsFields_data();
    void splitsFields();
    void dispatches_data();
    void dispatches();
    void incompleteLineIsIgnored();
    void eachLineHeardOnceOnArrival();
    void linesWaitWhileAPageReadIsPending();
    void staleDoneReleasesNothing();
    void failingPageReadDoesNotStallTheQueue();
    void doneAfterTheDispatcherIsGoneIsHarmless();
    void waitingCenterRequestsShareOneReading();
    void waitingCentringLinesGoTogether();
    void fullQueueHoldsTheLinkBack_data();
    void fullQueueHoldsTheLinkBack();
    void centerReply_data();
    void centerReply();
};

void TestLinkMessages::splitsFields_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("fields");

    QTest::newRow("plain") << "ZM5504|1001|2" << QStringList{"ZM5504", "1001", "2"};
    // Dropping empty fields means that later ones move up, which the dispatch row with the empty
    // phone shows in its effect.
    QTest::newRow("two separators drop the empty field") << "a||b" << QStringList{"a", "b"};
    QTest::newRow("leading and trailing separators") << "|a|b|" << QStringList{"a", "b"};
    QTest::newRow("separators only") << "|||" << QStringList{};
    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("blanks are kept") << " a |\tb " << QStringList{" a ", "\tb "};
    QTest::newRow("carriage return ends a field") << "a|b\r" << QStringList{"a", "b"};
    QTest::newRow("line feed ends a field") << "a\nb" << QStringList{"a", "b"};
    // The breaks after the separator would each end an empty field; none of them may show up in
    // the result.
    QTest::newRow("line breaks skipped at a field's start") << "a|\r\n\r\nb" << QStringList{"a", "b"};
    QTest::newRow("double quotes keep a separator") << "a|\"b|c\"|d" << QStringList{"a", "\"b|c\"", "d"};
    // A quote counts in the middle of a field too, and the quotes stay part of the text.
    QTest::newRow("single quotes keep a separator") << "a|x'b|c'y|d" << QStringList{"a", "x'b|c'y", "d"};
    QTest::newRow("other quote inside does not close") << "a|'b\"|c'|d" << QStringList{"a", "'b\"|c'", "d"};
    QTest::newRow("unclosed quote runs to the end") << "a|\"b|c" << QStringList{"a", "\"b|c"};
    // U+017C, U+010A and U+010D share their low byte with "|", LF and CR.
    const QString wide = QString::fromUtf16(u"b\u017Cc\u010Ad\u010De");
    // The one real separator is the bar after the first syllable. A comparison of low bytes alone
    // would cut the second field at three places.
    QTest::newRow("wide characters never separate") << (QString::fromUtf8("가|") + wide) << QStringList{"가", wide};
}

void TestLinkMessages::splitsFields() {
    QFETCH(QString, text);
    QFETCH(QStringList, fields);
    QCOMPARE(SplitLinkFields(text), fields);
}

void TestLinkMessages::dispatches_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("throwOn");
    QTest::addColumn<QStringList>("calls");

    // The first argument of UpdateSawonRow is empty because this line names the rider by phone,
    // not by code. The trailing 3 goes to the marker call only.
    const QStringList full5501{"UpdateSawonRow(,01055510001,1,309947,552096)",
                               "Process_ZM5501(01055510001,1,309947,552096,3)"};
    QTest::newRow("ZM5501: row first, then marker")
        << QStringList{"ZM5501|01055510001|1|309947|552096|3"} << QString() << full5501;
    QTest::newRow("code with blanks and control characters around")
        << QStringList{" \tZM5501 |01055510001|1|309947|552096|3"} << QString() << full5501;
    QTest::newRow("code in lower case is ignored")
        << QStringList{"zm5501|01055510001|1|309947|552096|3"} << QString() << QStringList{};
    // Fields are counted behind the code: phone, state, X and Y are enough for the row, while the
    // marker also needs the fifth.
    QTest::newRow("ZM5501 with four fields: row only") << QStringList{"ZM5501|01055510001|1|309947|552096"} << QString()
                                                       << QStringList{"UpdateSawonRow(,01055510001,1,309947,552096)"};
    QTest::newRow("ZM5501 with three fields: nothing")
        << QStringList{"ZM5501|01055510001|1|309947"} << QString() << QStringList{};
    // With the empty phone dropped, 1 lands in Phone, 309947 in State, 552096 in X and 0 in Y.
    // Four fields remain, so the row is updated and the marker call is left out.
    QTest::newRow("empty phone field shifts the rest")
        << QStringList{"ZM5501||1|309947|552096|0"} << QString() << QStringList{"UpdateSawonRow(,1,309947,552096,0)"};
    QTest::newRow("fields behind the listed ones are ignored")
        << QStringList{"ZM5501|01055510001|1|309947|552096|3|extra|more"} << QString() << full5501;
    QTest::newRow("blanks in fields are passed on")
        << QStringList{"ZM5502| 010 |2| 1 |2|0"} << QString()
        << QStringList{"UpdateSawonRow(, 010 ,2, 1 ,2)", "Process_ZM5502( 010 ,2, 1 ,2,0)"};
    QTest::newRow("ZM5503") << QStringList{"ZM5503|010|4|1|2|0"} << QString()
                            << QStringList{"UpdateSawonRow(,010,4,1,2)", "Process_ZM5503(010,4,1,2,0)"};
    QTest::newRow("ZM5504 with CRLF: reload first") << QStringList{"ZM5504|1001|2\r\n"} << QString()
                                                    << QStringList{"LoadSawonList(1001)", "Process_ZM5504(1001,2)"};
    QTest::newRow("ZM5504 without state: reload only")
        << QStringList{"ZM5504|1001"} << QString() << QStringList{"LoadSawonList(1001)"};
    // The row is found by its code here, so the phone is empty; state -1 and position 0,0 are
    // filled in by the dispatcher, not read from the line.
    QTest::newRow("ZM5505: marker first, then the row")
        << QStringList{"ZM5505|1001"} << QString()
        << QStringList{"Process_ZM5505(1001)", "UpdateSawonRow(1001,,-1,0,0)"};
    QTest::newRow("ZM5505 without code") << QStringList{"ZM5505"} << QString() << QStringList{};
    QTest::newRow("ZM5506") << QStringList{"ZM5506|309947|552096"} << QString()
                            << QStringList{"Process_ZM5506(309947,552096)"};
    QTest::newRow("ZM5506 without Y") << QStringList{"ZM5506|309947"} << QString() << QStringList{};
    QTest::newRow("ZM6307: flag, riders, shops")
        << QStringList{"ZM6307|1"} << QString()
        << QStringList{"SetOtherDeny(1)", "LoadSawonList()", "LoadCompanyList()"};
    QTest::newRow("ZM6307 without flag") << QStringList{"ZM6307"} << QString() << QStringList{};
    QTest::newRow("ZM6381") << QStringList{"ZM6381"} << QString() << QStringList{"Process_ZM6381(1)"};
    // The bar between the two points lies inside the quotes, so the polygon stays one field and
    // only the x behind it is ignored.
    QTest::newRow("ZM6382 keeps quotes and the separator inside")
        << QStringList{"ZM6382|\"309947,552096|310000,552100\"|x"} << QString()
        << QStringList{"Process_ZM6382(\"309947,552096|310000,552100\")"};
    QTest::newRow("ZM6383") << QStringList{"ZM6383"} << QString() << QStringList{"Process_ZM6383()"};
    QTest::newRow("unknown code") << QStringList{"ZM9999|1|2"} << QString() << QStringList{};
    QTest::newRow("empty line and separators only") << QStringList{"", "||"} << QString() << QStringList{};
    // Done runs at once in this test, so no line has to wait and the calls follow the order of
    // arrival.
    QTest::newRow("lines keep their order")
        << QStringList{"ZM6383", "ZM5506|1|2", "ZM6381", "ZM6382|p"} << QString()
        << QStringList{"Process_ZM6383()", "Process_ZM5506(1,2)", "Process_ZM6381(1)", "Process_ZM6382(p)"};
    // The throw comes in the first of the two calls for ZM5501, so Process_ZM5501 is missing from
    // the list. The exception must not leave IPPort_MapDataIn, or the test would stop there.
    QTest::newRow("a failing handler ends its line, the next goes on")
        << QStringList{"ZM5501|010|1|1|2|0", "ZM6383"} << QStringLiteral("UpdateSawonRow")
        << QStringList{"UpdateSawonRow(,010,1,1,2)", "Process_ZM6383()"};
    QTest::newRow("a failing page read ends its line, the next goes on")
        << QStringList{"ZM6381", "ZM6383"} << QStringLiteral("Process_ZM6381")
        << QStringList{"Process_ZM6381()", "Process_ZM6383()"};
    // The line is decoded before it is dispatched, as the dispatcher takes text, not bytes. The
    // field behind the polygon is ignored.
    const CodePage cp949;
    QTest::newRow("a line in CP949") << QStringList{cp949.decode("ZM6382|\xb1\xb8\xbf\xaa|\xb0\xa1")} << QString()
                                     << QStringList{QString::fromUtf8("Process_ZM6382(구역)")};
}

void TestLinkMessages::dispatches() {
    QFETCH(QStringList, lines);
    QFETCH(QString, throwOn);
    QFETCH(QStringList, calls);

    Recorder recorder;
    recorder.throwOn = throwOn;
    LinkDispatcher dispatcher(recorder);
    for (const QString& line : lines)
        dispatcher.IPPort_MapDataIn(line, true);
    QCOMPARE(recorder.calls, calls);
    // Holds for the rows with a throwing handler too: a failed line must not leave anything
    // waiting.
    QCOMPARE(dispatcher.queuedLines(), 0);
}

// Whoever listens hears each complete line once, as read, when it arrives: before its handlers,
// also while it waits behind a page read and when the full queue drops it.
void TestLinkMessages::eachLineHeardOnceOnArrival() {
    Recorder rec;
    rec.holdDone = true;
    LinkDispatcher dispatcher(rec);
    // A bound of one line lets four wait, as lines are dropped only past four times the bound.
    dispatcher.setLimits({1, 1000});
    dispatcher.setHeard([&rec](const LinkLine& line) {
        rec.calls.append(QStringLiteral("heard %1 [%2]").arg(line.code, line.fields.join(u',')));
    });
    dispatcher.IPPort_MapDataIn(QStringLiteral(" ZM5505 |77"), true);
    // The false marks an incomplete line, which is neither heard nor handled, so it is absent from
    // the list below.
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5501|010"), false);
    dispatcher.IPPort_MapDataIn(QStringLiteral("||"), true);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6381"), true);
    for (int i = 0; i < 5; ++i)
        dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6383|%1").arg(i), true);
    QCOMPARE(dispatcher.droppedLines(), quint64(1));
    // The code is given trimmed, while the first field keeps its blanks. A line of separators only
    // is heard with an empty code and no fields.
    QCOMPARE(rec.calls, (QStringList{"heard ZM5505 [ ZM5505 ,77]", "Process_ZM5505(77)", "UpdateSawonRow(77,,-1,0,0)",
                                     "heard  []", "heard ZM6381 [ZM6381]", "Process_ZM6381()",
                                     "heard ZM6383 [ZM6383,0]", "heard ZM6383 [ZM6383,1]", "heard ZM6383 [ZM6383,2]",
                                     "heard ZM6383 [ZM6383,3]", "heard ZM6383 [ZM6383,4]"}));
    rec.held.first()();
    // Eleven entries were there before the release; the four behind them are the lines that had
    // found a place.
    QCOMPARE(rec.calls.mid(11),
             (QStringList{"Process_ZM6383()", "Process_ZM6383()", "Process_ZM6383()", "Process_ZM6383()"}));
}

void TestLinkMessages::incompleteLineIsIgnored() {
    Recorder recorder;
    LinkDispatcher dispatcher(recorder);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6383"), false);
    QVERIFY(recorder.calls.isEmpty());
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6383"), true);
    // One call also shows that the incomplete text was not kept and put in front of the next line,
    // which would have made an unknown code of both.
    QCOMPARE(recorder.calls, QStringList{"Process_ZM6383()"});
}

void TestLinkMessages::linesWaitWhileAPageReadIsPending() {
    Recorder recorder;
    recorder.holdDone = true;
    LinkDispatcher dispatcher(recorder);

    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5506|1|2"), true);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6383"), true);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6381"), true);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6382|p"), true);
    QCOMPARE(recorder.calls, QStringList{"Process_ZM5506(1,2)"});
    QVERIFY(dispatcher.waitingForHandler());
    // The line being handled is not counted, only the three behind it.
    QCOMPARE(dispatcher.queuedLines(), 3);

    // Done lets the queue run up to the next page read, which holds it again.
    recorder.held.takeFirst()();
    QCOMPARE(recorder.calls, (QStringList{"Process_ZM5506(1,2)", "Process_ZM6383()", "Process_ZM6381()"}));
    QCOMPARE(dispatcher.queuedLines(), 1);

    // A line arriving meanwhile waits behind the others.
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5505|1001"), true);
    QCOMPARE(recorder.calls.size(), 3);

    // Kept in a variable so that it can be called twice.
    const LinkHandlers::Done done = recorder.held.takeFirst();
    done();
    done(); // twice: nothing more
    QCOMPARE(recorder.calls,
             (QStringList{"Process_ZM5506(1,2)", "Process_ZM6383()", "Process_ZM6381(1)", "Process_ZM6382(p)",
                          "Process_ZM5505(1001)", "UpdateSawonRow(1001,,-1,0,0)"}));
    QVERIFY(!dispatcher.waitingForHandler());
    QCOMPARE(dispatcher.queuedLines(), 0);
}

void TestLinkMessages::staleDoneReleasesNothing() {
    Recorder recorder;
    recorder.holdDone = true;
    LinkDispatcher dispatcher(recorder);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5506|1|2"), true);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6381"), true);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6383"), true);
    const LinkHandlers::Done first = recorder.held.takeFirst();
    first();
    // The release started the second page read, so the queue is held again, now by another line
    // than the one this Done belongs to.
    QCOMPARE(recorder.calls.size(), 2); // ZM6381 now holds the queue

    // The first line's Done again must not release the line behind ZM6381.
    first();
    QCOMPARE(recorder.calls.size(), 2);
    QCOMPARE(dispatcher.queuedLines(), 1);
    recorder.held.takeFirst()();
    QCOMPARE(recorder.calls.last(), QString("Process_ZM6383()"));
}

void TestLinkMessages::failingPageReadDoesNotStallTheQueue() {
    Recorder recorder;
    recorder.holdDone = true;
    recorder.throwOn = QStringLiteral("Process_ZM5506");
    LinkDispatcher dispatcher(recorder);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5506|1|2"), true);
    // The handler threw after its Done had been stored but before anyone called it; the dispatcher
    // has to free the queue by itself.
    QVERIFY(!dispatcher.waitingForHandler());
    recorder.holdDone = false;
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6383"), true);
    QCOMPARE(recorder.calls, (QStringList{"Process_ZM5506(1,2)", "Process_ZM6383()"}));

    // The failed handler's Done, called late, changes nothing.
    recorder.held.first()();
    QCOMPARE(recorder.calls.size(), 2);
}

void TestLinkMessages::doneAfterTheDispatcherIsGoneIsHarmless() {
    Recorder recorder;
    recorder.holdDone = true;
    {
        LinkDispatcher dispatcher(recorder);
        dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6381"), true);
        dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6383"), true);
    }
    // The Recorder outlives the dispatcher, so its Done can still be called. The reading still
    // counts its own request, but ZM6383, which was waiting, is never handled.
    recorder.held.first()();
    QCOMPARE(recorder.calls, QStringList{"Process_ZM6381(1)"});
}

void TestLinkMessages::waitingCenterRequestsShareOneReading() {
    Recorder recorder;
    recorder.holdDone = true;
    LinkDispatcher dispatcher(recorder);
    for (const char* line : {"ZM6381", "ZM6381", "ZM6381", "ZM6383", "ZM6381", "ZM6381"})
        dispatcher.IPPort_MapDataIn(QString::fromLatin1(line), true);
    // The first of the six lines went straight to its handler, so five wait.
    QCOMPARE(dispatcher.queuedLines(), 5);
    // One more comes while the page is read.
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6381"), true);

    recorder.held.takeFirst()();
    // The first reading answered the three requests in a row; ZM6383 ends the run.
    QCOMPARE(recorder.calls, (QStringList{"Process_ZM6381(3)", "Process_ZM6383()", "Process_ZM6381()"}));
    // The second reading answers its own request, the one behind it and the late one, three in
    // all.
    recorder.held.takeFirst()();
    QCOMPARE(recorder.calls.last(), QStringLiteral("Process_ZM6381(3)"));
    QCOMPARE(dispatcher.queuedLines(), 0);
    QVERIFY(!dispatcher.waitingForHandler());
}

void TestLinkMessages::waitingCentringLinesGoTogether() {
    Recorder recorder;
    recorder.holdDone = true;
    LinkDispatcher dispatcher(recorder);
    for (const char* line : {"ZM5506|1|2", "ZM5506|3|4", "ZM5506|5", "ZM5506|6|7", "ZM6381", "ZM5506|8|9"})
        dispatcher.IPPort_MapDataIn(QString::fromLatin1(line), true);
    QCOMPARE(dispatcher.queuedLines(), 5);

    // The lines right behind it go with it (the one without Y is only taken); ZM6381 ends the run.
    recorder.held.takeFirst()();
    QCOMPARE(recorder.calls, (QStringList{"Process_ZM5506(1,2 +3,4 +6,7)", "Process_ZM6381()"}));
    QCOMPARE(dispatcher.queuedLines(), 1);
    recorder.held.takeFirst()();
    QCOMPARE(recorder.calls.mid(1), (QStringList{"Process_ZM6381(1)", "Process_ZM5506(8,9)"}));

    // A line that comes while the page is read goes with it too; once its Done has run, the handler
    // takes nothing more.
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5506|10|11"), true);
    const LinkHandlers::TakeCentres more = recorder.takes.last();
    recorder.held.takeFirst()();
    QCOMPARE(recorder.calls.last(), QStringLiteral("Process_ZM5506(8,9 +10,11)"));
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM6381"), true);
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5506|12|13"), true);
    // At this point 12,13 is first in the queue and would fit, but it belongs to a later reading.
    // The old handler must get nothing and the line must stay queued.
    QVERIFY(more().empty());
    QCOMPARE(dispatcher.queuedLines(), 1);
}

void TestLinkMessages::fullQueueHoldsTheLinkBack_data() {
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("maxChars");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("pauseAt"); // lines queued when reading stops

    // The character bound is far out of reach here, so only the number of lines can stop the
    // reading; the other row turns this round.
    QTest::newRow("bound in lines") << 4 << 100000 << QStringLiteral("ZM6383") << 4;
    // 10 lines of 30 characters reach 300 at the tenth.
    QTest::newRow("bound in characters") << 1000 << 300 << QStringLiteral("ZM6382|%1").arg(QString(23, u'p')) << 10;
}

void TestLinkMessages::fullQueueHoldsTheLinkBack() {
    QFETCH(int, maxLines);
    QFETCH(int, maxChars);
    QFETCH(QString, line);
    QFETCH(int, pauseAt);

    Recorder recorder;
    recorder.holdDone = true;
    LinkDispatcher dispatcher(recorder);
    dispatcher.setLimits({maxLines, maxChars});
    QList<bool> told;
    dispatcher.setBackPressure([&told](bool pause) { told.append(pause); });

    // Goes straight to the handler and holds the queue, so it counts towards neither bound.
    dispatcher.IPPort_MapDataIn(QStringLiteral("ZM5506|1|2"), true);
    // Starts at 1 and so queues one line fewer than pauseAt; the next line is the one that reaches
    // the bound.
    for (int i = 1; i < pauseAt; ++i)
        dispatcher.IPPort_MapDataIn(line, true);
    QVERIFY(told.isEmpty());
    dispatcher.IPPort_MapDataIn(line, true);
    QCOMPARE(told, QList<bool>{true});
    QVERIFY(dispatcher.readingPaused());

    // A sender that ignores the hold loses lines past four times the bound, and only those.
    for (int i = 0; i < 4 * pauseAt; ++i)
        dispatcher.IPPort_MapDataIn(line, true);
    // With a bound of 4 lines, 4 wait already and 16 more arrive: 16 are kept and 4 dropped. With
    // 300 characters the limit is 1200, or 40 lines, so 10 of the 50 are dropped.
    QCOMPARE(dispatcher.queuedLines(), 4 * pauseAt);
    QCOMPARE(dispatcher.droppedLines(), quint64(pauseAt));

    recorder.holdDone = false;
    recorder.held.takeFirst()();
    // The list holds one pause and one resume, so neither the lines sent during the hold nor the
    // emptying of the queue may repeat a signal.
    QCOMPARE(told, (QList<bool>{true, false}));
    // The extra one is the ZM5506 call; each line that was kept is handled separately.
    QCOMPARE(recorder.calls.size(), 1 + 4 * pauseAt);
    QCOMPARE(dispatcher.queuedLines(), 0);
    // Characters are counted apart from lines, and a remainder here would make later pauses come
    // too early.
    QCOMPARE(dispatcher.queuedChars(), 0);
}

void TestLinkMessages::centerReply_data() {
    QTest::addColumn<QString>("x");
    QTest::addColumn<QString>("y");
    QTest::addColumn<QString>("line");

    QTest::newRow("both values") << "309947"
                                 << "552096"
                                 << "ZM6381|309947|552096\n";
    // Blanks matter only for deciding whether a value is empty; the value itself is sent as it
    // came.
    QTest::newRow("values sent untrimmed") << " 309947"
                                           << "552096 "
                                           << "ZM6381| 309947|552096 \n";
    // One missing value sets both to 0, so a reply never pairs a real coordinate with a made-up
    // one.
    QTest::newRow("empty X") << ""
                             << "552096"
                             << "ZM6381|0|0\n";
    QTest::newRow("blank Y") << "309947"
                             << " \t"
                             << "ZM6381|0|0\n";
    QTest::newRow("both empty") << ""
                                << ""
                                << "ZM6381|0|0\n";
    // A line feed left in X would split the reply into two lines, and a bar would add fields.
    // Taking them out joins the rest: 3099, 47, ZM5505 and 1 become 309947ZM55051.
    QTest::newRow("line feeds and separators taken out") << "3099\n47|ZM5505|1"
                                                         << "552\r096"
                                                         << "ZM6381|309947ZM55051|552096\n";
    // The value must be cleaned before it is tested for emptiness; the other way round this would
    // give an empty X beside a real Y.
    QTest::newRow("nothing left but a separator") << "|"
                                                  << "552096"
                                                  << "ZM6381|0|0\n";
}

void TestLinkMessages::centerReply() {
    QFETCH(QString, x);
    QFETCH(QString, y);
    QFETCH(QString, line);
    QCOMPARE(BuildCenterReply(x, y), line);
}

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestLinkMessages)
#include "test_linkmessages.moc"
