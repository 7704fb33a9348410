#include "processor/tavik507kteprocessor.h"

#include "processor/processor.h"

namespace Processor {

namespace {
constexpr std::string_view kPrompt = "Model507>";
}  // namespace

Tavik507KTEProcessor::Tavik507KTEProcessor(DecodedHandler handler)
    : AbstractDataProcessor(std::move(handler)) {}

Tavik507KTEProcessor::~Tavik507KTEProcessor() = default;

int Tavik507KTEProcessor::processData(const char* data, unsigned length, int context) {
    return frameReplies(data, length, context, kPrompt, kPrompt);
}

// The board takes no control requests; every one is accepted and ignored.
int Tavik507KTEProcessor::control(unsigned /*size*/, const void* /*data*/) {
    return Done;
}

void Tavik507KTEProcessor::tick() {}

int Tavik507KTEProcessor::type() const {
    return 0;
}

}  // namespace Processor
