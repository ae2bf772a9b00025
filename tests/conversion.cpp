// One conversion through a given entry function.
#include "conversion.h"

namespace vtltest {

Conversion convertWith(ConvertFunction fn, std::string_view input) {
    TempDir dir;
    const auto in = dir.file("in.rtf");
    const auto out = dir.file("out.txt");
    writeFile(in, input);
    Conversion result;
    result.code = fn(in.c_str(), out.c_str());
    result.output = readFile(out);
    return result;
}

std::ostream &operator<<(std::ostream &os, const ConversionCase &c) {
    return os << c.name << ": " << testing::PrintToString(c.input);
}

std::string caseName(const testing::TestParamInfo<ConversionCase> &info) { return info.param.name; }

} // namespace vtltest
