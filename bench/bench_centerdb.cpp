// The rider and shop reads of the center database (CenterDatabase::FetchSawonRows, FetchCompanyRows) on
// 10,002 riders and 30,000 shops over loopback, against a bare fetch of the same statement through
// FbTransaction::execute on an open connection (rows left as bytes), and the text decoding alone.
#include "bench_centerdb_env.h"
#include "centerdb.h"
#include "func.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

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

BENCHMARK(BM_BareFetchSawon)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FetchSawonRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_BareFetchCompany)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FetchCompanyRows)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeSawonFields)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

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
