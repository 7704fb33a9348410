#pragma once

#include <QString>

// What the pages read of the board last seen on a port of a project (its
// identity, as JSON text the pages make and compare), kept in the
// application settings (group "boards") rather than in the project file,
// so that connecting a board never changes a project or makes it
// modified. The pages compare it with the board they find after a
// reconnection or when the project is opened again.
//
// Bounded: the most recently remembered kMaxEntries (project, port) pairs.
class BoardIdentities {
public:
    static constexpr int kMaxEntries = 64;

    // The identity remembered for the port of that project file; empty
    // when none is.
    [[nodiscard]] static QString remembered(const QString& projectFile, const QString& port);
    static void remember(const QString& projectFile, const QString& port, const QString& identity);
    // A project started afresh in a file (the default project after New)
    // has seen no boards yet.
    static void forgetProject(const QString& projectFile);
};
