// CPU time of the importer's lookups (`stock`, `job`, `Query2`, `MYLOT` of
// DbComponents) on a fresh test workspace, each as the interpretation runs
// it: bind, open, read the one field it needs, close. All run inside one
// read-only transaction, so the figures are the database layer's work and
// the engine's, without commits.
//
//   build/bin/lookup_bench [--benchmark_repetitions=5 ...]

#include "core/DbComponents.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// The workspace and the components, made once for every benchmark.
struct Fixture {
    // Declared before db, so it is built before db opens its database file and destroyed only
    // after db is gone.
    testsupport::Workspace workspace;
    DbComponents db;
    // A pointer so the destructor can end the transaction before Session1 is closed.
    std::unique_ptr<TransactionGuard> transaction;

    Fixture()
    {
        db.server.setParam("SERVER NAME", workspace.localDbPath().toStdString());
        db.server.open();
        // Begun after open() and held for the whole run, around every benchmark's statements.
        transaction = std::make_unique<TransactionGuard>(db.server, TransactionGuard::Access::ReadOnly);
    }
    ~Fixture()
    {
        transaction.reset();
        db.Session1.close();
    }
};

// Set by main only while a Fixture is alive; benchmarks dereference it unchecked, so they must run
// inside that window.
Fixture* g_fixture = nullptr;

// Articles of the demo rows and one that is not there.
const std::vector<std::string> kItems = {"PARA500", "AMOX1G", "ENOX4000", "NACL09-100", "FURO40", "NOSUCHITEM"};

// Each iteration closes the previous result first, so the statement stays open between iterations;
// the close after the loop ends the last one.
void stockLookup(benchmark::State& state)
{
    Statement& stock = g_fixture->db.stock;
    size_t i = 0;
    double sum = 0;
    for (auto _ : state) {
        stock.close();
        stock.bindText("myitem", kItems[i++ % kItems.size()]);
        stock.open();
        // An empty result adds 0 without reading PRICEA; the sum goes to DoNotOptimize so the
        // reads stay.
        sum += stock.isEmpty() ? 0.0 : stock.asFloat("PRICEA");
    }
    stock.close();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(stockLookup);

void jobLookup(benchmark::State& state)
{
    Statement& job = g_fixture->db.job;
    const std::vector<std::string> units = {"MSU", "Cardiologie B", "Urgences", "Nowhere"};
    size_t i = 0;
    long long sum = 0;
    for (auto _ : state) {
        job.close();
        job.bindText("myjob", units[i++ % units.size()]);
        job.open();
        sum += job.isEmpty() ? 0 : job.asInteger("ID");
    }
    job.close();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(jobLookup);

void query2Lookup(benchmark::State& state)
{
    // Same pattern as stock, but adds the length of the ID text.
    Statement& query2 = g_fixture->db.Query2;
    const std::vector<std::string> names = {"DRG", "MSU", "Cardiologie B", "Nobody"};
    size_t i = 0;
    size_t length = 0;
    for (auto _ : state) {
        query2.close();
        query2.bindText("mytel", names[i++ % names.size()]);
        query2.open();
        length += query2.isEmpty() ? 0 : query2.asText("ID").size();
    }
    query2.close();
    benchmark::DoNotOptimize(length);
}
BENCHMARK(query2Lookup);

void mylotLookup(benchmark::State& state)
{
    // Binds a fixed lot with each article in turn, and closes inside the loop, so nothing is left
    // open after it.
    Statement& mylot = g_fixture->db.MYLOT;
    size_t i = 0;
    size_t length = 0;
    for (auto _ : state) {
        mylot.close();
        mylot.bindText("MYLOT", "LOT24A");
        mylot.bindText("MYITEM", kItems[i++ % kItems.size()]);
        mylot.open();
        if (!mylot.isEmpty())
            length += mylot.asText("MAX").size();
        mylot.close();
    }
    benchmark::DoNotOptimize(length);
}
BENCHMARK(mylotLookup);

// A note's worth: one job, 20 articles with their lots, 2 site names.
void noteLookups(benchmark::State& state)
{
    // Each iteration runs 43 lookups: one job, two Query2 and 20 pairs of stock and MYLOT.
    DbComponents& db = g_fixture->db;
    double sum = 0;
    for (auto _ : state) {
        db.job.close();
        db.job.bindText("myjob", "MSU");
        db.job.open();
        sum += db.job.isEmpty() ? 0 : db.job.asInteger("ID");
        for (int k = 0; k < 2; ++k) {
            db.Query2.close();
            db.Query2.bindText("mytel", k ? "MSU" : "DRG");
            db.Query2.open();
            sum += db.Query2.isEmpty() ? 0 : static_cast<double>(db.Query2.asText("ID").size());
        }
        for (int line = 0; line < 20; ++line) {
            const std::string& item = kItems[static_cast<size_t>(line) % kItems.size()];
            db.stock.close();
            db.stock.bindText("myitem", item);
            db.stock.open();
            sum += db.stock.isEmpty() ? 0.0 : db.stock.asFloat("PRICEA");
            db.MYLOT.close();
            db.MYLOT.bindText("MYLOT", "LOT24A");
            db.MYLOT.bindText("MYITEM", item);
            db.MYLOT.open();
            if (!db.MYLOT.isEmpty())
                sum += static_cast<double>(db.MYLOT.asText("MAX").size());
            db.MYLOT.close();
        }
    }
    // MYLOT was already closed inside the loop.
    db.job.close();
    db.Query2.close();
    db.stock.close();
    benchmark::DoNotOptimize(sum);
}
BENCHMARK(noteLookups);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    int result = 0;
    try {
        testsupport::prepareFirebird();
        {
            // Scoped so the Fixture and its transaction are torn down before the shutdown calls;
            // g_fixture is cleared before it goes.
            Fixture fixture;
            g_fixture = &fixture;
            benchmark::RunSpecifiedBenchmarks();
            g_fixture = nullptr;
        }
    } catch (const std::exception& e) {
        // A failure in setup or in any run gives status 1; the shutdown calls still follow.
        std::fprintf(stderr, "lookup_bench: %s\n", e.what());
        result = 1;
    }
    benchmark::Shutdown();
    shutdownDatabaseClient();
    return result;
}
