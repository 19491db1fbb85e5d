#include "Rekey.h"

#include "Backup.h"
#include "Database.h"
#include "Settings.h"

#include <QFileInfo>

namespace chouhao::tool {

bool settingsWritable(const Settings& settings)
{
    const QFileInfo file(settings.file());
    return file.isFile() && file.isWritable() && QFileInfo(file.absolutePath()).isWritable();
}

RekeyResult rekeyInstallation(const QString& dataFile, Settings& settings, const QByteArray& newKey,
                              const std::function<bool(Settings&, const QByteArray&)>& storeKey)
{
    using Outcome = RekeyResult::Outcome;
    if (!settingsWritable(settings))
        return { Outcome::SettingsNotWritable, settings.file(), {} };
    const QByteArray oldKey = settings.databaseKey();
    Database db;
    if (!db.open(dataFile, oldKey))
        return { Outcome::OpenFailed, db.lastError(), {} };
    // Every check has passed: a copy with the old password comes right before the re-encryption,
    // which rewrites every page.
    const Result<QString> copy = backup::make(db);
    if (!copy)
        return { Outcome::NotBackedUp, copy.errorText(), {} };
    if (!db.rekey(newKey))
        return { Outcome::RekeyFailed, db.lastError(), *copy };
    if (storeKey(settings, newKey))
        return { Outcome::Done, {}, *copy };
    if (db.rekey(oldKey))
        return { Outcome::KeyPutBack, settings.file(), *copy };
    return { Outcome::KeyLost, db.lastError(), *copy };
}

} // namespace chouhao::tool
