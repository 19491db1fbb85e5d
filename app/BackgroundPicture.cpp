/*
 * Lists where the background picture may lie and loads the first one that can be decoded,
 * collecting the reason for each failure on the way.
 */
#include "BackgroundPicture.h"

#include "AppPaths.h"
#include "Error.h"

#include <QDir>
#include <QImageReader>

namespace chouhao {

QStringList backgroundCandidates()
{
    QStringList list { QDir(AppPaths::programDir()).filePath(QStringLiteral("bg.jpg")) };
    const QString cwd = QDir::current().absoluteFilePath(QStringLiteral("bg.jpg"));
    // Started from its own folder, the program has one path for both places; listing it once
    // avoids a second try and a repeated failure line.
    if (QDir::cleanPath(cwd) != QDir::cleanPath(list.front()))
        list << cwd;
    return list;
}

QImage loadBackground(const QStringList& candidates)
{
    QStringList failures;
    for (const QString& path : candidates) {
        QImageReader reader(path);
        QImage image = reader.read();
        if (!image.isNull())
            return image;
        failures << QStringLiteral("无法加载图片“%1”：%2").arg(QDir::toNativeSeparators(path), reader.errorString());
    }
    // An empty candidate list also ends here, with an empty message.
    throw Error(failures.join(QStringLiteral("\r\n")));
}

} // namespace chouhao
