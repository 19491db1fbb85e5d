#pragma once

// Changing the database password of an installation: the data file and the settings file together.

#include <QByteArray>
#include <QString>

#include <functional>

namespace chouhao {
class Settings;
}

namespace chouhao::tool {

struct RekeyResult
{
    enum class Outcome {
        Done,
        SettingsNotWritable, // nothing changed
        OpenFailed, // nothing changed
        NotBackedUp, // nothing changed: the copy with the old password could not be made
        RekeyFailed, // nothing changed
        KeyPutBack, // the settings could not be written after all; the data file has its old key again
        KeyLost // neither: the data file now opens with the new key only
    };
    Outcome outcome = Outcome::Done;
    QString error;
    QString backup; // the copy made with the old password right before the re-encryption
};

// Re-encrypts dataFile from the key in settings to newKey, then stores newKey in settings. The
// settings file is checked first, so that a file that cannot be written changes nothing; the data
// file is backed up, with its old key, right before it is re-encrypted; should
// the write fail after all, the data file gets its old key back. storeKey does the write (a test
// makes it fail).
RekeyResult rekeyInstallation(const QString& dataFile, Settings& settings, const QByteArray& newKey,
                              const std::function<bool(Settings&, const QByteArray&)>& storeKey);

// The settings file can be replaced: the file itself and its folder (the new file is written
// beside it, then renamed) are writable.
bool settingsWritable(const Settings& settings);

} // namespace chouhao::tool
