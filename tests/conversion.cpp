// Temporary files and one conversion through a given entry function.
#include "conversion.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

namespace vtltest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vintrel-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

void writeFile(const std::filesystem::path &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::string> readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int openDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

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

std::string initialTags(std::string_view name, std::string_view color) {
    std::string tags = "{~F:Bold=FALSE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}"
                       "{~A:Left}{~F:Size=12}{~F:Name=";
    tags += name;
    tags += "}{~F:Color=#";
    tags += color;
    tags += "}";
    return tags;
}

} // namespace vtltest
