#pragma once

// Lets GoogleTest name Qt strings in its failure messages.

#include <QString>
#include <QStringList>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out) {
    *out << '[';
    for (int i = 0; i < list.size(); ++i) {
        if (i) *out << ", ";
        PrintTo(list.at(i), out);
    }
    *out << ']';
}
