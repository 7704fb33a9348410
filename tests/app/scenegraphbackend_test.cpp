// Which OpenGL renderers count as software rasterisers, for which the web
// views are composited by Qt Quick's software renderer instead.

#include "app/scenegraphbackend.h"

#include <gtest/gtest.h>

namespace {

TEST(SceneGraphBackend, SoftwareRasterisersAreToldFromGpus) {
    struct Case {
        const char* renderer;  // GL_RENDERER as drivers report it
        bool software;
    };
    const Case cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"SWR (LLVM 11.0.1, 256 bits)", true},
        {"GDI Generic", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 580 Series (polaris10, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"virgl (Intel(R) UHD Graphics 620)", false},
        {"Mesa DRI Intel(R) HD Graphics 4000 (IVB GT2)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSoftwareGlRenderer(QString::fromLatin1(c.renderer)), c.software)
            << "renderer \"" << c.renderer << "\"";
    }
}

}  // namespace
