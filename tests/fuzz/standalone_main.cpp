// Replays a fuzz target without libFuzzer: every file of the given corpus folders (and single files),
// then -runs=N inputs made by mutating those seeds with a fixed-seed generator, so a CI run is repeatable.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

// Gives a fuzz target a main of its own: it loads the seeds, runs each one unchanged, then runs
// mutated copies of randomly picked seeds. A target reports a failure by ending the process, so
// the closing "ok" line is reached only when no input did.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A file that cannot be opened gives an empty vector, as its stream is at its end from the start.
static std::vector<uint8_t> ReadAll(const std::filesystem::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

int main(int argc, char** argv)
{
    long runs = 1000;
    std::vector<std::vector<uint8_t>> seeds;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-runs=", 6) == 0) {
            runs = std::strtol(argv[i] + 6, nullptr, 10);
            continue;
        }
        std::filesystem::path p(argv[i]);
        std::error_code ec;
        // With the error code overload a missing path yields false instead of an exception, and
        // the argument is passed over.
        if (std::filesystem::is_directory(p, ec)) {
            for (auto& e : std::filesystem::recursive_directory_iterator(p, ec))
                if (e.is_regular_file())
                    seeds.push_back(ReadAll(e.path()));
        } else if (std::filesystem::is_regular_file(p, ec)) {
            seeds.push_back(ReadAll(p));
        }
    }
    for (auto& s : seeds)
        LLVMFuzzerTestOneInput(s.data(), s.size());
    // Keeps the modulo below from dividing by zero. The empty seed is added after the replay, yet
    // the final count includes it.
    if (seeds.empty())
        seeds.emplace_back();

    std::mt19937_64 rng(0x7A1B);
    // Seeds are picked by index, so the order in which they were loaded also decides the inputs.
    for (long r = 0; r < runs; ++r) {
        std::vector<uint8_t> in = seeds[rng() % seeds.size()];
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 5) {
            case 0: // flip a byte
                if (!in.empty())
                    in[rng() % in.size()] ^= uint8_t(1u << (rng() % 8));
                break;
            case 1: // random byte
                if (!in.empty())
                    in[rng() % in.size()] = uint8_t(rng());
                break;
            case 2: // insert bytes
                // Inserts 1 to 16 copies of one byte value; the position may equal the size, which
                // appends.
                in.insert(in.begin() + (in.empty() ? 0 : long(rng() % (in.size() + 1))), size_t(1 + rng() % 16),
                          uint8_t(rng()));
                break;
            case 3: // truncate
                if (!in.empty())
                    in.resize(rng() % in.size());
                break;
            case 4: // duplicate a slice
                if (in.size() > 2) {
                    // The slice stays inside the input: with 10 bytes and a = 7, n is 1 to 3. It
                    // is copied first because a vector cannot insert a range of itself.
                    size_t a = rng() % in.size(), n = 1 + rng() % (in.size() - a);
                    std::vector<uint8_t> slice(in.begin() + long(a), in.begin() + long(a + n));
                    in.insert(in.begin() + long(rng() % in.size()), slice.begin(), slice.end());
                }
                break;
            }
        }
        // A duplicated slice can double the input, so growth is capped at 1048576 bytes.
        if (in.size() > (1u << 20))
            in.resize(1u << 20);
        LLVMFuzzerTestOneInput(in.data(), in.size());
    }
    std::printf("%zu seeds, %ld mutated runs: ok\n", seeds.size(), runs);
    return 0;
}
