// The tags of plain text, shared by the tests and the fuzz targets.
#ifndef VINTREL_TESTS_PLAIN_TAGS_H
#define VINTREL_TESTS_PLAIN_TAGS_H

namespace vtltest {

/// The eight tags written before the first character printed inside a group, for a document
/// that has set no formatting, in the order they are written.
inline constexpr char plainTags[] =
    "{~F:Bold=FALSE}{~F:Italic=FALSE}{~F:Underline=FALSE}{~A:Indent=0}{~A:Left}{~F:Size=12}"
    "{~F:Name=\"Arial\",sans-serif}{~F:Color=#000000}";

} // namespace vtltest

#endif
