// Compiled into the reference build only, with the options of its converter.
#include "reference-conversion.h"

#include "fuzz-common.h"

#if !defined(VINTREL_NO_FAST_PATHS)
#error "reference-conversion.cpp belongs to the build without fast paths"
#endif

// Leaves the form at convertInMemory's default, TextForm::Bytes; failures of the streams
// themselves abort there instead of returning.
int convertWithoutFastPaths(const uint8_t *data, std::size_t size, std::string &output) {
    vtl::fuzz::Conversion conversion = vtl::fuzz::convertInMemory(data, size);
    // Replaces whatever the caller's string held, even when the result is an error code.
    output = std::move(conversion.output);
    return conversion.result;
}

int convertUtf8WithoutFastPaths(const uint8_t *data, std::size_t size, std::string &output) {
    // The form must be named here, since omitting it would silently convert as Bytes.
    vtl::fuzz::Conversion conversion = vtl::fuzz::convertInMemory(data, size, vtl::TextForm::Utf8);
    output = std::move(conversion.output);
    return conversion.result;
}
