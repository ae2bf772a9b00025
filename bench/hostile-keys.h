// The hostile-keys section of the benchmark: documents whose numbers are chosen to collide in
// the structures they key, beside documents of random numbers.
#ifndef VINTREL_BENCH_HOSTILE_KEYS_H
#define VINTREL_BENCH_HOSTILE_KEYS_H

#include <string>

namespace vtlbench {

/// Converts, for each structure keyed by numbers a document chooses, a document of colliding
/// numbers and one of random numbers of about `sizeMb` 10^6 bytes each, written to `dir`, and
/// prints the fastest of `runs` times of each and their ratio. False when a conversion fails.
bool benchHostileKeys(double sizeMb, int runs, const std::string &dir);

} // namespace vtlbench

#endif
