// The register tree of the registers window: loading the largest vendor device file into the model against
// parsing the same file with the XML wrapper alone. The file is given as the first argument (default: the
// vendors' folder beside the checkout).
#include "bench.h"

#include "foundation/xml.h"
#include "gui/variables/registersmodel.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <chrono>

namespace {
using Clock = std::chrono::steady_clock;
double Ms(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString path =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(TAVRIN_SOURCE_DIR "/../shared/svd/nrf52840.svd");
    if (!QFileInfo::exists(path)) {
        std::fprintf(stderr, "no device file at %s\n", qPrintable(path));
        return 1;
    }
    std::vector<double> parse, load;
    for (int run = 0; run < 10; ++run) {
        auto t0 = Clock::now();
        {
            CXmlDocument doc;
            doc.LoadFile(path.toLocal8Bit().constData());
        }
        parse.push_back(Ms(t0));
        t0 = Clock::now();
        CRegistersDataModel model(nullptr);
        model.Load({path});
        load.push_back(Ms(t0));
    }
    bench::ReportSpread("svd_parse_xml_only", parse, "ms");
    bench::ReportSpread("svd_load_into_model", load, "ms");
    return 0;
}
