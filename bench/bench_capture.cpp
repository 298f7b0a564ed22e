// Writes the mixed capture of the benchmarks to a file, for timing whole programs on it:
//   bench-capture <path> <megabytes>
#include <cstdlib>
#include <iostream>
#include <string>

#include "BenchCaptures.h"

int main(int argc, char** argv) {
    if (argc != 3 || std::atoi(argv[2]) <= 0) {
        std::cerr << "usage: bench-capture <path> <megabytes>\n";
        return 2;
    }
    if (!plovantis::bench::WriteMixedCapture(argv[1],
                                             static_cast<std::size_t>(std::atoi(argv[2])))) {
        std::cerr << "bench-capture: could not write " << argv[1] << '\n';
        return 1;
    }
    return 0;
}
