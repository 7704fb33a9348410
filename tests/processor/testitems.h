#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "processor/idataprocessor.h"

namespace ProcessorTest {

// One decoded item as a processor handed it over, bytes copied.
struct Item {
    Processor::EProcessorDecodedType type;
    std::string bytes;

    bool operator==(const Item& other) const { return type == other.type && bytes == other.bytes; }
};

// StatusText items carry their terminating NUL.
Item status(std::string_view text);
Item data(std::string_view line);
Item copyItem(Processor::EProcessorDecodedType type, const void* data, unsigned size);

// Bytes as a C string literal would spell them; long texts are shortened to
// their head and tail with the length between.
std::string escaped(std::string_view bytes, std::size_t limit = 160);

void PrintTo(const Item& item, std::ostream* os);

}  // namespace ProcessorTest
