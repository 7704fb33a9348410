#pragma once

#include <QString>

class QWidget;

// The About box: the program's version and build date, the Qt and Boost it
// was built with (and the Qt it runs on), and the licences of what it
// carries inside it.

// The box's text (rich text), on its own for the tests.
[[nodiscard]] QString aboutText();
// The build date as YYYY-MM-DD, from the compiler's date of this build
// (which follows SOURCE_DATE_EPOCH in a reproducible package build).
[[nodiscard]] QString buildDate();
// Modal over `parent`.
void showAboutBox(QWidget* parent);
