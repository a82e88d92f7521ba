/*
 * Gathers the byte counts from the .su files directly inside a folder into one map keyed by
 * function name; a folder that cannot be opened gives an empty map.
 */
#pragma once
// GCC's static stack usage per function, read from the .su files (-fstack-usage) of a folder.
#include <dirent.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace sutest {

inline std::map<std::string, int> ReadStackUsage(const std::string& dir)
{
    std::map<std::string, int> usage;
    DIR* d = opendir(dir.c_str());
    if (!d)
        return usage;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() < 4 || name.substr(name.size() - 3) != ".su")
            continue;
        std::ifstream f(dir + "/" + name);
        std::string line;
        while (std::getline(f, line)) {
            // path:line:column:function<TAB>bytes<TAB>static
            std::istringstream in(line);
            std::string where, bytes, kind;
            std::getline(in, where, '\t');
            std::getline(in, bytes, '\t');
            std::getline(in, kind);
            // The function name follows the last colon: "a.c:3:5:main" gives "main".
            const size_t colon = where.rfind(':');
            if (colon == std::string::npos || kind != "static")
                continue;
            // If a name occurs again, in the same or another file, the later value replaces the
            // earlier one.
            usage[where.substr(colon + 1)] = std::stoi(bytes);
        }
    }
    closedir(d);
    return usage;
}

} // namespace sutest
