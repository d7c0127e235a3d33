// What a polling pass costs over files that keep failing: N notes that are
// refused (no Id_bon_livraison) wait in the intake folder of a fresh test
// workspace; the first pass captures and refuses each, and the next passes
// find them unchanged and report them again from what they know. Prints the
// wall and CPU time of the first pass and the median of the next ones.
//
//   build/bin/refused_pass_bench [N [PASSES]]     (default 10000 files, 5 passes)

#include "app/Form1Core.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestWorkspace.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Times {
    double wall = 0;
    double cpu = 0;
};

Times timePass(Form1Core& core)
{
    const auto wallStart = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    core.MYTIMERTimer();
    Times t;
    t.cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return t;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int passes = argc > 2 ? std::atoi(argv[2]) : 5;
    try {
        testsupport::prepareFirebird();
        testsupport::Workspace workspace;
        const std::string root = workspace.root().toStdString();
        std::ofstream(root + "/ip.txt") << workspace.localDbPath().toStdString() << "\n";
        const std::string intake = workspace.intakeDir().toStdString();
        for (int i = 0; i < files; ++i) {
            std::ofstream(intake + "/refused-" + std::to_string(i) + ".xml")
                << "<?xml version=\"1.0\"?>\n<Bon_livraison><Pharmacie>DRG</Pharmacie><Ligne><Code_composant_1>PARA500"
                << "</Code_composant_1><Lot>L" << i << "</Lot></Ligne></Bon_livraison>\n";
        }
        Form1Core core(root);
        core.FormCreate();
        const Times first = timePass(core);
        std::vector<Times> next;
        for (int i = 0; i < passes; ++i)
            next.push_back(timePass(core));
        std::sort(next.begin(), next.end(), [](const Times& a, const Times& b) { return a.wall < b.wall; });
        const Times median = next[next.size() / 2];
        const int outcomes = core.lastPass() ? static_cast<int>(core.lastPass()->outcomes.size()) : 0;
        std::printf("%d refused files: first pass %.2f s wall, %.2f s CPU; unchanged, median of %d passes %.3f s wall, "
                    "%.3f s CPU (%d outcomes a pass)\n",
                    files, first.wall, first.cpu, passes, median.wall, median.cpu, outcomes);
        core.FormCloseQuery();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "refused_pass_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
