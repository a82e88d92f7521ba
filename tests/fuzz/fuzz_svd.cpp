// Any byte string read as a CPU register set file or a device file must give a tree or the reader's
// messages, never a crash or a hang; the tree must answer the model's questions.
#include "gui/variables/registersmodel.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace {

int Walk(CRegistersDataModel& model, const QModelIndex& parent, int depth)
{
    int n = 0;
    for (int row = 0; row < model.rowCount(parent) && n < 100000; ++row) {
        const QModelIndex index = model.index(row, 0, parent);
        for (int column = 0; column < REG_NUM_COLUMNS; ++column)
            n += int(model.index(row, column, parent).data().toString().size());
        n += depth + Walk(model, index, depth + 1);
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.svd"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    file.close();
    CRegistersDataModel model(nullptr);
    model.Load({path});
    volatile int sink = Walk(model, QModelIndex(), 0);
    sink = sink + model.GetVantleRegIdx(QStringLiteral("SP")) + int(model.GetRegNames(13, true).size());
    (void)sink;
    return 0;
}
