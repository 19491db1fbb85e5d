/*
 * Changes the key of a data file in a fixed order: settings check, open with the old key, backup,
 * re-encryption, then storing the new key. The first step that fails ends the run with its own
 * outcome, and from the backup onwards the result also names the copy.
 */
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
    // Taken before storeKey can touch the settings, because the way back below needs it.
    const QByteArray oldKey = settings.databaseKey();
    Database db;
    if (const Result<void> opened = db.open(dataFile, oldKey); !opened)
        return { Outcome::OpenFailed, opened.errorText(), {} };
    // Every check has passed: a copy with the old password comes right before the re-encryption,
    // which rewrites every page.
    const Result<QString> copy = backup::make(db);
    if (!copy)
        return { Outcome::NotBackedUp, copy.errorText(), {} };
    if (const Result<void> rekeyed = db.rekey(newKey); !rekeyed)
        return { Outcome::RekeyFailed, rekeyed.errorText(), *copy };
    // From here the data file needs newKey, so a failed store must be answered by a second rekey
    // on the still open database.
    if (storeKey(settings, newKey))
        return { Outcome::Done, {}, *copy };
    const Result<void> putBack = db.rekey(oldKey);
    if (putBack)
        return { Outcome::KeyPutBack, settings.file(), *copy };
    return { Outcome::KeyLost, putBack.errorText(), *copy };
}

} // namespace chouhao::tool
