#include "processor/tavik517qlmprocessor.h"

#include "processor/processor.h"

namespace Processor {

namespace {
constexpr std::string_view kSuccessPrompt = "diag_mf00>";
constexpr std::string_view kFailurePrompt = "Model517_DEM>";
}  // namespace

Tavik517QLMProcessor::Tavik517QLMProcessor(DecodedHandler handler)
    : AbstractDataProcessor(std::move(handler)) {}

Tavik517QLMProcessor::~Tavik517QLMProcessor() = default;

int Tavik517QLMProcessor::processData(const char* data, unsigned length, int context) {
    return frameReplies(data, length, context, kSuccessPrompt, kFailurePrompt);
}

// The board takes no control requests; every one is accepted and ignored.
int Tavik517QLMProcessor::control(unsigned /*size*/, const void* /*data*/) {
    return Done;
}

void Tavik517QLMProcessor::tick() {}

int Tavik517QLMProcessor::type() const {
    return 1;
}

}  // namespace Processor
