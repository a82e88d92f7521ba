#include "symbols/srcfilerecord.h"

namespace {
ISrcFileHost* g_host = nullptr;
}

void SRCFILE_SetHost(ISrcFileHost* host) { g_host = host; }
ISrcFileHost* SRCFILE_GetHost() { return g_host; }

CSrcFile::CSrcFile(const QString&) {}
QString CSrcFile::GetKindText() const { return {}; }
int CSrcFile::GetLineCount() const { return 0; }
QString CSrcFile::GetToolTip() const { return {}; }
QStringList CSrcFile::GetStateKeys() { return {}; }
QString CSrcFile::GetStateKeyName(int) { return {}; }
int CSrcFile::GetStateKeyId(const QString&) { return STATE_UNKNOWN; }
QString CSrcFile::GetStateValueText(const QString&) const { return {}; }
bool CSrcFile::SetStateValue(const QString&, const QString&) { return false; }
QString CSrcFile::GetStateText() const { return {}; }
int CSrcFile::ParseStateText(const QString&) { return 0; }
