// Items written by the export's comma-text rule, turned into GBK bytes as the export writes them and
// read back by the import's reader, give back the same items. The input is cut into items at 0xFF.
#include "FuzzCheck.h"

#include "CommaText.h"
#include "CsvReader.h"
#include "TextCodec.h"

#include <QBuffer>
#include <QStringDecoder>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace chouhao::admin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Stored values are UTF-8 without NUL (a NUL ends an import text) and without line breaks (a
    // contestant's fields hold none; the import refuses a quoted value that runs over its line).
    std::vector<std::string> items(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0xFF)
            items.emplace_back();
        else if (data[i] != 0 && data[i] != '\r' && data[i] != '\n')
            items.back().push_back(char(data[i]));
    }
    for (std::string& item : items)
        item = QString::fromUtf8(item.data(), qsizetype(item.size())).toUtf8().toStdString();
    const std::vector<std::string_view> views(items.begin(), items.end());

    std::string text;
    appendCommaText(text, views);
    text.append("\r\n");
    const QByteArray line = QByteArray::fromStdString(text);

    // Through GBK bytes (GB18030 form for what GBK lacks) and back.
    // Converters are costly to open: one of each for the whole run.
    static GbkWriter writer;
    static QStringDecoder decoder("GB18030");
    decoder.resetState();
    QByteArray gbk;
    writer.append(std::string_view(line.constData(), size_t(line.size())), gbk);
    const QByteArray back = QString(decoder(gbk)).toUtf8();
    check(!decoder.hasError(), "the export's bytes decode");
    check(back == line, "GBK round trip");

    // The import reads the file's own bytes, as GBK: a value beginning with U+FEFF is a value there,
    // not a byte-order mark.
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(gbk);
    buffer->open(QIODevice::ReadOnly);
    CsvRecords reader(std::move(buffer), Encoding::Gbk);
    check(reader.next() == true, "one record");
    const auto& pieces = reader.pieces();
    check(pieces.size() == views.size(), "as many pieces as items");
    for (size_t i = 0; i < views.size(); ++i)
        check(pieces[i] == views[i], "each item comes back unchanged");
    check(reader.next() == false, "no second record");
    return 0;
}
