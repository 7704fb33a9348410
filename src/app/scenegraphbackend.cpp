/*
 * Chooses Qt Quick's scene-graph backend once, at start-up. A backend already set in the
 * environment is left alone. Otherwise a throwaway OpenGL context is probed, and the software
 * backend is set when no renderer is found or its name matches a software rasteriser. Each path
 * returns a line for the log.
 */
#include "scenegraphbackend.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>

bool isSoftwareGlRenderer(const QString& renderer) {
    // Mesa's rasterisers (llvmpipe, softpipe, swrast's "Software
    // Rasterizer", OpenSWR) and Microsoft's "GDI Generic" under Wine.
    static const QRegularExpression software(
        QStringLiteral("llvmpipe|softpipe|software rasterizer|\\bswr\\b|gdi generic"),
        QRegularExpression::CaseInsensitiveOption);
    // A match anywhere in the text counts, without regard to case; the word boundaries keep swr
    // inside a longer word from matching.
    return software.match(renderer).hasMatch();
}

namespace {

// The renderer of a fresh OpenGL context, or an empty text when none can
// be had.
QString glRenderer() {
    QOpenGLContext context;
    if (!context.create()) return QString();
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    // An invalid surface or a failed makeCurrent gives an empty text, which the caller treats the
    // same as having no OpenGL.
    if (!surface.isValid() || !context.makeCurrent(&surface)) return QString();
    const auto* text =
        reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    const QString renderer = text ? QString::fromLatin1(text) : QString();
    context.doneCurrent();
    return renderer;
}

}  // namespace

QString chooseSceneGraphBackend() {
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") ||
        qEnvironmentVariableIsSet("QMLSCENE_DEVICE"))
        return QStringLiteral("Scene graph: as set in the environment");
    const QString renderer = glRenderer();
    if (renderer.isEmpty() || isSoftwareGlRenderer(renderer)) {
        QQuickWindow::setSceneGraphBackend(QSGRendererInterface::Software);
        return QStringLiteral("Scene graph: software (OpenGL: %1)")
            .arg(renderer.isEmpty() ? QStringLiteral("none") : renderer);
    }
    return QStringLiteral("Scene graph: OpenGL (%1)").arg(renderer);
}
