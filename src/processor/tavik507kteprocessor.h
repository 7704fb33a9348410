#pragma once

#include "processor/abstractdataprocessor.h"

namespace Processor {

// Frames the replies of a 507-KTE board: every reply ends with "Model507>".
class Tavik507KTEProcessor : public AbstractDataProcessor {
public:
    explicit Tavik507KTEProcessor(DecodedHandler handler);
    ~Tavik507KTEProcessor() override;

    int processData(const char* data, unsigned length, int context) override;
    int control(unsigned size, const void* data) override;
    void tick() override;
    int type() const override;
};

}  // namespace Processor
