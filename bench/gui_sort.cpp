// Sorting the device list of 10,000 rows by a column in the window, with the evaluation
// that follows every sort and the view catching up.
#include <benchmark/benchmark.h>

#include <random>

#include <QApplication>
#include <QTemporaryDir>

#include "ui/MainWindow.h"

namespace {

// A fixed seed of 7 gives the same addresses, run times and hashrates on every run, so timings
// compare across runs. The MacAddr column stays empty.
void FillList(DeviceList &list, int rows)
{
    std::mt19937 random(7);
    std::uniform_int_distribution<int> octet(0, 255);
    std::uniform_real_distribution<double> hash(10.0, 20000.0);
    const char *models[] = {"QR-A3", "QR-E3Max", "QR-J1", "VT23"};
    for (int i = 0; i < rows; ++i) {
        std::vector<std::string> cells(kColumnCount);
        cells[Col::No] = std::to_string(i + 1);
        cells[Col::IPAddr] = "10." + std::to_string(octet(random)) + "." + std::to_string(octet(random)) +
                             "." + std::to_string(octet(random));
        cells[Col::RunningTime] = std::to_string(octet(random)) + "H10M00S";
        cells[Col::DevType] = models[i % 4];
        cells[Col::State] = "Mining...";
        cells[Col::Hashrate] = std::to_string(hash(random));
        cells[Col::ChipNum] = "57 57 57";
        cells[Col::BladeNum] = "3(1 2 3)";
        cells[Col::PLL] = "500 505 510";
        list.AppendRow(cells);
    }
}

void BM_SortTenThousandRowsAndReEvaluate(benchmark::State &state)
{
    QTemporaryDir sandbox;
    MainWindowOptions options;
    options.reportPort = 0; // a port of its own: nothing may stop the run on a bind-failure box
    options.app.iniPath = sandbox.filePath(QStringLiteral("config.ini")).toStdString();
    options.localAddressOverride = "127.0.0.1";
    options.broadcastTarget = "127.0.0.1:16673";
    CMainWindow window(std::move(options));
    window.show();
    // Rows go in after show, and processEvents before the loop lets the view catch up, so the fill
    // is not charged to the first iteration.
    FillList(window.Domain().List(), static_cast<int>(state.range(1)));
    QApplication::processEvents();
    const int column = static_cast<int>(state.range(0));
    for (auto _ : state) {
        window.SortByColumn(column);
        QApplication::processEvents();
    }
}
// The arguments are the column and the row count; the MacAddr case sorts 10,000 empty cells.
BENCHMARK(BM_SortTenThousandRowsAndReEvaluate)
    ->Args({Col::IPAddr, 10000})
    ->Args({Col::Hashrate, 10000})
    ->Args({Col::MacAddr, 10000})
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // This must be set before QApplication is built, and an existing platform choice is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Runs after QApplication, which removes the Qt options it recognizes from argc and argv,
    // leaving the benchmark flags.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
