/*
 * Builds and shows the About box. aboutText assembles the rich text from the build version, the
 * build date, the Qt it was built with and the Qt it runs on, the Boost version and the licence
 * notes; showAboutBox puts that text in a modal message box with the program icon. buildDate and
 * aboutText are also callable on their own, without a widget.
 */
#include "app/aboutbox.h"

#include <QCoreApplication>
#include <QDate>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QStringList>
#include <boost/version.hpp>

namespace {

// Translates under the context "AboutBox", so these strings are found in the translation files
// under that name.
QString tr(const char* text) {
    return QCoreApplication::translate("AboutBox", text);
}

// BOOST_VERSION is major * 100000 + minor * 100 + patch.
QString boostVersion() {
    // For example 108300 gives 108300 / 100000 = 1, 108300 / 100 % 1000 = 83 and 108300 % 100 = 0,
    // so "1.83.0".
    return QStringLiteral("%1.%2.%3")
        .arg(BOOST_VERSION / 100000)
        .arg(BOOST_VERSION / 100 % 1000)
        .arg(BOOST_VERSION % 100);
}

}  // namespace

QString buildDate() {
    // __DATE__ is "Mmm dd yyyy" in the C locale, the day padded with a blank.
    const QString text = QString::fromLatin1(__DATE__).simplified();
    // Simplifying first collapses the double blank before a single-digit day, so the "d" format
    // matches it.
    const QDate date = QLocale::c().toDate(text, QStringLiteral("MMM d yyyy"));
    // If the date does not parse, the raw simplified text is shown instead.
    return date.isValid() ? date.toString(Qt::ISODate) : text;
}

QString aboutText() {
    const QString runtimeQt = QString::fromLatin1(qVersion());
    const QString builtQt = QStringLiteral(QT_VERSION_STR);
    // The running Qt is named apart only when it differs from the one built against.
    const QString qt =
        runtimeQt == builtQt ? builtQt : tr("%1 (built with %2)").arg(runtimeQt, builtQt);
    QStringList html;
    html << QStringLiteral("<h3>Tavik Diagnostics %1</h3>").arg(QStringLiteral(TAVIK_VERSION))
         << tr("<p>Diagnosis and configuration of Tavik fibre-optic extender modules "
               "(507-KTE, 517-QLM) over USB serial adapters.</p>")
         << QStringLiteral("<table>")
         << tr("<tr><td>Version:</td><td>%1</td></tr>").arg(QStringLiteral(TAVIK_VERSION))
         << tr("<tr><td>Build date:</td><td>%1</td></tr>").arg(buildDate())
         << tr("<tr><td>Qt:</td><td>%1</td></tr>").arg(qt)
         << tr("<tr><td>Boost:</td><td>%1</td></tr>").arg(boostVersion())
         << QStringLiteral("</table>")
         << tr("<p>Copyright 2026 Tavik Technologies. All rights reserved.</p>")
         << tr("<p><b>Carried inside this program:</b> Font Awesome 4.7 by Dave Gandy "
               "(fontawesome.io): the icon fonts under the SIL Open Font License 1.1, the "
               "style sheet under the MIT (Expat) License; uPlot 1.6 by Leon Sorokin "
               "(github.com/leeoniya/uPlot), the charts of the trends page, under the MIT "
               "(Expat) License. The full texts are in "
               "/usr/share/doc/tavik-diagnostics/copyright.</p>")
         << tr("<p><b>Used by it:</b> Qt %1 (GNU LGPL 3), Boost %2 (Boost Software "
               "License 1.0), libudev (GNU LGPL 2.1 or later).</p>")
                .arg(builtQt, boostVersion());
    // The pieces already carry their own markup, so they are joined with no separator.
    return html.join(QString());
}

void showAboutBox(QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(tr("About Tavik Diagnostics"));
    box.setTextFormat(Qt::RichText);
    box.setText(aboutText());
    // Scaled to 96 by 96 at most, keeping its shape.
    box.setIconPixmap(QPixmap(QStringLiteral(":/icons/tavik-diagnostics.png"))
                          .scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box.setStandardButtons(QMessageBox::Ok);
    // Blocks until the box is closed.
    box.exec();
}
