#pragma once
// Pieces shared by the symbol model's lifecycle tests: a capture of Qt's debug messages, a fixture that
// leaves the model empty behind every test, and readers of the reference tools' output.
#include "elf_test_support.h"
#include "symbols/symmodel.h"
#include "symbols/symstate.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <map>
#include <sstream>

namespace modeltest {

// Collects Qt messages while alive.
class MessageCapture
{
public:
    MessageCapture()
    {
        Messages().clear();
        previous_ = qInstallMessageHandler(&Handler);
    }
    ~MessageCapture() { qInstallMessageHandler(previous_); }
    static QStringList& Messages()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void Handler(QtMsgType, const QMessageLogContext&, const QString& text) { Messages().append(text); }
    QtMessageHandler previous_;
};

class ModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ELF_InstAlign = 2;
        ELFAPI_Deinit();
    }
    void TearDown() override
    {
        ELFAPI_Deinit();
        ELF_InstAlign = 1;
        ELF_OnError = nullptr;
    }
};

// One row of readelf -sW: the symbol table entries.
struct ElfSymRow
{
    U32 index = 0;
    U32 value = 0;
    U32 size = 0;
    std::string type, bind, ndx, name;
};

inline std::vector<ElfSymRow> ReadElfSyms(const std::string& file)
{
    std::vector<ElfSymRow> rows;
    std::istringstream in(elftest::RunCommand("arm-none-eabi-readelf -sW " + file));
    std::string line;
    bool inSymtab = false;
    while (std::getline(in, line)) {
        if (line.find("Symbol table '.symtab'") != std::string::npos) {
            inSymtab = true;
            continue;
        }
        if (!inSymtab || line.find(':') == std::string::npos || line.find("Num:") != std::string::npos)
            continue;
        std::istringstream ls(line.substr(line.find(':') + 1));
        ElfSymRow r;
        r.index = U32(std::stoul(line.substr(0, line.find(':'))));
        std::string value, size, vis;
        ls >> value >> size >> r.type >> r.bind >> vis >> r.ndx;
        std::getline(ls, r.name);
        r.name.erase(0, r.name.find_first_not_of(' '));
        r.value = U32(std::stoul(value, nullptr, 16));
        r.size = U32(std::stoul(size, nullptr, 0));
        rows.push_back(r);
    }
    return rows;
}

// Section flags of readelf -SW by section number.
inline std::map<int, std::string> ReadSectionFlags(const std::string& file)
{
    std::map<int, std::string> flags;
    std::istringstream in(elftest::RunCommand("arm-none-eabi-readelf -SW " + file));
    std::string line;
    while (std::getline(in, line)) {
        const size_t open = line.find('['), close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || line.find("Nr]") != std::string::npos)
            continue;
        int number = 0;
        try {
            number = std::stoi(line.substr(open + 1, close - open - 1));
        } catch (...) {
            continue;
        }
        std::istringstream ls(line.substr(close + 1));
        std::vector<std::string> tokens;
        for (std::string t; ls >> t;)
            tokens.push_back(t);
        // name type addr off size es [flg] lk inf al
        flags[number] = tokens.size() == 10 ? tokens[6] : std::string();
    }
    return flags;
}

} // namespace modeltest
