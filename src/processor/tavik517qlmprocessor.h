#pragma once

#include "processor/abstractdataprocessor.h"

namespace Processor {

// Frames the replies of a 517-QLM board, whose prompt tells success from
// failure: "diag_mf00>" ends a successful reply, "Model517_DEM>" a failed
// one. A status followed by the other prompt does not complete a reply.
class Tavik517QLMProcessor : public AbstractDataProcessor {
public:
    explicit Tavik517QLMProcessor(DecodedHandler handler);
    ~Tavik517QLMProcessor() override;

    int processData(const char* data, unsigned length, int context) override;
    int control(unsigned size, const void* data) override;
    void tick() override;
    int type() const override;
};

}  // namespace Processor
