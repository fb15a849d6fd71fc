/*
 * Holds the packaged desktop entry against the reader table, so a kind added to one and not the
 * other makes the test fail. The file is read again for each key by plain line matching, and list
 * values are compared as sets, so their order and a closing semicolon make no difference.
 */
#include <QFile>
#include <QSet>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include "convert/reader_table.h"

namespace velmora::test {
namespace {

// The values of packaging/velmora.desktop's [Desktop Entry] keys.
QString DesktopEntryValue(const QString& key) {
    QFile file(QStringLiteral(VELMORA_SOURCE_DIR "/packaging/velmora.desktop"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("<no desktop entry>");
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        // The '=' belongs to the match, so a key does not match a longer one that begins with it.
        // The first matching line wins, whatever section it stands in.
        if (line.startsWith(key + QLatin1Char('='))) return line.mid(key.size() + 1);
    }
    return {};
}

QSet<QString> Entries(const QString& list) {
    const QStringList parts = list.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return QSet<QString>(parts.begin(), parts.end());
}

// "Open with Velmora" is offered for exactly the kinds the readers read, and hands over the file.
TEST(DesktopEntryTest, OffersTheReadersKindsAndOpensTheFile) {
    QSet<QString> readable;
    for (const ReaderFormat& format : ReaderTable()) {
        for (const std::string_view type : format.mimeTypes) {
            readable << QString::fromUtf8(type.data(), static_cast<qsizetype>(type.size()));
        }
    }
    EXPECT_EQ(Entries(DesktopEntryValue(QStringLiteral("MimeType"))), readable);
    EXPECT_EQ(DesktopEntryValue(QStringLiteral("Exec")), QStringLiteral("velmora-window %f"));
    EXPECT_TRUE(Entries(DesktopEntryValue(QStringLiteral("Categories")))
                    .contains(QSet<QString>({"Graphics", "2DGraphics", "RasterGraphics", "Qt"})));
}

}  // namespace
}  // namespace velmora::test
