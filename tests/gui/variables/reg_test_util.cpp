/*
 * Gives the register tests fixture paths, register bytes without a target, and items looked up by
 * a path of names.
 */
#include "reg_test_util.h"

namespace regtest {

QString Fixture(const char* name) { return QStringLiteral(REG_FIXTURE_DIR "/") + QString::fromLatin1(name); }

void CTestRegModel::SetMem(U32 addr, U64 value, int size)
{
    U8 bytes[8];
    U8 states[8] = {0};
    // Lowest byte first: 0x1234 becomes 34 12 and six zeros, and size says how many count.
    for (int i = 0; i < 8; ++i)
        bytes[i] = U8(value >> (8 * i));
    OnReadMemDone(addr, U32(size), bytes, states);
}

CRegisterItem* FindItem(const CRegistersDataModel& model, const QString& path)
{
    const QList<CRegisterItem*>* list = &model.GetRootItems();
    CRegisterItem* found = nullptr;
    for (const QString& part : path.split(QLatin1Char('/'))) {
        found = nullptr;
        // No break, so the last of several equal names wins.
        for (CRegisterItem* item : *list)
            if (item->Name == part)
                found = item;
        if (!found)
            return nullptr;
        list = &found->Children;
    }
    return found;
}

QModelIndex FindIndex(const CRegistersDataModel& model, const QString& path, int column)
{
    return model.IndexOf(FindItem(model, path), column);
}

} // namespace regtest
