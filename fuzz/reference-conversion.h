// The converter built a second time with every fast path off, as the reference that the
// differential checks hold the ordinary converter against. Its namespace is renamed in that
// build (see tests/CMakeLists.txt and fuzz/CMakeLists.txt), so that one program links both; this
// function, outside every namespace of the converter, is the way in.
#ifndef VINTREL_FUZZ_REFERENCE_CONVERSION_H
#define VINTREL_FUZZ_REFERENCE_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <string>

/// Converts `size` bytes at `data` in memory with the reference converter, as
/// vtl::fuzz::convertInMemory does with the ordinary one: stores what was written in `output`
/// and returns the result.
int convertWithoutFastPaths(const uint8_t *data, std::size_t size, std::string &output);
/// The same in the UTF-8 form of the markup.
int convertUtf8WithoutFastPaths(const uint8_t *data, std::size_t size, std::string &output);

#endif
