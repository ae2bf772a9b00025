// The tests' way in to a converter's internals: the steps and fields that no document can reach
// through the exported function alone.
#ifndef VINTREL_TESTS_CONVERTER_PROBE_H
#define VINTREL_TESTS_CONVERTER_PROBE_H

#include "converter.h"

namespace vtl {

struct ConverterProbe {
    static ConversionResult applySpecial(RtfConverter &c, int32_t action, int32_t value) {
        return c.applySpecial(action, value);
    }
    static ConversionResult applySpecialProperty(RtfConverter &c, int32_t index, int32_t value) {
        return c.applySpecialProperty(index, value);
    }
    static ConversionResult pushGroup(RtfConverter &c) { return c.pushGroup(); }
    static void setDestination(RtfConverter &c, Destination destination) {
        c.destination = destination;
    }
    static void setScanState(RtfConverter &c, ScanState state) { c.scanState = state; }

    static const CharProps &charProps(const RtfConverter &c) { return c.charProps; }
    static const ParaProps &paraProps(const RtfConverter &c) { return c.paraProps; }
    static const SectProps &sectProps(const RtfConverter &c) { return c.sectProps; }
    static const DocProps &docProps(const RtfConverter &c) { return c.docProps; }
    /// The hash of the cell boundaries of the converter's table collector.
    static SeededBoundaryHash boundaryHash(const RtfConverter &c) {
        return c.writer.tableCollector.knownBoundaries.hash_function();
    }
    /// The tagged rows the writer holds due, one bit per property index.
    static uint32_t dueTags(const RtfConverter &c) { return c.writer.dueTags; }
};

} // namespace vtl

#endif
