// The training run of the profile-guided build: writes each benchmark document into the folder
// given and converts it a few times, so that the profile weighs the kinds alike.
#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "documents.h"
#include "vintrel.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vintrel_pgo_train FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    mkdir(dir.c_str(), 0777);
    constexpr uint64_t size = 4000000;
    constexpr int runs = 2;
    for (vtlbench::DocumentKind kind :
         {vtlbench::KindText, vtlbench::KindRich, vtlbench::KindTable, vtlbench::KindDense}) {
        const std::string in = dir + "/" + vtlbench::kindName(kind) + ".rtf";
        const std::string out = dir + "/" + vtlbench::kindName(kind) + ".out";
        if (vtlbench::writeDocument(kind, size, in) == 0) {
            std::fprintf(stderr, "vintrel_pgo_train: cannot write %s\n", in.c_str());
            return 1;
        }
        for (int run = 0; run < runs; ++run) {
            if (const int result = vintrel(in.c_str(), out.c_str()); result != ResultOk) {
                std::fprintf(stderr, "vintrel_pgo_train: %s gave %d\n", in.c_str(), result);
                return 1;
            }
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
    }
    return 0;
}
