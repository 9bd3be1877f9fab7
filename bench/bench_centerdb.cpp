// The rider and shop reads of the center database (CenterDatabase::FetchSawonRows, FetchCompanyRows) on
// 10,002 riders and 30,000 shops over loopback, against a bare fetch of the same statement through
// FbTransaction::execute on an open connection (rows left as bytes), and the text decoding alone. Then
// the full loads of the rider and shop lists from the same database, from the statement to the filled
// model and the issued page call, against the bare fetch timed in the same iterations, and the
// resident memory of the process with both lists loaded.
#include "bench/bench_centerdb_env.h"
#include "centerdb/centerdb.h"
#include "common/func.h"
#include "common/stationfields.h"
#include "map/companylist.h"
#include "map/recordingmappage.h"
#include "map/sawonlist.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <functional>
#include <optional>

using namespace tarnwick;
using namespace tarnwick::centerdb;

namespace {

const QByteArray kSawonSql = " SELECT  A.OF_CODE, A.OF_NAME, A.OF_PDANO, A.OF_TEL, A.OF_WORK_TYPE1, A.OF_SMARTRO_IC,"
                             " A.OF_MAPX, A.OF_MAPY, A.OF_FORM, A.OF_TYPE, A.OF_CONNECT, A.OF_CONNECT_DATE,"
                             " A.OF_AGENT, A.OF_PUBLIC, A.OF_AUTO_GROUP, A.OF_AUTO_SEND  FROM OFFICE_MAN A "
                             " WHERE (STRLEN(A.OF_PDANO)>9)  ORDER BY A.OF_NAME ";
const QByteArray kCompanySql = " SELECT  CO_ID, COMPANY, CO_TEL, CO_TYPE, CO_MAPX1, CO_MAPY1,  CO_HTEL, CO_AGENT "
                               " FROM COMPANY  WHERE (CO_NO>-1)  ORDER BY COMPANY ";
// The eight list columns of the rider statement.
const int kSawonListColumns[] = {0, 1, 2, 10, 6, 7, 11, 12};

// Connections of the benchmarks, closed before the server stops.
struct Connections {
    FbAttachment bare;
    CenterDatabase database;
};
std::optional<Connections> g;

Connections& connections() {
    if (!g) {
        const FbConnectParams& params = bench::BenchCenter::instance().params();
        g.emplace();
        g->bare = FbAttachment::attach(params);
        CenterDbSettings settings;
        settings.databasePath = params.database;
        settings.user = params.user;
        settings.password = params.password;
        g->database.ConnectCenterDatabase(params.host, params.port, settings);
        // The server's page cache warmed before anything is timed.
        g->database.FetchSawonRows({}, 0);
        g->database.FetchCompanyRows({});
    }
    return *g;
}

FbResult bareFetch(const QByteArray& sql) {
    FbTransaction tx(connections().bare, FbTransaction::Mode::ReadOnly);
    FbResult result = tx.execute(sql);
    tx.commit();
    return result;
}

void BM_BareFetchSawon(benchmark::State& state) {
    connections();
    qsizetype rows = 0;
    for (auto _ : state) {
        const FbResult r = bareFetch(kSawonSql);
        rows = r.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

void BM_FetchSawonRows(benchmark::State& state) {
    CenterDatabase& db = connections().database;
    std::size_t rows = 0;
    for (auto _ : state) {
        const std::vector<SawonRecord> r = db.FetchSawonRows({}, 0);
        rows = r.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

void BM_BareFetchCompany(benchmark::State& state) {
    connections();
    qsizetype rows = 0;
    for (auto _ : state) {
        const FbResult r = bareFetch(kCompanySql);
        rows = r.rows.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

void BM_FetchCompanyRows(benchmark::State& state) {
    CenterDatabase& db = connections().database;
    std::size_t rows = 0;
    for (auto _ : state) {
        const std::vector<CompanyRecord> r = db.FetchCompanyRows({});
        rows = r.size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

// Decoding and trimming the eight list fields of every rider, without the database: each value through
// the code-page converter, or through the station's decoder (a fresh one each time, so no warm cache).
void BM_DecodeSawonFields(benchmark::State& state) {
    const bool plain = state.range(0) == 0;
    const FbResult fetched = bareFetch(kSawonSql);
    const CodePage codePage("CP949");
    for (auto _ : state) {
        CenterTextDecoder decoder;
        qsizetype characters = 0;
        for (const FbRow& row : fetched.rows)
            for (const int column : kSawonListColumns)
                characters +=
                    TrimText(plain ? codePage.decode(row.value(column)) : decoder.decode(row.value(column))).size();
        benchmark::DoNotOptimize(characters);
    }
    state.SetLabel(plain ? "CodePage::decode" : "CenterTextDecoder");
    state.counters["rows"] = double(fetched.rows.size());
}

// Counts the page calls and their text, keeping none, so a load is timed without a growing log.
class CountingMapPage : public RecordingMapPage {
public:
    qint64 calls = 0;
    qint64 chars = 0;
    void RunScript(const QString& statement) override {
        ++calls;
        chars += statement.size();
    }
};

// A station that lists every agency with both marker layers shown, so each load issues its page call.
struct ListStation {
    TStationFields fields;
    CountingMapPage page;
    SawonList sawon{fields, page,
                    [](const AgencyFilter& f, qint64 code) { return connections().database.FetchSawonRows(f, code); }};
    CompanyList company{fields, page, [](const AgencyFilter& f) { return connections().database.FetchCompanyRows(f); }};
    ListStation() {
        fields.FLevel = 1;
        fields.FSawonView = QStringLiteral("1");
        fields.FCompanyView = QStringLiteral("1");
    }
};

// VmRSS of this process in kB, 0 when it cannot be read.
qint64 residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// One list load, timed by hand, with a bare fetch of the same rows timed in the same iteration; x_bare
// is the load's total time over the bare fetches'.
void timeLoadAgainstBare(benchmark::State& state, const QByteArray& sql, const std::function<int()>& load) {
    connections();
    double loadSeconds = 0;
    double bareSeconds = 0;
    int rows = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        rows = load();
        const qint64 loadNs = t.nsecsElapsed();
        t.restart();
        const FbResult bare = bareFetch(sql);
        const qint64 bareNs = t.nsecsElapsed();
        benchmark::DoNotOptimize(bare.rows.size());
        state.SetIterationTime(double(loadNs) / 1e9);
        loadSeconds += double(loadNs) / 1e9;
        bareSeconds += double(bareNs) / 1e9;
    }
    state.counters["rows"] = double(rows);
    state.counters["bare_ms"] = bareSeconds * 1e3 / double(state.iterations());
    state.counters["x_bare"] = loadSeconds / bareSeconds;
}

void BM_LoadSawonList(benchmark::State& state) {
    ListStation station;
    timeLoadAgainstBare(state, kSawonSql, [&] {
        station.sawon.LoadSawonList(QString());
        return station.sawon.model().rowCount();
    });
    state.counters["page_calls"] = double(station.page.calls) / double(state.iterations());
}

void BM_LoadCompanyList(benchmark::State& state) {
    ListStation station;
    timeLoadAgainstBare(state, kCompanySql, [&] {
        station.company.LoadCompanyList();
        return station.company.model().rowCount();
    });
    state.counters["page_calls"] = double(station.page.calls) / double(state.iterations());
}

// Both lists loaded once: the process's resident memory then, and what the loads added to it. Runs
// first, so that the heap has not yet grown from the other benchmarks' results.
void BM_ListsResident(benchmark::State& state) {
    connections();
    const qint64 before = residentKb();
    ListStation station;
    for (auto _ : state) {
        station.sawon.LoadSawonList(QString());
        station.company.LoadCompanyList();
    }
    const qint64 after = residentKb();
    state.counters["rss_mb"] = double(after) / 1024.0;
    state.counters["lists_mb"] = double(after - before) / 1024.0;
    state.counters["riders"] = station.sawon.model().rowCount();
    state.counters["shops"] = station.company.model().rowCount();
    state.counters["page_mb"] = double(station.page.chars) * 2 / (1024.0 * 1024.0);
}

BENCHMARK(BM_ListsResident)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareFetchSawon)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FetchSawonRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareFetchCompany)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FetchCompanyRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeSawonFields)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadSawonList)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LoadCompanyList)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    int status = 0;
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_centerdb: %s\n", e.what());
        status = 1;
    }
    g.reset();
    bench::BenchCenter::shutdown();
    benchmark::Shutdown();
    return status;
}
