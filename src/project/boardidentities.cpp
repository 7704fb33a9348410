/*
 * Keeps the board identities as one settings array of (project, port, identity) entries, newest
 * first. Nothing is cached: each call reads the whole array afresh, and remember and forgetProject
 * write it back whole. Callers can therefore use the class from anywhere without holding state, at
 * the cost of a settings read per lookup. remember moves a pair to the front and trims the array
 * to kMaxEntries, so the oldest pairs are the first to go.
 */
#include "project/boardidentities.h"

#include <QSettings>
#include <QVector>
#include <algorithm>

namespace {

// Project and port are compared as exact strings, so the same file written two ways counts as two
// projects.
struct Entry {
    QString project;
    QString port;
    QString identity;
};

const QString kGroup = QStringLiteral("boards");
const QString kArray = QStringLiteral("identities");

// Most recently remembered first.
QVector<Entry> readEntries() {
    QSettings settings;
    settings.beginGroup(kGroup);
    QVector<Entry> entries;
    const int n = settings.beginReadArray(kArray);
    for (int i = 0; i < n; ++i) {
        settings.setArrayIndex(i);
        entries.push_back({settings.value(QStringLiteral("project")).toString(),
                           settings.value(QStringLiteral("port")).toString(),
                           settings.value(QStringLiteral("identity")).toString()});
    }
    settings.endArray();
    return entries;
}

void writeEntries(const QVector<Entry>& entries) {
    QSettings settings;
    settings.beginGroup(kGroup);
    // Clearing the old array first drops the keys of indexes beyond the new size, which would
    // otherwise linger in the settings file.
    settings.remove(kArray);
    settings.beginWriteArray(kArray, entries.size());
    for (int i = 0; i < entries.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("project"), entries[i].project);
        settings.setValue(QStringLiteral("port"), entries[i].port);
        settings.setValue(QStringLiteral("identity"), entries[i].identity);
    }
    settings.endArray();
}

}  // namespace

QString BoardIdentities::remembered(const QString& projectFile, const QString& port) {
    // The first match is the newest, and remember keeps at most one entry per pair.
    for (const Entry& e : readEntries())
        if (e.project == projectFile && e.port == port) return e.identity;
    return {};
}

void BoardIdentities::remember(const QString& projectFile, const QString& port,
                               const QString& identity) {
    QVector<Entry> entries = readEntries();
    if (!entries.isEmpty() && entries.front().project == projectFile &&
        entries.front().port == port && entries.front().identity == identity)
        return;  // nothing new: the settings file is not written again
    // The new entry goes first, older entries of the same pair are dropped, and the size check
    // comes before each push. With 64 other pairs stored, out ends with the new one plus the 63
    // newest others.
    QVector<Entry> out{{projectFile, port, identity}};
    for (const Entry& e : entries) {
        if (out.size() >= kMaxEntries) break;
        if (e.project != projectFile || e.port != port) out.push_back(e);
    }
    writeEntries(out);
}

void BoardIdentities::forgetProject(const QString& projectFile) {
    QVector<Entry> entries = readEntries();
    const int before = entries.size();
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry& e) { return e.project == projectFile; }),
                  entries.end());
    // Settings are written only when something was removed.
    if (entries.size() != before) writeEntries(entries);
}
