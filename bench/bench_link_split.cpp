// Lines per second through the link's dispatcher: 100,000 "ZM5501" lines for 2,000 riders into
// handlers that do nothing, once as decoded text and once from raw bytes through the framer.

#include "common/codepage.h"
#include "link/lineframer.h"
#include "link/linkmessages.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QStringList>

using namespace tarnwick;

namespace {

// Both benchmarks start from the same generated byte buffer, built before timing starts, and end
// in a dispatcher bound to handlers with almost no work of their own. One times dispatch of
// ready-made strings; the other also times chunking, framing and decoding, so the gap between them
// is the cost of those steps.
constexpr int kLines = 100000;
constexpr int kSawons = 2000;

class NoOp : public LinkHandlers {
public:
    void UpdateSawonRow(const QString&, const QString&, const QString&, const QString&, const QString&) override {}
    void Process_ZM5501(const QString&, const QString&, const QString&, const QString&, const QString&) override {}
    void Process_ZM5502(const QString&, const QString&, const QString&, const QString&, const QString&) override {}
    void Process_ZM5503(const QString&, const QString&, const QString&, const QString&, const QString&) override {}
    void Process_ZM5504(const QString&, const QString&) override {}
    void Process_ZM5505(const QString&) override {}
    void LoadSawonList(const QString&) override {}
    void LoadCompanyList() override {}
    void SetOtherDeny(const QString&) override {}
    // Calls its completion callback before returning, so no work is left pending.
    void Process_ZM5506(const QString&, const QString&, TakeCentres, Done done) override { done(); }
    void Process_ZM6381(TakeRequests Requests, Done done) override {
        Requests();
        done();
    }
    void Process_ZM6382(const QString&) override {}
    void Process_ZM6383() override {}
};

QByteArray rawLines() {
    QByteArray all;
    for (int i = 0; i < kLines; ++i) {
        const int rider = i % kSawons;
        // Each field depends only on i % 2000, so the 2,000 distinct lines repeat 50 times. For i
        // = 2001 the rider is 1, x is 309000 + 14007 % 2000 = 309007 and y is 552013, the same
        // line as for i = 1.
        all += "ZM5501|0105551" + QByteArray::number(rider).rightJustified(4, '0') + "|1|" +
               QByteArray::number(309000 + (i * 7) % 2000) + "|" + QByteArray::number(552000 + (i * 13) % 2000) +
               "|0\n";
    }
    return all;
}

void splitAndDispatch(benchmark::State& state) {
    const QByteArray raw = rawLines();
    // Decoding and splitting stay outside the timed loop. Latin-1 is enough because the generated
    // lines are pure ASCII.
    QStringList lines = QString::fromLatin1(raw).split(u'\n', Qt::SkipEmptyParts);
    NoOp handlers;
    LinkDispatcher dispatcher(handlers);
    for (auto _ : state) {
        for (const QString& line : lines)
            dispatcher.IPPort_MapDataIn(line, true);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(splitAndDispatch)->Unit(benchmark::kMillisecond);

// As the line client does it: 64 KiB reads, framing, CP949 decoding, dispatch.
void frameDecodeAndDispatch(benchmark::State& state) {
    const QByteArray raw = rawLines();
    const CodePage codePage("CP949");
    NoOp handlers;
    LinkDispatcher dispatcher(handlers);
    for (auto _ : state) {
        // A fresh framer per iteration starts each pass with no bytes held over.
        LineFramer framer;
        for (qsizetype pos = 0; pos < raw.size(); pos += 64 * 1024) {
            // Lines are 37 bytes, so the first 65,536-byte read ends 9 bytes into a line, which
            // the framer must join to the next read. The minimum keeps the last slice, 29,984
            // bytes, within the buffer.
            const LineFramer::Lines framed =
                framer.feed(QByteArrayView(raw).sliced(pos, std::min<qsizetype>(64 * 1024, raw.size() - pos)));
            for (const QByteArray& line : framed.lines)
                dispatcher.IPPort_MapDataIn(codePage.decode(line), true);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(frameDecodeAndDispatch)->Unit(benchmark::kMillisecond);

} // namespace

// Defines main, so it must stand outside the unnamed namespace.
BENCHMARK_MAIN();
