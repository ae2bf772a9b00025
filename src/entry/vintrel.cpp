// The exported functions: each opens the two files, runs one conversion and reports its result.
#include <cstdio>
#include <memory>
#include <new>

#include "converter.h"
#include "entry/files.h"
#include "vintrel.h"

namespace {

// One conversion of the file at `inputPath` into `outputPath`, its text in the form given.
int convertFile(const char *inputPath, const char *outputPath, vtl::TextForm form) {
    using namespace vtl;
    // Nothing may escape into the host: an exhaustion of memory anywhere is a result code.
    try {
        std::unique_ptr<RtfConverter> converter(new (std::nothrow) RtfConverter(form));
        if (!converter)
            return ResultOutOfMemory;
        FileHolder input(openInput(inputPath));
        if (!input)
            return ResultInputOpenFailed;
        FileHolder output(openOutput(outputPath, input.get()));
        if (!output)
            return ResultOutputOpenFailed;

        // The converter reads and writes in blocks of its own; the streams' buffers would only
        // copy each block once more.
        std::setvbuf(input.get(), nullptr, _IONBF, 0);
        std::setvbuf(output.get(), nullptr, _IONBF, 0);
        ConversionResult result = converter->convert(input.get(), output.get());
        input.close();
        const bool closed = output.close();
        // An output that a write, the last flush or the close failed is empty or cut short:
        // that outweighs any fault of the document, whose code would call it usable.
        if (converter->outputWriteFailed() || !closed)
            result = ResultOutputWriteFailed;
        return result;
    } catch (...) {
        return ResultOutOfMemory;
    }
}

} // namespace

extern "C" VINTREL_EXPORT int vintrel(const char *inputPath, const char *outputPath) {
    return convertFile(inputPath, outputPath, vtl::TextForm::Bytes);
}

extern "C" VINTREL_EXPORT int vintrel_utf8(const char *inputPath, const char *outputPath) {
    return convertFile(inputPath, outputPath, vtl::TextForm::Utf8);
}
