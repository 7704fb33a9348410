#pragma once

// How the web views are composited. Qt WebEngine hands its frames to Qt
// Quick, which draws them with OpenGL by default. Where the only OpenGL is
// a software rasteriser (Mesa's llvmpipe: a virtual machine, a remote
// desktop, Xvfb) that path costs far more than Qt Quick's own software
// renderer, which draws the same pixels; so the software renderer is chosen
// there. A real GPU keeps OpenGL.

#include <QString>

// The GL_RENDERER text names a software rasteriser.
bool isSoftwareGlRenderer(const QString& renderer);

// Decides before the first web view exists (after the application object):
// unless the user chose a backend (QT_QUICK_BACKEND or QMLSCENE_DEVICE),
// probes OpenGL and picks Qt Quick's software renderer when OpenGL is
// missing or rasterised in software. Returns a line for the log.
QString chooseSceneGraphBackend();
